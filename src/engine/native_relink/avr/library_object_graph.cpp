/*
 * Replaces the library objects of a build with freshly compiled ones. It hashes the transaction
 * files, empties the "libraries" folder, creates the output folders, then commits each object and
 * depfile and hashes it again at its destination. The order matters: the digests must exist before
 * anything moves, and the folders must exist before the first commit. Any failure stops the
 * sequence at that step with a refusal.
 */
#include "engine/native_relink/avr/library_object_graph.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/transaction_outputs.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

std::string system_text(int error) {
    return platform::fs::SystemError{error}.text();
}

std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

// Drops the previous library object graph and leaves an empty ordinary root in its place.
GateResult<void> recreate_library_root(const fs::path& build_folder, const fs::path& root) {
    struct stat status {};
    if (platform::fs::disk::look(root.c_str(), status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            return refuse(Code::UnsafeFilesystemEntry,
                          "retained library output root is not an ordinary directory");
        }
        // Has to come before remove_all, so that the path down from the build folder is checked
        // before anything below it is deleted.
        ZARN_TRY(reject_reparse_components(root, build_folder));
        std::error_code error;
        fs::remove_all(root, error);
        if (error) {
            return refuse(Code::DirtyBuild,
                          fmt::format("cannot remove previous library object graph: {}", error.message()));
        }
    } else if (errno != ENOENT) {
        // ENOENT just means there is no earlier graph to remove; any other error leaves the state
        // of the path unknown and is refused.
        return refuse(Code::InvalidPath,
                      fmt::format("cannot inspect previous library object graph: {}", system_text(errno)));
    }
    // mkdir fails if the name exists, so success means this call made the folder and it starts out
    // empty.
    if (::mkdir(root.c_str(), 0755) != 0) {
        return refuse(Code::DirtyBuild,
                      fmt::format("cannot recreate empty library object root: {}", system_text(errno)));
    }
    ZARN_TRY(require_ordinary_directory(root));
    return {};
}

// Creates the folders between the build folder and the output, each an ordinary folder that no link
// leads out of.
GateResult<void> prepare_output_parent(const fs::path& output, const fs::path& build_folder) {
    const fs::path normalized = ZARN_TRY(normalize_absolute_path(output));
    const std::string build_key = key_of(build_folder);
    fs::path ancestor = normalized;
    // Climbs from the output until the build folder is met. The test for a relative part ends the
    // climb at the filesystem root, whose parent is itself and which would otherwise loop forever.
    while (key_of(ancestor) != build_key) {
        if (!ancestor.has_relative_path()) {
            return refuse(Code::CcdbOutputOutsideBuild,
                          fmt::format("graph output escaped build: {}", output.string()));
        }
        ancestor = ancestor.parent_path();
    }
    // For build /b and output /b/libraries/X/a.o this is libraries/X/a.o. An output equal to the
    // build folder gives "." and is refused.
    const fs::path relative = normalized.lexically_relative(ancestor);
    if (relative.empty() || relative == ".") {
        return refuse(Code::CcdbOutputOutsideBuild, "graph output cannot replace the build root");
    }
    fs::path folder = ancestor;
    // Walks the folders without the file name, so /b/libraries and /b/libraries/X are created in
    // turn. An existing folder is accepted, and anything else of that name is refused.
    for (const fs::path& component : relative.parent_path()) {
        if (component.has_root_path() || component == "." || component == "..") {
            return refuse(Code::InvalidPath, "graph output parent has an unsafe component");
        }
        folder /= component;
        struct stat status {};
        if (platform::fs::disk::look(folder.c_str(), status) != 0) {
            if (errno != ENOENT) {
                return refuse(Code::InvalidPath,
                              fmt::format("cannot inspect graph output parent: {}", system_text(errno)));
            }
            if (::mkdir(folder.c_str(), 0755) != 0) {
                return refuse(Code::DirtyBuild,
                              fmt::format("cannot create graph output parent: {}", system_text(errno)));
            }
        } else if (!S_ISDIR(status.st_mode)) {
            return refuse(Code::UnsafeFilesystemEntry,
                          fmt::format("graph output parent is unsafe: {}", folder.string()));
        }
    }
    // The loop judged the path by its components; this tests the resolved folder, which must also
    // lie below the build folder.
    const fs::path parent = ZARN_TRY(require_ordinary_directory(folder));
    if (!path_below(parent, build_folder)) {
        return refuse(Code::CcdbOutputOutsideBuild,
                      fmt::format("graph output parent escaped build: {}", parent.string()));
    }
    return {};
}

GateResult<void> check_moved_bytes(const fs::path& path, const std::string& expected) {
    if (ZARN_TRY(hash_file_sha256(path)) != expected) {
        return refuse(Code::DirtyBuild, "canonical library object/depfile bytes changed during graph commit");
    }
    return {};
}

}  // namespace

// The transaction files must lie outside the "libraries" folder, since that folder is removed
// before they are moved.
GateResult<void> commit_library_object_graph(const fs::path& build_folder,
                                             const std::vector<CompiledLibraryUnit>& units) {
    // Entry i belongs to units[i], with the object's digest first and the depfile's second.
    // Hashing comes first, so an unreadable transaction file is refused while the previous graph
    // is still in place.
    std::vector<std::pair<std::string, std::string>> digests;
    digests.reserve(units.size());
    for (const CompiledLibraryUnit& unit : units) {
        std::string object = ZARN_TRY(hash_file_sha256(unit.transaction_object));
        digests.emplace_back(std::move(object), ZARN_TRY(hash_file_sha256(unit.transaction_depfile)));
    }
    ZARN_TRY(recreate_library_root(build_folder, build_folder / "libraries"));
    const fs::path build =
        ZARN_TRY(require_ordinary_directory(ZARN_TRY(normalize_absolute_path(build_folder))));
    // The folders for all units are prepared before the first commit, so a bad output path is
    // found before any file has moved.
    for (const CompiledLibraryUnit& unit : units) {
        for (const fs::path* output : {&unit.canonical_object, &unit.canonical_depfile}) {
            ZARN_TRY(prepare_output_parent(*output, build));
        }
    }
    for (std::size_t index = 0; index < units.size(); ++index) {
        const CompiledLibraryUnit& unit = units[index];
        ZARN_TRY(commit_transaction_output(unit.transaction_object, unit.canonical_object, build));
        ZARN_TRY(commit_transaction_output(unit.transaction_depfile, unit.canonical_depfile, build));
        // Compares the bytes at the destination with the digest taken before the move, so a file
        // that changed in between is refused.
        ZARN_TRY(check_moved_bytes(unit.canonical_object, digests[index].first));
        ZARN_TRY(check_moved_bytes(unit.canonical_depfile, digests[index].second));
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
