#pragma once
// What the page shows of one catalogue model: the bytes on disk, complete,
// verified, resumable, chosen.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/catalogue.hpp"

namespace zelto {

struct EtatModele {
  std::string identifiant;
  std::string nom;
  std::string description;
  std::uint64_t taille_attendue = 0;
  std::uint64_t octets_locaux = 0;
  bool complet = false;
  bool verifie = false;
  bool reprise_possible = false;
  bool actif = false;
  // A download of the model runs; set by the commands, which know of it.
  bool en_cours = false;

  bool operator==(const EtatModele&) const = default;
};

// Reads the disk at each call; `modele_choisi` is compared byte for byte.
EtatModele etat_modele(const FicheModele& fiche, std::string_view modele_choisi);

// The catalogue's models in order, with the `model` setting read now. The
// second form takes the rows to report on.
std::vector<EtatModele> etats_modeles();
std::vector<EtatModele> etats_modeles(std::span<const FicheModele> fiches);

}  // namespace zelto
