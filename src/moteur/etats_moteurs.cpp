/*
 * Builds the state of each catalogue engine from what is on disk and from the back-ends an
 * installed engine names when run with `--help`. Callers that ask about the same executable at
 * once share one process: the first registers its path and runs the probe, later ones only add a
 * callback. When it ends, the entry is removed and each callback gets the names. Blocking and
 * callback forms use the same table, so either kind may wait on a probe started by the other.
 * Names are not cached: a call made after that starts a new process.
 */
#include "moteur/etats_moteurs.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "moteur/lancement.hpp"
#include "plateforme/processus.hpp"

namespace zelto {

namespace {

// Folds only A to Z; other bytes must match exactly, and texts of different lengths are unequal.
bool egaux_sans_casse_ascii(std::string_view a, std::string_view b) {
  auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return bas(x) == bas(y); });
}

// The text up to the next white space, leading white space skipped.
std::string_view premier_mot(std::string_view texte) {
  texte = rogner_debut(texte);
  std::size_t i = 0;
  while (i < texte.size()) {
    // `suivant` moves past the character read while `i` stays before it, so the white space that
    // ends the word is left out.
    std::size_t suivant = i;
    if (est_espace_blanc(lire_caractere(texte, suivant))) break;
    i = suivant;
  }
  return texte.substr(0, i);
}

// For example, "load_backend: loaded CUDA backend" gives "CUDA", and "ggml_cuda_init: found" gives
// "cuda", cut at the first ":" or "_". Any other line gives an empty name, which the caller skips.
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
    // Duplicates are compared with case, so "CUDA" and "cuda" are both kept; case is ignored only
    // when matching the expected name.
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
  // Comparing the content, not just the marker's presence, makes an installation left from a row
  // with another digest count as not installed.
  return contenu && utf8_valide(*contenu) && rogner(*contenu) == fiche.empreinte;
}

