#include "plateforme/gtk/raccourcis_globaux.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "plateforme/glib.hpp"

namespace zelto {

namespace {

unsigned modificateur(std::string_view mot) {
  constexpr std::array<std::pair<std::string_view, unsigned>, 8> MOTS{{
      {"commandorcontrol", MOD_CONTROLE},
      {"cmdorctrl", MOD_CONTROLE},
      {"control", MOD_CONTROLE},
      {"ctrl", MOD_CONTROLE},
      {"super", MOD_SUPER},
      {"alt", MOD_ALT},
      {"shift", MOD_MAJ},
      {"maj", MOD_MAJ},
  }};
  const std::string bas = minuscules_ascii(mot);
  for (const auto& [nom, bit] : MOTS)
    if (nom == bas) return bit;
  return 0;
}

// Names people write for keys whose keysym is spelt otherwise.
std::string_view alias_touche(std::string_view bas) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ALIAS{{
      {"enter", "Return"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"del", "Delete"},
      {"ins", "Insert"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
  }};
  for (const auto& [alias, nom] : ALIAS)
    if (alias == bas) return nom;
  return {};
}

KeySym symbole(const std::string& nom) { return nom.empty() ? NoSymbol : XStringToKeysym(nom.c_str()); }

// The keysym of a key name in any letter case: as written, in lower case
// ("space"), with a capital first letter ("F9", "Return"), or by an alias.
KeySym symbole_touche(std::string_view nom) {
  if (nom.find('\0') != std::string_view::npos) return NoSymbol;
  KeySym s = symbole(std::string(nom));
  const std::string bas = minuscules_ascii(nom);
  if (s == NoSymbol) s = symbole(bas);
  if (s == NoSymbol && !bas.empty()) {
    std::string capitale = bas;
    capitale[0] = static_cast<char>(capitale[0] - 'a' + 'A');
    if (bas[0] >= 'a' && bas[0] <= 'z') s = symbole(capitale);
  }
  if (s == NoSymbol) {
    const std::string_view alias = alias_touche(bas);
    if (!alias.empty()) s = symbole(std::string(alias));
  }
  if (s == NoSymbol) return NoSymbol;
  // One keysym per key: "A" and "a" name the same key.
  KeySym bas_casse = s, haut_casse = s;
  XConvertCase(s, &bas_casse, &haut_casse);
  return bas_casse;
}

}  // namespace

std::expected<Raccourci, std::string> analyser_raccourci(std::string_view texte) {
  if (texte.empty()) return std::unexpected(std::string("raccourci vide"));
  Raccourci raccourci;
  std::size_t debut = 0;
  for (;;) {
    const std::size_t fin = texte.find('+', debut);
    const std::string_view mot = texte.substr(debut, fin == std::string_view::npos ? fin : fin - debut);
    if (mot.empty()) return std::unexpected(fmt::format("mot vide dans « {} »", texte));
    if (fin == std::string_view::npos) {
      if (modificateur(mot) != 0)
        return std::unexpected(fmt::format("aucune touche après les modificateurs dans « {} »", texte));
      const KeySym s = symbole_touche(mot);
      if (s == NoSymbol) return std::unexpected(fmt::format("touche inconnue « {} »", mot));
      if (IsModifierKey(s)) return std::unexpected(fmt::format("la touche « {} » est un modificateur", mot));
      raccourci.touche = static_cast<std::uint32_t>(s);
      return raccourci;
    }
    const unsigned bit = modificateur(mot);
    if (bit == 0) return std::unexpected(fmt::format("modificateur inconnu « {} »", mot));
    raccourci.modificateurs |= bit;
    debut = fin + 1;
  }
}

// ---------------------------------------------------------------------------
// The service over Xlib.

namespace {

struct Inscription {
  Raccourci raccourci;
  GestionnaireRaccourci gestionnaire;
  KeyCode code = 0;     // 0: the key has no keycode in the current keymap
  unsigned masque = 0;  // X modifier mask of the grab, locks aside
};

// X modifier masks of the logical modifiers, read from the modifier mapping.
struct Masques {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned verr_num = Mod2Mask;
  unsigned verr_defil = 0;
  // Every combination of the locks, which must not change what a shortcut is.
  std::vector<unsigned> verrous() const {
    std::vector<unsigned> bits;
    for (unsigned b : {static_cast<unsigned>(LockMask), verr_num, verr_defil})
      if (b != 0 && std::find(bits.begin(), bits.end(), b) == bits.end()) bits.push_back(b);
    std::vector<unsigned> combinaisons;
    for (unsigned i = 0; i < (1u << bits.size()); ++i) {
      unsigned m = 0;
      for (std::size_t j = 0; j < bits.size(); ++j)
        if (i & (1u << j)) m |= bits[j];
      combinaisons.push_back(m);
    }
    return combinaisons;
  }
  unsigned tous_verrous() const { return LockMask | verr_num | verr_defil; }
};

Masques lire_masques(Display* dpy) {
  Masques masques;
  XModifierKeymap* carte = XGetModifierMapping(dpy);
  if (!carte) return masques;
  std::optional<unsigned> alt, super, num, defil;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < carte->max_keypermod; ++i) {
      const KeyCode code = carte->modifiermap[mod * carte->max_keypermod + i];
      if (code == 0) continue;
      for (int niveau = 0; niveau < 4; ++niveau) {
        const KeySym s = XkbKeycodeToKeysym(dpy, code, 0, niveau);
        const unsigned bit = 1u << mod;
        if ((s == XK_Alt_L || s == XK_Alt_R || s == XK_Meta_L || s == XK_Meta_R) && !alt && mod > 2) alt = bit;
        if ((s == XK_Super_L || s == XK_Super_R) && !super && mod > 2) super = bit;
        if (s == XK_Num_Lock && !num && mod > 2) num = bit;
        if (s == XK_Scroll_Lock && !defil && mod > 2) defil = bit;
      }
    }
  }
  XFreeModifiermap(carte);
  if (alt) masques.alt = *alt;
  if (super) masques.super = *super;
  if (num) masques.verr_num = *num;
  masques.verr_defil = defil.value_or(0);
  return masques;
}

