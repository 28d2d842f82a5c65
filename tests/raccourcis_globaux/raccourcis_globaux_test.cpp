// The X11 global-shortcut service on a private Xvfb, driven by xdotool as a
// user's keyboard would be, with rival X clients holding grabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "plateforme/gtk/raccourcis_globaux.hpp"
#include "support/session_bureau.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with gtest's names.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace zelto::test {
namespace {

struct Vu {
  std::uint32_t touche;
  EvenementRaccourci evenement;
  bool operator==(const Vu&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Vu& v) {
  return os << XKeysymToString(v.touche) << (v.evenement == EvenementRaccourci::Appui ? " appui" : " relâchement");
}

// What the handlers saw, in order.
class Journal {
 public:
  GestionnaireRaccourci gestionnaire() {
    return [this](const Raccourci& r, EvenementRaccourci e) {
      std::lock_guard verrou(mutex_);
      vus_.push_back({r.touche, e});
      if (const auto instant = RaccourcisX11::instant_evenement()) instants_.push_back(*instant);
      change_.notify_all();
    };
  }
  // Waits until `n` events were seen; all of them.
  std::vector<Vu> attendre(std::size_t n, std::chrono::seconds delai = 20s) {
    std::unique_lock verrou(mutex_);
    change_.wait_for(verrou, delai, [&] { return vus_.size() >= n; });
    return vus_;
  }
  std::vector<std::uint32_t> instants() {
    std::lock_guard verrou(mutex_);
    return instants_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable change_;
  std::vector<Vu> vus_;
  std::vector<std::uint32_t> instants_;
};

void xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  const auto r = executer(arguments);
  ASSERT_EQ(r.statut, 0) << r.erreur;
}

Raccourci analyser(std::string_view texte) {
  auto r = analyser_raccourci(texte);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// Another X client, which may hold grabs of its own.
class ClientRival {
 public:
  ClientRival() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("no display");
  }
  ~ClientRival() { XCloseDisplay(dpy_); }

  KeyCode code(KeySym s) { return XKeysymToKeycode(dpy_, s); }
  // Grabs on the root window; true when the server granted it.
  bool saisir(KeyCode code, unsigned masque) {
    xcb_connection_t* c = XGetXCBConnection(dpy_);
    auto cookie = xcb_grab_key_checked(c, 1, DefaultRootWindow(dpy_), static_cast<std::uint16_t>(masque), code,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* erreur = xcb_request_check(c, cookie);
    std::free(erreur);
    return erreur == nullptr;
  }
  void relacher(KeyCode code, unsigned masque) {
    XUngrabKey(dpy_, code, masque, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }
  Display* affichage() { return dpy_; }

 private:
  Display* dpy_;
};

// Lock combinations under Xvfb's keymap: Caps Lock and Num Lock (Mod2).
const unsigned VERROUS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class RaccourcisBureau : public ::testing::Test {
 protected:
  RaccourcisBureau() {
    SessionBureau::partagee();
    auto s = RaccourcisX11::creer();
    if (!s) throw std::runtime_error(s.error());
    service = std::move(*s);
  }
  std::unique_ptr<RaccourcisX11> service;
  Journal journal;
};

TEST_F(RaccourcisBureau, UnMaintienDonneUnAppuiEtUnRelachement) {
  ASSERT_TRUE(service->enregistrer(analyser("CommandOrControl+Alt+Space"), journal.gestionnaire()));
  ASSERT_TRUE(service->enregistrer(analyser("F10"), journal.gestionnaire()));

  xdotool({"keydown", "ctrl+alt+space"});
  ASSERT_EQ(journal.attendre(1).size(), 1u);
  // The hold is the scenario: Xvfb repeats the key meanwhile.
  std::this_thread::sleep_for(1500ms);
  xdotool({"keyup", "ctrl+alt+space"});
  ASSERT_EQ(journal.attendre(2).size(), 2u);
  // F10 comes after on the same connection: once it is seen, nothing of the
  // hold is still on its way.
  xdotool({"key", "F10"});
  EXPECT_EQ(journal.attendre(4), (std::vector<Vu>{{XK_space, EvenementRaccourci::Appui},
                                                  {XK_space, EvenementRaccourci::Relachement},
                                                  {XK_F10, EvenementRaccourci::Appui},
                                                  {XK_F10, EvenementRaccourci::Relachement}}));
  // Each handler saw its event's server time, in order; none is left outside them.
  const auto instants = journal.instants();
  ASSERT_EQ(instants.size(), 4u);
  EXPECT_TRUE(std::is_sorted(instants.begin(), instants.end()));
  EXPECT_GE(instants[1] - instants[0], 1500u);
  EXPECT_FALSE(RaccourcisX11::instant_evenement());
}

TEST_F(RaccourcisBureau, LesVerrousNeChangentPasLeRaccourci) {
  ASSERT_TRUE(service->enregistrer(analyser("CommandOrControl+Alt+Space"), journal.gestionnaire()));
  verrouiller_majuscules(true);
  xdotool({"key", "ctrl+alt+space"});
  verrouiller_majuscules(false);
  EXPECT_EQ(journal.attendre(2),
            (std::vector<Vu>{{XK_space, EvenementRaccourci::Appui}, {XK_space, EvenementRaccourci::Relachement}}));
  // Every lock combination is ours: no other client can take any of them.
  ClientRival rival;
  for (unsigned verrous : VERROUS)
    EXPECT_FALSE(rival.saisir(rival.code(XK_space), ControlMask | Mod1Mask | verrous)) << verrous;
}

TEST_F(RaccourcisBureau, UneCombinaisonDejaSaisieEstRefuseeSansRienGarder) {
  // The rival holds only the Caps Lock form: the service's other grabs must be
  // undone, and the process must survive the X error.
  ClientRival rival;
  const KeyCode espace = rival.code(XK_space);
  ASSERT_TRUE(rival.saisir(espace, ControlMask | Mod1Mask | LockMask));
  const auto refus = service->enregistrer(analyser("CommandOrControl+Alt+Space"), journal.gestionnaire());
  ASSERT_FALSE(refus.has_value());
  EXPECT_NE(refus.error().find("BadAccess"), std::string::npos) << refus.error();

  ClientRival autre;
  for (unsigned verrous : VERROUS) {
    if (verrous == LockMask) continue;
    EXPECT_TRUE(autre.saisir(espace, ControlMask | Mod1Mask | verrous)) << verrous;
    autre.relacher(espace, ControlMask | Mod1Mask | verrous);
  }
  rival.relacher(espace, ControlMask | Mod1Mask | LockMask);
  EXPECT_TRUE(service->enregistrer(analyser("CommandOrControl+Alt+Space"), journal.gestionnaire()));
}

TEST_F(RaccourcisBureau, ToutDesenregistrerRendLesCombinaisons) {
  ASSERT_TRUE(service->enregistrer(analyser("Super+F9"), journal.gestionnaire()));
  ASSERT_TRUE(service->enregistrer(analyser("Shift+F8"), journal.gestionnaire()));
  ASSERT_TRUE(service->tout_desenregistrer());
  ClientRival rival;
  for (auto [touche, masque] : {std::pair{XK_F9, unsigned(Mod4Mask)}, std::pair{XK_F8, unsigned(ShiftMask)}})
    for (unsigned verrous : VERROUS) {
      EXPECT_TRUE(rival.saisir(rival.code(touche), masque | verrous)) << verrous;
      rival.relacher(rival.code(touche), masque | verrous);
    }
  // And the service can register again.
  ASSERT_TRUE(service->enregistrer(analyser("Super+F9"), journal.gestionnaire()));
  xdotool({"key", "super+F9"});
  EXPECT_EQ(journal.attendre(2),
            (std::vector<Vu>{{XK_F9, EvenementRaccourci::Appui}, {XK_F9, EvenementRaccourci::Relachement}}));
}

// The handler may wait for a thread that registers a shortcut (as it waits for
// the main thread): the service must not hold its lock while calling it.
TEST_F(RaccourcisBureau, LeGestionnaireEstAppeleHorsDuVerrou) {
  std::promise<bool> enregistre;
  auto futur = enregistre.get_future();
  bool fait = false;
  ASSERT_TRUE(service->enregistrer(analyser("Alt+F7"), [&](const Raccourci&, EvenementRaccourci e) {
    if (e != EvenementRaccourci::Appui || fait) return;
    fait = true;
    auto autre = std::async(std::launch::async, [&] {
      return service->enregistrer(analyser("Alt+F6"), [](const Raccourci&, EvenementRaccourci) {}).has_value();
    });
    if (autre.wait_for(20s) == std::future_status::ready) {
      enregistre.set_value(autre.get());
    } else {
      enregistre.set_value(false);
      std::abort();  // the lock is held: the test can only end here
    }
  }));
  xdotool({"key", "alt+F7"});
  ASSERT_EQ(futur.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(futur.get());
}

// After a keymap change that moves the key to another keycode, the shortcut
// follows it.
TEST_F(RaccourcisBureau, UnChangementDeClavierSaisitDeNouveau) {
  ASSERT_TRUE(service->enregistrer(analyser("Alt+F9"), journal.gestionnaire()));
  ClientRival rival;
  Display* dpy = rival.affichage();
  const KeyCode ancien = rival.code(XK_F9);
  int min = 0, max = 0;
  XDisplayKeycodes(dpy, &min, &max);
  int largeur = 0;
  KeySym* carte = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &largeur);
  KeyCode libre = 0;
  for (int code = max; code > ancien && libre == 0; --code) {
    bool vide = true;
    for (int i = 0; i < largeur; ++i) vide = vide && carte[(code - min) * largeur + i] == NoSymbol;
    if (vide) libre = static_cast<KeyCode>(code);
  }
  ASSERT_NE(libre, 0);
  // The keycodes from the old one to the free one, changed in one request so
  // that the service sees either map whole, never a step between them.
  const std::vector<KeySym> avant(carte + (ancien - min) * largeur, carte + (libre - min + 1) * largeur);
  XFree(carte);
  std::vector<KeySym> apres = avant;
  std::swap_ranges(apres.begin(), apres.begin() + largeur, apres.end() - largeur);
  const int nombre = libre - ancien + 1;

  const std::uint64_t vus = service->changements_clavier();
  XChangeKeyboardMapping(dpy, ancien, largeur, apres.data(), nombre);
  XSync(dpy, False);
  // The service's grabs follow the change once it has handled its notice.
  ASSERT_GT(service->attendre_changement_clavier(vus, 120s), vus);
  xdotool({"key", "alt+F9"});
  const auto vus_touches = journal.attendre(2, 120s);
  XChangeKeyboardMapping(dpy, ancien, largeur, const_cast<KeySym*>(avant.data()), nombre);
  XSync(dpy, False);
  EXPECT_EQ(vus_touches,
            (std::vector<Vu>{{XK_F9, EvenementRaccourci::Appui}, {XK_F9, EvenementRaccourci::Relachement}}));
}

}  // namespace
}  // namespace zelto::test
