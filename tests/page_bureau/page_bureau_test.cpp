// The page as a user drives it: zelto-pilotable under WebKitWebDriver on a
// private Xvfb and session bus, the native side real, downloads and the
// engine's archive from the loopback HTTPS server, every effect read back
// from the files the program writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <fstream>

#include "modeles/preparation.hpp"
#include "support/archives.hpp"
#include "support/outils.hpp"
#include "support/serveur_https.hpp"
#include "support/session_bureau.hpp"
#include "support/webdriver.hpp"
#include "telechargement/empreinte.hpp"

namespace zelto::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string IDENTIFIANT_APPLICATION = "org.malvorenta.zelto.desktop";
const std::string TABULATION = "\xEE\x80\x84";  // U+E004, the WebDriver Tab key
const std::string RETOUR_ARRIERE = "\xEE\x80\x83";
const std::string CONTROLE = "\xEE\x80\x89";
const std::string ENTREE = "\xEE\x80\x87";
const std::string ECHAP = "\xEE\x80\x8C";
const std::string BAS = "\xEE\x80\x95";  // U+E015, ArrowDown

std::string aleatoire(std::size_t taille, unsigned graine) {
  std::string octets(taille, '\0');
  unsigned x = graine * 2654435761u + 1;
  for (auto& o : octets) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    o = static_cast<char>(x);
  }
  return octets;
}

std::string empreinte(const fs::path& chemin) { return *empreinte_fichier(chemin); }

// The engine whose archive the test server serves: it names its CPU back-end
// for the probe and prints a line for a transcription. Padding makes the
// archive long enough for progress events at the server's slow pace.
std::string script_moteur() {
  return "#!/bin/sh\n"
         "if [ \"$1\" = --help ]; then\n"
         "  echo 'load_backend: loaded CPU backend from /opt/libggml-cpu.so' >&2\n"
         "  echo 'usage: whisper-cli [options] file0 file1 ...' >&2\n"
         "  exit 0\n"
         "fi\n"
         "echo 'Bonjour.'\n";
}

// The elements that reach past a window's right edge, by tag, id and class:
// a function of the window.
const std::string DEPASSEMENTS = R"J((w => [...w.document.querySelectorAll('body *')]
    .filter(e => e.getClientRects().length > 0 && e.getBoundingClientRect().right > w.innerWidth + 0.5)
    .map(e => [e.tagName.toLowerCase(), e.id, e.className].join(' '))))J";

class PageBureau : public ::testing::Test {
 protected:
  PageBureau() {
    SessionBureau::partagee();
    fs::create_directories(dossier_configuration());
    fs::create_directories(dossier_donnees());
    // The program of the previous test may still hold its shortcut for a
    // moment: each test has one of its own, so every save can register it.
    // One process may run every test, and keys past F12 are not on every keyboard.
    static int numero = 0;
    ecrire_reglages({{"hotkey", fmt::format("Ctrl+Shift+F{}", 1 + numero++ % 12)}});
  }

  fs::path dossier_configuration() const { return maison / "config" / IDENTIFIANT_APPLICATION; }
  fs::path dossier_donnees() const { return maison / "donnees" / IDENTIFIANT_APPLICATION; }
  fs::path dossier_modeles() const { return dossier_donnees() / "modeles"; }
  fs::path fichier_reglages() const { return dossier_configuration() / "reglages.json"; }
  fs::path entree_demarrage() const { return maison / "config" / "autostart" / IDENTIFIANT_APPLICATION; }

  json reglages() const { return json::parse(lire(fichier_reglages())); }
  void ecrire_reglages(const json& modifications) {
    json r = fs::exists(fichier_reglages()) ? reglages() : json::object();
    r.update(modifications);
    ecrire(fichier_reglages(), r.dump(2));
  }

  // Serves three small models and the engine's archive, slowly enough for
  // several progress events, and writes the rows that point at them.
  void servir_catalogue() {
    const auto fichiers = serveur.fichiers();
    const std::vector<std::tuple<std::string, std::string, std::string, std::size_t>> modeles = {
        {"small", "Small", "ggml-small.bin", 1'000'000},
        {"medium", "Medium", "ggml-medium.bin", 4'000'000},
        {"large-v3", "Large v3", "ggml-large-v3.bin", 1'500'000},
    };
    json lignes_modeles = json::array();
    unsigned graine = 1;
    for (const auto& [identifiant, nom, fichier, taille] : modeles) {
      ecrire(fichiers / fichier, aleatoire(taille, graine++));
      lignes_modeles.push_back({{"identifiant", identifiant},
                                {"nom", nom},
                                {"fichier", fichier},
                                {"url", serveur.url("lent/131072/0.05/" + fichier)},
                                {"empreinte", empreinte(fichiers / fichier)},
                                {"description", "Modèle d’essai " + nom + "."},
                                {"taille", taille}});
    }
    const auto archive = fichiers / "whisper-bin-ubuntu-x64.tar.gz";
    ecrire_tar_gz(archive, {{"whisper-bin-ubuntu-x64/", EntreeTar::Type::Dossier, "", 0755},
                            {"whisper-bin-ubuntu-x64/whisper-cli", EntreeTar::Type::Fichier, script_moteur(), 0755},
                            {"whisper-bin-ubuntu-x64/libggml.so", EntreeTar::Type::Fichier, aleatoire(1'200'000, 9)}});
    const json moteur = {{"identifiant", "linux-x64-cpu"},
                         {"nom", "Le processeur"},
                         {"description", "Fonctionne sur toutes les machines."},
                         {"url", serveur.url("lent/131072/0.05/whisper-bin-ubuntu-x64.tar.gz")},
                         {"empreinte", empreinte(archive)},
                         {"prefixe", "whisper-bin-ubuntu-x64/"},
                         {"executable", "whisper-cli"},
                         {"acceleration_attendue", ""},
                         {"raison_indisponible", ""},
                         {"taille", fs::file_size(archive)},
                         {"embarque", false},
                         {"disponible", true}};
    ecrire(catalogue, json{{"modeles", lignes_modeles}, {"moteurs", {moteur}}}.dump(2));
    arguments = {"--catalogue", catalogue.string(), "--autorite", serveur.certificat().string()};
  }

  // Serves the model of rank `rang` at the server's pace `allure` ("BYTES/SECONDS").
  void ralentir_modele(std::size_t rang, const std::string& allure) {
    json lignes = json::parse(lire(catalogue));
    auto& ligne = lignes["modeles"][rang];
    ligne["url"] = serveur.url("lent/" + allure + "/" + ligne["fichier"].get<std::string>());
    ecrire(catalogue, lignes.dump(2));
  }

  // Opens the window and waits for the page's start-up to have its last answer.
  void ouvrir() {
    pilote.emplace(ZELTO_PILOTABLE, arguments);
    pilote->attendre(
        "document.getElementById('chemin-reglages').textContent !== '...' &&"
        " document.querySelectorAll('#modeles .modele').length === 3 &&"
        " document.querySelector('#moteurs > *') && document.getElementById('version').textContent !== '...'");
    // The sections' entrance moves them by a few pixels: positions and
    // screenshots are taken once it is over.
    pilote->executer_async("Promise.all(document.getAnimations().map(a => a.finished)).then(() => arguments[0]());");
    compter_enregistrements();
  }

