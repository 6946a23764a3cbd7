/*
 * Manages the extra source files kept beside a .zarn document in a project folder of its own.
 * Every file name from a caller is checked as text and then resolved below that folder, with links
 * refused on the way. A scan gathers all sources into one set, which can be hashed as a whole,
 * while single files are read with a SHA-256 revision. Writes, moves, deletions and batch creation
 * run under the caller's lock, and changing an existing file requires its current revision.
 */
#include "app/projects/sources/project_sources.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/projects/creation/project_names.hpp"
#include "app/projects/document/project_document.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Bounds the whole relative name with its slashes, while the next limit bounds each part between
// them. Two parts of 128 bytes fit singly but not together, as they make 257 bytes with the slash.
constexpr std::size_t k_max_name_bytes = 240;
constexpr std::size_t k_max_part_bytes = 128;
constexpr std::size_t k_max_batch_files = 8;
// Applies to files created in a batch only; the single write allows up to k_max_source_file_bytes.
constexpr std::size_t k_max_new_file_bytes = 64u << 10;

constexpr std::string_view k_read_unavailable = "源码读取不可用";
constexpr std::string_view k_write_unavailable = "源码写入不可用";
constexpr std::string_view k_changed_outside = "文件已被外部修改，请重新打开核对";

std::string lowercase_extension(const fs::path& path) {
    return text::to_ascii_lowercase(path.extension().string());
}

// Keeps the case, because "S" and "s" are told apart later. Unlike a path's extension it gives
// "cpp" for ".cpp"; a name ending in a dot gives the empty string, as does one without a dot.
std::string extension_after_last_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

// Refusing a leading dot rules out "." and "..", and also names the scan skips, which could
// otherwise be created and then never be found. An empty part stands for a doubled, leading or
// trailing slash.
bool is_safe_name_part(std::string_view part) {
    // White space at either end would make two names that look the same.
    if (part.empty() || part.size() > k_max_part_bytes || part.starts_with('.') ||
        text::trim_white_space(part) != part || part.ends_with('.')) {
        return false;
    }
    return !has_unsafe_file_name_character(part) && !is_reserved_device_name(part);
}

// A revision is the SHA-256 of a file's bytes.
std::string revision_of(std::string_view bytes) {
    return hash::sha256_hex(bytes);
}

