#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace zarn::app::forge {

// Records the portable qualification roots below the resource folder the first time; later calls
// change nothing.
void register_portable_qualification_roots(const std::filesystem::path& resources);

// The recorded roots; nothing before the registration.
std::optional<std::vector<std::filesystem::path>> registered_portable_qualification_roots();

// Where qualifications of other machines are looked for: the folders beside the running program, then
// the registered roots.
std::vector<std::filesystem::path> portable_qualification_search_roots();

}  // namespace zarn::app::forge