  json page(const std::string& expression, const json& args = json::array()) {
    return pilote->executer("return " + expression + ";", args);
  }
  std::string texte(const std::string& selecteur) {
    return page("document.querySelector(arguments[0]).textContent", json::array({selecteur})).get<std::string>();
  }
  // A reference to the element, for the driver's own clicks and keys.
  json element(const std::string& selecteur) {
    const json e = page("document.querySelector(arguments[0])", json::array({selecteur}));
    if (e.is_null()) throw std::runtime_error("absent de la page : " + selecteur);
    return e;
  }
  json bouton(const std::string& zone, const std::string& libelle) {
    const json e =
        page("[...document.querySelectorAll(arguments[0] + ' button')].find(b => b.textContent === arguments[1])",
             json::array({zone, libelle}));
    if (e.is_null()) throw std::runtime_error("pas de bouton « " + libelle + " » dans " + zone);
    return e;
  }
  json boutons(const std::string& zone) {
    return page("[...document.querySelectorAll(arguments[0] + ' .modele-actions button')].map(b => b.textContent)",
                json::array({zone}));
  }
  void attendre(const std::string& condition) { pilote->attendre(condition); }
  void attendre_texte(const std::string& selecteur, const std::string& attendu) {
    try {
      pilote->attendre(
          "document.querySelector(" + json(selecteur).dump() + ")?.textContent === " + json(attendu).dump(),
          std::chrono::seconds(20));
    } catch (...) {
      std::cerr << pilote
                       ->executer(
                           "return [document.getElementById('message-modeles').textContent, "
                           "document.getElementById('message-reglages').textContent, "
                           "document.getElementById('modeles').innerText];")
                       .dump()
                << std::endl;
      throw;
    }
  }
  // The page shows a save's outcome once the file is written; the message
  // goes again 1.6 s later, so each one is counted as it appears.
  void compter_enregistrements() {
    pilote->executer(R"(
      window.enregistrements_vus = 0;
      const zone = document.getElementById('message-reglages');
      new MutationObserver(() => {
        if (zone.textContent === 'Réglages enregistrés.') window.enregistrements_vus++;
      }).observe(zone, {subtree: true, childList: true, characterData: true});)");
  }
  json apres_enregistrement() {
    ++enregistrements;
    try {
      pilote->attendre("window.enregistrements_vus >= " + std::to_string(enregistrements), std::chrono::seconds(20));
    } catch (...) {
      std::cerr << page("[window.enregistrements_vus, document.getElementById('message-reglages').textContent]").dump()
                << std::endl;
      throw;
    }
    return reglages();
  }
  int enregistrements = 0;
  // Save after save until the file holds what is wanted; a save that never
  // comes fails the wait.
  json enregistre_quand(const std::function<bool(const json&)>& voulu) {
    for (;;) {
      const json r = apres_enregistrement();
      if (voulu(r)) return r;
    }
  }
  bool dans_la_vue(const std::string& selecteur) {
    return page(
        "(r => r.height > 0 && r.top >= 0 && r.bottom <= "
        "innerHeight)(document.querySelector(arguments[0]).getBoundingClientRect())",
        json::array({selecteur}));
  }

  DossierTemporaire maison;
  VariableTemporaire home{"HOME", maison.chemin().string()};
  VariableTemporaire config{"XDG_CONFIG_HOME", (maison / "config").string()};
  VariableTemporaire donnees{"XDG_DATA_HOME", (maison / "donnees").string()};
  VariableTemporaire session{"XDG_SESSION_TYPE", "x11"};
  ServeurHttps serveur;
  fs::path catalogue = maison / "catalogue.json";
  std::vector<std::string> arguments;
  std::optional<SessionWebDriver> pilote;
};

TEST_F(PageBureau, AuDemarrageLePiedLesCartesEtLesGroupesSontRemplis) {
  ouvrir();
  EXPECT_EQ(page("['version', 'plateforme', 'injection'].map(id => document.getElementById(id).textContent)"),
            json({"0.2.0", "Linux", "X11"}));
  const std::time_t maintenant = std::time(nullptr);
  std::tm local{};
  localtime_r(&maintenant, &local);
  EXPECT_EQ(texte("#signature"), "© " + std::to_string(1900 + local.tm_year) + " Zelto");
  EXPECT_EQ(texte("#chemin-reglages"), fichier_reglages().string());
  EXPECT_EQ(page("[...document.querySelectorAll('#modeles .modele-description')].map(p => p.textContent.split(' "
                 "').slice(-2).join(' '))"),
            json({"488 Mo.", "1,53 Go.", "3,10 Go."}));
  EXPECT_EQ(texte("#moteur-linux-x64-cpu .modele-etat"), "À télécharger, 10 Mo");
  EXPECT_EQ(page("[...document.querySelectorAll('.module fieldset > legend.section')].map(l => l.textContent)"),
            json({"Démarrage", "Capture", "Transcription", "Sortie", "Interface"}));
  EXPECT_EQ(page("document.querySelectorAll('#reglages .reglage').length"), 20);
  // Every face of the style sheet is asked for while the page is parsed, in
  // the mode a font is fetched in, and every one is in use.
  // A face that loads changes no element, so no wait on the document's changes sees it.
  pilote->executer_async("document.fonts.ready.then(() => arguments[0]())");
  const json polices = page(R"J([
    [...document.styleSheets].flatMap(s => [...s.cssRules]).filter(r => r instanceof CSSFontFaceRule)
      .map(r => new URL(/url\("?([^")]+)"?\)/.exec(r.style.getPropertyValue('src'))[1], location.href).href).sort(),
    [...document.querySelectorAll('link[rel=preload][as=font][type="font/woff2"][crossorigin]')].map(l => l.href).sort(),
    [...document.fonts].map(f => f.status)])J");
  EXPECT_EQ(polices[0].size(), 4u);
  EXPECT_EQ(polices[1], polices[0]);
  EXPECT_EQ(polices[2], json(std::vector<std::string>(4, "loaded")));

  // The start-up again in the same view, its calls recorded: the bundle,
  // imported under another address, is a fresh instance of the whole script.
  const json appels = pilote->executer_async(R"(
    const fini = arguments[0];
    const pont = window.webkit.messageHandlers.zelto;
    const poster = pont.postMessage.bind(pont);
    const appels = [];
    let en_cours = 0;
    const silence = () => en_cours === 0 && appels.length >= 14;
    pont.postMessage = (message) => {
      appels.push(message.commande === 'shell:event|listen' ? 'écoute ' + message.arguments.evenement : message.commande);
      en_cours++;
      const reponse = poster(message);
      reponse.finally(() => { en_cours--; if (silence()) fini(appels); });
      return reponse;
    };
    import(new URL(document.querySelector('script[type=module]').src).pathname + '?relance');)");
  ASSERT_GE(appels.size(), 6u);
  EXPECT_EQ(json(std::vector<json>(appels.begin(), appels.begin() + 6)),
            json({"etat_plateforme", "demarrage_automatique", "écoute dictee-probleme", "microphones", "etat_moteurs",
                  "etat_modeles"}));
  std::vector<std::string> suite(appels.begin() + 6, appels.end());
  std::ranges::sort(suite);
  EXPECT_EQ(suite, (std::vector<std::string>{"chemin_reglages", "etat_historique", "lire_reglages",
                                             "reglages_par_defaut", "écoute modele-fin", "écoute modele-progression",
                                             "écoute moteur-fin", "écoute moteur-progression"}));
}

