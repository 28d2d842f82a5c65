#pragma once
// The start and end beep: a short sine tone with linear fades, played on the
// default output device while the caller waits.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commun/verrou.hpp"

namespace zelto {

// What the output stream's data callback owns.
struct ContexteBip {
  std::vector<float> echantillons;  // the tone, mono
  std::shared_ptr<Verrou<std::size_t>> position = std::make_shared<Verrou<std::size_t>>();
  std::size_t canaux = 1;
};

// Returns once the beep is over and its stream released; a French error text
// otherwise. Success without sound for a zero frequency, length or rate.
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

// Fills one block: each frame gets the next tone sample on every channel, then 0.0.
void jouer_bip(ContexteBip& contexte, std::span<float> bloc);

// "sortie audio : {}" on standard error.
void erreur_sortie_audio(const std::string& texte);

}  // namespace zelto
