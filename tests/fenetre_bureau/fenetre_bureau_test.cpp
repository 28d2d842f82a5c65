// The window keeps its own page: zelto-pilotable under WebKitWebDriver on a
// private Xvfb and session bus, with a loopback HTTP listener standing for
// any other site. Navigations of every kind and drops reach no listener, a
// page or a frame that is not the program's gets nothing from the bridge, a
// killed web process is followed by the page again, and the test program
// ends with its WebDriver session.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/outils.hpp"
#include "support/plateau_essai.hpp"
#include "support/session_bureau.hpp"
#include "support/webdriver.hpp"

namespace zelto::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string PAGE = "zelto://localhost/index.html";

// Calls the bridge from the page, as its client does; the promise's value, or
// {erreur: the rejection's text}.
const char* const APPEL = R"(
  const [commande, args, fini] = arguments;
  window.webkit.messageHandlers.zelto.postMessage({commande, arguments: args})
    .then(v => fini({ok: v === undefined ? null : v}), e => fini({erreur: e.message}));)";

// The processes named `nom` (as /proc/PID/comm gives it) below `ancetre`.
std::vector<pid_t> descendants(pid_t ancetre, const std::string& nom) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> noms;
  for (const auto& entree : fs::directory_iterator("/proc")) {
    const auto texte = entree.path().filename().string();
    if (texte.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entree.path() / "stat");
    std::string contenu;
    std::getline(stat, contenu);
    const auto fin_nom = contenu.rfind(')');
    if (fin_nom == std::string::npos) continue;
    std::istringstream reste(contenu.substr(fin_nom + 2));
    char etat = 0;
    pid_t parent = 0;
    reste >> etat >> parent;
    if (etat == 'Z') continue;
    const pid_t pid = std::stoi(texte);
    parents[pid] = parent;
    noms[pid] = contenu.substr(contenu.find('(') + 1, fin_nom - contenu.find('(') - 1);
  }
  std::vector<pid_t> trouves;
  for (const auto& [pid, nom_pid] : noms) {
    if (nom_pid != nom) continue;
    for (pid_t p = parents[pid]; p > 1; p = parents.count(p) ? parents[p] : 0)
      if (p == ancetre) {
        trouves.push_back(pid);
        break;
      }
  }
  return trouves;
}

bool vivant(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string contenu;
  if (!std::getline(stat, contenu)) return false;
  const auto fin_nom = contenu.rfind(')');
  return fin_nom != std::string::npos && contenu.size() > fin_nom + 2 && contenu[fin_nom + 2] != 'Z';
}

// Waits for `condition`, tested again every 20 ms, for a minute at most.
bool attendre_que(const std::function<bool()>& condition) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Geometrie {
  int largeur = 0, hauteur = 0, x = 0, y = 0;
};

