/*
 * Turns the JSON text a page posts into a command name and its arguments, or into a French refusal
 * text. A text that fails to parse is read a second time by a SAX handler, which follows the open
 * containers so that the refusal can say where reading stopped. Separate functions check a
 * window's permission for a shell command and build the script that delivers an event. The
 * listener table keeps its own state, apart from the message functions.
 */
#include "plateforme/gtk/pont.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "commun/json.hpp"

namespace zelto {

namespace {

// Walks a JSON text that failed to parse, to tell where it failed: the path of
// the value being read ("arguments.reglages.vocabulary[2]"), the command name
// when it was read before, and whether the fault is in a text's Unicode (a
// lone UTF-16 surrogate, which JavaScript strings may hold, comes as an
// escape that no JSON reader can turn into UTF-8).
class Diagnostic {
 public:
  using json = nlohmann::json;

  explicit Diagnostic(const std::optional<std::string>& commande) : commande_(commande) {}

  bool null() { return valeur(); }
  bool boolean(bool) { return valeur(); }
  bool number_integer(json::number_integer_t) { return valeur(); }
  bool number_unsigned(json::number_unsigned_t) { return valeur(); }
  bool number_float(json::number_float_t, const json::string_t&) { return valeur(); }
  bool binary(json::binary_t&) { return valeur(); }
  // Only a string directly under the top-level key "commande" counts, and a name given by the
  // caller wins. A name placed after the fault is never reached.
  bool string(json::string_t& texte) {
    if (niveaux_.size() == 1 && niveaux_.back().cle_lue && niveaux_.back().cle == "commande" && !commande_)
      commande_ = texte;
    return valeur();
  }
  bool start_object(std::size_t) { return ouvrir(false); }
  bool start_array(std::size_t) { return ouvrir(true); }
  bool end_object() { return fermer(); }
  bool end_array() { return fermer(); }
  bool key(json::string_t& cle) {
    niveaux_.back().cle = cle;
    niveaux_.back().cle_lue = true;
    return true;
  }
  // Returning false stops the parse with `niveaux_` as it stood at the fault, which `texte` then
  // reads. The cause is told from the wording of the library's message, so a change of that
  // wording would turn a Unicode fault into "JSON mal formé".
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& erreur) {
    const std::string_view quoi = erreur.what();
    unicode_ = quoi.find("surrogate") != std::string_view::npos || quoi.find("UTF-8") != std::string_view::npos;
    return false;
  }

  // Joins the open levels, outermost first. With "arguments" open, then its key "v", then an array
  // with one element already read, the path grows from "arguments" to "arguments.v" to
  // "arguments.v[1]".
  std::string texte() const {
    std::string chemin;
    for (const auto& niveau : niveaux_) {
      if (niveau.tableau)
        chemin += fmt::format("[{}]", niveau.elements);
      else if (niveau.cle_lue)
        chemin += (chemin.empty() ? "" : ".") + niveau.cle;
      else
        break;  // the fault is in a key: the object is the place
    }
    const std::string etiquette =
        commande_ ? fmt::format("Appel illisible pour « {} »", *commande_) : std::string("Appel illisible");
    const char* cause = unicode_ ? "texte Unicode invalide" : "JSON mal formé";
    if (chemin.empty()) return fmt::format("{} : {}", etiquette, cause);
    return fmt::format("{} : {} dans « {} »", etiquette, cause, chemin);
  }

 private:
  struct Niveau {
    bool tableau;
    std::string cle;
    // True from the key until its value ends, so a fault between two members names the object
    // itself.
    bool cle_lue = false;
    // Elements finished so far, which is also the zero-based index of the one being read.
    std::size_t elements = 0;
  };

  bool ouvrir(bool tableau) {
    niveaux_.push_back({tableau});
    return true;
  }
  bool fermer() {
    // Popped first, so that the closed container counts as one finished value of its parent.
    niveaux_.pop_back();
    return valeur();
  }
  // A value has been read in whole: the next one of its container begins.
  bool valeur() {
    // Empty when the value is the whole text: no container has to advance.
    if (!niveaux_.empty()) {
      if (niveaux_.back().tableau)
        ++niveaux_.back().elements;
      else
        niveaux_.back().cle_lue = false;
    }
    return true;
  }

