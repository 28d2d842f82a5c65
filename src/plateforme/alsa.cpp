#include "plateforme/alsa.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commun/systeme.hpp"

namespace zelto::alsa {
namespace {

struct Correspondance {
  FormatEchantillon format;
  snd_pcm_format_t alsa;
};

constexpr bool PETIT_BOUTISTE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Order of the configuration ranges (see the header).
constexpr std::array<Correspondance, 13> ORDRE_PLAGES{{
    {FormatEchantillon::I16, SND_PCM_FORMAT_S16},
    {FormatEchantillon::F32, SND_PCM_FORMAT_FLOAT},
    {FormatEchantillon::U16, SND_PCM_FORMAT_U16},
    {FormatEchantillon::I32, SND_PCM_FORMAT_S32},
    {FormatEchantillon::U32, SND_PCM_FORMAT_U32},
    {FormatEchantillon::I24, SND_PCM_FORMAT_S24},
    {FormatEchantillon::U24, SND_PCM_FORMAT_U24},
    {FormatEchantillon::I8, SND_PCM_FORMAT_S8},
    {FormatEchantillon::U8, SND_PCM_FORMAT_U8},
    {FormatEchantillon::F64, SND_PCM_FORMAT_FLOAT64},
    {FormatEchantillon::DsdU8, SND_PCM_FORMAT_DSD_U8},
    {FormatEchantillon::DsdU16, PETIT_BOUTISTE ? SND_PCM_FORMAT_DSD_U16_LE : SND_PCM_FORMAT_DSD_U16_BE},
    {FormatEchantillon::DsdU32, PETIT_BOUTISTE ? SND_PCM_FORMAT_DSD_U32_LE : SND_PCM_FORMAT_DSD_U32_BE},
}};

// The preferred format of a default configuration: float first, for the beep.
constexpr std::array<FormatEchantillon, 13> ORDRE_DEFAUT{
    FormatEchantillon::F32,   FormatEchantillon::I16, FormatEchantillon::U16,   FormatEchantillon::I32,
    FormatEchantillon::U32,   FormatEchantillon::I24, FormatEchantillon::U24,   FormatEchantillon::I8,
    FormatEchantillon::U8,    FormatEchantillon::F64, FormatEchantillon::DsdU8, FormatEchantillon::DsdU16,
    FormatEchantillon::DsdU32};

constexpr unsigned CANAUX_LISTES_MAX = 32;
constexpr unsigned DUREE_TAMPON_US = 40000;
constexpr unsigned DUREE_PERIODE_US = 10000;

snd_pcm_format_t format_alsa(FormatEchantillon format) {
  for (const auto& c : ORDRE_PLAGES)
    if (c.format == format) return c.alsa;
  return SND_PCM_FORMAT_UNKNOWN;
}

// ALSA prints its own diagnostics on standard error; ours are single lines
// of our own, so libasound is kept quiet.
void ignorer_message(const char*, int, const char*, int, const char*, ...) {}

void faire_taire_alsa() {
  static std::once_flag fait;
  std::call_once(fait, [] { snd_lib_error_set_handler(ignorer_message); });
}

std::string texte_alsa(int code) { return snd_strerror(code); }

struct FermerPcm {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, FermerPcm>;

struct LibererParametres {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using Parametres = std::unique_ptr<snd_pcm_hw_params_t, LibererParametres>;

// Non-blocking open: a busy device answers at once instead of hanging.
std::expected<Pcm, std::string> ouvrir(const Peripherique& peripherique, snd_pcm_stream_t sens) {
  faire_taire_alsa();
  snd_pcm_t* pcm = nullptr;
  const int code = snd_pcm_open(&pcm, peripherique.pcm.c_str(), sens, SND_PCM_NONBLOCK);
  if (code < 0)
    return std::unexpected(fmt::format("ouverture de « {} » impossible ({})", peripherique.pcm, texte_alsa(code)));
  return Pcm(pcm);
}

std::expected<Parametres, std::string> nouveaux_parametres() {
  snd_pcm_hw_params_t* p = nullptr;
  const int code = snd_pcm_hw_params_malloc(&p);
  if (code < 0) return std::unexpected(fmt::format("paramètres indisponibles ({})", texte_alsa(code)));
  return Parametres(p);
}

std::expected<Parametres, std::string> parametres_complets(snd_pcm_t* pcm, const Peripherique& peripherique) {
  auto p = nouveaux_parametres();
  if (!p) return p;
  const int code = snd_pcm_hw_params_any(pcm, p->get());
  if (code < 0)
    return std::unexpected(fmt::format("paramètres de « {} » illisibles ({})", peripherique.pcm, texte_alsa(code)));
  return p;
}

std::expected<Parametres, std::string> copie(const snd_pcm_hw_params_t* source) {
  auto p = nouveaux_parametres();
  if (p) snd_pcm_hw_params_copy(p->get(), source);
  return p;
}

// Bounds of an open interval are moved inside it.
std::pair<std::uint32_t, std::uint32_t> bornes_frequence(const snd_pcm_hw_params_t* p) {
  unsigned min = 0, max = 0;
  int sens_min = 0, sens_max = 0;
  snd_pcm_hw_params_get_rate_min(p, &min, &sens_min);
  snd_pcm_hw_params_get_rate_max(p, &max, &sens_max);
  if (sens_min > 0) ++min;
  if (sens_max < 0 && max > 0) --max;
  return {min, max};
}

std::expected<Configuration, std::string> configuration_defaut(const Peripherique& peripherique,
                                                               snd_pcm_stream_t sens) {
  auto pcm = ouvrir(peripherique, sens);
  if (!pcm) return std::unexpected(pcm.error());
  auto p = parametres_complets(pcm->get(), peripherique);
  if (!p) return std::unexpected(p.error());
  std::optional<FormatEchantillon> choisi;
  for (const auto format : ORDRE_DEFAUT) {
    if (snd_pcm_hw_params_test_format(pcm->get(), p->get(), format_alsa(format)) == 0) {
      choisi = format;
      break;
    }
  }
  if (!choisi) return std::unexpected(fmt::format("aucun format d’échantillon connu pour « {} »", peripherique.pcm));
  int code = snd_pcm_hw_params_set_format(pcm->get(), p->get(), format_alsa(*choisi));
  unsigned canaux = 2, frequence = 48000;
  int sens_frequence = 0;
  if (code >= 0) code = snd_pcm_hw_params_set_channels_near(pcm->get(), p->get(), &canaux);
  if (code >= 0) code = snd_pcm_hw_params_set_rate_near(pcm->get(), p->get(), &frequence, &sens_frequence);
  if (code < 0)
    return std::unexpected(fmt::format("configuration de « {} » illisible ({})", peripherique.pcm, texte_alsa(code)));
  return Configuration{static_cast<std::uint16_t>(std::min(canaux, 65535u)), frequence, *choisi};
}

}  // namespace

std::string_view nom_court(FormatEchantillon format) {
  switch (format) {
    case FormatEchantillon::I8: return "I8";
    case FormatEchantillon::I16: return "I16";
    case FormatEchantillon::I24: return "I24";
    case FormatEchantillon::I32: return "I32";
    case FormatEchantillon::I64: return "I64";
    case FormatEchantillon::U8: return "U8";
    case FormatEchantillon::U16: return "U16";
    case FormatEchantillon::U24: return "U24";
    case FormatEchantillon::U32: return "U32";
    case FormatEchantillon::U64: return "U64";
    case FormatEchantillon::F32: return "F32";
    case FormatEchantillon::F64: return "F64";
    case FormatEchantillon::DsdU8: return "DsdU8";
    case FormatEchantillon::DsdU16: return "DsdU16";
    case FormatEchantillon::DsdU32: return "DsdU32";
  }
  return "?";
}

Peripherique peripherique_entree_defaut() { return {"default", "Default Audio Device"}; }
Peripherique peripherique_sortie_defaut() { return {"default", "Default Audio Device"}; }

std::expected<std::vector<Peripherique>, std::string> peripheriques_entree() {
  faire_taire_alsa();
  void** indices = nullptr;
  const int code = snd_device_name_hint(-1, "pcm", &indices);
  if (code < 0) return std::unexpected(fmt::format("liste des périphériques illisible ({})", texte_alsa(code)));
  auto valeur = [](void* indice, const char* cle) {
    char* brut = snd_device_name_get_hint(indice, cle);
    std::optional<std::string> texte;
    if (brut) texte = brut;
    std::free(brut);
    return texte;
  };
  std::vector<Peripherique> liste;
  for (void** indice = indices; *indice != nullptr; ++indice) {
    const auto pcm = valeur(*indice, "NAME");
    // The system's null device captures only silence: no microphone.
    if (!pcm || *pcm == "null") continue;
    const auto sens = valeur(*indice, "IOID");
    if (sens && *sens != "Input") continue;
    liste.push_back({*pcm, valeur(*indice, "DESC").value_or("")});
  }
  snd_device_name_free_hint(indices);
  return liste;
}

std::expected<std::string, std::string> nom(const Peripherique& peripherique) {
  if (!peripherique.description.empty()) {
    std::string_view ligne = peripherique.description;
    ligne = ligne.substr(0, ligne.find('\n'));
    if (ligne.ends_with('\r') && ligne.size() < peripherique.description.size()) ligne.remove_suffix(1);
    return std::string(ligne);
  }
  if (!peripherique.pcm.empty()) return peripherique.pcm;
  return std::unexpected("périphérique sans nom");
}

std::expected<std::vector<PlageConfiguration>, std::string> configurations_entree(const Peripherique& peripherique) {
  auto pcm = ouvrir(peripherique, SND_PCM_STREAM_CAPTURE);
  if (!pcm) return std::unexpected(pcm.error());
  auto tout = parametres_complets(pcm->get(), peripherique);
  if (!tout) return std::unexpected(tout.error());
  std::vector<PlageConfiguration> plages;
  for (const auto& c : ORDRE_PLAGES) {
    auto avec_format = copie(tout->get());
    if (!avec_format) return std::unexpected(avec_format.error());
    if (snd_pcm_hw_params_set_format(pcm->get(), avec_format->get(), c.alsa) < 0) continue;
    unsigned min = 0, max = 0;
    snd_pcm_hw_params_get_channels_min(avec_format->get(), &min);
    snd_pcm_hw_params_get_channels_max(avec_format->get(), &max);
    max = std::min(max, CANAUX_LISTES_MAX);
    for (unsigned canaux = std::max(min, 1u); canaux <= max; ++canaux) {
      auto avec_canaux = copie(avec_format->get());
      if (!avec_canaux) return std::unexpected(avec_canaux.error());
      if (snd_pcm_hw_params_set_channels(pcm->get(), avec_canaux->get(), canaux) < 0) continue;
      const auto [fmin, fmax] = bornes_frequence(avec_canaux->get());
      if (fmin > fmax) continue;
      plages.push_back({static_cast<std::uint16_t>(canaux), fmin, fmax, c.format});
    }
  }
  return plages;
}

std::expected<Configuration, std::string> configuration_entree_defaut(const Peripherique& peripherique) {
  return configuration_defaut(peripherique, SND_PCM_STREAM_CAPTURE);
}

std::expected<Configuration, std::string> configuration_sortie_defaut(const Peripherique& peripherique) {
  return configuration_defaut(peripherique, SND_PCM_STREAM_PLAYBACK);
}

// ---------------------------------------------------------------------------
// Streams

struct Flux::Etat {
  enum Commande : int { Attente, Marche, Arret };

