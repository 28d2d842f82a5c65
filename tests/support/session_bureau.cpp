/*
 * Builds a private desktop for tests: an X server without a screen and a session bus, both child
 * processes, published through environment variables that later children inherit. ProcessusFils is
 * the base of it all, giving line-by-line reading with a deadline and a sure end to each child;
 * the helper programs announce themselves through its pipe before their constructors return. The
 * rest acts on that desktop through Xlib or command-line tools. SessionBureau must therefore exist
 * before the notification server, the windows or the keyboard functions are used.
 */
#include "support/session_bureau.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zelto::test {

namespace {

using Horloge = std::chrono::steady_clock;

// Follows the shell's convention: exit code 3 stays 3, while death by SIGTERM (15) gives 143.
int statut_processus(int statut) { return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut); }

// A log that was never created reads as empty, so building an error message from it cannot throw
// in its turn.
std::string contenu_ou_vide(const std::filesystem::path& chemin) {
  try {
    return lire(chemin);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// A program that cannot be executed raises nothing here: the child exits with 127, which shows
// later as the end of its output or in attendre_fin.
ProcessusFils::ProcessusFils(const std::vector<std::string>& arguments,
                             const std::optional<std::filesystem::path>& journal) {
  auto tube_entree = ouvrir_tuyau();
  if (!tube_entree) throw std::runtime_error("pipe: " + std::string(std::strerror(tube_entree.error())));
  auto tube_sortie = ouvrir_tuyau();
  if (!tube_sortie) throw std::runtime_error("pipe: " + std::string(std::strerror(tube_sortie.error())));
  Descripteur erreur;
  if (journal) {
    // Appending keeps what the file already holds. Without a journal the child writes to the
    // test's own standard error.
    erreur = Descripteur(::open(journal->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!erreur.valide()) throw std::runtime_error("open " + journal->string() + ": " + std::strerror(errno));
  }
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork so that the child can compare it with its current parent.
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal will come, but the child has a
    // new parent by then and leaves by itself. On Linux that signal is tied to the thread that
    // forked, so this thread has to outlive the child.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(tube_entree->lecture.get(), 0);
    ::dup2(tube_sortie->ecriture.get(), 1);
    if (erreur.valide()) ::dup2(erreur.get(), 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved at once, since building the message could change errno.
  const int errno_fork = errno;
  if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno_fork)));
  entree_ = std::move(tube_entree->ecriture);
  sortie_ = std::move(tube_sortie->lecture);
}

ProcessusFils::~ProcessusFils() {
  // A child that reads its input sees it end, but gets no time to act on that: SIGTERM follows
  // directly.
  fermer_entree();
  terminer();
}

void ProcessusFils::fermer_entree() { entree_.fermer(); }

// Returns one line without its newline. If a read brings "a\nb\nc", this call gives "a", the next
// gives "b" from the buffer, even with a zero delay, and "c" waits for its newline. A last line
// without one is not returned.
std::optional<std::string> ProcessusFils::lire_ligne(std::chrono::milliseconds delai) {
  const auto fin = Horloge::now() + delai;
  for (;;) {
    if (const auto n = tampon_.find('\n'); n != std::string::npos) {
      std::string ligne = tampon_.substr(0, n);
      tampon_.erase(0, n + 1);
      return ligne;
    }
    if (!sortie_.valide()) return std::nullopt;
    // Recomputed on each turn, so a child that sends fragments cannot stretch the total wait
    // beyond `delai`.
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
    if (reste <= 0) return std::nullopt;
    pollfd fd{sortie_.get(), POLLIN, 0};
    const int pret = ::poll(&fd, 1, static_cast<int>(reste));
    if (pret < 0 && errno == EINTR) continue;
    if (pret <= 0) return std::nullopt;
    char octets[4096];
    const ssize_t n = ::read(sortie_.get(), octets, sizeof octets);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Closing marks the end of the output: the next turn finds no full line and returns nullopt,
      // as do later calls once the buffer is used up.
      sortie_.fermer();
      continue;
    }
    tampon_.append(octets, static_cast<std::size_t>(n));
  }
}