// A project's paths hold no link (each part was looked at), so one met on the way to `path` was put in
// place since: the new file is made in its folder opened with no link, only when nothing is there yet.
platform::fs::SystemResult<platform::fs::Fd> create_exclusively(const fs::path& path) {
    const platform::fs::Fd folder = ZARN_TRY(platform::fs::open_resolved_folder(path.parent_path()));
    // Creates relative to the open folder, so swapping a folder on the path after it was opened
    // does not move the new file elsewhere. O_EXCL makes the call fail when the name is already
    // taken, even by a link.
    platform::fs::Fd file(::openat(folder.get(), path.filename().c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) {
        return platform::fs::last_system_error();
    }
    return file;
}

// Creates `path` only when nothing is there yet and writes `bytes` into it.
Result<void> create_new_file(const fs::path& path, std::string_view bytes) {
    auto created = create_exclusively(path);
    if (!created) {
        return fail(io_error_into_string(created.error()));
    }
    platform::fs::Fd file = std::move(*created);
    if (auto written = platform::fs::write_all(file, bytes); !written) {
        return fail(io_error_into_string(written.error()));
    }
    // Closed by hand because some file systems report a failed write only at close, and a
    // destructor could not return that. Releasing the descriptor first keeps `file` from closing
    // it a second time.
    if (::close(file.release()) != 0) {
        return fail(io_error_into_string(platform::fs::SystemError{errno}));
    }
    return {};
}

Result<void> create_parent_folders(const fs::path& path) {
    if (auto made = platform::fs::create_resolved_folder(path.parent_path(), platform::fs::MissingParents::create);
        !made) {
        return fail(made.error().text());
    }
    return {};
}

// Runs the operation while the guard is in scope, so the lock covers all of it. A damaged lock
// refuses with the caller's text and the operation does not run.
template <class Operation>
auto under_lock(ProjectSourceLock& lock, std::string_view unavailable, Operation operation)
    -> decltype(operation()) {
    auto guard = lock.lock();
    if (guard.damaged()) {
        return fail(std::string(unavailable));
    }
    return operation();
}

// Turns the "not a folder project" answer into a refusal with the caller's wording; real errors
// from the lookup pass through unchanged.
Result<std::filesystem::path> require_folder_project(const fs::path& document, std::string_view none_text) {
    const std::optional<fs::path> folder = ZARN_TRY(resolve_folder_project(document));
    if (!folder) {
        return fail(std::string(none_text));
    }
    return *folder;
}

// What one batch creation made, for taking it back.
struct CreatedEntries {
    std::vector<fs::path> files;
    // Kept in the order of creation, parents before children; roll_back relies on this when it
    // walks the list backwards.
    std::vector<fs::path> folders;
};

// Each folder and file is recorded as soon as it exists, so `created` is accurate at whatever step
// a failure returns.
Result<void> create_new_source_files(const std::vector<std::pair<fs::path, std::string_view>>& files,
                                     CreatedEntries& created) {
    for (const auto& [path, code] : files) {
        std::vector<fs::path> missing;
        // Climbs to the nearest folder that exists and so collects the innermost first. For
        // src/a/b/x.cpp with only src present the list is src/a/b, src/a, which is why the next
        // loop runs in reverse.
        for (fs::path folder = path.parent_path(); !folder.empty() && !disk::exists(folder, disk::Links::own);
             folder = folder.parent_path()) {
            missing.push_back(folder);
        }
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            if (auto made = platform::fs::create_resolved_folder(*folder, platform::fs::MissingParents::refuse);
                !made) {
                return fail(io_error_into_string(made.error()));
            }
            created.folders.push_back(*folder);
        }
        auto opened = create_exclusively(path);
        if (!opened) {
            return fail(io_error_into_string(opened.error()));
        }
        const platform::fs::Fd file = std::move(*opened);
        // Recorded before the write, so a file left half written is taken back as well.
        created.files.push_back(path);
        if (auto written = platform::fs::write_all(file, code); !written) {
            return fail(io_error_into_string(written.error()));
        }
    }
    return {};
}

// Undoes a failed batch and returns the message for it. Files go before folders, because rmdir
// removes only empty folders, and folders go innermost first for the same reason.
std::string roll_back(const CreatedEntries& created, std::string_view error_text) {
    std::vector<std::string> kept;
    for (auto file = created.files.rbegin(); file != created.files.rend(); ++file) {
        if (::unlink(file->c_str()) != 0) {
            kept.push_back(file->string());
        }
    }
    // The result is ignored on purpose of the rule above: a folder that has gained other content
    // stays, and only files that could not be removed are reported.
    for (auto folder = created.folders.rbegin(); folder != created.folders.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
    if (!kept.empty()) {
        return fmt::format("创建失败：{}；请检查未能撤回的文件：{}", error_text, fmt::join(kept, "、"));
    }
    return fmt::format("未创建本批源码：{}", error_text);
}

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

}  // namespace

std::string io_error_into_string(const platform::fs::SystemError& error) {
    return error.text();
}

// Judges only the last part of the path. Callers that need the whole way free of links call it
// once for each part.
Result<struct stat> check_path_metadata(const fs::path& path) {
    struct stat status {};
    if (disk::look(path.c_str(), status) != 0) {
        return fail("{}: {}", path.string(), io_error_into_string(platform::fs::SystemError{errno}));
    }
    if (S_ISLNK(status.st_mode)) {
        return fail("工程文件不能是链接：{}", path.string());
    }
    return status;
}

