// Goal: empreinte_fichier of a 1 GiB file within 1.1 times the time of the
// strongest peer, `sha256sum` or `openssl dgst -sha256`, from the page cache.
//
// The file is written once, then read once so that it sits in the page cache.
// Every round runs each side once, in a fresh process, the order turning
// every round; times are taken from the start of each process to its end.
// Ours is this program in its child mode, calling empreinte_fichier once; it
// also reports its own resident memory (VmHWM) and the call's own time.
// Usage: bench_empreinte [--tours N] (default 7).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "banc.hpp"
#include "telechargement/empreinte.hpp"

namespace {

using namespace zelto;

constexpr std::size_t TAILLE = std::size_t(1) << 30;

// Random content (not sparse), removed at exit.
struct FichierBench {
  std::filesystem::path chemin;
  FichierBench() {
    const char* base = std::getenv("TMPDIR");
    chemin =
        std::filesystem::path(base && *base ? base : "/tmp") / ("zelto-bench-empreinte-" + std::to_string(::getpid()));
    std::ofstream flux(chemin, std::ios::binary);
    std::mt19937_64 alea(42);
    std::vector<std::uint64_t> bloc(1 << 17);
    for (std::size_t ecrits = 0; ecrits < TAILLE; ecrits += bloc.size() * 8) {
      for (auto& x : bloc) x = alea();
      flux.write(reinterpret_cast<const char*>(bloc.data()), static_cast<std::streamsize>(bloc.size() * 8));
    }
    if (!flux.flush()) throw std::runtime_error("cannot write the bench file");
  }
  ~FichierBench() {
    std::error_code ignore;
    std::filesystem::remove(chemin, ignore);
  }
};

int enfant(const std::filesystem::path& fichier) {
  banc::remettre_pic();
  const long depart = banc::memoire_kio("VmRSS");
  const auto debut = std::chrono::steady_clock::now();
  const auto empreinte = empreinte_fichier(fichier);
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  if (!empreinte) return 1;
  banc::publier("appel_s", duree);
  banc::publier("pic_kio", static_cast<double>(banc::memoire_kio("VmHWM")));
  banc::publier("croissance_kio", static_cast<double>(banc::memoire_kio("VmHWM") - depart));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--enfant") return enfant(argv[2]);

  const int tours = banc::tours(argc, argv, 7);
  const FichierBench fichier;
  const std::string chemin = fichier.chemin.string();
  banc::lancer("/usr/bin/sha256sum", {chemin});  // into the page cache
  std::printf("SHA-256 of 1 GiB from the page cache, %d interleaved rounds, one process per side and round\n", tours);

  std::vector<double> zelto, appel, sha256sum, openssl, pics, croissances;
  banc::alterner(
      tours, {
                 [&] {
                   const auto v = banc::enfant({chemin});
                   zelto.push_back(v.at("processus_s"));
                   appel.push_back(v.at("appel_s"));
                   pics.push_back(v.at("pic_kio"));
                   croissances.push_back(v.at("croissance_kio"));
                 },
                 [&] { sha256sum.push_back(banc::lancer("/usr/bin/sha256sum", {chemin}).at("processus_s")); },
                 [&] {
                   openssl.push_back(banc::lancer("/usr/bin/openssl", {"dgst", "-sha256", chemin}).at("processus_s"));
                 },
             });

  std::printf("\ntime, ms: median (quartiles, range)\n");
  std::printf("  zelto (process)     %s\n", banc::decrire(zelto, 1e3, 0).c_str());
  std::printf("  zelto (call alone)  %s\n", banc::decrire(appel, 1e3, 0).c_str());
  std::printf("  sha256sum           %s\n", banc::decrire(sha256sum, 1e3, 0).c_str());
  std::printf("  openssl dgst        %s\n", banc::decrire(openssl, 1e3, 0).c_str());
  const bool openssl_devant = banc::resumer(openssl).mediane <= banc::resumer(sha256sum).mediane;
  const auto& pair = openssl_devant ? openssl : sha256sum;
  std::printf("\nratio to the strongest peer (%s), paired per round (goal <= 1.1)\n",
              openssl_devant ? "openssl dgst" : "sha256sum");
  std::printf("  zelto (process)     %s\n", banc::decrire(banc::rapports(zelto, pair)).c_str());
  std::printf("  zelto (call alone)  %s\n", banc::decrire(banc::rapports(appel, pair)).c_str());
  std::printf("\nresident memory of our process, KiB: peak %s; growth over the call %s\n",
              banc::decrire(pics, 1, 0).c_str(), banc::decrire(croissances, 1, 0).c_str());
  return 0;
}
