// The synchronous bodies: devices, model files, stop flags, the platform
// report, autostart, the shortcut, and the settings and history files.
#include <fmt/format.h>

#include <filesystem>

#include "application/etat_plateforme.hpp"
#include "commun.hpp"
#include "modeles/telechargement.hpp"
#include "reglages/fichier_reglages.hpp"
#include "reglages/historique.hpp"
#include "support/alsa_essai.hpp"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the synchronous commands by name through `executer` and compares whole replies: the ok flag
// with either JSON text or an error message. Many cases lay out files in a temporary data tree
// first, then look at the disk as well as the answer. The fixture declares the tree before the
// application, so the tree exists when the application is built and is destroyed after it. The
// microphone cases follow the same order with locals, placing the ALSA configuration between the
// two.
class Corps : public ::testing::Test {
 protected:
  DonneesFactices donnees;
  ApplicationCommandes application;
};

// A refused reply is recorded as a failure and gives null JSON, since parsing its error text would
// throw. EXPECT is used because gtest's fatal assertions cannot return from a function that has a
// value to give.
json valeur(const ReponseRecue& reponse) {
  EXPECT_TRUE(reponse.ok) << reponse.valeur;
  return reponse.ok ? json::parse(reponse.valeur) : json();
}

TEST(Microphones, HomonymesEtPeripheriqueParDefaut) {
  DonneesFactices donnees;
  // micro_a and micro_c differ only by a second description line, and comme_defaut carries the
  // very text the command uses for its own first entry.
  ConfigurationAlsa config(
      "pcm.!default { type null }\n"
      "pcm.micro_a { type null hint { description \"Micro de test\nPrise avant\" } }\n"
      "pcm.micro_b { type null hint { description \"Casque USB\" } }\n"
      "pcm.micro_c { type null hint { description \"Micro de test\" } }\n"
      "pcm.comme_defaut { type null hint { description \"Default Audio Device\" } }\n");
  ApplicationCommandes application;
  const auto noms = valeur(executer(application, "microphones")).get<std::vector<std::string>>();
  ASSERT_FALSE(noms.empty());
  EXPECT_EQ(noms.front(), "Default Audio Device");
  // comme_defaut is not listed again under the name already taken by the first entry.
  EXPECT_EQ(std::ranges::count(noms, "Default Audio Device"), 1);
  // Only the first line of a description is kept, so "Micro de test\nPrise avant" becomes "Micro
  // de test". The two devices that now share a name both stay, in configuration order.
  const std::vector<std::string> attendus{"Micro de test", "Casque USB", "Micro de test"};
  // `search` wants the three names side by side but anywhere in the list, so other devices that
  // ALSA reports before or after them do not matter.
  EXPECT_FALSE(std::ranges::search(noms, attendus).empty()) << testing::PrintToString(noms);
}

TEST(Microphones, EnumerationImpossible) {
  DonneesFactices donnees;
  ConfigurationAlsa config("pcm.micro { type null hint { description \"Micro\" } \n");  // never closed
  ApplicationCommandes application;
  // A configuration that cannot be parsed is not an error for the caller: the reply is still ok,
  // with the default entry alone.
  EXPECT_EQ(executer(application, "microphones"), (ReponseRecue{true, "[\"Default Audio Device\"]"}));
}

