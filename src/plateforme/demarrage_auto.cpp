/*
 * Turns login start-up on and off by writing, deleting or probing one desktop entry file. To
 * enable it, the executable path and arguments are escaped into an Exec line, the whole text is
 * built, the folder is created, and the file is replaced through a temporary one. Disabling and
 * probing need only the entry's path. No state is cached between calls: the file on disk is the
 * sole record.
 */
#include "plateforme/demarrage_auto.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "commun/systeme.hpp"
#include "commun/unicode.hpp"
#include "reglages/dossiers.hpp"
#include "reglages/reglages.hpp"

namespace zelto {

namespace {

// One of these characters forces quotes around an argument, but only four of them also get a
// backslash inside the quotes. The percent sign is absent because it is doubled whether quoted or
// not.
constexpr std::string_view RESERVES = " \t\n\"'\\><~|&;$*?#()`";

std::expected<std::filesystem::path, std::string> chemin_entree() {
  auto dossier = dossier_demarrage_automatique();
  if (!dossier) return std::unexpected(std::move(dossier.error()));
  return joindre(*dossier, nom_entree_demarrage());
}

// The quoting rule, then the string value's escapes, then the field code's.
std::expected<std::string, std::string> ecrire_argument(std::string_view argument, bool citer) {
  if (!utf8_valide(argument))
    return std::unexpected(fmt::format("argument non UTF-8 : {}", texte_chemin(std::string(argument))));
  // An empty argument has to be written as a pair of quotes, or it would vanish from the command
  // line.
  citer = citer || argument.empty() || argument.find_first_of(RESERVES) != std::string_view::npos;
  std::string cite;
  if (citer) cite.push_back('"');
  for (const char c : argument) {
    if (citer && (c == '"' || c == '`' || c == '$' || c == '\\')) cite.push_back('\\');
    cite.push_back(c);
  }
  if (citer) cite.push_back('"');

  // This pass works on the quoted text, so the backslashes added above are doubled in turn: a$b
  // becomes "a\$b", then "a\\$b", and a single backslash ends up as four. Swapping the two passes
  // would give a different string.
  std::string valeur;
  for (const char c : cite) {
    switch (c) {
      case '\\': valeur += "\\\\"; break;
      case '\n': valeur += "\\n"; break;
      case '\t': valeur += "\\t"; break;
      case '\r': valeur += "\\r"; break;
      case '%': valeur += "%%"; break;
      default:
        // Without the cast, a platform where char is signed would see the bytes of accented
        // letters as negative and refuse them as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return std::unexpected(fmt::format("caractère de contrôle dans « {} »", argument));
        valeur.push_back(c);
    }
  }
  return valeur;
}

}  // namespace

std::unique_ptr<ServiceDemarrage> demarrage_automatique_du_programme(std::vector<std::string> arguments) {
  // Unknown, the path stays empty and enabling fails with that word.
  return std::make_unique<EntreeDemarrageAutomatique>(executable_courant().value_or(std::filesystem::path()),
                                                      std::move(arguments));
}

std::expected<std::filesystem::path, std::string> dossier_demarrage_automatique() {
  return dossier_configuration("autostart");
}

std::string nom_entree_demarrage() { return IDENTIFIANT_APPLICATION; }

std::expected<std::string, std::string> argument_exec(std::string_view argument) {
  return ecrire_argument(argument, false);
}

std::expected<std::string, std::string> texte_entree_demarrage(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments) {
  if (!executable.is_absolute())
    return std::unexpected(fmt::format("chemin du programme non absolu : {}", texte_chemin(executable)));
  // The program's path is always quoted, so that no character of it is ever read as a separator.
  auto exec = ecrire_argument(executable.native(), true);
  if (!exec) return exec;
  // The separating space is added outside the escaping, so it stays a bare boundary: /opt/a b with
  // --x gives "/opt/a b" --x.
  for (const auto& argument : arguments) {
    auto ecrit = argument_exec(argument);
    if (!ecrit) return ecrit;
    *exec += ' ';
    *exec += *ecrit;
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zelto\n"
      "Comment=Dictée vocale locale\n"
      "Exec={}\n"
      "Terminal=false\n",
      *exec);
}

EntreeDemarrageAutomatique::EntreeDemarrageAutomatique(std::filesystem::path executable,
                                                       std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::expected<void, std::string> EntreeDemarrageAutomatique::activer() {
  // Building the text first means a bad path or argument fails before the disk is touched, leaving
  // an existing entry as it was.
  const auto texte = texte_entree_demarrage(executable_, arguments_);
  if (!texte) return std::unexpected(fmt::format("Entrée de démarrage non écrite : {}", texte.error()));
  const auto dossier = dossier_demarrage_automatique();
  if (!dossier) return std::unexpected(dossier.error());
  if (auto cree = creer_dossiers(*dossier); !cree)
    return std::unexpected(fmt::format("Dossier de démarrage non créé : {}", cree.error()));
  // One temporary name per process: two instances never write the same one.
  const auto temporaire = joindre(*dossier, fmt::format(".{}.{}.tmp", nom_entree_demarrage(), ::getpid()));
  if (auto ecrit = remplacer_fichier(joindre(*dossier, nom_entree_demarrage()), temporaire, *texte); !ecrit) {
    ::unlink(temporaire.c_str());
    return std::unexpected(fmt::format("Entrée de démarrage non écrite : {}", ecrit.error().detail));
  }
  return {};
}

std::expected<void, std::string> EntreeDemarrageAutomatique::desactiver() {
  const auto chemin = chemin_entree();
  if (!chemin) return std::unexpected(chemin.error());
  // ENOTDIR means that a parent in the path is not a folder, so no entry can exist there and there
  // is nothing to remove.
  if (::unlink(chemin->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return std::unexpected(fmt::format("Entrée de démarrage non retirée : {}", description_erreur(errno)));
  return {};
}

std::expected<bool, std::string> EntreeDemarrageAutomatique::est_active() {
  const auto chemin = chemin_entree();
  if (!chemin) return std::unexpected(chemin.error());
  struct stat etat;
  // stat follows symbolic links: a link to a regular file counts as active, a folder of that name
  // does not, and a dangling link ends in the ENOENT case below.
  if (::stat(chemin->c_str(), &etat) == 0) return S_ISREG(etat.st_mode);
  // A folder that is missing, or a file in its place, holds no entry.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(fmt::format("Entrée de démarrage illisible : {}", description_erreur(errno)));
}

}  // namespace zelto
