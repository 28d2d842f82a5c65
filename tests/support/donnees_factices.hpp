#pragma once
// A private data and configuration folder for one test, and the files that the
// engine-and-models code looks for in it: model files, markers, a fake engine.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/outils.hpp"

namespace zelto::test {

class DonneesFactices {
 public:
  DonneesFactices();

  // $XDG_DATA_HOME/org.malvorenta.zelto.desktop
  std::filesystem::path donnees() const;
  std::filesystem::path modeles() const;
  std::filesystem::path moteur() const;  // the engine folder of linux-x64-cpu
  std::filesystem::path racine() const { return dossier_.chemin(); }

  // A file of `taille` bytes (sparse), in the models folder.
  std::filesystem::path creer_modele(const std::string& fichier, std::uint64_t taille);
  // A shell script named whisper-cli in the engine folder, with mode `mode`.
  std::filesystem::path installer_moteur(const std::string& corps_script, unsigned mode = 0755);

 private:
  DossierTemporaire dossier_;
  VariableTemporaire home_, donnees_, configuration_;
};

}  // namespace zelto::test
