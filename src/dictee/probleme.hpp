#pragma once
// A dictation has no caller to return an error to: its failures reach the user
// as an event for the page, a line on standard error and, when allowed, a
// desktop notification.
#include <string_view>

#include "commun/application.hpp"

namespace zelto {

// Cannot fail and never waits for the main thread; safe from any thread.
void signaler_probleme(Application& application, std::string_view message);

}  // namespace zelto
