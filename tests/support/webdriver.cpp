/*
 * Drives the application's page for tests by sending JSON commands over loopback HTTP to a
 * WebKitWebDriver process, and offers a small HTTP listener that records what reaches it. The page
 * commands pass through requete, which turns a missing, unreadable or refused answer into an
 * exception and otherwise returns the answer's value. The constructor must run first, since the
 * commands put the session identifier it stores into their paths; once fermer has cleared it they
 * have no session to address. Screenshots leave that path: they come from external X tools, after
 * the page has been given time to draw. The listener works apart, with one accepting thread and
 * one thread per connection sharing lists under a mutex.
 */
#include "support/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "support/outils.hpp"

namespace zelto::test {

using json = nlohmann::json;

namespace {

// libcurl may call this several times for one answer, so it appends. Returning any count other
// than the bytes received would make the transfer fail.
std::size_t ajouter(char* donnees, std::size_t taille, std::size_t nombre, void* sortie) {
  static_cast<std::string*>(sortie)->append(donnees, taille * nombre);
  return taille * nombre;
}

// One HTTP exchange; nullopt when nothing answers.
std::optional<std::pair<long, std::string>> http(const std::string& methode, const std::string& url,
                                                 const std::string& corps) {
  CURL* curl = curl_easy_init();
  std::string reponse;
  // The transfer reads this list while it runs, so it is freed only after curl_easy_perform.
  curl_slist* entetes = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, methode.c_str());
  // libcurl keeps the pointer without copying the text: corps has to live until the transfer ends.
  // A GET sends no body, whatever the caller passed.
  if (methode != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, corps.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, entetes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ajouter);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reponse);
  // Covers the whole exchange. When it runs out the caller gets nullopt, just as when nothing
  // listens on the port.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode code = curl_easy_perform(curl);
  long statut = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &statut);
  curl_slist_free_all(entetes);
  curl_easy_cleanup(curl);
  // An HTTP error status is not a curl error: a 404 or 500 comes back as a pair, and requete
  // judges it.
  if (code != CURLE_OK) return std::nullopt;
  return std::pair{statut, reponse};
}

}  // namespace

int port_libre() {
  const Descripteur s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return lier_boucle_locale(s.get());
}

