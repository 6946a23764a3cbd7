/*
 * Flattens a compilation-database row into one argument list by replacing response-file tokens
 * depth first, and reads and writes whole databases through the shared document helpers. Two
 * functions call each other for this: one walks tokens, the other opens a file and hands its
 * tokens back to the first. They share one state, so the token and byte limits apply to the row as
 * a whole and not to each file. The first failure ends the expansion, and the caller gets an error
 * instead of a partial list.
 */
#include "engine/fast_relink/ccdb_argv.hpp"

#include <sys/stat.h>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/documents/document_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

struct ExpansionState {
    ExpandedCcdbCommand result;
    std::set<std::string> open_files;  // the chain being expanded right now
    std::uint64_t bytes_read = 0;
};

// The check follows the append, so the list may hold exactly 65,536 tokens and the next one fails.
Result<void> append_token(ExpansionState& state, std::string token) {
    state.result.argv.push_back(std::move(token));
    if (state.result.argv.size() > k_expanded_token_limit) {
        return fail("expanded CCDB command exceeds the token limit");
    }
    return {};
}

Result<void> expand(const std::vector<std::string>& tokens, const fs::path& base, std::size_t depth,
                    ExpansionState& state);

Result<void> expand_response_file(std::string_view token, const fs::path& base, std::size_t depth,
                                  ExpansionState& state) {
    // The "@" goes first, then double and then single quotes: @"flags.txt" names flags.txt.
    const std::string_view path_text = text::trim_byte(text::trim_byte(token.substr(1), '"'), '\'');
    if (path_text.empty()) {
        return fail("CCDB command contains an empty response-file path");
    }
    fs::path path{std::string(path_text)};
    if (path.is_relative()) {
        path = base / path;
    }
    // This looks at the path itself and has to precede the canonical step, which would resolve a
    // final link and hide that it was one.
    const auto status = platform::fs::stat_no_follow(path);
    if (!status) {
        return fail("CCDB response-file evidence is missing");
    }
    if (!S_ISREG(status->st_mode)) {
        return fail("CCDB response-file evidence is not an ordinary regular file");
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail("CCDB response-file evidence is missing");
    }
    // The canonical text serves as key, so "a.rsp" and "sub/../a.rsp" count as the same file when
    // a cycle is looked for.
    std::string key = path_text::to_forward_slash_path(canonical);
    if (!state.open_files.insert(key).second) {
        return fail("CCDB response-file cycle detected");
    }
    // The budget is what the row has left: after 2,000,000 bytes, 97,152 of the 2,097,152 remain.
    // No read returns more than that, so the subtraction cannot go below zero.
    const auto bytes = read_file_within_budget(canonical, k_response_file_byte_limit - state.bytes_read);
    if (!bytes) {
        return fail(bytes.error().kind == BudgetFailure::Kind::over_budget
                        ? "CCDB response-file evidence exceeds the byte limit"
                        : "CCDB response-file evidence could not be read");
    }
    state.bytes_read += bytes->size();
    // Recorded before the nested files are expanded, so an outer file precedes those it names.
    state.result.response_files.push_back({key, hash::sha256_hex(*bytes), bytes->size()});
    if (!text::is_valid_utf8(*bytes)) {
        return fail("CCDB response-file evidence is not UTF-8");
    }
    // A file "sub/a.rsp" that contains "@b.rsp" therefore leads to "sub/b.rsp".
    const fs::path nested_base = canonical.has_parent_path() ? canonical.parent_path() : base;
    ZARN_TRY(expand(build_services::split_command_line(*bytes), nested_base, depth + 1, state));
    // Only files still being expanded may block a repeat; once closed, the same file can be named
    // again beside the first use.
    state.open_files.erase(key);
    return {};
}

Result<void> expand(const std::vector<std::string>& tokens, const fs::path& base, std::size_t depth,
                    ExpansionState& state) {
    // The row's own tokens are depth 0 and a fourth nested file is depth 4. A fifth is still
    // opened and read, then refused here before its tokens are used.
    if (depth >= k_response_file_nesting_limit) {
        return fail("response-file nesting exceeds the bounded CCDB contract");
    }
    for (const std::string& token : tokens) {
        // An empty argument is kept as it is, and testing for it first is what permits looking at
        // the first character.
        if (token.empty() || token.front() != '@') {
            ZARN_TRY(append_token(state, token));
        } else {
            ZARN_TRY(expand_response_file(token, base, depth, state));
        }
    }
    return {};
}

}  // namespace

std::expected<std::string, BudgetFailure> read_file_within_budget(const fs::path& path,
                                                                  std::uint64_t budget) {
    // One byte past the budget is enough to tell an oversized file.
    auto bytes = platform::fs::read_regular_file_bounded(path, budget + 1);
    if (!bytes) {
        // The size decides between the two failure kinds; a file that cannot be examined, or is
        // not an ordinary one, counts as unreadable.
        const auto status = platform::fs::stat_no_follow(path);
        const bool oversized =
            status && S_ISREG(status->st_mode) && static_cast<std::uint64_t>(status->st_size) > budget;
        return std::unexpected(
            BudgetFailure{oversized ? BudgetFailure::Kind::over_budget : BudgetFailure::Kind::unreadable,
                          std::move(bytes.error())});
    }
    // The read allows one byte more than the budget, so with a budget of 10 a file of 11 bytes can
    // arrive here and must be refused.
    if (bytes->size() > budget) {
        return std::unexpected(
            BudgetFailure{BudgetFailure::Kind::over_budget, Error{"file exceeds its byte budget"}});
    }
    return std::move(*bytes);
}

Result<ExpandedCcdbCommand> ccdb_entry_argv(const CompileCommandEntry& entry) {
    // A row with a blank folder resolves its relative response files against the working folder of
    // the process.
    const fs::path base =
        text::trim_white_space(entry.directory).empty() ? fs::path(".") : fs::path(entry.directory);
    ExpansionState state;
    ZARN_TRY(expand(build_services::ccdb_entry_arguments(entry), base, 0, state));
    return std::move(state.result);
}

std::string write_compile_commands(const std::vector<CompileCommandEntry>& rows) {
    return json::serialize(rows, json::Layout::pretty);
}

Result<std::vector<CompileCommandEntry>> read_compile_commands(std::string_view text) {
    return documents::read_compile_database<CompileCommandEntry>(text);
}

Result<std::vector<CompileCommandEntry>> read_compile_commands_file(const fs::path& path) {
    return documents::read_document_file<std::vector<CompileCommandEntry>>(
        path, documents::k_compile_commands_max_bytes);
}

}  // namespace zarn::engine::fast_relink
