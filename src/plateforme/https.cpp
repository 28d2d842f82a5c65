/*
 * Runs one HTTPS GET at a time per response by stepping a libcurl multi handle on the caller's own
 * thread. `requete_https` copies the shared configuration, sets up an `Etat` and pumps until the
 * final headers or a failure; the returned `ReponseHttps` then owns that `Etat`, and each `lire`
 * pumps further. Libcurl calls back into `recevoir` and `entete` during those steps, and they
 * leave bytes, flags and status in the `Etat` for the loops to test. Failures and error statuses
 * end as French sentences naming the host.
 */
#include "plateforme/https.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace zelto {

namespace {

// Guards `configuration_courante`; both accessors move or copy the whole structure under it, so a
// request never sees half of a change.
std::mutex mutex_configuration;
ConfigurationHttps configuration_courante;

void initialiser_curl() {
  static std::once_flag fait;
  // Threads making their first requests together wait here until the global set-up has finished.
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only `texte` is folded, so `debut` must already be in lower case: "HTTP/1.1 200" matches
// "http/", but a `debut` of "HTTP/" could never match. The folding is ASCII and does not depend on
// the locale.
bool commence_par_sans_casse(std::string_view texte, std::string_view debut) {
  if (texte.size() < debut.size()) return false;
  for (std::size_t i = 0; i < debut.size(); ++i) {
    char c = texte[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != debut[i]) return false;
  }
  return true;
}

// The host of the address last asked for (after redirects), for the texts.
std::string hote_demande(CURL* facile) {
  char* url = nullptr;
  curl_easy_getinfo(facile, CURLINFO_EFFECTIVE_URL, &url);
  std::string hote;
  CURLU* analyse = curl_url();
  char* partie = nullptr;
  // Each step runs only if the one before succeeded, so any failure leaves the host empty. `url`
  // belongs to the handle, while `partie` is ours to free; both clean-up calls below accept null.
  if (analyse != nullptr && url != nullptr && curl_url_set(analyse, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(analyse, CURLUPART_HOST, &partie, 0) == CURLUE_OK)
    hote = partie;
  curl_free(partie);
  curl_url_cleanup(analyse);
  return hote;
}

// An empty view means there is nothing to add to the number: 404 has a reason, 418 has none and
// 503 falls under the server's own trouble.
std::string_view raison_statut(long statut) {
  switch (statut) {
    case 401:
    case 403: return "accès refusé";
    case 404:
    case 410: return "fichier introuvable";
    case 416: return "reprise du téléchargement refusée";
    case 429: return "trop de demandes, réessayez plus tard";
    default: return statut >= 500 ? "le serveur est en difficulté, réessayez plus tard" : "";
  }
}

std::string texte_statut(CURL* facile, long statut) {
  const std::string_view raison = raison_statut(statut);
  const std::string debut = fmt::format("le serveur « {} » a répondu par l’erreur {}", hote_demande(facile), statut);
  return raison.empty() ? debut + "." : fmt::format("{} ({}).", debut, raison);
}

// The failures people meet at home, in French sentences: no network, a server that
// refuses or stays silent, a connection that cannot be made secure. None for
// the rest, which keeps libcurl's own text.
std::optional<std::string> raison_echec(CURL* facile, CURLcode code, bool corps_commence,
                                        std::chrono::seconds delai_lenteur) {
  const std::string hote = hote_demande(facile);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("le serveur « {} » est introuvable ; vérifiez la connexion à Internet.", hote);
    case CURLE_COULDNT_CONNECT: {
      long numero = 0;
      // Libcurl gives one code for every failed connection; the system's errno tells a refusal
      // from silence or a missing route.
      curl_easy_getinfo(facile, CURLINFO_OS_ERRNO, &numero);
      if (numero == ECONNREFUSED) return fmt::format("le serveur « {} » refuse la connexion.", hote);
      if (numero == ETIMEDOUT) return fmt::format("le serveur « {} » ne répond pas.", hote);
      if (numero == ENETUNREACH || numero == EHOSTUNREACH)
        return fmt::format("le serveur « {} » est injoignable ; vérifiez la connexion à Internet.", hote);
      return fmt::format("la connexion au serveur « {} » a échoué.", hote);
    }
    // The same code covers a connection that took too long and a transfer that stalled.
    // `texte_erreur` passes `entetes_finaux` as `corps_commence`: once the final headers are in,
    // the low-speed limit is the one that ran out, so its length is quoted.
    case CURLE_OPERATION_TIMEDOUT:
      if (corps_commence)
        return fmt::format("le serveur « {} » n’envoie plus rien depuis {} s.", hote, delai_lenteur.count());
      return fmt::format("le serveur « {} » ne répond pas.", hote);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      return fmt::format("le certificat du serveur « {} » n’est pas reconnu, la connexion n’est pas sûre.", hote);
    case CURLE_SSL_CONNECT_ERROR: return fmt::format("la connexion sécurisée avec le serveur « {} » a échoué.", hote);
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return fmt::format("la connexion avec le serveur « {} » a été coupée.", hote);
    default: return std::nullopt;
  }
}

}  // namespace

void configurer_https(ConfigurationHttps configuration) {
  std::lock_guard verrou(mutex_configuration);
  configuration_courante = std::move(configuration);
}

ConfigurationHttps configuration_https() {
  std::lock_guard verrou(mutex_configuration);
  return configuration_courante;
}

// The body is pulled by driving a multi handle from `lire`: the write callback
// copies straight into the caller's block. What does not fit of one delivery
// waits in `reste`; any further delivery pauses the transfer, so at most one
// delivery is ever held here whatever the body's length.
struct ReponseHttps::Etat {
  CURLM* multi = nullptr;
  CURL* facile = nullptr;
  // Libcurl keeps a pointer to this list without copying it, so it must live as long as the
  // transfer.
  curl_slist* entetes = nullptr;
  // Libcurl writes here by address, as it does for the callbacks' `Etat` pointer. Moving a
  // `ReponseHttps` moves only the `unique_ptr`, so these addresses hold.
  char erreur[CURL_ERROR_SIZE] = {};

