// Goal: a 1 GiB model download from the loopback HTTPS server at 0.9 or more
// of the throughput of the strongest peer, with the downloading process's
// resident memory flat (one 256 KiB block buffer, whatever the size).
//
// Every side runs once per round, in a fresh process, the order turning every
// round, each writing the same file into the same folder:
//   curl -o            the curl program (its own 100 KiB receive buffer);
//   libcurl 256 KiB    curl's transfer with our block size: one easy handle,
//                      CURLOPT_BUFFERSIZE 262144, written with write(2);
//   zelto transfer     requete_https and recevoir_corps into the file, as
//                      the download job runs them;
//   zelto job          the whole job: transfer, SHA-256 check, rename and
//                      marker (telecharger_fichier_modele).
// Times are taken from the start of each process to its end, files removed
// between processes. Memory is the
// child's own VmHWM (peak resident memory) and its growth over the timed
// part; the server is a separate process and never counts.
// Usage: bench_telechargement [--tours N] (default 5).
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

#include "banc.hpp"
#include "modeles/empreinte.hpp"
#include "modeles/telechargement.hpp"
#include "plateforme/https.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"
#include "support/serveur_https.hpp"

namespace {

using namespace zelto;

constexpr std::uint64_t TAILLE = std::uint64_t{1} << 30;

void configurer(const std::string& certificat) {
  configurer_https({std::chrono::seconds(10), std::chrono::seconds(60), certificat});
}

void publier_memoire(long depart_kio) {
  banc::publier("pic_kio", static_cast<double>(banc::memoire_kio("VmHWM")));
  banc::publier("croissance_kio", static_cast<double>(banc::memoire_kio("VmHWM") - depart_kio));
}

std::size_t ecrire_bloc(char* donnees, std::size_t taille, std::size_t nombre, void* fd) {
  const std::size_t octets = taille * nombre;
  std::size_t ecrits = 0;
  while (ecrits < octets) {
    const ssize_t n = ::write(*static_cast<int*>(fd), donnees + ecrits, octets - ecrits);
    if (n < 0) return 0;
    ecrits += static_cast<std::size_t>(n);
  }
  return octets;
}

int libcurl(const std::string& url, const std::string& certificat, const std::string& fichier) {
  int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, certificat.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(TAILLE_BLOC_TELECHARGEMENT));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ecrire_bloc);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode code = curl_easy_perform(c);
  curl_easy_cleanup(c);
  ::close(fd);
  return code == CURLE_OK ? 0 : 1;
}

int transfert(const std::string& url, const std::string& certificat, const std::string& fichier) {
  configurer(certificat);
  banc::remettre_pic();
  const long depart = banc::memoire_kio("VmRSS");
  std::vector<char> tampon(TAILLE_BLOC_TELECHARGEMENT);
  auto reponse = requete_https(url);
  if (!reponse) return 1;
  const int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::uint64_t recus = 0;
  long premier_bloc = -1;
  const auto fin = recevoir_corps(*reponse, fd, tampon, recus, nullptr, [&] {
    if (premier_bloc < 0) premier_bloc = banc::memoire_kio("VmRSS");
  });
  ::close(fd);
  if (!fin || recus != TAILLE) return 1;
  publier_memoire(depart);
  banc::publier("apres_premier_kio", static_cast<double>(banc::memoire_kio("VmHWM") - premier_bloc));
  return 0;
}

// The data folder comes from the parent's environment (its DonneesFactices).
int job(const std::string& url, const std::string& certificat, const std::string& empreinte) {
  configurer(certificat);
  test::ApplicationFactice application;
  const FicheModele fiche{"banc", "Banc", "ggml-banc.bin", url, empreinte, "", TAILLE};
  banc::remettre_pic();
  const long depart = banc::memoire_kio("VmRSS");
  const auto r = telecharger_fichier_modele(application, fiche, std::make_shared<std::atomic<bool>>(false));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  publier_memoire(depart);
  return 0;
}

struct Banc {
  test::ServeurHttps serveur;
  test::DossierTemporaire destination;
  test::DonneesFactices donnees;
  std::string empreinte;