  std::vector<Niveau> niveaux_;
  std::optional<std::string> commande_;
  bool unicode_ = false;
};

}  // namespace

std::expected<MessagePont, std::string> lire_message(std::string_view json,
                                                     const std::optional<std::string>& commande_lue) {
  // Nothing to read: the call could not be turned into JSON at all.
  if (json.empty()) {
    if (commande_lue)
      return std::unexpected(
          fmt::format("Appel illisible pour « {} » : le message ne se traduit pas en JSON", *commande_lue));
    return std::unexpected(std::string("Appel illisible : le message ne se traduit pas en JSON"));
  }
  // Without exceptions, a failure comes back as a discarded value.
  const auto valeur = nlohmann::json::parse(json, nullptr, false);
  if (valeur.is_discarded()) {
    Diagnostic diagnostic(commande_lue);
    // The returned bool adds nothing: the text has already failed once, and `diagnostic` keeps
    // what is needed.
    nlohmann::json::sax_parse(json, &diagnostic);
    return std::unexpected(diagnostic.texte());
  }
  if (!valeur.is_object()) return std::unexpected(std::string(TEXTE_APPEL_NON_OBJET));
  const auto commande = valeur.find("commande");
  if (commande == valeur.end() || !commande->is_string())
    return std::unexpected(std::string("Appel invalide : le nom de la commande manque"));
  // Arguments start as JSON null, so a missing "arguments" and an explicit null give the same
  // message.
  MessagePont message{commande->get<std::string>(), nullptr};
  if (const auto arguments = valeur.find("arguments"); arguments != valeur.end()) message.arguments = *arguments;
  return message;
}

std::string texte_commande_inconnue(std::string_view commande) {
  return fmt::format("Commande inconnue : {}", commande);
}

std::expected<void, std::string> autoriser(const Permissions& permissions, std::string_view label,
                                           std::string_view commande, bool contenu_local) {
  // Checked before the grants, so a name outside the catalogue is reported as unknown whatever the
  // window or the page's origin.
  if (!permissions.catalogue.contains(commande)) return std::unexpected(texte_commande_inconnue(commande));
  const auto accordees = permissions.accordees.find(label);
  // Content that is not local is refused even when the window's label holds the grant. The end
  // test must come before `accordees` is dereferenced.
  if (!contenu_local || accordees == permissions.accordees.end() || !accordees->second.contains(commande))
    return std::unexpected(fmt::format("Commande non autorisée pour la fenêtre « {} » : {}", label, commande));
  return {};
}

std::string script_evenement(std::string_view evenement, std::string_view charge_json) {
  // Only the event name is quoted here; the payload goes in as it is.
  return fmt::format("window.__zelto_evenement({}, {})", chaine_json(evenement), charge_json);
}

std::uint64_t Ecouteurs::ecouter(std::string evenement) {
  // `vider` leaves this counter alone, so an id from before a clearing cannot match a later
  // listener.
  const auto id = suivant_++;
  ecouteurs_.emplace(id, std::move(evenement));
  return id;
}

bool Ecouteurs::oublier(std::string_view evenement, std::uint64_t id) {
  const auto trouve = ecouteurs_.find(id);
  // Both the id and the event name must match; otherwise the listener stays.
  if (trouve == ecouteurs_.end() || trouve->second != evenement) return false;
  ecouteurs_.erase(trouve);
  return true;
}

bool Ecouteurs::ecoute(std::string_view evenement) const {
  // The map is keyed by id, so this scans the names. With two listeners on one event, forgetting
  // one still gives true.
  return std::any_of(ecouteurs_.begin(), ecouteurs_.end(), [&](const auto& e) { return e.second == evenement; });
}

}  // namespace zelto