  Pcm pcm;
  snd_pcm_stream_t sens = SND_PCM_STREAM_CAPTURE;
  Descripteur reveil;  // eventfd: wakes the thread for a command
  std::atomic<int> commande{Attente};
  std::vector<pollfd> descripteurs;  // [0] is `reveil`, then the PCM's
  std::vector<unsigned char> tampon;
  snd_pcm_uframes_t periode = 0;
  unsigned canaux = 0;
  std::size_t octets_trame = 0;
  std::variant<RappelEntree, RappelSortie> donnees;
  RappelErreur erreur;
  RappelFin fin;
  std::thread fil;
  bool libere = false;

  // Playback: the part of the last filled block that the device has not taken yet.
  snd_pcm_uframes_t reste = 0;
  snd_pcm_uframes_t decalage = 0;

  ~Etat() { liberer(); }

  void commander(Commande c) {
    commande.store(c, std::memory_order_release);
    const std::uint64_t un = 1;
    // Full means a wake-up is already pending.
    (void)ecrire_tout(reveil.get(), &un, sizeof un);
  }

  void liberer() {
    if (libere) return;
    libere = true;
    if (fil.joinable()) {
      commander(Arret);
      fil.join();
    }
    if (pcm) {
      snd_pcm_drop(pcm.get());
      pcm.reset();
    }
  }