unsigned masque_x(const Raccourci& r, const Masques& m) {
  unsigned masque = 0;
  if (r.modificateurs & MOD_MAJ) masque |= ShiftMask;
  if (r.modificateurs & MOD_CONTROLE) masque |= ControlMask;
  if (r.modificateurs & MOD_ALT) masque |= m.alt;
  if (r.modificateurs & MOD_SUPER) masque |= m.super;
  return masque;
}

std::string nom_touche(const Raccourci& r) {
  const char* nom = XKeysymToString(r.touche);
  return nom ? nom : fmt::format("0x{:x}", r.touche);
}

thread_local std::optional<std::uint32_t> instant_courant;

// The event's time, for the handler's duration.
class InstantCourant {
 public:
  explicit InstantCourant(Time instant) { instant_courant = static_cast<std::uint32_t>(instant); }
  ~InstantCourant() { instant_courant.reset(); }
  InstantCourant(const InstantCourant&) = delete;
};

}  // namespace

struct RaccourcisX11::Etat {
  AffichageX affichage;
  Display* dpy = nullptr;  // affichage, lent to Xlib
  xcb_connection_t* xcb = nullptr;
  Window racine = 0;
  // Written to stop the listener, and after the registering thread has used
  // the connection: waiting for its replies may have queued key events that
  // the listener's poll would then never see.
  Descripteur reveil;
  std::atomic<bool> arret{false};
  std::thread fil;
  bool repetition_detectable = false;

  // The table of shortcuts and the modifier masks, shared by the registering
  // thread and the listener. Never held while a handler runs.
  std::mutex mutex;
  std::vector<Inscription> inscriptions;
  Masques masques;
  // Keyboard changes whose grabs are made, signalled on `changement_clavier`.
  std::uint64_t changements_clavier = 0;
  std::condition_variable changement_clavier;

  // The combination held down (listener thread only), with the handler that
  // got its press: that one gets the release.
  struct Maintien {
    KeyCode code;
    Raccourci raccourci;
    GestionnaireRaccourci gestionnaire;
  };
  std::optional<Maintien> maintien;

  void reveiller() {
    // Full means a wake-up is already pending.
    const std::uint64_t un = 1;
    (void)ecrire_tout(reveil.get(), &un, sizeof un);
  }