// The application's top-level window as the X server sees it.
std::optional<Geometrie> fenetre_zelto() {
  const auto arbre = executer({"xwininfo", "-root", "-tree"});
  static const std::regex ligne(R"re(0x[0-9a-f]+ "Zelto": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  std::smatch m;
  if (!std::regex_search(arbre.sortie, m, ligne)) return std::nullopt;
  return Geometrie{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// Captures the window into the build's artefacts, until it is neither GTK's
// bare background nor the white of a new document not yet painted (a page
// reloaded under load can show it for a while) and two captures in a row
// agree (a minute at most); true
// when a pixel near its bottom then shows the page's own background, #0e0e16
// under a faint grain.
bool page_dessinee(const std::string& nom) {
  const auto fenetre = fenetre_zelto();
  if (!fenetre) return false;
  std::filesystem::create_directories(ZELTO_ARTEFACTS);
  const auto capture = fs::path(ZELTO_ARTEFACTS) / nom;
  const std::string zone = fmt::format("{}x{}+{}+{}", fenetre->largeur, fenetre->hauteur, fenetre->x, fenetre->y);
  std::string precedent, pixel;
  const bool stable = attendre_que([&] {
    if (executer({"import", "-window", "root", "-crop", zone, "+repage", capture.string()}).statut != 0) return false;
    pixel = executer({"convert", capture.string(), "-crop", "1x1+8+630", "-depth", "8", "txt:-"}).sortie;
    const bool pareil = !precedent.empty() && pixel == precedent;
    precedent = pixel;
    return pareil && pixel.find("(246,245,244") == std::string::npos && pixel.find("(255,255,255") == std::string::npos;
  });
  static const std::regex couleur(R"(\((\d+),(\d+),(\d+))");
  std::smatch m;
  if (!stable || !std::regex_search(pixel, m, couleur)) return false;
  return std::abs(std::stoi(m[1]) - 14) + std::abs(std::stoi(m[2]) - 14) + std::abs(std::stoi(m[3]) - 22) <= 18;
}

// The brightest grey (0 to 1) of a band of rows of a capture.
double eclat_maximal(const fs::path& capture, int largeur, int haut, int hauteur) {
  const auto r = executer({"convert", capture.string(), "-crop", fmt::format("{}x{}+0+{}", largeur, hauteur, haut),
                           "+repage", "-colorspace", "Gray", "-format", "%[fx:maxima]", "info:"});
  return r.statut == 0 ? std::stod(r.sortie) : -1;
}

// Captures the window until two captures in a row agree (a minute at most);
// true when it shows the notice of a delayed load: light text across its
// middle on the page's background, and none of the page's header above it.
bool avis_dessine(const std::string& nom) {
  const auto fenetre = fenetre_zelto();
  if (!fenetre) return false;
  std::filesystem::create_directories(ZELTO_ARTEFACTS);
  const auto capture = fs::path(ZELTO_ARTEFACTS) / nom;
  const std::string zone = fmt::format("{}x{}+{}+{}", fenetre->largeur, fenetre->hauteur, fenetre->x, fenetre->y);
  std::string precedent;
  return attendre_que([&] {
    if (executer({"import", "-window", "root", "-crop", zone, "+repage", capture.string()}).statut != 0) return false;
    const auto signature = executer({"identify", "-format", "%#", capture.string()}).sortie;
    const bool pareil = signature == precedent;
    precedent = signature;
    return pareil && eclat_maximal(capture, fenetre->largeur, 0, 80) < 0.15 &&
           eclat_maximal(capture, fenetre->largeur, fenetre->hauteur / 2 - 40, 80) > 0.6;
  });
}

// zelto-pilotable with its calls and its standard error on the output read
// here, every line kept.
class PilotableJournal {
 public:
  PilotableJournal() : processus_({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZELTO_PILOTABLE, "--appels"}) {}
  // Waits (a minute at most) for the line.
  bool attendre(const std::string& attendue) {
    while (const auto ligne = processus_.lire_ligne(std::chrono::seconds(60))) {
      lignes_.push_back(*ligne);
      if (*ligne == attendue) return true;
    }
    return false;
  }
  // The next line within `delai`, kept.
  std::optional<std::string> ligne(std::chrono::milliseconds delai) {
    auto lue = processus_.lire_ligne(delai);
    if (lue) lignes_.push_back(*lue);
    return lue;
  }
  const std::vector<std::string>& lignes() const { return lignes_; }
  pid_t pid() const { return processus_.pid(); }
  std::optional<int> attendre_fin(std::chrono::milliseconds delai) { return processus_.attendre_fin(delai); }

 private:
  ProcessusFils processus_;
  std::vector<std::string> lignes_;
};

class FenetreBureau : public ::testing::Test {
 protected:
  FenetreBureau() {
    SessionBureau::partagee();
    fs::create_directories(fichier_reglages().parent_path());
    ecrire(fichier_reglages(), REGLAGES);
  }

  void ouvrir(const std::vector<std::string>& arguments = {}) {
    pilote.emplace(ZELTO_PILOTABLE, arguments, journal);
    pilote->executer_async(R"(
      const fini = arguments[0];
      document.fonts.ready.then(() => fini(true));)");
  }

  json appeler(const std::string& commande, const json& arguments = json::object()) {
    return pilote->executer_async(APPEL, json::array({commande, arguments}));
  }

  // Waits until the program's standard error holds `ligne`.
  bool attendre_ligne(const std::string& ligne) {
    return attendre_que([&] { return lire(journal).find(ligne + "\n") != std::string::npos; });
  }

  pid_t pid_application() {
    const auto trouves = descendants(pilote->pid_pilote(), "zelto-pilotable");
    return trouves.size() == 1 ? trouves.front() : -1;
  }

  fs::path fichier_reglages() const { return maison / "config" / "org.malvorenta.zelto.desktop" / "reglages.json"; }

  static constexpr const char* REGLAGES = "{\n  \"hotkey\": \"Ctrl+Shift+F11\",\n  \"auto_enter\": false\n}";

  DossierTemporaire maison;
  fs::path journal = maison / "erreurs.log";
  VariableTemporaire session{"XDG_SESSION_TYPE", "x11"};
  VariableTemporaire home{"HOME", maison.chemin().string()};
  VariableTemporaire config{"XDG_CONFIG_HOME", (maison / "config").string()};
  VariableTemporaire donnees{"XDG_DATA_HOME", (maison / "donnees").string()};
  std::optional<SessionWebDriver> pilote;
};

// Each way a page could be taken elsewhere, towards a listener path of its
// own. The page must stay the same document (its mark survives), at its
// address, with the bridge answering, and no request may reach the listener.
// (For a load asked through the API and for a clicked link, WebKit opens a
// connection ahead while the decision is pending, a preconnection that
// carries nothing and is closed unused.)
TEST_F(FenetreBureau, AucuneNavigationNeQuitteLaPage) {
  ouvrir();
  EcouteurHttp ecouteur;
  enum class Geste { WebDriver, Script, Clic };
  struct Cas {
    const char* nom;
    const char* chemin;
    Geste geste;
    // Run in the page with the address as arguments[0]; for a click, it
    // returns the element to click.
    const char* script;
    const char* refus;  // the line the program writes
  };
  const Cas cas[] = {
      {"navigation WebDriver", "webdriver", Geste::WebDriver, "", "navigation refusée"},
      {"location =", "location", Geste::Script, "location = arguments[0];", "navigation refusée"},
      {"meta refresh", "rafraichir", Geste::Script,
       "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + arguments[0];"
       "document.head.append(m);",
       "navigation refusée"},
      {"formulaire POST", "formulaire", Geste::Script,
       "const f = document.createElement('form'); f.method = 'post'; f.action = arguments[0];"
       "const c = document.createElement('input'); c.name = 'texte'; c.value = 'dicté'; f.append(c);"
       "f.dataset.essai = ''; document.body.append(f); f.submit();",
       "navigation refusée"},
      {"lien cliqué", "lien", Geste::Clic,
       "const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'lien';"
       "a.style.cssText = 'position:fixed;left:100px;top:100px;z-index:99999;padding:20px;background:#fff';"
       "a.dataset.essai = ''; document.body.append(a); return a;",
       "navigation refusée"},
      {"lien target=_blank cliqué", "onglet", Geste::Clic,
       "const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank'; a.textContent = 'onglet';"
       "a.style.cssText = 'position:fixed;left:100px;top:160px;z-index:99999;padding:20px;background:#fff';"
       "a.dataset.essai = ''; document.body.append(a); return a;",
       "nouvelle fenêtre refusée"},
      {"window.open au clic", "fenetre", Geste::Clic,
       "const b = document.createElement('button'); b.textContent = 'ouvrir'; const adresse = arguments[0];"
       "b.addEventListener('click', () => { window.__ouverte = window.open(adresse); });"
       "b.style.cssText = 'position:fixed;left:100px;top:220px;z-index:99999;padding:20px';"
       "b.dataset.essai = ''; document.body.append(b); return b;",
       "nouvelle fenêtre refusée"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string adresse = ecouteur.url(c.chemin);
    pilote->executer("window.__marque = arguments[0];", json::array({c.nom}));
    switch (c.geste) {
      case Geste::WebDriver:
        // The driver would wait for a load that never comes; its answer does
        // not matter, the program's line does.
        pilote->aller_a(adresse, std::chrono::milliseconds(0));
        break;
      case Geste::Script: pilote->executer(c.script, json::array({adresse})); break;
      case Geste::Clic: pilote->cliquer(pilote->executer(c.script, json::array({adresse}))); break;
    }
    ASSERT_TRUE(attendre_ligne(fmt::format("page : {} vers « {} »", c.refus, adresse))) << lire(journal);
    EXPECT_EQ(pilote->executer("return [location.href, window.__marque];"), json::array({PAGE, c.nom}));
    EXPECT_EQ(appeler("etat_plateforme").at("ok").at("version"), "0.2.0");
    EXPECT_EQ(ecouteur.requetes(), std::vector<std::string>{});
  }
  pilote->executer("document.querySelectorAll('[data-essai]').forEach(e => e.remove());");
  EXPECT_TRUE(page_dessinee("fenetre_apres_navigation_refusee.png"));
}

// Drops of a link, a file and a text, dragged with the pointer from another
// application's window, change nothing: no navigation, no text in a field.
TEST_F(FenetreBureau, UnDepotSurLaFenetreNeChangeRien) {
  ouvrir();
  EcouteurHttp ecouteur;
  const auto fenetre = fenetre_zelto();
  ASSERT_TRUE(fenetre);
  // A field of the page's own, empty, where a dropped text would land.
  const auto champ = pilote->executer(R"(
    const c = document.createElement('input');
    c.style.cssText = 'position:fixed;left:40px;top:300px;width:300px;height:40px;z-index:99999';
    document.body.append(c);
    window.__champ = c;
    const r = c.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];)");
  struct Cas {
    const char* nom;
    const char* type;
    std::string donnees;
  };
  const Cas cas[] = {
      {"lien", "text/uri-list", ecouteur.url("depose") + "\r\n"},
      {"fichier", "text/uri-list", "file://" + (maison / "document.html").string() + "\r\n"},
      {"texte", "text/plain", "texte déposé"},
  };
  ecrire(maison / "document.html", "<!doctype html><title>déposé</title>");
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    pilote->executer("window.__marque = arguments[0];", json::array({c.nom}));
    ProcessusFils source({ZELTO_SOURCE_GLISSER, c.type, c.donnees});
    ASSERT_EQ(source.lire_ligne(std::chrono::seconds(60)), "pret");
    const int x = fenetre->x + static_cast<int>(champ[0].get<double>());
    const int y = fenetre->y + static_cast<int>(champ[1].get<double>());
    // Pressed on the source, moved in steps past GTK's drag threshold, over
    // the field, and let go there.
    ASSERT_EQ(executer({"xdotool", "mousemove", "--sync", "100", "50", "mousedown", "1"}).statut, 0);
    for (int pas = 1; pas <= 10; ++pas)
      executer({"xdotool", "mousemove", "--sync", std::to_string(100 + (x - 100) * pas / 10),
                std::to_string(50 + (y - 50) * pas / 10)});
    ASSERT_EQ(source.lire_ligne(std::chrono::seconds(60)), "debut");
    executer({"xdotool", "mousemove", "--sync", std::to_string(x + 2), std::to_string(y)});
    ASSERT_EQ(executer({"xdotool", "mouseup", "1"}).statut, 0);
    EXPECT_EQ(source.lire_ligne(std::chrono::seconds(60)), "fin refusee");
    EXPECT_EQ(pilote->executer("return [location.href, window.__marque, window.__champ.value];"),
              json::array({PAGE, c.nom, ""}));
    EXPECT_EQ(appeler("etat_plateforme").at("ok").at("version"), "0.2.0");
    EXPECT_EQ(ecouteur.connexions(), 0);
  }
}

// A frame inside the program's page, and a page from elsewhere in the window
// (which only the test build can show), get the refusal for every call, and
// nothing runs: the settings file stays as it was and the window stays shown.
TEST_F(FenetreBureau, UnCadreOuUnePageEtrangereNObtiennentRienDuPont) {
  // The foreign page posts as the program's page would, and with a made-up mark.
  EcouteurHttp etranger("<!doctype html><html><head><title>ailleurs</title></head><body>ailleurs</body></html>");
  const std::string origine = "http://127.0.0.1:" + std::to_string(etranger.port());
  ouvrir({"--origine", origine});
  ASSERT_EQ(appeler("etat_plateforme").at("ok").at("version"), "0.2.0");

  struct Commande {
    std::string nom;
    json arguments;
  };
  const Commande commandes[] = {
      {"ecrire_reglages", {{"reglages", {{"hotkey", "Ctrl+Alt+F1"}, {"auto_enter", true}}}}},
      {"chemin_reglages", json::object()},
      {"etat_historique", json::object()},
      {"shell:window|hide", json::object()},
  };
  const auto essayer = [&](const char* ou, const char* comment) {
    for (const auto& commande : commandes) {
      SCOPED_TRACE(std::string(ou) + " " + comment + " " + commande.nom);
      const auto r = pilote->executer_async(std::string(R"(
            const [commande, args, fini] = arguments;
            const cadre = document.querySelector('iframe');
            const fenetre = cadre ? cadre.contentWindow : window;
            const message = {commande, arguments: args};
            if ()") + comment + R"() message.jeton = '0123456789abcdef0123456789abcdef';
            fenetre.webkit.messageHandlers.zelto.postMessage(message)
              .then(v => fini({ok: v === undefined ? null : v}), e => fini({erreur: e.message}));)",
                                            json::array({commande.nom, commande.arguments}));
      EXPECT_EQ(r, json({{"erreur", "Commande refusée hors de la page de l’application : " + commande.nom}}));
    }
  };

  // A frame of the program's own origin has the handler but not the mark.
  pilote->executer("document.body.append(document.createElement('iframe'));");
  essayer("cadre", "false");
  essayer("cadre", "true");
  pilote->executer("document.querySelector('iframe').remove();");
  EXPECT_EQ(appeler("etat_plateforme").at("ok").at("version"), "0.2.0");

  ASSERT_EQ(pilote->aller_a(etranger.url("page.html")), std::nullopt);
  ASSERT_EQ(pilote->executer("return location.href;"), etranger.url("page.html"));
  essayer("page étrangère", "false");
  essayer("page étrangère", "true");

  EXPECT_EQ(lire(fichier_reglages()), REGLAGES);
  const auto fenetre = fenetre_zelto();
  ASSERT_TRUE(fenetre);
  EXPECT_NE(executer({"xwininfo", "-name", "Zelto"}).sortie.find("Map State: IsViewable"), std::string::npos);
}

// The program's own web process killed: the program says so on standard
// error and loads its page again, which starts anew and calls the bridge.
// Run without WebDriver, which ends its session when the page's process dies.
TEST_F(FenetreBureau, LaPageRevientApresLaMortDeSonProcessusWeb) {
  PilotableJournal zelto;
  ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
  for (int fois = 1; fois <= 2; ++fois) {
    SCOPED_TRACE(fois);
    const auto avant = descendants(zelto.pid(), "WebKitWebProces");
    ASSERT_EQ(avant.size(), 1u);
    ASSERT_EQ(::kill(avant.front(), SIGKILL), 0);
    ASSERT_TRUE(zelto.attendre("page : processus web arrêté (plantage), la page est chargée à nouveau"))
        << ::testing::PrintToString(zelto.lignes());
    // A new document in a new process, marked again: its calls are served.
    ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
    const auto apres = descendants(zelto.pid(), "WebKitWebProces");
    ASSERT_EQ(apres.size(), 1u);
    EXPECT_NE(apres, avant);
  }
  EXPECT_TRUE(vivant(zelto.pid()));
  // What the user sees: the page drawn again, not a grey rectangle.
  EXPECT_TRUE(page_dessinee("fenetre_apres_plantage.png"));
}

// The page's own calls that the bridge cannot take, posted as page code
// would: a call that is no object is ill-formed, and one that cannot be read
// names its command whatever the order of its keys.
TEST_F(FenetreBureau, LesRefusDuPontDisentPourquoi) {
  ouvrir();
  const std::string non_objet = "Appel invalide : un objet {commande, arguments} est attendu";
  const std::string illisible = "Appel illisible pour « lire_reglages » : texte Unicode invalide dans « arguments.a »";
  struct Cas {
    const char* message;  // JavaScript
    std::string texte;
  };
  const Cas cas[] = {
      {"'lire_reglages'", non_objet},
      {"3", non_objet},
      {"null", non_objet},
      {"undefined", non_objet},
      {"{commande: 'lire_reglages', arguments: {a: '\\udc00'}}", illisible},
      {"{arguments: {a: '\\udc00'}, commande: 'lire_reglages'}", illisible},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    const auto r = pilote->executer_async(fmt::format(R"(
        const fini = arguments[arguments.length - 1];
        window.webkit.messageHandlers.zelto.postMessage({})
          .then(v => fini({{ok: v === undefined ? null : v}}), e => fini({{erreur: e.message}}));)",
                                                      c.message));
    EXPECT_EQ(r, json({{"erreur", c.texte}}));
  }
  EXPECT_EQ(appeler("etat_plateforme").at("ok").at("version"), "0.2.0");
}

// A web process that stops answering without dying (stopped here) is ended
// and the page loaded again, as after a crash. The silence shows when the
// user acts on the window: clicks in it (the pointer already there; the
// stopped page takes none), then keys, until the program says so.
TEST_F(FenetreBureau, LaPageRevientQuandSonProcessusWebNeRepondPlus) {
  struct Geste {
    const char* nom;
    std::vector<std::string> commande;
  };
  const Geste gestes[] = {{"clic", {"xdotool", "click", "1"}}, {"touche", {"xdotool", "key", "shift"}}};
  PilotableJournal zelto;
  ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
  const auto fenetre = fenetre_zelto();
  ASSERT_TRUE(fenetre);
  ASSERT_EQ(executer({"xdotool", "mousemove", std::to_string(fenetre->x + fenetre->largeur / 2),
                      std::to_string(fenetre->y + fenetre->hauteur / 2)})
                .statut,
            0);
  for (const auto& geste : gestes) {
    SCOPED_TRACE(geste.nom);
    const auto avant = descendants(zelto.pid(), "WebKitWebProces");
    ASSERT_EQ(avant.size(), 1u);
    ASSERT_EQ(::kill(avant.front(), SIGSTOP), 0);
    const std::string sans_reponse = "page : processus web sans réponse depuis 5 s, il est arrêté";
    bool dit = false;
    for (int essai = 0; essai < 120 && !dit; ++essai) {
      executer(geste.commande);
      while (!dit) {
        const auto ligne = zelto.ligne(std::chrono::milliseconds(500));
        if (!ligne) break;
        dit = *ligne == sans_reponse;
      }
    }
    ASSERT_TRUE(dit) << ::testing::PrintToString(zelto.lignes());
    ASSERT_TRUE(zelto.attendre("page : processus web arrêté (sans réponse), la page est chargée à nouveau"))
        << ::testing::PrintToString(zelto.lignes());
    ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
    EXPECT_TRUE(attendre_que([&] { return !vivant(avant.front()); }));
    const auto apres = descendants(zelto.pid(), "WebKitWebProces");
    ASSERT_EQ(apres.size(), 1u);
    EXPECT_NE(apres, avant);
  }
  // A blank frame of the new document may hold still for two captures.
  EXPECT_TRUE(attendre_que([] { return page_dessinee("fenetre_apres_blocage.png"); }));
}

// The third end within a minute: the line counts the ends, the window says
// that the page will come back, and it does after the wait.
TEST_F(FenetreBureau, PendantLAttenteDUnRechargementLaFenetreLeDit) {
  PilotableJournal zelto;
  ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
  for (int fois = 1; fois <= 3; ++fois) {
    SCOPED_TRACE(fois);
    const auto processus = descendants(zelto.pid(), "WebKitWebProces");
    ASSERT_EQ(processus.size(), 1u);
    ASSERT_EQ(::kill(processus.front(), SIGKILL), 0);
    if (fois < 3) {
      ASSERT_TRUE(zelto.attendre("page : processus web arrêté (plantage), la page est chargée à nouveau"));
      ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
    }
  }
  ASSERT_TRUE(
      zelto.attendre("page : processus web arrêté (plantage), 3 fois en moins de 60 s : nouveau chargement dans 30 s"))
      << ::testing::PrintToString(zelto.lignes());
  EXPECT_TRUE(avis_dessine("fenetre_attente_rechargement.png"));
  ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
  // A blank frame of the new document may hold still for two captures.
  EXPECT_TRUE(attendre_que([] { return page_dessinee("fenetre_apres_attente.png"); }));
}

// Started and quit from its tray, the program leaves the web view's files in
// its own folders, private, and nothing named after the executable beside them.
TEST_F(FenetreBureau, LaVueWebGardeSesFichiersDansLesDossiersDuProgramme) {
  ObservateurPlateauFactice observateur;
  PilotableJournal zelto;
  ASSERT_TRUE(zelto.attendre("appel : etat_plateforme")) << ::testing::PrintToString(zelto.lignes());
  const auto inscription = observateur.prochaine_inscription(std::chrono::seconds(60));
  ASSERT_TRUE(inscription);
  ClientPlateau(inscription->expediteur, inscription->service).cliquer("Quitter");
  EXPECT_EQ(zelto.attendre_fin(std::chrono::seconds(60)), 0);

  const fs::path programme = "org.malvorenta.zelto.desktop";
  for (const auto& dossier : {maison / "donnees", maison / ".cache", maison / ".local" / "share"}) {
    if (!fs::exists(dossier)) continue;
    for (const auto& entree : fs::directory_iterator(dossier)) {
      if (entree.path().filename() == programme) continue;
      EXPECT_EQ(entree.path().filename().string().find("zelto"), std::string::npos) << entree.path();
    }
  }
  for (const auto& dossier : {maison / "donnees" / programme / "webkit", maison / ".cache" / programme / "webkit"}) {
    SCOPED_TRACE(dossier);
    struct stat etat {};
    ASSERT_EQ(::stat(dossier.c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 07777, 0700u);
  }
}

// However the WebDriver session ends (deleted by the harness, or its driver
// gone without a word), the test program ends with it and lets go of the
// display's shortcut.
TEST_F(FenetreBureau, LeProgrammeDEssaiFinitAvecSaSessionWebDriver) {
  struct Cas {
    const char* nom;
    std::function<void(SessionWebDriver&)> finir;
  };
  const Cas cas[] = {
      {"DELETE /session", [](SessionWebDriver& s) { s.fermer(); }},
      {"pilote tué", [](SessionWebDriver& s) { ASSERT_EQ(::kill(s.pid_pilote(), SIGKILL), 0); }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ouvrir();
    const pid_t application = pid_application();
    ASSERT_GT(application, 0);
    EXPECT_EQ(appeler("etat_plateforme").at("ok").at("version"), "0.2.0");
    c.finir(*pilote);
    EXPECT_TRUE(attendre_que([&] { return !vivant(application); })) << lire(journal);
    if (vivant(application)) ::kill(application, SIGKILL);
    pilote.reset();
  }
}

}  // namespace
}  // namespace zelto::test
