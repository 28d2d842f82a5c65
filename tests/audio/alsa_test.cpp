// Capture and beep through real ALSA, on devices that a private configuration
// defines over files: a capture device reads a prepared raw file, a playback
// device writes what it plays to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <utility>

#include "support/alsa_essai.hpp"
#include "audio/bip.hpp"
#include "audio/capture.hpp"
#include "plateforme/alsa.hpp"

namespace zelto::test {
namespace {

using namespace std::chrono_literals;

// A capture device reading FICHIER; its format is whatever the client asks,
// so the file must be raw in the format that the configuration choice gives.
std::string capture_fichier(const std::string& fichier, const std::string& esclave = "\"null\"") {
  return "{ type file slave.pcm " + esclave + " file \"/dev/null\" infile \"" + fichier + "\" }";
}
// Integer formats only (I16 comes first), or float formats only.
const std::string ENTIERS = "{ type linear slave { pcm \"null\" format S16_LE } }";
const std::string FLOTTANTS = "{ type lfloat slave { pcm \"null\" format S16_LE } }";

// A `default` that cannot be opened, whatever sound cards the machine has.
const std::string SANS_DEFAUT = "pcm.!default { type plug slave.pcm \"zelto_inexistant\" }\n";

// Waits (bounded) until the buffer holds at least `nombre` samples.
bool attendre_echantillons(TamponAudio& tampon, std::size_t nombre) {
  const auto limite = std::chrono::steady_clock::now() + 20s;
  while (tampon.nombre() < nombre) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(CaptureAlsa, ParoleRestitueeALEchantillonPres) {
  struct Cas {
    const char* nom;
    std::string esclave;
    std::vector<std::string> encodage;
    alsa::FormatEchantillon format;
  };
  const Cas cas[] = {
      {"16 bits signés", ENTIERS, {"-e", "signed-integer", "-b", "16"}, alsa::FormatEchantillon::I16},
      {"flottants 32 bits", FLOTTANTS, {"-e", "floating-point", "-b", "32"}, alsa::FormatEchantillon::F32},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    ConfigurationAlsa config("pcm.!default { type asym capture.pcm " +
                             capture_fichier("@DOSSIER@/micro.raw", k.esclave) + " playback.pcm \"null\" }\n");
    parole_brute(config / ".", config / "micro.raw", k.encodage);
    std::vector<float> attendu;
    if (k.format == alsa::FormatEchantillon::I16) {
      for (const auto s : lire_brut<std::int16_t>(config / "micro.raw")) attendu.push_back(s / 32768.0f);
    } else {
      attendu = lire_brut<float>(config / "micro.raw");
    }
    ASSERT_GT(attendu.size(), 16000u);  // more than a second of speech
    ASSERT_GT(*std::ranges::max_element(attendu, {}, [](float x) { return std::fabs(x); }), 0.1f);

    ASSERT_EQ(choisir_configuration_micro(alsa::peripherique_entree_defaut()),
              (alsa::Configuration{1, 16000, k.format}));
    auto micro = demarrer_micro("", 60);
    ASSERT_TRUE(micro.has_value()) << micro.error();
    EXPECT_EQ(micro->frequence, 16000u);
    EXPECT_EQ(micro->canaux, 1u);
    ASSERT_TRUE(attendre_echantillons(*micro->tampon, attendu.size()));
    micro->flux.liberer();
    const auto capte = micro->tampon->copie();
    ASSERT_GE(capte.size(), attendu.size());
    EXPECT_TRUE(std::equal(attendu.begin(), attendu.end(), capte.begin()));
    EXPECT_EQ(micro->tampon.use_count(), 1);  // the released stream let go of its share
  }
}

TEST(CaptureAlsa, PlafondPendantQueLeFluxTourne) {
  ConfigurationAlsa config("pcm.!default { type asym capture.pcm " + capture_fichier("@DOSSIER@/micro.raw", ENTIERS) +
                           " playback.pcm \"null\" }\n");
  std::vector<std::int16_t> rampe(200000);
  for (std::size_t i = 0; i < rampe.size(); ++i) rampe[i] = static_cast<std::int16_t>(i % 30000 + 1);
  MicroFifo fifo(config / "micro.raw");

  auto micro = demarrer_micro("", 1);  // 1 s at 16000 Hz mono: 16000 samples
  ASSERT_TRUE(micro.has_value()) << micro.error();
  // The write returns once the capture has read all but a pipe's worth (64 KiB,
  // 32768 samples) of the ramp: the stream has gone on far past the cap.
  fifo.ecrire_echantillons(rampe);
  EXPECT_EQ(micro->tampon->nombre(), 16000u);
  fifo.fermer();
  micro->flux.liberer();
  const auto capte = micro->tampon->copie();
  ASSERT_EQ(capte.size(), 16000u);
  for (std::size_t i = 0; i < capte.size(); ++i) ASSERT_EQ(capte[i], rampe[i] / 32768.0f) << i;
}

class PeripheriquesNommes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 3; ++i)
      ecrire_brut(config / ("m" + std::to_string(i) + ".raw"), {static_cast<std::int16_t>(i * 1000)});
  }
  // Literal line breaks in a description: ALSA's "\n" escape is dropped.
  ConfigurationAlsa config{
      "pcm.!default { type asym capture.pcm " + capture_fichier("@DOSSIER@/m1.raw", ENTIERS) +
      " playback.pcm \"null\" }\n"
      "pcm.micro_a " +
      capture_fichier("@DOSSIER@/m2.raw", ENTIERS).insert(1, "hint { description \"Micro de test\nPrise avant\" } ") +
      "\n"
      "pcm.micro_b " +
      capture_fichier("@DOSSIER@/m3.raw", ENTIERS).insert(1, "hint { description \"Casque USB\r\nMono\" } ") +
      "\n"
      "pcm.micro_c " +
      capture_fichier("@DOSSIER@/m1.raw", ENTIERS).insert(1, "hint { description \"Micro de test\" } ") +
      "\n"
      "pcm.sans_description { type null hint.show on }\n"
      "pcm.casse { type file slave.pcm \"inexistant\" file \"/dev/null\" hint { description \"Micro cassé\" } }\n"};

