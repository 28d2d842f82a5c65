/*
 * Keeps a list of timestamped texts in a JSON file, newest first, cut to a limit given with each
 * addition. An addition reads the whole list, inserts at the front, trims and replaces the file; a
 * clear deletes the file. Both run on the writer thread, so neither can fall between the other's
 * read and write, while lire_historique reads on its caller's thread. A file that gives no list
 * reads as empty, but an addition first moves it aside.
 */
#include "reglages/historique.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/dossiers.hpp"
#include "reglages/lecture_json.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

namespace {

constexpr const char* NOM_FICHIER = "historique.json";
constexpr const char* NOM_TEMPORAIRE = "historique.json.partiel";
constexpr const char* NOM_MIS_DE_COTE = "historique.json.invalide";

// Takes an entry as an object or as an array by position: {"at":5,"text":"a"} and [5,"a"] give the
// same Entree. Both fields are required in either form. The code after a failing call on `source`
// relies on that call not returning.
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
          // The filled optional is what reveals a repeated key, even if its first value was 0 or
          // an empty text.
          deja(at.has_value());
          at = lire_u64_json(source);
        } else if (*cle == "text") {
          deja(text.has_value());
          text = lire_texte_json(source);
        } else {
          // Consumes the unknown key's value so that the loop finds the next key.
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

// One bad entry rejects the whole list, because its exception is not caught here; no entry is
// skipped.
std::vector<Entree> lire_entrees(SourceJson& source) {
  if (source.genre() != GenreJson::Tableau) source.type_invalide("a sequence");
  source.tableau_debut();
  std::vector<Entree> entrees;
  while (source.element()) entrees.push_back(lire_entree(source));
  return entrees;
}

// Whole seconds, rounded down: 1.9 s gives 1. An instant before 1970 gives 0, since casting a
// negative count to an unsigned type would wrap to a huge value.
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
    // Checked entry by entry while writing; on a bad text the part already built is dropped with
    // `e`.
    if (!utf8_valide(entree.text)) return std::unexpected(std::string("invalid UTF-8 in `text`"));
    e.debut_objet();
    e.cle("at").entier(entree.at);
    e.cle("text").texte(entree.text);
    e.fin_objet();
  }
  e.fin_tableau();
  return e.prendre();
}

namespace {

// The entries of the file at `chemin`; nullopt when it was read but gives no
// list (too large, not UTF-8, rejected by the reader).
std::optional<std::vector<Entree>> lire_entrees_fichier(const std::filesystem::path& chemin) {
  auto lecture = lire_fichier_json(chemin);
  // An empty list and not nullopt, so that the first addition does not try to set aside a file
  // that could not be read.
  if (lecture.issue == LectureJson::Issue::Absent) return std::vector<Entree>{};
  if (lecture.issue == LectureJson::Issue::Indechiffrable) return std::nullopt;
  auto entrees = visiter_historique(lecture.texte);
  if (!entrees) return std::nullopt;
  return std::move(*entrees);
}

// Overlapping post-recording jobs and a clear from the page each load, change
// and write the whole file: all of them on the writer thread, one at a time,
// so that no entry or clear is lost and no write waits on the main thread.
std::expected<void, std::string> ajouter_maintenant(std::string_view rogne, std::uint32_t limite,
                                                    std::chrono::system_clock::time_point maintenant) {
  const auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION);
  if (!dossier) return std::unexpected(dossier.error());
  const auto cible = joindre(*dossier, NOM_FICHIER);
  auto lues = lire_entrees_fichier(cible);
  if (!lues) {
    // A damaged history is kept aside, not replaced by a one-entry list.
    if (auto mis = mettre_de_cote(cible, joindre(*dossier, NOM_MIS_DE_COTE)); !mis)
      return std::unexpected(fmt::format("Historique non posé : {}", mis.error()));
    // The damaged file is out of the way, so the addition goes on from an empty list.
    lues.emplace();
  }
  std::vector<Entree>& entrees = *lues;
  // Inserting at the front keeps the newest first, so the resize below drops the oldest: with a
  // limit of 3 and three entries stored, the list grows to four and loses its last. A limit of 0
  // writes an empty list.
  entrees.insert(entrees.begin(), Entree{secondes_depuis_1970(maintenant), std::string(rogne)});
  if (entrees.size() > limite) entrees.resize(limite);
  if (auto cree = creer_dossiers(cible.parent_path(), MODE_DOSSIER_PRIVE); !cree)
    return std::unexpected(fmt::format("Répertoire non créé : {}", cree.error()));
  // Serialised before the replacement, so a text that is not UTF-8 never reaches the file.
  const auto contenu = serialiser_historique(entrees, true);
  if (!contenu) return std::unexpected(fmt::format("Historique non sérialisé : {}", contenu.error()));
  // Private whatever an older file allowed: it holds what the user said.
  if (auto ecrit = remplacer_fichier(cible, joindre(*dossier, NOM_TEMPORAIRE), *contenu, MODE_FICHIER_PRIVE,
                                     {.imposer_mode = true});
      !ecrit) {
    if (ecrit.error().etape == EchecRemplacement::Etape::Ecriture)
      return std::unexpected(fmt::format("Historique non écrit : {}", ecrit.error().detail));
    return std::unexpected(fmt::format("Historique non posé : {}", ecrit.error().detail));
  }
  return {};
}

std::expected<void, std::string> effacer_maintenant() {
  const auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION);
  if (!dossier) return std::unexpected(dossier.error());
  // A file already gone counts as cleared.
  if (::unlink(joindre(*dossier, NOM_FICHIER).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("Historique non effacé : {}", description_erreur(errno)));
  return {};
}

}  // namespace

std::vector<Entree> lire_historique() {
  const auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION);
  if (!dossier) return {};
  // A file that gives no list looks empty to the caller but stays in place; only an addition sets
  // it aside.
  return lire_entrees_fichier(joindre(*dossier, NOM_FICHIER)).value_or(std::vector<Entree>{});
}

std::expected<void, std::string> ajouter_historique(std::string_view texte, std::uint32_t limite) {
  return ajouter_historique(texte, limite, std::chrono::system_clock::now());
}

std::expected<void, std::string> ajouter_historique(std::string_view texte, std::uint32_t limite,
                                                    std::chrono::system_clock::time_point maintenant) {
  const std::string_view rogne = rogner(texte);
  // Nothing left after rogner is a success that queues no job and leaves the file as it was.
  if (rogne.empty()) return {};
  // `rogne` is a view of the caller's text; it stays valid because this call waits for the job.
  return ecrire_en_ordre([&] { return ajouter_maintenant(rogne, limite, maintenant); });
}

std::expected<void, std::string> effacer_fichier_historique() { return ecrire_en_ordre(effacer_maintenant); }

std::vector<Entree> etat_historique() { return lire_historique(); }

void effacer_historique(std::move_only_function<void(std::expected<void, std::string>)> suite) {
  // `suite` is moved into the job, since this call returns at once, and it runs on the writer
  // thread. The clear removes additions queued before it; later ones start a new file.
  mettre_en_file_ecriture([suite = std::move(suite)]() mutable { suite(effacer_maintenant()); });
}

}  // namespace zelto
