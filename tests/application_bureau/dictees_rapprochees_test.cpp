// Dictations in quick succession in the real program: the user holds the
// shortcut again as soon as the previous text starts to appear, while it is
// still being typed. Every text must arrive whole, accents included, in the
// order of the dictations.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/dictee_essai.hpp"
#include "support/plateau_essai.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

// About 1,900 characters with 80 "é": a GTK entry takes seconds to lay such a
// line out, so the next dictation's text comes while this one is still read
// (minutes on a loaded machine, hence the long waits).
std::string texte_long() {
  std::string texte;
  for (int n = 1; n <= 40; ++n) {
    if (n > 1) texte += ' ';
    texte += "Bonjour, ceci est un essai de dictée numéro " + std::to_string(n) + ".";
  }
  return texte;
}

const std::vector<std::string> SUIVANTS = {
    "Voilà le deuxième texte, dicté pendant que le premier était encore tapé.",
    "Et un troisième, à la suite, où l'été côtoie la forêt.",
};

class DicteesRapprochees : public ::testing::Test {
 protected:
  DicteesRapprochees() {
    banc.regler([](Reglages& r) {
      r.start_beep = false;
      r.end_beep = false;
      r.max_duration_s = 5;
      r.auto_enter = true;  // the entry gives each text at its Enter
    });
    std::vector<std::int16_t> son(16000 * 2);
    for (std::size_t i = 0; i < son.size(); ++i) son[i] = static_cast<std::int16_t>(i % 40 < 20 ? 4000 : -4000);
    ecrire_brut(banc.micro(), son);
  }

  // Starts zelto and waits for its shortcut.
  void demarrer() {
    zelto.emplace(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binaire_zelto().string(), "--autostart"});
    while (const auto ligne = zelto->lire_ligne(30s))
      if (*ligne == "raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »") {
        cible.emplace(true, true);
        return;
      }
    FAIL() << "the shortcut was not registered";
  }

  // Ctrl+Alt+Space held 0.4 s, and until the capture has read the whole
  // prepared speech, then released.
  void dicter() {
    ASSERT_EQ(executer({"xdotool", "keydown", "ctrl+alt+space"}).statut, 0);
    std::this_thread::sleep_for(400ms);
    const auto taille = static_cast<long long>(std::filesystem::file_size(banc.micro()));
    ASSERT_TRUE(attendre_que([&] { return octets_lus(zelto->pid(), banc.micro()) >= taille; }));
    ASSERT_EQ(executer({"xdotool", "keyup", "ctrl+alt+space"}).statut, 0);
  }

  // `nombre` dictations: the long text, then the others one right after the
  // other, from the moment the long text starts to appear.
  void serie(std::size_t nombre) {
    std::vector<std::string> textes{texte_long()};
    textes.insert(textes.end(), SUIVANTS.begin(), SUIVANTS.begin() + static_cast<long>(nombre - 1));
    for (const auto& texte : textes) ecrire(banc.moteur() / ("sortie-" + std::to_string(++passages)), texte + "\n");

    ASSERT_NO_FATAL_FAILURE(dicter());
    ASSERT_EQ(cible->ligne_suivante(180s), "debut");
    for (std::size_t i = 1; i < nombre; ++i) ASSERT_NO_FATAL_FAILURE(dicter());

    for (std::size_t i = 0; i < nombre; ++i) {
      if (i > 0) {
        ASSERT_EQ(cible->ligne_suivante(180s), "debut");
      }
      ASSERT_EQ(cible->ligne_suivante(180s), textes[i]) << "text " << i + 1;
    }
  }

  SessionBureau& session = SessionBureau::partagee();
  BancDictee banc;
  ServeurNotificationsFactice notifications;
  ObservateurPlateauFactice observateur;
  std::optional<ProcessusFils> zelto;
  std::optional<CibleSaisie> cible;  // after zelto: the entry keeps the focus
  int passages = 0;                  // the fake engine's runs so far
};

TEST_F(DicteesRapprochees, ChaqueTexteEntierDansLOrdreDesDictees) {
  ASSERT_NO_FATAL_FAILURE(demarrer());
  for (int tour = 1; tour <= 3; ++tour) {
    SCOPED_TRACE("two dictations, round " + std::to_string(tour));
    ASSERT_NO_FATAL_FAILURE(serie(2));
  }
  for (int tour = 1; tour <= 2; ++tour) {
    SCOPED_TRACE("three dictations, round " + std::to_string(tour));
    ASSERT_NO_FATAL_FAILURE(serie(3));
  }
}

}  // namespace
}  // namespace zelto::test
