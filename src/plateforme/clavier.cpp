#include "plateforme/clavier.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commun/unicode.hpp"

namespace zelto {

namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client reads a remapped key's symbol from the server when it takes the
// event in, not when the event was sent: a spare keycode may be bound to another
// symbol, or unbound, only once the target has taken in every event sent with
// it. A _NET_WM_PING round trip to the focused window tells when (toolkits
// answer it in order with the key events before it). For a window that does
// not answer pings, the target's backlog is estimated from the events and the
// remaps sent (a GTK entry spends milliseconds on each keymap change).
constexpr double EVENEMENTS_PAR_SECONDE = 2000.0;
constexpr auto COUT_REMAP = 10ms;
constexpr auto MARGE = 50ms;
constexpr auto DELAI_PING = 2s;

// Spare keycodes bound by the simulators of this process, so that two jobs
// typing at once never take the same one or type through the other's.
std::mutex mutex_prises;
std::set<unsigned> touches_prises;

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
  Display* affichage = nullptr;
  Window racine = 0;
  Atom protocoles = 0;
  Atom ping = 0;
  Window cible = 0;  // the focused toplevel, when it answers pings
  long jeton = 0;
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
    if (affichage == nullptr) return;
    if (std::any_of(reserves.begin(), reserves.end(), [](const Reserve& r) { return r.lie != NoSymbol; })) {
      attendre_lecture();
      for (const auto& r : reserves) {
        if (r.lie == NoSymbol) continue;
        KeySym vide = NoSymbol;
        XChangeKeyboardMapping(affichage, r.code, 1, &vide, 1);
      }
      XSync(affichage, False);
    }
    {
      std::lock_guard verrou(mutex_prises);
      for (const auto& r : reserves) touches_prises.erase(r.code);
    }
    XCloseDisplay(affichage);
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
    XkbGetState(affichage, XkbUseCoreKbd, &etat);
    XkbDescPtr xkb = XkbGetMap(affichage, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (xkb == nullptr) return;
    std::lock_guard verrou(mutex_prises);
    // A reserve that someone else rebound is theirs now: forget it, never unbind it.
    std::erase_if(reserves, [&](const Reserve& r) {
      const bool intacte = r.lie == NoSymbol ? XkbKeyNumSyms(xkb, r.code) == 0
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
        if (auto [place, nouvelle] = carte.try_emplace(symbole, touche); !nouvelle && place->second.majuscule && !majuscule)
          place->second = touche;
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    if (maj == 0) std::erase_if(carte, [](const auto& e) { return e.second.majuscule; });
    std::reverse(libres.begin(), libres.end());  // taken from the back: lowest keycodes first
  }

  void trouver_cible() {
    cible = 0;
    Window fenetre = 0;
    int retour;
    XGetInputFocus(affichage, &fenetre, &retour);
    while (fenetre != 0 && fenetre != PointerRoot && fenetre != racine) {
      Atom* liste = nullptr;
      int nombre = 0;
      if (XGetWMProtocols(affichage, fenetre, &liste, &nombre)) {
        const bool repond = std::find(liste, liste + nombre, ping) != liste + nombre;
        XFree(liste);
        if (repond) cible = fenetre;
        return;
      }
      Window racine_arbre, parent;
      Window* enfants = nullptr;
      unsigned n;
      if (!XQueryTree(affichage, fenetre, &racine_arbre, &parent, &enfants, &n)) return;
      if (enfants) XFree(enfants);
      fenetre = parent;
    }
  }

  // Waits for the server to have handled every request, and moves the
  // estimate of the target's backlog forward.
  void synchroniser() {
    XSync(affichage, False);
    const auto maintenant = Horloge::now();
    rattrapage = std::max(rattrapage, debut_lot) + remaps_lot * COUT_REMAP +
                 std::chrono::duration_cast<Horloge::duration>(
                     std::chrono::duration<double>(static_cast<double>(evenements_lot) / EVENEMENTS_PAR_SECONDE));
    rattrapage = std::max(rattrapage, maintenant);
    for (auto& r : reserves)
      if (r.sale) r.lisible = rattrapage + MARGE;
    debut_lot = maintenant;
    evenements_lot = 0;
    remaps_lot = 0;
  }

  // Returns once the target has taken in every event sent so far: confirmed by
  // a ping, else estimated.
  void attendre_lecture() {
    synchroniser();
    if (!(cible != 0 && pinger())) {
      cible = 0;  // no answer: it will not answer the next one either
      auto attente = Horloge::time_point{};
      for (const auto& r : reserves)
        if (r.sale) attente = std::max(attente, r.lisible);
      std::this_thread::sleep_until(attente);
    }
    for (auto& r : reserves) r.sale = false;
  }

  bool pinger() {
    // The answer is sent to the root window for its SubstructureNotify listeners.
    XSelectInput(affichage, racine, SubstructureNotifyMask);
    XEvent demande{};
    demande.xclient.type = ClientMessage;
    demande.xclient.window = cible;
    demande.xclient.message_type = protocoles;
    demande.xclient.format = 32;
    demande.xclient.data.l[0] = static_cast<long>(ping);
    demande.xclient.data.l[1] = ++jeton;
    demande.xclient.data.l[2] = static_cast<long>(cible);
    XSendEvent(affichage, cible, False, NoEventMask, &demande);
    XFlush(affichage);
    const auto fin = Horloge::now() + DELAI_PING;
    bool recu = false;
    while (!recu) {
      while (!recu && XPending(affichage) > 0) {
        XEvent e;
        XNextEvent(affichage, &e);
        recu = e.type == ClientMessage && e.xclient.message_type == protocoles &&
               static_cast<Atom>(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == jeton;
      }
      if (recu) break;
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
      if (reste <= 0) break;
      pollfd fd{ConnectionNumber(affichage), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(reste));
    }
    XSelectInput(affichage, racine, NoEventMask);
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
    XChangeKeyboardMapping(affichage, r->code, 2, symboles, 1);
    XSync(affichage, False);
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
      XChangeKeyboardMapping(affichage, r->code, 2, symboles, 1);
      r->lie = symbole;
      marquer(*r);
      ++remaps_lot;
      lie = true;
    }
    if (lie) XSync(affichage, False);
  }

  void marquer(Reserve& r) {
    r.usage = ++usages;
    r.sale = true;
  }

  void presser(Touche touche) {
    if (touche.majuscule) XTestFakeKeyEvent(affichage, maj, True, CurrentTime);
    XTestFakeKeyEvent(affichage, touche.code, True, CurrentTime);
    XTestFakeKeyEvent(affichage, touche.code, False, CurrentTime);
    if (touche.majuscule) XTestFakeKeyEvent(affichage, maj, False, CurrentTime);
    evenements_lot += touche.majuscule ? 4 : 2;
  }
};

std::expected<Clavier, std::string> Clavier::creer() {
  const char* nom = std::getenv("DISPLAY");
  if (nom == nullptr || *nom == '\0') return std::unexpected("aucun affichage X11 : la variable DISPLAY n'est pas définie");
  auto etat = std::make_unique<Etat>();
  etat->affichage = XOpenDisplay(nom);
  if (etat->affichage == nullptr) return std::unexpected(fmt::format("impossible d'ouvrir l'affichage X11 « {} »", nom));
  int evenement, erreur, majeure, mineure;
  if (!XTestQueryExtension(etat->affichage, &evenement, &erreur, &majeure, &mineure))
    return std::unexpected(fmt::format("l'affichage X11 « {} » n'offre pas l'extension XTest", nom));
  int operation;
  majeure = XkbMajorVersion;
  mineure = XkbMinorVersion;
  if (!XkbQueryExtension(etat->affichage, &operation, &evenement, &erreur, &majeure, &mineure))
    return std::unexpected(fmt::format("l'affichage X11 « {} » n'offre pas l'extension XKEYBOARD", nom));
  etat->racine = DefaultRootWindow(etat->affichage);
  etat->protocoles = XInternAtom(etat->affichage, "WM_PROTOCOLS", False);
  etat->ping = XInternAtom(etat->affichage, "_NET_WM_PING", False);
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
      resultat = std::unexpected(std::string("le texte n'est pas de l'UTF-8 valide"));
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

}  // namespace zelto
