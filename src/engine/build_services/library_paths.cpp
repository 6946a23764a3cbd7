/*
 * Finds library folders, works out which of their folders hold sources, lists the files there and
 * reads simple values from library.properties. read_source_layout classifies a canonical library
 * root, source_layout_walks turns the layout into folders with level limits, and
 * collect_files_within_canonical_root can list each of them. Containment is judged on canonical
 * paths byte by byte, so functions that take a canonical root depend on the caller having resolved
 * it. find_library_root works the other way, climbing from a path to the library around it.
 */
#include "engine/build_services/library_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

// The root itself does not count, so a path that resolves back to the root is turned away.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    return path != root && path_within_root(path.native(), root.native());
}

// An entry named directly in the canonical folder `base` that is no link is its own canonical path:
// resolving it would look at every folder above it again.
bool named_in(const fs::path& path, const fs::path& base) {
    // A trailing slash gives an empty name, and "." and ".." are names that resolve elsewhere;
    // none of these spellings is canonical.
    const fs::path name = path.filename();
    return !name.empty() && name != "." && name != ".." && path.parent_path() == base;
}

bool is_dot_named(const fs::path& entry) {
    const std::string name = entry.filename().native();
    // A name that is not valid UTF-8 does not count as dot-named, so such a folder is entered even
    // under DotFolders::skip.
    return name.starts_with('.') && text::is_valid_utf8(name);
}

// Only existence is asked, so an entry of any type under that name counts.
bool holds_entry(const fs::path& folder, const char* name) {
    return platform::fs::disk::entry(folder / name, platform::fs::disk::Links::own).exists();
}

bool is_library_container_name(const fs::path& folder) {
    const std::string name = text::to_ascii_lowercase(folder.filename().native());
    return text::is_valid_utf8(name) && (name == "zarn_shim_libs" || name == "libraries");
}

// The files below the canonical `folder` in folded order, every folder whose listing was taken (or tried)
// appended to `listed` when given. Links are never entered, and an entry of a canonical folder that is no
// link is its own canonical path: nothing above the folder is looked at again for each file. The files are
// only listed: whoever reads one looks at it then.
void files_within_folder(const fs::path& folder, std::size_t level_limit, DotFolders dot_folders,
                         std::vector<fs::path>& files, std::vector<platform::fs::EntryIdentity>* listed) {
    // Files lie one level below the folder holding them, hence the extra level: a limit of 0 lists
    // only what is directly in `folder`, and a limit of 1 also enters its direct subfolders.
    std::vector<platform::fs::EntryIdentity> walked = platform::fs::walk_tree(
        folder,
        {.depth = level_limit + 1,
         .links = platform::fs::WalkLinks::record,
         .looks_at_file = [](std::string_view) { return false; }},
        [&](const platform::fs::EntryIdentity& entry) {
            const bool entered = entry.kind == platform::fs::WalkKind::folder && entry.level <= level_limit &&
                                 !(dot_folders == DotFolders::skip && is_dot_named(entry.path));
            if (entered && listed != nullptr) {
                listed->push_back(entry);
            }
            return entered ? platform::fs::WalkStep::enter : platform::fs::WalkStep::stay_out;
        });
    if (listed != nullptr) {
        // The walk's first entry is the start folder itself. It has to be recorded before the list
        // is moved away for sorting.
        listed->push_back(walked.front());
    }
    walked = libraries::in_folded_order(std::move(walked));
    // Skips the start folder, which relies on the sorting leaving it in first place.
    for (auto entry = walked.begin() + 1; entry != walked.end(); ++entry) {
        // Whatever is neither link nor folder passes, pipes and devices included, so a reader has
        // to check for a regular file itself.
        if (!entry->link && entry->kind != platform::fs::WalkKind::folder) {
            files.emplace_back(std::move(entry->path));
        }
    }
}

}  // namespace

// The three states let callers tell "nothing there, use another layout" (absent) from "something
// there that must not be used" (rejected). `root` must already be canonical.
WithinRoot canonicalize_within_root(const fs::path& root, const fs::path& path) {
    struct stat own {};
    if (platform::fs::disk::look(path.c_str(), own) != 0) {
        // Only a missing entry or a non-folder along the way means absent. Other failures, such as
        // denied access, are rejected, so that they are not taken for a missing folder.
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? WithinRoot::State::absent : WithinRoot::State::rejected, {}};
    }
    if (S_ISLNK(own.st_mode)) {
        return {WithinRoot::State::rejected, {}};
    }
    // A plain file in the folder's place counts as absent: a library with a file called "src" is
    // still read as a legacy one.
    if (!S_ISDIR(own.st_mode)) {
        return {WithinRoot::State::absent, {}};
    }
    if (named_in(path, root)) {
        return {WithinRoot::State::found, path};
    }
    // The entry is no link, but a folder above it may be one, so the resolved path has to be
    // compared with the root.
    auto canonical = canonical_path(path);
    if (!canonical || !strictly_inside(*canonical, root)) {
        return {WithinRoot::State::rejected, {}};
    }
    return {WithinRoot::State::found, std::move(*canonical)};
}

std::optional<fs::path> canonicalize_contained_file(const fs::path& base, const fs::path& path) {
    const auto own = platform::fs::stat_no_follow(path);
    if (!own || S_ISDIR(own->st_mode) || S_ISLNK(own->st_mode)) {
        return std::nullopt;
    }
    if (named_in(path, base)) {
        // On this short way the status already taken describes the final file; below, the resolved
        // path is looked at anew.
        return S_ISREG(own->st_mode) ? std::optional<fs::path>(path) : std::nullopt;
    }
    auto canonical = canonical_path(path);
    if (!canonical || !strictly_inside(*canonical, base)) {
        return std::nullopt;
    }
    if (!platform::fs::disk::is_file(*canonical)) {
        return std::nullopt;
    }
    return canonical;
}

