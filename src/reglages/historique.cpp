#include "reglages/historique.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "reglages/dossiers.hpp"
#include "reglages/lecture_json.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

namespace {

constexpr const char* NOM_FICHIER = "historique.json";
constexpr const char* NOM_TEMPORAIRE = "historique.json.partiel";

// Overlapping post-recording jobs and a clear from the page each load, change
// and write the whole file: one at a time, so that no entry or clear is lost
// and the shared temporary name is never written twice at once.
std::mutex& verrou_fichier() {
  static std::mutex verrou;
  return verrou;
}

Entree lire_entree(SourceJson& source) {
  switch (source.genre()) {
    case GenreJson::Objet: {
      source.objet_debut();
      std::optional<std::uint64_t> at;
      std::optional<std::string> text;
      while (auto cle = source.cle()) {
        auto deja = [&](bool present) {
          if (present) source.echouer(fmt::format("duplicate field `{}`", *cle));
        };
        if (*cle == "at") {
          deja(at.has_value());
          at = lire_u64_json(source);
        } else if (*cle == "text") {
          deja(text.has_value());
          text = lire_texte_json(source);
        } else {
          source.sauter();
        }
      }
      if (!at) source.echouer("missing field `at`");
      if (!text) source.echouer("missing field `text`");
      return Entree{*at, std::move(*text)};
    }
    case GenreJson::Tableau: {
      source.tableau_debut();
      auto trop_court = [&](std::size_t n) {
        source.echouer(fmt::format("invalid length {}, expected struct Entree with 2 elements", n));
      };
      Entree entree;
      if (!source.element()) trop_court(0);
      entree.at = lire_u64_json(source);
      if (!source.element()) trop_court(1);
      entree.text = lire_texte_json(source);
      if (source.element()) source.trop_d_elements(2);
      return entree;
    }
    default: source.type_invalide("struct Entree");
  }
}

std::vector<Entree> lire_entrees(SourceJson& source) {
  if (source.genre() != GenreJson::Tableau) source.type_invalide("a sequence");
  source.tableau_debut();
  std::vector<Entree> entrees;
  while (source.element()) entrees.push_back(lire_entree(source));
  return entrees;
}

std::uint64_t secondes_depuis_1970(std::chrono::system_clock::time_point instant) {
  const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  return secondes > 0 ? static_cast<std::uint64_t>(secondes) : 0;
}

}  // namespace

std::expected<std::vector<Entree>, std::string> visiter_historique(std::string_view texte) {
  return lire_depuis_texte<std::vector<Entree>>(texte, lire_entrees);
}

std::expected<std::string, std::string> serialiser_historique(const std::vector<Entree>& entrees, bool joli) {
  EcrivainJson e(joli);
  e.debut_tableau();
  for (const Entree& entree : entrees) {
    if (!utf8_valide(entree.text)) return std::unexpected(std::string("invalid UTF-8 in `text`"));
    e.debut_objet();
    e.cle("at").entier(entree.at);
    e.cle("text").texte(entree.text);
    e.fin_objet();
  }
  e.fin_tableau();
  return e.prendre();
}

std::vector<Entree> lire_historique() {
  const auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION);
  if (!dossier) return {};
  const auto contenu = lire_fichier(joindre(*dossier, NOM_FICHIER));
  if (!contenu || !utf8_valide(*contenu)) return {};
  auto entrees = visiter_historique(*contenu);
  if (!entrees) return {};
  return std::move(*entrees);
}

std::expected<void, std::string> ajouter_historique(std::string_view texte, std::uint32_t limite) {
  return ajouter_historique(texte, limite, std::chrono::system_clock::now());
}

std::expected<void, std::string> ajouter_historique(std::string_view texte, std::uint32_t limite,
                                                    std::chrono::system_clock::time_point maintenant) {
  const std::string_view rogne = rogner(texte);
  if (rogne.empty()) return {};
  std::lock_guard verrou(verrou_fichier());
  std::vector<Entree> entrees = lire_historique();
  entrees.insert(entrees.begin(), Entree{secondes_depuis_1970(maintenant), std::string(rogne)});
  if (entrees.size() > limite) entrees.resize(limite);
  const auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION);
  if (!dossier) return std::unexpected(dossier.error());
  const auto cible = joindre(*dossier, NOM_FICHIER);
  if (auto cree = creer_dossiers(cible.parent_path(), MODE_DOSSIER_PRIVE); !cree)
    return std::unexpected(fmt::format("Répertoire non créé : {}", cree.error()));
  const auto contenu = serialiser_historique(entrees, true);
  if (!contenu) return std::unexpected(fmt::format("Historique non sérialisé : {}", contenu.error()));
  if (auto ecrit = remplacer_fichier(cible, joindre(*dossier, NOM_TEMPORAIRE), *contenu, MODE_FICHIER_PRIVE); !ecrit) {
    if (ecrit.error().etape == EchecRemplacement::Etape::Ecriture)
      return std::unexpected(fmt::format("Historique non écrit : {}", ecrit.error().detail));
    return std::unexpected(fmt::format("Historique non posé : {}", ecrit.error().detail));
  }
  return {};
}

std::expected<void, std::string> effacer_fichier_historique() {
  const auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION);
  if (!dossier) return std::unexpected(dossier.error());
  std::lock_guard verrou(verrou_fichier());
  if (::unlink(joindre(*dossier, NOM_FICHIER).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("Historique non effacé : {}", description_erreur(errno)));
  return {};
}

std::vector<Entree> etat_historique() { return lire_historique(); }

std::expected<void, std::string> effacer_historique() { return effacer_fichier_historique(); }

}  // namespace zelto
