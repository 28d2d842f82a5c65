// A downloaded model takes the place of an older file in one rename: the
// model path never lacks a file, which inotify would report as a deletion.
#include "commun.hpp"
#include "modeles/telechargement.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

// The events of one folder that concern `nom`, in order: "supprime" and
// "arrive" (a file renamed to that name, or from it: "parti").
std::vector<std::string> evenements_de(int inotify, const std::string& nom) {
  std::vector<std::string> vus;
  alignas(inotify_event) char tampon[65536];
  for (ssize_t n; (n = ::read(inotify, tampon, sizeof tampon)) > 0;) {
    for (ssize_t i = 0; i < n;) {
      const auto* evenement = reinterpret_cast<const inotify_event*>(tampon + i);
      if (evenement->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify: events lost");
      if (evenement->len > 0 && nom == evenement->name) {
        if (evenement->mask & IN_DELETE) vus.push_back("supprime");
        if (evenement->mask & IN_MOVED_FROM) vus.push_back("parti");
        if (evenement->mask & IN_MOVED_TO) vus.push_back("arrive");
      }
      i += static_cast<ssize_t>(sizeof(inotify_event) + evenement->len);
    }
  }
  return vus;
}

class Remplacement : public AvecServeur {
 protected:
  static void SetUpTestSuite() {
    AvecServeur::SetUpTestSuite();
    contenu = new std::string(octets_aleatoires(300000, 21));
    empreinte = new std::string(servir("ggml-remplace.bin", *contenu));
  }
  static void TearDownTestSuite() {
    delete contenu;
    delete empreinte;
    AvecServeur::TearDownTestSuite();
  }
  static inline std::string* contenu = nullptr;
  static inline std::string* empreinte = nullptr;
  DonneesFactices donnees;
  ApplicationChronometree application;
};

TEST_F(Remplacement, LAncienModeleNeDisparaitJamais) {
  const fs::path modele = donnees.modeles() / "ggml-remplace.bin";
  fs::create_directories(donnees.modeles());
  ecrire(modele, "un modèle plus ancien");
  const Descripteur inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(inotify.valide());
  ASSERT_GE(::inotify_add_watch(inotify.get(), donnees.modeles().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);

  const FicheModele fiche{
      "remplace", "Remplacé",           "ggml-remplace.bin", serveur->url("fichier/ggml-remplace.bin"),
      *empreinte, "Un modèle d'essai.", contenu->size()};
  const auto etat = telechargement_modele(application, fiche);
  ASSERT_TRUE(etat) << etat.error();
  EXPECT_TRUE(etat->verifie);
  EXPECT_TRUE(lire(modele) == *contenu);
  EXPECT_EQ(evenements_de(inotify.get(), "ggml-remplace.bin"), std::vector<std::string>{"arrive"});
}

}  // namespace
}  // namespace zelto::test
