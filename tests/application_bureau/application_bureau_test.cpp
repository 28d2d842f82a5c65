// The desktop application as a user meets it: the real zelto binary on a
// private Xvfb and session bus, with a fake tray watcher, a fake notification
// server, a capture that reads French speech and a fake engine. The tray is
// read and clicked through D-Bus as a panel would, the shortcut held with
// xdotool, the window closed through the window system.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plateforme/glib.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/historique.hpp"
#include "support/dictee_essai.hpp"
#include "support/plateau_essai.hpp"
#include "support/session_bureau.hpp"

// Last: Xlib's macros clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

const std::string PRIS =
    "raccourci global : Le raccourci « Ctrl+Alt+Space » n’a pas pu être enregistré : il est peut-être déjà pris "
    "par une autre application. (la combinaison est déjà saisie par un autre client X (BadAccess))";

// zelto with its standard error merged into the standard output we read.
class Zelto {
 public:
  explicit Zelto(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binaire_zelto().string()});
    processus_.emplace(arguments);
  }
  // Waits for the line; the lines read meanwhile are kept.
  bool attendre_ligne(const std::string& attendue, std::chrono::milliseconds delai = 30s) {
    const auto limite = std::chrono::steady_clock::now() + delai;
    for (;;) {
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return false;
      const auto ligne = processus_->lire_ligne(reste);
      if (!ligne) return false;
      lignes_.push_back(*ligne);
      if (*ligne == attendue) return true;
    }
  }
  // Every line until the end of its output, then its status.
  std::optional<int> attendre_fin(std::chrono::milliseconds delai = 30s) {
    while (const auto ligne = processus_->lire_ligne(delai)) lignes_.push_back(*ligne);
    return processus_->attendre_fin(delai);
  }
  const std::vector<std::string>& lignes() const { return lignes_; }
  pid_t pid() const { return processus_->pid(); }

 private:
  std::optional<ProcessusFils> processus_;
  std::vector<std::string> lignes_;
};

