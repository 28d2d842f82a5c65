// Push-to-talk latency under a private Xvfb, from the X key event's own time
// (Xvfb's clock is CLOCK_MONOTONIC in milliseconds):
// - appui: the shortcut's KeyPress to the capture stream running (the tray
//   asked to show Enregistrement, which the start does once the stream runs);
// - relachement: the KeyRelease to the recording handed to its job.
// Goal: under 30 ms each. Each round runs Zelto's path (the X11 service,
// enregistrer_raccourci, sur_raccourci, the dictation with default settings,
// with and without its beeps) and, in the order that turns every round, the
// bare peer: a listener of its own
// that on the press opens and starts the same ALSA capture with a reading
// thread, and on the release stops it, closes it and hands the samples to a
// thread. Each recording holds 5 s of sound (the capture reads a file faster
// than real time). Usage: bench_raccourci [--tours N] (default 41).
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "application/raccourci.hpp"
#include "banc.hpp"
#include "plateforme/gtk/raccourcis_globaux.hpp"
#include "support/application_factice.hpp"
#include "support/dictee_essai.hpp"
#include "support/session_bureau.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelto::test {
namespace {

// Milliseconds since an X event's time, on the server's clock.
double depuis_instant_x(std::uint32_t instant) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const auto ms = static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
  const auto ecart = static_cast<std::uint32_t>(static_cast<std::uint32_t>(ms) - instant);
  return ecart + static_cast<double>(t.tv_nsec % 1000000) / 1e6;
}

// One latency at a time, handed from the measuring thread to the bench.
class Mesure {
 public:
  void poser(double ms) {
    std::lock_guard v(m_);
    valeur_ = ms;
    c_.notify_all();
  }
  std::optional<double> prendre() {
    std::unique_lock v(m_);
    c_.wait_for(v, std::chrono::seconds(20), [&] { return valeur_.has_value(); });
    auto r = valeur_;
    valeur_.reset();
    return r;
  }

 private:
  std::mutex m_;
  std::condition_variable c_;
  std::optional<double> valeur_;
};

// Zelto's handle, stamping the two moments on the listener thread.
class ApplicationMesuree : public ApplicationFactice {
 public:
  std::expected<void, std::string> definir_etat_icone(EtatIcone etat) override {
    if (etat == EtatIcone::Enregistrement)
      if (const auto instant = RaccourcisX11::instant_evenement()) appui.poser(depuis_instant_x(*instant));
    return ApplicationFactice::definir_etat_icone(etat);
  }
  void executer_bloquant(std::function<void()> tache) override {
    if (const auto instant = RaccourcisX11::instant_evenement()) relachement.poser(depuis_instant_x(*instant));
    ApplicationFactice::executer_bloquant(std::move(tache));
  }
  Mesure appui, relachement;
};

// The bare peer: Ctrl+Alt+B grabbed on a connection of its own, raw ALSA.
class Pair {
 public:
  Pair() : dpy_(XOpenDisplay(nullptr)), reveil_(::eventfd(0, EFD_CLOEXEC)) {
    Bool ok;
    XkbSetDetectableAutoRepeat(dpy_, True, &ok);
    code_ = XKeysymToKeycode(dpy_, XK_b);
    for (unsigned verrous : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(dpy_, code_, ControlMask | Mod1Mask | verrous, DefaultRootWindow(dpy_), True, GrabModeAsync,
               GrabModeAsync);
    XSync(dpy_, False);
    fil_ = std::thread([this] { ecouter(); });
  }
  ~Pair() {
    const std::uint64_t un = 1;
    (void)!::write(reveil_, &un, sizeof un);
    fil_.join();
    ::close(reveil_);
    XCloseDisplay(dpy_);
  }
  std::size_t echantillons() const { return lus_.load(); }
  Mesure appui, relachement;

 private:
  void ecouter() {
    pollfd fds[]{{ConnectionNumber(dpy_), POLLIN, 0}, {reveil_, POLLIN, 0}};
    bool tenu = false;
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == KeyPress && e.xkey.keycode == code_ && !tenu) {
          tenu = true;
          demarrer();
          appui.poser(depuis_instant_x(static_cast<std::uint32_t>(e.xkey.time)));
        } else if (e.type == KeyRelease && e.xkey.keycode == code_ && tenu) {
          tenu = false;
          std::vector<std::int16_t> enregistrement = arreter();
          std::thread([e = std::move(enregistrement)] { banc::garder(e.data()); }).detach();
          relachement.poser(depuis_instant_x(static_cast<std::uint32_t>(e.xkey.time)));
        }
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }
  void demarrer() {
    snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_CAPTURE, 0);
    snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 16000, 0, 100000);
    snd_pcm_start(pcm_);
    fin_ = false;
    lus_ = 0;
    tampon_.clear();
    lecteur_ = std::thread([this] {
      std::int16_t bloc[1600];
      while (!fin_) {
        const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, bloc, 1600);
        if (n < 0) break;
        std::lock_guard v(m_);
        tampon_.insert(tampon_.end(), bloc, bloc + n);
        lus_ += static_cast<std::size_t>(n);
      }
    });
  }
  std::vector<std::int16_t> arreter() {
    fin_ = true;
    lecteur_.join();
    snd_pcm_close(pcm_);
    std::lock_guard v(m_);
    return std::move(tampon_);
  }

  Display* dpy_;
  int reveil_;
  KeyCode code_ = 0;
  std::thread fil_;
  snd_pcm_t* pcm_ = nullptr;
  std::thread lecteur_;
  std::atomic<bool> fin_ = false;
  std::atomic<std::size_t> lus_ = 0;
  std::mutex m_;
  std::vector<std::int16_t> tampon_;
};