// Has three outcomes: the folder, an empty optional when the document is not a folder project, or
// an error. /p/blink/blink.zarn qualifies because the folder name equals the stem;
// /p/other/blink.zarn gives the empty optional.
Result<std::optional<fs::path>> resolve_folder_project(const fs::path& document) {
    const fs::path folder = document.parent_path();
    if (lowercase_extension(document) != ".zarn" || !text::is_valid_utf8(document.extension().string()) ||
        folder.empty() || folder.filename() != document.stem()) {
        return std::optional<fs::path>{};
    }
    // Checks the document and then each folder above it. For /p/blink/blink.zarn that is the file,
    // /p/blink, /p and the root, whose parent is itself; a relative path stops where the parent
    // becomes empty.
    for (fs::path at = document;; at = at.parent_path()) {
        ZARN_TRY(check_path_metadata(at));
        if (at.parent_path() == at || at.parent_path().empty()) {
            break;
        }
    }
    if (!disk::is_file(document)) {
        return fail("工程入口不存在");
    }
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail(entries.error().text());
    }
    // The document itself is left out by comparing paths; one more entry with a project document
    // extension makes the project ambiguous and is refused.
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (entry.path != document && has_project_document_extension(entry.path)) {
            return fail("一个工程目录只能有一个 Zarn 工程入口");
        }
    }
    return std::optional<fs::path>(folder);
}

bool has_project_source_extension(std::string_view name) {
    if (name.find('.') == std::string_view::npos) {
        return false;
    }
    const std::string extension = extension_after_last_dot(name);
    static constexpr std::array<std::string_view, 7> k_headers{"h", "hh", "hpp", "hxx", "inc", "ipp", "tpp"};
    static constexpr std::array<std::string_view, 5> k_sources{"c", "cc", "cpp", "cxx", "S"};
    // Header extensions match in any ASCII case, source extensions only as listed. "Util.H" and
    // "boot.S" are accepted, "main.CPP" and "boot.s" are not.
    return std::ranges::find(k_headers, text::to_ascii_lowercase(extension)) != k_headers.end() ||
           std::ranges::find(k_sources, extension) != k_sources.end();
}

Result<void> validate_source_file_name(std::string_view name) {
    // A name is either a bare file name or lies under src/. "a.cpp" and "src/util/a.cpp" pass, the
    // latter with each of its three parts checked, while "lib/a.cpp" is refused for its slash.
    // "sketch.ino.cpp" is barred in any case, but only directly in the project folder.
    const bool valid = name.size() <= k_max_name_bytes && has_project_source_extension(name) &&
                       text::to_ascii_lowercase(name) != "sketch.ino.cpp" &&
                       (name.find('/') == std::string_view::npos || name.starts_with("src/")) &&
                       std::ranges::all_of(text::split_all(name, '/'), is_safe_name_part);
    if (!valid) {
        return fail("无效的工程源码文件名：{}", name);
    }
    return {};
}

Result<fs::path> resolve_project_source_path(const fs::path& document, std::string_view name) {
    ZARN_TRY(validate_source_file_name(name));
    fs::path path = ZARN_TRY(require_folder_project(document, "需要独立文件夹工程"));
    // Looks at each prefix in turn: src, src/a, then src/a/b.cpp. Parts that do not exist yet
    // pass, because the result may name a file still to be created; what does exist must not be a
    // link.
    for (const std::string_view part : text::split_all(name, '/')) {
        path /= std::string(part);
        if (disk::exists(path, disk::Links::own)) {
            ZARN_TRY(check_path_metadata(path));
        }
    }
    return path;
}