std::optional<int> ProcessusFils::attendre_fin(std::chrono::milliseconds delai) {
  // A child can be reaped once, so its status is kept. Asking again could fail or hit a reused
  // process id.
  if (statut_ || pid_ <= 0) return statut_;
  const auto fin = Horloge::now() + delai;
  for (;;) {
    int statut = 0;
    const pid_t r = ::waitpid(pid_, &statut, WNOHANG);
    if (r == pid_) {
      statut_ = statut_processus(statut);
      return statut_;
    }
    if (r < 0 && errno != EINTR) {
      // The child can no longer be waited for, for instance because it was reaped elsewhere.
      // Recording -1 also keeps terminer from signalling that id.
      statut_ = -1;
      return statut_;
    }
    // Tested after waitpid, so a zero delay still checks once.
    if (Horloge::now() >= fin) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// Can be called again: once the status is known it is returned and no signal is sent. A child that
// ignores SIGTERM for two seconds is killed and gives 137, that is 128 + 9.
int ProcessusFils::terminer() {
  if (statut_ || pid_ <= 0) return statut_.value_or(-1);
  ::kill(pid_, SIGTERM);
  if (auto statut = attendre_fin(2s)) return *statut;
  ::kill(pid_, SIGKILL);
  return attendre_fin(std::chrono::hours(1)).value_or(-1);
}

SessionBureau::SessionBureau() {
  const auto journal_x = dossier_ / "xvfb.log";
  // With -displayfd the server picks a free display number itself and prints it once it accepts
  // clients, so parallel runs do not collide. -noreset keeps its state when the last client
  // disconnects.
  xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                         "1280x1024x24"},
                journal_x);
  const auto numero = xvfb_->lire_ligne(20s);
  if (!numero || numero->empty()) throw std::runtime_error("Xvfb did not start: " + contenu_ou_vide(journal_x));
  // The printed "99" becomes the display name ":99".
  affichage_ = ":" + *numero;

  // No <servicedir>: nothing is ever activated, so a missing server stays missing.
  const auto configuration = dossier_ / "bus.conf";
  ecrire(configuration,
         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" +
             dossier_.chemin().string() +
             "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
  const auto journal_bus = dossier_ / "dbus.log";
  // Without --nofork the daemon would detach, and the process held here would no longer be the one
  // to stop. The address is printed once the bus listens.
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                        "--config-file=" + configuration.string(), "--print-address=1"},
               journal_bus);
  const auto adresse = bus_->lire_ligne(20s);
  if (!adresse || adresse->empty())
    throw std::runtime_error("dbus-daemon did not start: " + contenu_ou_vide(journal_bus));
  adresse_bus_ = *adresse;

  // Set after both servers have answered, so a failed start leaves the environment as it was.
  // Programs started from here on inherit these values.
  variables_.emplace_back("DISPLAY", affichage_);
  variables_.emplace_back("DBUS_SESSION_BUS_ADDRESS", adresse_bus_);
  variables_.emplace_back("NO_AT_BRIDGE", "1");
  variables_.emplace_back("GDK_BACKEND", "x11");
  variables_.emplace_back("GSETTINGS_BACKEND", "memory");
  variables_.emplace_back("GTK_IM_MODULE", "gtk-im-context-simple");
  variables_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
}

SessionBureau::~SessionBureau() {
  // The environment is restored before the servers stop, so that it does not name a display or bus
  // that is gone.
  variables_.clear();
  bus_.reset();
  xvfb_.reset();
}

SessionBureau& SessionBureau::partagee() {
  // Built at the first call and destroyed at program exit. Callers share one display and bus, so
  // focus, clipboard and keyboard state carry over from one test to the next.
  static SessionBureau session;
  return session;
}

ServeurNotificationsFactice::ServeurNotificationsFactice(bool muet) : journal_(dossier_ / "notifications.jsonl") {
  std::vector<std::string> arguments{"/usr/bin/python3", (outils_test() / "serveur_notifications.py").string(),
                                     journal_.string()};
  if (muet) arguments.emplace_back("--muet");
  serveur_.emplace(arguments);
  const auto ligne = serveur_->lire_ligne(20s);
  if (ligne != "pret") throw std::runtime_error("the fake notification server did not start");
}

