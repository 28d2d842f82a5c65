/*
 * Brings a settings record back within its accepted limits, in place and without reporting what
 * changed. Numbers are moved to the nearest bound, while unusable texts fall back to the default
 * record's value.
 */
#include "reglages/reglages.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "commun/unicode.hpp"

namespace zelto {

Reglages defaut_reglages() { return Reglages{}; }

namespace {

// Expects minimum <= maximum; with 5 and 3600, 0 becomes 5 and 4000 becomes 3600.
template <class T>
void borner(T& valeur, T minimum, T maximum) {
  if (valeur < minimum) valeur = minimum;
  if (valeur > maximum) valeur = maximum;
}

// NaN compares false both ways and would pass through; it cannot come from the
// JSON readers, but a record built in code could hold it.
void borner_unite(float& valeur) {
  // The negated test also holds for NaN, which therefore becomes 0.
  if (!(valeur >= 0.0f)) valeur = 0.0f;
  if (valeur > 1.0f) valeur = 1.0f;
}

bool parmi(const std::string& valeur, std::initializer_list<std::string_view> permis) {
  return std::find(permis.begin(), permis.end(), valeur) != permis.end();
}

}  // namespace

// Running it twice changes nothing more, as every bound and default already passes its own check.
void normaliser_reglages(Reglages& r) {
  const Reglages d = defaut_reglages();
  r.min_duration_ms = std::min<std::uint32_t>(r.min_duration_ms, 5000);
  borner<std::uint32_t>(r.max_duration_s, 5, 3600);
  borner<std::uint32_t>(r.beep_frequency_hz, 100, 8000);
  borner<std::uint32_t>(r.beep_duration_ms, 10, 1000);
  borner<std::uint32_t>(r.threads, 1, 64);
  borner_unite(r.silence_threshold);
  borner_unite(r.temperature);
  r.injection_delay_ms = std::min<std::uint32_t>(r.injection_delay_ms, 2000);
  r.history_size = std::min<std::uint32_t>(r.history_size, 100);
  if (!parmi(r.model, {"small", "medium", "large-v3"})) r.model = d.model;
  if (!parmi(r.log_level, {"error", "warn", "info", "debug"})) r.log_level = d.log_level;
  // Trimming serves only the test: a text that is not blank keeps its surrounding spaces.
  if (rogner(r.language).empty()) r.language = d.language;
  if (rogner(r.hotkey).empty()) r.hotkey = d.hotkey;
  if (r.compute != "linux-x64-cpu") r.compute = d.compute;
}

}  // namespace zelto
