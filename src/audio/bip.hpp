#pragma once
// The start and end beep: a short sine tone with linear fades, played on the
// default output device while the caller waits.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "commun/verrou.hpp"

namespace zelto {

// Set once the whole tone is in the device's hands. The layer asks for a block
// only when the previous one has been written whole, so the first block asked
// for after the tone's end tells it.
class RemiseTonalite {
 public:
  void signaler();
  // False when `limite` came first.
  bool attendre_jusqu_a(std::chrono::steady_clock::time_point limite);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool remise_ = false;
};

// What the output stream's data callback owns.
struct ContexteBip {
  std::vector<float> echantillons;  // the tone, mono
  std::shared_ptr<Verrou<std::size_t>> position = std::make_shared<Verrou<std::size_t>>();
  std::size_t canaux = 1;
  std::shared_ptr<RemiseTonalite> remise = std::make_shared<RemiseTonalite>();
};

// Returns once the beep is over and its stream released; a French error text
// otherwise. Success without sound for a zero frequency, length or rate.
// The stream is released once the whole tone has been handed to the device
// (or the stream has stopped on an error) and its length has passed,
// whichever comes later; a device that takes nothing holds the caller at most
// ATTENTE_REMISE_MAX beyond the length.
inline constexpr std::chrono::milliseconds ATTENTE_REMISE_MAX{1000};
std::expected<void, std::string> emettre_bip(std::uint32_t frequence_hz, std::uint32_t duree_ms);

// n = duree_ms × rate div 1000 samples; fades of L = min(n/2, rate/200) samples.
struct DimensionsTonalite {
  std::uint64_t n = 0;
  std::uint64_t l = 0;
  bool operator==(const DimensionsTonalite&) const = default;
};
DimensionsTonalite dimensions_tonalite(std::uint32_t duree_ms, std::uint32_t frequence_echantillonnage);

std::vector<float> produire_tonalite(std::uint64_t n, std::uint64_t l, std::uint32_t frequence_hz,
                                     std::uint32_t frequence_echantillonnage);

// Fills one block: each frame gets the next tone sample on every channel, then
// 0.0. Asked for a block once the tone is spent, or with an unusable position,
// it signals the context's `remise`.
void jouer_bip(ContexteBip& contexte, std::span<float> bloc);

// "sortie audio : {}" on standard error.
void erreur_sortie_audio(const std::string& texte);

}  // namespace zelto
