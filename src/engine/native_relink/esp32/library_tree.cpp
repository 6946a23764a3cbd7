/*
 * A library folder is reduced to one SHA-256 in three steps: a walk collects its files, a sort by
 * relative path fixes their order, and each file is looked at again and streamed into the digest.
 * The disk can change between these steps, so the later ones repeat checks on type and size and
 * fail rather than record a mixture of states. Separate functions scan library.properties for
 * settings that lead to a refusal and capture single files, either through a cache or afresh for
 * comparison. Failures come back as an error kind with a message, and the first one ends the work.
 */
#include "engine/native_relink/esp32/library_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using Kind = Esp32LibraryRelinkErrorKind;

// Levels are counted from the root as 0, so a folder at level 32 is accepted and one at level 33
// is refused.
constexpr std::size_t k_max_depth = 32;
constexpr std::size_t k_max_files = 4096;
// The limit is inclusive: a tree of exactly 134,217,728 bytes passes.
constexpr std::uint64_t k_max_bytes = 134'217'728;
// Hashed ahead of all file data, so changing this text changes the digest of every tree, and
// digests stored earlier no longer match.
constexpr std::string_view k_tree_label = "zarn-esp32-library-complete-tree-v2";

std::string shown(const fs::path& path) {
    return path_text::path_to_text(path);
}

// Gives the path text that is both sorted on and hashed. It is nullopt when the file is not below
// the root or nothing remains after removing it.
std::optional<std::string> relative_text(const fs::path& file, const fs::path& root) {
    const auto rest = path_text::path_below(file, root);
    if (!rest || rest->empty()) {
        return std::nullopt;
    }
    return evidence_path_text(*rest);
}

// Each component is judged alone: "src/../x.h" fails on its "..", and a trailing separator fails
// because it yields an empty last component. An empty path would pass, so the caller rejects that
// first.
bool is_safe_relative(const fs::path& relative) {
    if (relative.has_root_path()) {
        return false;
    }
    return std::ranges::all_of(relative, [](const fs::path& component) {
        const std::string text = path_text::path_to_text(component);
        return !text.empty() && text != "." && text != ".." && text::is_valid_utf8(text);
    });
}

// A file the walk found, looked at again before it is hashed: its length with a final link followed,
// and whether it is a link now. A folder or device has no length (EISDIR, ENOTSUP).
struct HashedFile {
    std::uint64_t size = 0;
    bool link = false;
};

platform::fs::SystemResult<HashedFile> look_again(const fs::path& file) {
    struct stat own {};
    struct stat followed {};
    // Two looks are needed: the first describes the entry itself and tells whether it is a link,
    // the second describes what it leads to and supplies the type and size. A link to a regular
    // file therefore succeeds here, and the caller has to test the link flag.
    if (platform::fs::disk::look(file.c_str(), own) != 0 ||
        platform::fs::disk::look_following(file.c_str(), followed) != 0) {
        return platform::fs::last_system_error();
    }
    if (!S_ISREG(followed.st_mode)) {
        return std::unexpected(platform::fs::SystemError{S_ISDIR(followed.st_mode) ? EISDIR : ENOTSUP});
    }
    return HashedFile{static_cast<std::uint64_t>(followed.st_size), S_ISLNK(own.st_mode)};
}

// Adds exactly `size` bytes of content to the digest or fails. The size has already been hashed by
// the caller, so a different number of content bytes would make the record contradict itself. The
// open does not follow a link, which covers a file replaced by one after look_again. On failure
// the digest is partly fed and must be dropped.
EvidenceResult<void> hash_content(hash::Sha256& digest, const fs::path& file, std::uint64_t size) {
    auto opened = platform::fs::open_regular_no_follow(file);
    if (!opened) {
        return evidence_failure(Kind::missing_evidence,
                                fmt::format("cannot read library file {}: {}", shown(file), opened.error().message));
    }
    std::uint64_t count = 0;
    auto read = feed_file_chunks(*opened, [&](std::string_view chunk) {
        count += chunk.size();
        // Stops at the first chunk that goes past the expected size, so a growing file is not read
        // without end. The count stays above the size, which lets the code below tell growth from
        // shrinkage.
        if (count > size) {
            return false;
        }
        digest.update(chunk);
        return true;
    });
    if (!read) {
        return evidence_failure(Kind::missing_evidence,
                                fmt::format("cannot hash library file {}: {}", shown(file), read.error().message));
    }
    if (count > size) {
        return evidence_failure(Kind::evidence_mismatch, "library file grew while hashing: " + shown(file));
    }
    // Only a short read is left at this point, for example 10 bytes from a file that was 22 bytes
    // long when looked at.
    if (count != size) {
        return evidence_failure(Kind::evidence_mismatch, "library file changed while hashing: " + shown(file));
    }
    return {};
}

}  // namespace

