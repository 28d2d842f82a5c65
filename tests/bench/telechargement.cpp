// Goals: a 1 GiB model download from the loopback HTTPS server, the whole job
// with its SHA-256 check, at 0.95 or more of the throughput of the strongest
// peer, with the downloading process's resident memory flat; and the same
// download stopped at half and resumed within 1.05 times the uninterrupted
// job.
//
// Every side runs once per round, in fresh processes, the order turning every
// round, each writing the same file into the same folder:
//   curl -o            the curl program (its own 100 KiB receive buffer);
//   libcurl 256 KiB    curl's transfer with our block size: one easy handle,
//                      CURLOPT_BUFFERSIZE 262144, written with write(2);
//   zelto transfer     our HTTPS layer alone, no digest: requete_https and
//                      256 KiB reads written with write(2), to tell the
//                      digest's cost from the transfer's;
//   zelto job          the whole job: transfer, digest, sync to disk, rename
//                      and marker (telecharger_fichier_modele);
//   zelto stop+resume  the same job stopped through its flag once half the
//                      file is on disk (one process), then the job again,
//                      which resumes it (a second process), as after a
//                      restart of the program; its time is the sum of both;
//   zelto stop+resume, one session
//                      the stop and the resume in one process, as a session
//                      resumes what its user stopped.
// Times are taken from the start of each process to its end, files removed
// between sides and the disk left idle before each (sync), so that no side
// pays for what the one before it left to write back. Memory is the child's
// own VmHWM (peak resident memory) and its growth over the timed part, and
// after the first progress event, where only the digest's buffers that were
// not needed before may still come; the server is a separate process and
// never counts. The load average is printed before and after: the machine may
// be shared.
// Usage: bench_telechargement [--tours N] (default 5) [--lien PATH], PATH the
// server's way of sending (tests/outils/serveur_https.py), "fichier" (as fast
// as it goes) by default; "lent/1048576/0.003" paces every side alike, for a
// link slower than the digest.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "banc.hpp"
#include "modeles/telechargement.hpp"
#include "plateforme/https.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"
#include "support/serveur_https.hpp"
#include "telechargement/empreinte.hpp"

