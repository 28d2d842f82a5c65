// The HTTPS client against the loopback server: statuses, ranges, redirects,
// failures of every kind, and the body pulled in the caller's blocks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "plateforme/https.hpp"
#include "support/outils.hpp"
#include "support/serveur_https.hpp"

namespace zelto::test {
namespace {

// Gives the same bytes for the same size and seed, so a failing comparison can be replayed. Each
// number drawn is cut to its low 8 bits, so zero bytes and line ends occur in the text as well.
std::string octets_aleatoires(std::size_t taille, unsigned graine) {
  std::mt19937 generateur(graine);
  std::string texte(taille, '\0');
  for (auto& c : texte) c = static_cast<char>(generateur());
  return texte;
}

// What reading a response to its end gave. After a failure the body still holds the bytes received
// before it, so a test can check them as a prefix.
struct Lecture {
  std::string corps;
  std::optional<std::string> erreur;
  // Reads that returned fewer bytes than the block, a short last one included: 10 bytes read as 4,
  // 4 and 2 count one.
  std::size_t lectures_partielles = 0;
};

// Reads until the client returns 0, which means the end, or an error. The block must hold at least
// one byte, because a count of 0 is taken for the end.
Lecture lire_tout(ReponseHttps& reponse, std::size_t bloc) {
  Lecture lecture;
  std::vector<char> tampon(bloc);
  for (;;) {
    auto lus = reponse.lire(tampon.data(), tampon.size());
    if (!lus) {
      lecture.erreur = lus.error();
      break;
    }
    if (*lus == 0) break;
    if (*lus < bloc) ++lecture.lectures_partielles;
    lecture.corps.append(tampon.data(), *lus);
  }
  return lecture;
}

// The server and the random content are built once for the suite; the client's configuration and
// the server's request log are set afresh for each test, since tests change both.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    serveur = new ServeurHttps();
    // 3145851 bytes, a multiple of none of the block sizes read below: blocks of 4096 leave 123
    // bytes and blocks of 7 leave 2, so the last read is a short one.
    contenu = new std::string(octets_aleatoires(3 * 1024 * 1024 + 123, 7));
    ecrire(serveur->fichiers() / "donnees.bin", *contenu);
  }
  static void TearDownTestSuite() {
    delete serveur;
    delete contenu;
  }
  void SetUp() override {
    // In order: the connection time-out, the delay after which a silent body fails, and the
    // certificate to accept.
    configurer_https({std::chrono::seconds(5), std::chrono::seconds(2), serveur->certificat()});
    serveur->oublier_requetes();
  }
  // The configuration outlives a request, so the defaults are put back for whatever runs next in
  // this process.
  void TearDown() override { configurer_https({}); }

  static inline ServeurHttps* serveur = nullptr;
  static inline std::string* contenu = nullptr;
};