  // The first sample that the named microphone captures.
  float premier_echantillon(const std::string& nom) {
    auto micro = demarrer_micro(nom, 1);
    EXPECT_TRUE(micro.has_value()) << micro.error();
    if (!micro) return NAN;
    EXPECT_TRUE(attendre_echantillons(*micro->tampon, 1));
    micro->flux.liberer();
    return micro->tampon->copie().at(0);
  }
};

TEST_F(PeripheriquesNommes, ListeEtNoms) {
  const auto liste = alsa::peripheriques_entree();
  ASSERT_TRUE(liste.has_value()) << liste.error();
  std::vector<std::string> noms;
  for (const auto& p : *liste) {
    const auto nom = nom_peripherique(p);
    ASSERT_TRUE(nom.has_value());
    noms.push_back(*nom);
  }
  const std::vector<std::string> attendus{"Micro de test", "Casque USB", "Micro de test", "sans_description",
                                          "Micro cassé"};
  auto debut = std::ranges::search(noms, attendus);
  EXPECT_FALSE(debut.empty()) << testing::PrintToString(noms);
  EXPECT_EQ(nom_peripherique(alsa::peripherique_entree_defaut()), "Default Audio Device");
}

TEST_F(PeripheriquesNommes, OuvertParSonNom) {
  EXPECT_EQ(premier_echantillon(""), 1000 / 32768.0f);
  EXPECT_EQ(premier_echantillon("Micro de test"), 2000 / 32768.0f);  // the first of two of that name
  EXPECT_EQ(premier_echantillon("Casque USB"), 3000 / 32768.0f);
  EXPECT_EQ(premier_echantillon("sans_description"), 0.0f);
}