TEST_F(Corps, SupprimerModele) {
  const auto& fiche = CATALOGUE_MODELES[0];  // small
  const fs::path modele = donnees.modeles() / fiche.fichier;
  const fs::path partiel = donnees.modeles() / (fiche.fichier + ".partiel");
  const fs::path marque = donnees.modeles() / (fiche.fichier + ".verifie");
  const fs::path voisin = donnees.modeles() / CATALOGUE_MODELES[1].fichier;

  // All three go; the other model stays; the chosen setting stays.
  ASSERT_TRUE(enregistrer_reglages([] {
    // The setting names the model about to be deleted, so the checks below can tell the choice of
    // a model from the presence of its file.
    auto r = defaut_reglages();
    r.model = "small";
    return r;
  }()));
  donnees.creer_modele(fiche.fichier, fiche.taille);
  donnees.creer_modele(fiche.fichier + ".partiel", 10);
  ecrire(marque, fiche.empreinte);
  donnees.creer_modele(CATALOGUE_MODELES[1].fichier, 5);
  auto etats = valeur(executer(application, "supprimer_modele", {{"identifiant", "small"}}));
  ASSERT_EQ(etats.size(), 3u);
  EXPECT_EQ(etats[0]["octets_locaux"], 0);
  // `actif` follows the setting, so it stays true even with zero local bytes.
  EXPECT_EQ(etats[0]["actif"], true);
  EXPECT_FALSE(fs::exists(modele) || fs::exists(partiel) || fs::exists(marque));
  EXPECT_TRUE(fs::exists(voisin));
  EXPECT_EQ(charger_reglages().model, "small");

  // No file at all: no error.
  EXPECT_EQ(valeur(executer(application, "supprimer_modele", {{"identifiant", "small"}})), etats);

  // A folder in the model's place: refused, and what follows stays.
  fs::create_directories(modele);
  // The model is removed first and a failure there ends the command, so these two files must
  // survive the refusal.
  ecrire(partiel, "x");
  ecrire(marque, "y");
  // The folder is empty, and std::filesystem::remove would have taken it away. The refusal shows
  // that the command removes files only.
  EXPECT_EQ(executer(application, "supprimer_modele", {{"identifiant", "small"}}),
            (ReponseRecue{false, "Suppression refusée : Is a directory"}));
  EXPECT_TRUE(fs::exists(partiel) && fs::exists(marque));

  // A link whose target is gone counts as absent; a link to a file is removed itself.
  fs::remove(modele);
  // Nothing is ever created at "ailleurs", so this link dangles from the start.
  fs::create_symlink(donnees.racine() / "ailleurs", modele);
  ecrire(donnees.racine() / "cible", "z");
  // create_symlink fails on a name already in use, so the file left by the refused deletion has to
  // go first.
  fs::remove(partiel);
  fs::create_symlink(donnees.racine() / "cible", partiel);
  EXPECT_TRUE(executer(application, "supprimer_modele", {{"identifiant", "small"}}).ok);
  // is_symlink looks at the link itself, while exists follows it and would call a dangling link
  // missing.
  EXPECT_TRUE(fs::is_symlink(modele));
  EXPECT_FALSE(fs::is_symlink(partiel) || fs::exists(marque));
  EXPECT_TRUE(fs::exists(donnees.racine() / "cible"));
  // Clears the dangling link, because writing a model at this path below would otherwise follow it
  // and create the target.
  fs::remove(modele);

  // Identifiers are compared exactly: a change of case, a trailing space or an empty text is
  // unknown, and the file of "small" stays.
  for (const std::string id : {"Small", "SMALL", "small ", "tiny", ""}) {
    SCOPED_TRACE(id);
    donnees.creer_modele(fiche.fichier, 3);
    EXPECT_EQ(executer(application, "supprimer_modele", {{"identifiant", id}}),
              (ReponseRecue{false, "Modèle inconnu"}));
    EXPECT_TRUE(fs::exists(modele));
  }

  // Without a data folder nothing is deleted.
  VariableTemporaire home("HOME", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt);
  // Both variables are unset, since by the XDG convention either one is enough to locate the data
  // folder. The error comes back before the model file is touched.
  EXPECT_EQ(executer(application, "supprimer_modele", {{"identifiant", "small"}}),
            (ReponseRecue{false, "Variable HOME absente."}));
}

TEST_F(Corps, InterrompreModele) {
  EXPECT_EQ(executer(application, "interrompre_modele", {{"identifiant", "small"}}), (ReponseRecue{true, "null"}));
  // The test asks for the flag by the same identifier and sees the value the command stored, so
  // both share one flag per identifier. It is raised even though no download is running.
  EXPECT_TRUE(jeton_interruption(application, "small")->load());
  // Any text gets its own flag.
  EXPECT_EQ(executer(application, "interrompre_modele", {{"identifiant", "pas un modèle"}}),
            (ReponseRecue{true, "null"}));
  EXPECT_TRUE(jeton_interruption(application, "pas un modèle")->load());
  // An identifier that nobody interrupted starts with its flag lowered.
  EXPECT_FALSE(jeton_interruption(application, "medium")->load());
}

