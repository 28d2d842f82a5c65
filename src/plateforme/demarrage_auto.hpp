#pragma once
// Starting the program with the user's desktop session: our freedesktop
// autostart entry in $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
// Main thread only; each operation reads or writes the disk at the call.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

class ServiceDemarrage {
 public:
  virtual ~ServiceDemarrage() = default;
  virtual std::expected<void, std::string> activer() = 0;
  virtual std::expected<void, std::string> desactiver() = 0;
  virtual std::expected<bool, std::string> est_active() = 0;
};

class EntreeDemarrageAutomatique final : public ServiceDemarrage {
 public:
  // `executable`: the program's absolute path; `arguments`: what the session
  // passes it at login.
  EntreeDemarrageAutomatique(std::filesystem::path executable, std::vector<std::string> arguments);

  // Writes the entry whole under a temporary name, then renames it into place.
  std::expected<void, std::string> activer() override;
  // An entry already absent is no failure.
  std::expected<void, std::string> desactiver() override;
  // The entry is there as a regular file.
  std::expected<bool, std::string> est_active() override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
};

// The entry of the running program, as the assembly registers it.
std::unique_ptr<ServiceDemarrage> demarrage_automatique_du_programme(std::vector<std::string> arguments);

// The autostart folder, or the configuration folder's failure text.
std::expected<std::filesystem::path, std::string> dossier_demarrage_automatique();

// The entry's file name: the application identifier, which ends in ".desktop".
std::string nom_entree_demarrage();

// One argument of an Exec key: quoted when it holds a reserved character,
// with the quoting rule's escapes, then the string value's escapes and "%%".
// Fails on a text that is not UTF-8.
std::expected<std::string, std::string> argument_exec(std::string_view argument);

// The entry's whole text.
std::expected<std::string, std::string> texte_entree_demarrage(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments);

}  // namespace zelto
