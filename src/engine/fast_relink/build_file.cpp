/*
 * Writes a build file by filling a temporary file beside the target and moving it onto the name.
 * Both public functions share write_build_file and differ only in whether the old file is unlinked
 * just before the move.
 */
#include "engine/fast_relink/build_file.hpp"

#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::engine::fast_relink {

namespace {

enum class OldFile { replaced, removed_first };

Result<void> write_build_file(const std::filesystem::path& path, std::string_view bytes, OldFile old) {
    // A bare name such as "a.cpp" has no parent, so the current folder is used. The temporary file
    // must share the target's folder because a rename cannot cross file systems.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    auto temp =
        platform::fs::TempFile::create(folder, fmt::format(".{}.zarn-build-{}-{}.tmp", name, ::getpid(),
                                                           platform::fs::take_native_relink_counter()));
    if (!temp) {
        return fail("cannot write {}: {}", path.string(), temp.error().text());
    }
    if (auto written = platform::fs::write_all(temp->file(), bytes); !written) {
        return fail("cannot write {}: {}", path.string(), written.error().text());
    }
    // Comes after the full write, so a failed write leaves the old file in place. ENOENT is
    // accepted because a first write has nothing to remove; other failures, such as a folder at
    // that name, stop here.
    if (old == OldFile::removed_first && ::unlinkat(temp->folder().get(), name.c_str(), 0) != 0 &&
        errno != ENOENT) {
        return fail("cannot write {}: {}", path.string(), platform::fs::SystemError{errno}.text());
    }
    if (auto moved = temp->move_into_place(name, platform::fs::ExistingFile::replace,
                                           platform::fs::Durability::rebuildable);
        !moved) {
        return fail("cannot write {}: {}", path.string(), moved.error().text());
    }
    return {};
}

}  // namespace

Result<void> replace_build_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_build_file(path, bytes, OldFile::replaced);
}

Result<void> rewrite_own_build_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_build_file(path, bytes, OldFile::removed_first);
}

}  // namespace zarn::engine::fast_relink
