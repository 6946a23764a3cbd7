#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn::engine::build_services {

struct ExtraLibraryTree {
    std::vector<std::filesystem::path> extra_folders;  // in the order they were found
    std::vector<std::string> unresolved;               // sorted, each once
};

// Completes the chosen libraries with what their library.properties "depends" lines declare, also for
// the libraries it adds, looking names up among the library folders of the build's build.options.json.
// A declaration nothing provides is reported as written; one that several folders provide as
// "<name> (ambiguous providers: <count>)".
ExtraLibraryTree prepare_extra_library_tree(const std::filesystem::path& build_folder,
                                            const std::optional<std::filesystem::path>& toolchain_root,
                                            const std::vector<std::filesystem::path>& libraries);

}  // namespace zarn::engine::build_services