// `depth` is the level of `directory` below `root`, and entry.level counts on from there. Paths
// are appended to `files`, and the file limit applies to the whole vector, including what a caller
// had already put in. After a failure the vector may hold a partial list, which must not be used.
EvidenceResult<void> walk_esp32_library_tree(const fs::path& root, const fs::path& directory, std::vector<fs::path>& files,
                                             std::size_t depth) {
    namespace pfs = platform::fs;
    if (depth > k_max_depth) {
        return evidence_failure(Kind::bound_exceeded, "library tree exceeds the bounded directory depth");
    }
    // The walk is allowed one level more than the limit, 33 from the root, so that a folder that
    // is too deep shows up and is refused below. Stopping at 32 would leave its files out of the
    // digest without an error.
    const std::vector<pfs::EntryIdentity> entries =
        pfs::walk_tree(directory, {.depth = k_max_depth - depth + 1, .links = pfs::WalkLinks::record});
    for (const pfs::EntryIdentity& entry : entries) {
        const fs::path path = entry.path;
        if (entry.kind == pfs::WalkKind::missing) {
            return evidence_failure(Kind::missing_evidence, fmt::format("cannot inspect library entry {}: {}", shown(path),
                                                                        entry.error.text()));
        }
        if (entry.link) {
            return evidence_failure(Kind::unsafe_path, "library tree contains a symlink or reparse entry: " + shown(path));
        }
        // Level 0 is the starting directory itself. Sending it here whatever its kind means that a
        // root which is really a file ends in the enumeration error and is not collected as a
        // library file.
        if (entry.kind == pfs::WalkKind::folder || entry.level == 0) {
            if (depth + entry.level > k_max_depth) {
                return evidence_failure(Kind::bound_exceeded, "library tree exceeds the bounded directory depth");
            }
            // A folder that could not be listed must fail the walk, since its files would
            // otherwise be missing from the digest unnoticed.
            if (entry.unlisted || entry.kind != pfs::WalkKind::folder) {
                return evidence_failure(Kind::missing_evidence,
                                        fmt::format("cannot enumerate library directory {}: {}", shown(path),
                                                    entry.listing_error().text()));
            }
            continue;
        }
        // Measured from `root` and not from `directory`, because the relative path that is hashed
        // later also starts at the root.
        const auto relative = path_text::path_below(path, root);
        if (!relative || relative->empty()) {
            return evidence_failure(Kind::path_escape, "library tree file escaped its canonical root");
        }
        if (!is_safe_relative(*relative)) {
            return evidence_failure(Kind::unsafe_path, "library tree contains an unsafe relative path: " + shown(path));
        }
        files.push_back(path);
        if (files.size() > k_max_files) {
            return evidence_failure(Kind::bound_exceeded, "library tree exceeds the bounded file count");
        }
    }
    return {};
}

