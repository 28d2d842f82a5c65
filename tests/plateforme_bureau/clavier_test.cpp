// The keyboard simulator against a real GTK entry on a private Xvfb.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "commun/unicode.hpp"
#include "plateforme/gtk/clavier.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {
namespace {

const std::string PHRASE = "Il a dit «\u00a0bonjour\u00a0»\u00a0!";

class ClavierBureau : public ::testing::Test {
 protected:
  ClavierBureau() { SessionBureau::partagee(); }
};

TEST_F(ClavierBureau, TapeLaPhraseEtEntreeDansUneEntreeGtk) {
  struct Cas {
    const char* nom;
    bool caractere_par_caractere;
  };
  for (const Cas cas : {Cas{"en un appel", false}, Cas{"un appel par caractère", true}}) {
    SCOPED_TRACE(cas.nom);
    CibleSaisie cible;
    const auto avant = carte_clavier();
    {
      auto clavier = Clavier::creer();
      ASSERT_TRUE(clavier) << clavier.error();
      const std::string texte = PHRASE + "\n";
      if (cas.caractere_par_caractere) {
        std::size_t position = 0;
        while (position < texte.size()) {
          const std::size_t debut = position;
          lire_caractere(texte, position);
          ASSERT_TRUE(clavier->taper(std::string_view(texte).substr(debut, position - debut)));
        }
      } else {
        ASSERT_TRUE(clavier->taper(texte));
      }
    }
    EXPECT_EQ(cible.ligne_suivante(), PHRASE);
    EXPECT_EQ(carte_clavier(), avant);
  }
}

// More distinct characters outside the keymap than there are spare keycodes,
// repeated and mixed with shifted ones: every spare keycode gets rebound while
// the target may still be reading earlier events, and every core is busy, so
// the entry falls far behind.
TEST_F(ClavierBureau, TexteLongAuxNombreuxCaracteresHorsClavier) {
  const std::string rares = "éèêëàâäîïôöùûüçœæÉÈÊÀÂÎÔÙÛÇŒÆ«»’…–—€ñßøåαβγδεζηθλμπσφψωЖЩЯ😀";
  std::string texte;
  for (int tour = 0; tour < 6; ++tour) {
    std::size_t position = 0;
    while (position < rares.size()) {
      const std::size_t debut = position;
      lire_caractere(rares, position);
      texte += rares.substr(debut, position - debut);
      texte += (tour % 2 == 0) ? "Ab " : "\u00a0x:";
    }
    texte += "Fin du tour ";
    texte += std::to_string(tour);
    texte += ". ";
  }
  CibleSaisie cible;
  const auto avant = carte_clavier();
  const ChargeProcesseur charge;
  {
    auto clavier = Clavier::creer();
    ASSERT_TRUE(clavier) << clavier.error();
    ASSERT_TRUE(clavier->taper(texte + "\n"));
  }
  EXPECT_EQ(cible.ligne_suivante(120s), texte);
  EXPECT_EQ(carte_clavier(), avant);
}

// A window that takes no pings: the simulator can only estimate when it has
// read its events, and must not unbind a spare keycode before then. The
// characters outside the keymap come last, where an early unbinding loses them.
TEST_F(ClavierBureau, FenetreSansPingRecoitLeTexteExact) {
  const std::string texte =
      "Le directeur a dit que nous ferions mieux, mais que cela dependrait des resultats du trimestre. Ensuite, "
      "Helene a presente le prototype; il fonctionne deja tres bien, meme si l'ecran reste un peu lent. Merci "
      "d'avance, et a bientot\u00a0: «\u00a0Ça ira, à jeudi\u2019\u00a0» \u2014 Hélène\u2026";
  CibleSaisie cible(false);
  const auto avant = carte_clavier();
  {
    auto clavier = Clavier::creer();
    ASSERT_TRUE(clavier) << clavier.error();
    ASSERT_TRUE(clavier->taper(texte + "\n"));
  }
  EXPECT_EQ(cible.ligne_suivante(), texte);
  EXPECT_EQ(carte_clavier(), avant);
}

// The focused window lists the ping but never answers: the simulator waits
// for it until the window goes away, then goes on without pinging it.
TEST_F(ClavierBureau, FenetreDetruitePendantLAttenteDeSaReponse) {
  // A few more distinct characters outside the keymap than there are spare
  // keycodes: a spare keycode gets bound again, which waits for the window's
  // answer. Only those few are left once the window is gone, whose pace is
  // estimated from the machine's load.
  std::string texte;
  const auto nombre = static_cast<char32_t>(touches_sans_symbole() + 8);
  for (char32_t c = 0x4E00; c < 0x4E00 + nombre; ++c) ajouter_caractere(texte, c);
  const auto avant = carte_clavier();
  FenetreMuette fenetre;
  auto saisie = std::async(std::launch::async, [&]() -> std::expected<void, std::string> {
    auto clavier = Clavier::creer();
    if (!clavier) return std::unexpected(clavier.error());
    return clavier->taper(texte);
  });
  ASSERT_TRUE(fenetre.attendre_ping(60s));
  fenetre.detruire();
  // Without the window the rest is paced by the backlog estimate, which grows
  // with the machine's load: no deadline here, a simulator stuck waiting for
  // the gone window shows as the test's own timeout.
  const auto resultat = saisie.get();
  EXPECT_TRUE(resultat) << resultat.error();
  EXPECT_EQ(carte_clavier(), avant);
}

TEST_F(ClavierBureau, MajusculesVerrouilleesSansEffetSurLeTexte) {
  CibleSaisie cible;
  {
    verrouiller_majuscules(true);
    const struct Deverrouiller {
      ~Deverrouiller() { verrouiller_majuscules(false); }
    } deverrouiller;
    auto clavier = Clavier::creer();
    ASSERT_TRUE(clavier) << clavier.error();
    EXPECT_TRUE(clavier->taper(PHRASE + " Ça VA, Élise ?\n"));
  }
  EXPECT_EQ(cible.ligne_suivante(), PHRASE + " Ça VA, Élise ?");
}

TEST_F(ClavierBureau, RefuseUnCaractereEtGardeCeQuiLePrecede) {
  struct Cas {
    std::string texte;
    std::string erreur;
  };
  const Cas cas[] = {
      {"ab\x07"
       "cd",
       "le caractère de contrôle U+0007 ne se tape pas"},
      {"ab\r\n", "le caractère de contrôle U+000D ne se tape pas"},
      {"ab\xff"
       "cd",
       "le texte n’est pas de l’UTF-8 valide"},
      {"ab\xc3", "le texte n’est pas de l’UTF-8 valide"},
  };
  CibleSaisie cible;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.erreur);
    auto clavier = Clavier::creer();
    ASSERT_TRUE(clavier) << clavier.error();
    EXPECT_EQ(clavier->taper(c.texte), std::unexpected(c.erreur));
    ASSERT_TRUE(clavier->taper("\n"));
    EXPECT_EQ(cible.ligne_suivante(), "ab");
  }
}

TEST_F(ClavierBureau, CreationSansAffichage) {
  struct Cas {
    std::optional<std::string> display;
    std::string erreur;
  };
  const Cas cas[] = {
      {std::nullopt, "aucun affichage X11 : la variable DISPLAY n’est pas définie"},
      {"", "aucun affichage X11 : la variable DISPLAY n’est pas définie"},
      {":999", "impossible d’ouvrir l’affichage X11 « :999 »"},
  };
  for (const auto& c : cas) {
    VariableTemporaire display("DISPLAY", c.display);
    auto clavier = Clavier::creer();
    ASSERT_FALSE(clavier);
    EXPECT_EQ(clavier.error(), c.erreur);
  }
}

}  // namespace
}  // namespace zelto::test
