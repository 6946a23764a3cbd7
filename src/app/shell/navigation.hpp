#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::app::shell {

// True when a window may navigate to `url`: a page of the app's own origin
// ("http://127.0.0.1:PORT/..." or "http://localhost:PORT/..."). Everything else stays out of the
// app's windows.
bool navigation_allowed(std::string_view url, std::uint16_t port);

}  // namespace zarn::app::shell