Result<std::string> read_regular_file_limited(const fs::path& path) {
    // Looked at before opening, so a link is refused with its own message. A folder is told by
    // this status and shares the "ordinary file" refusal with what the open rejects as such.
    const struct stat status = ZARN_TRY(check_path_metadata(path));
    auto opened = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse);
    if (S_ISDIR(status.st_mode) || (!opened && opened.error().code == platform::fs::k_not_ordinary_file)) {
        return fail("需要普通文件");
    }
    if (!opened) {
        return fail(io_error_into_string(opened.error()));
    }
    const platform::fs::Fd file = std::move(*opened);
    std::string content;
    char buffer[65536];
    while (content.size() <= k_max_source_file_bytes) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail(io_error_into_string(platform::fs::SystemError{errno}));
        }
        if (count == 0) {
            return content;
        }
        // A read may bring up to 64 KiB, but no more than one byte past the limit is kept. That
        // byte is enough to end the loop and reach the refusal.
        content.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(count),
                                                     k_max_source_file_bytes + 1 - content.size()));
    }
    return fail("文件超过 1 MiB：{}", path.string());
}

namespace {

// What one entry below the project folder adds to `set`: a folder is entered only where sources may lie
// (`src` and below), a name beginning with a dot never.
Result<platform::fs::WalkStep> scan_project_entry(const platform::fs::EntryIdentity& entry,
                                                  const std::string& relative, ProjectSourceSet& set,
                                                  std::size_t& total) {
    namespace pfs = platform::fs;
    // Comes first because the relative name becomes a key of the set and part of messages.
    if (!text::is_valid_utf8(relative)) {
        return fail("文件名无法读取");
    }
    if (fs::path(entry.path).filename().native().starts_with('.')) {
        return pfs::WalkStep::stay_out;
    }
    // From `src` downwards links and vanished entries are errors. Directly in the project folder
    // they are not checked here: a folder such as `docs` is stayed out of and a link called
    // notes.txt is passed over, while a link with a source name is still refused when it is read.
    if (entry.level > 1 || relative == "src") {
        if (entry.link) {
            return fail("工程文件不能是链接：{}", entry.path);
        }
        if (entry.kind == pfs::WalkKind::missing) {
            return fail("{}: {}", entry.path, io_error_into_string(entry.error));
        }
        if (entry.kind == pfs::WalkKind::folder) {
            // A folder name already over the limit cannot contain any file with a valid name, so
            // the walk stops instead of going deeper.
            if (relative.size() > k_max_name_bytes) {
                return fail("源码目录过深");
            }
            return pfs::WalkStep::enter;
        }
    }
    if (has_project_source_extension(relative)) {
        // A source extension with an unacceptable name fails the whole scan, so the file is not
        // silently left out of the set.
        ZARN_TRY(validate_source_file_name(relative));
        std::string content = ZARN_TRY(read_regular_file_limited(fs::path(entry.path)));
        total += content.size();
        // Tested before the insertion: the file that would be one too many, or whose bytes push
        // the total over the bound, ends the scan.
        if (total > k_max_source_set_bytes || set.size() >= k_max_source_files) {
            return fail("工程附带源码限 256 个文件、合计 4 MiB");
        }
        set.emplace(relative, std::move(content));
        return pfs::WalkStep::stay_out;
    }
    // Compared in lower case, so near misses such as "main.CPP" or "boot.s" that failed the test
    // above, and .ino files, are reported with a hint instead of being ignored.
    static constexpr std::array<std::string_view, 7> k_misplaced{"c", "s", "cc", "ino", "pde", "cpp", "cxx"};
    if (relative.find('.') != std::string::npos &&
        std::ranges::find(k_misplaced, text::to_ascii_lowercase(extension_after_last_dot(relative))) !=
            k_misplaced.end()) {
        return fail("请将主程序保存在 .zarn 中，附带源码使用 .cpp、.c 或 .S：{}", relative);
    }
    return pfs::WalkStep::stay_out;
}

}  // namespace

Result<ProjectSourceSet> scan_project_sources(const fs::path& project_folder) {
    ProjectSourceSet set;
    // Lives outside the callback, so the size bound covers all files of the walk together.
    std::size_t total = 0;
    const auto entries = ZARN_TRY(platform::fs::walk_tree_checked(
        project_folder, {.links = platform::fs::WalkLinks::record}, [&](const platform::fs::EntryIdentity& entry) {
            return scan_project_entry(entry, std::string(entry.relative_to(project_folder.native())), set, total);
        }));
    // An entry whose content could not be listed fails the scan, since the set would otherwise
    // lack files without saying so.
    for (const platform::fs::EntryIdentity& entry : entries) {
        if (entry.unlisted) {
            return fail(entry.error.text());
        }
    }
    return set;
}