  void signaler(const std::string& texte) {
    try {
      if (erreur) erreur(texte);
    } catch (...) {
      ligne_exception("flux audio : erreur non signalée");
    }
  }

  void terminer() {
    try {
      if (fin) std::exchange(fin, nullptr)();
    } catch (...) {
      ligne_exception("flux audio : fin non signalée");
    }
  }

  std::string texte_incident(int code) const {
    if (code == -EPIPE)
      return sens == SND_PCM_STREAM_CAPTURE ? "dépassement du tampon de capture, des échantillons sont perdus"
                                            : "tampon de lecture vide, la lecture a été interrompue";
    if (code == -ESTRPIPE) return "périphérique suspendu";
    return texte_alsa(code);
  }

  // Reports the error (one line) and tries to carry on; false when the
  // stream cannot go on, and the thread then waits for its release.
  bool incident(int code) {
    int reprise = snd_pcm_recover(pcm.get(), code, 1);
    if (reprise >= 0 && sens == SND_PCM_STREAM_CAPTURE) reprise = snd_pcm_start(pcm.get());
    if (reprise < 0) {
      signaler(reprise == code ? fmt::format("{} (flux arrêté)", texte_incident(code))
                               : fmt::format("{} (flux arrêté : {})", texte_incident(code), texte_alsa(reprise)));
      return false;
    }
    signaler(texte_incident(code));
    return true;
  }