namespace {

using Noms = std::vector<std::string>;
using SuiteSonde = std::move_only_function<void(Noms)>;

// The probes that run, by executable path, each with the callers that wait
// for its names. Never destroyed: a probe may end during the program's exit.
struct Sondes {
  std::mutex mutex;
  std::map<std::string, std::vector<SuiteSonde>> en_cours;
};

Sondes& sondes() {
  static auto* const s = new Sondes;
  return *s;
}

// Adds `suite` to the running probe of `cle`; true when none ran, and the
// caller must then start it.
bool rejoindre_sonde(const std::string& cle, SuiteSonde suite) {
  auto& s = sondes();
  std::lock_guard verrou(s.mutex);
  // Insertion and test happen under one lock, so exactly one of several simultaneous callers gets
  // true. That caller must see to it that `distribuer` runs for this key, or those who joined wait
  // for ever.
  auto [place, nouvelle] = s.en_cours.try_emplace(cle);
  place->second.push_back(std::move(suite));
  return nouvelle;
}

// Ends the probe of `cle`: whoever comes next starts a new one.
void distribuer(const std::string& cle, const Noms& noms) {
  // The callbacks are moved out under the lock and called after its release: one that asks for a
  // new probe would otherwise lock the same mutex twice.
  std::vector<SuiteSonde> suites;
  {
    auto& s = sondes();
    std::lock_guard verrou(s.mutex);
    const auto place = s.en_cours.find(cle);
    if (place == s.en_cours.end()) return;
    suites = std::move(place->second);
    s.en_cours.erase(place);
  }
  for (auto& suite : suites) {
    // Caught one by one, so a callback that throws does not deprive those after it of their names.
    try {
      suite(noms);
    } catch (...) {
      ligne_exception("suite de la sonde");
    }
  }
}

// A probe that cannot start or that hangs yields no names; a flood is cut at
// the cap, and what came before it is read.
Noms executer_sonde(const std::filesystem::path& executable) {
  CommandeProcessus commande = commande_moteur(executable);
  commande.arguments = {"--help"};
  const auto fin = executer_processus(commande, DELAI_SONDE, PLAFOND_SONDE);
  if (!fin || fin->delai_depasse) return {};
  // Error output is read first, so its names come before those of standard output.
  return accelerations_annoncees(utf8_remplacer_invalides(fin->erreur) + utf8_remplacer_invalides(fin->sortie));
}

// Runs the probe on this thread and hands its names to every caller that
// joined it, this one's included.
void sonder_et_distribuer(const std::string& cle, const std::filesystem::path& executable) {
  Noms noms;
  try {
    noms = executer_sonde(executable);
  } catch (...) {
    // Callers who joined are released with an empty list before the exception goes on; they would
    // otherwise stay blocked.
    distribuer(cle, {});
    throw;
  }
  distribuer(cle, noms);
}

// Every field but the probe's.
EtatMoteur etat_sans_sonde(const FicheMoteur& fiche, const std::optional<std::filesystem::path>& executable) {
  // An engine marked unavailable is reported neither installed nor active, whatever is on disk,
  // and so is never probed.
  return EtatMoteur{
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
}

void completer(EtatMoteur& etat, const FicheMoteur& fiche, Noms noms) {
  etat.acceleration_chargee = std::move(noms);
  // With no expected back-end the confirmation stays unset. With one expected, an empty list gives
  // false, so a failed probe reads as not confirmed.
  if (!fiche.acceleration_attendue.empty())
    etat.acceleration_confirmee = std::ranges::any_of(etat.acceleration_chargee, [&](const std::string& nom) {
      return egaux_sans_casse_ascii(nom, fiche.acceleration_attendue);
    });
}

std::optional<std::filesystem::path> executable_moteur(const FicheMoteur& fiche) {
  auto executable = chemin_executable_moteur(fiche);
  if (!executable) return std::nullopt;
  return std::move(*executable);
}

}  // namespace

EtatMoteur sonder_moteur(const FicheMoteur& fiche) {
  const auto executable = executable_moteur(fiche);
  EtatMoteur etat = etat_sans_sonde(fiche, executable);
  // Past this test `executable` holds a path, since an engine without one is not installed.
  if (!etat.installe) return etat;
  std::promise<Noms> promesse;
  auto noms = promesse.get_future();
  const std::string cle = executable->native();
  // The callback refers to a local promise, which holds because `noms.get()` below does not return
  // before the value is set. If a probe already runs, this thread starts nothing and just waits
  // there.
  if (rejoindre_sonde(cle, [&promesse](Noms n) { promesse.set_value(std::move(n)); }))
    sonder_et_distribuer(cle, *executable);
  completer(etat, fiche, noms.get());
  return etat;
}

void sonder_moteur_puis(Application& application, const FicheMoteur& fiche,
                        std::move_only_function<void(EtatMoteur)> suite) {
  const auto executable = executable_moteur(fiche);
  EtatMoteur etat = etat_sans_sonde(fiche, executable);
  if (!etat.installe) return suite(std::move(etat));
  const std::string cle = executable->native();
  // The disk state is taken before the probe and carried along; only the acceleration fields are
  // filled in when the names arrive.
  auto conclure = [etat = std::move(etat), fiche, suite = std::move(suite)](Noms noms) mutable {
    completer(etat, fiche, std::move(noms));
    suite(std::move(etat));
  };
  if (!rejoindre_sonde(cle, std::move(conclure))) return;
  // A job that failed still distributes an empty list, which frees the key and answers each
  // waiting caller.
  enchainer_bloquant(
      application, [executable = *executable] { return executer_sonde(executable); },
      [cle](FinBloquante<Noms> fin) { distribuer(cle, fin ? *fin : Noms{}); });
}

std::vector<EtatMoteur> lister_etats_moteurs() { return lister_etats_moteurs(CATALOGUE_MOTEURS); }

std::vector<EtatMoteur> lister_etats_moteurs(std::span<const FicheMoteur> fiches) {
  std::vector<EtatMoteur> etats;
  for (const auto& fiche : fiches) etats.push_back(sonder_moteur(fiche));
  return etats;
}

void lister_etats_moteurs_puis(Application& application, std::span<const FicheMoteur> fiches,
                               std::move_only_function<void(std::vector<EtatMoteur>)> suite) {
  // The list is handed on by whichever probe ends last.
  struct Liste {
    std::mutex mutex;
    std::vector<EtatMoteur> etats;
    std::size_t restants;
    std::move_only_function<void(std::vector<EtatMoteur>)> suite;
  };
  auto liste = std::make_shared<Liste>();
  liste->etats.resize(fiches.size());
  // The extra unit belongs to this function and is given back by the last `terminer()`. With two
  // engines the count starts at 3, and the list cannot leave before the loop ends; with none it
  // goes from 1 to 0, so `suite` is still called.
  liste->restants = fiches.size() + 1;
  liste->suite = std::move(suite);
  auto terminer = [liste] {
    std::unique_lock verrou(liste->mutex);
    if (--liste->restants > 0) return;
    // Released before `suite` runs, so the caller's code does not execute under the lock; the
    // count has reached zero, so no other probe will touch the list.
    verrou.unlock();
    liste->suite(std::move(liste->etats));
  };
  for (std::size_t i = 0; i < fiches.size(); ++i)
    sonder_moteur_puis(application, fiches[i], [liste, i, terminer](EtatMoteur etat) {
      {
        std::lock_guard verrou(liste->mutex);
        // Stored by index, so the list keeps the order of `fiches` whichever probe ends first.
        liste->etats[i] = std::move(etat);
      }
      terminer();
    });
  terminer();
}

}  // namespace zelto
