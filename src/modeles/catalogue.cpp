/*
 * Holds the constant rows for models and engines and derives from them every path used on disk.
 * The path functions build on one another, from the application's data folder down to a single
 * file, and sous carries the first error through the chain unchanged. Nothing here creates a
 * folder or checks that a path exists; callers do that.
 */
#include "modeles/catalogue.hpp"

#include <algorithm>

#include "commun/systeme.hpp"
#include "reglages/dossiers.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

// Sizes and digests are compared exactly with the file on disk, so both must change together with
// the url. Digests stay in lower case, as empreinte_fichier writes them. The rows hold std::string
// and are built at program start: a static initialiser in another source file must not read them.
const std::array<FicheModele, 3> CATALOGUE_MODELES{{
    {.identifiant = "small",
     .nom = "Small",
     .fichier = "ggml-small.bin",
     .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin",
     .empreinte = "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
     .description = "Le plus rapide, et le plus léger à télécharger. Suffisant pour dicter des phrases courtes.",
     .taille = 487601967},
    {.identifiant = "medium",
     .nom = "Medium",
     .fichier = "ggml-medium.bin",
     .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin",
     .empreinte = "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208",
     .description = "Le bon compromis entre précision et rapidité pour un usage quotidien.",
     .taille = 1533763059},
    {.identifiant = "large-v3",
     .nom = "Large v3",
     .fichier = "ggml-large-v3.bin",
     .url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin",
     .empreinte = "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
     .description = "Le plus précis, mais lourd à télécharger et plus lent à la transcription.",
     .taille = 3095033483},
}};

// The first row is the engine in use, and its identifier is also the name of its folder.
const std::array<FicheMoteur, 1> CATALOGUE_MOTEURS{{
    {.identifiant = "linux-x64-cpu",
     .nom = "Le processeur",
     .description = "Fonctionne sur toutes les machines. C’est le seul programme publié pour Linux aujourd’hui.",
     .url = "https://github.com/ggml-org/whisper.cpp/releases/download/b5130/whisper-bin-ubuntu-x64.tar.gz",
     .empreinte = "53e7fd8b5764edad916b8848dd0af6abb1ff1d3b86c899e79c78652412536c32",
     .prefixe = "whisper-bin-ubuntu-x64/",
     .executable = "whisper-cli",
     .acceleration_attendue = "",
     .raison_indisponible = "",
     .taille = 9793438,
     .embarque = false,
     .disponible = true},
}};

namespace {

// g++ 12's std::expected has no transform().
CheminOuErreur sous(const CheminOuErreur& dossier, std::string_view nom) {
  // A failed parent is passed on as it is, so calls can be nested without a test at each level.
  if (!dossier) return std::unexpected(dossier.error());
  return joindre(*dossier, nom);
}

}  // namespace

const FicheModele* fiche_modele(std::string_view identifiant) {
  // The pointer leads into the constant array and stays valid while the program runs.
  for (const auto& fiche : CATALOGUE_MODELES)
    if (fiche.identifiant == identifiant) return &fiche;
  return nullptr;
}

const FicheMoteur* fiche_moteur(std::string_view identifiant) {
  for (const auto& fiche : CATALOGUE_MOTEURS)
    if (fiche.identifiant == identifiant) return &fiche;
  return nullptr;
}

const FicheMoteur& moteur_choisi() { return CATALOGUE_MOTEURS.front(); }

TypeArchive type_archive(const FicheMoteur& fiche) {
  constexpr std::string_view suffixe = ".tar.gz";
  const std::string_view url = fiche.url;
  // Without this test the subtraction below would wrap around for a url of under seven characters,
  // and substr would throw.
  if (url.size() < suffixe.size()) return TypeArchive::Zip;
  const auto fin = url.substr(url.size() - suffixe.size());
  // Only the url's letters are lowered, so the suffix must stay in lower case: 'G' is 71, and 71 -
  // 65 + 97 gives 103, 'g'.
  const bool tar = std::equal(fin.begin(), fin.end(), suffixe.begin(),
                              [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  return tar ? TypeArchive::TarGz : TypeArchive::Zip;
}

CheminOuErreur dossier_donnees_application() { return dossier_donnees(IDENTIFIANT_APPLICATION); }

CheminOuErreur dossier_modeles() { return sous(dossier_donnees_application(), "modeles"); }

CheminOuErreur dossier_moteurs() { return sous(dossier_donnees_application(), "moteurs"); }

CheminOuErreur dossier_moteur(const FicheMoteur& fiche) {
  // An engine that comes with the program lives in "moteur" beside the executable; others get a
  // folder of their own, such as moteurs/linux-x64-cpu.
  if (fiche.embarque) {
    auto executable = executable_courant();
    if (!executable) return std::unexpected("Exécutable courant introuvable : " + executable.error());
    if (!executable->has_parent_path()) return std::unexpected(std::string("Répertoire de l’exécutable introuvable."));
    return joindre(executable->parent_path(), "moteur");
  }
  return sous(dossier_moteurs(), fiche.identifiant);
}

CheminOuErreur chemin_executable_moteur(const FicheMoteur& fiche) {
  return sous(dossier_moteur(fiche), fiche.executable);
}

CheminOuErreur chemin_marque_installation(const FicheMoteur& fiche) {
  // Kept inside the engine's folder, so removing that folder removes the marker with it.
  return sous(dossier_moteur(fiche), "installe.empreinte");
}

CheminOuErreur chemin_fichier_modele(std::string_view fichier) { return sous(dossier_modeles(), fichier); }

CheminOuErreur chemin_partiel_modele(const FicheModele& fiche) {
  // Appended to the full name: "ggml-small.bin" gives "ggml-small.bin.partiel", in the same folder
  // as the finished model.
  return chemin_fichier_modele(fiche.fichier + ".partiel");
}

CheminOuErreur chemin_marque_verifiee(const FicheModele& fiche) {
  return chemin_fichier_modele(fiche.fichier + ".verifie");
}

}  // namespace zelto
