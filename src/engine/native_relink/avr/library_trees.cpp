/*
 * Walks a library folder into an ordered list of files, digests that list, and later compares the
 * digest again to tell whether the folder was touched. The walk is the base of the rest: it
 * resolves the root first, refuses links and oversized trees, and sorts by the path below the
 * root, so hashing, include names and source collection work from the same listing. A caller that
 * already holds a tree passes it on and spares a second walk. Admission walks and hashes several
 * roots in parallel but reports refusals in the order given. The rechecks start from the recorded
 * path and digest and walk the disk afresh.
 */
#include "engine/native_relink/avr/library_trees.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

// Levels count from the root, which is 0. Only folders are held to this bound, so a file lying
// directly in a folder of level 32 still passes.
constexpr std::size_t k_max_depth = 32;
constexpr std::size_t k_max_files = 512;
// Bounds the sum over the tree, 16,777,216 bytes, and also serves as the read limit for each
// single file.
constexpr std::uint64_t k_max_bytes = 16 * 1024 * 1024;
// Hashed ahead of the files, so it is part of each digest: changing this text makes every recorded
// root look changed.
constexpr std::string_view k_tree_label = "zarn-native-relink-library-tree-v1";

std::string system_text(int error) {
    return platform::fs::SystemError{error}.text();
}

// The name by which a file is sorted, hashed and offered to includes. It leaves out the root's own
// path, which is why a library moved elsewhere keeps its digest. A file outside the root gives an
// empty string; the walk refuses such files before they reach a tree.
std::string relative_key(const fs::path& file, const fs::path& root) {
    const std::optional<fs::path> rest = path_below(file, root);
    return rest ? native_relink_path_key(text::to_valid_utf8(rest->string())) : std::string();
}

// The files below `root`, which is walked whole: a link anywhere, a level deeper than the bound or more
// files than the bound is refused.
GateResult<void> walk_library_directory(const fs::path& root, std::vector<fs::path>& files) {
    namespace pfs = platform::fs;
    // The walk is asked for one level more than the bound, so that a folder at level 33 turns up
    // and is refused below instead of being left out of the digest unnoticed.
    const std::vector<pfs::EntryIdentity> entries =
        pfs::walk_tree(root, {.depth = k_max_depth + 1, .links = pfs::WalkLinks::record});
    for (const pfs::EntryIdentity& entry : entries) {
        const fs::path path = entry.path;
        if (entry.kind == pfs::WalkKind::missing) {
            return refuse(Code::MissingFile,
                          fmt::format("cannot inspect library entry {}: {}", path.string(), system_text(ENOENT)));
        }
        // Tested before the kind, so a link is refused whatever it points to, even a file of the
        // same tree.
        if (entry.link) {
            return refuse(Code::UnsafeFilesystemEntry,
                          fmt::format("library tree contains a reparse/symlink entry: {}", path.string()));
        }
        // The root, level 0, comes here even if it is not a folder, so that it is refused below
        // and not taken for a file of the library.
        if (entry.kind == pfs::WalkKind::folder || entry.level == 0) {
            if (entry.level > k_max_depth) {
                return refuse(Code::InvalidPath, "library tree exceeds the bounded directory depth");
            }
            // A folder that could not be listed must stop the walk; skipping it would give a
            // digest over part of the tree that looks like a complete one.
            if (entry.unlisted || entry.kind != pfs::WalkKind::folder) {
                return refuse(Code::MissingFile,
                              fmt::format("cannot enumerate library directory {}: {}", path.string(),
                                          entry.listing_error().text()));
            }
            continue;
        }
        const std::optional<fs::path> rest = path_below(path, root);
        if (!rest) {
            return refuse(Code::InvalidPath, "library file escaped its canonical root");
        }
        if (!is_safe_relative_path(text::to_valid_utf8(rest->string()))) {
            return refuse(Code::InvalidPath,
                          fmt::format("library file has an unsafe relative path: {}", path.string()));
        }
        files.push_back(path);
        // Checked after the append: 512 files pass and the 513th ends the walk.
        if (files.size() > k_max_files) {
            return refuse(Code::InvalidManifest, "library tree exceeds the bounded file count");
        }
    }
    return {};
}