TEST_F(Https, LitLeCorpsEntierQuelleQueSoitLaTailleDesBlocs) {
  for (std::size_t bloc : {std::size_t{1} << 18, std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
    SCOPED_TRACE(bloc);
    auto reponse = requete_https(serveur->url("fichier/donnees.bin"));
    ASSERT_TRUE(reponse) << reponse.error();
    EXPECT_EQ(reponse->statut(), 200);
    const Lecture lecture = lire_tout(*reponse, bloc);
    EXPECT_FALSE(lecture.erreur) << *lecture.erreur;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(lecture.corps == *contenu);
  }
  // No header was added when none was asked.
  for (const auto& r : serveur->requetes()) EXPECT_FALSE(r.plage);
}

TEST_F(Https, PlageServieIgnoreeOuRefusee) {
  // Must agree with the number written in the Range headers below; the part served is then 3145851
  // - 1000000 = 2145851 bytes.
  const std::size_t debut = 1000000;
  {
    auto reponse = requete_https(serveur->url("fichier/donnees.bin"), EnTeteHttp{"Range", "bytes=1000000-"});
    ASSERT_TRUE(reponse) << reponse.error();
    EXPECT_EQ(reponse->statut(), 206);
    EXPECT_TRUE(lire_tout(*reponse, 1 << 18).corps == contenu->substr(debut));
  }
  {
    // A server may ignore the range and send everything. The client hands this over as a success,
    // and only the status, 200 instead of 206, tells the caller that the body starts at byte 0.
    auto reponse = requete_https(serveur->url("sans-plage/donnees.bin"), EnTeteHttp{"Range", "bytes=1000000-"});
    ASSERT_TRUE(reponse) << reponse.error();
    EXPECT_EQ(reponse->statut(), 200);
    EXPECT_TRUE(lire_tout(*reponse, 1 << 18).corps == *contenu);
  }
  {
    // A 416 is an error of the request itself: there is no response to read.
    auto reponse = requete_https(serveur->url("refus-plage/donnees.bin"), EnTeteHttp{"Range", "bytes=1000000-"});
    ASSERT_FALSE(reponse);
    EXPECT_EQ(reponse.error(),
              "le serveur « 127.0.0.1 » a répondu par l’erreur 416 (reprise du téléchargement refusée).");
  }
  // The log shows that the header was sent in all three cases, including the one where the server
  // ignored it.
  const auto requetes = serveur->requetes();
  ASSERT_EQ(requetes.size(), 3u);
  for (const auto& r : requetes) EXPECT_EQ(r.plage, "bytes=1000000-");
}

TEST_F(Https, SuitLesRedirectionsEnHttpsSeulement) {
  auto reponse = requete_https(serveur->url("redirection/redirection/fichier/donnees.bin"));
  ASSERT_TRUE(reponse) << reponse.error();
  EXPECT_EQ(reponse->statut(), 200);
  EXPECT_TRUE(lire_tout(*reponse, 1 << 18).corps == *contenu);

  // The range goes along with the redirect.
  serveur->oublier_requetes();
  auto partielle = requete_https(serveur->url("redirection/fichier/donnees.bin"), EnTeteHttp{"Range", "bytes=5-"});
  ASSERT_TRUE(partielle) << partielle.error();
  EXPECT_EQ(partielle->statut(), 206);
  EXPECT_TRUE(lire_tout(*partielle, 1 << 18).corps == contenu->substr(5));
  // One redirect makes two requests; the count is asserted first because the next line indexes the
  // second, the one sent after the redirect.
  ASSERT_EQ(serveur->requetes().size(), 2u);
  EXPECT_EQ(serveur->requetes()[1].plage, "bytes=5-");

  // A redirect may not leave HTTPS. Only the protocol's name is looked for, as the rest of the
  // text is libcurl's.
  auto vers_http = requete_https(serveur->url("vers-http/fichier/donnees.bin"));
  ASSERT_FALSE(vers_http);
  EXPECT_NE(vers_http.error().find("http"), std::string::npos) << vers_http.error();
}

// A loopback port that takes connections into its queue and never says a
// word: a TLS handshake there waits until the connection time-out.
class PortMuet {
 public:
  // Nothing ever calls accept: the kernel completes the TCP connection by itself, so the client
  // connects and then waits in the handshake.
  PortMuet() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    port_ = test::lier_boucle_locale(socket_);
    if (::listen(socket_, 4) != 0) throw std::runtime_error("loopback listener");
  }
  ~PortMuet() { ::close(socket_); }
  PortMuet(const PortMuet&) = delete;
  PortMuet& operator=(const PortMuet&) = delete;
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int socket_;
  int port_ = 0;
};