TEST(EtatPlateforme, SelonLEnvironnement) {
  // An optional keeps an unset variable (nullopt) apart from one set to an empty text.
  struct Cas {
    std::optional<std::string> type, bureau;
    std::string injection;
  };
  // Case is ignored but spaces are not trimmed: "Wayland" matches, "wayland " does not. The
  // desktop variable is split at colons and whole names are compared, so "GNOME-Classic" alone
  // gives nothing while "GNOME-Classic:GNOME" gives WaylandLibei. When both families appear, the
  // virtual keyboard wins: "KDE" gives WaylandLibei, "KDE:sway" gives WaylandClavierVirtuel.
  const std::vector<Cas> cas = {
      {std::nullopt, "GNOME", "Indeterminee"},
      {"", "GNOME", "Indeterminee"},
      {"x11", std::nullopt, "X11"},
      {"X11", "sway", "X11"},
      {" x11", std::nullopt, "Indeterminee"},
      {"tty", "GNOME", "Indeterminee"},
      {"wayland", "ubuntu:GNOME", "WaylandLibei"},
      {"wayland", "KDE:sway", "WaylandClavierVirtuel"},
      {"wayland", "Hyprland", "WaylandClavierVirtuel"},
      {"wayland", "wlroots", "WaylandClavierVirtuel"},
      {"wayland", "GNOME-Classic", "Indeterminee"},
      {"wayland", "GNOME-Classic:GNOME", "WaylandLibei"},
      {"wayland", "sway ", "Indeterminee"},
      {"wayland", "X-Cinnamon", "Indeterminee"},
      {"wayland", std::nullopt, "Indeterminee"},
      {"wayland", "", "Indeterminee"},
      {"wayland", ":", "Indeterminee"},
      {"Wayland", "Sway", "WaylandClavierVirtuel"},
      {"wayland", "KDE", "WaylandLibei"},
      {"wayland", "\xff:gnome", "Indeterminee"},  // not UTF-8: absent
      {"wayland ", "GNOME", "Indeterminee"},
      {"WAYLAND", "ÉCRAN:KDE", "WaylandLibei"},
  };
  ApplicationCommandes application;
  for (const auto& c : cas) {
    SCOPED_TRACE(fmt::format("{} / {}", c.type.value_or("(absent)"), c.bureau.value_or("(absent)")));
    // One application serves all the rows, so the command has to read the environment at each call
    // and not once at start.
    VariableTemporaire type("XDG_SESSION_TYPE", c.type), bureau("XDG_CURRENT_DESKTOP", c.bureau);
    // The unknown argument "ignore" must not cause a refusal. In the format string, doubled braces
    // stand for the literal braces of the JSON.
    EXPECT_EQ(executer(application, "etat_plateforme", {{"ignore", 1}}),
              (ReponseRecue{
                  true, fmt::format(R"({{"version":"0.2.0","plateforme":"Linux","injection":"{}"}})", c.injection)}));
  }
}

TEST_F(Corps, DemarrageAutomatique) {
  // Registered without a service: false, and changes refused.
  application.gerer<DemarrageAutomatique>();
  EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "false"}));
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}),
            (ReponseRecue{false, "Le système a refusé l’opération : Démarrage automatique indisponible."}));

  // The application takes ownership through `reset`. The reference stays usable for switching
  // failures on as long as that service is not replaced.
  auto& service = *new DemarrageFactice;
  application.gerer<DemarrageAutomatique>().service.reset(&service);
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}), (ReponseRecue{true, "true"}));
  EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "true"}));

  service.echec_changement = "Read-only file system";
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", false}}),
            (ReponseRecue{false, "Le système a refusé l’opération : Read-only file system"}));
  EXPECT_TRUE(service.actif);

  // The change done, the question failing: false.
  service.echec_changement.clear();
  service.echec_question = "illisible";
  EXPECT_EQ(executer(application, "definir_demarrage_automatique", {{"actif", true}}), (ReponseRecue{true, "false"}));
  EXPECT_EQ(executer(application, "demarrage_automatique"), (ReponseRecue{true, "false"}));
}

TEST_F(Corps, AppliquerRaccourci) {
  // The test keeps its own share of the service so that it can read `dernier` after the command.
  auto service = std::make_shared<RaccourcisFactices>();
  application.gerer<RaccourcisGlobaux>(RaccourcisGlobaux{service});
  EXPECT_EQ(executer(application, "appliquer_raccourci", {{"libelle", "Ctrl+Maj+F9"}}), (ReponseRecue{true, "null"}));
  ASSERT_TRUE(service->dernier.has_value());
  EXPECT_EQ(service->dernier->modificateurs, MOD_CONTROLE | MOD_MAJ);
  // A label that ends with "+" has a modifier but no key, and is refused with its text quoted in
  // the message.
  EXPECT_EQ(executer(application, "appliquer_raccourci", {{"libelle", "Ctrl+"}}),
            (ReponseRecue{false, "Le raccourci « Ctrl+ » n’est pas valide."}));
  // The command neither reads nor writes the settings.
  EXPECT_FALSE(fs::exists(donnees.racine() / "config" / "org.malvorenta.zelto.desktop" / "reglages.json"));
}