  // The caller's block, set only while `lire` runs. Outside it `place` is 0, so body bytes that
  // arrive with the headers pause the transfer instead of being written anywhere.
  char* cible = nullptr;
  std::size_t place = 0;
  std::size_t remplis = 0;
  std::vector<char> reste;
  // Bytes of `reste` before this index have already been handed out.
  std::size_t debut_reste = 0;
  bool en_pause = false;

  bool location_vue = false;
  bool entetes_finaux = false;
  bool fini = false;
  CURLcode resultat = CURLE_OK;
  long statut = 0;
  std::chrono::seconds delai_lenteur{};

  // The easy handle leaves the multi handle before either is destroyed, and the header list goes
  // last because the transfer refers to it.
  ~Etat() {
    if (multi != nullptr && facile != nullptr) curl_multi_remove_handle(multi, facile);
    if (facile != nullptr) curl_easy_cleanup(facile);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(entetes);
  }

  std::size_t reste_disponible() const { return reste.size() - debut_reste; }

  // Prefers the French sentence, then the detail libcurl wrote in `erreur`, then its generic text
  // for the code. It queries `facile`, so the handle must still exist.
  std::string texte_erreur() const {
    if (auto raison = raison_echec(facile, resultat, entetes_finaux, delai_lenteur)) return std::move(*raison);
    std::string texte = erreur[0] != '\0' ? std::string(erreur) : std::string(curl_easy_strerror(resultat));
    while (!texte.empty() && (texte.back() == '\n' || texte.back() == '\r')) texte.pop_back();
    return texte;
  }