TEST_F(PageBureau, CapturesDeLaPageChargee) {
  ecrire_reglages({{"vocabulary", {"Kerlouan", "RGPD"}},
                   {"substitutions", {{{"from", "stp"}, {"to", "s’il te plaît"}, {"case_sensitive", false}}}},
                   {"history_size", 20},
                   {"show_advanced", true}});
  ecrire(dossier_donnees() / "historique.json", R"([{"at": 1767000000, "text": "Bonjour, ceci est une dictée."}])");
  // A capture device with the long name some USB headsets give themselves.
  ecrire(maison / ".asoundrc",
         "pcm.casque { type null hint { show on description \"Casque USB à micro antibruit, entrée analogique "
         "stéréo de la station d'accueil\" } }\n");
  ouvrir();
  attendre("document.querySelector('#historique li')");
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560.png", pilote->capture());

  // Dark native controls; the device list as wide as a field, its long name cut short.
  EXPECT_EQ(page("getComputedStyle(document.documentElement).colorScheme"), "dark");
  ASSERT_GE(page("document.getElementById('r-microphone').options.length"), 2);
  pilote->executer(R"(
    const liste = document.getElementById('r-microphone');
    liste.value = [...liste.options].find(o => o.text.startsWith('Casque USB')).value;
    liste.dispatchEvent(new Event('input', {bubbles: true}));)");
  EXPECT_EQ(
      enregistre_quand([](const json& r) { return r["microphone"] != ""; })["microphone"].get<std::string>().substr(0,
                                                                                                                    10),
      "Casque USB");
  EXPECT_EQ(page("document.getElementById('r-microphone').offsetWidth"),
            page("document.getElementById('r-language').offsetWidth"));
  EXPECT_EQ(page("getComputedStyle(document.getElementById('r-microphone')).textOverflow"), "ellipsis");
  EXPECT_EQ(
      page("[...document.querySelectorAll('.substitution input[type=text], #r-hotkey')].map(c => "
           "[getComputedStyle(c).height, getComputedStyle(c).backgroundColor])"),
      json::parse(R"J([["32px", "rgb(26, 26, 40)"], ["32px", "rgb(26, 26, 40)"], ["32px", "rgb(26, 26, 40)"]])J"));

  // Every section, at the window's width and at its narrowest.
  const std::vector<std::pair<std::string, std::string>> sections = {
      {"transcription", ".module"},
      {"capture", "#groupe-Capture"},
      {"transcription-reglages", "#groupe-Transcription"},
      {"sortie", "#groupe-Sortie"},
      {"interface", "#groupe-Interface"},
      {"vocabulaire", "#vocabulaire"},
      {"substitutions", "#substitutions"},
      {"historique", "#historique"},
      {"pied", ".pied"},
  };
  for (const int largeur : {560, 460}) {
    pilote->taille_fenetre(largeur, 640);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // Captured once the scrolled page has been painted.
      pilote->executer_async(
          "document.querySelector(arguments[0]).scrollIntoView({block: 'start'});"
          "requestAnimationFrame(() => requestAnimationFrame(arguments[1]));",
          json::array({sections[i].second}));
      ecrire(fs::path(ZELTO_ARTEFACTS) / fmt::format("page-{}-{}-{}.png", largeur, i + 1, sections[i].first),
             pilote->capture());
    }
  }
  pilote->cliquer(bouton("#historique", "Effacer l’historique"));
  attendre("document.querySelector('dialog')?.open");
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-460-confirmation.png", pilote->capture());
  pilote->cliquer(bouton("dialog", "Annuler"));
  attendre("!document.querySelector('dialog')");
  pilote->taille_fenetre(560, 640);

  // The window cannot be narrower than 460: the same page, written into a
  // frame 420 wide over it, has the narrow layout. The bridge serves the top
  // frame alone, so the frame's calls go through the top frame's handler.
  const json cadre = pilote->executer_async(R"(
    const fini = arguments[0];
    const cadre = document.createElement('iframe');
    cadre.style.cssText = 'position: fixed; left: 0; top: 0; width: 420px; height: 640px; border: 0';
    document.body.append(cadre);
    const haut = window.webkit.messageHandlers.zelto;
    Object.getPrototypeOf(cadre.contentWindow.webkit.messageHandlers.zelto).postMessage =
      (message) => haut.postMessage(message);
    fetch('/index.html').then(r => r.text()).then(html => {
      const page = cadre.contentDocument;
      new MutationObserver((_, observateur) => {
        if (!page.querySelector('#historique li')) return;
        observateur.disconnect();
        page.fonts.ready.then(() => fini(cadre));
      }).observe(page, {subtree: true, childList: true});
      page.open();
      page.write(html);
      page.close();
    });)");
  EXPECT_EQ(page("arguments[0].contentWindow.innerWidth", json::array({cadre})), 420);
  EXPECT_EQ(page("getComputedStyle(arguments[0].contentDocument.querySelector('.substitution-fleche')).display",
                 json::array({cadre})),
            "none");
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-420.png", pilote->capture(cadre));
  EXPECT_EQ(page(DEPASSEMENTS + "(arguments[0].contentWindow)", json::array({cadre})), json::array());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    pilote->executer_async(
        "arguments[0].contentDocument.querySelector(arguments[1]).scrollIntoView({block: 'start'});"
        "requestAnimationFrame(() => requestAnimationFrame(arguments[2]));",
        json::array({cadre, sections[i].second}));
    ecrire(fs::path(ZELTO_ARTEFACTS) / fmt::format("page-420-{}-{}.png", i + 1, sections[i].first),
           pilote->capture(cadre));
  }
}

