#include "engine/libraries/resolution_reuse.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "engine/libraries/library_context.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// Deeper than any walk of the library stage looks (64 levels below a library folder's own).
constexpr std::size_t k_whole_tree = 72;

// The folders directly in `folder` (itself resolved when it is a link; no links among them), by name;
// none when it cannot be listed.
std::optional<std::vector<stdfs::path>> sorted_folders(const stdfs::path& folder) {
    std::vector<platform::fs::EntryIdentity> listed =
        platform::fs::walk_tree(folder, {.depth = 1, .links = platform::fs::WalkLinks::follow});
    if (listed.front().kind != platform::fs::WalkKind::folder || listed.front().unlisted) {
        return std::nullopt;
    }
    std::vector<stdfs::path> folders;
    for (auto entry = listed.begin() + 1; entry != listed.end(); ++entry) {
        if (entry->kind == platform::fs::WalkKind::folder && !entry->link) {
            folders.emplace_back(std::move(entry->path));
        }
    }
    return folders;
}

// The board's platform folders: the installed versions, each version's properties and its libraries.
void add_board_platform(platform::fs::TreeIdentities& identities, const stdfs::path& toolchain_root,
                        const fqbn::BoardTarget& board) {
    const stdfs::path hardware = toolchain_root / "packages" / board.package() / "hardware" / board.architecture();
    identities.add_tree(hardware, 1);
    for (const stdfs::path& version : sorted_folders(hardware).value_or(std::vector<stdfs::path>{})) {
        for (const char* name : {"boards.txt", "platform.txt", "boards.local.txt", "platform.local.txt"}) {
            identities.add_tree(version / name, 0);
        }
        identities.add_tree(version / "libraries", k_whole_tree);
    }
}

// Whether anything is at `path`, or it cannot be told (which then is recorded).
bool holds_entry(const stdfs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The data root's own candidate roots: its library folders whole, the Arduino CLI configuration, and
// each folder's "lib" folder where there is one (other entries of the data root are no input).
void add_data_root(platform::fs::TreeIdentities& identities, const stdfs::path& data_root) {
    const std::optional<std::vector<stdfs::path>> folders = sorted_folders(data_root);
    if (!folders) {
        identities.add_tree(data_root, 0);
        return;
    }
    for (const stdfs::path& folder : *folders) {
        const stdfs::path name = folder.filename();
        if (name == "libraries" || name == "board-package-libraries") {
            identities.add_tree(folder, k_whole_tree);
        } else if (holds_entry(folder / "lib")) {
            // Only an existing "lib" folder is a candidate root: the data root's other folders come and go
            // with the application's own records.
            identities.add_tree(folder / "lib", k_whole_tree);
        }
    }
    identities.add_tree(data_root / "arduino-cli.yaml", 0);
}

}  // namespace

std::string resolution_reuse_key(const LibraryContext& context, const LibraryRequest& request,
                                 const std::vector<std::string>& headers) {
    std::string key = fmt::format(
        "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", static_cast<int>(request.command), request.board.text(),
        request.resolved.text(), request.board_key, request.toolchain_root.native(), context.data_root.native(),
        context.desktop_data_root ? context.desktop_data_root->native() : std::string("-"),
        request.extra_library ? request.extra_library->native() : std::string("-"),
        static_cast<int>(request.phase_markers));
    for (const std::string& header : headers) {
        key += header;
        key.push_back('\0');
    }
    return key;
}

platform::fs::TreeIdentities resolution_input_identities(const LibraryContext& context,
                                                         const LibraryRequest& request) {
    platform::fs::TreeIdentities identities;
    add_data_root(identities, context.data_root);
    if (context.desktop_data_root) {
        identities.add_tree(*context.desktop_data_root / "Zarn" / "boards" / request.board_key / "libraries",
                            k_whole_tree);
    }
    if (request.toolchain_root != context.data_root) {
        add_data_root(identities, request.toolchain_root);
    }
    for (const stdfs::path& root : user_sketchbook_libraries_root(request.toolchain_root)) {
        identities.add_tree(root, k_whole_tree);
    }
    add_board_platform(identities, request.toolchain_root, request.resolved);
    if (request.extra_library) {
        identities.add_tree(*request.extra_library, k_whole_tree);
    }
    return identities;
}

platform::fs::TreeIdentities resolution_output_identities(const std::vector<stdfs::path>& folders) {
    platform::fs::TreeIdentities identities;
    for (const stdfs::path& folder : folders) {
        identities.add_tree(folder, k_whole_tree);
    }
    return identities;
}

}  // namespace zarn::engine::libraries