// Asks in both directions because either root may be listed first: /l/A and /l/A/src overlap in
// both orders.
bool is_ancestor_or_descendant(const fs::path& a, const fs::path& b) {
    return path_below(a, b).has_value() || path_below(b, a).has_value();
}

// Whether the entry exists, and when it does its lstat status; other failures carry errno.
std::expected<std::optional<struct stat>, int> inspect_entry(const fs::path& path) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        // Only ENOENT counts as absent. Any other failure, such as EACCES, goes back as an error,
        // so callers refuse instead of taking an entry they could not inspect for one that does
        // not exist.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(errno);
    }
    return status;
}

bool is_library_folder_name(const fs::path& folder) {
    const std::string name = text::to_ascii_lowercase(folder.filename().string());
    return text::is_valid_utf8(name) && (name == "libraries" || name == "zarn_shim_libs");
}

}  // namespace

// The root is resolved before the walk, so the collected paths begin with the canonical root and
// can be cut down to relative keys.
GateResult<LibraryTree> walk_library_tree(const fs::path& root) {
    LibraryTree tree{ZARN_TRY(require_ordinary_directory(root)), {}};
    ZARN_TRY(walk_library_directory(tree.canonical_root, tree.files));
    // Directory listings come in no dependable order, and the digest depends on the order of the
    // files, so the sort is what makes two walks of an equal tree agree.
    std::ranges::stable_sort(tree.files, {},
                             [&](const fs::path& file) { return relative_key(file, tree.canonical_root); });
    return tree;
}

GateResult<std::string> hash_library_tree(const fs::path& root) {
    return hash_library_tree(ZARN_TRY(walk_library_tree(root)));
}

// Each file adds the length of its key, the key, its size and its bytes. The lengths go ahead of
// the data so that boundaries count: a file "ab" holding "c" and a file "a" holding "bc" give
// different input. Changing the order or the width of these fields changes every digest.
GateResult<std::string> hash_library_tree(const LibraryTree& tree) {
    hash::Sha256 digest;
    digest.update(k_tree_label);
    // The length is passed explicitly because a view built from the literal alone would end at the
    // NUL and add nothing.
    digest.update(std::string_view("\0", 1));
    std::uint64_t total = 0;
    for (const fs::path& file : tree.files) {
        const std::string relative = relative_key(file, tree.canonical_root);
        struct stat status {};
        if (platform::fs::disk::look_following(file.c_str(), status) != 0) {
            return refuse(Code::MissingFile, fmt::format("cannot inspect library file {}: {}", file.string(),
                                                         system_text(errno)));
        }
        const auto size = static_cast<std::uint64_t>(status.st_size);
        // Compares by subtraction, which cannot wrap as total never exceeds the limit; the
        // addition in the next check could wrap for a huge size and then seem small.
        if (size > std::numeric_limits<std::uint64_t>::max() - total) {
            return refuse(Code::InvalidManifest, "library tree byte count overflowed");
        }
        // Refused before the file is read: after 10 MiB, a file of 7 MiB would make 17 and stops
        // here, while a sum of exactly 16 MiB passes.
        if (total + size > k_max_bytes) {
            return refuse(Code::InvalidManifest, "library tree exceeds the bounded byte count");
        }
        total += size;
        digest.update_u64_le(relative.size());
        digest.update(relative);
        digest.update_u64_le(size);
        auto content = platform::fs::read_file_following_links_bounded(file, k_max_bytes);
        if (!content) {
            return refuse(Code::MissingFile, fmt::format("cannot read library file {}: {}", file.string(),
                                                         content.error().message));
        }
        digest.update(*content);
    }
    return digest.finish_hex();
}

