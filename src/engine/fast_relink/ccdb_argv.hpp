#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/compile_database.hpp"

// A compilation-database row's argument vector with its response files expanded, and the evidence of
// every response file read, so that a later check can prove the bytes it relied on.
namespace zarn::engine::fast_relink {

using documents::CompileCommandEntry;

inline constexpr std::size_t k_response_file_nesting_limit = 5;
inline constexpr std::size_t k_expanded_token_limit = 0x10000;
inline constexpr std::uint64_t k_response_file_byte_limit = 0x200000;

struct ResponseFileEvidence {
    std::string canonical_path;  // forward-slash text of the canonical path
    std::string sha256;
    std::uint64_t size = 0;

    friend bool operator==(const ResponseFileEvidence&, const ResponseFileEvidence&) = default;
};

struct ExpandedCcdbCommand {
    std::vector<std::string> argv;
    std::vector<ResponseFileEvidence> response_files;  // in reading order, a file read twice listed twice
};

// Why a response file was not read within a byte budget.
struct BudgetFailure {
    enum class Kind { over_budget, unreadable };
    Kind kind = Kind::unreadable;
    Error error;
};

// The bytes of an ordinary file (no final link) when it holds at most `budget` bytes; an oversized file
// is never read whole.
std::expected<std::string, BudgetFailure> read_file_within_budget(const std::filesystem::path& path,
                                                                  std::uint64_t budget);

// The row's argument vector with every "@file" token replaced in place by the file's tokens, nested
// files resolved against their own folder. Refuses links, cycles, nesting deeper than four files, more
// than 65,536 tokens, more than 2 MiB read and text that is not UTF-8.
Result<ExpandedCcdbCommand> ccdb_entry_argv(const CompileCommandEntry& entry);

// The whole database as the engine writes it: a pretty-printed array, two spaces per level, keys in
// record order, `output` only when present, nothing after the closing bracket.
std::string write_compile_commands(const std::vector<CompileCommandEntry>& rows);

// Reads a database text; a row without `file` or with a repeated key rejects the whole document.
Result<std::vector<CompileCommandEntry>> read_compile_commands(std::string_view text);

// The same for a database file (an ordinary file of at most 16 MiB, no final link, UTF-8).
Result<std::vector<CompileCommandEntry>> read_compile_commands_file(const std::filesystem::path& path);

}  // namespace zarn::engine::fast_relink
