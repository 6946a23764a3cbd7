#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/path_guards.hpp"

// The compiler's own proof of which library roots a build used: every depfile bound to its object
// and source, every library file it names inside a selected root, and declared dependencies closed.
namespace zarn::engine::native_relink::avr {

struct DepfileTranslationUnit {
    std::filesystem::path source;
    std::filesystem::path object;
    std::filesystem::path depfile;
    std::filesystem::path directory;  // relative depfile paths are resolved against it
    bool sketch_unit = false;
};

// The value of the first "key=value" line whose key matches, letter case ignored.
std::optional<std::string> scan_split_tokens(std::string_view properties, std::string_view key);

// Only the ASCII letters and digits of a library name, lower-cased: "Adafruit BusIO" is "adafruitbusio".
std::string library_name_key(std::string_view name);

// The keys a library answers to: its folder name's and its library.properties "name" line's.
std::set<std::string> library_name_keys(const std::filesystem::path& root,
                                        const std::optional<std::string>& properties);

// The entries of the "depends" line as listed, without a version in parentheses, in order.
std::vector<std::string> declared_library_dependency_entries(std::string_view properties);

// The library name keys of the "depends" entry, in order.
std::vector<std::string> declared_library_dependencies(std::string_view properties);

// The canonical path of a non-empty ordinary file with no link below its own folder.
GateResult<std::filesystem::path> require_safe_file_path(const std::filesystem::path& path,
                                                         std::string_view label);

// The used-root set: `initial_proof` (indices of the admitted roots the includes select) plus the
// header-only roots reached through declared dependencies. With `managed_roots`, every dependency
// must lie inside one of them.
GateResult<std::set<std::size_t>> check_library_depfile_graph(
    const Paths& library_roots, const std::set<std::size_t>& initial_proof,
    const std::vector<DepfileTranslationUnit>& units, const std::optional<Paths>& managed_roots);
// The same over roots the caller admitted already.
GateResult<std::set<std::size_t>> check_library_depfile_graph(
    const std::vector<AdmittedLibraryRoot>& admitted, const std::set<std::size_t>& initial_proof,
    const std::vector<DepfileTranslationUnit>& units, const std::optional<Paths>& managed_roots);

// A library unit of the next compilation database: its source and the selected root it belongs to.
struct SelectedLibraryUnit {
    std::filesystem::path source;
    std::size_t root_index = 0;
};

// Before a library graph transition compiles anything: the selected roots offer every public header
// once, need no archive or link semantics, have each declared dependency selected once, and the next
// database lists exactly their translation units, each once.
GateResult<void> check_selected_library_trees(const std::vector<std::filesystem::path>& roots,
                                              const std::vector<SelectedLibraryUnit>& units);

// Every library file the committed depfile of a transaction's compile names lies in exactly one of the
// admitted library roots.
GateResult<void> check_committed_depfile_libraries(const std::filesystem::path& depfile,
                                                   const std::filesystem::path& working_directory,
                                                   const Paths& admitted_roots);

}  // namespace zarn::engine::native_relink::avr