// WebKitWebDriver hands its browser an inspector port it found free and let
// go; two sessions started at once by parallel test processes can be handed
// the same one, and each then waits for ever for the other's browser. One
// start at a time on this machine, until its browser listens.
Descripteur verrou_des_demarrages() {
  // O_CLOEXEC matters here: a flock lock belongs to the open file, so a driver that inherited the
  // descriptor would keep the lock after this process let go of it.
  Descripteur verrou(::open("/tmp/zelto-essais-webdriver.verrou", O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  // If the file cannot be opened, the start goes on without the lock. A wait cut short by a signal
  // is resumed.
  if (verrou.valide())
    while (::flock(verrou.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  return verrou;
}

// The comma expression takes the lock before a port is chosen. It may assign verrou_ there because
// that member is declared, hence constructed, before port_. If the constructor throws, the
// destructor does not run, but the members already built are destroyed, which ends the driver.
SessionWebDriver::SessionWebDriver(const std::filesystem::path& binaire, const std::vector<std::string>& arguments,
                                   const std::optional<std::filesystem::path>& journal)
    : port_((verrou_ = verrou_des_demarrages(), port_libre())) {
  pilote_.emplace(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)}, journal);
  // The driver listens once it has started: asked until it answers.
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Any HTTP answer will do, its status is not looked at. The deadline is checked between two
  // attempts.
  while (!http("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", "")) {
    if (std::chrono::steady_clock::now() > fin) throw std::runtime_error("WebKitWebDriver did not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The script limit is raised to 300000 ms (five minutes) because the protocol's default of 30
  // seconds is shorter than the 60 seconds that attendre waits by default.
  const json capacites = {{"capabilities",
                           {{"alwaysMatch",
                             {{"webkitgtk:browserOptions", {{"binary", binaire.string()}, {"args", arguments}}},
                              {"timeouts", {{"script", 300000}}}}}}}};
  try {
    const auto session = requete("POST", "/session", capacites);
    session_ = session.at("sessionId").get<std::string>();
    // Assigning an empty descriptor lets the next test process start its driver. This comes after
    // the session's answer, since the browser has to be running by then.
    verrou_ = Descripteur();
  } catch (const std::exception& e) {
    // What the driver and the program said is all there is to tell why.
    std::string dit = journal ? lire(*journal) : std::string();
    // Keeps the end of the journal, where the failure shows: of 20000 bytes the first 12000 go.
    if (dit.size() > 8000) dit.erase(0, dit.size() - 8000);
    throw std::runtime_error(std::string(e.what()) + (dit.empty() ? "" : "\n--- journal\n" + dit));
  }
}

// fermer throws when the driver is gone or refuses, and an exception must not leave a destructor.
// The driver process itself ends afterwards, with pilote_.
SessionWebDriver::~SessionWebDriver() {
  try {
    fermer();
  } catch (...) {
  }
}

void SessionWebDriver::fermer() {
  if (session_.empty()) return;
  // Emptied before the request, so that a DELETE that fails is not sent again by the destructor,
  // and a second call does nothing.
  const auto session = std::exchange(session_, std::string());
  requete("DELETE", "/session/" + session, json::object());
}

json SessionWebDriver::requete(const std::string& methode, const std::string& chemin, const json& corps) {
  const auto reponse = http(methode, "http://127.0.0.1:" + std::to_string(port_) + chemin, corps.dump());
  if (!reponse) throw std::runtime_error("WebDriver: no answer to " + chemin);
  // With false as last argument, bad JSON gives a discarded value instead of a parse exception, so
  // the error below can quote the raw answer.
  const auto valeur = json::parse(reponse->second, nullptr, false);
  if (valeur.is_discarded() || !valeur.contains("value"))
    throw std::runtime_error("WebDriver: unreadable answer " + reponse->second);
  // On a refusal the value holds the driver's error object, which goes whole into the message.
  if (reponse->first != 200) throw std::runtime_error("WebDriver: " + valeur["value"].dump());
  return valeur["value"];
}

json SessionWebDriver::executer(const std::string& script, const json& arguments) {
  return requete("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", arguments}});
}

json SessionWebDriver::executer_async(const std::string& script, const json& arguments) {
  return requete("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", arguments}});
}

// The condition lands inside "return (...)", so it must be an expression, not statements. One that
// throws counts as not yet true, which lets it reach into elements that do not exist yet. Only
// changes of the document cause a new test: a script variable that changes alone goes unnoticed.
json SessionWebDriver::attendre(const std::string& condition, std::chrono::milliseconds delai) {
  // The condition is written into the script itself: the page's policy allows no eval.
  const std::string script = R"(
    const fini = arguments[arguments.length - 1];
    const tester = () => { try { return ()" +
                             condition + R"(); } catch (e) { return null; } };
    const premier = tester();
    if (premier) return fini({valeur: premier});
    const observateur = new MutationObserver(() => {
      const valeur = tester();
      if (!valeur) return;
      observateur.disconnect();
      clearTimeout(minuterie);
      fini({valeur});
    });
    const minuterie = setTimeout(() => { observateur.disconnect(); fini({expire: true}); }, arguments[0]);
    observateur.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});)";
  // The page answers {valeur: ...} or {expire: true}; the separate key tells a timeout from a
  // result.
  const json resultat = executer_async(script, json::array({delai.count()}));
  if (resultat.contains("expire")) throw std::runtime_error("never true in the page: " + condition);
  return resultat["valeur"];
}

namespace {
// The key under which the WebDriver standard wraps an element reference. Looking it up with at()
// throws when a script returned something other than an element.
const char* const CLE_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
}  // namespace

void SessionWebDriver::cliquer(const json& element) {
  requete("POST", "/session/" + session_ + "/element/" + element.at(CLE_ELEMENT).get<std::string>() + "/click",
          json::object());
}

void SessionWebDriver::saisir(const json& element, const std::string& touches) {
  requete("POST", "/session/" + session_ + "/element/" + element.at(CLE_ELEMENT).get<std::string>() + "/value",
          {{"text", touches}});
}

