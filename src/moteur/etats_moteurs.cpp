#include "moteur/etats_moteurs.hpp"

#include <algorithm>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "moteur/lancement.hpp"
#include "plateforme/processus.hpp"

namespace zelto {

namespace {

bool egaux_sans_casse_ascii(std::string_view a, std::string_view b) {
  auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return bas(x) == bas(y); });
}

// The text up to the next white space, leading white space skipped.
std::string_view premier_mot(std::string_view texte) {
  texte = rogner_debut(texte);
  std::size_t i = 0;
  while (i < texte.size()) {
    std::size_t suivant = i;
    if (est_espace_blanc(lire_caractere(texte, suivant))) break;
    i = suivant;
  }
  return texte.substr(0, i);
}

std::string_view nom_de_ligne(std::string_view ligne) {
  constexpr std::string_view CHARGE = "load_backend: loaded ";
  constexpr std::string_view GGML = "ggml_";
  if (ligne.starts_with(CHARGE)) return premier_mot(ligne.substr(CHARGE.size()));
  if (ligne.starts_with(GGML)) {
    const auto reste = ligne.substr(GGML.size());
    return reste.substr(0, reste.find_first_of(":_"));
  }
  return {};
}

}  // namespace

std::vector<std::string> accelerations_annoncees(std::string_view texte) {
  std::vector<std::string> noms;
  for (const auto ligne : decouper_lignes(texte)) {
    const auto nom = nom_de_ligne(rogner(ligne));
    if (!nom.empty() && std::ranges::find(noms, nom) == noms.end()) noms.emplace_back(nom);
  }
  return noms;
}

bool moteur_installe(const FicheMoteur& fiche) {
  const auto executable = chemin_executable_moteur(fiche);
  if (!executable || !est_fichier_regulier(*executable)) return false;
  if (fiche.embarque) return true;
  const auto marque = chemin_marque_installation(fiche);
  if (!marque) return false;
  const auto contenu = lire_fichier(*marque);
  return contenu && utf8_valide(*contenu) && rogner(*contenu) == fiche.empreinte;
}

EtatMoteur sonder_moteur(const FicheMoteur& fiche) {
  const auto executable = chemin_executable_moteur(fiche);
  EtatMoteur etat{
      .identifiant = fiche.identifiant,
      .nom = fiche.nom,
      .description = fiche.description,
      .taille_attendue = fiche.taille,
      .installe = fiche.disponible && moteur_installe(fiche),
      .embarque = fiche.embarque,
      .actif = fiche.disponible && fiche.identifiant == moteur_choisi().identifiant,
      .disponible = fiche.disponible,
      .indisponible_parce_que = fiche.raison_indisponible,
      .chemin = executable ? texte_chemin(*executable) : std::string(),
  };
  if (!etat.installe) return etat;

  CommandeProcessus commande = commande_moteur(*executable);
  commande.arguments = {"--help"};
  // A probe that cannot start or that hangs yields no names.
  if (const auto fin = executer_processus(commande, DELAI_SONDE); fin && !fin->delai_depasse)
    etat.acceleration_chargee =
        accelerations_annoncees(utf8_remplacer_invalides(fin->erreur) + utf8_remplacer_invalides(fin->sortie));
  if (!fiche.acceleration_attendue.empty())
    etat.acceleration_confirmee = std::ranges::any_of(etat.acceleration_chargee, [&](const std::string& nom) {
      return egaux_sans_casse_ascii(nom, fiche.acceleration_attendue);
    });
  return etat;
}

std::vector<EtatMoteur> lister_etats_moteurs() { return lister_etats_moteurs(CATALOGUE_MOTEURS); }

std::vector<EtatMoteur> lister_etats_moteurs(std::span<const FicheMoteur> fiches) {
  std::vector<EtatMoteur> etats;
  for (const auto& fiche : fiches) etats.push_back(sonder_moteur(fiche));
  return etats;
}

}  // namespace zelto
