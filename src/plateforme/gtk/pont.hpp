#pragma once
// The command bridge apart from WebKit: reading a page's message, the shell's
// permission check, the event script and the listeners of a page.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plateforme/gtk/contexte.hpp"

namespace zelto {

// The prefix of the shell's own commands: "shell:SERVICE|COMMAND".
inline constexpr std::string_view PREFIXE_COQUILLE = "shell:";

struct MessagePont {
  std::string commande;
  nlohmann::json arguments;     // null when the page sent none
  std::string texte_arguments;  // their JSON text in the page's key order, when an object
};

// A message as the page posts it: {commande: NAME, arguments: ARGS}, as JSON
// text. The error is the rejection text for anything else: "Appel illisible"
// for a text that cannot be read (empty, or a text that is not valid Unicode,
// placed by its key), "Appel invalide" for a readable one of another shape.
// `commande_lue` is the call's name when its caller could read it apart (from the
// page's object): an unreadable text is then refused with that name wherever
// the name stands in it.
std::expected<MessagePont, std::string> lire_message(std::string_view json,
                                                     const std::optional<std::string>& commande_lue = std::nullopt);

// The refusal of a call that is not an object, as `lire_message` gives it.
inline constexpr std::string_view TEXTE_APPEL_NON_OBJET = "Appel invalide : un objet {commande, arguments} est attendu";

// The rejection of a name that neither the shell nor the command handler knows.
std::string texte_commande_inconnue(std::string_view commande);

// Whether a page of the window `label` may call the shell's command `commande`
// (a full "shell:…" name). A page from anywhere but the program's own assets
// holds no permission. The error names the command.
std::expected<void, std::string> autoriser(const Permissions& permissions, std::string_view label,
                                           std::string_view commande, bool contenu_local);

// The script that hands an event to the page's client: a fixed call with both
// arguments as JSON, never spliced text. The payload must be valid JSON.
std::string script_evenement(std::string_view evenement, std::string_view charge_json);

// The listeners of one page, by event name. Forgotten when the page goes.
class Ecouteurs {
 public:
  std::uint64_t ecouter(std::string evenement);
  // False when no such listener was there.
  bool oublier(std::string_view evenement, std::uint64_t id);
  bool ecoute(std::string_view evenement) const;
  void vider() { ecouteurs_.clear(); }

 private:
  std::uint64_t suivant_ = 1;
  std::map<std::uint64_t, std::string> ecouteurs_;
};

}  // namespace zelto
