#pragma once
// A private ALSA configuration for one test: written to a fresh folder and
// read instead of the machine's, with HOME and XDG_CONFIG_HOME pointing there
// too so that no ~/.asoundrc is ever read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commun/systeme.hpp"
#include "support/outils.hpp"

namespace zelto::test {

class ConfigurationAlsa {
 public:
  // `contenu` may hold "@DOSSIER@", replaced by the test's folder.
  explicit ConfigurationAlsa(const std::string& contenu);
  ~ConfigurationAlsa();
  ConfigurationAlsa(const ConfigurationAlsa&) = delete;
  ConfigurationAlsa& operator=(const ConfigurationAlsa&) = delete;

  std::filesystem::path operator/(const std::string& nom) const { return dossier_ / nom; }
  std::string chemin(const std::string& nom) const { return (dossier_ / nom).string(); }

 private:
  DossierTemporaire dossier_;
  VariableTemporaire home_;
  VariableTemporaire xdg_;
  VariableTemporaire chemin_config_;
};

// Little-endian raw sample files.
void ecrire_brut(const std::filesystem::path& chemin, const std::vector<std::int16_t>& echantillons);
template <class T>
std::vector<T> lire_brut(const std::filesystem::path& chemin, std::size_t maximum = SIZE_MAX);

// A French sentence spoken by espeak-ng, converted by sox to raw mono 16 kHz
// samples with the given sox encoding options.
void parole_brute(const std::filesystem::path& dossier, const std::filesystem::path& sortie,
                  const std::vector<std::string>& encodage);

// A FIFO as the microphone's file: the capture gets exactly what the test
// writes, and waits for more while the FIFO stays open.
class MicroFifo {
 public:
  explicit MicroFifo(const std::filesystem::path& chemin);
  MicroFifo(const MicroFifo&) = delete;
  MicroFifo& operator=(const MicroFifo&) = delete;
  void ecrire_echantillons(const std::vector<std::int16_t>& echantillons);
  // The capture then reads zeros without pause.
  void fermer();

 private:
  Descripteur fd_;
};

}  // namespace zelto::test
