#include "engine/build_services/extra_library_tree.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/library_names.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

using ProviderIndex = std::map<std::string, std::vector<fs::path>>;

ProviderIndex build_provider_index(const fs::path& build_folder,
                                   const std::optional<fs::path>& toolchain_root) {
    ProviderIndex index;
    for (const fs::path& folder : read_build_options_folders(build_folder, toolchain_root)) {
        for (const platform::fs::FolderEntry& entry :
             platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
            if (!platform::fs::disk::is_folder(entry.path)) {
                continue;
            }
            for (const std::string& key : library_identity_keys(entry.path)) {
                index[key].push_back(entry.path);
            }
        }
    }
    for (auto& [key, paths] : index) {
        std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
            return libraries::path_key(a) < libraries::path_key(b);
        });
        paths.erase(std::unique(paths.begin(), paths.end(),
                                [](const fs::path& a, const fs::path& b) {
                                    return libraries::path_key(a) == libraries::path_key(b);
                                }),
                    paths.end());
    }
    return index;
}

}  // namespace

ExtraLibraryTree prepare_extra_library_tree(const fs::path& build_folder,
                                            const std::optional<fs::path>& toolchain_root,
                                            const std::vector<fs::path>& libraries) {
    std::set<std::string> visited;
    for (const fs::path& library : libraries) {
        visited.insert(libraries::path_key(library));
    }
    std::set<std::string> provided = library_entry_files(libraries);
    std::deque<fs::path> work(libraries.begin(), libraries.end());
    std::optional<ProviderIndex> index;
    ExtraLibraryTree tree;
    std::set<std::string> unresolved;
    while (!work.empty()) {
        const fs::path library = std::move(work.front());
        work.pop_front();
        const auto properties = read_library_properties_text(library);
        if (!properties) {
            continue;
        }
        for (const std::string& declared : parse_library_depends(*properties)) {
            const std::string key = libraries::lowercase_path_key(declared);
            if (provided.contains(key)) {
                continue;
            }
            if (!index) {
                index = build_provider_index(build_folder, toolchain_root);
            }
            const auto found = index->find(key);
            if (found == index->end()) {
                unresolved.insert(declared);
            } else if (found->second.size() > 1) {
                unresolved.insert(
                    fmt::format("{} (ambiguous providers: {})", declared, found->second.size()));
            } else if (const fs::path& provider = found->second.front();
                       visited.insert(libraries::path_key(provider)).second) {
                provided.merge(library_identity_keys(provider));
                work.push_back(provider);
                tree.extra_folders.push_back(provider);
            }
        }
    }
    tree.unresolved.assign(unresolved.begin(), unresolved.end());
    return tree;
}

}  // namespace zarn::engine::build_services