// Keys pressed and released through XTest, as a keyboard would.
class Touches {
 public:
  Touches() : dpy_(XOpenDisplay(nullptr)) {}
  ~Touches() { XCloseDisplay(dpy_); }
  void appuyer(std::initializer_list<KeySym> touches) {
    for (KeySym s : touches) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, s), True, CurrentTime);
    XSync(dpy_, False);
  }
  void relacher(std::initializer_list<KeySym> touches) {
    std::vector<KeySym> ordre(touches);
    std::reverse(ordre.begin(), ordre.end());
    for (KeySym s : ordre) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, s), False, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

struct Mesures {
  std::vector<double> appui, relachement;
};

}  // namespace
}  // namespace zelto::test

int main(int argc, char** argv) {
  using namespace zelto;
  using namespace zelto::test;
  const int tours = banc::tours(argc, argv, 41);
  SessionBureau::partagee();
  BancDictee banc;
  std::vector<std::int16_t> son(16000 * 60);
  for (std::size_t i = 0; i < son.size(); ++i) son[i] = static_cast<std::int16_t>(i % 40 < 20 ? 4000 : -4000);
  ecrire_brut(banc.micro(), son);

  auto application = std::make_shared<ApplicationMesuree>();
  application->simuler_clavier();
  auto service = RaccourcisX11::creer();
  if (!service) throw std::runtime_error(service.error());
  application->gerer<RaccourcisGlobaux>(RaccourcisGlobaux{std::shared_ptr<ServiceRaccourcis>(std::move(*service))});
  if (auto r = enregistrer_raccourci(*application, "Ctrl+Alt+Space"); !r) throw std::runtime_error(r.error());
  Pair pair;
  Touches clavier;

  // Argument of each side: with the default beeps, whose start beep plays
  // before the microphone opens and whose end beep before the hand-off (80 ms
  // each, in that order by design), or without them.
  const auto zelto = [&](bool bips, Mesures& m) {
    banc.regler([&](Reglages& r) { r.start_beep = r.end_beep = bips; });
    clavier.appuyer({XK_Control_L, XK_Alt_L, XK_space});
    const auto a = application->appui.prendre();
    if (!a || !attendre_echantillons(*application, 80000)) throw std::runtime_error("no recording");
    clavier.relacher({XK_Control_L, XK_Alt_L, XK_space});
    const auto r = application->relachement.prendre();
    if (!r) throw std::runtime_error("no hand-off");
    application->attendre_taches();
    m.appui.push_back(*a);
    m.relachement.push_back(*r);
  };
  Mesures sans_bips, avec_bips, pair_nu;
  std::printf("push-to-talk latency from the X key event, %d interleaved rounds\n", tours);
  banc::alterner(tours, {[&] { zelto(false, sans_bips); }, [&] { zelto(true, avec_bips); },
                         [&] {
                           clavier.appuyer({XK_Control_L, XK_Alt_L, XK_b});
                           const auto a = pair.appui.prendre();
                           if (!a || !attendre_que([&] { return pair.echantillons() >= 80000; }))
                             throw std::runtime_error("peer: no recording");
                           clavier.relacher({XK_Control_L, XK_Alt_L, XK_b});
                           const auto r = pair.relachement.prendre();
                           if (!r) throw std::runtime_error("peer: no hand-off");
                           pair_nu.appui.push_back(*a);
                           pair_nu.relachement.push_back(*r);
                         }});
  std::printf("\nms: median (quartiles, range)\n");
  std::printf("  press to capture running   zelto, no beeps    %s   (goal < 30)\n",
              banc::decrire(sans_bips.appui).c_str());
  std::printf("                             zelto, beeps       %s\n", banc::decrire(avec_bips.appui).c_str());
  std::printf("                             bare listener      %s\n", banc::decrire(pair_nu.appui).c_str());
  std::printf("  release to job hand-off    zelto, no beeps    %s   (goal < 30)\n",
              banc::decrire(sans_bips.relachement).c_str());
  std::printf("                             zelto, beeps       %s\n", banc::decrire(avec_bips.relachement).c_str());
  std::printf("                             bare listener      %s\n", banc::decrire(pair_nu.relachement).c_str());
  return 0;
}
