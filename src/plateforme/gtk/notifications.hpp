#pragma once
// Desktop notifications through the session bus's notification service.
#include <expected>
#include <string>
#include <string_view>

namespace zelto {

// Shows a notification (title and plain-text body) on the caller's thread; it
// waits for the service's answer, and fails at once when no service runs.
std::expected<void, std::string> montrer_notification(std::string_view titre, std::string_view corps);

}  // namespace zelto