// Walks from level 0, then hashes in sorted order. The result depends on relative paths, sizes and
// contents, while the root's own location goes only into the evidence path.
EvidenceResult<documents::Esp32LibraryRootEvidence> hash_esp32_library_tree(const fs::path& root) {
    std::vector<fs::path> files;
    if (auto walked = walk_esp32_library_tree(root, root, files, 0); !walked) {
        return std::unexpected(walked.error());
    }
    // Directory listing order is not fixed, so without the sort the same tree could give different
    // digests. A file with no relative path sorts as empty text and is refused in the loop below.
    std::ranges::sort(files, {}, [&](const fs::path& file) { return relative_text(file, root).value_or(std::string()); });
    if (files.empty()) {
        return evidence_failure(Kind::missing_evidence, "selected library root contains no ordinary files");
    }
    hash::Sha256 digest;
    digest.update(k_tree_label);
    // The length of 1 is given explicitly because a view built from "\0" alone would be empty. The
    // zero byte separates the label from the first file record.
    digest.update(std::string_view("\0", 1));
    std::uint64_t total = 0;
    for (const fs::path& file : files) {
        const auto relative = relative_text(file, root);
        if (!relative) {
            return evidence_failure(Kind::path_escape, "library file escaped its canonical root during hashing");
        }
        const auto looked = look_again(file);
        if (!looked) {
            return evidence_failure(Kind::missing_evidence, fmt::format("cannot inspect library file {}: {}",
                                                                        shown(file), looked.error().text()));
        }
        // The walk already refused links, so one found now has replaced a file since then.
        if (looked->link) {
            return evidence_failure(Kind::unsafe_path, "library file changed type while hashing: " + shown(file));
        }
        const std::uint64_t size = looked->size;
        // Each size is below the bound once the sum is, so the sum cannot wrap before the bound stops it.
        total += size;
        // Tested before the content is read, so an oversized file is refused by its size alone.
        if (total > k_max_bytes) {
            return evidence_failure(Kind::bound_exceeded, "library tree exceeds the bounded byte count");
        }
        // The lengths mark where each part ends. "src/lib.cpp" with 22 bytes is fed as 11, the
        // path, 22, the content. Without them, path "ab" with content "c" would feed the same
        // bytes as path "a" with content "bc".
        digest.update_u64_le(relative->size());
        digest.update(*relative);
        digest.update_u64_le(size);
        if (auto hashed = hash_content(digest, file, size); !hashed) {
            return std::unexpected(hashed.error());
        }
    }
    return documents::Esp32LibraryRootEvidence{evidence_path_text(root), digest.finish_hex(), json::usize{files.size()},
                                               total};
}

// Every line is judged by itself, so a later precompiled=false does not cancel an earlier
// precompiled=true.
EvidenceResult<void> check_library_properties_semantics(const fs::path& root) {
    auto text = platform::fs::read_regular_file_bounded(root / "library.properties", 16 * 1024 * 1024);
    // A library whose properties file is absent, unreadable or not UTF-8 passes without being
    // examined.
    if (!text || !text::is_valid_utf8(*text)) {
        return {};
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline gives npos: the whole remainder becomes the line, and the
        // empty rest ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The split is at the first '=', so further ones belong to the value. A line such as
        // "#precompiled=true" has the key "#precompiled" and matches nothing.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = text::to_ascii_lowercase(text::trim_white_space(line.substr(0, equals)));
        const std::string_view value = text::trim_white_space(line.substr(equals + 1));
        // For ldflags any value counts, even "false". The other two are refused unless empty or
        // "false" in any letter case, so "False" passes and "full" does not.
        const bool refused = (key == "ldflags" && !value.empty()) ||
                             ((key == "precompiled" || key == "dot_a_linkage") && !value.empty() &&
                              text::to_ascii_lowercase(value) != "false");
        if (refused) {
            return evidence_failure(Kind::unsupported_library_semantics,
                                    fmt::format("library {} requires Arduino archive/precompiled/link semantics via {}",
                                                shown(root), key));
        }
    }
    return {};
}

EvidenceResult<void> recheck_captured_file(const Esp32LibraryFileEvidence& evidence, std::uint64_t byte_bound,
                                           EmptyFile empty, std::string_view label) {
    const fs::path path(evidence.path);
    // A bare file name has no parent, and the root directory is its own parent; neither leaves a
    // folder to use as the allowed root.
    if (!path.has_parent_path() || path.parent_path() == path) {
        return evidence_failure(Kind::unsafe_path, fmt::format("{} path has no parent directory", label));
    }
    auto parent = canonicalize_root(path.parent_path(), label);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    const std::vector<fs::path> roots{*parent};
    // Captured directly, not through CapturedFileCache, because a cached record could hide the
    // very change this looks for. The bound and empty-file rule should match the first capture, or
    // an unchanged file may be refused.
    auto fresh = esp32_file_evidence(path, roots, byte_bound, empty, label);
    if (!fresh) {
        return std::unexpected(fresh.error());
    }
    if (fresh->evidence != evidence) {
        return evidence_failure(Kind::evidence_mismatch,
                                fmt::format("{} changed after the complete pre-link refresh: {}", label, evidence.path));
    }
    return {};
}

EvidenceResult<Esp32LibraryFileEvidence> capture_file_evidence_record(CapturedFileCache& captured_files,
                                                                      const fs::path& path, Roots roots,
                                                                      std::uint64_t byte_bound, std::string_view label) {
    // Empty files are always refused on this path; a caller that accepts them cannot use this
    // helper.
    auto file = capture_file_evidence(captured_files, path, roots, byte_bound, EmptyFile::refused, label);
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::move(file->evidence);
}

}  // namespace zarn::engine::native_relink::esp32