std::optional<fs::path> canonicalize_real_dir_utf8(const fs::path& path) {
    auto text = canonicalize_real_directory(path);
    if (!text) {
        return std::nullopt;
    }
    return fs::path(std::move(*text));
}

void collect_files_within_root(const fs::path& root, const fs::path& folder, std::size_t level_limit,
                               DotFolders dot_folders, std::vector<fs::path>& files) {
    const auto canonical_root = canonicalize_real_dir_utf8(root);
    const auto canonical_folder = canonicalize_real_dir_utf8(folder);
    // If either folder cannot be resolved, `files` stays as it was and no error is reported.
    if (canonical_root && canonical_folder) {
        collect_files_within_canonical_root(*canonical_root, *canonical_folder, level_limit, dot_folders,
                                            files);
    }
}

void collect_files_within_canonical_root(const fs::path& canonical_root, const fs::path& canonical_folder,
                                         std::size_t level_limit, DotFolders dot_folders,
                                         std::vector<fs::path>& files,
                                         std::vector<platform::fs::EntryIdentity>* listed) {
    if (path_within_root(canonical_folder.native(), canonical_root.native())) {
        files_within_folder(canonical_folder, level_limit, dot_folders, files, listed);
    }
}

SourceLayout read_source_layout(const fs::path& canonical_root) {
    // A root that is itself called "src", in any letter case, is the source tree, so no further
    // "src" is looked for below it.
    if (text::to_ascii_lowercase(canonical_root.filename().native()) == "src") {
        return {SourceLayoutKind::source_root, canonical_root, {}};
    }
    WithinRoot src = canonicalize_within_root(canonical_root, canonical_root / "src");
    switch (src.state) {
        case WithinRoot::State::found:
            return {SourceLayoutKind::modern, std::move(src.canonical), {}};
        case WithinRoot::State::rejected:
            return {SourceLayoutKind::unsafe_modern, {}, {}};
        case WithinRoot::State::absent:
            break;
    }
    // The state of "utility" is kept along with its path, because only a found one is walked
    // later.
    return {
        SourceLayoutKind::legacy, {}, canonicalize_within_root(canonical_root, canonical_root / "utility")};
}

std::vector<SourceWalk> source_layout_walks(const fs::path& canonical_root, const SourceLayout& layout) {
    switch (layout.kind) {
        case SourceLayoutKind::source_root:
        case SourceLayoutKind::modern:
            return {{layout.tree, k_library_tree_level_limit}};
        case SourceLayoutKind::unsafe_modern:
            return {};
        case SourceLayoutKind::legacy:
            break;
    }
    // Level limit 0 takes the root's own files but none of its subfolders, so examples and the
    // like stay out; "utility" is then walked in depth.
    std::vector<SourceWalk> walks{{canonical_root, 0}};
    if (layout.utility.state == WithinRoot::State::found) {
        walks.push_back({layout.utility.canonical, k_library_tree_level_limit});
    }
    return walks;
}

std::optional<fs::path> find_library_root(const fs::path& path) {
    return library_root_from(library_search_folder(path));
}

fs::path library_search_folder(const fs::path& path) {
    // A path that cannot be resolved is used as given, so the search can still climb from its
    // text.
    fs::path folder = canonical_path(path).value_or(path);
    if (!platform::fs::disk::is_folder(folder)) {
        folder = folder.parent_path();
    }
    return folder;
}

// A folder with library metadata wins over one that merely sits in a container. Without metadata,
// "/h/libraries/Foo/src" climbs to "/h/libraries/Foo", which is remembered since its parent is a
// container, and is returned once the climb ends. The innermost such folder is kept.
std::optional<fs::path> library_root_from(fs::path folder) {
    std::optional<fs::path> contained;
    for (; !folder.empty(); folder = folder.parent_path()) {
        if (holds_entry(folder, "library.properties") || holds_entry(folder, "library.json")) {
            return folder;
        }
        if (!contained && is_library_container_name(folder.parent_path())) {
            contained = folder;
        }
        // The file system root is its own parent and would loop forever; a relative path ends at
        // the empty path instead.
        if (folder == folder.parent_path()) {
            break;
        }
    }
    return contained;
}

std::optional<std::string> first_property_line_value(std::string_view properties_text, std::string_view key) {
    for (std::string_view line : text::split_all(properties_text, '\n')) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // Keys match regardless of case and surrounding space, and the first match wins even when
        // its value is empty. Only the first "=" splits the line: " Name = a=b" gives "a=b" for
        // "name".
        if (text::to_ascii_lowercase(text::trim_white_space(line.substr(0, equals))) ==
            text::to_ascii_lowercase(key)) {
            return std::string(text::trim_white_space(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

std::vector<std::string> parse_library_depends(std::string_view properties_text) {
    std::vector<std::string> names;
    const auto value = first_property_line_value(properties_text, "depends");
    if (!value) {
        return names;
    }
    for (const std::string_view piece : text::split_all(*value, ',')) {
        std::string_view name = text::trim_white_space(piece);
        // Cuts a closing version condition: "Foo (>=1.0), Bar,," gives "Foo" and "Bar". The last
        // opening bracket is used, so "A (b) (>=1)" keeps "A (b)". Empty pieces are dropped, while
        // order and duplicates stay.
        const std::size_t open = name.rfind('(');
        if (name.ends_with(')') && open != std::string_view::npos) {
            name = text::trim_white_space(name.substr(0, open));
        }
        if (!name.empty()) {
            names.emplace_back(name);
        }
    }
    return names;
}

}  // namespace zarn::engine::build_services