  // Grabs the key with every lock combination, each request checked. On a
  // refusal the grabs made are undone. Under `mutex`.
  std::expected<void, std::string> saisir(Inscription& inscription) {
    inscription.code = XKeysymToKeycode(dpy, inscription.raccourci.touche);
    inscription.masque = masque_x(inscription.raccourci, masques);
    if (inscription.code == 0)
      return std::unexpected(
          fmt::format("la touche {} n’existe pas sur ce clavier", nom_touche(inscription.raccourci)));
    std::vector<xcb_void_cookie_t> demandes;
    for (unsigned verrous : masques.verrous())
      demandes.push_back(xcb_grab_key_checked(xcb, 1, racine, static_cast<std::uint16_t>(inscription.masque | verrous),
                                              inscription.code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::optional<int> code_erreur;
    for (const auto& demande : demandes) {
      if (xcb_generic_error_t* erreur = xcb_request_check(xcb, demande)) {
        if (!code_erreur) code_erreur = erreur->error_code;
        std::free(erreur);
      }
    }
    if (!code_erreur) return {};
    relacher(inscription);
    inscription.code = 0;
    if (*code_erreur == BadAccess)
      return std::unexpected(std::string("la combinaison est déjà saisie par un autre client X (BadAccess)"));
    return std::unexpected(fmt::format("la saisie de la touche a échoué (erreur X {})", *code_erreur));
  }

  void relacher(const Inscription& inscription) { relacher_sauf(inscription, masques, Inscription{}); }

  // Releases the grabs `ancienne` made under `anciens_masques`, except those
  // that `gardee` holds now.
  void relacher_sauf(const Inscription& ancienne, const Masques& anciens_masques, const Inscription& gardee) {
    if (ancienne.code == 0) return;
    const std::vector<unsigned> gardes = masques.verrous();
    for (unsigned verrous : anciens_masques.verrous()) {
      const unsigned masque = ancienne.masque | verrous;
      const bool garde = gardee.code == ancienne.code && std::any_of(gardes.begin(), gardes.end(), [&](unsigned v) {
                           return (gardee.masque | v) == masque;
                         });
      if (!garde) xcb_ungrab_key(xcb, ancienne.code, racine, static_cast<std::uint16_t>(masque));
    }
    xcb_flush(xcb);
  }

  void ecouter();
  void traiter(XEvent& evenement);
  void appeler(const GestionnaireRaccourci& gestionnaire, const Raccourci& raccourci, EvenementRaccourci e);
};

void RaccourcisX11::Etat::appeler(const GestionnaireRaccourci& gestionnaire, const Raccourci& raccourci,
                                  EvenementRaccourci e) {
  if (!gestionnaire) return;
  try {
    gestionnaire(raccourci, e);
  } catch (const std::exception& ex) {
    ligne_diagnostic(fmt::format("raccourcis globaux : {}", ex.what()));
  } catch (...) {
    ligne_diagnostic("raccourcis globaux : exception inconnue");
  }
}

void RaccourcisX11::Etat::traiter(XEvent& e) {
  if (e.type == MappingNotify) {
    XRefreshKeyboardMapping(&e.xmapping);
    if (e.xmapping.request != MappingKeyboard && e.xmapping.request != MappingModifier) return;
    // Keycodes and modifier bits may have moved: grab again. The new grabs
    // are made before the old ones go, and a grab that stays the same is
    // never let go, so a press while the change is handled is not lost.
    {
      std::lock_guard verrou(mutex);
      const Masques anciens_masques = masques;
      masques = lire_masques(dpy);
      for (auto& inscription : inscriptions) {
        const Inscription ancienne = inscription;
        if (auto saisie = saisir(inscription); !saisie)
          ligne_diagnostic(fmt::format("raccourcis globaux : {} après un changement de clavier", saisie.error()));
        relacher_sauf(ancienne, anciens_masques, inscription);
      }
      ++changements_clavier;
    }
    changement_clavier.notify_all();
    return;
  }
  if (e.type == KeyPress) {
    if (maintien) return;  // auto-repeat, or another key while the combination is down
    std::optional<Maintien> trouve;
    {
      std::lock_guard verrou(mutex);
      const unsigned etat = e.xkey.state & ~masques.tous_verrous() & 0xff;
      for (const auto& inscription : inscriptions)
        if (inscription.code != 0 && inscription.code == e.xkey.keycode && inscription.masque == etat)
          trouve = Maintien{inscription.code, inscription.raccourci, inscription.gestionnaire};
    }
    if (!trouve) return;
    maintien = std::move(trouve);
    InstantCourant instant(e.xkey.time);
    appeler(maintien->gestionnaire, maintien->raccourci, EvenementRaccourci::Appui);
    return;
  }
  if (e.type == KeyRelease) {
    if (!maintien || maintien->code != e.xkey.keycode) return;
    // Without detectable auto-repeat a repeat is a release and a press of the
    // same key at the same time.
    if (!repetition_detectable && XEventsQueued(dpy, QueuedAfterReading) > 0) {
      XEvent suivant;
      XPeekEvent(dpy, &suivant);
      if (suivant.type == KeyPress && suivant.xkey.keycode == e.xkey.keycode && suivant.xkey.time == e.xkey.time) {
        XNextEvent(dpy, &suivant);
        return;
      }
    }
    Maintien fini = std::move(*maintien);
    maintien.reset();
    InstantCourant instant(e.xkey.time);
    appeler(fini.gestionnaire, fini.raccourci, EvenementRaccourci::Relachement);
  }
}

void RaccourcisX11::Etat::ecouter() {
  pollfd descripteurs[]{{ConnectionNumber(dpy), POLLIN, 0}, {reveil.get(), POLLIN, 0}};
  for (;;) {
    // XPending also flushes what the other thread queued.
    while (XPending(dpy) > 0) {
      XEvent evenement;
      XNextEvent(dpy, &evenement);
      traiter(evenement);
    }
    if (::poll(descripteurs, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ligne_diagnostic(fmt::format("raccourcis globaux : attente impossible ({})", description_erreur(errno)));
      return;
    }
    if (descripteurs[1].revents) {
      std::uint64_t compte;
      while (::read(reveil.get(), &compte, sizeof compte) < 0 && errno == EINTR) {
      }
      if (arret) return;
    }
    if ((descripteurs[0].revents & (POLLHUP | POLLERR)) && !(descripteurs[0].revents & POLLIN)) {
      ligne_diagnostic("raccourcis globaux : connexion à l’affichage perdue");
      return;
    }
  }
}

std::expected<std::unique_ptr<RaccourcisX11>, std::string> RaccourcisX11::creer(const char* affichage) {
  XInitThreads();
  auto etat = std::make_unique<Etat>();
  etat->affichage.reset(XOpenDisplay(affichage));
  etat->dpy = etat->affichage.get();
  if (!etat->dpy) {
    const char* nom = affichage ? affichage : std::getenv("DISPLAY");
    return std::unexpected(fmt::format("impossible d’ouvrir l’affichage X « {} »", nom ? nom : ""));
  }
  etat->xcb = XGetXCBConnection(etat->dpy);
  etat->racine = DefaultRootWindow(etat->dpy);
  Bool pris_en_charge = False;
  XkbSetDetectableAutoRepeat(etat->dpy, True, &pris_en_charge);
  etat->repetition_detectable = pris_en_charge;
  etat->masques = lire_masques(etat->dpy);
  XFlush(etat->dpy);
  etat->reveil = Descripteur(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!etat->reveil.valide()) return std::unexpected(fmt::format("eventfd impossible ({})", description_erreur(errno)));
  Etat* brut = etat.get();
  try {
    etat->fil = std::thread([brut] { brut->ecouter(); });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("fil d’écoute impossible ({})", e.what()));
  }
  return std::unique_ptr<RaccourcisX11>(new RaccourcisX11(std::move(etat)));
}

std::optional<std::uint32_t> RaccourcisX11::instant_evenement() { return instant_courant; }

std::uint64_t RaccourcisX11::changements_clavier() {
  std::lock_guard verrou(etat_->mutex);
  return etat_->changements_clavier;
}

std::uint64_t RaccourcisX11::attendre_changement_clavier(std::uint64_t vus, std::chrono::milliseconds delai) {
  std::unique_lock verrou(etat_->mutex);
  etat_->changement_clavier.wait_for(verrou, delai, [&] { return etat_->changements_clavier > vus; });
  return etat_->changements_clavier;
}

RaccourcisX11::RaccourcisX11(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}

RaccourcisX11::~RaccourcisX11() {
  etat_->arret = true;
  etat_->reveiller();
  if (etat_->fil.joinable()) etat_->fil.join();
}

std::expected<void, std::string> RaccourcisX11::enregistrer(const Raccourci& raccourci,
                                                            GestionnaireRaccourci gestionnaire) {
  std::lock_guard verrou(etat_->mutex);
  Inscription inscription{raccourci, std::move(gestionnaire)};
  auto saisie = etat_->saisir(inscription);
  etat_->reveiller();
  if (!saisie) return saisie;
  etat_->inscriptions.push_back(std::move(inscription));
  return {};
}

std::expected<void, std::string> RaccourcisX11::tout_desenregistrer() {
  std::lock_guard verrou(etat_->mutex);
  for (const auto& inscription : etat_->inscriptions) etat_->relacher(inscription);
  etat_->inscriptions.clear();
  etat_->reveiller();
  return {};
}

}  // namespace zelto