std::set<std::string> library_include_paths(const LibraryTree& tree) {
    std::set<std::string> paths;
    for (const fs::path& file : tree.files) {
        // Include names are compared in lower case, as the sketch scan records them.
        const std::string relative = text::to_ascii_lowercase(relative_key(file, tree.canonical_root));
        paths.insert(relative);
        // src/MyLib.h is entered as src/mylib.h and as mylib.h. A MyLib.h at the root falls on the
        // same second entry, and the set keeps one.
        if (relative.starts_with("src/")) {
            paths.insert(relative.substr(4));
        }
    }
    return paths;
}

bool is_library_source_file(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // The last dot decides, so a.ino.cpp is a source and a.cpp.bak is not. A name that starts with
    // its only dot, such as .cpp, has no stem and does not count.
    if (dot == std::string::npos || dot == 0 || !text::is_valid_utf8(name)) {
        return false;
    }
    static constexpr std::array<std::string_view, 5> k_extensions = {"c", "s", "cc", "cpp", "cxx"};
    return std::ranges::find(k_extensions, text::to_ascii_lowercase(name.substr(dot + 1))) !=
           k_extensions.end();
}

// Works in three passes: resolve every root, walk and hash them in parallel, then judge them one
// by one. The count is checked first, so a list that is too long touches no folder.
GateResult<std::vector<AdmittedLibraryRoot>> admit_explicit_library_roots(const Paths& roots) {
    if (roots.size() > 8) {
        return refuse(Code::InvalidManifest, "too many explicitly admitted library roots");
    }
    // Each resolved root is walked and hashed on its own thread; the refusals are then taken root by
    // root in the order a walk of one root after the other takes them.
    struct Walked {
        // The starting refusals of the tree and the digest are placeholders. The judging loop
        // stops at the first failed step of a root, so it does not reach the placeholder of a step
        // that was skipped because an earlier one failed.
        GateResult<fs::path> canonical;
        GateResult<LibraryTree> tree = refuse(Code::MissingFile, "library tree was not walked");
        GateResult<std::string> digest = refuse(Code::MissingFile, "library tree was not hashed");
    };
    std::vector<Walked> walked;
    for (const fs::path& root : roots) {
        walked.push_back(Walked{require_ordinary_directory(root)});
    }
    // The vector is complete before the tasks start and each task writes only its own element, so
    // no lock is needed. Do not append to it from inside a task.
    runtime::run_in_parallel(walked.size(), [&](std::size_t index) {
        Walked& root = walked[index];
        if (root.canonical) {
            root.tree = walk_library_tree(*root.canonical);
            if (root.tree) {
                root.digest = hash_library_tree(*root.tree);
            }
        }
        return true;
    });
    std::vector<AdmittedLibraryRoot> admitted;
    std::set<std::string> keys;
    for (Walked& root : walked) {
        fs::path canonical = ZARN_TRY(std::move(root.canonical));
        // Compares resolved paths, so MyLib and MyLib/ count as one folder. This comes before the
        // tree's own result is looked at, so a repeated root is refused as a duplicate even if its
        // walk failed too.
        if (!keys.insert(native_relink_path_key(canonical.string())).second) {
            return refuse(Code::InvalidManifest, "explicit library roots contain an alias or duplicate");
        }
        for (const AdmittedLibraryRoot& earlier : admitted) {
            if (is_ancestor_or_descendant(canonical, earlier.path)) {
                return refuse(Code::InvalidManifest,
                              "explicit library roots overlap as ancestor and descendant");
            }
        }
        LibraryTree tree = ZARN_TRY(std::move(root.tree));
        // The path text is copied into the manifest before the next statement moves the path away;
        // the two must stay in this order.
        documents::NativeRelinkLibraryRootManifest manifest{text::to_valid_utf8(canonical.string()),
                                                            ZARN_TRY(std::move(root.digest)), 0};
        admitted.push_back(AdmittedLibraryRoot{std::move(canonical), std::move(manifest), std::move(tree)});
    }
    return admitted;
}

GateResult<std::set<std::string>> collect_library_sources(const fs::path& root) {
    return collect_library_sources(ZARN_TRY(walk_library_tree(root)));
}

