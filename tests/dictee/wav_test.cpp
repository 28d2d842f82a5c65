// The temporary WAV file: its bytes, its name, and its exclusive creation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "dictee/travail.hpp"
#include "support/outils.hpp"

namespace zelto::test {
namespace {

// Reads a little-endian number. Each byte goes through an unsigned type, as a negative char would
// fill the upper bits, and the last one is widened before its shift so that it cannot reach the
// sign bit of an int.
std::uint32_t u32(const std::string& o, std::size_t p) {
  return static_cast<std::uint8_t>(o[p]) | static_cast<std::uint8_t>(o[p + 1]) << 8 |
         static_cast<std::uint8_t>(o[p + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(o[p + 3])) << 24;
}

TEST(Wav, OctetsDuFichierDeReference) {
  // tests/donnees/dictee/conversions.wav was written by hand from the expected
  // 16-bit values: clamped, scaled by 32767, truncated toward zero; NaN is 0.
  const float inf = std::numeric_limits<float>::infinity();
  // A few results: 0.99999 gives 32766.67 and so 32766, 1e-5 gives 0.33 and so 0, and -1 gives
  // -32767, so -32768 is not produced. The infinities are clamped like 1.5 and -1.5.
  const std::vector<float> echantillons{0.0f,     1.0f,          -1.0f, 1.5f,      -1.5f, 0.5f, -0.5f,
                                        0.99999f, std::nanf(""), 1e-5f, -0.99999f, inf,   -inf};
  DossierTemporaire dossier;
  const auto chemin = dossier / "conversions.wav";
  ASSERT_TRUE(ecrire_wav(chemin, echantillons));
  EXPECT_EQ(lire(chemin), lire(donnees_test() / "dictee" / "conversions.wav"));
}

TEST(Wav, EnTeteSelonLeNombreDEchantillons) {
  // No sample gives a file with a header alone. 48000 samples make 96000 bytes, more than 16 bits
  // can hold, so the upper bytes of the size fields are tested too.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{48000}}) {
    SCOPED_TRACE(n);
    DossierTemporaire dossier;
    const auto chemin = dossier / "a.wav";
    ASSERT_TRUE(ecrire_wav(chemin, std::vector<float>(n, 0.25f)));
    const auto octets = lire(chemin);
    // Stops the test on a wrong size, because the reads below use fixed positions.
    ASSERT_EQ(octets.size(), 44 + 2 * n);
    EXPECT_EQ(octets.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 2n - 8, which is 96036 for 48000
    // samples.
    EXPECT_EQ(u32(octets, 4), 2 * n + 36);
    EXPECT_EQ(octets.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(octets, 16), 16u);
    // Two 16-bit fields are read as one number, the first in the low half and the second in the
    // high half.
    EXPECT_EQ(u32(octets, 20), 1u | 1u << 16);  // PCM, one channel
    EXPECT_EQ(u32(octets, 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes.
    EXPECT_EQ(u32(octets, 28), 32000u);
    EXPECT_EQ(u32(octets, 32), 2u | 16u << 16);  // bytes per frame, bits per sample
    EXPECT_EQ(octets.substr(36, 4), "data");
    EXPECT_EQ(u32(octets, 40), 2 * n);
    if (n > 0) {
      // 0.25 × 32767 is 8191.75, truncated to 1FFF in hexadecimal, low byte first.
      EXPECT_EQ(octets.substr(octets.size() - 2), std::string("\xff\x1f"));  // 8191
    }
  }
}

TEST(Wav, FichierPriveQuelQueSoitLUmask) {
  DossierTemporaire dossier;
  // With a mask of 0 the system removes no permission, so the mode found is the one the code asked
  // for. The mask belongs to the whole process, hence its return before any assertion can leave
  // the test.
  const mode_t ancien = ::umask(0);
  const auto ecrit = ecrire_wav(dossier / "a.wav", std::vector<float>{0.1f});
  ::umask(ancien);
  ASSERT_TRUE(ecrit);
  struct stat etat {};
  ASSERT_EQ(::stat((dossier / "a.wav").c_str(), &etat), 0);
  EXPECT_EQ(etat.st_mode & 07777, 0600u);
}

TEST(Wav, NomPrisNiEcraseNiSuivi) {
  DossierTemporaire dossier;
  const auto chemin = dossier / "zelto.wav";
  struct Cas {
    const char* nom;
    std::function<void()> preparer;
    std::string erreur;
  };
  // The dangling link matters because a plain creation would follow it and make the target. An
  // exclusive one fails on the link itself.
  const Cas cas[] = {
      {"fichier existant", [&] { ecrire(chemin, "ancien"); }, "Audio non écrit : File exists"},
      {"lien vers un fichier",
       [&] {
         ecrire(dossier / "cible", "ancien");
         std::filesystem::create_symlink(dossier / "cible", chemin);
       },
       "Audio non écrit : File exists"},
      {"lien pendant", [&] { std::filesystem::create_symlink(dossier / "cible", chemin); },
       "Audio non écrit : File exists"},
      {"dossier absent", [&] {}, "Audio non écrit : No such file or directory"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Removing a link does not touch its target, so the target is removed separately.
    std::filesystem::remove(chemin);
    std::filesystem::remove(dossier / "cible");
    c.preparer();
    // The case is recognised by its name, here and below, so renaming one means changing these
    // comparisons too.
    const auto cible = std::string(c.nom) == "dossier absent" ? dossier / "absent" / "a.wav" : chemin;
    EXPECT_EQ(ecrire_wav(cible, std::vector<float>{0.5f}), std::unexpected(c.erreur));
    // Nothing was written through the name.
    if (std::filesystem::exists(dossier / "cible")) {
      EXPECT_EQ(lire(dossier / "cible"), "ancien");
    }
    if (std::string(c.nom) == "fichier existant") {
      EXPECT_EQ(lire(chemin), "ancien");
    }
    if (std::string(c.nom) == "lien pendant") {
      EXPECT_FALSE(std::filesystem::exists(dossier / "cible"));
    }
  }
}

TEST(Wav, NomUniqueDansLeDossierTemporaire) {
  const std::string pid = std::to_string(::getpid());
  struct Cas {
    std::optional<std::string> tmpdir;
    std::string prefixe;
  };
  const Cas cas[] = {
      {std::nullopt, "/tmp/"},
      {"/var/tmp", "/var/tmp/"},
      {"/var/tmp/", "/var/tmp/"},
      {"", ""},  // set but empty: the bare name, relative to the current folder
  };
  // Shared by all the cases: the number must not start again when the folder changes.
  std::set<std::string> noms;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.tmpdir.value_or("(non défini)"));
    VariableTemporaire tmpdir("TMPDIR", c.tmpdir);
    for (int k = 0; k < 2; ++k) {
      const std::string chemin = chemin_wav_temporaire().string();
      std::smatch m;
      // The whole path has to match, so a doubled slash after "/var/tmp/" would fail.
      ASSERT_TRUE(std::regex_match(chemin, m, std::regex(c.prefixe + "zelto-" + pid + "-([0-9]+)\\.wav"))) << chemin;
      // Only the number is stored, not the path, so the same number in two folders counts as a
      // repeat.
      EXPECT_TRUE(noms.insert(m[1]).second) << chemin;
    }
  }
}

// A simulator that records each call, and refuses the call of rank `refus`.
struct ClavierEnregistreur : SimulateurClavier {
  std::vector<std::string> appels;
  std::vector<std::chrono::steady_clock::time_point> instants;
  // Ranks start at 1, so 0 refuses nothing.
  std::size_t refus = 0;
  std::expected<void, std::string> taper(std::string_view texte) override {
    // A refused call is not recorded, so `appels` holds only the texts that were accepted.
    if (appels.size() + 1 == refus) return std::unexpected(std::string("touche « x » introuvable"));
    appels.emplace_back(texte);
    instants.push_back(std::chrono::steady_clock::now());
    return {};
  }
};

TEST(Saisie, UnAppelSansDelaiSinonUnParCaractereSuiviDUnePause) {
  // Seven characters in eleven bytes: a split by bytes would give more calls and broken UTF-8.
  const std::string texte = "Oé «\u00a0»\n";
  {
    ClavierEnregistreur clavier;
    ASSERT_TRUE(saisir_texte(clavier, texte, 0));
    EXPECT_EQ(clavier.appels, std::vector<std::string>{texte});
  }
  {
    ClavierEnregistreur clavier;
    const auto debut = std::chrono::steady_clock::now();
    ASSERT_TRUE(saisir_texte(clavier, texte, 40));
    const auto fin = std::chrono::steady_clock::now();
    EXPECT_EQ(clavier.appels, (std::vector<std::string>{"O", "é", " ", "«", "\u00a0", "»", "\n"}));
    // A pause follows every character, the last one included.
    for (std::size_t i = 1; i < clavier.instants.size(); ++i)
      EXPECT_GE(clavier.instants[i] - clavier.instants[i - 1], std::chrono::milliseconds(40)) << i;
    // The last pause has no later call to reveal it, so it is measured up to the return.
    EXPECT_GE(fin - clavier.instants.back(), std::chrono::milliseconds(40));
    EXPECT_GE(fin - debut, std::chrono::milliseconds(7 * 40));
  }
}

TEST(Saisie, UnRefusArreteLaSaisie) {
  for (const std::uint32_t delai : {0u, 1u}) {
    SCOPED_TRACE(delai);
    ClavierEnregistreur clavier;
    // Without a delay there is a single call, so only rank 1 can be refused. With one, rank 3
    // falls on "i", after "O" and "u" were typed.
    clavier.refus = delai == 0 ? 1 : 3;
    EXPECT_EQ(saisir_texte(clavier, "Oui\n", delai),
              std::unexpected(std::string("Saisie refusée : touche « x » introuvable")));
    const std::vector<std::string> attendus =
        delai == 0 ? std::vector<std::string>{} : std::vector<std::string>{"O", "u"};
    EXPECT_EQ(clavier.appels, attendus);
  }
}

}  // namespace
}  // namespace zelto::test