// Reads the whole journal again at each call, so the result covers the calls since construction.
// Fields absent from an entry become empty strings.
std::vector<ServeurNotificationsFactice::Appel> ServeurNotificationsFactice::appels() const {
  std::vector<Appel> appels;
  const std::string contenu = contenu_ou_vide(journal_);
  std::size_t debut = 0;
  while (debut < contenu.size()) {
    auto fin = contenu.find('\n', debut);
    if (fin == std::string::npos) break;  // a line still being written
    const auto objet = nlohmann::json::parse(contenu.substr(debut, fin - debut));
    appels.push_back(
        {objet.value("method", ""), objet.value("app_name", ""), objet.value("summary", ""), objet.value("body", "")});
    debut = fin + 1;
  }
  return appels;
}

std::vector<ServeurNotificationsFactice::Appel> ServeurNotificationsFactice::notifications() const {
  std::vector<Appel> notify;
  for (auto& appel : appels())
    if (appel.methode == "Notify") notify.push_back(std::move(appel));
  return notify;
}

CibleSaisie::CibleSaisie(bool annonce_ping, bool debuts) {
  std::vector<std::string> arguments{ZELTO_CIBLE_SAISIE};
  if (!annonce_ping) arguments.emplace_back("--sans-ping");
  if (debuts) arguments.emplace_back("--debuts");
  cible_.emplace(arguments);
  // Blocks until the target reports the focus, so keys typed after construction reach it.
  const auto ligne = cible_->lire_ligne(30s);
  if (ligne != "pret") throw std::runtime_error("the typing target did not get the keyboard focus");
}

std::optional<std::string> CibleSaisie::ligne_suivante(std::chrono::milliseconds delai) {
  return cible_->lire_ligne(delai);
}

struct FenetreMuette::Etat {
  Display* affichage = nullptr;
  Atom ping = 0;
  Window fenetre = 0;

  // Takes events off the queue until one satisfies `voulu`. The others are discarded, so a later
  // wait cannot find them.
  bool attendre(const std::function<bool(const XEvent&)>& voulu, std::chrono::milliseconds delai) {
    const auto fin = Horloge::now() + delai;
    for (;;) {
      // Xlib may already hold events it read from the socket, and poll would not report those: the
      // queue has to be emptied before sleeping. XPending also flushes pending requests.
      while (XPending(affichage) > 0) {
        XEvent e;
        XNextEvent(affichage, &e);
        if (voulu(e)) return true;
      }
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
      if (reste <= 0) return false;
      pollfd fd{ConnectionNumber(affichage), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(reste));
    }
  }
};

FenetreMuette::FenetreMuette() : etat_(std::make_unique<Etat>()) {
  Etat& e = *etat_;
  e.affichage = XOpenDisplay(nullptr);
  if (e.affichage == nullptr) throw std::runtime_error("no display");
  e.ping = XInternAtom(e.affichage, "_NET_WM_PING", False);
  e.fenetre = XCreateSimpleWindow(e.affichage, DefaultRootWindow(e.affichage), 0, 0, 300, 40, 0, 0, 0);
  // Announces support for the ping protocol, yet nothing here replies on its own: an answer takes
  // an explicit call to repondre.
  XSetWMProtocols(e.affichage, e.fenetre, &e.ping, 1);
  // Selected before mapping, otherwise the MapNotify awaited below would not be delivered.
  XSelectInput(e.affichage, e.fenetre, StructureNotifyMask);
  XMapWindow(e.affichage, e.fenetre);
  // The server refuses the focus to a window that is not viewable, so mapping has to finish first.
  // On failure the display is closed here because a throwing constructor runs no destructor.
  if (!e.attendre([](const XEvent& x) { return x.type == MapNotify; }, 30s)) {
    XCloseDisplay(e.affichage);
    throw std::runtime_error("the window was not mapped");
  }
  // Without a window manager the focus is set here; once the window is gone
  // the keys go nowhere.
  XSetInputFocus(e.affichage, e.fenetre, RevertToNone, CurrentTime);
  // The round trip makes sure that the server has handled the focus request before the constructor
  // returns.
  XSync(e.affichage, False);
}

FenetreMuette::~FenetreMuette() { XCloseDisplay(etat_->affichage); }