// The layout is chosen by whether a src folder exists. With one, sources at any depth below it
// count and the root and utility are ignored. Without one, files directly at the root and at any
// depth below utility count. In both, examples/demo/demo.cpp stays out.
GateResult<std::set<std::string>> collect_library_sources(const LibraryTree& tree) {
    const fs::path src = tree.canonical_root / "src";
    std::optional<fs::path> modern_src;
    auto src_entry = inspect_entry(src);
    if (!src_entry) {
        return refuse(Code::InvalidPath,
                      fmt::format("cannot inspect library src layout: {}", system_text(src_entry.error())));
    }
    if (*src_entry) {
        // An src entry that is a file is refused, not treated as absent: falling back to the
        // legacy layout would pick a different set of sources.
        if (!S_ISDIR((*src_entry)->st_mode)) {
            return refuse(Code::UnsafeFilesystemEntry,
                          fmt::format("library src is not an ordinary directory: {}", src.string()));
        }
        modern_src = ZARN_TRY(require_ordinary_directory(src));
    }
    std::set<std::string> sources;
    for (const fs::path& file : tree.files) {
        if (!is_library_source_file(file)) {
            continue;
        }
        // The conditional binds more loosely than ||, so both legacy tests belong to the branch
        // without src.
        const bool included = modern_src ? path_below(file, *modern_src).has_value()
                                         : file.parent_path() == tree.canonical_root ||
                                               path_below(file, tree.canonical_root / "utility").has_value();
        if (included) {
            sources.insert(native_relink_path_key(file.string()));
        }
    }
    return sources;
}

// Climbs from the file's folder upwards and looks in each folder for a manifest first, then at the
// name of its parent. For /s/libraries/Plain/src/a.h without manifests, src does not match, but
// Plain does because its parent is libraries. A manifest in src would have won, being nearer.
GateResult<std::optional<fs::path>> find_enclosing_library_root(const fs::path& file) {
    if (!file.has_parent_path()) {
        return std::optional<fs::path>();
    }
    for (fs::path directory = file.parent_path();; directory = directory.parent_path()) {
        for (std::string_view name : {"library.properties", "library.json"}) {
            const fs::path manifest = directory / name;
            auto entry = inspect_entry(manifest);
            if (!entry) {
                return refuse(Code::InvalidPath, fmt::format("cannot inspect Arduino library manifest {}: {}",
                                                             manifest.string(), system_text(entry.error())));
            }
            if (!*entry) {
                continue;
            }
            // A manifest name taken by a folder or another special entry ends the search with a
            // refusal; climbing on could attribute the file to an outer library.
            if (!S_ISREG((*entry)->st_mode)) {
                return refuse(
                    Code::UnsafeFilesystemEntry,
                    fmt::format("Arduino library manifest is not an ordinary file: {}", manifest.string()));
            }
            return std::optional<fs::path>(ZARN_TRY(require_ordinary_directory(directory)));
        }
        if (directory.has_parent_path() && is_library_folder_name(directory.parent_path())) {
            return std::optional<fs::path>(ZARN_TRY(require_ordinary_directory(directory)));
        }
        // The filesystem root is its own parent; without this test the loop would not end.
        if (directory == directory.parent_path()) {
            return std::optional<fs::path>();
        }
    }
}

// Answers are kept for the life of the object, "no library" included, so later changes on disk go
// unnoticed for folders already asked. A refusal returns before the insert and is worked out anew
// next time. The map is changed without a lock, so calls from several threads need one outside.
GateResult<std::optional<fs::path>> EnclosingLibraryRoots::of(const fs::path& file) {
    if (!file.has_parent_path()) {
        return find_enclosing_library_root(file);
    }
    const auto known = m_by_folder.find(file.parent_path());
    if (known != m_by_folder.end()) {
        return known->second;
    }
    std::optional<fs::path> root = ZARN_TRY(find_enclosing_library_root(file));
    m_by_folder.emplace(file.parent_path(), root);
    return root;
}

