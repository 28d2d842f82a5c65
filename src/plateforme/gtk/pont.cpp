#include "plateforme/gtk/pont.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commun/json.hpp"

namespace zelto {

std::expected<MessagePont, std::string> lire_message(std::string_view json) {
  const auto valeur = nlohmann::json::parse(json, nullptr, false);
  if (valeur.is_discarded() || !valeur.is_object())
    return std::unexpected(std::string("Appel invalide : un objet {commande, arguments} est attendu"));
  const auto commande = valeur.find("commande");
  if (commande == valeur.end() || !commande->is_string())
    return std::unexpected(std::string("Appel invalide : le nom de la commande manque"));
  MessagePont message{commande->get<std::string>(), nullptr};
  if (const auto arguments = valeur.find("arguments"); arguments != valeur.end()) message.arguments = *arguments;
  return message;
}

std::string texte_commande_inconnue(std::string_view commande) {
  return fmt::format("Commande inconnue : {}", commande);
}

std::expected<void, std::string> autoriser(const Permissions& permissions, std::string_view label,
                                           std::string_view commande, bool contenu_local) {
  if (!permissions.catalogue.contains(commande)) return std::unexpected(texte_commande_inconnue(commande));
  const auto accordees = permissions.accordees.find(label);
  if (!contenu_local || accordees == permissions.accordees.end() || !accordees->second.contains(commande))
    return std::unexpected(fmt::format("Commande non autorisée pour la fenêtre « {} » : {}", label, commande));
  return {};
}

std::string script_evenement(std::string_view evenement, std::string_view charge_json) {
  return fmt::format("window.__zelto_evenement({}, {})", chaine_json(evenement), charge_json);
}

std::uint64_t Ecouteurs::ecouter(std::string evenement) {
  const auto id = suivant_++;
  ecouteurs_.emplace(id, std::move(evenement));
  return id;
}

bool Ecouteurs::oublier(std::string_view evenement, std::uint64_t id) {
  const auto trouve = ecouteurs_.find(id);
  if (trouve == ecouteurs_.end() || trouve->second != evenement) return false;
  ecouteurs_.erase(trouve);
  return true;
}

bool Ecouteurs::ecoute(std::string_view evenement) const {
  return std::any_of(ecouteurs_.begin(), ecouteurs_.end(), [&](const auto& e) { return e.second == evenement; });
}

}  // namespace zelto
