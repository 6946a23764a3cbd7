/*
 * Clears away what interrupted writes left behind, in two steps: it builds a list of folders
 * paired with name shapes, then hands each pair to the remover for its kind. The list is built
 * anew for each sweep, because the library scopes are read from disk and the sketchbook's place
 * comes from the CLI's configuration. A folder where both staging folders and archive extractions
 * can lie is listed once per shape.
 */
#include "app/leftovers/leftover_sweep.hpp"

#include <system_error>

#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "app/accel/compile_state/state_lock.hpp"
#include "app/boards/package/board_import.hpp"
#include "app/boards/passport/board_success_history.hpp"
#include "app/libraries/arduino_zip_gate.hpp"
#include "app/libraries/library_packages.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/archive/archive_extract.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::leftovers {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Decides on the part of a name left once prefix and suffix are taken off. Both the dashed form
// and 32 bare digits pass, while ".zarn-staging-notes" leaves "notes" and is kept.
bool is_uuid(std::string_view text) {
    return uuid::uuid_digits(text).has_value();
}

// `folder` as a place below `root`, the folder the sweep takes as it is.
platform::fs::SweptFolder below(const fs::path& root, const fs::path& folder) {
    // Works on the text of the paths only, so no link is resolved here: root "data" and folder
    // "data/libraries/user" give "libraries/user". The remover can then check each step below the
    // root.
    return {root, folder.lexically_relative(root)};
}

// A library install's staging folders and archive extractions.
void add_install_places(std::vector<LeftoverPlace>& places, const platform::fs::SweptFolder& folder) {
    places.push_back({folder, LeftoverKind::staging_folder, libraries::k_staging_prefix, ""});
    places.push_back({folder, LeftoverKind::staging_folder, libraries::k_extraction_prefix, ""});
    places.push_back({folder, LeftoverKind::extraction, "", ""});
}

std::vector<fs::path> scope_folders(const fs::path& libraries_root) {
    std::vector<fs::path> folders;
    // A libraries folder that cannot be listed counts as empty, so the rest of the sweep still
    // runs.
    for (platform::fs::FolderEntry& entry : platform::fs::folder_entries(libraries_root).value_or(std::vector<platform::fs::FolderEntry>{})) {
        if (entry.kind == disk::Kind::folder) {
            folders.push_back(std::move(entry.path));
        }
    }
    return folders;
}

}  // namespace

std::vector<LeftoverPlace> leftover_places(const LeftoverRoots& roots) {
    std::vector<LeftoverPlace> places;
    for (const fs::path& scope : scope_folders(roots.data_root / "libraries")) {
        add_install_places(places, below(roots.data_root, scope));
    }
    add_install_places(places, {roots.data_root, boards::package::k_package_libraries_folder});
    add_install_places(places, below(roots.desktop_data_root, roots.boards_root));
    // The sketchbook lies where the CLI's configuration puts it; its libraries folder is the place.
    add_install_places(places, libraries::sketchbook_libraries_folder(roots.toolchain_root));
    // With an empty prefix the whole name has to be a UUID, so a folder called "notes" in here
    // stays.
    const platform::fs::SweptFolder zip_gate{roots.temp_root, libraries::k_zip_gate_work_folder};
    places.push_back({zip_gate, LeftoverKind::staging_folder, "", ""});
    places.push_back({zip_gate, LeftoverKind::extraction, "", ""});
    // The empty relative path makes the root itself the swept folder. Prefix and suffix come from
    // the code that writes the history, so both sides keep to one name shape.
    places.push_back({{roots.desktop_data_root, ""},
                      LeftoverKind::temp_file,
                      boards::passport::k_board_success_history_temp_prefix,
                      boards::passport::k_board_success_history_temp_suffix});
    places.push_back({below(roots.toolchain_root, accel::compile_state_dir(roots.toolchain_root)),
                      LeftoverKind::temp_file, accel::k_hotset_temp_prefix, ""});
    return places;
}

void sweep_leftovers(const LeftoverRoots& roots) {
    for (const LeftoverPlace& place : leftover_places(roots)) {
        // There is no default: a new kind needs its own case, or its places would be listed and
        // then passed over.
        switch (place.kind) {
            case LeftoverKind::staging_folder:
                platform::fs::remove_abandoned_folders(place.folder, place.prefix, is_uuid);
                break;
            case LeftoverKind::extraction:
                platform::archive::remove_abandoned_extractions(place.folder);
                break;
            case LeftoverKind::temp_file:
                platform::fs::remove_stale_temps(place.folder, place.prefix, place.suffix, is_uuid);
                break;
        }
    }
}

}  // namespace zarn::app::leftovers
