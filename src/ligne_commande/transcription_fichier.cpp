/*
 * Transcribes one audio file from the command line and delivers the text. transcrire_fichier
 * merges the options with the saved settings, checks that model and engine are there, runs the
 * engine, then writes to standard output or to the chosen file. Each step that fails ends the run
 * through echouer, and messages go to standard error so that standard output carries nothing but
 * the text.
 */
#include "ligne_commande/transcription_fichier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "dictee/invite.hpp"
#include "modeles/preparation.hpp"
#include "moteur/lancement.hpp"
#include "reglages/fichier_reglages.hpp"

namespace zelto {

namespace {

// The model name comes from the caller, because the error's own identifier is empty in the engine
// cases.
std::string message_preparation(const ErreurPreparation& erreur, std::string_view modele) {
  switch (erreur.cas) {
    case ErreurPreparation::Cas::ModeleInconnu: return fmt::format("Unknown model: {}", modele);
    case ErreurPreparation::Cas::ModeleAbsent:
      return fmt::format("Model `{}` is not downloaded.\nOpen Zelto and download it from the Models section.", modele);
    case ErreurPreparation::Cas::AucunMoteur: return "No transcription engine is available for this platform yet.";
    case ErreurPreparation::Cas::MoteurAbsent:
      return "The transcription engine is not installed.\nOpen Zelto and install it from the Models section.";
  }
  return {};
}

// Returns the failure status so that a caller can report and leave in one statement.
int echouer(std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  return 1;
}

// Created when missing (0666 before the umask), truncated otherwise. The
// error is the system's description.
std::expected<void, std::string> ecrire_sortie(const std::string& chemin, std::string_view texte) {
  Descripteur fichier{::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (!fichier.valide()) return std::unexpected(description_erreur(errno));
  if (auto ecrit = ecrire_tout(fichier.get(), texte.data(), texte.size()); !ecrit)
    return std::unexpected(description_erreur(ecrit.error()));
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not pass that on.
  if (fichier.fermer() != 0) return std::unexpected(description_erreur(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> ecrire_sortie_standard(std::string_view texte) {
  std::fwrite(texte.data(), 1, texte.size(), stdout);
  // The result of fwrite is not tested above: a failed write leaves the stream's error flag set,
  // and ferror reads it here even when the flush itself succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return std::unexpected(description_erreur(errno));
  return {};
}

int transcrire_fichier(const OptionsFichier& options) {
  const Reglages reglages = charger_reglages();
  // A value given on the command line wins over the saved setting; the same holds for the language
  // below.
  const std::string& modele = options.modele ? *options.modele : reglages.model;

  const auto preparation = preparer_transcription(modele);
  if (!preparation) return echouer(message_preparation(preparation.error(), modele));

  const std::string& langue = options.langue ? *options.langue : reglages.language;
  const auto resultat =
      lancer_moteur(preparation->chemin_executable, preparation->chemin_modele, std::filesystem::path(options.fichier),
                    langue, reglages.threads, reglages.temperature, construire_invite(reglages));
  if (!resultat) return echouer(resultat.error());
  const std::string& texte = resultat->texte_transcrit;

  if (!options.sortie) {
    // The line break is for the terminal or pipe; a text written to a file gets none.
    if (auto ecrit = ecrire_sortie_standard(texte + "\n"); !ecrit)
      return echouer(fmt::format("Could not write standard output: {}", ecrit.error()));
    if (!options.silencieux)
      std::fputs(fmt::format("Transcribed with `{}` in {:.1f}s\n", modele, resultat->duree).c_str(), stderr);
    return 0;
  }

  // The output file is opened after the engine has succeeded, so a failed transcription leaves an
  // existing file untouched.
  if (auto ecrit = ecrire_sortie(*options.sortie, texte); !ecrit)
    return echouer(fmt::format("Could not write {}: {}", *options.sortie, ecrit.error()));
  if (!options.silencieux)
    std::fputs(fmt::format("{} characters written to {} in {:.1f}s\n", nombre_caracteres(texte), *options.sortie,
                           resultat->duree)
                   .c_str(),
               stderr);
  return 0;
}

}  // namespace zelto