  template <class T>
  void livrer(std::move_only_function<void(std::span<const T>)>& rappel, snd_pcm_uframes_t trames) {
    rappel(std::span<const T>(reinterpret_cast<const T*>(tampon.data()), trames * canaux));
  }

  bool lire() {
    const auto lu = snd_pcm_readi(pcm.get(), tampon.data(), periode);
    if (lu == -EAGAIN) return true;
    if (lu < 0) return incident(static_cast<int>(lu));
    auto& rappel = std::get<RappelEntree>(donnees);
    switch (rappel.index()) {
      case 0: livrer(std::get<0>(rappel), static_cast<snd_pcm_uframes_t>(lu)); break;
      case 1: livrer(std::get<1>(rappel), static_cast<snd_pcm_uframes_t>(lu)); break;
      case 2: livrer(std::get<2>(rappel), static_cast<snd_pcm_uframes_t>(lu)); break;
    }
    return true;
  }

  bool ecrire() {
    if (reste == 0) {
      auto& rappel = std::get<RappelSortie>(donnees);
      auto* debut = reinterpret_cast<float*>(tampon.data());
      std::fill(debut, debut + periode * canaux, 0.0f);
      rappel(std::span<float>(debut, periode * canaux));
      reste = periode;
      decalage = 0;
    }
    const auto ecrit = snd_pcm_writei(pcm.get(), tampon.data() + decalage * octets_trame, reste);
    if (ecrit == -EAGAIN) return true;
    if (ecrit < 0) return incident(static_cast<int>(ecrit));  // the block is written again after a recovery
    reste -= static_cast<snd_pcm_uframes_t>(ecrit);
    decalage += static_cast<snd_pcm_uframes_t>(ecrit);
    return true;
  }