TEST_F(PageBureau, UnRaccourciSaisiEstEnregistreEtPoseUnRaccourciInvalideLeDit) {
  ouvrir();
  const json champ = element("#r-hotkey");
  pilote->cliquer(champ);
  pilote->saisir(champ, CONTROLE + "a" + CONTROLE + "Alt+F9");
  EXPECT_EQ(apres_enregistrement()["hotkey"], "Alt+F9");

  // The new shortcut is the one held: with no model downloaded, the attempt
  // comes back as a dictation problem in the band under the header.
  executer({"xdotool", "keydown", "alt+F9"});
  executer({"xdotool", "keyup", "alt+F9"});
  // The program's text, with the page's non-breaking spaces.
  attendre_texte("#probleme .probleme-texte",
                 "Le modèle «\u00a0small\u00a0» n’est pas téléchargé. Ouvrez les réglages pour l’installer.");

  // A key the program does not know: refused beside the field, never written,
  // and the shortcut before it still held.
  pilote->saisir(champ, CONTROLE + "a" + CONTROLE + "Ctrl+Truc");
  attendre_texte(
      "#r-hotkey-refus",
      "Le raccourci «\u00a0Ctrl+Truc\u00a0» n’est pas valide. Le raccourci «\u00a0Alt+F9\u00a0» reste en place.");
  EXPECT_EQ(page("document.getElementById('r-hotkey').getAttribute('aria-invalid')"), "true");
  EXPECT_EQ(reglages()["hotkey"], "Alt+F9");
  pilote->executer("document.querySelector('#probleme .probleme-texte').textContent = '';");
  executer({"xdotool", "keydown", "alt+F9"});
  executer({"xdotool", "keyup", "alt+F9"});
  // The program's text, with the page's non-breaking spaces.
  attendre_texte("#probleme .probleme-texte",
                 "Le modèle «\u00a0small\u00a0» n’est pas téléchargé. Ouvrez les réglages pour l’installer.");
}

TEST_F(PageBureau, DicteesConserveesVideesDonnentZero) {
  ecrire_reglages({{"history_size", 20}});
  ouvrir();
  const json champ = element("#r-history_size");
  pilote->cliquer(champ);
  pilote->saisir(champ, CONTROLE + "a" + RETOUR_ARRIERE);
  EXPECT_EQ(apres_enregistrement()["history_size"], 0);
  EXPECT_EQ(page("document.getElementById('r-history_size').value"), "");
  pilote->saisir(champ, TABULATION);
  attendre("document.getElementById('r-history_size').value === '0'");
}

// The keys below go through the actions endpoint into whatever has the
// focus, which only clicks and Tab move.
TEST_F(PageBureau, NombreHorsBornesPuisInterrupteurLesDeuxDansLeFichier) {
  ouvrir();
  pilote->cliquer(element("#r-max_duration_s"));
  pilote->taper(CONTROLE + "a" + CONTROLE + "-7");
  pilote->cliquer(element("#r-start_beep"));
  const json r = enregistre_quand([](const json& f) { return f["start_beep"] == false; });
  EXPECT_EQ(r["max_duration_s"], 5);
  EXPECT_EQ(page("document.getElementById('r-max_duration_s').value"), "5");
  EXPECT_FALSE(page("document.getElementById('message-reglages').classList.contains('message-erreur')"));
  // Nothing is wedged: the next change is saved as well.
  pilote->cliquer(element("#r-end_beep"));
  EXPECT_EQ(enregistre_quand([](const json& f) { return f["end_beep"] == false; })["max_duration_s"], 5);
}

TEST_F(PageBureau, VirguleDecimaleSaisieALaFrancaise) {
  ecrire_reglages({{"show_advanced", true}});
  ouvrir();
  pilote->cliquer(element("#r-temperature"));
  pilote->taper(CONTROLE + "a" + CONTROLE + "0,5" + TABULATION);
  enregistre_quand([](const json& r) { return r["temperature"] == 0.5; });
  EXPECT_EQ(page("document.getElementById('r-temperature').value"), "0,5");

  pilote->cliquer(element("#r-max_duration_s"));
  pilote->taper(CONTROLE + "a" + CONTROLE + "12,5" + TABULATION);
  enregistre_quand([](const json& r) { return r["max_duration_s"] == 13; });
  EXPECT_EQ(page("document.getElementById('r-max_duration_s').value"), "13");
  EXPECT_EQ(reglages()["temperature"], 0.5);
}

TEST_F(PageBureau, SubstitutionTapeeChampTabulationChamp) {
  ouvrir();
  const auto focus = [&] { return page("document.activeElement.getAttribute('aria-label')"); };
  pilote->cliquer(bouton("#substitutions", "Ajouter une substitution"));
  EXPECT_EQ(focus(), "Texte recherché, règle 1");
  // The first text's save lands while the second field has the focus.
  pilote->taper("stp" + TABULATION);
  enregistre_quand(
      [](const json& r) { return r["substitutions"].size() == 1 && r["substitutions"][0]["from"] == "stp"; });
  EXPECT_EQ(focus(), "Texte de remplacement, règle 1");
  pilote->taper("s’il te plaît" + TABULATION);
  enregistre_quand([](const json& r) { return r["substitutions"][0]["to"] == "s’il te plaît"; });

  // A second rule typed at full speed, from the add button on.
  pilote->cliquer(bouton("#substitutions", "Ajouter une substitution"));
  pilote->taper("cad" + TABULATION + "c’est-à-dire" + TABULATION);
  const json r = enregistre_quand(
      [](const json& f) { return f["substitutions"].size() == 2 && f["substitutions"][1]["to"] == "c’est-à-dire"; });
  EXPECT_EQ(r["substitutions"], json::parse(R"([{"from":"stp","to":"s’il te plaît","case_sensitive":false},
                                                 {"from":"cad","to":"c’est-à-dire","case_sensitive":false}])"));
  EXPECT_EQ(page("[...document.querySelectorAll('#substitutions .substitution input[type=text]')].map(c => c.value)"),
            json({"stp", "s’il te plaît", "cad", "c’est-à-dire"}));
}

TEST_F(PageBureau, TelechargementSansReseauLeDitEnFrancaisSousLesYeux) {
  servir_catalogue();
  // A server name that no resolver knows, as on a machine without network.
  json lignes = json::parse(lire(catalogue));
  lignes["modeles"][1]["url"] = "https://hote-absent.invalid/ggml-medium.bin";
  ecrire(catalogue, lignes.dump(2));
  ouvrir();
  ASSERT_TRUE(page("document.getElementById('modeles').getBoundingClientRect().bottom > innerHeight"))
      << "the message area must start below the fold";
  pilote->cliquer(bouton("#modele-medium", "Télécharger"));
  // The program's text names the failure already: the page adds no label.
  attendre_texte("#message-modeles",
                 "Téléchargement impossible\u00a0: le serveur «\u00a0hote-absent.invalid\u00a0» est introuvable\u00a0; "
                 "vérifiez la connexion à Internet.");
  EXPECT_TRUE(page("document.getElementById('message-modeles').classList.contains('message-erreur')"));
  EXPECT_TRUE(dans_la_vue("#message-modeles"));
  EXPECT_EQ(boutons("#modele-medium"), json({"Télécharger"}));
  EXPECT_EQ(texte("#modele-medium .modele-etat"), "Absent");
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-echec-telechargement.png", pilote->capture());
}

