/*
 * Holds the settings as one plain value whose member initializers are the defaults, so a
 * default-constructed record is a complete configuration.
 */
#pragma once
// The user's whole configuration. Field order is the key order of every JSON
// form of the record.
#include <cstdint>
#include <string>
#include <vector>

namespace zelto {

// Equality compares all three fields, so two entries differing only in case_sensitive are
// distinct.
struct Substitution {
  std::string from;
  std::string to;
  bool case_sensitive = false;

  bool operator==(const Substitution&) const = default;
};

// Each default must lie within what normaliser_reglages accepts, since that function restores
// rejected texts from these same initializers.
struct Reglages {
  std::string hotkey = "Ctrl+Alt+Space";
  std::string microphone;
  std::uint32_t min_duration_ms = 300;
  std::uint32_t max_duration_s = 120;
  float silence_threshold = 0.01f;
  bool start_beep = true;
  bool end_beep = true;
  std::uint32_t beep_frequency_hz = 880;
  std::uint32_t beep_duration_ms = 80;
  bool pause_media = false;
  std::string model = "small";
  std::string language = "auto";
  std::uint32_t threads = 4;
  float temperature = 0.0f;
  bool live_transcription = false;
  std::string compute = "linux-x64-cpu";
  std::uint32_t injection_delay_ms = 0;
  bool auto_enter = false;
  bool leading_space = false;
  bool auto_capitalize = true;
  bool french_typography = true;
  bool copy_to_clipboard = false;
  std::vector<Substitution> substitutions;
  std::vector<std::string> vocabulary;
  bool notifications = true;
  std::uint32_t history_size = 0;
  bool auto_update = true;
  std::string log_level = "info";
  bool show_advanced = false;

  // Compares floats exactly, so a record holding NaN is not even equal to itself; normalising
  // first removes that case.
  bool operator==(const Reglages&) const = default;
};

inline constexpr const char* IDENTIFIANT_APPLICATION = "org.malvorenta.zelto.desktop";
inline constexpr const char* ANCIEN_IDENTIFIANT = "org.malvorenta.pelmir.desktop";

Reglages defaut_reglages();
// Changes the caller's record directly; microphone, substitutions, vocabulary and the switches are
// left as they are.
void normaliser_reglages(Reglages& reglages);

}  // namespace zelto
