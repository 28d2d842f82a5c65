// Goal: a 1 GiB download from the loopback HTTPS server at 0.9 or more of the
// throughput of `curl -o` of the same file, with the job's resident memory
// flat (one 256 KiB block buffer, whatever the size).
//
// BM_Curl and BM_Transfert move the same bytes to a file; BM_JobComplet adds
// what the job does after the transfer (the SHA-256 pass, the rename, the
// marker). The summary line compares the first two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "modeles/empreinte.hpp"
#include "modeles/telechargement.hpp"
#include "plateforme/https.hpp"
#include "support/application_factice.hpp"
#include "support/donnees_factices.hpp"
#include "support/serveur_https.hpp"

namespace {

using namespace zelto;
using namespace zelto::test;

constexpr std::uint64_t TAILLE = std::uint64_t{1} << 30;

struct Banc {
  ServeurHttps serveur;
  DossierTemporaire destination;
  std::string empreinte;

  Banc() {
    std::ofstream flux(serveur.fichiers() / "ggml-banc.bin", std::ios::binary);
    std::mt19937_64 generateur(42);
    std::vector<std::uint64_t> bloc(1 << 17);
    for (std::uint64_t ecrits = 0; ecrits < TAILLE; ecrits += bloc.size() * 8) {
      for (auto& mot : bloc) mot = generateur();
      flux.write(reinterpret_cast<const char*>(bloc.data()), static_cast<std::streamsize>(bloc.size() * 8));
    }
    flux.close();
    empreinte = empreinte_fichier(serveur.fichiers() / "ggml-banc.bin").value();
    configurer_https({std::chrono::seconds(10), std::chrono::seconds(60), serveur.certificat()});
  }
  std::string url() const { return serveur.url("fichier/ggml-banc.bin"); }
};

Banc& banc() {
  static Banc instance;
  return instance;
}

long rss_kio() {
  std::ifstream statut("/proc/self/status");
  std::string ligne;
  while (std::getline(statut, ligne))
    if (ligne.rfind("VmRSS:", 0) == 0) return std::stol(ligne.substr(6));
  return -1;
}

double debit_curl = 0, debit_zelto = 0;
long rss_avant = -1, rss_premier_bloc = -1, rss_max = 0;

void BM_Curl(benchmark::State& state) {
  Banc& b = banc();
  const auto fichier = b.destination / "curl.bin";
  for (auto _ : state) {
    const auto r = executer({"curl", "-s", "-S", "--fail", "-o", fichier.string(), "--cacert",
                             b.serveur.certificat().string(), b.url()});
    if (r.statut != 0) state.SkipWithError(("curl: " + r.erreur).c_str());
    state.PauseTiming();
    std::filesystem::remove(fichier);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TAILLE));
}

void BM_Transfert(benchmark::State& state) {
  Banc& b = banc();
  const auto fichier = b.destination / "zelto.bin";
  std::vector<char> tampon(TAILLE_BLOC_TELECHARGEMENT);
  if (rss_avant < 0) rss_avant = rss_kio();
  for (auto _ : state) {
    auto reponse = requete_https(b.url());
    if (!reponse) {
      state.SkipWithError(reponse.error().c_str());
      break;
    }
    const int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::uint64_t recus = 0;
    const auto fin = recevoir_corps(*reponse, fd, tampon, recus, nullptr, [&] {
      const long rss = rss_kio();
      if (rss_premier_bloc < 0) rss_premier_bloc = rss;
      rss_max = std::max(rss_max, rss);
    });
    ::close(fd);
    if (!fin || recus != TAILLE) state.SkipWithError(fin ? "short body" : fin.error().c_str());
    rss_max = std::max(rss_max, rss_kio());
    state.PauseTiming();
    std::filesystem::remove(fichier);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TAILLE));
  state.counters["rss_avant_kio"] = static_cast<double>(rss_avant);
  state.counters["rss_premier_bloc_kio"] = static_cast<double>(rss_premier_bloc);
  state.counters["rss_max_kio"] = static_cast<double>(rss_max);
}

void BM_JobComplet(benchmark::State& state) {
  Banc& b = banc();
  DonneesFactices donnees;
  std::filesystem::create_directories(donnees.modeles());
  ApplicationFactice application;
  const FicheModele fiche{"banc", "Banc", "ggml-banc.bin", b.url(), b.empreinte, "", TAILLE};
  auto drapeau = std::make_shared<std::atomic<bool>>(false);
  for (auto _ : state) {
    const auto r = telecharger_fichier_modele(application, fiche, drapeau);
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    std::filesystem::remove(donnees.modeles() / "ggml-banc.bin");
    std::filesystem::remove(donnees.modeles() / "ggml-banc.bin.verifie");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TAILLE));
}

BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Transfert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Transfert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JobComplet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Keeps each run's throughput for the summary.
class Rapporteur : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double debit = run.counters.count("bytes_per_second") ? static_cast<double>(run.counters.at("bytes_per_second")) : 0;
      if (run.run_name.function_name == "BM_Curl") debit_curl = std::max(debit_curl, debit);
      if (run.run_name.function_name == "BM_Transfert") debit_zelto = std::max(debit_zelto, debit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Rapporteur rapporteur;
  benchmark::RunSpecifiedBenchmarks(&rapporteur);
  if (debit_curl > 0 && debit_zelto > 0)
    std::printf("\ncurl -o %.0f MiB/s, zelto %.0f MiB/s: ratio %.3f (goal >= 0.9); resident memory %ld KiB before, %ld KiB at the first progress event, %ld KiB at most over every transfer\n",
                debit_curl / 1048576, debit_zelto / 1048576, debit_zelto / debit_curl, rss_avant, rss_premier_bloc,
                rss_max);
  benchmark::Shutdown();
  return 0;
}
