#pragma once
// WebDriver against zelto-pilotable: WebKitWebDriver started on a free
// loopback port, one session whose browser is the application, and scripts
// run in its page over plain HTTP. Also a loopback HTTP listener that only
// counts the connections it gets, to see that nothing reached it.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/session_bureau.hpp"

namespace zelto::test {

class SessionWebDriver {
 public:
  // Starts the driver and opens a session on `binaire` with `arguments`; the
  // application inherits this process's environment. Throws on failure.
  explicit SessionWebDriver(const std::filesystem::path& binaire, const std::vector<std::string>& arguments = {});
  ~SessionWebDriver();
  SessionWebDriver(const SessionWebDriver&) = delete;
  SessionWebDriver& operator=(const SessionWebDriver&) = delete;

  // The value of a synchronous script (its `return`), or the driver's error.
  nlohmann::json executer(const std::string& script, const nlohmann::json& arguments = nlohmann::json::array());
  // An asynchronous script: it ends by calling arguments[arguments.length - 1].
  nlohmann::json executer_async(const std::string& script,
                                const nlohmann::json& arguments = nlohmann::json::array());

 private:
  nlohmann::json requete(const std::string& methode, const std::string& chemin, const nlohmann::json& corps);

  std::optional<ProcessusFils> pilote_;
  int port_ = 0;
  std::string session_;
};

class EcouteurHttp {
 public:
  EcouteurHttp();
  ~EcouteurHttp();
  EcouteurHttp(const EcouteurHttp&) = delete;
  EcouteurHttp& operator=(const EcouteurHttp&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& chemin) const;
  int connexions() const { return connexions_; }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::atomic<int> connexions_ = 0;
  std::thread fil_;
};

// A loopback TCP port that was free a moment ago.
int port_libre();

}  // namespace zelto::test