// An empty optional means no document or no folder project; a folder project without extra files
// gives an empty set instead.
Result<std::optional<ProjectSourceSet>> read_project_sources_unlocked(
    const std::optional<fs::path>& document) {
    if (!document) {
        return std::optional<ProjectSourceSet>{};
    }
    const std::optional<fs::path> folder = ZARN_TRY(resolve_folder_project(*document));
    if (!folder) {
        return std::optional<ProjectSourceSet>{};
    }
    return std::optional<ProjectSourceSet>(ZARN_TRY(scan_project_sources(*folder)));
}

Result<std::optional<ProjectSourceSet>> read_project_sources_gated(ProjectSourceLock& lock,
                                                                   const std::optional<fs::path>& document) {
    return under_lock(lock, k_read_unavailable, [&] { return read_project_sources_unlocked(document); });
}

std::string hash_project_sources(const std::optional<ProjectSourceSet>& set) {
    std::string input;
    const auto append_length = [&](std::uint64_t length) {
        // Writes the length as eight bytes, highest first: 300 becomes six zero bytes, then 01 and
        // 2C. The lengths mark the boundaries; without them "a.c" holding "c" and an empty "a.cc"
        // would both feed "a.cc" to the hash.
        for (int shift = 56; shift >= 0; shift -= 8) {
            input.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    };
    // No set and an empty set both hash the empty input, so the digest does not tell them apart.
    if (set) {
        for (const auto& [name, content] : *set) {
            append_length(name.size());
            input += name;
            append_length(content.size());
            input += content;
        }
    }
    return hash::sha256_hex(input);
}

Result<ProjectSourceContent> read_project_source(const fs::path& document, std::string_view name) {
    const fs::path path = ZARN_TRY(resolve_project_source_path(document, name));
    std::string bytes = ZARN_TRY(read_regular_file_limited(path));
    std::string revision = revision_of(bytes);
    // Only this read demands UTF-8; scan_project_sources checks the names alone and takes the
    // contents in whatever encoding they have.
    if (!text::is_valid_utf8(bytes)) {
        return fail("此文件可参与编译，但编辑器只支持 UTF-8");
    }
    return ProjectSourceContent{std::move(bytes), std::move(revision)};
}

Result<std::string> write_project_source(ProjectSourceLock& lock, const fs::path& document,
                                         std::string_view name, std::string_view code,
                                         const std::optional<std::string>& revision) {
    return under_lock(lock, k_write_unavailable, [&]() -> Result<std::string> {
        const fs::path path = ZARN_TRY(resolve_project_source_path(document, name));
        // Tested before either branch, so refused code leaves no new folder or file behind.
        if (code.size() > k_max_source_file_bytes || code.find('\0') != std::string_view::npos) {
            return fail("无效源码或超过 1 MiB");
        }
        // A revision means replacing a file that must exist and still have that hash. Without one
        // the file must be new: create_new_file fails if the name is taken, so this branch does
        // not overwrite.
        if (revision) {
            const std::string current = ZARN_TRY(read_regular_file_limited(path));
            if (revision_of(current) != *revision) {
                return fail(std::string(k_changed_outside));
            }
            ZARN_TRY(platform::fs::write_resolved_file_atomically(path, code));
        } else {
            ZARN_TRY(create_parent_folders(path));
            ZARN_TRY(create_new_file(path, code));
        }
        // The hash of what was just written, which the caller can present for its next write
        // without reading the file again.
        return revision_of(code);
    });
}

Result<void> change_project_source(ProjectSourceLock& lock, const fs::path& document, std::string_view name,
                                   std::string_view revision, const std::optional<std::string>& new_name) {
    return under_lock(lock, k_write_unavailable, [&]() -> Result<void> {
        const fs::path path = ZARN_TRY(resolve_project_source_path(document, name));
        const std::string current = ZARN_TRY(read_regular_file_limited(path));
        // Guards deletion and renaming alike: a file changed since the caller read it is neither
        // removed nor moved.
        if (revision_of(current) != revision) {
            return fail(std::string(k_changed_outside));
        }
        if (!new_name) {
            if (::unlink(path.c_str()) != 0) {
                return fail("无法删除文件：{}", io_error_into_string(platform::fs::SystemError{errno}));
            }
            return {};
        }
        const fs::path target = ZARN_TRY(resolve_project_source_path(document, *new_name));
        // Moving a file to its own name succeeds without touching the disk; the rename below would
        // find the target taken by the file itself.
        if (*new_name == name) {
            return {};
        }
        ZARN_TRY(create_parent_folders(target));
        // Refuses a target that already exists at the moment of the move, so no separate check
        // beforehand is needed.
        if (auto moved = platform::fs::rename_no_replace(path, target); !moved) {
            return fail("无法移动到 {}：{}", *new_name, io_error_into_string(moved.error()));
        }
        return {};
    });
}

Result<void> create_ai_project_sources(ProjectSourceLock& lock, const fs::path& document,
                                       std::span<const dispatch::NewSource> files) {
    return under_lock(lock, k_write_unavailable, [&]() -> Result<void> {
        const fs::path folder = ZARN_TRY(require_folder_project(document, "请先另存为独立文件夹工程"));
        // The present files are read in full because the count and size limits apply to old and
        // new files together.
        const ProjectSourceSet existing = ZARN_TRY(scan_project_sources(folder));
        std::size_t total = 0;
        for (const auto& [name, content] : existing) {
            total += content.size();
        }
        // With a limit of 256 files, a project that has 250 can take six more, although a batch
        // may hold eight.
        if (files.empty() || files.size() > k_max_batch_files ||
            existing.size() + files.size() > k_max_source_files) {
            return fail("一次可新建 1–8 个源码文件，工程总数限 256");
        }
        std::vector<std::pair<fs::path, std::string_view>> planned;
        std::set<std::string> seen;
        for (const dispatch::NewSource& file : files) {
            if (!file.path.starts_with("src/") || is_blank(file.code) ||
                file.code.find('\0') != std::string::npos || file.code.size() > k_max_new_file_bytes) {
                return fail("只能在 src/ 中新建非空源码，每个文件最多 64 KiB");
            }
            fs::path path = ZARN_TRY(resolve_project_source_path(document, file.path));
            struct stat status {};
            const bool exists = disk::look(path.c_str(), status) == 0;
            // Only ENOENT proves that the name is free. Another error, such as a denied search of
            // a folder, says nothing about it and ends the batch.
            if (!exists && errno != ENOENT) {
                return fail(platform::fs::SystemError{errno}.text());
            }
            // Names within the batch are compared in Unicode lower case, so "src/A.cpp" and
            // "src/a.cpp" collide even on a file system that would keep both.
            if (!seen.insert(text::to_unicode_lowercase(file.path)).second || exists) {
                return fail("已有同名文件或路径重复：{}", file.path);
            }
            total += file.code.size();
            // The plan holds views into the caller's `files`, which stay valid because it is used
            // up within this call.
            planned.emplace_back(std::move(path), file.code);
        }
        if (total > k_max_source_set_bytes) {
            return fail("工程附带源码合计超过 4 MiB");
        }
        // Nothing has been written up to here, so every earlier refusal leaves the project as it
        // was; from here on a failure goes through roll_back.
        CreatedEntries created;
        if (auto made = create_new_source_files(planned, created); !made) {
            return fail(roll_back(created, made.error().message));
        }
        return {};
    });
}

}  // namespace zarn::app::projects
