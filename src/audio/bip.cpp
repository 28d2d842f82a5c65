/*
 * Computes a sine tone at the device's own rate and plays it through an output stream while the
 * calling thread waits. emettre_bip sizes the tone, builds it and hands it to the stream's
 * callback, which runs jouer_bip for each block. The callback and the waiting thread share one
 * RemiseTonalite, whose signal says that no more of the tone will be written. The stream is
 * released after that wait, since releasing it earlier could cut the sound.
 */
#include "audio/bip.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "plateforme/alsa.hpp"

namespace zelto {

DimensionsTonalite dimensions_tonalite(std::uint32_t duree_ms, std::uint32_t frequence_echantillonnage) {
  // The product is taken in 64 bits, as two 32-bit factors can exceed 32. For 150 ms at 48000 Hz,
  // g is 7200000, so n = 7200 and l = min(3600, 240) = 240. For 4 ms, n = 192 and l = 96: the
  // fades meet but never overlap.
  const std::uint64_t g = std::uint64_t{duree_ms} * frequence_echantillonnage;
  return {g / 1000, std::min<std::uint64_t>(g / 2000, frequence_echantillonnage / 200)};
}

std::vector<float> produire_tonalite(std::uint64_t n, std::uint64_t l, std::uint32_t frequence_hz,
                                     std::uint32_t frequence_echantillonnage) {
  std::vector<float> tonalite(n);
  const float f = static_cast<float>(frequence_hz);
  const float r = static_cast<float>(frequence_echantillonnage);
  const float fondu = static_cast<float>(l);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float phase = ((static_cast<float>(i) * f) * 6.2831855f) / r;
    float enveloppe = 1.0f;
    // The fade starts at exactly 0 and ends on 1/l, one step short of 0. With l = 0 there is no
    // fade, which also avoids dividing by zero.
    if (l > 0) {
      if (i < l)
        enveloppe = static_cast<float>(i) / fondu;
      else if (i >= n - l)
        enveloppe = static_cast<float>(n - i) / fondu;
    }
    tonalite[i] = (std::sin(phase) * 0.2f) * enveloppe;
  }
  return tonalite;
}

void RemiseTonalite::signaler() {
  {
    std::lock_guard verrou(mutex_);
    // The flag is never reset, and jouer_bip signals again on each block asked for after the tone,
    // so repeats stop here.
    if (remise_) return;
    remise_ = true;
  }
  condition_.notify_all();
}

bool RemiseTonalite::attendre_jusqu_a(std::chrono::steady_clock::time_point limite) {
  std::unique_lock verrou(mutex_);
  // The predicate is checked under the lock, so a signal sent before the wait began is not missed.
  return condition_.wait_until(verrou, limite, [this] { return remise_; });
}

void jouer_bip(ContexteBip& contexte, std::span<float> bloc) {
  auto position = contexte.position->verrouiller();
  const std::size_t longueur = contexte.echantillons.size();
  // Nothing more of the tone will ever be written: the caller need not wait.
  if (position.inutilisable() || *position >= longueur) {
    if (contexte.remise) contexte.remise->signaler();
    if (position.inutilisable()) return;
  }
  // The layer reports at least one channel; 0 is read as 1 so that frames advance.
  const std::size_t canaux = std::max<std::size_t>(contexte.canaux, 1);
  for (std::size_t debut = 0; debut < bloc.size(); debut += canaux) {
    float valeur = 0.0f;
    // With 7200 samples and blocks of 1024 frames, the eighth block takes the last 32 samples and
    // then silence; the ninth raises the signal and is filled with zeros.
    if (*position < longueur) valeur = contexte.echantillons[(*position)++];
    const std::size_t fin = std::min(debut + canaux, bloc.size());
    std::fill(bloc.begin() + debut, bloc.begin() + fin, valeur);
  }
}

void erreur_sortie_audio(const std::string& texte) { ligne_diagnostic(fmt::format("sortie audio : {}", texte)); }

std::expected<void, std::string> emettre_bip(std::uint32_t frequence_hz, std::uint32_t duree_ms) {
  const auto peripherique = alsa::peripherique_sortie_defaut();
  const auto configuration = alsa::configuration_sortie_defaut(peripherique);
  if (!configuration) return std::unexpected(fmt::format("Sortie audio illisible : {}", configuration.error()));
  const std::uint32_t frequence = configuration->frequence;
  if (frequence_hz == 0 || duree_ms == 0 || frequence == 0) return {};
  const auto [n, l] = dimensions_tonalite(duree_ms, frequence);
  if (n == 0) return {};
  auto tonalite = produire_tonalite(n, l, frequence_hz, frequence);
  // jouer_bip writes floats, so any other format skips the beep and still counts as success.
  if (configuration->format != alsa::FormatEchantillon::F32) {
    ligne_diagnostic(fmt::format("bip ignoré, format de sortie {} non géré", alsa::nom_court(configuration->format)));
    return {};
  }
  auto remise = std::make_shared<RemiseTonalite>();
  ContexteBip contexte{std::move(tonalite), std::make_shared<Verrou<std::size_t>>(), configuration->canaux, remise};
  auto flux = alsa::construire_flux_sortie(
      peripherique, {configuration->canaux, frequence},
      [c = std::move(contexte)](std::span<float> bloc) mutable { jouer_bip(c, bloc); }, erreur_sortie_audio,
      [remise] { remise->signaler(); });
  if (!flux) return std::unexpected(fmt::format("Sortie audio inutilisable : {}", flux.error()));
  if (auto demarre = flux->demarrer(); !demarre) {
    flux->liberer();
    return std::unexpected(fmt::format("Bip impossible à jouer : {}", demarre.error()));
  }
  // Releasing drops whatever the device has not taken yet: on a busy machine
  // the beep thread may not have run at all when the length has passed.
  const auto debut = std::chrono::steady_clock::now();
  const auto duree = std::chrono::milliseconds(duree_ms);
  remise->attendre_jusqu_a(debut + duree + ATTENTE_REMISE_MAX);
  // If a 150 ms tone is handed over after 40 ms, this waits for the remaining 110 ms to play; if
  // the handover took longer than the tone, it returns at once.
  std::this_thread::sleep_until(debut + duree);
  flux->liberer();
  return {};
}

}  // namespace zelto
