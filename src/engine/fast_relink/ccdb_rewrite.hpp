#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"

// New compilation-database rows for library sources the database does not compile yet, made from
// rows it has (a C row for C, an assembly row of the same extension for assembly, the sketch row for
// C++), each proven to compile exactly its source into exactly its object.
namespace zarn::engine::fast_relink {

enum class ObjectFolders { create, leave };

// The rows to append, in library order and within a library in source order. Nothing is returned in
// part; object folders created before a failure stay.
Result<std::vector<CompileCommandEntry>> rewrite_ccdb_for_fast_relink(
    const std::filesystem::path& build_folder, const std::vector<std::filesystem::path>& library_roots,
    const std::vector<CompileCommandEntry>& rows, const CompileCommandEntry& sketch_row,
    ObjectFolders folders);

// The template's arguments with its one proven source and its one "-o" value replaced, the include
// options put before the source, and for C and assembly the C driver, no C++-only flags and "-x".
Result<std::vector<std::string>> validate_fast_relink_base_command(
    std::vector<std::string> arguments, const CompileCommandEntry& template_row,
    const std::filesystem::path& source, const std::filesystem::path& object,
    const std::vector<std::string>& include_tokens, std::string_view extension);

// The row names `source` exactly once and writes `object`, before and after response-file expansion.
Result<void> verify_synthesized_relink_command(const CompileCommandEntry& row,
                                               const std::filesystem::path& source,
                                               const std::filesystem::path& object);

// The expanded row has exactly one source input, `source`, and exactly one "-o", naming `object`.
Result<void> verify_expanded_relink_command(const CompileCommandEntry& row,
                                            const std::filesystem::path& source,
                                            const std::filesystem::path& object);

// Every compiled row's object exists as an ordinary file.
Result<void> verify_compiled_dependency_objects(const std::vector<CompileCommandEntry>& rows);

// The compilable sources (.c .s .cc .cpp .cxx, any case) of a library folder under its layout, canonical,
// sorted and without duplicates; links and anything leaving the folder are skipped.
std::vector<std::filesystem::path> library_source_files(const std::filesystem::path& library_root);

}  // namespace zarn::engine::fast_relink
