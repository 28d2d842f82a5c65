#pragma once
// What keeps the window on the program's own page, apart from WebKit: which
// navigations go through, whether a bridge call comes from that page, the
// script that marks the page's calls, and when to load the page again after
// its web process ended.
//
// Why a mark: WebKitGTK hands the shell a posted message without saying which
// frame posted it, and `window.webkit.messageHandlers` exists in every frame.
// The view's address alone tells the top frame's document, not the caller.
// So a user script, which WebKit injects at document start into the top frame
// only and only for documents under ADRESSE_PAGE, wraps that frame's
// postMessage to add a random per-process mark to each call. A subframe's
// handler is its own object and stays unwrapped; a foreign top-level document
// gets no script; neither can read the mark, which lives in the script's
// closure. A same-origin subframe could post through its parent's wrapper,
// but the policy lets no frame load from anywhere but the program's assets,
// so such a frame is the program's own content. The shell serves a call only
// when it carries the mark and the view shows ADRESSE_PAGE.
#include <chrono>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

// Every document of the program is served under this address.
inline constexpr std::string_view ADRESSE_PAGE = "zelto://localhost/";

// Whether the main frame may go to `uri`: the program's own assets, or, in
// the test build only, an address under `origine_essai` ("http://host:port").
bool navigation_permise(std::string_view uri, std::string_view origine_essai = {});

// 128 random bits as hexadecimal: the mark of the program's page for this process.
std::string nouveau_jeton();

// The key under which the marked calls carry the mark.
inline constexpr std::string_view CLE_JETON = "jeton";

// The user script that adds the mark to every call posted through the top
// frame's handler (see above). Page scripts of that frame post through the
// wrapper but cannot read the mark.
std::string script_jeton(std::string_view jeton);

// Whether a call is served: the view shows the program's own content (`uri`)
// and the call carries this process's mark. Otherwise the refusal names the
// command when it could be read.
std::expected<void, std::string> verifier_appelant(std::string_view uri, const std::optional<std::string>& jeton,
                                                   std::string_view attendu,
                                                   const std::optional<std::string>& commande);

// Reloads after the web process ended, without a crash loop: the page comes
// back at once, but from the third end within a minute it waits first.
class RelancesPage {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds FENETRE{60};
  static constexpr int SEUIL = 3;
  static constexpr std::chrono::seconds ATTENTE{30};

  // Records an end of the web process at `instant`; the wait before the next load.
  std::chrono::seconds noter_fin(Instant instant);
  // The ends within FENETRE of the last one, that one included.
  int fins_recentes() const { return static_cast<int>(fins_.size()); }

 private:
  std::deque<Instant> fins_;
};

// How long a web process may stay without answering before it is ended and
// the page loaded again, as after a crash: long enough for a busy page to
// catch up, short enough that a user does not give up on the window.
inline constexpr std::chrono::seconds DELAI_SANS_REPONSE{5};

// What the window shows instead of the page while its load waits.
std::string texte_attente_page(std::chrono::seconds attente);

}  // namespace zelto
