#include "plateforme/gtk/clavier.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commun/unicode.hpp"
#include "plateforme/glib.hpp"

namespace zelto {

namespace {

using Horloge = std::chrono::steady_clock;

// A client reads a remapped key's symbol from the server when it takes the
// event in, not when the event was sent: a spare keycode may be bound to another
// symbol, or unbound, only once the target has taken in every event sent with
// it. A _NET_WM_PING round trip to the focused window tells when (toolkits
// answer it in order with the key events before it); a busy target answers
// late, so the answer is awaited for as long as the window exists.
//
// For a window that does not answer pings, the target's backlog is estimated
// from the events and the remaps sent, in units of a round trip to the server
// measured at the start of each text: a keymap fetch, the very work a client
// does after each keymap change. A GTK entry spends two to four such units on
// a key event and about twenty on a keymap change; the factors leave room for
// a loaded machine, so the estimate errs on the slow side (about four times
// what the entry takes).
constexpr double UNITES_PAR_EVENEMENT = 10;
constexpr double UNITES_PAR_REMAP = 60;
constexpr double UNITES_DE_MARGE = 500;

// How often a key waiting for the user to let go of theirs looks again.
constexpr auto ATTENTE_CLAVIER_LIBRE = std::chrono::milliseconds(10);

// Spare keycodes bound by the simulators of this process, so that two jobs
// typing at once never take the same one or type through the other's.
std::mutex mutex_prises;
std::set<unsigned> touches_prises;

// The window sends its answer to the root window, where every simulator of
// this process that waits for one reads it: numbered for the whole process,
// an answer releases only the simulator that asked for it.
std::atomic<std::uint32_t> dernier_jeton{0};

struct Reserve {
  KeyCode code = 0;
  KeySym lie = NoSymbol;
  std::uint64_t usage = 0;
  bool sale = false;              // used since the target last confirmed its reading
  Horloge::time_point lisible{};  // without confirmation: when it is taken to be read
};

struct Touche {
  KeyCode code = 0;
  bool majuscule = false;  // typed with Shift held
};

KeySym symbole_de(char32_t c) {
  if (c == U'\n') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return NoSymbol;
  if (c <= 0xff) return c;
  return 0x1000000 | c;
}

std::string nom_caractere(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

}  // namespace

struct Clavier::Etat {
  AffichageX affichage;
  xcb_connection_t* connexion = nullptr;  // the same connection, for requests on other clients' windows
  Window racine = 0;
  Atom protocoles = 0;
  Atom ping = 0;
  Window cible = 0;           // the focused toplevel while it exists, when it answers pings
  Horloge::duration unite{};  // one keymap fetch, measured at the start of each text
  std::vector<Reserve> reserves;
  std::unordered_map<KeySym, Touche> carte;  // from the keymap, in the current group and locks
  std::vector<KeyCode> libres;               // keycodes with no symbol that nobody holds
  KeyCode maj = 0;
  std::uint64_t usages = 0;
  Horloge::time_point rattrapage{};
  Horloge::time_point debut_lot{};
  std::uint64_t evenements_lot = 0;
  unsigned remaps_lot = 0;

  ~Etat() {
    if (!affichage) return;
    if (std::any_of(reserves.begin(), reserves.end(), [](const Reserve& r) { return r.lie != NoSymbol; })) {
      attendre_lecture();
      for (const auto& r : reserves) {
        if (r.lie == NoSymbol) continue;
        KeySym vide = NoSymbol;
        XChangeKeyboardMapping(affichage.get(), r.code, 1, &vide, 1);
      }
      XSync(affichage.get(), False);
    }
    {
      std::lock_guard verrou(mutex_prises);
      for (const auto& r : reserves) touches_prises.erase(r.code);
    }
  }