// The X side: the program's window, its state, and grabs of other clients.
class Ecran {
 public:
  Ecran() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("no display");
  }
  ~Ecran() { XCloseDisplay(dpy_); }

  // The top-level window of `pid` titled exactly "Zelto" (GTK's hidden
  // leader window is named "zelto"); it exists once the event loop started.
  std::optional<Window> fenetre(pid_t pid) {
    const auto r = executer({"xdotool", "search", "--pid", std::to_string(pid)});
    std::istringstream ids(r.sortie);
    unsigned long id = 0;
    while (ids >> id) {
      char* nom = nullptr;
      const bool trouve = XFetchName(dpy_, id, &nom) && nom && std::string(nom) == "Zelto";
      if (nom) XFree(nom);
      if (trouve) return static_cast<Window>(id);
    }
    return std::nullopt;
  }
  // The window that has the keyboard focus.
  Window focus() {
    Window fenetre = None;
    int retour = 0;
    XGetInputFocus(dpy_, &fenetre, &retour);
    return fenetre;
  }
  bool visible(Window fenetre) {
    XWindowAttributes attributs;
    if (!XGetWindowAttributes(dpy_, fenetre, &attributs)) return false;
    return attributs.map_state == IsViewable;
  }
  // The window system's close button: WM_DELETE_WINDOW.
  void fermer(Window fenetre) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = fenetre;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, fenetre, False, NoEventMask, &e);
    XSync(dpy_, False);
  }
  void masquer(Window fenetre) {
    XUnmapWindow(dpy_, fenetre);
    XSync(dpy_, False);
  }
  // Tries to grab Ctrl+Alt+Space; true when the server granted it (then kept).
  bool saisir_raccourci() {
    xcb_connection_t* c = XGetXCBConnection(dpy_);
    auto cookie = xcb_grab_key_checked(c, 1, DefaultRootWindow(dpy_), ControlMask | Mod1Mask,
                                       XKeysymToKeycode(dpy_, XK_space), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* erreur = xcb_request_check(c, cookie);
    std::free(erreur);
    return erreur == nullptr;
  }
  void relacher_raccourci() {
    XUngrabKey(dpy_, XKeysymToKeycode(dpy_, XK_space), ControlMask | Mod1Mask, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

// Polls `condition` until it holds, for what the program does on its own
// schedule (mapping a window); `delai` at most.
bool finit_par(const std::function<bool()>& condition, std::chrono::milliseconds delai = 20s) {
  return attendre_que(condition, delai);
}

class ApplicationBureau : public ::testing::Test {
 protected:
  ApplicationBureau() {
    regler([](Reglages&) {});
    std::vector<std::int16_t> son(16000 * 2);
    for (std::size_t i = 0; i < son.size(); ++i) son[i] = static_cast<std::int16_t>(i % 40 < 20 ? 4000 : -4000);
    ecrire_brut(banc.micro(), son);
    ecrire(banc.moteur() / "sortie", "bonjour\n");
  }
  void regler(const std::function<void(Reglages&)>& modifier) {
    banc.regler([&](Reglages& r) {
      r.start_beep = false;
      r.end_beep = false;
      r.max_duration_s = 5;
      r.history_size = 10;
      r.auto_enter = true;
      modifier(r);
    });
  }
  // Starts zelto and waits for its tray item; the set-up has then ended once
  // the item answers (its calls are served by the main loop after it).
  ClientPlateau& demarrer(std::vector<std::string> arguments = {}) {
    zelto.emplace(std::move(arguments));
    const auto inscription = observateur->prochaine_inscription(30s);
    if (!inscription) throw std::runtime_error("the tray item did not register");
    client.emplace(inscription->expediteur, inscription->service);
    (void)client->infobulle();
    return *client;
  }
  // Waits for the tooltip to read `texte`, through the item's NewToolTip signals.
  bool attendre_infobulle(const std::string& texte) {
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (client->infobulle() != texte) {
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (reste.count() <= 0 || !client->attendre_signal("NewToolTip", reste)) return client->infobulle() == texte;
    }
    return true;
  }
  // The colour at the centre of the tray picture, ARGB.
  std::vector<unsigned char> centre_icone() {
    const auto pixmaps = client->pixmaps();
    if (pixmaps.size() != 1 || pixmaps[0].largeur != 32 || pixmaps[0].hauteur != 32) return {};
    const std::size_t i = (16 * 32 + 16) * 4;
    return {pixmaps[0].argb.begin() + i, pixmaps[0].argb.begin() + i + 4};
  }
  // The capture has read the whole prepared file.
  bool micro_lu() {
    const auto taille = static_cast<long long>(std::filesystem::file_size(banc.micro()));
    return finit_par([&] { return octets_lus(zelto->pid(), banc.micro()) >= taille; });
  }
  std::optional<int> quitter() {
    client->cliquer("Quitter");
    return zelto->attendre_fin();
  }

  SessionBureau& session = SessionBureau::partagee();
  BancDictee banc;
  ServeurNotificationsFactice notifications;
  std::optional<ObservateurPlateauFactice> observateur{std::in_place};
  Ecran ecran;
  std::optional<Zelto> zelto;
  std::optional<ClientPlateau> client;
};

const std::vector<unsigned char> GRIS{255, 154, 154, 168}, ROUGE{255, 224, 90, 69}, AMBRE{255, 217, 154, 58};

TEST_F(ApplicationBureau, DemarrageIconeMenuFenetreEtQuitter) {
  auto& c = demarrer();
  EXPECT_EQ(c.texte("Id"), "principale");
  EXPECT_EQ(c.texte("Title"), "Zelto");
  EXPECT_EQ(c.infobulle(), "Zelto : prêt");
  EXPECT_FALSE(c.booleen("ItemIsMenu"));
  EXPECT_EQ(centre_icone(), GRIS);
  const auto menu = c.menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].texte, "Dicter");
  EXPECT_EQ(menu[1].texte, "Ouvrir Zelto");
  EXPECT_EQ(menu[2].type, "separator");
  EXPECT_EQ(menu[3].texte, "Quitter");
  const auto fenetre = ecran.fenetre(zelto->pid());
  ASSERT_TRUE(fenetre);
  EXPECT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  EXPECT_FALSE(ecran.saisir_raccourci()) << "the shortcut is zelto's";
  EXPECT_EQ(quitter(), 0);
  EXPECT_NE(std::find(zelto->lignes().begin(), zelto->lignes().end(),
                      "raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »"),
            zelto->lignes().end());
}

TEST_F(ApplicationBureau, UnObservateurArriveApresLeProgramme) {
  observateur.reset();
  zelto.emplace();
  // The set-up has created the item when it registers the shortcut.
  ASSERT_TRUE(zelto->attendre_ligne("raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »"));
  for (int tour = 0; tour < 2; ++tour) {
    // A panel that starts later, then one that restarts.
    observateur.emplace();
    const auto inscription = observateur->prochaine_inscription(30s);
    ASSERT_TRUE(inscription) << tour;
    client.emplace(inscription->expediteur, inscription->service);
    EXPECT_EQ(client->infobulle(), "Zelto : prêt");
    observateur.reset();
  }
  EXPECT_EQ(quitter(), 0);
}

TEST_F(ApplicationBureau, DemarrageDiscretFenetreCacheeIconeEtRaccourciPareils) {
  auto& c = demarrer({"--autostart"});
  EXPECT_EQ(c.infobulle(), "Zelto : prêt");
  EXPECT_EQ(c.menu().size(), 4u);
  const auto fenetre = ecran.fenetre(zelto->pid());
  ASSERT_TRUE(fenetre);
  EXPECT_TRUE(finit_par([&] { return !ecran.visible(*fenetre); }));
  EXPECT_FALSE(ecran.saisir_raccourci());

  // "Ouvrir Zelto" and a left click show it again.
  c.cliquer("Ouvrir Zelto");
  EXPECT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  ecran.masquer(*fenetre);
  EXPECT_TRUE(finit_par([&] { return !ecran.visible(*fenetre); }));
  c.appeler("Activate");
  EXPECT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  // A right click or a middle click does not.
  ecran.masquer(*fenetre);
  c.appeler("ContextMenu");
  c.appeler("SecondaryActivate");
  (void)c.infobulle();  // both handled by now
  EXPECT_FALSE(ecran.visible(*fenetre));
  EXPECT_EQ(quitter(), 0);
}

TEST_F(ApplicationBureau, FermerLaFenetreLaCache) {
  auto& c = demarrer();
  const auto fenetre = ecran.fenetre(zelto->pid());
  ASSERT_TRUE(fenetre);
  ASSERT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  ecran.fermer(*fenetre);
  EXPECT_TRUE(finit_par([&] { return !ecran.visible(*fenetre); }));
  // The process, the tray and the shortcut stay; the same window comes back.
  EXPECT_EQ(c.infobulle(), "Zelto : prêt");
  EXPECT_FALSE(ecran.saisir_raccourci());
  c.appeler("Activate");
  EXPECT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  EXPECT_EQ(ecran.fenetre(zelto->pid()), fenetre);
  EXPECT_EQ(quitter(), 0);
}

TEST_F(ApplicationBureau, DicterDepuisLeMenuPuisQuitterPendantUnEnregistrement) {
  auto& c = demarrer({"--autostart"});
  c.cliquer("Dicter");
  ASSERT_TRUE(attendre_infobulle("Zelto : enregistrement"));
  EXPECT_EQ(centre_icone(), ROUGE);
  EXPECT_EQ(c.menu()[0].texte, "Arrêter la dictée");
  ASSERT_TRUE(micro_lu());
  c.cliquer("Arrêter la dictée");
  ASSERT_TRUE(attendre_infobulle("Zelto : prêt"));
  EXPECT_EQ(centre_icone(), GRIS);
  EXPECT_EQ(c.menu()[0].texte, "Dicter");
  EXPECT_EQ(lire_historique().size(), 1u);

  // Quitting during a recording ends with 0; the recording is dropped.
  c.cliquer("Dicter");
  ASSERT_TRUE(attendre_infobulle("Zelto : enregistrement"));
  EXPECT_EQ(quitter(), 0);
  EXPECT_EQ(lire_historique().size(), 1u);
}

TEST_F(ApplicationBureau, RaccourciInvalideOuPrisLeProgrammeContinue) {
  // An invalid shortcut in the file: the default stands in, and it is said.
  const std::string avis =
      "Le raccourci « Ctrl+Espace » n’est pas valide. Le raccourci par défaut « Ctrl+Alt+Space » est utilisé à sa "
      "place.";
  regler([](Reglages& r) { r.hotkey = "Ctrl+Espace"; });
  demarrer();
  EXPECT_TRUE(zelto->attendre_ligne("raccourci global : " + avis));
  EXPECT_TRUE(zelto->attendre_ligne("raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »"));
  EXPECT_FALSE(ecran.saisir_raccourci()) << "zelto holds the default shortcut";
  EXPECT_TRUE(finit_par([&] {
    const auto recues = notifications.notifications();
    return recues.size() == 1 && recues[0].titre == "Zelto" && recues[0].corps == avis;
  }));
  EXPECT_EQ(quitter(), 0);
  ASSERT_TRUE(ecran.saisir_raccourci());

  // The rival still holds Ctrl+Alt+Space: the default shortcut is refused.
  regler([](Reglages&) {});
  demarrer();
  EXPECT_TRUE(zelto->attendre_ligne(PRIS));
  EXPECT_EQ(client->infobulle(), "Zelto : prêt");
  EXPECT_EQ(quitter(), 0);
  ecran.relacher_raccourci();
}

TEST_F(ApplicationBureau, SansBusDeSessionPasDIconeEtLeProgrammeSArrete) {
  {
    VariableTemporaire bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    zelto.emplace(std::vector<std::string>{"--autostart"});
  }
  EXPECT_EQ(zelto->attendre_fin(), 101);
  const auto& lignes = zelto->lignes();
  EXPECT_NE(std::find_if(lignes.begin(), lignes.end(),
                         [](const std::string& l) {
                           return l.starts_with("préparation de l’application : icône de la zone de notification : ");
                         }),
            lignes.end());
}

// A start while the program runs hands over to it and ends: no second tray
// item, window or shortcut grab. A start from the menu or a terminal brings
// the running program's window forward with the focus; one at login leaves it
// as it is. The file mode is no interface and runs beside it.
TEST_F(ApplicationBureau, UnSecondDemarrageConfieLaMainAuProgrammeLance) {
  auto& c = demarrer({"--autostart"});
  const auto fenetre = ecran.fenetre(zelto->pid());
  ASSERT_TRUE(fenetre);
  ASSERT_TRUE(finit_par([&] { return !ecran.visible(*fenetre); }));
  const auto fin = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), binaire_zelto().string());
    ProcessusFils second(arguments, banc.temporaire / "second.log");
    return second.attendre_fin(60s);
  };

  EXPECT_EQ(fin({"--autostart"}), 0) << lire(banc.temporaire / "second.log");
  EXPECT_FALSE(ecran.visible(*fenetre));

  EXPECT_EQ(fin({}), 0) << lire(banc.temporaire / "second.log");
  EXPECT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  EXPECT_TRUE(finit_par([&] { return ecran.focus() == *fenetre; }));

  EXPECT_EQ(observateur->items().size(), 1u);
  EXPECT_EQ(c.infobulle(), "Zelto : prêt");
  EXPECT_FALSE(ecran.saisir_raccourci()) << "the shortcut is still the first program's";

  const auto fichier =
      executer({binaire_zelto().string(), (donnees_test() / "dictee" / "conversions.wav").string(), "-q"});
  EXPECT_EQ(fichier.statut, 0) << fichier.erreur;
  EXPECT_EQ(fichier.sortie, "bonjour\n");
  EXPECT_EQ(quitter(), 0);

  // Once it has ended, a start is the first again.
  demarrer({"--autostart"});
  EXPECT_EQ(quitter(), 0);
}