TEST_F(PageBureau, DatesDeLHistoriqueEnFrancaisQuelleQueSoitLaLangueDuSysteme) {
  const VariableTemporaire langue{"LANG", "C"};
  const VariableTemporaire categories{"LC_ALL", "C"};
  const VariableTemporaire fuseau{"TZ", "Europe/Paris"};
  ecrire_reglages({{"history_size", 20}});
  ecrire(dossier_donnees() / "historique.json", R"([{"at": 1767000000, "text": "Bonjour."}])");
  ouvrir();
  attendre("document.querySelector('#historique time')");
  EXPECT_EQ(texte("#historique time"), "29/12/2025 10:20:00");
  // The view's own habits are not French here.
  EXPECT_NE(page("new Date(1767000000000).toLocaleString()"), "29/12/2025 10:20:00");
}

TEST_F(PageBureau, UnProgrammeQuiNeDemarrePasSeReinstalle) {
  servir_catalogue();
  // Installed with its marker, but it names no back-end when probed.
  const fs::path dossier = dossier_donnees() / "moteurs" / "linux-x64-cpu";
  fs::create_directories(dossier);
  ecrire(dossier / "whisper-cli", "#!/bin/sh\necho 'usage: whisper-cli [options]' >&2\n");
  fs::permissions(dossier / "whisper-cli", fs::perms::owner_all);
  ecrire(dossier / "installe.empreinte", empreinte(serveur.fichiers() / "whisper-bin-ubuntu-x64.tar.gz"));
  ouvrir();
  EXPECT_EQ(texte("#moteur-linux-x64-cpu .reglage-aide + .reglage-aide"),
            "Le programme de transcription ne démarre pas sur cette machine. Il lui manque sans doute une bibliothèque "
            "du système.");
  EXPECT_TRUE(page("document.getElementById('calcul-linux-x64-cpu').checked"));
  EXPECT_EQ(texte("#moteur-linux-x64-cpu .modele-etat"), "Ne démarre pas");
  // In the warning colour, not in the blue of a verified piece.
  EXPECT_EQ(page("getComputedStyle(document.querySelector('#moteur-linux-x64-cpu .modele-etat')).color"),
            "rgb(217, 163, 74)");
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-reinstaller.png", pilote->capture());
  pilote->cliquer(bouton("#moteur-linux-x64-cpu", "Réinstaller"));
  attendre("!document.getElementById('progression-moteur-linux-x64-cpu').hidden");
  attendre_texte("#message-modeles", "Zelto calcule maintenant sur\u00a0: le processeur.");
  // The action ends once the states are read again; its message is then in view.
  attendre_texte("#moteur-linux-x64-cpu .reglage-aide + .reglage-aide", "Mesuré à l’instant, chargé\u00a0: CPU.");
  EXPECT_TRUE(dans_la_vue("#message-modeles"));
  EXPECT_EQ(page("document.querySelector('#moteur-linux-x64-cpu .modele-actions')"), nullptr);
  EXPECT_NE(lire(dossier / "whisper-cli").find("load_backend"), std::string::npos);
}

TEST_F(PageBureau, TelechargementArretRepriseVerificationSuppression) {
  servir_catalogue();
  ouvrir();
  pilote->cliquer(bouton("#modele-medium", "Télécharger"));
  attendre(
      "!document.getElementById('progression-medium').hidden &&"
      " document.querySelector('#modele-medium .modele-etat').textContent.endsWith(' sur 4 Mo')");
  EXPECT_EQ(boutons("#modele-medium"), json({"Arrêter"}));
  EXPECT_TRUE(page("[...document.querySelectorAll('input[name=modele]')].every(r => r.disabled)"));

  pilote->cliquer(bouton("#modele-medium", "Arrêter"));
  attendre_texte("#message-modeles", "Téléchargement interrompu.");
  EXPECT_TRUE(page("document.getElementById('message-modeles').classList.contains('message-erreur')"));
  EXPECT_EQ(boutons("#modele-medium"), json({"Reprendre", "Supprimer"}));
  EXPECT_TRUE(fs::exists(dossier_modeles() / "ggml-medium.bin.partiel"));

  // The download checks the whole file's digest itself before putting it in place.
  pilote->cliquer(bouton("#modele-medium", "Reprendre"));
  attendre_texte("#modele-medium .modele-etat", "Vérifié");
  EXPECT_EQ(texte("#message-modeles"), "");
  EXPECT_EQ(page("document.querySelector('#modele-medium .modele-etat').dataset.etat"), "verifie");
  EXPECT_EQ(boutons("#modele-medium"), json({"Vérifier", "Supprimer"}));
  EXPECT_EQ(empreinte(dossier_modeles() / "ggml-medium.bin"), empreinte(serveur.fichiers() / "ggml-medium.bin"));

  pilote->cliquer(bouton("#modele-medium", "Vérifier"));
  attendre_texte("#message-modeles", "Medium\u00a0: empreinte conforme.");
  attendre_texte("#modele-medium .modele-etat", "Vérifié");

  pilote->cliquer(bouton("#modele-medium", "Supprimer"));
  attendre_texte("#modele-medium .modele-etat", "Absent");
  EXPECT_EQ(boutons("#modele-medium"), json({"Télécharger"}));
  EXPECT_FALSE(fs::exists(dossier_modeles() / "ggml-medium.bin"));
  EXPECT_FALSE(fs::exists(dossier_modeles() / "ggml-medium.bin.verifie"));
}

TEST_F(PageBureau, PendantUnTelechargementSeulesLesRadiosSontDesactivees) {
  servir_catalogue();
  // Two kilobytes a second: the download is still at work when looked at.
  ralentir_modele(1, "1000/0.5");
  ouvrir();
  pilote->cliquer(bouton("#modele-medium", "Télécharger"));
  attendre("document.querySelector('#modele-medium .modele-etat').textContent.endsWith(' sur 4 Mo')");
  EXPECT_TRUE(page("[...document.querySelectorAll('input[name=modele]')].every(r => r.disabled)"));
  EXPECT_EQ(
      page("[...document.querySelectorAll('#modeles .modele, #modeles button')].map(e => getComputedStyle(e).opacity)"),
      json({"1", "1", "1", "1", "1", "1"}));
  EXPECT_EQ(page("[...document.querySelectorAll('#modeles button')].filter(b => b.disabled).length"), 0);
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-telechargement-en-cours.png", pilote->capture());
  pilote->cliquer(bouton("#modele-medium", "Arrêter"));
  attendre_texte("#message-modeles", "Téléchargement interrompu.");
}