  static std::size_t recevoir(char* donnees, std::size_t, std::size_t taille, void* utilisateur) {
    auto* etat = static_cast<Etat*>(utilisateur);
    if (taille == 0) return 0;
    // Accepting bytes while `reste` still holds some would put the body out of order and overwrite
    // them. After a pause libcurl keeps this delivery and presents it again, so nothing may be
    // copied first.
    if (etat->remplis == etat->place || etat->reste_disponible() > 0) {
      etat->en_pause = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // With a block of 4096 bytes, 1000 of them filled, a delivery of 16384 copies 3096 and leaves
    // 13288 in `reste`. The full size is still returned, since a smaller count would make libcurl
    // abort.
    const std::size_t copie = std::min(taille, etat->place - etat->remplis);
    std::memcpy(etat->cible + etat->remplis, donnees, copie);
    etat->remplis += copie;
    if (copie < taille) {
      etat->reste.assign(donnees + copie, donnees + taille);
      etat->debut_reste = 0;
    }
    return taille;
  }

  // Marks the end of the final answer's headers: a block that curl will not
  // follow as a redirect and that is not an interim 1xx answer.
  static std::size_t entete(char* donnees, std::size_t, std::size_t taille, void* utilisateur) {
    auto* etat = static_cast<Etat*>(utilisateur);
    const std::string_view ligne(donnees, taille);
    if (commence_par_sans_casse(ligne, "http/")) {
      // A status line starts a new answer, so a `Location` seen in the previous one no longer
      // counts.
      etat->location_vue = false;
    } else if (commence_par_sans_casse(ligne, "location:")) {
      etat->location_vue = true;
    } else if (ligne == "\r\n" || ligne == "\n") {
      long code = 0;
      curl_easy_getinfo(etat->facile, CURLINFO_RESPONSE_CODE, &code);
      // A 302 with `Location` is passed over and the next answer awaited; a 304 without it is
      // final, and a 100 fails the test below.
      const bool redirection = code >= 300 && code < 400 && etat->location_vue;
      if (code >= 200 && !redirection) {
        etat->entetes_finaux = true;
        etat->statut = code;
      }
    }
    return taille;
  }

  // Must follow `curl_multi_perform`, which queues the end message. The result is kept, so later
  // `lire` calls report the same end.
  void relever_fin() {
    int restants = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &restants)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == facile) {
        fini = true;
        resultat = message->data.result;
      }
    }
  }

  // One step of the transfer; waits for the socket (or curl's own timers)
  // first when asked to.
  CURLMcode pomper(bool attendre) {
    if (attendre) {
      // Returns early on activity; the 1000 ms is only the longest wait for one step.
      const CURLMcode code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (code != CURLM_OK) return code;
    }
    int actifs = 0;
    const CURLMcode code = curl_multi_perform(multi, &actifs);
    relever_fin();
    return code;
  }
};

ReponseHttps::ReponseHttps(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}
// Defined here, where `Etat` is complete, because the `unique_ptr` needs its destructor. A
// moved-from response has no `Etat` and must not be read.
ReponseHttps::ReponseHttps(ReponseHttps&&) noexcept = default;
ReponseHttps& ReponseHttps::operator=(ReponseHttps&&) noexcept = default;
ReponseHttps::~ReponseHttps() = default;

long ReponseHttps::statut() const { return etat_->statut; }

