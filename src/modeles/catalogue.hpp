#pragma once
// The built-in engine and model catalogues and every location derived from a
// row. Downloads and installation take a row, so tests can hand them rows that
// point at a local server; the program passes these constant ones.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelto {

struct FicheModele {
  std::string identifiant;
  std::string nom;
  std::string fichier;
  std::string url;
  std::string empreinte;
  std::string description;
  std::uint64_t taille = 0;
};

struct FicheMoteur {
  std::string identifiant;
  std::string nom;
  std::string description;
  std::string url;
  std::string empreinte;
  std::string prefixe;
  std::string executable;
  std::string acceleration_attendue;
  std::string raison_indisponible;
  std::uint64_t taille = 0;
  bool embarque = false;
  bool disponible = true;
};

// Order is the order of every model list.
extern const std::array<FicheModele, 3> CATALOGUE_MODELES;
extern const std::array<FicheMoteur, 1> CATALOGUE_MOTEURS;

// Exact, case-sensitive lookups; nullptr when no row has that identifier.
const FicheModele* fiche_modele(std::string_view identifiant);
const FicheMoteur* fiche_moteur(std::string_view identifiant);

// The engine row in use, whatever the `compute` setting holds.
const FicheMoteur& moteur_choisi();

enum class TypeArchive { TarGz, Zip };
// ".tar.gz" at the end of the url (ASCII case ignored), a zip otherwise.
TypeArchive type_archive(const FicheMoteur& fiche);

// Locations. Each error is the text of the data folder (or of the running
// executable for an engine that comes with the program), passed on unchanged.
using CheminOuErreur = std::expected<std::filesystem::path, std::string>;

CheminOuErreur dossier_donnees_application();
CheminOuErreur dossier_modeles();
CheminOuErreur dossier_moteurs();
CheminOuErreur dossier_moteur(const FicheMoteur& fiche);
CheminOuErreur chemin_executable_moteur(const FicheMoteur& fiche);
CheminOuErreur chemin_marque_installation(const FicheMoteur& fiche);
CheminOuErreur chemin_fichier_modele(std::string_view fichier);
CheminOuErreur chemin_partiel_modele(const FicheModele& fiche);
CheminOuErreur chemin_marque_verifiee(const FicheModele& fiche);

}  // namespace zelto