namespace {

using namespace zelto;

constexpr std::uint64_t TAILLE = std::uint64_t{1} << 30;

void configurer(const std::string& certificat) {
  configurer_https({std::chrono::seconds(10), std::chrono::seconds(60), certificat});
}

std::string charge_machine() {
  std::ifstream flux("/proc/loadavg");
  std::string a, b, c;
  flux >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::size_t ecrire_bloc(char* donnees, std::size_t taille, std::size_t nombre, void* fd) {
  const std::size_t octets = taille * nombre;
  return ecrire_tout(*static_cast<int*>(fd), donnees, octets) ? octets : 0;
}

int libcurl(const std::string& url, const std::string& certificat, const std::string& fichier) {
  const Descripteur ecrit{::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  int fd = ecrit.get();
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, certificat.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(TAILLE_BLOC_TELECHARGEMENT));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ecrire_bloc);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode code = curl_easy_perform(c);
  curl_easy_cleanup(c);
  return code == CURLE_OK ? 0 : 1;
}

int transfert(const std::string& url, const std::string& certificat, const std::string& fichier) {
  configurer(certificat);
  auto reponse = requete_https(url);
  if (!reponse) return 1;
  Descripteur fd{::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  std::vector<char> tampon(TAILLE_BLOC_TELECHARGEMENT);
  std::uint64_t recus = 0;
  for (;;) {
    const auto lus = reponse->lire(tampon.data(), tampon.size());
    if (!lus) return 1;
    if (*lus == 0) break;
    if (!ecrire_tout(fd.get(), tampon.data(), *lus)) return 1;
    recus += *lus;
  }
  return recus == TAILLE && fd.fermer() == 0 ? 0 : 1;
}

// Notes the resident memory at the first progress event: from there on it
// must stay flat whatever the length still to come.
class ApplicationBanc : public test::ApplicationFactice {
 public:
  std::expected<void, std::string> emettre(std::string_view, std::string) override {
    if (premier_kio < 0) premier_kio = banc::memoire_kio("VmRSS");
    return {};
  }
  long premier_kio = -1;
};

// Sets `drapeau` once the file at `chemin` holds `seuil` bytes, looking at
// its size every millisecond; ends when `fin` is set. A watch of the folder
// would cost the writer an event at every write, which the job without a
// stop does not pay.
void arreter_au_seuil(const std::filesystem::path& chemin, std::uint64_t seuil, std::atomic<bool>& drapeau,
                      const std::atomic<bool>& fin) {
  while (!fin.load()) {
    struct stat etat;
    if (::stat(chemin.c_str(), &etat) == 0 && static_cast<std::uint64_t>(etat.st_size) >= seuil) {
      drapeau.store(true);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One run of the job: with `arret`, stopped at half, and it must say so.
bool executer_job(ApplicationBanc& application, const FicheModele& fiche, bool arret) {
  const auto partiel = chemin_partiel_modele(fiche).value();
  auto drapeau = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> fin{false};
  std::thread surveillant;
  if (arret) surveillant = std::thread([&] { arreter_au_seuil(partiel, TAILLE / 2, *drapeau, fin); });
  const auto r = telecharger_fichier_modele(application, fiche, drapeau);
  fin.store(true);
  if (surveillant.joinable()) surveillant.join();
  if (arret && (r || r.error() != "Téléchargement interrompu.")) {
    std::fprintf(stderr, "not stopped: %s\n", r ? "succeeded" : r.error().c_str());
    return false;
  }
  if (!arret && !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return false;
  }
  return true;
}

// The data folder comes from the parent's environment (its DonneesFactices).
// The job once, stopped at half with "arret"; with "arret+reprise", stopped
// at half and then run again in the same process, as a session that resumes
// what it stopped.
int job(const std::string& url, const std::string& certificat, const std::string& empreinte, const std::string& mode) {
  configurer(certificat);
  ApplicationBanc application;
  const FicheModele fiche{"banc", "Banc", "ggml-banc.bin", url, empreinte, "", TAILLE};
  const auto partiel = chemin_partiel_modele(fiche).value();
  struct stat etat;
  const std::uint64_t depart = ::stat(partiel.c_str(), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;

  banc::remettre_pic();
  const long avant = banc::memoire_kio("VmRSS");
  if (mode == "arret+reprise") {
    if (!executer_job(application, fiche, true)) return 1;
    const double coupe = static_cast<double>(::stat(partiel.c_str(), &etat) == 0 ? etat.st_size : 0);
    if (!executer_job(application, fiche, false)) return 1;
    banc::publier("coupe", coupe);
  } else if (!executer_job(application, fiche, mode == "arret")) {
    return 1;
  }
  const long pic = banc::memoire_kio("VmHWM");
  banc::publier("depart", static_cast<double>(depart));
  banc::publier("pic_kio", static_cast<double>(pic));
  banc::publier("croissance_kio", static_cast<double>(pic - avant));
  if (application.premier_kio >= 0)
    banc::publier("apres_premier_kio", static_cast<double>(pic - application.premier_kio));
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
  std::string lien = "fichier";
  std::string url() const { return serveur.url(lien + "/ggml-banc.bin"); }
  void nettoyer(const std::string& fichier) const {
    std::filesystem::remove(fichier);
    for (const char* nom : {"ggml-banc.bin", "ggml-banc.bin.verifie", "ggml-banc.bin.partiel"})
      std::filesystem::remove(donnees.modeles() / nom);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--enfant") {
    const std::string mode = argv[2];
    if (mode == "libcurl") return libcurl(argv[3], argv[4], argv[5]);
    if (mode == "transfert") return transfert(argv[3], argv[4], argv[5]);
    if (mode == "job" || mode == "arret" || mode == "arret+reprise") return job(argv[3], argv[4], argv[5], mode);
    return 2;
  }

  const int tours = banc::tours(argc, argv, 5);
  Banc b;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--lien") b.lien = argv[i + 1];
  const std::string certificat = b.serveur.certificat().string();
  const std::string fichier = (b.destination / "telecharge.bin").string();
  std::printf(
      "1 GiB from the loopback HTTPS server (/%s/), %d interleaved rounds, fresh processes per side and "
      "round\n",
      b.lien.c_str(), tours);
  std::printf("load average before: %s\n", charge_machine().c_str());

  struct Cote {
    const char* nom;
    std::function<banc::Valeurs()> lancer;
    std::vector<double> secondes, pics, croissances, apres_premier;
  };
  std::vector<double> arrets, reprises, departs, coupes;
  const auto memoire = [](Cote& c, const banc::Valeurs& v) {
    c.pics.push_back(v.at("pic_kio"));
    c.croissances.push_back(v.at("croissance_kio"));
    if (v.count("apres_premier_kio")) c.apres_premier.push_back(v.at("apres_premier_kio"));
  };
  std::vector<Cote> cotes{
      {"curl -o",
       [&] {
         return banc::lancer("/usr/bin/curl", {"-s", "-S", "--fail", "-o", fichier, "--cacert", certificat, b.url()});
       }},
      {"libcurl 256 KiB",
       [&] {
         return banc::enfant({"libcurl", b.url(), certificat, fichier});
       }},
      {"zelto transfer",
       [&] {
         return banc::enfant({"transfert", b.url(), certificat, fichier});
       }},
      {"zelto job",
       [&] {
         return banc::enfant({"job", b.url(), certificat, b.empreinte});
       }},
      {"zelto stop+resume",
       [&] {
         const auto arret = banc::enfant({"arret", b.url(), certificat, b.empreinte});
         const auto reprise = banc::enfant({"job", b.url(), certificat, b.empreinte});
         arrets.push_back(arret.at("processus_s"));
         reprises.push_back(reprise.at("processus_s"));
         departs.push_back(reprise.at("depart"));
         banc::Valeurs v = reprise;
         v["processus_s"] = arret.at("processus_s") + reprise.at("processus_s");
         v["pic_kio"] = std::max(arret.at("pic_kio"), reprise.at("pic_kio"));
         v["croissance_kio"] = std::max(arret.at("croissance_kio"), reprise.at("croissance_kio"));
         return v;
       }},
      {"zelto stop+resume, one session",
       [&] {
         auto v = banc::enfant({"arret+reprise", b.url(), certificat, b.empreinte});
         coupes.push_back(v.at("coupe"));
         return v;
       }},
  };
  std::vector<std::function<void()>> tour;
  for (auto& c : cotes)
    tour.push_back([&c, &fichier, &b, &memoire] {
      b.nettoyer(fichier);
      // Each side starts with the disk idle: what the side before it left to
      // write back would otherwise slow whichever comes next.
      ::sync();
      const auto v = c.lancer();
      c.secondes.push_back(v.at("processus_s"));
      if (v.count("pic_kio")) memoire(c, v);
      b.nettoyer(fichier);
    });
  banc::alterner(tours, tour);
  std::printf("load average after: %s\n", charge_machine().c_str());

  const auto debits = [](const Cote& c) {
    std::vector<double> d;
    for (double s : c.secondes) d.push_back(static_cast<double>(TAILLE) / 1048576.0 / s);
    return d;
  };
  std::printf("\nthroughput, MiB/s: median (quartiles, range)\n");
  for (const auto& c : cotes) std::printf("  %-18s %s\n", c.nom, banc::decrire(debits(c), 1, 0).c_str());
  // The strongest peer is the one with the higher median.
  const Cote& pair =
      banc::resumer(debits(cotes[0])).mediane >= banc::resumer(debits(cotes[1])).mediane ? cotes[0] : cotes[1];
  std::printf("\nzelto job throughput / curl -o, paired per round (goal >= 0.95)\n  %s\n",
              banc::decrire(banc::rapports(debits(cotes[3]), debits(cotes[0]))).c_str());
  if (&pair != &cotes[0])
    std::printf("zelto job throughput / %s, paired per round\n  %s\n", pair.nom,
                banc::decrire(banc::rapports(debits(cotes[3]), debits(pair))).c_str());
  std::printf("zelto transfer throughput / %s, paired per round\n  %s\n", pair.nom,
              banc::decrire(banc::rapports(debits(cotes[2]), debits(pair))).c_str());
  std::printf("zelto job throughput / zelto transfer, paired per round (the digest's cost)\n  %s\n",
              banc::decrire(banc::rapports(debits(cotes[3]), debits(cotes[2]))).c_str());
  std::printf("\nstop, restart, resume time / uninterrupted job time, paired per round (goal <= 1.05)\n  %s\n",
              banc::decrire(banc::rapports(cotes[4].secondes, cotes[3].secondes)).c_str());
  std::printf("  stopped part, s     %s\n", banc::decrire(arrets).c_str());
  std::printf("  resumed part, s     %s\n", banc::decrire(reprises).c_str());
  std::printf("  resumed from, MiB   %s\n", banc::decrire(departs, 1.0 / 1048576.0, 0).c_str());
  std::printf("stop+resume in one session / uninterrupted job time, paired per round (goal <= 1.05)\n  %s\n",
              banc::decrire(banc::rapports(cotes[5].secondes, cotes[3].secondes)).c_str());
  std::printf("  stopped at, MiB     %s\n", banc::decrire(coupes, 1.0 / 1048576.0, 0).c_str());

  std::printf("\nresident memory of the downloading process, KiB\n");
  for (std::size_t k = 3; k < cotes.size(); ++k)
    std::printf(
        "  %-18s peak %s\n  %-18s growth from before the request %s\n  %-18s growth after the first "
        "progress event (at most the buffers not used yet, 4 MiB) %s\n",
        cotes[k].nom, banc::decrire(cotes[k].pics, 1, 0).c_str(), "", banc::decrire(cotes[k].croissances, 1, 0).c_str(),
        "", banc::decrire(cotes[k].apres_premier, 1, 0).c_str());
  return 0;
}
