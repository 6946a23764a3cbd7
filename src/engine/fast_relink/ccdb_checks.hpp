#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"

// Checks a whole compilation database must pass before objects are reused or linked from it.
namespace zarn::engine::fast_relink {

using build_services::CompileProfileKind;

// The rows with exact duplicates (same source, object, directory, expanded command and response-file
// evidence) dropped, in input order. Refuses a row without "-o", one source compiled into two objects
// or by two commands, and two sources written into one object.
Result<std::vector<CompileCommandEntry>> final_ccdb_integrity_gate(std::vector<CompileCommandEntry> rows);

// For quick-fast and shared-fast: every C-family row must end up with -O1, -g0 and -fno-lto. The value
// is the one-line passing summary; the error's message is the rejection. Other profiles pass unread.
Result<std::string> verify_fast_ccdb_contract(const std::vector<CompileCommandEntry>& rows,
                                              CompileProfileKind profile);

// The contract of a "compile_commands.json" file; a rejection reads "CCDB compiler contract mismatch: ..."
Result<std::string> read_ccdb_contract(const std::filesystem::path& path, CompileProfileKind profile);
// The same for rows already read.
Result<std::string> ccdb_contract(const std::vector<CompileCommandEntry>& rows, CompileProfileKind profile);

}  // namespace zarn::engine::fast_relink