// The name held by a program that is not Zelto's (it serves no activation):
// a start says so and ends with 101 rather than run a second tray beside it.
TEST_F(ApplicationBureau, LeNomTenuParUnProgrammeQuiNeRepondPas) {
  ProcessusFils tenant({"/usr/bin/python3", "-c",
                        "from gi.repository import Gio, GLib\n"
                        "Gio.bus_own_name(Gio.BusType.SESSION, 'org.malvorenta.zelto.desktop', 0, None,\n"
                        "                 lambda c, n: print('pret', flush=True), None)\n"
                        "GLib.MainLoop().run()\n"});
  ASSERT_EQ(tenant.lire_ligne(20s), "pret");
  zelto.emplace();
  EXPECT_EQ(zelto->attendre_fin(), 101);
  const auto& lignes = zelto->lignes();
  ASSERT_EQ(lignes.size(), 1u) << testing::PrintToString(lignes);
  EXPECT_TRUE(
      lignes[0].starts_with("zelto: l'interface n'a pas pu demarrer : le programme déjà lancé ne répond pas : "))
      << lignes[0];
  EXPECT_TRUE(observateur->items().empty());
}

// Activate on the running program, as any client of the session bus may call
// it, with at most one platform datum; the D-Bus error's name, or "".
std::string activer(const char* cle = nullptr, const std::string& valeur = {}) {
  ErreurG erreur;
  const auto bus = reprendre(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, erreur));
  if (!bus) return erreur.message();
  GVariantBuilder donnees;
  g_variant_builder_init(&donnees, G_VARIANT_TYPE_VARDICT);
  if (cle != nullptr) g_variant_builder_add(&donnees, "{sv}", cle, g_variant_new_string(valeur.c_str()));
  const VariantG reponse(g_dbus_connection_call_sync(bus.get(), "org.malvorenta.zelto.desktop",
                                                     "/org/malvorenta/zelto/desktop", "org.freedesktop.Application",
                                                     "Activate", g_variant_new("(a{sv})", &donnees), nullptr,
                                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 120000, nullptr, erreur));
  if (reponse) return {};
  const ChaineG nom(g_dbus_error_get_remote_error(erreur.get()));
  return nom ? nom.get() : erreur.message();
}