void SessionWebDriver::taper(const std::string& touches) {
  const std::set<std::string> modificateurs = {"\xEE\x80\x88", "\xEE\x80\x89", "\xEE\x80\x8A"};  // U+E008 to U+E00A
  std::set<std::string> enfonces;
  json actions = json::array();
  const char* courant = touches.c_str();
  const char* const fin = courant + touches.size();
  while (courant < fin) {
    // Steps by the length the first byte announces, so touches must be valid UTF-8.
    const char* suivant = g_utf8_next_char(courant);
    const std::string touche(courant, suivant);
    courant = suivant;
    if (modificateurs.contains(touche)) {
      // A modifier toggles: erase returns 1 if it was down. Shift, a, Shift, b gives Shift down, a
      // down, a up, Shift up, b down, b up.
      const bool relacher = enfonces.erase(touche) > 0;
      if (!relacher) enfonces.insert(touche);
      actions.push_back({{"type", relacher ? "keyUp" : "keyDown"}, {"value", touche}});
      continue;
    }
    actions.push_back({{"type", "keyDown"}, {"value", touche}});
    actions.push_back({{"type", "keyUp"}, {"value", touche}});
  }
  // Modifiers that never came a second time are released here, so none stays down after the call.
  for (const auto& touche : enfonces) actions.push_back({{"type", "keyUp"}, {"value", touche}});
  requete("POST", "/session/" + session_ + "/actions",
          {{"actions", json::array({{{"type", "key"}, {"id", "clavier"}, {"actions", actions}}})}});
  // Makes the driver forget its input state, so the next call starts afresh.
  requete("DELETE", "/session/" + session_ + "/actions", json::object());
}

std::string SessionWebDriver::texte_alerte() {
  return requete("GET", "/session/" + session_ + "/alert/text", json::object()).get<std::string>();
}

void SessionWebDriver::accepter_alerte() { requete("POST", "/session/" + session_ + "/alert/accept", json::object()); }

void SessionWebDriver::refuser_alerte() { requete("POST", "/session/" + session_ + "/alert/dismiss", json::object()); }

// Captures are taken from the X server, as a person sees the window: the
// driver's own screenshot waits for a compositing frame that a view drawing
// in software never gives.
std::string SessionWebDriver::capture() { return capture_zone(std::nullopt); }

// The script returns left, top, width, height, while the crop wants size first: [10, 20, 300, 40]
// becomes 300x40+10+20. Page coordinates serve as window pixels, which supposes a page that starts
// at the window's corner, at scale 1. Scrolling comes first, to bring the box into view before it
// is measured.
std::string SessionWebDriver::capture(const json& element) {
  const json boite = executer(
      "arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'});"
      "const b = arguments[0].getBoundingClientRect();"
      "return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)];",
      json::array({element}));
  return capture_zone(fmt::format("{}x{}+{}+{}", boite.at(2).get<int>(), boite.at(3).get<int>(), boite.at(0).get<int>(),
                                  boite.at(1).get<int>()));
}

std::string SessionWebDriver::capture_zone(const std::optional<std::string>& zone) {
  // Qualified, because the member executer, which runs page scripts, hides the function that runs
  // programs. xdotool prints one window per line and the first is taken.
  const auto fenetres = test::executer({"xdotool", "search", "--onlyvisible", "--name", "^Zelto$"});
  const std::string fenetre = fenetres.sortie.substr(0, fenetres.sortie.find('\n'));
  if (fenetres.statut != 0 || fenetre.empty()) throw std::runtime_error("capture: no Zelto window is shown");
  // Two frames for the page to draw what the test just did, then captures
  // until two in a row agree: the window shows its last frame.
  executer_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))");
  std::vector<std::string> commande = {"import", "-window", fenetre};
  // +repage drops the offset that cropping leaves in the image, so the PNG is the zone alone.
  if (zone) commande.insert(commande.end(), {"-crop", *zone, "+repage"});
  commande.push_back("png:-");
  std::string precedente;
  // precedente starts empty, so at least two captures are taken. After 50 without two equal ones,
  // the last is returned all the same.
  for (int essai = 0; essai < 50; ++essai) {
    auto prise = test::executer(commande);
    if (prise.statut != 0) throw std::runtime_error("capture: import failed: " + prise.erreur);
    if (prise.sortie == precedente) break;
    precedente = std::move(prise.sortie);
  }
  return precedente;
}