  Banc() {
    std::filesystem::create_directories(donnees.modeles());
    std::ofstream flux(serveur.fichiers() / "ggml-banc.bin", std::ios::binary);
    std::mt19937_64 generateur(42);
    std::vector<std::uint64_t> bloc(1 << 17);
    for (std::uint64_t ecrits = 0; ecrits < TAILLE; ecrits += bloc.size() * 8) {
      for (auto& mot : bloc) mot = generateur();
      flux.write(reinterpret_cast<const char*>(bloc.data()), static_cast<std::streamsize>(bloc.size() * 8));
    }
    flux.close();
    empreinte = empreinte_fichier(serveur.fichiers() / "ggml-banc.bin").value();
  }
  std::string url() const { return serveur.url("fichier/ggml-banc.bin"); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--enfant") {
    const std::string mode = argv[2];
    if (mode == "libcurl") return libcurl(argv[3], argv[4], argv[5]);
    if (mode == "transfert") return transfert(argv[3], argv[4], argv[5]);
    if (mode == "job") return job(argv[3], argv[4], argv[5]);
    return 2;
  }

  const int tours = banc::tours(argc, argv, 5);
  Banc b;
  const std::string certificat = b.serveur.certificat().string();
  const std::string fichier = (b.destination / "telecharge.bin").string();
  std::printf("1 GiB from the loopback HTTPS server, %d interleaved rounds, one process per side and round\n", tours);

  struct Cote {
    const char* nom;
    std::function<banc::Valeurs()> lancer;
    std::vector<double> debits, pics, croissances, apres_premier;
  };
  std::vector<Cote> cotes{
      {"curl -o", [&] {
         return banc::lancer("/usr/bin/curl", {"-s", "-S", "--fail", "-o", fichier, "--cacert", certificat, b.url()});
       }},
      {"libcurl 256 KiB", [&] { return banc::enfant({"libcurl", b.url(), certificat, fichier}); }},
      {"zelto transfer", [&] { return banc::enfant({"transfert", b.url(), certificat, fichier}); }},
      {"zelto job", [&] { return banc::enfant({"job", b.url(), certificat, b.empreinte}); }},
  };
  std::vector<std::function<void()>> tour;
  for (auto& c : cotes)
    tour.push_back([&c, &fichier, &b] {
      const auto v = c.lancer();
      c.debits.push_back(static_cast<double>(TAILLE) / 1048576.0 / v.at("processus_s"));
      if (v.count("pic_kio")) {
        c.pics.push_back(v.at("pic_kio"));
        c.croissances.push_back(v.at("croissance_kio"));
      }
      if (v.count("apres_premier_kio")) c.apres_premier.push_back(v.at("apres_premier_kio"));
      std::filesystem::remove(fichier);
      std::filesystem::remove(b.donnees.modeles() / "ggml-banc.bin");
      std::filesystem::remove(b.donnees.modeles() / "ggml-banc.bin.verifie");
    });
  banc::alterner(tours, tour);

  std::printf("\nthroughput, MiB/s: median (quartiles, range)\n");
  for (const auto& c : cotes) std::printf("  %-16s %s\n", c.nom, banc::decrire(c.debits, 1, 0).c_str());
  // The strongest peer is the one with the higher median.
  const Cote& pair = banc::resumer(cotes[0].debits).mediane >= banc::resumer(cotes[1].debits).mediane ? cotes[0]
                                                                                                       : cotes[1];
  std::printf("\nratio to the strongest peer (%s), paired per round (goal >= 0.9)\n", pair.nom);
  for (std::size_t k = 2; k < cotes.size(); ++k)
    std::printf("  %-16s %s\n", cotes[k].nom, banc::decrire(banc::rapports(cotes[k].debits, pair.debits)).c_str());
  std::printf("\nresident memory of the downloading process, KiB\n");
  for (std::size_t k = 2; k < cotes.size(); ++k)
    std::printf("  %-16s peak %s\n  %-16s growth from before the request %s\n", cotes[k].nom,
                banc::decrire(cotes[k].pics, 1, 0).c_str(), "", banc::decrire(cotes[k].croissances, 1, 0).c_str());
  std::printf("  %-16s growth after the first progress call (flat: about 0) %s\n", cotes[2].nom,
              banc::decrire(cotes[2].apres_premier, 1, 0).c_str());
  return 0;
}