// A start-up identifier or an activation token of 17 MB, which the X server
// would refuse and end the program for, is set aside with one line; the
// program runs on and answers the next activation.
TEST_F(ApplicationBureau, DesDonneesDActivationDemesureesSontMisesDeCote) {
  demarrer({"--autostart"});
  const auto fenetre = ecran.fenetre(zelto->pid());
  ASSERT_TRUE(fenetre);
  const std::string enorme(17 * 1024 * 1024, '1');
  struct Cas {
    const char* cle;
    std::string valeur;
    const char* libelle;
  };
  const Cas cas[] = {
      {"activation-token", enorme, "jeton d’activation"},
      {"desktop-startup-id", "_TIME" + enorme, "identifiant de démarrage"},
      {"desktop-startup-id", "zelto\nsecond_TIME1", "identifiant de démarrage"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cle);
    ASSERT_EQ(activer(c.cle, c.valeur), "");
    EXPECT_TRUE(zelto->attendre_ligne(
        fmt::format("activation : {} ignoré ({} octets, texte ASCII imprimable d’au plus 256 attendu)", c.libelle,
                    c.valeur.size())))
        << testing::PrintToString(zelto->lignes());
  }
  // Still running, and the window comes at a plain activation after a close.
  ASSERT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  ecran.fermer(*fenetre);
  ASSERT_TRUE(finit_par([&] { return !ecran.visible(*fenetre); }));
  EXPECT_EQ(activer("desktop-startup-id", "_TIME0"), "");
  EXPECT_TRUE(finit_par([&] { return ecran.visible(*fenetre); }));
  EXPECT_EQ(client->infobulle(), "Zelto : prêt");
  EXPECT_EQ(quitter(), 0);
}

