/*
 * Works out which header names a library folder offers and answers lookups against them. A
 * folder's source layout is turned into walks, the header files those walks find are named
 * relative to the walked folder, and the names are gathered in a set. Names on disk and requested
 * names both pass through normalize_include_name, so a lookup is a plain set search. Two further
 * questions are answered from library.properties and from a path's place in the tree. Nothing is
 * cached: each call reads the disk again.
 */
#include "engine/build_services/library_root_probes.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/build_services/library_names.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, because the result of lower_extension is compared with these as
// it stands.
constexpr std::array<std::string_view, 4> k_header_extensions = {"h", "hh", "hpp", "hxx"};

bool is_header_name(const fs::path& file) {
    const std::optional<std::string> extension = libraries::lower_extension(file);
    return extension && std::find(k_header_extensions.begin(), k_header_extensions.end(), *extension) !=
                            k_header_extensions.end();
}

void add_name_relative_to(const fs::path& base, const fs::path& file, std::set<std::string>& names) {
    const fs::path relative = file.lexically_relative(base);
    // The comparison is purely textual, so both paths must already be canonical. With base /l/src,
    // the file /l/a.h gives "../a.h" and is dropped, while /l/src/sub/b.h gives "sub/b.h".
    if (relative.empty() || *relative.begin() == "..") {
        return;
    }
    std::string name = normalize_include_name(path_text::path_to_text(relative));
    if (!name.empty()) {
        names.insert(std::move(name));
    }
}

bool is_library_container(const fs::path& folder) {
    const std::string name = text::to_ascii_lowercase(folder.filename().native());
    return name == "zarn_shim_libs" || name == "libraries";
}

}  // namespace

std::string normalize_include_name(std::string_view text) {
    std::string name(text::trim_white_space(text));
    // Backslashes are turned first so that a leading ".\" is also stripped below. `rest` is a view
    // into `name`, which must not change while it is in use.
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string_view rest = name;
    // Only leading "./" parts go; "../a.h" and "a/./b.h" keep theirs.
    while (rest.starts_with("./")) {
        rest.remove_prefix(2);
    }
    return text::to_ascii_lowercase(rest);
}

void collect_header_names(const fs::path& root, const fs::path& folder, std::size_t level_limit,
                          const std::optional<fs::path>& second_base, std::set<std::string>& names) {
    std::vector<fs::path> files;
    collect_files_within_root(root, folder, level_limit, DotFolders::skip, files);
    for (const fs::path& file : files) {
        if (!is_header_name(file)) {
            continue;
        }
        // Files come back canonical, so `folder` and `second_base` must be canonical too, or names
        // are lost.
        add_name_relative_to(folder, file, names);
        if (second_base) {
            add_name_relative_to(*second_base, file, names);
        }
    }
}

std::set<std::string> classify_library_root_layout(const fs::path& folder) {
    std::set<std::string> names;
    const std::optional<fs::path> root = canonicalize_real_dir_utf8(folder);
    if (!root) {
        return names;
    }
    const SourceLayout layout = read_source_layout(*root);
    for (const SourceWalk& walk : source_layout_walks(*root, layout)) {
        // A modern layout also walks a folder other than the root, so the kind has to be tested as
        // well; without that, src/foo.h would be offered as "src/foo.h" besides "foo.h". For the
        // legacy utility folder both forms are wanted: "baz.h" and "utility/baz.h".
        const bool utility = layout.kind == SourceLayoutKind::legacy && walk.folder != *root;
        collect_header_names(*root, walk.folder, walk.level_limit,
                             utility ? std::optional(*root) : std::nullopt, names);
    }
    return names;
}

std::vector<std::string> library_root_walk(const std::vector<fs::path>& roots, std::string_view header) {
    const std::string wanted = normalize_include_name(header);
    std::set<std::string> providers;
    if (wanted.empty()) {
        return {};
    }
    for (const fs::path& root : roots) {
        // Resolving first means a link to a library counts as the library it points to, and the
        // set then merges it with the same folder listed directly.
        const std::optional<fs::path> canonical = canonical_path(root);
        if (!canonical || !platform::fs::disk::is_folder(*canonical)) {
            continue;
        }
        if (classify_library_root_layout(*canonical).contains(wanted)) {
            providers.insert(path_text::to_forward_slash_path(*canonical));
        }
    }
    return {providers.begin(), providers.end()};
}

bool library_provides_header(std::string_view header, const fs::path& folder) {
    const std::string wanted = normalize_include_name(header);
    // The folder is passed on unresolved, so unlike in library_root_walk a link provides nothing
    // here.
    return !wanted.empty() && classify_library_root_layout(folder).contains(wanted);
}

std::optional<std::string> library_link_declaration(const fs::path& folder) {
    const std::optional<std::string> properties = read_library_properties_text(folder);
    if (!properties) {
        return std::nullopt;
    }
    for (const std::string_view line : text::split_all(*properties, '\n')) {
        // The first "=" splits the line, so a value such as "-Wl,--wrap=f" stays whole. The "\r"
        // of a CRLF line is trimmed off with the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = text::to_ascii_lowercase(text::trim_white_space(line.substr(0, equals)));
        const std::string_view value = text::trim_white_space(line.substr(equals + 1));
        // "false" switches off only precompiled and dot_a_linkage; for ldflags it is a value like
        // any other. A blank value declares nothing for any key.
        const bool declares =
            !value.empty() && (key == "ldflags" || ((key == "precompiled" || key == "dot_a_linkage") &&
                                                    text::to_ascii_lowercase(value) != "false"));
        if (declares) {
            const std::string name = path_text::entry_name(folder).value_or("unknown-library");
            return fmt::format("{} declares {}={}", name, key, value);
        }
    }
    return std::nullopt;
}

bool is_c_family_source_name(const documents::CompileCommandEntry& row) {
    const std::string file = text::to_ascii_lowercase(row.file);
    return file.ends_with(".c") || file.ends_with(".cc") || file.ends_with(".cpp") || file.ends_with(".cxx");
}

std::optional<fs::path> library_parent_kind(const fs::path& path) {
    const std::optional<fs::path> root = find_library_root(path);
    // A container holding its own metadata file can be the nearest match; returning it would treat
    // all the libraries in it as one.
    if (!root || is_library_container(*root)) {
        return std::nullopt;
    }
    return canonicalize_real_dir_utf8(*root);
}

}  // namespace zarn::engine::build_services
