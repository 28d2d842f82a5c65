// The version and the help on a standard output that refuses every write.
#include <gtest/gtest.h>

#include "support/outils.hpp"

namespace zelto::test {
namespace {

TEST(SortieRefusee, VersionEtAideEchouent) {
  DossierTemporaire home;
  for (const char* option : {"-V", "--version", "-h", "--help"}) {
    SCOPED_TRACE(option);
    const auto r = executer({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", binaire_zelto().string(), option},
                            std::map<std::string, std::string>{{"HOME", home.chemin().string()}});
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.erreur, "Could not write standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace zelto::test
