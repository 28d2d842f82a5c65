// Two keyboard simulators of one process waiting at once for the focused
// window's answer to their ping, as the jobs of two dictations do.
#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <string>
#include <vector>

#include "plateforme/gtk/clavier.hpp"
#include "support/session_bureau.hpp"

// Last: Xlib's macros clash with gtest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace zelto::test {
namespace {

// What every client sees on the root window, in the server's order: the ping
// answers sent there and the keymap changes, as "réponse N" and "touche K"
// (the first keycode changed).
class Temoin {
 public:
  Temoin() : affichage_(XOpenDisplay(nullptr)) {
    if (affichage_ == nullptr) throw std::runtime_error("no display");
    protocoles_ = XInternAtom(affichage_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(affichage_, "_NET_WM_PING", False);
    XSelectInput(affichage_, DefaultRootWindow(affichage_), SubstructureNotifyMask);
    int operation, erreur, majeure = XkbMajorVersion, mineure = XkbMinorVersion;
    XkbQueryExtension(affichage_, &operation, &evenements_xkb_, &erreur, &majeure, &mineure);
    XkbSelectEvents(affichage_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    // Each change comes once for every keyboard device: the core one's is kept.
    XkbDeviceInfoPtr clavier = XkbGetDeviceInfo(affichage_, 0, XkbUseCoreKbd, 0, 0);
    if (clavier == nullptr) throw std::runtime_error("no keyboard");
    clavier_ = static_cast<int>(clavier->device_spec);
    XkbFreeDeviceInfo(clavier, XkbXI_AllDeviceFeaturesMask, True);
    XSync(affichage_, False);
  }
  ~Temoin() { XCloseDisplay(affichage_); }
  Temoin(const Temoin&) = delete;
  Temoin& operator=(const Temoin&) = delete;

  // Every event seen so far, once there are `nombre` or `delai` has passed.
  const std::vector<std::string>& vus(std::size_t nombre, std::chrono::milliseconds delai) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (vus_.size() < nombre) {
      while (XPending(affichage_) > 0) {
        XEvent e;
        XNextEvent(affichage_, &e);
        const auto* xkb = reinterpret_cast<const XkbEvent*>(&e);
        if (e.type == evenements_xkb_ && xkb->any.xkb_type == XkbMapNotify && xkb->map.device == clavier_ &&
            (xkb->map.changed & XkbKeySymsMask))
          vus_.push_back("touche " + std::to_string(xkb->map.first_key_sym));
        else if (e.type == ClientMessage && e.xclient.message_type == protocoles_ &&
                 static_cast<Atom>(e.xclient.data.l[0]) == ping_)
          vus_.push_back("réponse " + std::to_string(static_cast<std::uint32_t>(e.xclient.data.l[1])));
      }
      if (vus_.size() >= nombre) break;
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count();
      if (reste <= 0) break;
      pollfd fd{ConnectionNumber(affichage_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(reste));
    }
    return vus_;
  }

 private:
  Display* affichage_;
  Atom protocoles_ = 0;
  Atom ping_ = 0;
  int evenements_xkb_ = 0;
  int clavier_ = 0;
  std::vector<std::string> vus_;
};

// Types the text, then gives its spare keycode back, which waits for the
// window's answer to a ping.
std::future<std::expected<void, std::string>> taper_puis_rendre(std::string texte) {
  return std::async(std::launch::async, [texte]() -> std::expected<void, std::string> {
    auto clavier = Clavier::creer();
    if (!clavier) return std::unexpected(clavier.error());
    return clavier->taper(texte);
  });
}

TEST(PingClavier, LaReponseAuPingDUnAutreSimulateurNeLeLiberePas) {
  SessionBureau::partagee();
  const auto avant = carte_clavier();
  Temoin temoin;
  // Before the window: should an assertion fail, the window goes first, and
  // the simulators waiting for it go on without its answer.
  std::future<std::expected<void, std::string>> premier, second;
  FenetreMuette fenetre;

  premier = taper_puis_rendre("é");
  const auto numero_premier = fenetre.attendre_ping(60s);
  ASSERT_TRUE(numero_premier);
  second = taper_puis_rendre("ê");
  const auto numero_second = fenetre.attendre_ping(60s);
  ASSERT_TRUE(numero_second);

  // Both simulators read this answer; only the first may give its keycode back.
  fenetre.repondre(*numero_premier);
  const auto fin_premier = premier.get();
  EXPECT_TRUE(fin_premier) << fin_premier.error();
  // A second simulator released by that answer would give its keycode back
  // now: it is given a moment to show it before its own answer is sent.
  (void)temoin.vus(5, 500ms);
  fenetre.repondre(*numero_second);
  const auto fin_second = second.get();
  EXPECT_TRUE(fin_second) << fin_second.error();

  const auto& vus = temoin.vus(6, 10s);
  ASSERT_EQ(vus.size(), 6u) << ::testing::PrintToString(vus);
  const std::string& touche_premier = vus[0];
  const std::string& touche_second = vus[1];
  EXPECT_NE(touche_premier, touche_second);
  const std::string reponse_premier = "réponse " + std::to_string(*numero_premier);
  const std::string reponse_second = "réponse " + std::to_string(*numero_second);
  EXPECT_EQ(vus, (std::vector<std::string>{touche_premier, touche_second, reponse_premier, touche_premier,
                                           reponse_second, touche_second}));
  EXPECT_EQ(carte_clavier(), avant);
}

}  // namespace
}  // namespace zelto::test