// A running program that is stopped answers nothing: a later start waits for
// it once, briefly, then says so in French and ends with 101.
TEST_F(ApplicationBureau, UnProgrammeArreteNeRetientPasUnSecondDemarrage) {
  demarrer({"--autostart"});
  ASSERT_EQ(::kill(zelto->pid(), SIGSTOP), 0);
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::vector<std::string> ligne{binaire_zelto().string()};
    ligne.insert(ligne.end(), arguments.begin(), arguments.end());
    const auto journal = banc.temporaire / fmt::format("second-{}.log", arguments.size());
    ProcessusFils second(ligne, journal);
    EXPECT_EQ(second.attendre_fin(120s), 101);
    EXPECT_EQ(lire(journal),
              "zelto: l'interface n'a pas pu demarrer : le programme déjà lancé ne répond pas : aucune réponse en "
              "5 s\n");
  }
  ASSERT_EQ(::kill(zelto->pid(), SIGCONT), 0);
  EXPECT_EQ(observateur->items().size(), 1u);
  EXPECT_EQ(quitter(), 0);
}

// A bus that takes the connection but never says a word (its socket listens
// and never accepts) cannot hold a start for ever.
TEST_F(ApplicationBureau, UnBusMuetNeRetientPasLeDemarrage) {
  DossierTemporaire dossier;
  const auto chemin = dossier / "bus";
  Descripteur muet{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  ASSERT_TRUE(muet.valide());
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  ASSERT_LT(chemin.string().size(), sizeof adresse.sun_path);
  std::strcpy(adresse.sun_path, chemin.c_str());
  ASSERT_EQ(::bind(muet.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
  ASSERT_EQ(::listen(muet.get(), 16), 0);
  for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    {
      VariableTemporaire bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + chemin.string());
      zelto.emplace(arguments);
    }
    EXPECT_EQ(zelto->attendre_fin(120s), 101);
    EXPECT_EQ(zelto->lignes(), std::vector<std::string>{"zelto: l'interface n'a pas pu demarrer : le bus de session ne "
                                                        "répond pas (aucune réponse en 5 s)"});
  }
  EXPECT_TRUE(observateur->items().empty());
}

// A FIFO where the settings file should be would hold the start-up in open()
// for ever: the program starts on the defaults instead.
TEST_F(ApplicationBureau, UneFileNommeeALaPlaceDesReglagesLesDefauts) {
  const std::filesystem::path reglages = chemin_fichier_reglages();
  ASSERT_TRUE(std::filesystem::remove(reglages));
  ASSERT_EQ(::mkfifo(reglages.c_str(), 0600), 0);
  auto& c = demarrer();
  EXPECT_EQ(c.infobulle(), "Zelto : prêt");
  EXPECT_TRUE(zelto->attendre_ligne("raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »"));
  EXPECT_EQ(quitter(), 0);
}

TEST_F(ApplicationBureau, TenirLeRaccourciUnAppuiUnRelachement) {
  demarrer({"--autostart"});
  ASSERT_TRUE(executer({"xdotool", "keydown", "ctrl+alt+space"}).statut == 0);
  ASSERT_TRUE(zelto->attendre_ligne("raccourci : appui"));
  // The hold is the scenario: Xvfb repeats the key meanwhile.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(executer({"xdotool", "keyup", "ctrl+alt+space"}).statut == 0);
  ASSERT_TRUE(zelto->attendre_ligne("raccourci : relâchement"));
  ASSERT_TRUE(attendre_infobulle("Zelto : prêt"));
  EXPECT_EQ(quitter(), 0);
  const auto& lignes = zelto->lignes();
  EXPECT_EQ(std::count(lignes.begin(), lignes.end(), "raccourci : appui"), 1);
  EXPECT_EQ(std::count(lignes.begin(), lignes.end(), "raccourci : relâchement"), 1);
}

// As a user: hold Ctrl+Alt+Space in another application's window, speak, let
// go; the sentence is typed there, kept in the history, and the tray went
// red, amber, grey.
TEST_F(ApplicationBureau, PousserPourParlerDansUneAutreFenetre) {
  parole_brute(banc.alsa / ".", banc.micro(), {"-e", "signed-integer", "-b", "16"});
  ecrire(banc.moteur() / "sortie", "bonjour, ceci est un essai de dictée avec Zelto\n");
  ecrire(banc.moteur() / "retenir-1", "");  // the engine waits: the amber state lasts
  demarrer({"--autostart"});
  CibleSaisie cible;

  ASSERT_TRUE(executer({"xdotool", "keydown", "ctrl+alt+space"}).statut == 0);
  ASSERT_TRUE(attendre_infobulle("Zelto : enregistrement"));
  EXPECT_EQ(centre_icone(), ROUGE);
  ASSERT_TRUE(micro_lu());
  ASSERT_TRUE(executer({"xdotool", "keyup", "ctrl+alt+space"}).statut == 0);
  ASSERT_TRUE(attendre_infobulle("Zelto : transcription en cours"));
  EXPECT_EQ(centre_icone(), AMBRE);
  std::filesystem::remove(banc.moteur() / "retenir-1");
  ASSERT_TRUE(attendre_infobulle("Zelto : prêt"));
  EXPECT_EQ(centre_icone(), GRIS);

  EXPECT_EQ(cible.ligne_suivante(), "Bonjour, ceci est un essai de dictée avec Zelto");
  const auto historique = lire_historique();
  ASSERT_EQ(historique.size(), 1u);
  EXPECT_EQ(historique[0].text, "bonjour, ceci est un essai de dictée avec Zelto");
  EXPECT_EQ(quitter(), 0);
}

}  // namespace
}  // namespace zelto::test