  void boucle() {
    bool en_marche = false;
    bool perdu = false;
    for (;;) {
      const nfds_t nombre = en_marche && !perdu ? descripteurs.size() : 1;
      for (auto& d : descripteurs) d.revents = 0;
      if (::poll(descripteurs.data(), nombre, -1) < 0) {
        if (errno == EINTR) continue;
        signaler(fmt::format("attente impossible ({})", std::strerror(errno)));
        terminer();
        return;
      }
      if (descripteurs[0].revents & POLLIN) {
        std::uint64_t valeur = 0;
        [[maybe_unused]] auto lu = ::read(reveil.get(), &valeur, sizeof valeur);
        const int c = commande.load(std::memory_order_acquire);
        if (c == Arret) return;
        if (c == Marche) en_marche = true;
        continue;
      }
      if (nombre == 1) continue;
      unsigned short evenements = 0;
      const int code = snd_pcm_poll_descriptors_revents(pcm.get(), descripteurs.data() + 1,
                                                        static_cast<unsigned>(nombre - 1), &evenements);
      if (code < 0) {
        signaler(texte_alsa(code));
        perdu = true;
        terminer();
        continue;
      }
      // Any event, error and hang-up included: the transfer tells what it is.
      if (evenements == 0) continue;
      try {
        const bool suite = sens == SND_PCM_STREAM_CAPTURE ? lire() : ecrire();
        if (!suite) {
          perdu = true;
          terminer();
        }
      } catch (const std::exception& e) {
        signaler(fmt::format("rappel en échec ({})", e.what()));
      } catch (...) {
        signaler("rappel en échec");
      }
    }
  }
};

Flux::Flux(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}
Flux::Flux(Flux&&) noexcept = default;
Flux& Flux::operator=(Flux&& autre) noexcept {
  if (this != &autre) {
    liberer();
    etat_ = std::move(autre.etat_);
  }
  return *this;
}
Flux::~Flux() { liberer(); }

void Flux::liberer() {
  if (etat_) {
    etat_->liberer();
    etat_.reset();
  }
}

std::expected<void, std::string> Flux::demarrer() {
  if (!etat_) return std::unexpected("flux libéré");
  if (etat_->commande.load() != Etat::Attente) return {};
  if (etat_->sens == SND_PCM_STREAM_CAPTURE) {
    // The thread leaves the PCM alone until told to run, so this call does not race it.
    const int code = snd_pcm_start(etat_->pcm.get());
    if (code < 0) return std::unexpected(fmt::format("démarrage impossible ({})", texte_alsa(code)));
  }
  etat_->commander(Etat::Marche);
  return {};
}

namespace {

std::expected<std::unique_ptr<Flux::Etat>, std::string> preparer(const Peripherique& peripherique,
                                                                 snd_pcm_stream_t sens, ConfigurationFlux configuration,
                                                                 FormatEchantillon format, std::size_t octets) {
  auto pcm = ouvrir(peripherique, sens);
  if (!pcm) return std::unexpected(pcm.error());
  auto p = parametres_complets(pcm->get(), peripherique);
  if (!p) return std::unexpected(p.error());
  snd_pcm_t* s = pcm->get();
  snd_pcm_hw_params_t* h = p->get();
  auto refus = [&](const char* quoi, int code) {
    return std::unexpected(fmt::format("{} refusé par « {} » ({})", quoi, peripherique.pcm, texte_alsa(code)));
  };
  int code = snd_pcm_hw_params_set_access(s, h, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (code < 0) return refus("accès entrelacé", code);
  code = snd_pcm_hw_params_set_format(s, h, format_alsa(format));
  if (code < 0)
    return std::unexpected(
        fmt::format("format {} refusé par « {} » ({})", nom_court(format), peripherique.pcm, texte_alsa(code)));
  code = snd_pcm_hw_params_set_channels(s, h, configuration.canaux);
  if (code < 0)
    return std::unexpected(
        fmt::format("{} canaux refusés par « {} » ({})", configuration.canaux, peripherique.pcm, texte_alsa(code)));
  code = snd_pcm_hw_params_set_rate(s, h, configuration.frequence, 0);
  if (code < 0)
    return std::unexpected(fmt::format("fréquence de {} Hz refusée par « {} » ({})", configuration.frequence,
                                       peripherique.pcm, texte_alsa(code)));
  // Best effort: a device that cannot come near keeps its own choice.
  unsigned duree = DUREE_TAMPON_US;
  int direction = 0;
  snd_pcm_hw_params_set_buffer_time_near(s, h, &duree, &direction);
  duree = DUREE_PERIODE_US;
  direction = 0;
  snd_pcm_hw_params_set_period_time_near(s, h, &duree, &direction);
  code = snd_pcm_hw_params(s, h);
  if (code < 0) return refus("configuration", code);

  auto etat = std::make_unique<Flux::Etat>();
  etat->sens = sens;
  etat->canaux = configuration.canaux;
  etat->octets_trame = octets * configuration.canaux;
  snd_pcm_hw_params_get_period_size(h, &etat->periode, &direction);
  if (etat->periode == 0) etat->periode = 1;
  etat->tampon.resize(etat->periode * etat->octets_trame);
  etat->reveil = Descripteur(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!etat->reveil.valide()) return std::unexpected(fmt::format("eventfd impossible ({})", std::strerror(errno)));
  const int nombre = snd_pcm_poll_descriptors_count(s);
  if (nombre < 0) return std::unexpected(fmt::format("descripteurs illisibles ({})", texte_alsa(nombre)));
  etat->descripteurs.resize(1 + static_cast<std::size_t>(nombre));
  etat->descripteurs[0] = {etat->reveil.get(), POLLIN, 0};
  code = snd_pcm_poll_descriptors(s, etat->descripteurs.data() + 1, static_cast<unsigned>(nombre));
  if (code < 0) return std::unexpected(fmt::format("descripteurs illisibles ({})", texte_alsa(code)));
  etat->pcm = std::move(*pcm);
  return etat;
}

std::expected<void, std::string> lancer(Flux::Etat& etat) {
  try {
    etat.fil = std::thread([e = &etat] { e->boucle(); });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("fil audio impossible à créer ({})", e.what()));
  }
  return {};
}

}  // namespace

std::expected<Flux, std::string> construire_flux_entree(const Peripherique& peripherique,
                                                        ConfigurationFlux configuration, RappelEntree donnees,
                                                        RappelErreur erreur) {
  static constexpr FormatEchantillon FORMATS[] = {FormatEchantillon::I16, FormatEchantillon::U16,
                                                  FormatEchantillon::F32};
  static constexpr std::size_t OCTETS[] = {2, 2, 4};
  auto etat =
      preparer(peripherique, SND_PCM_STREAM_CAPTURE, configuration, FORMATS[donnees.index()], OCTETS[donnees.index()]);
  if (!etat) return std::unexpected(etat.error());
  (*etat)->donnees = std::move(donnees);
  (*etat)->erreur = std::move(erreur);
  if (auto lance = lancer(**etat); !lance) return std::unexpected(lance.error());
  return Flux(std::move(*etat));
}

std::expected<Flux, std::string> construire_flux_sortie(const Peripherique& peripherique,
                                                        ConfigurationFlux configuration, RappelSortie donnees,
                                                        RappelErreur erreur, RappelFin fin) {
  auto etat = preparer(peripherique, SND_PCM_STREAM_PLAYBACK, configuration, FormatEchantillon::F32, sizeof(float));
  if (!etat) return std::unexpected(etat.error());
  (*etat)->donnees = std::move(donnees);
  (*etat)->erreur = std::move(erreur);
  (*etat)->fin = std::move(fin);
  if (auto lance = lancer(**etat); !lance) return std::unexpected(lance.error());
  return Flux(std::move(*etat));
}

}  // namespace zelto::alsa