// What a user is told, in French, for the failures met at home; libcurl's
// own text for the others.
TEST_F(Https, EchecsDeLaRequeteDitsEnFrancais) {
  // Lives through the whole loop: once its socket closed, the port would refuse connections
  // instead of staying silent.
  const PortMuet muet;
  struct Cas {
    std::string nom;
    std::string url;
    std::string attendu;
    ConfigurationHttps configuration;
    std::optional<EnTeteHttp> en_tete = std::nullopt;
  };
  const ConfigurationHttps ordinaire{std::chrono::seconds(5), std::chrono::seconds(2), serveur->certificat()};
  // The .invalid domain is reserved and never resolves. The silent server gets a time-out of 300
  // ms to keep the test short, and the unknown certificate is the server's usual one, met by a
  // client that was not given it.
  const std::vector<Cas> cas = {
      {"hôte introuvable", "https://hote-absent.invalid/ggml-small.bin",
       "le serveur « hote-absent.invalid » est introuvable ; vérifiez la connexion à Internet.", ordinaire},
      {"connexion refusée", "https://127.0.0.1:1/x", "le serveur « 127.0.0.1 » refuse la connexion.", ordinaire},
      {"serveur muet",
       muet.url(),
       "le serveur « 127.0.0.1 » ne répond pas.",
       {std::chrono::milliseconds(300), std::chrono::seconds(2), serveur->certificat()}},
      {"certificat inconnu",
       serveur->url("fichier/donnees.bin"),
       "le certificat du serveur « 127.0.0.1 » n’est pas reconnu, la connexion n’est pas sûre.",
       {std::chrono::seconds(5), std::chrono::seconds(2), {}}},
      {"chemin inconnu", serveur->url("absent"),
       "le serveur « 127.0.0.1 » a répondu par l’erreur 404 (fichier introuvable).", ordinaire},
      {"fichier absent", serveur->url("fichier/inexistant.bin"),
       "le serveur « 127.0.0.1 » a répondu par l’erreur 404 (fichier introuvable).", ordinaire},
      {"chemin inconnu après redirection", serveur->url("redirection/absent"),
       "le serveur « 127.0.0.1 » a répondu par l’erreur 404 (fichier introuvable).", ordinaire},
      {"reprise refusée", serveur->url("refus-plage/donnees.bin"),
       "le serveur « 127.0.0.1 » a répondu par l’erreur 416 (reprise du téléchargement refusée).", ordinaire,
       EnTeteHttp{"Range", "bytes=1-"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Set again for every case, or a case would inherit the short time-out or the absent
    // certificate of the one before.
    configurer_https(c.configuration);
    auto reponse = requete_https(c.url, c.en_tete);
    ASSERT_FALSE(reponse);
    EXPECT_EQ(reponse.error(), c.attendu);
  }
}

TEST_F(Https, AutresEchecsAvecLeTexteDeLibcurl) {
  for (const std::string url : {"http://127.0.0.1:1/x", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    auto reponse = requete_https(url);
    ASSERT_FALSE(reponse);
    // The text up to the colon, "http" or "ftp", must appear in the message.
    EXPECT_NE(reponse.error().find(url.substr(0, url.find(':'))), std::string::npos) << reponse.error();
  }
}

// The request succeeds, because the headers arrived; the break shows only while the body is read.
// What came before it must be an exact prefix of the file.
TEST_F(Https, CorpsInterrompus) {
  for (const std::string mode : {"coupe", "reinit"}) {
    SCOPED_TRACE(mode);
    auto reponse = requete_https(serveur->url(mode + "/donnees.bin"));
    ASSERT_TRUE(reponse) << reponse.error();
    const Lecture lecture = lire_tout(*reponse, 1 << 18);
    ASSERT_TRUE(lecture.erreur);
    EXPECT_EQ(*lecture.erreur, "la connexion avec le serveur « 127.0.0.1 » a été coupée.");
    EXPECT_LT(lecture.corps.size(), contenu->size());
    EXPECT_TRUE(lecture.corps == contenu->substr(0, lecture.corps.size()));
  }
}

// Half the file, 1572925 bytes, ends like a complete body. No error is reported, so a caller that
// needs the whole file has to check its size or digest.
TEST_F(Https, CorpsCourtSansErreur) {
  auto reponse = requete_https(serveur->url("court/donnees.bin"));
  ASSERT_TRUE(reponse) << reponse.error();
  const Lecture lecture = lire_tout(*reponse, 1 << 18);
  EXPECT_FALSE(lecture.erreur);
  EXPECT_TRUE(lecture.corps == contenu->substr(0, contenu->size() / 2));
}

TEST_F(Https, CorpsBloqueEchoueApresLeDelaiDeLenteur) {
  auto reponse = requete_https(serveur->url("bloque/donnees.bin"));
  ASSERT_TRUE(reponse) << reponse.error();
  const auto debut = std::chrono::steady_clock::now();
  const Lecture lecture = lire_tout(*reponse, 1 << 18);
  const auto duree = std::chrono::steady_clock::now() - debut;
  ASSERT_TRUE(lecture.erreur);
  EXPECT_EQ(*lecture.erreur, "le serveur « 127.0.0.1 » n’envoie plus rien depuis 2 s.");
  EXPECT_EQ(lecture.corps.size(), 1000u);
  // The bound is below the 2 s of the message because the clock starts only once the response is
  // there, when the silence may already have begun.
  EXPECT_GE(duree, std::chrono::seconds(1));
}

// The block of 262144 bytes is larger than the 200000 byte file, so every read that brings data
// counts as partial. A client that waited to fill its block would count just one.
TEST_F(Https, CorpsLentArriveParMorceaux) {
  const std::string petit = contenu->substr(0, 200000);
  ecrire(serveur->fichiers() / "petit.bin", petit);
  auto reponse = requete_https(serveur->url("lent/20000/0.05/petit.bin"));
  ASSERT_TRUE(reponse) << reponse.error();
  const Lecture lecture = lire_tout(*reponse, 1 << 18);
  EXPECT_FALSE(lecture.erreur);
  EXPECT_TRUE(lecture.corps == petit);
  // Each read hands over what came instead of waiting for a whole block.
  EXPECT_GE(lecture.lectures_partielles, 5u);
}

// An empty file is a success whose first read already returns 0, not an error.
TEST_F(Https, CorpsVide) {
  ecrire(serveur->fichiers() / "vide.bin", "");
  auto reponse = requete_https(serveur->url("fichier/vide.bin"));
  ASSERT_TRUE(reponse) << reponse.error();
  EXPECT_EQ(reponse->statut(), 200);
  char c;
  auto lus = reponse->lire(&c, 1);
  ASSERT_TRUE(lus);
  EXPECT_EQ(*lus, 0u);
}

}  // namespace
}  // namespace zelto::test
