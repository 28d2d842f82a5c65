/*
 * Reads the settings record from JSON, checks it, writes it back and replaces the file on disk.
 * The table CHAMPS ties each JSON name to a member pointer, and std::visit on that pointer chooses
 * how the value is read, checked or written. Loading starts from the defaults, lets a readable
 * file replace them, then normalises. Saves pass through the writer thread, where
 * enregistrer_maintenant normalises, serialises, sets a rejected file aside and puts the new one
 * in place. The lock from verrou_fichier is what the command's read on another thread shares with
 * that last step.
 */
#include "reglages/fichier_reglages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "reglages/acces_fichiers.hpp"
#include "reglages/dossiers.hpp"
#include "reglages/lecture_json.hpp"

namespace zelto {

namespace {

constexpr const char* NOM_FICHIER = "reglages.json";
constexpr const char* NOM_TEMPORAIRE = "reglages.json.tmp";
constexpr const char* NOM_MIS_DE_COTE = "reglages.json.invalide";

// Every field in the record's order: the one list that both the readers and
// the writer follow.
using Membre = std::variant<std::string Reglages::*, std::uint32_t Reglages::*, float Reglages::*, bool Reglages::*,
                            std::vector<Substitution> Reglages::*, std::vector<std::string> Reglages::*>;
// One JSON key and the member it fills. The variant's active type selects the reader, the check
// and the writer, so a new field of one of these types needs only its line in CHAMPS and a larger
// array size.
struct Champ {
  std::string_view nom;
  Membre membre;
};

// The order is part of the format, because the array form is read by position: element 0 is
// `hotkey`, element 1 `microphone`. A field inserted in the middle would shift the meaning of
// array-form text already written. The size must match the entries, since a spare slot would hold
// an empty name and a null member pointer.
const std::array<Champ, 29> CHAMPS{{
    {"hotkey", &Reglages::hotkey},
    {"microphone", &Reglages::microphone},
    {"min_duration_ms", &Reglages::min_duration_ms},
    {"max_duration_s", &Reglages::max_duration_s},
    {"silence_threshold", &Reglages::silence_threshold},
    {"start_beep", &Reglages::start_beep},
    {"end_beep", &Reglages::end_beep},
    {"beep_frequency_hz", &Reglages::beep_frequency_hz},
    {"beep_duration_ms", &Reglages::beep_duration_ms},
    {"pause_media", &Reglages::pause_media},
    {"model", &Reglages::model},
    {"language", &Reglages::language},
    {"threads", &Reglages::threads},
    {"temperature", &Reglages::temperature},
    {"live_transcription", &Reglages::live_transcription},
    {"compute", &Reglages::compute},
    {"injection_delay_ms", &Reglages::injection_delay_ms},
    {"auto_enter", &Reglages::auto_enter},
    {"leading_space", &Reglages::leading_space},
    {"auto_capitalize", &Reglages::auto_capitalize},
    {"french_typography", &Reglages::french_typography},
    {"copy_to_clipboard", &Reglages::copy_to_clipboard},
    {"substitutions", &Reglages::substitutions},
    {"vocabulary", &Reglages::vocabulary},
    {"notifications", &Reglages::notifications},
    {"history_size", &Reglages::history_size},
    {"auto_update", &Reglages::auto_update},
    {"log_level", &Reglages::log_level},
    {"show_advanced", &Reglages::show_advanced},
}};

// Merges several lambdas into one callable by inheriting each one's operator(), so that std::visit
// picks the lambda that matches the active alternative.
template <class... F>
struct Surcharges : F... {
  using F::operator()...;
};
template <class... F>
Surcharges(F...) -> Surcharges<F...>;

// Held by the command's read and set-aside, and by a save around its rename
// alone: the set-aside must not move a file that a save has just put in
// place, and the main thread must not wait for a save's flushes.
std::mutex& verrou_fichier() {
  static std::mutex verrou;
  return verrou;
}

// Takes a rule as an object or as an array by position: {"from":"a","to":"b"} or ["a","b"]. `from`
// and `to` are required in both forms, and the third field may be left out. Errors leave through
// `source`, whose failing calls must not return.
Substitution lire_substitution(SourceJson& source) {
  switch (source.genre()) {
    case GenreJson::Objet: {
      source.objet_debut();
      std::optional<std::string> from, to;
      std::optional<bool> case_sensitive;
      while (auto cle = source.cle()) {
        auto deja = [&](bool present) {
          if (present) source.echouer(fmt::format("duplicate field `{}`", *cle));
        };
        if (*cle == "from") {
          // Checked before the read: the optional is already filled if the key came earlier, so a
          // repeated key is an error and not a silent overwrite.
          deja(from.has_value());
          from = lire_texte_json(source);
        } else if (*cle == "to") {
          deja(to.has_value());
          to = lire_texte_json(source);
        } else if (*cle == "case_sensitive") {
          deja(case_sensitive.has_value());
          case_sensitive = lire_booleen_json(source);
        } else {
          // The value of an unknown key still has to be consumed, or the next call to cle() would
          // meet it where a key should stand.
          source.sauter();
        }
      }
      // The return below dereferences both optionals, so it relies on echouer leaving by an
      // exception.
      if (!from) source.echouer("missing field `from`");
      if (!to) source.echouer("missing field `to`");
      return Substitution{std::move(*from), std::move(*to), case_sensitive.value_or(false)};
    }
    case GenreJson::Tableau: {
      source.tableau_debut();
      auto trop_court = [&](std::size_t n) {
        source.echouer(fmt::format("invalid length {}, expected struct Substitution with 3 elements", n));
      };
      Substitution regle;
      if (!source.element()) trop_court(0);
      regle.from = lire_texte_json(source);
      if (!source.element()) trop_court(1);
      regle.to = lire_texte_json(source);
      // Two elements are enough; the rule then keeps the default case_sensitive of a new
      // Substitution.
      if (!source.element()) return regle;
      regle.case_sensitive = lire_booleen_json(source);
      if (source.element()) source.trop_d_elements(3);
      return regle;
    }
    default: source.type_invalide("struct Substitution");
  }
}

// Gives the elements in file order, and an empty list for []. An error in one element abandons the
// whole list, as the exception passes through.
template <class T, class Lecteur>
std::vector<T> lire_liste(SourceJson& source, Lecteur lecteur) {
  if (source.genre() != GenreJson::Tableau) source.type_invalide("a sequence");
  source.tableau_debut();
  std::vector<T> liste;
  while (source.element()) liste.push_back(lecteur(source));
  return liste;
}

// Replaces the member's present value, so a list from the file takes the place of the default list
// and is not appended to it.
void lire_champ(SourceJson& source, Reglages& r, const Champ& champ) {
  std::visit(
      Surcharges{
          [&](std::string Reglages::*m) { r.*m = lire_texte_json(source); },
          [&](std::uint32_t Reglages::*m) { r.*m = lire_u32_json(source); },
          [&](float Reglages::*m) { r.*m = lire_f32_json(source); },
          [&](bool Reglages::*m) { r.*m = lire_booleen_json(source); },
          [&](std::vector<Substitution> Reglages::*m) { r.*m = lire_liste<Substitution>(source, lire_substitution); },
          [&](std::vector<std::string> Reglages::*m) { r.*m = lire_liste<std::string>(source, lire_texte_json); },
      },
      champ.membre);
}

// Starts from the defaults so that a field missing from the text keeps its own: {"language":"fr"}
// changes that one member. Since `r` is local, an error halfway through never hands the caller a
// half-read record.
Reglages lire_reglages_json(SourceJson& source) {
  Reglages r = defaut_reglages();
  switch (source.genre()) {
    case GenreJson::Objet: {
      source.objet_debut();
      // One flag for each slot of CHAMPS: the members already hold defaults, so their values
      // cannot tell whether a key was seen.
      std::array<bool, CHAMPS.size()> vus{};
      while (auto cle = source.cle()) {
        const auto champ = std::find_if(CHAMPS.begin(), CHAMPS.end(), [&](const Champ& c) { return c.nom == *cle; });
        if (champ == CHAMPS.end()) {
          source.sauter();
          continue;
        }
        // The position in CHAMPS is also the position in `vus`: `microphone` gives 1.
        const auto indice = static_cast<std::size_t>(champ - CHAMPS.begin());
        if (vus[indice]) source.echouer(fmt::format("duplicate field `{}`", *cle));
        vus[indice] = true;
        lire_champ(source, r, *champ);
      }
      return r;
    }
    case GenreJson::Tableau: {
      source.tableau_debut();
      for (const Champ& champ : CHAMPS) {
        // A short array is accepted, unlike in lire_substitution: an array of one text sets
        // `hotkey` and leaves the 28 other fields at their defaults.
        if (!source.element()) return r;
        lire_champ(source, r, champ);
      }
      if (source.element()) source.trop_d_elements(CHAMPS.size());
      return r;
    }
    default: source.type_invalide("struct Reglages");
  }
}

// What would make the written file unreadable.
std::optional<std::string> probleme_ecriture(const Reglages& r) {
  auto texte = [](std::string_view nom, const std::string& valeur) -> std::optional<std::string> {
    if (utf8_valide(valeur)) return std::nullopt;
    return fmt::format("invalid UTF-8 in `{}`", nom);
  };
  for (const Champ& champ : CHAMPS) {
    // The generic lambda at the end accepts the integer and boolean members, for which no value is
    // refused. Overload resolution prefers the exact, non-template lambdas, so it does not hide
    // them.
    const Surcharges verifier{
        [&](std::string Reglages::*m) { return texte(champ.nom, r.*m); },
        [&](float Reglages::*m) -> std::optional<std::string> {
          // JSON has no form for NaN or infinity.
          if (std::isfinite(r.*m)) return std::nullopt;
          return fmt::format("non-finite number in `{}`", champ.nom);
        },
        [&](std::vector<Substitution> Reglages::*m) -> std::optional<std::string> {
          for (const Substitution& regle : r.*m) {
            if (auto p = texte(champ.nom, regle.from)) return p;
            if (auto p = texte(champ.nom, regle.to)) return p;
          }
          return std::nullopt;
        },
        [&](std::vector<std::string> Reglages::*m) -> std::optional<std::string> {
          for (const std::string& terme : r.*m)
            if (auto p = texte(champ.nom, terme)) return p;
          return std::nullopt;
        },
        [](auto) -> std::optional<std::string> { return std::nullopt; },
    };
    if (auto probleme = std::visit(verifier, champ.membre)) return probleme;
  }
  return std::nullopt;
}

// Why the file cannot give a record, when it was read: too large, not UTF-8,
// or rejected by the reader. Fills `r` otherwise.
std::optional<std::string> lire_fichier_reglages(const std::filesystem::path& chemin, Reglages& r) {
  auto lecture = lire_fichier_json(chemin);
  // A missing file is no rejection: `r` keeps what the caller put there, and nothing has to be set
  // aside.
  if (lecture.issue == LectureJson::Issue::Absent) return std::nullopt;
  if (lecture.issue == LectureJson::Issue::Indechiffrable) return std::move(lecture.raison);
  auto lu = visiter_reglages(lecture.texte);
  if (!lu) return std::move(lu.error());
  r = std::move(*lu);
  return std::nullopt;
}

// With `commande` false it takes no lock, prints nothing and leaves a rejected file where it is.
// With true it does all three, which is why the load inside modifier_reglages uses the silent
// form.
Reglages charger(bool commande) {
  Reglages r = defaut_reglages();
  const auto dossier = dossier_configuration(IDENTIFIANT_APPLICATION);
  if (!dossier) {
    if (commande) fmt::print(stderr, "{}\n", dossier.error());
  } else {
    const auto chemin = joindre(*dossier, NOM_FICHIER);
    // Declared outside the test so that, once taken, it lasts through both the read and the
    // set-aside: the file moved is then the one that was judged.
    std::unique_lock verrou(verrou_fichier(), std::defer_lock);
    if (commande) verrou.lock();
    const auto rejet = lire_fichier_reglages(chemin, r);
    if (rejet && commande) {
      fmt::print(stderr, "Settings file is invalid ({}), falling back to defaults\n", *rejet);
      // A failed set-aside changes nothing for the answer.
      (void)mettre_de_cote(chemin, joindre(*dossier, NOM_MIS_DE_COTE));
    }
  }
  normaliser_reglages(r);
  return r;
}

// The save itself, on the writer thread.
std::expected<Reglages, std::string> enregistrer_maintenant(Reglages reglages) {
  // Done before serialising, so the record given back is the one written to the file.
  normaliser_reglages(reglages);
  const auto dossier = dossier_configuration(IDENTIFIANT_APPLICATION);
  if (!dossier) return std::unexpected(dossier.error());
  const auto cible = joindre(*dossier, NOM_FICHIER);
  if (auto cree = creer_dossiers(cible.parent_path(), MODE_DOSSIER_PRIVE); !cree)
    return std::unexpected(fmt::format("Répertoire de configuration non créé : {}", cree.error()));
  // Comes before the set-aside and the replacement, so a record that cannot be serialised leaves
  // the present file in place.
  const auto texte = serialiser_reglages(reglages, true);
  if (!texte) return std::unexpected(fmt::format("Réglages non sérialisables : {}", texte.error()));
  // A file that gave the defaults instead of its own record (another
  // encoding, a typing error) is the user's: kept aside, never overwritten.
  Reglages ancien;
  // `ancien` only receives the parse and is then dropped; the reason returned is what counts. It
  // is empty for a missing file, so a first save sets nothing aside.
  if (lire_fichier_reglages(cible, ancien)) {
    // Stops the save here, since going on would write over the file that could not be moved.
    if (auto mis = mettre_de_cote(cible, joindre(*dossier, NOM_MIS_DE_COTE)); !mis)
      return std::unexpected(fmt::format("Enregistrement impossible : {}", mis.error()));
  }
  const OptionsRemplacement options{.verrou_renommage = &verrou_fichier()};
  if (auto ecrit = remplacer_fichier(cible, joindre(*dossier, NOM_TEMPORAIRE), *texte, MODE_FICHIER_PRIVE, options);
      !ecrit) {
    // One label for the write and the rename: the page shows a failed save
    // under this very label, and would otherwise say it twice.
    return std::unexpected(fmt::format("Enregistrement impossible : {}", raison_systeme(ecrit.error().numero)));
  }
  return reglages;
}

}  // namespace

std::expected<Reglages, std::string> visiter_reglages(std::string_view texte) {
  return lire_depuis_texte<Reglages>(texte, lire_reglages_json);
}

Reglages lire_reglages_source(SourceJson& source) { return lire_reglages_json(source); }

std::expected<Reglages, std::string> visiter_reglages_valeur(const nlohmann::json& valeur) {
  return lire_depuis_valeur<Reglages>(valeur, lire_reglages_json);
}

// The check runs over the whole record first, so a bad value yields an error and no partial text.
// Each field is written, even one equal to its default, in the order of CHAMPS.
std::expected<std::string, std::string> serialiser_reglages(const Reglages& r, bool joli) {
  if (auto probleme = probleme_ecriture(r)) return std::unexpected(std::move(*probleme));
  EcrivainJson e(joli);
  e.debut_objet();
  for (const Champ& champ : CHAMPS) {
    e.cle(champ.nom);
    std::visit(Surcharges{
                   [&](std::string Reglages::*m) { e.texte(r.*m); },
                   [&](std::uint32_t Reglages::*m) { e.entier(r.*m); },
                   [&](float Reglages::*m) { e.flottant(r.*m); },
                   [&](bool Reglages::*m) { e.booleen(r.*m); },
                   [&](std::vector<Substitution> Reglages::*m) {
                     e.debut_tableau();
                     for (const Substitution& regle : r.*m) {
                       e.debut_objet();
                       e.cle("from").texte(regle.from);
                       e.cle("to").texte(regle.to);
                       // Written even when false, although the reader would accept its absence.
                       e.cle("case_sensitive").booleen(regle.case_sensitive);
                       e.fin_objet();
                     }
                     e.fin_tableau();
                   },
                   [&](std::vector<std::string> Reglages::*m) {
                     e.debut_tableau();
                     for (const std::string& terme : r.*m) e.texte(terme);
                     e.fin_tableau();
                   },
               },
               champ.membre);
  }
  e.fin_objet();
  return e.prendre();
}

Reglages charger_reglages() { return charger(false); }

std::expected<Reglages, std::string> enregistrer_reglages(Reglages reglages) {
  // Capturing by reference is enough, because ecrire_en_ordre does not return before the job has
  // ended.
  return ecrire_en_ordre([&] { return enregistrer_maintenant(std::move(reglages)); });
}

// `changer` runs on the writer thread. If it throws, the exception reaches the caller through
// ecrire_en_ordre and nothing is written. When the present file is rejected, the changes apply to
// the defaults and the save then sets that file aside.
std::expected<Reglages, std::string> modifier_reglages(const std::function<void(Reglages&)>& changer) {
  return ecrire_en_ordre([&] {
    Reglages reglages = charger_reglages();
    changer(reglages);
    return enregistrer_maintenant(std::move(reglages));
  });
}

std::string chemin_fichier_reglages() {
  const auto dossier = dossier_configuration(IDENTIFIANT_APPLICATION);
  if (!dossier) return dossier.error();
  return texte_chemin(joindre(*dossier, NOM_FICHIER));
}

std::expected<std::string, std::string> repondre_reglages(const std::expected<Reglages, std::string>& resultat) {
  if (!resultat) return std::unexpected(resultat.error());
  return serialiser_reglages(*resultat, false);
}

Reglages lire_reglages() { return charger(true); }

void ecrire_reglages(Reglages reglages, SuiteEnregistrement suite) {
  // The call returns before the job runs, so the record and `suite` are moved into it, not
  // captured by reference as in enregistrer_reglages. The lambda is mutable because it moves the
  // record out again.
  mettre_en_file_ecriture([reglages = std::move(reglages), suite = std::move(suite)]() mutable {
    suite(enregistrer_maintenant(std::move(reglages)));
  });
}

Reglages reglages_par_defaut() { return defaut_reglages(); }

std::string chemin_reglages() { return chemin_fichier_reglages(); }

}  // namespace zelto
