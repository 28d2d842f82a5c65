#pragma once
// WebDriver against zelto-pilotable: WebKitWebDriver started on a free
// loopback port, one session whose browser is the application, and scripts
// run in its page over plain HTTP. Also a loopback HTTP listener that only
// counts the connections it gets, to see that nothing reached it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commun/systeme.hpp"
#include "support/session_bureau.hpp"

namespace zelto::test {

class SessionWebDriver {
 public:
  // Starts the driver and opens a session on `binaire` with `arguments`; the
  // application inherits this process's environment, and its standard error
  // (as the driver's) goes to `journal` when given. Throws on failure.
  explicit SessionWebDriver(const std::filesystem::path& binaire, const std::vector<std::string>& arguments = {},
                            const std::optional<std::filesystem::path>& journal = std::nullopt);
  ~SessionWebDriver();
  SessionWebDriver(const SessionWebDriver&) = delete;
  SessionWebDriver& operator=(const SessionWebDriver&) = delete;

  // The value of a synchronous script (its `return`), or the driver's error.
  nlohmann::json executer(const std::string& script, const nlohmann::json& arguments = nlohmann::json::array());
  // An asynchronous script: it ends by calling arguments[arguments.length - 1].
  nlohmann::json executer_async(const std::string& script, const nlohmann::json& arguments = nlohmann::json::array());

  // Waits, without polling, until the expression `condition` is truthy in the
  // page (tested again after every change of the document); its value.
  // Throws after `delai`.
  nlohmann::json attendre(const std::string& condition, std::chrono::milliseconds delai = std::chrono::seconds(60));

  // The user's own gestures on an element reference (as a script returns it).
  void cliquer(const nlohmann::json& element);
  void saisir(const nlohmann::json& element, const std::string& touches);  // U+E000… are the special keys
  // Keys pressed and released one after another, through the actions
  // endpoint, into whatever has the focus, as a person's keyboard sends them:
  // no element is picked, the focus moves only as the keys make it. Each code
  // point of the UTF-8 text is one key; U+E000… are the special keys, and a
  // modifier (Shift, Control, Alt) stays down until it comes again.
  void taper(const std::string& touches);

  std::string texte_alerte();
  void accepter_alerte();
  void refuser_alerte();

  std::string capture();                               // the window's page as PNG bytes
  std::string capture(const nlohmann::json& element);  // one element's box
  // Returns once the page's viewport has that size; throws after a minute.
  void taille_fenetre(int largeur, int hauteur);
  // Asks the browser to go to `url`; the driver's error text, or nullopt.
  // With `attente`, the driver waits that long at most for the page's load
  // (a refused navigation never loads), then the usual five minutes again.
  std::optional<std::string> aller_a(const std::string& url,
                                     std::optional<std::chrono::milliseconds> attente = std::nullopt);

  // Deletes the session now, as a test harness does when it is done.
  void fermer();
  // The driver's process: the application is its child.
  pid_t pid_pilote() const { return pilote_->pid(); }

 private:
  nlohmann::json requete(const std::string& methode, const std::string& chemin, const nlohmann::json& corps);
  std::string capture_zone(const std::optional<std::string>& zone);  // WxH+X+Y in the window

  Descripteur verrou_;  // held while the session starts; before port_, which is chosen under it
  std::optional<ProcessusFils> pilote_;
  int port_ = 0;
  std::string session_;
};

class EcouteurHttp {
 public:
  // Answers every request with an empty 200, or with `page_html` as text/html.
  explicit EcouteurHttp(std::string page_html = {});
  ~EcouteurHttp();
  EcouteurHttp(const EcouteurHttp&) = delete;
  EcouteurHttp& operator=(const EcouteurHttp&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& chemin) const;
  // Every connection accepted, whether or not a request came through it.
  int connexions() const { return connexions_; }
  // The first line of every request received ("GET /chemin HTTP/1.1").
  std::vector<std::string> requetes() const;

 private:
  void servir(int client);

  std::string page_html_;
  Descripteur socket_;
  int port_ = 0;
  std::atomic<int> connexions_ = 0;
  std::thread fil_;
  mutable std::mutex mutex_;
  std::vector<Descripteur> clients_;
  std::vector<std::thread> fils_clients_;
  std::vector<std::string> requetes_;
};

// A loopback TCP port below the ephemeral range that was free a moment ago.
int port_libre();

}  // namespace zelto::test