TEST_F(Corps, ReglagesEtHistorique) {
  const fs::path fichier = donnees.racine() / "config" / "org.malvorenta.zelto.desktop" / "reglages.json";
  // dump() adds the quotes and escapes the path as JSON, the form in which a reply carries a text.
  EXPECT_EQ(executer(application, "chemin_reglages"), (ReponseRecue{true, json(fichier.string()).dump()}));
  EXPECT_EQ(executer(application, "reglages_par_defaut"),
            (ReponseRecue{true, serialiser_reglages(defaut_reglages(), false).value()}));

  // Saved normalised; read back as saved.
  const auto ecrit = executer(application, "ecrire_reglages", {{"reglages", {{"threads", 0}, {"hotkey", "F9"}}}});
  // The expected reply is built from the defaults, the two given keys and then normalisation. Keys
  // left out of the request therefore take their default values, and "threads" is compared after
  // normalisation, not as the raw 0.
  Reglages attendu = defaut_reglages();
  attendu.hotkey = "F9";
  attendu.threads = 0;
  normaliser_reglages(attendu);
  EXPECT_EQ(ecrit, (ReponseRecue{true, serialiser_reglages(attendu, false).value()}));
  // The read command ignores its stray argument, and its reply equals that of the write, byte for
  // byte.
  EXPECT_EQ(executer(application, "lire_reglages", {{"reglages", 1}}), ecrit);

  // A save that fails passes its text on.
  fs::remove(fichier);
  // A folder under the file's name blocks the save even for root, which permission bits would not.
  fs::create_directories(fichier);
  const auto refuse = executer(application, "ecrire_reglages", {{"reglages", json::object()}});
  EXPECT_EQ(refuse, (ReponseRecue{false, "Enregistrement impossible : un dossier porte le nom du fichier."}));
  fs::remove(fichier);

  // Fixed times of 10 and 20 seconds after the epoch make the "at" values predictable; the later
  // entry is listed first.
  ASSERT_TRUE(ajouter_historique("premier", 5, std::chrono::system_clock::time_point(std::chrono::seconds(10))));
  ASSERT_TRUE(ajouter_historique("second", 5, std::chrono::system_clock::time_point(std::chrono::seconds(20))));
  EXPECT_EQ(executer(application, "etat_historique"),
            (ReponseRecue{true, R"([{"at":20,"text":"second"},{"at":10,"text":"premier"}])"}));
  EXPECT_EQ(executer(application, "effacer_historique"), (ReponseRecue{true, "null"}));
  EXPECT_EQ(executer(application, "etat_historique"), (ReponseRecue{true, "[]"}));
  // The inner folder makes historique.json a folder with contents, so clearing the history cannot
  // succeed.
  fs::create_directories(donnees.donnees() / "historique.json" / "occupe");
  EXPECT_EQ(executer(application, "effacer_historique"),
            (ReponseRecue{false, "Historique non effacé : Is a directory"}));
}

TEST_F(Corps, EtatsDesMoteursEtDesModeles) {
  // A file of exactly the catalogue's size is reported as complete; the test writes no ".verifie"
  // marker beside it.
  donnees.creer_modele(CATALOGUE_MODELES[2].fichier, CATALOGUE_MODELES[2].taille);
  const auto modeles = valeur(executer(application, "etat_modeles"));
  ASSERT_EQ(modeles.size(), 3u);
  EXPECT_EQ(modeles[2]["identifiant"], "large-v3");
  EXPECT_EQ(modeles[2]["complet"], true);
  EXPECT_EQ(modeles[0]["actif"], true);  // the default `model`

  // The engine is a shell script that prints one line on its error stream. The "CPU" expected in
  // `acceleration_chargee` is taken from "loaded CPU backend".
  donnees.installer_moteur("echo 'load_backend: loaded CPU backend' >&2\n");
  // The marker holds the `empreinte` of the catalogue row, which ties the installed engine to that
  // row.
  ecrire(donnees.moteur() / "installe.empreinte", CATALOGUE_MOTEURS[0].empreinte);
  const auto moteurs = valeur(executer(application, "etat_moteurs"));
  ASSERT_EQ(moteurs.size(), 1u);
  EXPECT_EQ(moteurs[0]["installe"], true);
  EXPECT_EQ(moteurs[0]["acceleration_chargee"], json::array({"CPU"}));
}

}  // namespace
}  // namespace zelto::test
