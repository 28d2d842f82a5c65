#pragma once
// The application's configuration: a fixed record compiled into the program,
// from which the shell's context is built (identity, the window `main`, the
// page's content security policy and permissions, the default window icon,
// and the embedded page).
#include <expected>
#include <string>

#include "plateforme/gtk/contexte.hpp"
#include "ressources/ressources.hpp"

namespace zelto {

// The policy under which the page runs (91 characters).
inline constexpr const char* POLITIQUE_CONTENU =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";

// Reads no file and no environment variable; the assets stay behind the
// shell's asset interface, decompressed at each request.
std::expected<ContexteCoquille, std::string> contexte_application(const RessourcesInterface& ressources);

}  // namespace zelto