GateResult<std::optional<std::string>> read_library_properties(const fs::path& root) {
    const fs::path file = root / "library.properties";
    auto entry = inspect_entry(file);
    if (!entry) {
        return refuse(Code::InvalidPath,
                      fmt::format("cannot inspect library.properties: {}", system_text(entry.error())));
    }
    if (!*entry) {
        return std::optional<std::string>();
    }
    if (!S_ISREG((*entry)->st_mode)) {
        return refuse(Code::UnsafeFilesystemEntry, "library.properties is not an ordinary file");
    }
    auto content = platform::fs::read_regular_file_bounded(file, std::numeric_limits<std::size_t>::max());
    // The content is tested first, and the message follows the same split: a failed read reports
    // its own error, a successful one can only have failed on its encoding.
    if (!content || !text::is_valid_utf8(*content)) {
        return refuse(Code::InvalidManifest,
                      fmt::format("library.properties is unreadable or not UTF-8: {}",
                                  content ? std::string("stream did not contain valid UTF-8")
                                          : content.error().message));
    }
    return std::optional<std::string>(*std::move(content));
}

namespace {

// Whether the root is still the same ordinary folder with the recorded tree digest.
GateResult<bool> library_root_unchanged(const documents::NativeRelinkLibraryRootManifest& root) {
    const fs::path canonical = ZARN_TRY(require_ordinary_directory(root.canonical_path));
    return native_relink_path_key(canonical.string()) == native_relink_path_key(root.canonical_path) &&
           ZARN_TRY(hash_library_tree(canonical)) == root.tree_sha256;
}

}  // namespace

// Stops at the first root that differs. A root that vanished or now contains a link keeps the
// refusal of the walk, with its own code, and is not reported as a dirty build.
GateResult<void> check_library_trees_unchanged(
    const std::vector<documents::NativeRelinkLibraryRootManifest>& roots) {
    for (const documents::NativeRelinkLibraryRootManifest& root : roots) {
        if (!ZARN_TRY(library_root_unchanged(root))) {
            return refuse(
                Code::DirtyBuild,
                fmt::format("library tree changed while graph-transition compiler tools were running: {}",
                            root.canonical_path));
        }
    }
    return {};
}

GateResult<void> revalidate_library_graph(
    const std::vector<documents::NativeRelinkLibraryRootManifest>& roots,
    const std::vector<documents::NativeRelinkLibraryObjectManifest>& objects, const fs::path& build_folder) {
    std::vector<std::uint64_t> counts(roots.size(), 0);
    // The roots are hashed each on its own thread and judged in their order.
    std::vector<GateResult<bool>> unchanged(roots.size(), refuse(Code::DirtyBuild, "library root was not hashed"));
    // Each task writes its own element of a vector sized beforehand, so the results need no lock,
    // and the loop below reports the first bad root by position and not by which thread finished
    // first.
    runtime::run_in_parallel(roots.size(), [&](std::size_t index) {
        unchanged[index] = library_root_unchanged(roots[index]);
        return true;
    });
    for (std::size_t index = 0; index < roots.size(); ++index) {
        if (!ZARN_TRY(std::move(unchanged[index]))) {
            return refuse(Code::DirtyBuild,
                          fmt::format("library root changed: {}", roots[index].canonical_path));
        }
    }
    for (const documents::NativeRelinkLibraryObjectManifest& object : objects) {
        // Must come before the count below, which uses the index to address the vector.
        if (object.library_root_index >= roots.size()) {
            return refuse(Code::InvalidManifest, "library object references an absent root");
        }
        ZARN_TRY(revalidate_file_identity(build_folder, object.object, "Library object"));
        ZARN_TRY(revalidate_file_identity(build_folder, object.depfile, "Library depfile"));
        ++counts[object.library_root_index];
    }
    // Catches entries missing from or added to the object list: a root recorded with 3 objects is
    // refused when only 2 name it, and a root that no object names must have recorded 0.
    for (std::size_t index = 0; index < roots.size(); ++index) {
        if (roots[index].object_count != counts[index]) {
            return refuse(Code::InvalidManifest, "library object cardinality changed");
        }
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
