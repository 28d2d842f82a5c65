/*
 * Redirects the home, data and configuration variables into one temporary folder, then fills it on
 * request with model files and an engine script. Paths are computed without creating anything; the
 * two creating methods make the folders they need.
 */
#include "support/donnees_factices.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace zelto::test {

DonneesFactices::DonneesFactices()
    : home_("HOME", dossier_.chemin().string()),
      donnees_("XDG_DATA_HOME", (dossier_.chemin() / "data").string()),
      configuration_("XDG_CONFIG_HOME", (dossier_.chemin() / "config").string()) {}

std::filesystem::path DonneesFactices::donnees() const {
  return dossier_.chemin() / "data" / "org.malvorenta.zelto.desktop";
}
std::filesystem::path DonneesFactices::modeles() const { return donnees() / "modeles"; }
std::filesystem::path DonneesFactices::moteur() const { return donnees() / "moteurs" / "linux-x64-cpu"; }

std::filesystem::path DonneesFactices::creer_modele(const std::string& fichier, std::uint64_t taille) {
  std::filesystem::create_directories(modeles());
  const auto chemin = modeles() / fichier;
  ecrire(chemin, "");
  // Growing the empty file writes no data blocks, so a model of several gigabytes costs almost no
  // disk; it reads as zeros.
  if (::truncate(chemin.c_str(), static_cast<off_t>(taille)) != 0) throw std::runtime_error("truncate");
  return chemin;
}

std::filesystem::path DonneesFactices::installer_moteur(const std::string& corps_script, unsigned mode) {
  std::filesystem::create_directories(moteur());
  const auto chemin = moteur() / "whisper-cli";
  ecrire(chemin, "#!/bin/sh\n" + corps_script);
  // Set explicitly because a new file has no execute bit; a mode such as 0644 gives an engine that
  // is present but cannot be run.
  if (::chmod(chemin.c_str(), mode) != 0) throw std::runtime_error("chmod");
  return chemin;
}

}  // namespace zelto::test
