// Normalisation brings any record back into its allowed ranges, each rule on
// its own field.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "reglages/reglages.hpp"

namespace zelto {
namespace {

// Checks normaliser_reglages against a table where each case makes one edit to a record of
// defaults and another edit, on a second record of defaults, to describe the result. Comparing the
// two whole records shows that the edited field was handled as expected and that the other fields
// did not move. Each result is then normalised again to check that it is stable. The last test
// confirms that the defaults themselves pass through unchanged, which the table depends on because
// its untouched fields keep those values.
struct Cas {
  const char* nom;
  std::function<void(Reglages&)> avant;
  // Applied to new defaults, not to the edited input, so it has to set whatever should differ from
  // the defaults, including values that normalisation leaves alone.
  std::function<void(Reglages&)> attendu;
};

TEST(Normalisation, RegleParRegle) {
  // Infinities are brought to the nearest bound like other numbers: -inf becomes 0 and +inf
  // becomes 1. NaN compares false with both bounds, so an ordinary clamp would let it through; it
  // has its own case, expected to give 0.
  const float inf = std::numeric_limits<float>::infinity();
  // Numbers outside their range go to the nearest bound, not to the default: max_duration_s 4
  // becomes 5 and 3601 becomes 3600. Zero is kept for min_duration_ms and history_size but raised
  // to 1 for threads. For language, only a wholly blank text is replaced, by "auto"; " fr " keeps
  // its spaces, as does a hotkey with text in it.
  const Cas cas[] = {
      {"min_duration_ms 0", [](Reglages& r) { r.min_duration_ms = 0; }, [](Reglages& r) { r.min_duration_ms = 0; }},
      {"min_duration_ms 5001", [](Reglages& r) { r.min_duration_ms = 5001; },
       [](Reglages& r) { r.min_duration_ms = 5000; }},
      {"max_duration_s 0", [](Reglages& r) { r.max_duration_s = 0; }, [](Reglages& r) { r.max_duration_s = 5; }},
      {"max_duration_s 4", [](Reglages& r) { r.max_duration_s = 4; }, [](Reglages& r) { r.max_duration_s = 5; }},
      {"max_duration_s 5", [](Reglages& r) { r.max_duration_s = 5; }, [](Reglages& r) { r.max_duration_s = 5; }},
      {"max_duration_s 3601", [](Reglages& r) { r.max_duration_s = 3601; },
       [](Reglages& r) { r.max_duration_s = 3600; }},
      {"threads 0", [](Reglages& r) { r.threads = 0; }, [](Reglages& r) { r.threads = 1; }},
      {"threads 1", [](Reglages& r) { r.threads = 1; }, [](Reglages& r) { r.threads = 1; }},
      {"threads 65", [](Reglages& r) { r.threads = 65; }, [](Reglages& r) { r.threads = 64; }},
      {"beep_frequency_hz 99", [](Reglages& r) { r.beep_frequency_hz = 99; },
       [](Reglages& r) { r.beep_frequency_hz = 100; }},
      {"beep_frequency_hz 8001", [](Reglages& r) { r.beep_frequency_hz = 8001; },
       [](Reglages& r) { r.beep_frequency_hz = 8000; }},
      {"beep_duration_ms 0", [](Reglages& r) { r.beep_duration_ms = 0; }, [](Reglages& r) { r.beep_duration_ms = 10; }},
      {"beep_duration_ms 1001", [](Reglages& r) { r.beep_duration_ms = 1001; },
       [](Reglages& r) { r.beep_duration_ms = 1000; }},
      {"silence_threshold -0.5", [](Reglages& r) { r.silence_threshold = -0.5f; },
       [](Reglages& r) { r.silence_threshold = 0.0f; }},
      {"silence_threshold 1.5", [](Reglages& r) { r.silence_threshold = 1.5f; },
       [](Reglages& r) { r.silence_threshold = 1.0f; }},
      {"silence_threshold -inf", [=](Reglages& r) { r.silence_threshold = -inf; },
       [](Reglages& r) { r.silence_threshold = 0.0f; }},
      {"temperature 2", [](Reglages& r) { r.temperature = 2.0f; }, [](Reglages& r) { r.temperature = 1.0f; }},
      {"temperature inf", [=](Reglages& r) { r.temperature = inf; }, [](Reglages& r) { r.temperature = 1.0f; }},
      {"temperature 0.25", [](Reglages& r) { r.temperature = 0.25f; }, [](Reglages& r) { r.temperature = 0.25f; }},
      {"temperature NaN", [](Reglages& r) { r.temperature = std::nanf(""); },
       [](Reglages& r) { r.temperature = 0.0f; }},
      {"injection_delay_ms 2001", [](Reglages& r) { r.injection_delay_ms = 2001; },
       [](Reglages& r) { r.injection_delay_ms = 2000; }},
      {"history_size 101", [](Reglages& r) { r.history_size = 101; }, [](Reglages& r) { r.history_size = 100; }},
      {"history_size 0", [](Reglages& r) { r.history_size = 0; }, [](Reglages& r) { r.history_size = 0; }},
      {"model Small", [](Reglages& r) { r.model = "Small"; }, [](Reglages& r) { r.model = "small"; }},
      {"model ' small'", [](Reglages& r) { r.model = " small"; }, [](Reglages& r) { r.model = "small"; }},
      {"model large-v3", [](Reglages& r) { r.model = "large-v3"; }, [](Reglages& r) { r.model = "large-v3"; }},
      {"model medium", [](Reglages& r) { r.model = "medium"; }, [](Reglages& r) { r.model = "medium"; }},
      {"log_level INFO", [](Reglages& r) { r.log_level = "INFO"; }, [](Reglages& r) { r.log_level = "info"; }},
      {"log_level warn", [](Reglages& r) { r.log_level = "warn"; }, [](Reglages& r) { r.log_level = "warn"; }},
      {"language blanche", [](Reglages& r) { r.language = "   "; }, [](Reglages& r) { r.language = "auto"; }},
      {"language U+00A0 et tab", [](Reglages& r) { r.language = "\u00a0\t\u2003"; },
       [](Reglages& r) { r.language = "auto"; }},
      {"language ' fr '", [](Reglages& r) { r.language = " fr "; }, [](Reglages& r) { r.language = " fr "; }},
      {"hotkey vide", [](Reglages& r) { r.hotkey = ""; }, [](Reglages& r) { r.hotkey = "Ctrl+Alt+Space"; }},
      {"hotkey entourée", [](Reglages& r) { r.hotkey = " Alt+F2 "; }, [](Reglages& r) { r.hotkey = " Alt+F2 "; }},
      {"compute vide", [](Reglages& r) { r.compute = ""; }, [](Reglages& r) { r.compute = "linux-x64-cpu"; }},
      {"compute autre", [](Reglages& r) { r.compute = "linux-x64-cuda"; },
       [](Reglages& r) { r.compute = "linux-x64-cpu"; }},
      {"règles et vocabulaire intacts",
       [](Reglages& r) {
         // An empty first text, a rule that changes nothing and an exact duplicate all stay, in
         // the same order: normalisation neither filters nor merges the lists.
         r.substitutions = {{"", "x", true}, {"a", "a", false}, {"a", "a", false}};
         // Blank and empty words are kept too, although a blank language is replaced.
         r.vocabulary = {"  ", ""};
       },
       [](Reglages& r) {
         r.substitutions = {{"", "x", true}, {"a", "a", false}, {"a", "a", false}};
         r.vocabulary = {"  ", ""};
       }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Built again for each case, so an edit cannot carry over into the next one.
    Reglages r = defaut_reglages();
    c.avant(r);
    Reglages attendu = defaut_reglages();
    c.attendu(attendu);
    normaliser_reglages(r);
    EXPECT_EQ(r, attendu);
    // Normalising a normalised record changes nothing.
    Reglages encore = r;
    // Works on a copy, because normalisation modifies its argument in place and the first result
    // is needed for the comparison.
    normaliser_reglages(encore);
    EXPECT_EQ(encore, r);
  }
}

TEST(Normalisation, LesDefautsSontDejaNormaux) {
  Reglages r = defaut_reglages();
  normaliser_reglages(r);
  // Compared with a newly built record, since r itself has just been through normalisation.
  EXPECT_EQ(r, defaut_reglages());
  // These literals pin the defaults themselves. The comparison above would still pass if a default
  // were changed to another allowed value.
  EXPECT_EQ(r.hotkey, "Ctrl+Alt+Space");
  // The f suffix matters: 0.01 has no exact binary form, so the float and the double nearest to it
  // are not equal.
  EXPECT_EQ(r.silence_threshold, 0.01f);
  EXPECT_EQ(r.compute, "linux-x64-cpu");
  EXPECT_EQ(r.history_size, 0u);
}

}  // namespace
}  // namespace zelto