TEST_F(PeripheriquesNommes, NomsIntrouvables) {
  for (const std::string nom : {"micro de test", "Micro de test ", "Micro", "Casque USB\r", "Default Audio Device",
                                "Prise avant", "inconnu « x »"}) {
    SCOPED_TRACE(nom);
    const auto micro = demarrer_micro(nom, 1);
    ASSERT_FALSE(micro.has_value());
    EXPECT_EQ(micro.error(), "Le microphone « " + nom + " » n’est pas disponible.");
  }
}

TEST_F(PeripheriquesNommes, EchecsALOuverture) {
  const auto casse = demarrer_micro("Micro cassé", 1);
  ASSERT_FALSE(casse.has_value());
  EXPECT_TRUE(casse.error().starts_with("Microphone illisible : ")) << casse.error();

  const auto i32 = ouvrir_micro(alsa::peripherique_entree_defaut(), {1, 16000, alsa::FormatEchantillon::I32}, 1);
  ASSERT_FALSE(i32.has_value());
  EXPECT_EQ(i32.error(), "Format audio non pris en charge : I32");

  const auto refuse = ouvrir_micro(alsa::peripherique_entree_defaut(), {0, 16000, alsa::FormatEchantillon::I16}, 1);
  ASSERT_FALSE(refuse.has_value());
  EXPECT_TRUE(refuse.error().starts_with("Microphone inutilisable : ")) << refuse.error();
}

// The system's own "null" (alsa.conf, with its hint) captures silence: it is
// neither listed nor found by its description.
TEST_F(PeripheriquesNommes, PeripheriqueNulJamaisPropose) {
  const std::string description = "Discard all samples (playback) or generate zero samples (capture)";
  const auto liste = alsa::peripheriques_entree();
  ASSERT_TRUE(liste.has_value()) << liste.error();
  for (const auto& p : *liste) {
    EXPECT_NE(p.pcm, "null");
    EXPECT_NE(nom_peripherique(p), description);
  }
  const auto micro = demarrer_micro(description, 1);
  ASSERT_FALSE(micro.has_value());
  EXPECT_EQ(micro.error(), "Le microphone « " + description + " » n’est pas disponible.");
}

TEST(CaptureAlsa, SansPeripheriqueParDefaut) {
  ConfigurationAlsa config(SANS_DEFAUT);
  const auto micro = demarrer_micro("", 120);
  ASSERT_FALSE(micro.has_value());
  EXPECT_TRUE(micro.error().starts_with("Microphone illisible : ")) << micro.error();
}

