/*
 * Gives audio tests a private ALSA setup, raw sample files, synthetic speech and a FIFO that
 * stands in for a microphone. A test writes its configuration through ConfigurationAlsa, which
 * redirects the environment for as long as the object lives, then feeds samples from a file or
 * through MicroFifo. Failures of the speech tools and of the FIFO are thrown as runtime errors.
 */
#include "support/alsa_essai.hpp"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "commun/systeme.hpp"

namespace zelto::test {
namespace {

std::string remplacer_dossier(std::string contenu, const std::string& dossier) {
  // The search resumes after the inserted path, so a folder name that held the marker could not
  // cause an endless loop. The 9 below is the marker's length.
  for (auto p = contenu.find("@DOSSIER@"); p != std::string::npos; p = contenu.find("@DOSSIER@", p + dossier.size()))
    contenu.replace(p, 9, dossier);
  return contenu;
}

}  // namespace

// The folder is the first member, so it exists before the variables that name it and is removed
// after them. ALSA reads the system file first, then the test's, whose definitions add to it.
ConfigurationAlsa::ConfigurationAlsa(const std::string& contenu)
    : home_("HOME", dossier_.chemin().string()),
      xdg_("XDG_CONFIG_HOME", dossier_.chemin().string()),
      chemin_config_("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + (dossier_ / "asound.conf").string()) {
  ecrire(dossier_ / "asound.conf", remplacer_dossier(contenu, dossier_.chemin().string()));
  // ALSA caches its configuration per process; drop it so that this file is read.
  snd_config_update_free_global();
}

// Drops the cached configuration, so that the next ALSA use in this process loads its own.
ConfigurationAlsa::~ConfigurationAlsa() { snd_config_update_free_global(); }

void ecrire_brut(const std::filesystem::path& chemin, const std::vector<std::int16_t>& echantillons) {
  std::string octets;
  for (const auto s : echantillons) {
    // Unsigned, so that the shift brings in no sign bits: -2 becomes 0xFFFE and is written as FE,
    // FF.
    const auto u = static_cast<std::uint16_t>(s);
    octets.push_back(static_cast<char>(u & 0xff));
    octets.push_back(static_cast<char>(u >> 8));
  }
  ecrire(chemin, octets);
}

template <class T>
std::vector<T> lire_brut(const std::filesystem::path& chemin, std::size_t maximum) {
  std::ifstream flux(chemin, std::ios::binary);
  if (!flux) throw std::runtime_error("cannot read " + chemin.string());
  std::vector<T> valeurs;
  T valeur;
  // The size is tested first, so a maximum of 0 reads nothing. An incomplete sample at the end of
  // the file is dropped.
  while (valeurs.size() < maximum && flux.read(reinterpret_cast<char*>(&valeur), sizeof valeur))
    valeurs.push_back(valeur);
  return valeurs;
}
// The template's body is visible in this source alone, so another sample type needs its own line
// here to link.
template std::vector<std::int16_t> lire_brut(const std::filesystem::path&, std::size_t);
template std::vector<float> lire_brut(const std::filesystem::path&, std::size_t);

void parole_brute(const std::filesystem::path& dossier, const std::filesystem::path& sortie,
                  const std::vector<std::string>& encodage) {
  const auto wav = (dossier / "parole.wav").string();
  const auto espeak =
      executer({"espeak-ng", "-v", "fr", "-w", wav, "Bonjour, ceci est un essai de dictée avec Zelto."});
  if (espeak.statut != 0) throw std::runtime_error("espeak-ng: " + espeak.erreur);
  std::vector<std::string> sox{"sox", wav, "-t", "raw"};
  sox.insert(sox.end(), encodage.begin(), encodage.end());
  // These follow the caller's options and come just before the output path, because sox applies
  // options to the file named after them.
  sox.insert(sox.end(), {"-L", "-c", "1", "-r", "16000", sortie.string()});
  const auto conversion = executer(sox);
  if (conversion.statut != 0) throw std::runtime_error("sox: " + conversion.erreur);
}

MicroFifo::MicroFifo(const std::filesystem::path& chemin) {
  // mkfifo fails on a path that already exists.
  std::filesystem::remove(chemin);
  if (::mkfifo(chemin.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // Read-write: opening does not wait for the reader, and the FIFO keeps a writer.
  fd_ = Descripteur(::open(chemin.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd_.valide()) throw std::runtime_error("open fifo");
}

void MicroFifo::ecrire_echantillons(const std::vector<std::int16_t>& echantillons) {
  // Two bytes per sample. A full FIFO makes the write wait for the reader.
  if (!ecrire_tout(fd_.get(), echantillons.data(), 2 * echantillons.size())) throw std::runtime_error("write fifo");
}

// With its last writer gone, the FIFO gives the reader end of file once the pending samples are
// read. The reader must have it open by then, or those samples are lost.
void MicroFifo::fermer() { fd_.fermer(); }

}  // namespace zelto::test