  // Reads the keymap, the group and the locked modifiers again (the user may
  // have switched layout, other clients remap keys), and finds the window
  // that has the focus.
  void rafraichir() {
    carte.clear();
    libres.clear();
    maj = 0;
    trouver_cible();
    XkbStateRec etat{};
    XkbGetState(affichage.get(), XkbUseCoreKbd, &etat);
    XkbDescPtr xkb = lire_carte();
    if (xkb == nullptr) return;
    std::lock_guard verrou(mutex_prises);
    // A reserve that someone else rebound is theirs now: forget it, never unbind it.
    std::erase_if(reserves, [&](const Reserve& r) {
      const bool intacte = r.lie == NoSymbol
                               ? XkbKeyNumSyms(xkb, r.code) == 0
                               : XkbKeyNumGroups(xkb, r.code) > 0 && XkbKeySymEntry(xkb, r.code, 0, 0) == r.lie;
      if (!intacte) touches_prises.erase(r.code);
      return !intacte;
    });
    const unsigned verrous = etat.locked_mods;
    for (unsigned code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (xkb->map->modmap && (xkb->map->modmap[code] & ShiftMask) && maj == 0) maj = static_cast<KeyCode>(code);
      if (touches_prises.contains(code)) continue;
      if (XkbKeyNumSyms(xkb, code) == 0) {
        libres.push_back(static_cast<KeyCode>(code));
        continue;
      }
      for (const bool majuscule : {false, true}) {
        const unsigned mods = verrous | (majuscule ? ShiftMask : 0);
        unsigned consommes = 0;
        KeySym symbole = NoSymbol;
        if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), XkbBuildCoreState(mods, etat.group), &consommes,
                                 &symbole) ||
            symbole == NoSymbol)
          continue;
        // Without Shift wins: fewer events, and no modifier for the target to misread.
        const Touche touche{static_cast<KeyCode>(code), majuscule};
        if (auto [place, nouvelle] = carte.try_emplace(symbole, touche);
            !nouvelle && place->second.majuscule && !majuscule)
          place->second = touche;
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    if (maj == 0) std::erase_if(carte, [](const auto& e) { return e.second.majuscule; });
    std::reverse(libres.begin(), libres.end());  // taken from the back: lowest keycodes first
  }

