/*
 * Supplies the keyboard simulator that the application hands out: an adapter owns a Clavier by
 * value and forwards text to it, so callers see the SimulateurClavier interface alone.
 */
#include "commun/application.hpp"

#include "plateforme/clavier.hpp"

namespace zelto {

namespace {

class ClavierXTest : public SimulateurClavier {
 public:
  explicit ClavierXTest(Clavier clavier) : clavier_(std::move(clavier)) {}
  std::expected<void, std::string> taper(std::string_view texte) override { return clavier_.taper(texte); }

 private:
  Clavier clavier_;
};

}  // namespace

std::expected<std::unique_ptr<SimulateurClavier>, std::string> Application::creer_simulateur_clavier() {
  auto clavier = Clavier::creer();
  // A creation failure reaches the caller with its message unchanged.
  if (!clavier) return std::unexpected(std::move(clavier.error()));
  return std::make_unique<ClavierXTest>(std::move(*clavier));
}

}  // namespace zelto
