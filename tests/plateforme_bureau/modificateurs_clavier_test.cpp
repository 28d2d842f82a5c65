// Typing while the user holds modifiers down, as when they hold the dictation
// shortcut again while the previous text is still being typed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "plateforme/gtk/clavier.hpp"
#include "plateforme/gtk/raccourcis_globaux.hpp"
#include "support/session_bureau.hpp"

// Last: Xlib's macros clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelto::test {
namespace {

// The user's hand: keys held through XTest on a connection of its own.
class Utilisateur {
 public:
  Utilisateur() : affichage_(XOpenDisplay(nullptr)) {
    if (affichage_ == nullptr) throw std::runtime_error("no display");
  }
  ~Utilisateur() { XCloseDisplay(affichage_); }
  Utilisateur(const Utilisateur&) = delete;
  Utilisateur& operator=(const Utilisateur&) = delete;

  void tenir(KeySym symbole, bool enfoncee) {
    XTestFakeKeyEvent(affichage_, XKeysymToKeycode(affichage_, symbole), enfoncee, CurrentTime);
    XSync(affichage_, False);
  }

 private:
  Display* affichage_;
};

TEST(ModificateursClavier, TouchesTenuesParLUtilisateurSansEffetSurLeTexte) {
  SessionBureau::partagee();
  auto service = RaccourcisX11::creer();
  ASSERT_TRUE(service) << service.error();
  std::mutex mutex;
  std::condition_variable change;
  int appuis = 0;
  int relachements = 0;
  auto raccourci = analyser_raccourci("CommandOrControl+Alt+Space");
  ASSERT_TRUE(raccourci);
  ASSERT_TRUE((*service)->enregistrer(*raccourci, [&](const Raccourci&, EvenementRaccourci e) {
    std::lock_guard verrou(mutex);
    ++(e == EvenementRaccourci::Appui ? appuis : relachements);
    change.notify_all();
  }));

  CibleSaisie cible;
  Utilisateur utilisateur;
  utilisateur.tenir(XK_Control_L, true);
  utilisateur.tenir(XK_Alt_L, true);
  auto saisie = std::async(std::launch::async, [] {
    auto clavier = Clavier::creer();
    if (!clavier) return std::expected<void, std::string>(std::unexpected(clavier.error()));
    return clavier->taper("é a b\n");
  });
  // Long enough for every key to have gone through under the held modifiers
  // if the simulator did not wait for them.
  std::this_thread::sleep_for(500ms);
  utilisateur.tenir(XK_Alt_L, false);
  utilisateur.tenir(XK_Control_L, false);
  const auto resultat = saisie.get();
  EXPECT_TRUE(resultat) << resultat.error();
  EXPECT_EQ(cible.ligne_suivante(), "é a b");

  // The user's own shortcut still works, and is the only press the service saw.
  ASSERT_EQ(executer({"xdotool", "key", "ctrl+alt+space"}).statut, 0);
  ASSERT_EQ(executer({"xdotool", "key", "ctrl+alt+space"}).statut, 0);
  // The listener reads its connection in order: once the last release is
  // seen, every key typed before it was seen too.
  std::unique_lock verrou(mutex);
  change.wait_for(verrou, 20s, [&] { return relachements >= 2; });
  EXPECT_EQ(appuis, 2);
  EXPECT_EQ(relachements, 2);
}

}  // namespace
}  // namespace zelto::test
