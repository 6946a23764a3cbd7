/*
 * Looks a variable up in the process environment, the default source for
 * `CommandContext::environment`.
 */
#include "app/dispatch/command_context.hpp"

#include <cstdlib>

namespace zarn::app::dispatch {

std::optional<std::string> process_environment(std::string_view name) {
    // `getenv` needs a terminated name, which a view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace zarn::app::dispatch