std::expected<std::size_t, std::string> ReponseHttps::lire(char* tampon, std::size_t taille) {
  Etat& e = *etat_;
  // This 0 looks like the end of the body, so a caller detecting the end must ask for at least one
  // byte.
  if (taille == 0) return 0;
  e.cible = tampon;
  e.place = taille;
  e.remplis = 0;

  // Leftover bytes come before anything new. With 13288 waiting and a block of 8192, 8192 are
  // copied, 5096 stay, and the loop below is skipped because the block is full.
  if (e.reste_disponible() > 0) {
    const std::size_t copie = std::min(taille, e.reste_disponible());
    std::memcpy(tampon, e.reste.data() + e.debut_reste, copie);
    e.debut_reste += copie;
    e.remplis = copie;
    if (e.reste_disponible() == 0) {
      e.reste.clear();
      e.debut_reste = 0;
    }
  }
  if (e.en_pause && e.remplis < e.place && e.reste_disponible() == 0) {
    // Cleared before resuming, because `recevoir` may run inside the call and set it again.
    e.en_pause = false;
    // Hands the delivery held by curl back to `recevoir` before returning.
    curl_easy_pause(e.facile, CURLPAUSE_CONT);
  }

  // Keeps pumping while data flows; returns what came as soon as a step brings
  // nothing more, so a slow body still arrives in timely pieces.
  bool attendre = false;
  while (e.remplis < e.place && !e.fini && !e.en_pause) {
    const std::size_t avant = e.remplis;
    const CURLMcode code = e.pomper(attendre);
    if (code != CURLM_OK) {
      e.cible = nullptr;
      e.place = 0;
      // Bytes already in the block are handed over rather than lost to the error.
      if (e.remplis > 0) return e.remplis;
      return std::unexpected(std::string(curl_multi_strerror(code)));
    }
    // The first step never waits. With something in the block, an idle step ends the call; with
    // nothing, the next step waits for the socket.
    if (e.remplis == avant) {
      if (e.remplis > 0) break;
      attendre = true;
    } else {
      attendre = false;
    }
  }
  const std::size_t lus = e.remplis;
  e.cible = nullptr;
  e.place = 0;
  e.remplis = 0;
  // Data received before a failure is returned first; the error comes from the next call, as
  // `fini` and `resultat` stay set.
  if (lus > 0) return lus;
  if (e.fini && e.resultat != CURLE_OK) return std::unexpected(e.texte_erreur());
  return 0;
}

std::expected<ReponseHttps, std::string> requete_https(std::string_view url, const std::optional<EnTeteHttp>& en_tete) {
  initialiser_curl();
  const ConfigurationHttps configuration = configuration_https();
  // On the heap because libcurl is given its address below. Each early return destroys it, and its
  // destructor copes with handles that were never made.
  auto etat = std::make_unique<ReponseHttps::Etat>();
  etat->multi = curl_multi_init();
  etat->facile = curl_easy_init();
  if (etat->multi == nullptr || etat->facile == nullptr) return std::unexpected(std::string("libcurl indisponible"));

  CURL* h = etat->facile;
  etat->delai_lenteur = configuration.delai_lenteur;
  // A `string_view` need not end in a null byte, which libcurl requires; libcurl copies the
  // string.
  const std::string adresse(url);
  curl_easy_setopt(h, CURLOPT_URL, adresse.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // This is the lowest version accepted; TLS 1.3 can still be negotiated.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // One download per connection gains nothing from HTTP/2, and pausing a
  // stream there has had flow-control stalls.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from using signals for time-outs, which would affect the whole process and its
  // other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Zelto/" ZELTO_VERSION);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(configuration.delai_connexion.count()));
  // No limit is set on the total time, so a long download lasts as long as bytes keep flowing.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(configuration.delai_lenteur.count()));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  // The system's authorities stay trusted through their folder.
  if (!configuration.autorite_supplementaire.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, configuration.autorite_supplementaire.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, etat->erreur);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ReponseHttps::Etat::recevoir);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, etat.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReponseHttps::Etat::entete);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, etat.get());
  if (en_tete) {
    // The formatted text is temporary, but `curl_slist_append` copies it.
    etat->entetes = curl_slist_append(nullptr, fmt::format("{}: {}", en_tete->nom, en_tete->valeur).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, etat->entetes);
  }
  if (curl_multi_add_handle(etat->multi, h) != CURLM_OK) return std::unexpected(std::string("libcurl indisponible"));

  bool attendre = false;
  while (!etat->entetes_finaux && !etat->fini) {
    const CURLMcode code = etat->pomper(attendre);
    if (code != CURLM_OK) return std::unexpected(std::string(curl_multi_strerror(code)));
    attendre = true;
  }
  // The transfer may fail in the same step that delivered the headers, so this is tested even when
  // they arrived.
  if (etat->fini && etat->resultat != CURLE_OK) return std::unexpected(etat->texte_erreur());
  // The transfer can also end well without `entete` having recorded a status; the handle's last
  // code is then used.
  if (!etat->entetes_finaux) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &etat->statut);
  if (etat->statut >= 400) return std::unexpected(texte_statut(h, etat->statut));
  return ReponseHttps(std::move(etat));
}

}  // namespace zelto
