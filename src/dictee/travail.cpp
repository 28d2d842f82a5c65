/*
 * Takes one recording from samples to typed text: a temporary WAV file, the engine, the history,
 * post-processing, the clipboard, then the keyboard. `transcrire_et_saisir` runs these steps in
 * order, while `traiter_enregistrement` wraps it, catches what it throws, updates the tray and
 * reports an error. Jobs may overlap up to the typing, where `OrdreSaisie` lets them through by
 * ticket number. A number is given back by a destructor, so an early return or an exception passes
 * the turn on too.
 */
#include "dictee/travail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "dictee/affichage.hpp"
#include "dictee/invite.hpp"
#include "dictee/probleme.hpp"
#include "modeles/preparation.hpp"
#include "moteur/lancement.hpp"
#include "reglages/historique.hpp"
#include "texte/post_traitement.hpp"

namespace zelto {

namespace {

// Low byte first, as WAV requires, whatever the machine's own byte order: 16000 is 0x3E80 and is
// written 80 3E.
void poser_u16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8);
}

void poser_u32(char* p, std::uint32_t v) {
  poser_u16(p, static_cast<std::uint16_t>(v & 0xffff));
  poser_u16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::int16_t en_i16(float x) {
  // NaN has to go first: clamping does not remove it, and converting it to an integer is
  // undefined.
  if (std::isnan(x)) return 0;
  // Scaled by 32767 so that -1.0 gives -32767, never -32768; the conversion
  // truncates toward zero.
  return static_cast<std::int16_t>(static_cast<std::int32_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

// 44 + 2n bytes, every one written once.
std::unique_ptr<char[]> octets_wav(std::span<const float> echantillons, std::size_t& taille) {
  const auto taille_donnees = static_cast<std::uint32_t>(2 * echantillons.size());
  taille = 44 + std::size_t{taille_donnees};
  auto octets = std::make_unique_for_overwrite<char[]>(taille);
  char* p = octets.get();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out the 8 bytes up to and including itself. One second is 16000 samples:
  // 32000 data bytes, 32036 here and 32044 for the whole file.
  poser_u32(p + 4, taille_donnees + 36);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  poser_u32(p + 16, 16);
  poser_u16(p + 20, 1);  // PCM
  poser_u16(p + 22, 1);  // channels
  poser_u32(p + 24, 16000);
  // Bytes per second, 16000 samples of 2 bytes; the next two fields are the bytes per frame and
  // the bits per sample. All three must change together with the sample format.
  poser_u32(p + 28, 32000);
  poser_u16(p + 32, 2);
  poser_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  poser_u32(p + 40, taille_donnees);
  char* donnees = p + 44;
  for (std::size_t i = 0; i < echantillons.size(); ++i)
    poser_u16(donnees + 2 * i, static_cast<std::uint16_t>(en_i16(echantillons[i])));
  return octets;
}

std::string audio_non_ecrit(int numero) { return fmt::format("Audio non écrit : {}", description_erreur(numero)); }

// The file goes whatever happens to the engine, a thrown exception included.
struct SuppressionFichier {
  // A reference, so the path must outlive this object.
  const std::filesystem::path& chemin;
  ~SuppressionFichier() { ::unlink(chemin.c_str()); }
};

}  // namespace

std::filesystem::path chemin_wav_temporaire() {
  static std::atomic<std::uint64_t> compteur{0};
  // The process id keeps two running processes apart, and the atomic counter keeps apart jobs that
  // overlap within one.
  const std::uint64_t n = ++compteur;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path dossier = tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
  return joindre(dossier, fmt::format("zelto-{}-{}.wav", static_cast<long long>(::getpid()), n));
}

std::expected<void, std::string> ecrire_wav(const std::filesystem::path& chemin, std::span<const float> echantillons) {
  std::size_t taille = 0;
  const auto octets = octets_wav(echantillons, taille);
  // Exclusive creation: nobody can plant a link or a file at this name in a
  // shared temporary folder and have us write through it.
  Descripteur fichier{::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!fichier.valide()) return std::unexpected(audio_non_ecrit(errno));
  if (auto ecrit = ecrire_tout(fichier.get(), octets.get(), taille); !ecrit)
    return std::unexpected(audio_non_ecrit(ecrit.error()));
  // Closed by hand because the system may report a write error only at this point, and the caller
  // has to hear of it before the engine reads the file.
  if (fichier.fermer() != 0) return std::unexpected(audio_non_ecrit(errno));
  return {};
}

std::expected<void, std::string> saisir_texte(SimulateurClavier& clavier, std::string_view texte,
                                              std::uint32_t injection_delay_ms) {
  const auto refus = [](const std::string& erreur) { return fmt::format("Saisie refusée : {}", erreur); };
  if (injection_delay_ms == 0) {
    if (auto r = clavier.taper(texte); !r) return std::unexpected(refus(r.error()));
    return {};
  }
  std::size_t position = 0;
  while (position < texte.size()) {
    const std::size_t debut = position;
    // Advances `position` over one whole character, so a multi-byte one such as "é" reaches the
    // simulator in a single call.
    lire_caractere(texte, position);
    if (auto r = clavier.taper(texte.substr(debut, position - debut)); !r) return std::unexpected(refus(r.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(injection_delay_ms));
  }
  return {};
}

// Copies of a ticket share one Place, so its number is given back once, when the last of them
// goes. It refers to the `OrdreSaisie`, which must therefore outlive every ticket.
struct OrdreSaisie::Ticket::Place {
  OrdreSaisie& ordre;
  std::uint64_t numero;
  Place(OrdreSaisie& o, std::uint64_t n) : ordre(o), numero(n) {}
  Place(const Place&) = delete;
  ~Place() { ordre.rendre(numero); }
};

void OrdreSaisie::Ticket::attendre_tour() const {
  if (!place_) return;
  OrdreSaisie& ordre = place_->ordre;
  std::unique_lock verrou(ordre.mutex_);
  ordre.tour_change_.wait(verrou, [&] { return ordre.tour_ == place_->numero; });
}

OrdreSaisie::Ticket OrdreSaisie::prendre() {
  Ticket ticket;
  std::lock_guard verrou(mutex_);
  ticket.place_ = std::make_shared<Ticket::Place>(*this, distribues_++);
  return ticket;
}

void OrdreSaisie::rendre(std::uint64_t numero) {
  {
    std::lock_guard verrou(mutex_);
    // A number returned early is set aside, since the turn still belongs to an older ticket. With
    // `tour_` at 3, returning 4 and 5 only stores them; returning 3 then moves the turn to 4, 5
    // and finally 6. Without the set, the turn would stop at 4 for good.
    if (numero != tour_) {
      rendus_tot_.insert(numero);
      return;
    }
    ++tour_;
    while (rendus_tot_.erase(tour_) > 0) ++tour_;
  }
  // Wakes all the waiters because only the one whose number has come can go on, and waking a
  // single thread could pick another.
  tour_change_.notify_all();
}

std::expected<void, std::string> transcrire_et_saisir(Application& application, std::span<const float> echantillons,
                                                      const Reglages& reglages, OrdreSaisie::Ticket tour) {
  const auto preparation = preparer_transcription(reglages.model);
  if (!preparation) return std::unexpected(texte_erreur_preparation(preparation.error()));

  const auto wav = chemin_wav_temporaire();
  if (auto ecrit = ecrire_wav(wav, echantillons); !ecrit) return std::unexpected(std::move(ecrit.error()));

  std::expected<ResultatMoteur, std::string> resultat;
  {
    // The inner block deletes the file as soon as the engine is done, before this job may have to
    // wait for its turn.
    const SuppressionFichier suppression{wav};
    const auto invite = construire_invite(reglages);
    resultat = lancer_moteur(preparation->chemin_executable, preparation->chemin_modele, wav, reglages.language,
                             reglages.threads, reglages.temperature, invite);
  }
  if (!resultat) return std::unexpected(std::move(resultat.error()));

  const std::string texte(rogner(resultat->texte_transcrit));
  if (texte.empty()) return {};

  // The history receives the text before post-processing, and a size of 0 erases the file instead
  // of leaving older texts there. A failure is only logged, so the text is still typed.
  const auto historique =
      reglages.history_size == 0 ? effacer_fichier_historique() : ajouter_historique(texte, reglages.history_size);
  if (!historique) ligne_diagnostic("historique : " + historique.error());

  const std::string traite = post_traiter(texte, reglages);
  const std::string final = assembler_texte_final(traite, reglages.leading_space, reglages.auto_enter);

  if (reglages.copy_to_clipboard) {
    if (auto copie = application.ecrire_presse_papiers(traite); !copie)
      ligne_diagnostic("presse-papiers : " + copie.error());
  }
  if (final.empty()) return {};

  // Waiting only now lets the slow steps of several jobs overlap. The simulator is created after
  // the wait, so it does not exist while an earlier job is still typing.
  tour.attendre_tour();
  auto clavier = application.creer_simulateur_clavier();
  if (!clavier)
    return std::unexpected(fmt::format(
        "La saisie au curseur n’a pas pu s’initialiser ({}). Sous Wayland, elle demande le portail RemoteDesktop, "
        "absent de certains bureaux.",
        clavier.error()));
  auto saisie = saisir_texte(**clavier, final, reglages.injection_delay_ms);
  // The simulator gives its spare keycodes back once the window has read what
  // was typed with them: only then may the next job type.
  clavier->reset();
  tour.rendre();
  return saisie;
}

void traiter_enregistrement(TacheTranscription tache) {
  if (!tache.application) return;
  Application& application = *tache.application;
  // Starts as a success, so after a caught exception the last line has no error to report.
  std::expected<void, std::string> resultat;
  try {
    // The ticket is moved, not copied: a copy left in `tache` would hold the turn through the wait
    // for the tray below, and `tour.rendre()` would not release it.
    resultat = transcrire_et_saisir(application, tache.echantillons, tache.copie_reglages, std::move(tache.tour));
  } catch (...) {
    // The tray must still come back; the user is told nothing more.
    ligne_exception("dictée perdue");
  }
  try {
    auto& suivi = application.etat<SuiviAffichage>();
    suivi.fin_transcription();
    // A pool thread may wait for the main thread: the report comes after the tray.
    suivi.publier(application, true);
  } catch (...) {
    ligne_exception("plateau non rétabli après la dictée");
  }
  if (!resultat) signaler_probleme(application, resultat.error());
}

}  // namespace zelto