// Arrows in the model list only move the focus: from Small, Down twice
// reaches Large v3 without a download, and Space then starts exactly one.
TEST_F(PageBureau, FlechesDansLaListeDesModelesUnSeulTelechargement) {
  servir_catalogue();
  fs::create_directories(dossier_modeles());
  fs::copy_file(serveur.fichiers() / "ggml-small.bin", dossier_modeles() / "ggml-small.bin");
  ecrire_reglages({{"model", "small"}});
  // About 200 KB/s: the download of Large v3 is still at work when looked at.
  ralentir_modele(2, "65536/0.3");
  ouvrir();
  const std::string coche = "document.querySelector('input[name=modele]:checked')?.value";
  pilote->cliquer(element("#modele-choix-small"));
  pilote->taper(BAS + BAS);
  EXPECT_EQ(page("document.activeElement.id"), "modele-choix-large-v3");
  EXPECT_EQ(page(coche), "small");
  EXPECT_TRUE(serveur.requetes().empty());

  pilote->taper(" ");
  attendre("document.querySelector('#modele-large-v3 .modele-etat').textContent.endsWith(' sur 2 Mo')");
  EXPECT_TRUE(page("[...document.querySelectorAll('input[name=modele]')].every(r => r.disabled)"));
  EXPECT_EQ(page(coche), "large-v3");
  EXPECT_EQ(boutons("#modele-large-v3"), json({"Arrêter"}));
  // The focus left the disabled radio for the card's own button.
  EXPECT_EQ(page("document.activeElement.textContent"), "Arrêter");
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-choix-qui-telecharge.png", pilote->capture(element("#modeles")));
  pilote->taper(BAS + BAS);

  attendre_texte("#modele-large-v3 .modele-etat", "Utilisé");
  attendre_texte("#message-modeles", "Large v3 est maintenant utilisé.");
  EXPECT_EQ(page(coche), "large-v3");
  EXPECT_EQ(reglages()["model"], "large-v3");
  const auto requetes = serveur.requetes();
  ASSERT_EQ(requetes.size(), 1u);
  EXPECT_TRUE(requetes[0].chemin.ends_with("/ggml-large-v3.bin")) << requetes[0].chemin;
  EXPECT_FALSE(fs::exists(dossier_modeles() / "ggml-medium.bin.partiel"));
}

// A reloaded page (as after a crash of its web process) shows the download
// that goes on without it, then its end; a deletion meanwhile is refused.
TEST_F(PageBureau, UnePageRechargeeMontreLeTelechargementEnCoursPuisSaFin) {
  servir_catalogue();
  // About 260 KB/s: the 4 MB of Medium outlast the reload by far.
  ralentir_modele(1, "65536/0.25");
  ouvrir();
  pilote->cliquer(bouton("#modele-medium", "Télécharger"));
  attendre("document.querySelector('#modele-medium .modele-etat').textContent.endsWith(' sur 4 Mo')");

  // After the script has answered: the driver drops a script whose page unloads.
  pilote->executer("window.avant_rechargement = true; setTimeout(() => location.reload());");
  // A wait that began in the old page ends with it: waited for again in the new one.
  for (int essai = 0;; ++essai) {
    try {
      attendre("!window.avant_rechargement && document.querySelectorAll('#modeles .modele').length === 3");
      break;
    } catch (const std::exception&) {
      if (essai == 3) throw;
    }
  }
  attendre("document.querySelector('#modele-medium .modele-etat').textContent.endsWith(' sur 4 Mo')");
  EXPECT_FALSE(page("document.getElementById('progression-medium').hidden"));
  EXPECT_GT(page("document.getElementById('progression-medium').value").get<double>(), 0);
  EXPECT_EQ(boutons("#modele-medium"), json({"Arrêter"}));
  EXPECT_TRUE(page("[...document.querySelectorAll('input[name=modele]')].every(r => r.disabled)"));
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-telechargement-apres-rechargement.png",
         pilote->capture(element("#modele-medium")));

  const auto partiel = dossier_modeles() / "ggml-medium.bin.partiel";
  const auto refus = pilote->executer_async(
      "window.webkit.messageHandlers.zelto.postMessage({commande: 'supprimer_modele', arguments: {identifiant: "
      "'medium'}}).then(() => arguments[0]('accepté'), e => arguments[0](e.message));");
  EXPECT_EQ(refus, "Téléchargement en cours : le modèle ne peut pas être supprimé.");
  EXPECT_TRUE(fs::exists(partiel));

  attendre_texte("#modele-medium .modele-etat", "Vérifié");
  EXPECT_EQ(boutons("#modele-medium"), json({"Vérifier", "Supprimer"}));
  EXPECT_TRUE(page("document.getElementById('progression-medium').hidden"));
  EXPECT_FALSE(page("[...document.querySelectorAll('input[name=modele]')].some(r => r.disabled)"));
  EXPECT_EQ(empreinte(dossier_modeles() / "ggml-medium.bin"), empreinte(serveur.fichiers() / "ggml-medium.bin"));
  EXPECT_FALSE(fs::exists(partiel));
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-telechargement-fini-apres-rechargement.png",
         pilote->capture(element("#modele-medium")));
}

TEST_F(PageBureau, UnModeleCompletNonVerifieLeDevientApresVerification) {
  servir_catalogue();
  fs::create_directories(dossier_modeles());
  fs::copy_file(serveur.fichiers() / "ggml-large-v3.bin", dossier_modeles() / "ggml-large-v3.bin");
  ouvrir();
  EXPECT_EQ(texte("#modele-large-v3 .modele-etat"), "Téléchargé, non vérifié");
  pilote->cliquer(bouton("#modele-large-v3", "Vérifier"));
  attendre_texte("#modele-large-v3 .modele-etat", "Vérifié");
  EXPECT_EQ(texte("#message-modeles"), "Large v3\u00a0: empreinte conforme.");
}

