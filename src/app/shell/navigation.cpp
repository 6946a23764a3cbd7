#include "app/shell/navigation.hpp"

#include <fmt/format.h>

namespace zarn::app::shell {

bool navigation_allowed(std::string_view url, std::uint16_t port) {
    for (const std::string_view name : {"127.0.0.1", "localhost"}) {
        const std::string origin = fmt::format("http://{}:{}", name, port);
        if (url.starts_with(origin)) {
            const std::string_view rest = url.substr(origin.size());
            if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace zarn::app::shell