TEST(BipAlsa, TonaliteEcriteSurLaSortie) {
  ConfigurationAlsa config(
      "pcm.!default { type asym capture.pcm \"null\" playback.pcm { type file slave.pcm \"null\" "
      "file \"@DOSSIER@/joue_%r_%c_%f.raw\" format \"raw\" } }\n");
  testing::internal::CaptureStderr();
  const auto bip = emettre_bip(880, 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(bip.has_value()) << bip.error();

  const auto [n, l] = dimensions_tonalite(20, 48000);
  const auto tonalite = produire_tonalite(n, l, 880, 48000);
  // The whole tone, then whatever silence the device took before the release.
  const auto joue = lire_brut<float>(config / "joue_48000_2_FLOAT_LE.raw");
  ASSERT_GE(joue.size(), 2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(joue[2 * i], tonalite[i]) << i;
    ASSERT_EQ(joue[2 * i + 1], tonalite[i]) << i;
  }
  EXPECT_TRUE(std::all_of(joue.begin() + 2 * n, joue.end(), [](float x) { return x == 0.0f; }));
}

TEST(BipAlsa, ErreurDeFluxSignaleeEtBipReussi) {
  // The file device fails (ENOSPC from /dev/full becomes EIO) once it writes
  // out its buffer, about four periods in: inside a 100 ms tone, so the error
  // comes before the tone is handed over whatever the machine's load.
  ConfigurationAlsa config(
      "pcm.!default { type asym capture.pcm \"null\" playback.pcm { type file slave.pcm \"null\" "
      "file \"/dev/full\" format \"raw\" } }\n");
  testing::internal::CaptureStderr();
  const auto bip = emettre_bip(880, 100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sortie audio : Input/output error (flux arrêté)\n");
  EXPECT_TRUE(bip.has_value());
}

TEST(FluxSortieAlsa, FinAnnonceeQuandLeFluxSArrete) {
  ConfigurationAlsa config(
      "pcm.!default { type asym capture.pcm \"null\" playback.pcm { type file slave.pcm \"null\" "
      "file \"/dev/full\" format \"raw\" } }\n");
  std::vector<std::string> erreurs;  // written on the stream's thread before the end
  std::promise<void> fin;
  auto flux = alsa::construire_flux_sortie(
      alsa::peripherique_sortie_defaut(), {2, 48000}, [](std::span<float>) {},
      [&erreurs](const std::string& texte) { erreurs.push_back(texte); }, [&fin] { fin.set_value(); });
  ASSERT_TRUE(flux.has_value()) << flux.error();
  ASSERT_TRUE(flux->demarrer().has_value());
  ASSERT_EQ(fin.get_future().wait_for(60s), std::future_status::ready);
  flux->liberer();
  EXPECT_EQ(erreurs, std::vector<std::string>{"Input/output error (flux arrêté)"});

  // A stream released while it runs does not announce an end.
  ConfigurationAlsa nul("pcm.!default { type asym capture.pcm \"null\" playback.pcm \"null\" }\n");
  bool annoncee = false;
  std::promise<void> premier_bloc;
  bool bloc_vu = false;
  auto sain = alsa::construire_flux_sortie(
      alsa::peripherique_sortie_defaut(), {2, 48000},
      [&](std::span<float>) {
        if (!std::exchange(bloc_vu, true)) premier_bloc.set_value();
      },
      [](const std::string&) {}, [&annoncee] { annoncee = true; });
  ASSERT_TRUE(sain.has_value()) << sain.error();
  ASSERT_TRUE(sain->demarrer().has_value());
  ASSERT_EQ(premier_bloc.get_future().wait_for(60s), std::future_status::ready);
  sain->liberer();
  EXPECT_FALSE(annoncee);
}

TEST(BipAlsa, SansSon) {
  ConfigurationAlsa config(
      "pcm.!default { type asym capture.pcm \"null\" playback.pcm { type file slave.pcm \"null\" "
      "file \"@DOSSIER@/joue.raw\" format \"raw\" } }\n");
  for (const auto& [frequence, duree] : {std::pair{0u, 80u}, std::pair{880u, 0u}}) {
    testing::internal::CaptureStderr();
    const auto bip = emettre_bip(frequence, duree);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(bip.has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(config / "joue.raw"));
}

TEST(BipAlsa, SortieSeizeBitsIgnoree) {
  ConfigurationAlsa config("pcm.!default { type asym capture.pcm \"null\" playback.pcm { type file slave.pcm " +
                           ENTIERS + " file \"@DOSSIER@/joue_%r_%c_%f.raw\" format \"raw\" } }\n");
  ASSERT_EQ(alsa::configuration_sortie_defaut(alsa::peripherique_sortie_defaut()),
            (alsa::Configuration{2, 48000, alsa::FormatEchantillon::I16}));
  testing::internal::CaptureStderr();
  const auto bip = emettre_bip(880, 80);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bip ignoré, format de sortie I16 non géré\n");
  EXPECT_TRUE(bip.has_value());
  EXPECT_FALSE(std::filesystem::exists(config / "joue_48000_2_S16_LE.raw"));
}

TEST(BipAlsa, SortieIllisible) {
  ConfigurationAlsa config(SANS_DEFAUT);
  for (const auto frequence : {880u, 0u}) {
    const auto bip = emettre_bip(frequence, 80);
    ASSERT_FALSE(bip.has_value());
    EXPECT_TRUE(bip.error().starts_with("Sortie audio illisible : ")) << bip.error();
  }
}

}  // namespace
}  // namespace zelto::test