TEST_F(PageBureau, ChoisirLeProgrammeLInstalleDepuisLeServeur) {
  servir_catalogue();
  ouvrir();
  EXPECT_EQ(texte("#moteur-linux-x64-cpu .modele-etat"),
            fmt::format("À télécharger, {} Mo",
                        (fs::file_size(serveur.fichiers() / "whisper-bin-ubuntu-x64.tar.gz") + 500'000) / 1'000'000));
  pilote->cliquer(element("#calcul-linux-x64-cpu"));
  attendre(
      "!document.getElementById('progression-moteur-linux-x64-cpu').hidden &&"
      " document.querySelector('#moteur-linux-x64-cpu .modele-etat').textContent.includes(' sur ')");
  attendre_texte("#message-modeles", "Zelto calcule maintenant sur\u00a0: le processeur.");
  EXPECT_EQ(texte("#moteur-linux-x64-cpu .modele-etat"), "Utilisé");
  EXPECT_EQ(texte("#moteur-linux-x64-cpu .reglage-aide + .reglage-aide"), "Mesuré à l’instant, chargé\u00a0: CPU.");
  EXPECT_TRUE(page("document.getElementById('calcul-linux-x64-cpu').checked"));
  EXPECT_EQ(reglages()["compute"], "linux-x64-cpu");
  EXPECT_TRUE(fs::exists(dossier_donnees() / "moteurs" / "linux-x64-cpu" / "whisper-cli"));
}

TEST_F(PageBureau, LInterrupteurDeDemarrageEcritEtRetireLEntree) {
  ouvrir();
  attendre("!document.getElementById('demarrage').disabled");
  EXPECT_FALSE(page("document.getElementById('demarrage').checked"));
  pilote->cliquer(element("#demarrage"));
  attendre("!document.getElementById('demarrage').disabled && document.getElementById('demarrage').checked");
  ASSERT_TRUE(fs::exists(entree_demarrage()));
  EXPECT_NE(lire(entree_demarrage()).find("--autostart"), std::string::npos);
  pilote->cliquer(element("#demarrage"));
  attendre("!document.getElementById('demarrage').disabled && !document.getElementById('demarrage').checked");
  EXPECT_FALSE(fs::exists(entree_demarrage()));
}

TEST_F(PageBureau, VocabulaireEtSubstitutionsVontJusquAuFichier) {
  ouvrir();
  const json zone = element("#vocabulaire-liste");
  pilote->cliquer(zone);
  pilote->saisir(zone, "  Bretagne  " + ENTREE + ENTREE + "Dr Martin" + TABULATION);
  EXPECT_EQ(apres_enregistrement()["vocabulary"], json({"Bretagne", "Dr Martin"}));
  EXPECT_EQ(page("document.getElementById('vocabulaire-liste').value"), "Bretagne\nDr Martin");
  EXPECT_EQ(texte("#vocabulaire-liste + p"), "2 termes saisis, 19 caractères sur les 600 du budget.");

  for (const auto& [de, vers] : std::vector<std::pair<std::string, std::string>>{
           {"stp", "s’il te plaît"}, {"nb", "N.B."}, {"cad", "c’est-à-dire"}}) {
    pilote->cliquer(bouton("#substitutions", "Ajouter une substitution"));
    apres_enregistrement();
    const std::string ligne = "#substitutions .substitution:last-of-type input";
    pilote->saisir(element("#substitutions .substitution:last-of-type input[placeholder='ce que je dis']"),
                   de + TABULATION);
    apres_enregistrement();
    pilote->saisir(element("#substitutions .substitution:last-of-type input[placeholder='ce qui est écrit']"),
                   vers + TABULATION);
    apres_enregistrement();
  }
  pilote->cliquer(element("#casse-2"));
  EXPECT_EQ(apres_enregistrement()["substitutions"][2]["case_sensitive"], true);

  pilote->cliquer(bouton("#substitutions .substitution:nth-of-type(2)", "Retirer"));
  EXPECT_EQ(apres_enregistrement()["substitutions"],
            json::parse(R"([{"from":"stp","to":"s’il te plaît","case_sensitive":false},
                           {"from":"cad","to":"c’est-à-dire","case_sensitive":true}])"));
  EXPECT_EQ(page("[...document.querySelectorAll('#substitutions .substitution')].map(l =>"
                 " [l.querySelector('input').getAttribute('aria-label'), l.querySelector('.interrupteur').id])"),
            json::array({json::array({"Texte recherché, règle 1", "casse-0"}),
                         json::array({"Texte recherché, règle 2", "casse-1"})}));
}

TEST_F(PageBureau, HistoriqueCopieEtEffacement) {
  ecrire_reglages({{"history_size", 20}});
  ecrire(dossier_donnees() / "historique.json",
         R"([{"at": 1767000000, "text": "Deuxième dictée."}, {"at": 1766990000, "text": "Première dictée."}])");
  ouvrir();
  attendre_texte("#historique legend", "Dictées récentes (2)");
  pilote->cliquer(bouton("#historique li:nth-of-type(2)", "Copier"));
  attendre_texte("#message-reglages", "Copié.");
  EXPECT_EQ(lire_presse_papiers().sortie, "Première dictée.");

  // The program's own dialog, not the web view's: no alert is open, and the
  // page's dialog has its title, question and French buttons.
  pilote->cliquer(bouton("#historique", "Effacer l’historique"));
  attendre("document.querySelector('dialog')?.open");
  EXPECT_THROW(pilote->texte_alerte(), std::runtime_error);
  EXPECT_EQ(
      page("[...document.querySelector('dialog').children].map(e => e.innerText)"),
      json({"Zelto", "Effacer toutes les dictées conservées\u00a0? Cette action est définitive.", "Annuler\nEffacer"}));
  EXPECT_EQ(page("document.activeElement.textContent"), "Annuler");
  pilote->cliquer(bouton("dialog", "Annuler"));
  attendre("!document.querySelector('dialog')");
  EXPECT_EQ(page("document.querySelectorAll('#historique li').length"), 2);
  EXPECT_TRUE(fs::exists(dossier_donnees() / "historique.json"));
  EXPECT_EQ(page("document.activeElement.textContent"), "Effacer l’historique");

  // Escape declines too.
  pilote->cliquer(bouton("#historique", "Effacer l’historique"));
  attendre("document.querySelector('dialog')?.open");
  pilote->taper(ECHAP);
  attendre("!document.querySelector('dialog')");
  EXPECT_EQ(page("document.querySelectorAll('#historique li').length"), 2);

  pilote->cliquer(bouton("#historique", "Effacer l’historique"));
  attendre("document.querySelector('dialog')?.open");
  pilote->cliquer(bouton("dialog", "Effacer"));
  attendre_texte("#message-reglages", "Historique effacé.");
  // The message comes first; the block is drawn again once the list is read.
  attendre("document.getElementById('historique').children.length === 0");
  // The focus is not dropped to the page's body: it is on the outcome, where the history stood.
  EXPECT_EQ(page("document.activeElement.id"), "message-reglages");
  const auto historique = dossier_donnees() / "historique.json";
  EXPECT_TRUE(!fs::exists(historique) || json::parse(lire(historique)) == json::array());
}

// A shortcut typed halfway, then a pause: nothing is written or put in force,
// the field says why right under it, in the window's sight, and the shortcut
// of the file still starts a dictation, whose problem shows at the top.
TEST_F(PageBureau, UnRaccourciADemiTapeNEstNiEcritNiPose) {
  ouvrir();
  const std::string precedent = reglages()["hotkey"];
  pilote->cliquer(element("#r-hotkey"));
  pilote->taper(CONTROLE + "a" + CONTROLE + "Ctrl+Alt+");
  attendre_texte("#r-hotkey-refus", "Il manque la touche après «\u00a0Ctrl+Alt\u00a0». Le raccourci «\u00a0" +
                                        precedent + "\u00a0» reste en place.");
  EXPECT_TRUE(dans_la_vue("#r-hotkey-refus"));
  EXPECT_EQ(page("document.getElementById('r-hotkey').value"), "Ctrl+Alt+");
  EXPECT_EQ(reglages()["hotkey"], precedent);
  fs::create_directories(ZELTO_ARTEFACTS);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-raccourci-incomplet.png", pilote->capture());

  // Seen from the bottom of the page: the problem band is at the top, in view.
  pilote->executer("const p = document.querySelector('.panneau'); p.scrollTop = p.scrollHeight;");
  // "Ctrl+Shift+F3" as xdotool names the keys.
  std::string touches = precedent;
  touches.replace(touches.find("Ctrl"), 4, "ctrl");
  touches.replace(touches.find("Shift"), 5, "shift");
  executer({"xdotool", "keydown", touches});
  executer({"xdotool", "keyup", touches});
  // The program's text, with the page's non-breaking spaces.
  attendre_texte("#probleme .probleme-texte",
                 "Le modèle «\u00a0small\u00a0» n’est pas téléchargé. Ouvrez les réglages pour l’installer.");
  EXPECT_TRUE(dans_la_vue("#probleme"));
  EXPECT_LT(page("document.getElementById('probleme').getBoundingClientRect().top"), 60);
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-560-probleme-dictee.png", pilote->capture());

  // Leaving the field shows the shortcut in force; completing it saves it.
  pilote->taper(TABULATION);
  attendre("document.getElementById('r-hotkey').value === " + json(precedent).dump());
  pilote->executer("document.getElementById('r-hotkey').scrollIntoView({block: 'center'});");
  pilote->cliquer(element("#r-hotkey"));
  pilote->taper(CONTROLE + "a" + CONTROLE + "Ctrl+Alt+F7");
  enregistre_quand([](const json& r) { return r["hotkey"] == "Ctrl+Alt+F7"; });
  EXPECT_EQ(texte("#r-hotkey-refus"), "");
}

// The confirmation of a save made far down the page is seen where the user is.
TEST_F(PageBureau, LaReponseAUnChangementEstSousLesYeux) {
  ouvrir();
  pilote->executer(R"(
    window.vue_a_l_affichage = [];
    const zone = document.getElementById('message-reglages');
    new MutationObserver(() => {
      const r = zone.getBoundingClientRect();
      if (zone.textContent) window.vue_a_l_affichage.push(r.height > 0 && r.top >= 0 && r.bottom <= innerHeight);
    }).observe(zone, {subtree: true, childList: true, characterData: true});
    document.getElementById('r-start_beep').scrollIntoView({block: 'center'});)");
  // The area follows the substitutions, with no history to show.
  ASSERT_TRUE(page("document.getElementById('substitutions').getBoundingClientRect().bottom > innerHeight"))
      << "the message area must start below the fold";
  pilote->cliquer(element("#r-start_beep"));
  EXPECT_EQ(apres_enregistrement()["start_beep"], false);
  EXPECT_EQ(page("window.vue_a_l_affichage"), json::array({true}));
}

// Space twice on the autostart switch, by the keyboard: the focus stays on it,
// and the switch and the system's entry come back off.
TEST_F(PageBureau, EspaceDeuxFoisSurLeDemarrageGardeLeFocus) {
  ouvrir();
  attendre("!document.getElementById('demarrage').disabled");
  pilote->executer("document.getElementById('demarrage').focus();");
  pilote->taper(" ");
  attendre("document.getElementById('demarrage').checked && !document.getElementById('demarrage').ariaBusy");
  EXPECT_TRUE(fs::exists(entree_demarrage()));
  EXPECT_EQ(page("document.activeElement.id"), "demarrage");
  pilote->taper(" ");
  attendre("!document.getElementById('demarrage').checked && !document.getElementById('demarrage').ariaBusy");
  EXPECT_FALSE(fs::exists(entree_demarrage()));
  EXPECT_EQ(page("document.activeElement.id"), "demarrage");

  // Both presses at once, the second while the first is asked for: the last one wins.
  pilote->taper("  ");
  attendre("!document.getElementById('demarrage').ariaBusy");
  EXPECT_FALSE(page("document.getElementById('demarrage').checked"));
  EXPECT_FALSE(fs::exists(entree_demarrage()));
  EXPECT_EQ(page("document.activeElement.id"), "demarrage");
}

// Tab into the vocabulary area from the field before it, the area just below
// the fold: it comes into view whole, not only to the window's edge.
TEST_F(PageBureau, UnChampAtteintParTabulationEstEntierementVisible) {
  ouvrir();
  pilote->executer(R"(
    const panneau = document.querySelector('.panneau');
    const zone = document.getElementById('vocabulaire-liste');
    panneau.scrollTop += zone.getBoundingClientRect().top - innerHeight + 10;
    document.getElementById('r-history_size').focus({preventScroll: true});)");
  pilote->taper(TABULATION);
  attendre("document.activeElement.id === 'vocabulaire-liste'");
  pilote->executer_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]));");
  EXPECT_TRUE(dans_la_vue("#vocabulaire-liste"));
}