void SessionWebDriver::taille_fenetre(int largeur, int hauteur) {
  requete("POST", "/session/" + session_ + "/window/rect", {{"width", largeur}, {"height", hauteur}});
  // The driver answers as soon as it has asked for the size: the page gets it
  // later, by a resize event that no change of the document marks.
  const json resultat = executer_async(R"(
    const [largeur, hauteur, delai, fini] = arguments;
    const voir = () => {
      if (innerWidth !== largeur || innerHeight !== hauteur) return;
      removeEventListener('resize', voir);
      clearTimeout(minuterie);
      fini(true);
    };
    const minuterie = setTimeout(() => { removeEventListener('resize', voir); fini(false); }, delai);
    addEventListener('resize', voir);
    voir();)",
                                       json::array({largeur, hauteur, 60000}));
  if (resultat != true)
    throw std::runtime_error(fmt::format("the page never got the window's size {}x{}", largeur, hauteur));
}

std::optional<std::string> SessionWebDriver::aller_a(const std::string& url,
                                                     std::optional<std::chrono::milliseconds> attente) {
  if (attente) requete("POST", "/session/" + session_ + "/timeouts", {{"pageLoad", attente->count()}});
  std::optional<std::string> erreur;
  try {
    requete("POST", "/session/" + session_ + "/url", {{"url", url}});
  } catch (const std::runtime_error& e) {
    // Kept rather than thrown on, so that the page load limit is put back below even after a
    // refused navigation.
    erreur = e.what();
  }
  if (attente) requete("POST", "/session/" + session_ + "/timeouts", {{"pageLoad", 300000}});
  return erreur;
}

EcouteurHttp::EcouteurHttp(std::string page_html) : page_html_(std::move(page_html)) {
  socket_ = Descripteur(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  port_ = lier_boucle_locale(socket_.get());
  if (::listen(socket_.get(), 16) != 0) throw std::runtime_error("loopback listener");
  // Started last, once the socket listens and port_ is set.
  fil_ = std::thread([this] {
    for (;;) {
      // Fails once the destructor shuts the socket down, which is how this thread ends.
      const int client = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // shut down
      ++connexions_;
      // A connection may stay open without a request (a browser's
      // preconnection): each has a thread of its own.
      std::lock_guard verrou(mutex_);
      // clients_ keeps the descriptor and servir only borrows its number, so it stays open until
      // the listener is destroyed.
      clients_.emplace_back(client);
      fils_clients_.emplace_back([this, client] { servir(client); });
    }
  });
}

void EcouteurHttp::servir(int client) {
  std::string recu;
  char tampon[4096];
  // Reads up to the blank line that ends the headers; a body is not waited for. One request is
  // served per connection.
  while (recu.find("\r\n\r\n") == std::string::npos) {
    const auto n = ::read(client, tampon, sizeof tampon);
    if (n <= 0) break;
    recu.append(tampon, static_cast<std::size_t>(n));
  }
  // A connection closed without a byte counts in connexions_ but leaves no entry in requetes_.
  if (recu.empty()) return;
  {
    std::lock_guard verrou(mutex_);
    requetes_.push_back(recu.substr(0, recu.find("\r\n")));
  }
  const std::string reponse =
      page_html_.empty() ? std::string("HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                         : "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(page_html_.size()) + "\r\nConnection: close\r\n\r\n" + page_html_;
  (void)ecrire_tout(client, reponse.data(), reponse.size());
  ::shutdown(client, SHUT_WR);
}

std::vector<std::string> EcouteurHttp::requetes() const {
  std::lock_guard verrou(mutex_);
  return requetes_;
}

// The order matters: shutting the socket down wakes the accepting thread, and joining it ensures
// that no client is added while the lists are emptied.
EcouteurHttp::~EcouteurHttp() {
  ::shutdown(socket_.get(), SHUT_RDWR);
  fil_.join();
  socket_.fermer();
  // The lists are moved out so that the joins happen without the mutex: servir takes it to record
  // a request, and joining while holding it could block for ever.
  std::vector<Descripteur> clients;
  std::vector<std::thread> fils;
  {
    std::lock_guard verrou(mutex_);
    clients = std::move(clients_);
    fils = std::move(fils_clients_);
  }
  // Wakes the threads still reading from a silent connection; without this their join would not
  // return.
  for (const auto& client : clients) ::shutdown(client.get(), SHUT_RDWR);
  for (auto& fil : fils) fil.join();
}

// The slash is added here: url("a") ends in "/a", so chemin comes without one.
std::string EcouteurHttp::url(const std::string& chemin) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + chemin;
}

}  // namespace zelto::test
