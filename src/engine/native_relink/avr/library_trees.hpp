#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/path_guards.hpp"

// Library roots as NativeRelink sees them: one bounded, deterministic walk of each root (no links,
// at most 32 levels and 512 files), its digest, and the roots a baseline admits.
namespace zarn::engine::native_relink::avr {

struct LibraryTree {
    std::filesystem::path canonical_root;
    std::vector<std::filesystem::path> files;  // absolute, ordered by the path key below the root
};

GateResult<LibraryTree> walk_library_tree(const std::filesystem::path& root);

// SHA-256 over a format label and, per file in walk order, its lower-cased relative path, its size
// and its bytes; at most 16 MiB of content.
GateResult<std::string> hash_library_tree(const std::filesystem::path& root);
GateResult<std::string> hash_library_tree(const LibraryTree& tree);

// Every file's lower-cased relative path, and for files below "src/" also the path without it.
std::set<std::string> library_include_paths(const LibraryTree& tree);

// A C, C++ or assembler source by its extension (c, s, cc, cpp, cxx in any letter case).
bool is_library_source_file(const std::filesystem::path& path);

struct AdmittedLibraryRoot {
    std::filesystem::path path;  // canonical
    documents::NativeRelinkLibraryRootManifest root;
    LibraryTree tree;  // the walk the digest was taken over, for the later steps of the same capture
};

// At most 8 ordinary folders, none an alias of or nested in another, each with its tree digest.
GateResult<std::vector<AdmittedLibraryRoot>> admit_explicit_library_roots(const Paths& roots);

// The path keys of the root's translation units: below src in the modern layout, at the root and
// below utility in the legacy one.
GateResult<std::set<std::string>> collect_library_sources(const std::filesystem::path& root);
GateResult<std::set<std::string>> collect_library_sources(const LibraryTree& tree);

// The nearest folder above the file that holds a library manifest or sits in a "libraries" folder.
GateResult<std::optional<std::filesystem::path>> find_enclosing_library_root(
    const std::filesystem::path& file);

// `find_enclosing_library_root` for the many files of one operation: the answer depends on the file's
// folder only, so each folder is searched once.
class EnclosingLibraryRoots {
public:
    GateResult<std::optional<std::filesystem::path>> of(const std::filesystem::path& file);

private:
    std::map<std::filesystem::path, std::optional<std::filesystem::path>> m_by_folder;
};

// The root's library.properties text; none when the file does not exist.
GateResult<std::optional<std::string>> read_library_properties(const std::filesystem::path& root);

// Nothing when every recorded root is still the same ordinary folder with its tree digest; a changed
// one is a dirty build, as when it was edited while the toolchain ran.
GateResult<void> check_library_trees_unchanged(
    const std::vector<documents::NativeRelinkLibraryRootManifest>& roots);

// Nothing when every recorded root still has its tree digest and every recorded library object and
// depfile below `build_folder` still has its identity, in the recorded counts.
GateResult<void> revalidate_library_graph(
    const std::vector<documents::NativeRelinkLibraryRootManifest>& roots,
    const std::vector<documents::NativeRelinkLibraryObjectManifest>& objects,
    const std::filesystem::path& build_folder);

}  // namespace zarn::engine::native_relink::avr