// At 460 px, after the window narrowed from 560: nothing reaches past its
// right edge, a selection dragged past it does not shift the page, and the
// unselected radios are dark rings on the cards.
TEST_F(PageBureau, A460PixelsRienNeDepasseEtLesRadiosSontSombres) {
  servir_catalogue();
  ouvrir();
  pilote->taille_fenetre(460, 640);
  EXPECT_EQ(page(DEPASSEMENTS + "(window)"), json::array());
  EXPECT_EQ(page("(p => p.scrollWidth - p.clientWidth)(document.querySelector('.panneau'))"), 0);

  // Pressed on a model's description, dragged past the window's right edge.
  const json debut = page(
      "(r => [Math.round(r.left + 10), Math.round(r.top + r.height / 2)])"
      "(document.querySelector('#modele-medium .modele-description').getBoundingClientRect())");
  const json fenetre = page("[window.screenX, window.screenY]");
  const auto x = [&](int v) { return std::to_string(fenetre[0].get<int>() + v); };
  const auto y = [&](int v) { return std::to_string(fenetre[1].get<int>() + v); };
  executer({"xdotool", "mousemove", "--sync", x(debut[0].get<int>()), y(debut[1].get<int>()), "mousedown", "1"});
  for (const int dx : {100, 300, 455, 520, 600})
    executer({"xdotool", "mousemove", "--sync", x(dx), y(debut[1].get<int>() + 40)});
  executer({"xdotool", "sleep", "0.3", "mouseup", "1"});
  EXPECT_EQ(page("document.querySelector('.panneau').scrollLeft"), 0);
  EXPECT_EQ(page("document.getSelection().isCollapsed"), false) << "the drag must have selected text";

  fs::create_directories(ZELTO_ARTEFACTS);
  const fs::path radio = fs::path(ZELTO_ARTEFACTS) / "page-460-radio-non-choisie.png";
  ASSERT_FALSE(page("document.getElementById('modele-choix-medium').checked"));
  ecrire(radio, pilote->capture(element("#modele-choix-medium")));
  const auto centre = pixel(radio, 10, 10);
  const auto anneau = pixel(radio, 1, 10);
  EXPECT_TRUE(centre[0] < 60 && centre[1] < 60 && centre[2] < 60) << centre[0] << "," << centre[1] << "," << centre[2];
  EXPECT_GT(anneau[2], 120) << "the ring is in the accent colour";
  ecrire(fs::path(ZELTO_ARTEFACTS) / "page-460-cartes.png", pilote->capture(element("#modeles")));
}

}  // namespace
}  // namespace zelto::test
