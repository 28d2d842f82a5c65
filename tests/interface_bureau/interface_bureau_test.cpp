// The application's window and page driven through WebDriver (zelto-pilotable
// under WebKitWebDriver) on a private Xvfb and session bus, read back with the
// X tools: geometry, decorations, fonts, the content security policy, the
// bridge's refusals, and a screenshot kept in the build folder.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "modeles/catalogue.hpp"
#include "support/outils.hpp"
#include "support/session_bureau.hpp"
#include "support/webdriver.hpp"

namespace zelto::test {
namespace {

using json = nlohmann::json;

// Calls the bridge from the page, as its client does; the promise's value, or
// {erreur: the rejection's text}.
const char* const APPEL = R"(
  const [commande, args, fini] = arguments;
  window.webkit.messageHandlers.zelto.postMessage({commande, arguments: args})
    .then(v => fini({ok: v === undefined ? null : v}), e => fini({erreur: e.message}));)";

struct Geometrie {
  std::string id;
  int largeur = 0, hauteur = 0, x = 0, y = 0;
};

// The application's top-level window as the X server sees it.
std::optional<Geometrie> fenetre_zelto() {
  const auto arbre = executer({"xwininfo", "-root", "-tree"});
  static const std::regex ligne(R"re((0x[0-9a-f]+) "Zelto": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  std::smatch m;
  if (!std::regex_search(arbre.sortie, m, ligne)) return std::nullopt;
  return Geometrie{m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
}

class InterfaceBureau : public ::testing::Test {
 protected:
  InterfaceBureau() {
    SessionBureau::partagee();
    pilote.emplace(ZELTO_PILOTABLE);
    // The page is ready once its fonts are and its entry motion has ended.
    pilote->executer_async(R"(
      const fini = arguments[0];
      document.fonts.ready
        .then(() => Promise.all(document.getAnimations().map(a => a.finished)))
        .then(() => fini(true));)");
  }

  json appeler(const std::string& commande, const json& arguments = json::object()) {
    return pilote->executer_async(APPEL, json::array({commande, arguments}));
  }

  DossierTemporaire maison;
  VariableTemporaire session{"XDG_SESSION_TYPE", "x11"};
  VariableTemporaire home{"HOME", maison.chemin().string()};
  VariableTemporaire config{"XDG_CONFIG_HOME", (maison / "config").string()};
  VariableTemporaire donnees{"XDG_DATA_HOME", (maison / "donnees").string()};
  std::optional<SessionWebDriver> pilote;
};

TEST_F(InterfaceBureau, FenetreCentreeSansDecorationsAvecSaTailleMinimale) {
  const auto fenetre = fenetre_zelto();
  ASSERT_TRUE(fenetre);
  EXPECT_EQ(fenetre->largeur, 560);
  EXPECT_EQ(fenetre->hauteur, 640);
  EXPECT_EQ(fenetre->x, (1280 - 560) / 2);
  EXPECT_EQ(fenetre->y, (1024 - 640) / 2);
  const auto indications = executer({"xprop", "-id", fenetre->id, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS", "WM_NAME"});
  EXPECT_NE(indications.sortie.find("program specified minimum size: 460 by 420"), std::string::npos)
      << indications.sortie;
  // Motif hints: flags, functions, decorations; GDK sets decorations to 0.
  EXPECT_TRUE(
      std::regex_search(indications.sortie, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0)")))
      << indications.sortie;
  EXPECT_NE(indications.sortie.find("WM_NAME(STRING) = \"Zelto\""), std::string::npos) << indications.sortie;
}

TEST_F(InterfaceBureau, LaPageChargeSesPolicesEtSonStyle) {
  const auto polices = pilote->executer(R"(
    return ["16px Fraunces", "600 16px Fraunces", "14px 'IBM Plex Sans'", "11px 'IBM Plex Mono'",
            "500 11px 'IBM Plex Mono'"].map(p => document.fonts.check(p));)");
  EXPECT_EQ(polices, json::array({true, true, true, true, true}));
  const auto chargees = pilote->executer(
      "return [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family.replaceAll('\"', ''));");
  for (const char* famille : {"Fraunces", "IBM Plex Sans", "IBM Plex Mono"})
    EXPECT_NE(std::find(chargees.begin(), chargees.end(), famille), chargees.end()) << famille << " " << chargees;
  EXPECT_EQ(pilote->executer("return getComputedStyle(document.body).backgroundColor;"), "rgb(14, 14, 22)");
  EXPECT_EQ(pilote->executer("return location.href;"), "zelto://localhost/index.html");
}

TEST_F(InterfaceBureau, LaPolitiqueBloqueLeReseauEtLaisseLesImagesData) {
  EcouteurHttp serveur;
  const auto essais = pilote->executer_async(
      R"(
    const [image, police, script, fini] = arguments;
    const violations = [];
    document.addEventListener("securitypolicyviolation", e => violations.push(e.violatedDirective));
    const charger = (element, attribut, adresse) => new Promise(ok => {
      element.onload = () => ok("chargé");
      element.onerror = () => ok("bloqué");
      element[attribut] = adresse;
      if (element.tagName === "SCRIPT") document.head.append(element);
    });
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    Promise.all([
      charger(new Image(), "src", pixel),
      charger(new Image(), "src", image),
      new FontFace("Distante", `url(${police})`).load().then(() => "chargé", () => "bloqué"),
      charger(document.createElement("script"), "src", script),
    ]).then(resultats => setTimeout(() => fini({resultats, violations}), 0));)",
      json::array({serveur.url("image.png"), serveur.url("police.woff2"), serveur.url("script.js")}));
  EXPECT_EQ(essais.at("resultats"), json::array({"chargé", "bloqué", "bloqué", "bloqué"})) << essais;
  EXPECT_EQ(serveur.connexions(), 0);
  // The listener does answer: what kept the page away was the policy.
  EXPECT_EQ(executer({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", serveur.url("x")}).sortie, "200");
  EXPECT_EQ(serveur.connexions(), 1);
}

TEST_F(InterfaceBureau, LePontRefuseCeQueLaFenetreNAccordePas) {
  EXPECT_EQ(appeler("shell:window|minimize"), json({{"ok", nullptr}}));
  EXPECT_EQ(appeler("shell:window|close"),
            json({{"erreur", "Commande non autorisée pour la fenêtre « main » : shell:window|close"}}));
  EXPECT_EQ(appeler("shell:window|set_size", {{"largeur", 100}, {"hauteur", 100}}),
            json({{"erreur", "Commande non autorisée pour la fenêtre « main » : shell:window|set_size"}}));
  EXPECT_EQ(appeler("commande_inventee"), json({{"erreur", "Commande inconnue : commande_inventee"}}));
  const auto fenetre = fenetre_zelto();
  ASSERT_TRUE(fenetre);
  EXPECT_EQ(appeler("shell:window|hide"), json({{"ok", nullptr}}));
  EXPECT_NE(executer({"xwininfo", "-id", fenetre->id}).sortie.find("Map State: IsUnMapped"), std::string::npos);
}

TEST_F(InterfaceBureau, LesCommandesDeLaPageRepondentParLePont) {
  EXPECT_EQ(appeler("etat_plateforme"),
            json({{"ok", {{"version", "0.2.0"}, {"plateforme", "Linux"}, {"injection", "X11"}}}}));
  EXPECT_EQ(appeler("supprimer_modele", {{"identifiant", 5}}),
            json({{"erreur",
                   "Argument « identifiant » invalide pour « supprimer_modele » : invalid type: integer `5`, "
                   "expected a string"}}));
  EXPECT_EQ(appeler("Lire_reglages"), json({{"erreur", "Commande inconnue : Lire_reglages"}}));
  // A settings record that the reader refuses: the position is in the page's own text.
  EXPECT_EQ(appeler("ecrire_reglages", {{"reglages", {{"threads", "quatre"}}}}),
            json({{"erreur",
                   "Argument « reglages » invalide pour « ecrire_reglages » : invalid type: string "
                   "\"quatre\", expected u32 at line 1 column 31"}}));
  // An asynchronous command, answered from a worker.
  EXPECT_EQ(appeler("prechauffer", {{"identifiant", "linux-x64-cpu"}}), json({{"ok", false}}));
  EXPECT_EQ(appeler("choisir_modele", {{"identifiant", "inconnu"}}), json({{"erreur", "Modèle inconnu"}}));
  const auto reglages = appeler("lire_reglages", {{"ignore", true}});
  EXPECT_EQ(reglages.at("ok").at("hotkey"), "Ctrl+Alt+Space") << reglages;
  EXPECT_EQ(appeler("chemin_reglages"),
            json({{"ok", (maison / "config" / "org.malvorenta.zelto.desktop" / "reglages.json").string()}}));
}

// The probe of an installed engine waits for its "--help": an engine that
// hangs there holds neither the window nor the page's other calls.
TEST_F(InterfaceBureau, UnMoteurQuiNeRepondPasNeRetientPasLesAutresCommandes) {
  const auto moteur = maison / "donnees" / "org.malvorenta.zelto.desktop" / "moteurs" / "linux-x64-cpu";
  std::filesystem::create_directories(moteur);
  ecrire(moteur / "whisper-cli",
         "#!/bin/sh\n"
         "while [ -e \"$0.retenir\" ]; do sleep 0.05; done\n"
         "echo 'load_backend: loaded CPU backend' >&2\n");
  std::filesystem::permissions(moteur / "whisper-cli", std::filesystem::perms::owner_all);
  ecrire(moteur / "whisper-cli.retenir", "");
  ecrire(moteur / "installe.empreinte", CATALOGUE_MOTEURS[0].empreinte);

  const auto pendant = pilote->executer_async(R"(
    const fini = arguments[0];
    const appel = (commande) => window.webkit.messageHandlers.zelto.postMessage({commande, arguments: {}});
    window.moteurs_repondus = false;
    window.moteurs = appel('etat_moteurs').then(v => { window.moteurs_repondus = true; return v; });
    appel('etat_plateforme').then(p => fini({plateforme: p.plateforme, moteurs_repondus: window.moteurs_repondus}));)");
  // etat_plateforme is a body of the main thread: it answered while the probe waited.
  EXPECT_EQ(pendant, json({{"plateforme", "Linux"}, {"moteurs_repondus", false}}));

  std::filesystem::remove(moteur / "whisper-cli.retenir");
  const auto moteurs = pilote->executer_async("const fini = arguments[0]; window.moteurs.then(fini);");
  ASSERT_EQ(moteurs.size(), 1u) << moteurs;
  EXPECT_EQ(moteurs[0].at("installe"), true);
}

TEST_F(InterfaceBureau, CaptureDeLaFenetreAvecSonBandeauEtSonFond) {
  const auto fenetre = fenetre_zelto();
  ASSERT_TRUE(fenetre);
  std::filesystem::create_directories(ZELTO_ARTEFACTS);
  const std::filesystem::path capture = std::filesystem::path(ZELTO_ARTEFACTS) / "fenetre.png";
  const auto proche = [](std::array<int, 3> lu, std::array<int, 3> attendu, int ecart) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(lu[i] - attendu[i]) > ecart) return false;
    return true;
  };
  // The page's frames reach the screen some time after the page is ready in
  // the web process: captured again until the window is no longer GTK's bare
  // background and two captures in a row show the same pixels (a minute at most).
  const std::array<int, 3> vide{246, 245, 244};
  const std::string zone = std::to_string(fenetre->largeur) + "x" + std::to_string(fenetre->hauteur) + "+" +
                           std::to_string(fenetre->x) + "+" + std::to_string(fenetre->y);
  std::string precedente;
  for (int essai = 0; essai < 300; ++essai) {
    ASSERT_EQ(executer({"import", "-window", "root", capture.string()}).statut, 0);
    auto pixels = executer({"convert", capture.string(), "-crop", zone, "rgb:-"}).sortie;
    if (pixel(capture, fenetre->x + 8, fenetre->y + 630) != vide && pixels == precedente) break;
    precedente = std::move(pixels);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Header band: a gradient from #22222f to #1a1a28, 44 px high, left of the
  // title and right of the status text.
  for (const int y : {4, 22, 40}) {
    const auto lu = pixel(capture, fenetre->x + 250, fenetre->y + y);
    EXPECT_TRUE(proche(lu, {30, 30, 43}, 6)) << "band at y=" << y << ": " << lu[0] << "," << lu[1] << "," << lu[2];
  }
  // Page background near the bottom: #0e0e16 under a faint grain.
  const auto fond = pixel(capture, fenetre->x + 8, fenetre->y + 630);
  EXPECT_TRUE(proche(fond, {14, 14, 22}, 6)) << fond[0] << "," << fond[1] << "," << fond[2];
  // Outside the window: the bare root of Xvfb.
  EXPECT_EQ(pixel(capture, fenetre->x - 20, fenetre->y - 20), (std::array<int, 3>{0, 0, 0}));
}

// WebKit's pkg-config exports every symbol of the binaries that link it: the
// inline functions of the standard library instantiated in ours would then
// stand in for WebKit's own copies, and in the sanitizer build our checks ran
// on JavaScriptCore's objects (built without RTTI) and stopped the program.
// (The module's own export list is checked with the command line's tests.)
TEST(InterfaceProduit, LExecutablePilotableNExporteAucunSymboleCxx) {
  const auto symboles = executer({"nm", "-D", "--defined-only", ZELTO_PILOTABLE});
  ASSERT_EQ(symboles.statut, 0) << symboles.erreur;
  EXPECT_NE(symboles.sortie.find(" zelto_lancer_interface\n"), std::string::npos);
  EXPECT_FALSE(std::regex_search(symboles.sortie, std::regex(" _Z"))) << symboles.sortie;
}

// The product binary opens the module beside it and shows the same window;
// WebDriver cannot drive it, which is the point.
TEST(InterfaceProduit, ZeltoOuvreSaFenetreParLeModule) {
  SessionBureau::partagee();
  DossierTemporaire maison;
  VariableTemporaire home{"HOME", maison.chemin().string()};
  ProcessusFils zelto({binaire_zelto().string()}, maison / "erreurs.log");
  // Its own window, found by the process that owns it.
  const auto trouvee = executer({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                 std::to_string(zelto.pid()), "--name", "^Zelto$"});
  ASSERT_EQ(trouvee.statut, 0) << lire(maison / "erreurs.log");
  const auto geometrie = executer({"xwininfo", "-id", trouvee.sortie.substr(0, trouvee.sortie.find('\n'))}).sortie;
  EXPECT_NE(geometrie.find("Width: 560"), std::string::npos) << geometrie;
  EXPECT_NE(geometrie.find("Height: 640"), std::string::npos) << geometrie;
  EXPECT_FALSE(zelto.attendre_fin(std::chrono::milliseconds(0)).has_value()) << "still running";
}

}  // namespace
}  // namespace zelto::test
