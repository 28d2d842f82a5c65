#pragma once
// The settings file reglages.json: strict readers, the pretty and compact
// forms, load and save, and the bodies of the page's settings commands.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "reglages/reglages.hpp"

namespace zelto {

class SourceJson;

// Strict readers: the file's text (errors carry line and column) and the
// page's already parsed argument. Absent fields keep their defaults; the
// result is not normalised.
std::expected<Reglages, std::string> visiter_reglages(std::string_view texte);
std::expected<Reglages, std::string> visiter_reglages_valeur(const nlohmann::json& valeur);
// The same reader over a record that stands inside a larger text; throws
// ErreurLectureJson.
Reglages lire_reglages_source(SourceJson& source);

// The JSON form of a record: pretty (the file) or compact (the page's
// answers). Fails only on a text that is not UTF-8 or a float that is not
// finite, which would make a file that no longer reads back.
std::expected<std::string, std::string> serialiser_reglages(const Reglages& reglages, bool joli);

// Reads the file (defaults on any failure) and normalises. Silent.
Reglages charger_reglages();

// Normalises, then writes the file whole; gives the saved record or a French
// error. The write runs on the writer thread, behind every write queued
// before it; the caller waits for it. A file in place that gives no record
// (rejected by the reader, not UTF-8, too large) is first set aside as
// reglages.json.invalide.
std::expected<Reglages, std::string> enregistrer_reglages(Reglages reglages);

// Loads, changes and saves as one write on the writer thread, so that no other
// save falls between the load and the save; the caller waits for it.
std::expected<Reglages, std::string> modifier_reglages(const std::function<void(Reglages&)>& changer);

// The settings file's path as text, or the configuration folder's error text.
std::string chemin_fichier_reglages();

// A page answer: the record in compact form, or the text to reject the call with.
std::expected<std::string, std::string> repondre_reglages(const std::expected<Reglages, std::string>& resultat);

// Command bodies (main thread).
// Like charger_reglages, but reports on standard error and sets a file that
// gives no record (rejected, not UTF-8, too large) aside as
// reglages.json.invalide.
Reglages lire_reglages();
// The page's save: queued on the writer thread, it returns at once; `suite`
// gets the saved record or the error text there, once the file is written.
using SuiteEnregistrement = std::move_only_function<void(std::expected<Reglages, std::string>)>;
void ecrire_reglages(Reglages reglages, SuiteEnregistrement suite);
Reglages reglages_par_defaut();
std::string chemin_reglages();

}  // namespace zelto
