#include "moteur/lancement.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "commun/json.hpp"
#include "commun/systeme.hpp"
#include "commun/unicode.hpp"

namespace zelto {

namespace {

bool egaux_sans_casse_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (bas(a[i]) != bas(b[i])) return false;
  }
  return true;
}

std::string_view sans_barres_inverses_finales(std::string_view texte) {
  while (!texte.empty() && texte.back() == '\\') texte.remove_suffix(1);
  return texte;
}

// The variable's value when set and valid UTF-8, else empty.
std::string valeur_ou_vide(const char* nom) { return variable_utf8(nom).value_or(""); }

void remplacer_variable(std::vector<std::string>& environnement, std::string_view nom, const std::string& valeur) {
  std::erase_if(environnement, [&](const std::string& entree) {
    return entree.size() > nom.size() && entree.compare(0, nom.size(), nom) == 0 && entree[nom.size()] == '=';
  });
  environnement.push_back(fmt::format("{}={}", nom, valeur));
}

// The last line that begins with "error:", trimmed.
std::optional<std::string_view> derniere_ligne_erreur(const std::vector<std::string_view>& lignes) {
  for (auto it = lignes.rbegin(); it != lignes.rend(); ++it)
    if (it->starts_with("error:")) return rogner(*it);
  return std::nullopt;
}

std::optional<std::string_view> derniere_ligne_non_vide(const std::vector<std::string_view>& lignes) {
  for (auto it = lignes.rbegin(); it != lignes.rend(); ++it)
    if (const auto rognee = rogner(*it); !rognee.empty()) return rognee;
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> decouper_lignes(std::string_view texte) {
  std::vector<std::string_view> lignes;
  while (!texte.empty()) {
    const auto fin = texte.find('\n');
    std::string_view ligne = texte.substr(0, fin);
    if (fin != std::string_view::npos && ligne.ends_with('\r')) ligne.remove_suffix(1);
    lignes.push_back(ligne);
    if (fin == std::string_view::npos) break;
    texte.remove_prefix(fin + 1);
  }
  return lignes;
}

std::string joindre_chemins(std::string_view existant, const std::filesystem::path& dossier, char separateur) {
  const std::string texte_dossier = texte_chemin(dossier);
  const std::string_view dossier_compare = sans_barres_inverses_finales(texte_dossier);
  for (std::size_t debut = 0;;) {
    const auto fin = existant.find(separateur, debut);
    const auto element = sans_barres_inverses_finales(existant.substr(debut, fin - debut));
    if (egaux_sans_casse_ascii(element, dossier_compare)) return std::string(existant);
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  if (existant.empty()) return texte_dossier;
  return fmt::format("{}{}{}", texte_dossier, separateur, existant);
}

CommandeProcessus commande_moteur(const std::filesystem::path& executable) {
  CommandeProcessus commande{.programme = executable, .environnement = environnement_courant()};
  const auto programme = executable_courant();
  if (!programme || !programme->has_parent_path()) return commande;
  remplacer_variable(commande.environnement, "PATH",
                     joindre_chemins(valeur_ou_vide("PATH"), programme->parent_path(), ':'));
  if (executable.has_parent_path())
    remplacer_variable(commande.environnement, "LD_LIBRARY_PATH",
                       joindre_chemins(valeur_ou_vide("LD_LIBRARY_PATH"), executable.parent_path(), ':'));
  return commande;
}

std::expected<ResultatMoteur, std::string> lancer_moteur(const std::filesystem::path& executable,
                                                         const std::filesystem::path& modele,
                                                         const std::filesystem::path& audio, std::string_view langue,
                                                         std::uint32_t threads, float temperature,
                                                         const std::optional<std::string>& invite) {
  if (!est_fichier_regulier(executable))
    return std::unexpected(std::string("The transcription engine is not installed."));
  if (!est_fichier_regulier(modele)) return std::unexpected(std::string("The selected model is not downloaded."));
  if (!est_fichier_regulier(audio)) return std::unexpected(fmt::format("File not found: {}", texte_chemin(audio)));

  const auto debut = std::chrono::steady_clock::now();
  CommandeProcessus commande = commande_moteur(executable);
  commande.arguments = {"-m",
                        modele.native(),
                        "-f",
                        audio.native(),
                        "-l",
                        std::string(langue),
                        "-t",
                        std::to_string(threads),
                        "--temperature",
                        texte_flottant_decimal(temperature),
                        "--no-timestamps",
                        "--no-prints"};
  if (invite) {
    commande.arguments.push_back("--prompt");
    commande.arguments.push_back(*invite);
    commande.arguments.push_back("--carry-initial-prompt");
  }

  const auto fin = executer_processus(commande);
  if (!fin) return std::unexpected(fmt::format("Engine could not be started: {}", fin.error()));

  const std::string erreur = utf8_remplacer_invalides(fin->erreur);
  const auto lignes_erreur = decouper_lignes(erreur);
  if (!fin->succes()) {
    // whisper-cli follows its error line with its whole usage text, which
    // ends with a blank line: the error line is the reason.
    auto detail = derniere_ligne_erreur(lignes_erreur);
    if (!detail) detail = derniere_ligne_non_vide(lignes_erreur);
    return std::unexpected(fmt::format("Engine failed: {}", detail.value_or("no details")));
  }

  const std::string sortie = utf8_remplacer_invalides(fin->sortie);
  std::string texte;
  for (const auto ligne : decouper_lignes(sortie)) {
    const auto rognee = rogner(ligne);
    if (rognee.empty()) continue;
    if (!texte.empty()) texte += ' ';
    texte += rognee;
  }
  // whisper-cli exits 0 after "error: failed to read audio file" or an unknown
  // argument, printing nothing: that is a failure, not an empty transcription.
  if (texte.empty()) {
    if (const auto detail = derniere_ligne_erreur(lignes_erreur))
      return std::unexpected(fmt::format("Engine failed: {}", *detail));
  }

  const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
  return ResultatMoteur{.texte_transcrit = std::string(rogner(texte)), .duree = duree.count()};
}

}  // namespace zelto