std::optional<std::uint32_t> FenetreMuette::attendre_ping(std::chrono::milliseconds delai) {
  Etat& e = *etat_;
  std::optional<std::uint32_t> numero;
  // In a ping message the first value is the protocol atom and the second the number to send back.
  // Longs have 64 bits on many systems, hence the cast to the 32 that travel.
  e.attendre(
      [&](const XEvent& x) {
        if (x.type == ClientMessage && x.xclient.window == e.fenetre && x.xclient.format == 32 &&
            static_cast<Atom>(x.xclient.data.l[0]) == e.ping)
          numero = static_cast<std::uint32_t>(x.xclient.data.l[1]);
        return numero.has_value();
      },
      delai);
  return numero;
}

// Answers a ping by echoing its number. The message goes to the root window, where the window
// manager listens, and carries the real window in its third value.
void FenetreMuette::repondre(std::uint32_t numero) {
  Etat& e = *etat_;
  const Window racine = DefaultRootWindow(e.affichage);
  XEvent reponse{};
  reponse.xclient.type = ClientMessage;
  reponse.xclient.window = racine;
  reponse.xclient.message_type = XInternAtom(e.affichage, "WM_PROTOCOLS", False);
  reponse.xclient.format = 32;
  reponse.xclient.data.l[0] = static_cast<long>(e.ping);
  reponse.xclient.data.l[1] = static_cast<long>(numero);
  reponse.xclient.data.l[2] = static_cast<long>(e.fenetre);
  XSendEvent(e.affichage, racine, False, SubstructureNotifyMask | SubstructureRedirectMask, &reponse);
  XSync(e.affichage, False);
}

// The connection stays open, so the object is still usable by its destructor. After the round trip
// the server no longer knows the window.
void FenetreMuette::detruire() {
  XDestroyWindow(etat_->affichage, etat_->fenetre);
  XSync(etat_->affichage, False);
}

// A selection owner that does not answer would block xclip, so `timeout` ends it after 10 seconds
// and the status is then 124.
ResultatProcessus lire_presse_papiers() {
  return executer({"timeout", "10", "xclip", "-o", "-selection", "clipboard"});
}

std::vector<unsigned long> carte_clavier() {
  Display* affichage = XOpenDisplay(nullptr);
  if (affichage == nullptr) return {};
  int min, max, largeur;
  XDisplayKeycodes(affichage, &min, &max);
  KeySym* symboles = XGetKeyboardMapping(affichage, static_cast<KeyCode>(min), max - min + 1, &largeur);
  // The table is flat, with `largeur` symbols per key: codes 8 to 255 at 7 symbols each give 248 *
  // 7 = 1736 entries. Column j of key c is at (c - min) * largeur + j.
  std::vector<unsigned long> carte(symboles, symboles + (max - min + 1) * largeur);
  XFree(symboles);
  XCloseDisplay(affichage);
  return carte;
}

// Counts the keys whose columns all hold NoSymbol. Zero means that none is free or that the
// display could not be opened.
std::size_t touches_sans_symbole() {
  Display* affichage = XOpenDisplay(nullptr);
  if (affichage == nullptr) return 0;
  int min, max, largeur;
  XDisplayKeycodes(affichage, &min, &max);
  KeySym* symboles = XGetKeyboardMapping(affichage, static_cast<KeyCode>(min), max - min + 1, &largeur);
  std::size_t libres = 0;
  // `code` is an offset from the lowest key code, matching the rows of the table.
  for (int code = 0; code <= max - min; ++code)
    libres +=
        std::all_of(symboles + code * largeur, symboles + (code + 1) * largeur, [](KeySym s) { return s == NoSymbol; });
  XFree(symboles);
  XCloseDisplay(affichage);
  return libres;
}

void verrouiller_majuscules(bool verrouille) {
  Display* affichage = XOpenDisplay(nullptr);
  if (affichage == nullptr) throw std::runtime_error("no display");
  // The first mask limits the change to Caps Lock, so other locked modifiers keep their state. The
  // state is set rather than toggled: repeating a call changes nothing.
  XkbLockModifiers(affichage, XkbUseCoreKbd, LockMask, verrouille ? LockMask : 0);
  XSync(affichage, False);
  XCloseDisplay(affichage);
}

}  // namespace zelto::test
