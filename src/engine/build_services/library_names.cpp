/*
 * Builds the sets of normalised names a library folder goes by, from the folder's own name and the
 * name its library.properties declares. For a list of folders, each one's properties are read and
 * turned into keys, which are then united; names that normalise alike become one key.
 */
#include "engine/build_services/library_names.hpp"

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

std::set<std::string> library_name_keys(const fs::path& root,
                                        const std::optional<std::string_view>& properties_text) {
    std::set<std::string> keys;
    if (const auto name = path_text::entry_name(root)) {
        keys.insert(libraries::lowercase_path_key(*name));
    }
    if (properties_text) {
        if (const auto declared = first_property_line_value(*properties_text, "name")) {
            keys.insert(libraries::lowercase_path_key(*declared));
        }
    }
    return keys;
}

std::optional<std::string> read_library_properties_text(const fs::path& folder) {
    auto text = libraries::read_file_bounded(folder / "library.properties");
    // Text that is not UTF-8 counts as no properties at all, which leaves the folder name as the
    // only source of keys.
    if (!text || !text::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return text;
}

std::set<std::string> library_identity_keys(const fs::path& folder) {
    const auto properties = read_library_properties_text(folder);
    // The view points into `properties`, which outlives the call; the keys returned are strings of
    // their own.
    return library_name_keys(folder,
                             properties ? std::optional<std::string_view>(*properties) : std::nullopt);
}

std::set<std::string> library_entry_files(const std::vector<fs::path>& folders) {
    std::set<std::string> keys;
    for (const fs::path& folder : folders) {
        keys.merge(library_identity_keys(folder));
    }
    return keys;
}

}  // namespace zarn::engine::build_services
