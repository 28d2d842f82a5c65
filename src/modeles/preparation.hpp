#pragma once
// The check that every transcription makes first: are the chosen model file
// and the engine executable there?
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelto {

struct Preparation {
  std::filesystem::path chemin_executable;
  std::filesystem::path chemin_modele;
};

struct ErreurPreparation {
  enum class Cas { ModeleInconnu, ModeleAbsent, AucunMoteur, MoteurAbsent };
  Cas cas;
  std::string identifiant;  // the model identifier received; empty for the engine cases

  bool operator==(const ErreurPreparation&) const = default;
};

// Presence only: sizes, markers and permission bits play no part.
std::expected<Preparation, ErreurPreparation> preparer_transcription(std::string_view identifiant_modele);

// The French text shown in the interface.
std::string texte_erreur_preparation(const ErreurPreparation& erreur);

}  // namespace zelto