  // The keymap, fetched three times: the median fetch is the unit of the
  // backlog estimate (one fetch could have been cut by the scheduler).
  XkbDescPtr lire_carte() {
    std::array<Horloge::duration, 3> durees{};
    XkbDescPtr xkb = nullptr;
    for (auto& duree : durees) {
      if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
      const auto debut = Horloge::now();
      xkb = XkbGetMap(affichage.get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
      duree = Horloge::now() - debut;
    }
    std::sort(durees.begin(), durees.end());
    unite = durees[1];
    return xkb;
  }

  // The focused window and its ancestors may go at any moment: the requests
  // on them go through XCB, which hands their errors back here instead of to
  // the process-wide Xlib handler.
  void trouver_cible() {
    cible = 0;
    Window fenetre = 0;
    int retour;
    XGetInputFocus(affichage.get(), &fenetre, &retour);
    while (fenetre != None && fenetre != PointerRoot && fenetre != racine) {
      xcb_generic_error_t* erreur = nullptr;
      xcb_get_property_reply_t* propriete = xcb_get_property_reply(
          connexion, xcb_get_property(connexion, 0, fenetre, protocoles, XCB_ATOM_ATOM, 0, 1024), &erreur);
      std::free(erreur);
      if (propriete == nullptr) return;
      if (propriete->type == XCB_ATOM_ATOM && propriete->format == 32) {
        const auto* atomes = static_cast<const xcb_atom_t*>(xcb_get_property_value(propriete));
        const auto fin = atomes + xcb_get_property_value_length(propriete) / 4;
        const bool repond = std::find(atomes, fin, static_cast<xcb_atom_t>(ping)) != fin;
        std::free(propriete);
        if (repond && suivre(fenetre)) cible = fenetre;
        return;
      }
      std::free(propriete);
      xcb_query_tree_reply_t* arbre = xcb_query_tree_reply(connexion, xcb_query_tree(connexion, fenetre), &erreur);
      std::free(erreur);
      if (arbre == nullptr) return;
      fenetre = arbre->parent;
      std::free(arbre);
    }
  }

  // Asks for the window's DestroyNotify; false when it is already gone.
  bool suivre(Window fenetre) {
    const std::uint32_t masque = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t* erreur = xcb_request_check(
        connexion, xcb_change_window_attributes_checked(connexion, fenetre, XCB_CW_EVENT_MASK, &masque));
    const bool presente = erreur == nullptr;
    std::free(erreur);
    return presente;
  }

  // Takes in the events already received: the target's end, and what the
  // server sends every client (keymap changes) or its selections bring.
  void lire_evenements() {
    while (XPending(affichage.get()) > 0) {
      XEvent e;
      XNextEvent(affichage.get(), &e);
      noter(e);
    }
  }

  void noter(const XEvent& e) {
    if (e.type == DestroyNotify && cible != 0 && e.xdestroywindow.window == cible) cible = 0;
  }

  // Waits for the server to have handled every request, and moves the
  // estimate of the target's backlog forward.
  void synchroniser() {
    XSync(affichage.get(), False);
    lire_evenements();
    const auto maintenant = Horloge::now();
    const auto unites = [this](double n) {
      return std::chrono::duration_cast<Horloge::duration>(n * std::chrono::duration<double>(unite));
    };
    rattrapage = std::max(rattrapage, debut_lot) + unites(static_cast<double>(evenements_lot) * UNITES_PAR_EVENEMENT +
                                                          static_cast<double>(remaps_lot) * UNITES_PAR_REMAP);
    rattrapage = std::max(rattrapage, maintenant);
    for (auto& r : reserves)
      if (r.sale) r.lisible = rattrapage + unites(UNITES_DE_MARGE);
    debut_lot = maintenant;
    evenements_lot = 0;
    remaps_lot = 0;
  }

  // Returns once the target has taken in every event sent so far: confirmed by
  // a ping while the window answering it exists, else estimated.
  void attendre_lecture() {
    synchroniser();
    if (!(cible != 0 && pinger())) {
      auto attente = Horloge::time_point{};
      for (const auto& r : reserves)
        if (r.sale) attente = std::max(attente, r.lisible);
      std::this_thread::sleep_until(attente);
    }
    for (auto& r : reserves) r.sale = false;
  }

  // Blocks on the connection until the target answers, however late, or goes
  // away (false; the rest is then estimated).
  bool pinger() {
    // The answer is sent to the root window for its SubstructureNotify listeners.
    XSelectInput(affichage.get(), racine, SubstructureNotifyMask);
    xcb_client_message_event_t demande{};
    demande.response_type = XCB_CLIENT_MESSAGE;
    demande.format = 32;
    demande.window = static_cast<xcb_window_t>(cible);
    demande.type = static_cast<xcb_atom_t>(protocoles);
    demande.data.data32[0] = static_cast<std::uint32_t>(ping);
    const std::uint32_t jeton = ++dernier_jeton;
    demande.data.data32[1] = jeton;
    demande.data.data32[2] = static_cast<std::uint32_t>(cible);
    xcb_generic_error_t* erreur =
        xcb_request_check(connexion, xcb_send_event_checked(connexion, 0, demande.window, XCB_EVENT_MASK_NO_EVENT,
                                                            reinterpret_cast<const char*>(&demande)));
    if (erreur != nullptr) cible = 0;
    std::free(erreur);
    bool recu = false;
    while (!recu && cible != 0) {
      XEvent e;
      XNextEvent(affichage.get(), &e);
      noter(e);
      recu = e.type == ClientMessage && e.xclient.message_type == protocoles && e.xclient.format == 32 &&
             static_cast<Atom>(e.xclient.data.l[0]) == ping &&
             static_cast<std::uint32_t>(e.xclient.data.l[1]) == jeton &&
             static_cast<Window>(e.xclient.data.l[2]) == demande.window;
    }
    XSelectInput(affichage.get(), racine, NoEventMask);
    return recu;
  }

  std::expected<Touche, std::string> touche_pour(KeySym symbole, char32_t c) {
    if (auto trouvee = carte.find(symbole); trouvee != carte.end()) return trouvee->second;
    for (auto& r : reserves)
      if (r.lie == symbole) {
        marquer(r);
        return Touche{r.code};
      }
    Reserve* r = prendre_libre();
    if (r == nullptr) {
      if (reserves.empty())
        return std::unexpected(fmt::format("aucune touche libre pour taper le caractère {}", nom_caractere(c)));
      r = &*std::min_element(reserves.begin(), reserves.end(),
                             [](const Reserve& a, const Reserve& b) { return a.usage < b.usage; });
      if (r->sale) attendre_lecture();
    }
    KeySym symboles[2] = {symbole, symbole};  // the same on both levels: Shift and Caps Lock change nothing
    XChangeKeyboardMapping(affichage.get(), r->code, 2, symboles, 1);
    XSync(affichage.get(), False);
    ++remaps_lot;
    r->lie = symbole;
    marquer(*r);
    return Touche{r->code};
  }

  Reserve* prendre_libre() {
    std::lock_guard verrou(mutex_prises);
    while (!libres.empty()) {
      const KeyCode code = libres.back();
      libres.pop_back();
      if (touches_prises.insert(code).second) return &reserves.emplace_back(Reserve{code});
    }
    return nullptr;
  }

  // Binds up front, while spare keycodes last, what the text needs beyond the
  // keymap: the target then takes in the keymap changes together, before the
  // text they would otherwise interrupt (a GTK entry lays its text out again
  // after each one).
  void lier_d_avance(std::string_view texte) {
    bool lie = false;
    std::size_t position = 0;
    while (position < texte.size() && !libres.empty()) {
      const KeySym symbole = symbole_de(lire_caractere(texte, position));
      if (symbole == NoSymbol || carte.contains(symbole) ||
          std::any_of(reserves.begin(), reserves.end(), [&](const Reserve& r) { return r.lie == symbole; }))
        continue;
      Reserve* r = prendre_libre();
      if (r == nullptr) break;
      KeySym symboles[2] = {symbole, symbole};
      XChangeKeyboardMapping(affichage.get(), r->code, 2, symboles, 1);
      r->lie = symbole;
      marquer(*r);
      ++remaps_lot;
      lie = true;
    }
    if (lie) XSync(affichage.get(), False);
  }

  void marquer(Reserve& r) {
    r.usage = ++usages;
    r.sale = true;
  }

  // A key typed while the user holds one down would carry their modifiers
  // (a typed space under Ctrl+Alt is the dictation shortcut, a letter under
  // Ctrl a command) or go to the grab that their held shortcut activated: the
  // key waits until the keyboard is idle. Releasing the user's keys instead
  // would break the hold of the very shortcut that started a dictation. The
  // server is grabbed from the check to the key, so that another client's
  // key press cannot come in between.
  void presser(Touche touche) {
    Display* d = affichage.get();
    for (;;) {
      XGrabServer(d);
      std::array<char, 32> enfoncees{};
      XQueryKeymap(d, enfoncees.data());
      if (std::all_of(enfoncees.begin(), enfoncees.end(), [](char octet) { return octet == 0; })) break;
      XUngrabServer(d);
      XFlush(d);
      std::this_thread::sleep_for(ATTENTE_CLAVIER_LIBRE);
    }
    if (touche.majuscule) XTestFakeKeyEvent(d, maj, True, CurrentTime);
    XTestFakeKeyEvent(d, touche.code, True, CurrentTime);
    XTestFakeKeyEvent(d, touche.code, False, CurrentTime);
    if (touche.majuscule) XTestFakeKeyEvent(d, maj, False, CurrentTime);
    XUngrabServer(d);
    XFlush(d);
    evenements_lot += touche.majuscule ? 4 : 2;
  }
};

std::expected<Clavier, std::string> Clavier::creer() {
  const char* nom = std::getenv("DISPLAY");
  if (nom == nullptr || *nom == '\0')
    return std::unexpected("aucun affichage X11 : la variable DISPLAY n’est pas définie");
  auto etat = std::make_unique<Etat>();
  etat->affichage.reset(XOpenDisplay(nom));
  if (!etat->affichage) return std::unexpected(fmt::format("impossible d’ouvrir l’affichage X11 « {} »", nom));
  int evenement, erreur, majeure, mineure;
  if (!XTestQueryExtension(etat->affichage.get(), &evenement, &erreur, &majeure, &mineure))
    return std::unexpected(fmt::format("l’affichage X11 « {} » n’offre pas l’extension XTest", nom));
  int operation;
  majeure = XkbMajorVersion;
  mineure = XkbMinorVersion;
  if (!XkbQueryExtension(etat->affichage.get(), &operation, &evenement, &erreur, &majeure, &mineure))
    return std::unexpected(fmt::format("l’affichage X11 « {} » n’offre pas l’extension XKEYBOARD", nom));
  etat->connexion = XGetXCBConnection(etat->affichage.get());
  etat->racine = DefaultRootWindow(etat->affichage.get());
  etat->protocoles = XInternAtom(etat->affichage.get(), "WM_PROTOCOLS", False);
  etat->ping = XInternAtom(etat->affichage.get(), "_NET_WM_PING", False);
  return Clavier(std::move(etat));
}

Clavier::Clavier(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}
Clavier::Clavier(Clavier&&) noexcept = default;
Clavier& Clavier::operator=(Clavier&&) noexcept = default;
Clavier::~Clavier() = default;

std::expected<void, std::string> Clavier::taper(std::string_view texte) {
  Etat& e = *etat_;
  e.rafraichir();
  e.debut_lot = Horloge::now();
  e.evenements_lot = 0;
  e.remaps_lot = 0;
  e.lier_d_avance(texte);
  std::expected<void, std::string> resultat;
  std::size_t position = 0;
  while (position < texte.size()) {
    const std::size_t debut = position;
    const char32_t c = lire_caractere(texte, position);
    if (c == 0xFFFD && texte.substr(debut, position - debut) != "\xEF\xBF\xBD") {
      resultat = std::unexpected(std::string("le texte n’est pas de l’UTF-8 valide"));
      break;
    }
    const KeySym symbole = symbole_de(c);
    if (symbole == NoSymbol) {
      resultat = std::unexpected(fmt::format("le caractère de contrôle {} ne se tape pas", nom_caractere(c)));
      break;
    }
    auto touche = e.touche_pour(symbole, c);
    if (!touche) {
      resultat = std::unexpected(touche.error());
      break;
    }
    e.presser(*touche);
  }
  e.synchroniser();
  return resultat;
}

namespace {

class SimulateurXTest : public SimulateurClavier {
 public:
  explicit SimulateurXTest(Clavier clavier) : clavier_(std::move(clavier)) {}
  std::expected<void, std::string> taper(std::string_view texte) override { return clavier_.taper(texte); }

 private:
  Clavier clavier_;
};

}  // namespace

std::expected<std::unique_ptr<SimulateurClavier>, std::string> creer_simulateur_xtest() {
  auto clavier = Clavier::creer();
  if (!clavier) return std::unexpected(std::move(clavier.error()));
  return std::make_unique<SimulateurXTest>(std::move(*clavier));
}

}  // namespace zelto
