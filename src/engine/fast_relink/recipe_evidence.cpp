/*
 * Turns the raw bytes of a compile database into a snapshot of the response files its commands
 * pull in. Each row is expanded by ccdb_entry_argv, which reports the files it read with their
 * size and digest. Each distinct file is then read again and checked against that report. The
 * first failure of any kind discards the whole result, so a caller never gets a partial baseline.
 */
#include "engine/fast_relink/recipe_evidence.hpp"

#include <map>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"

namespace zarn::engine::fast_relink {

Result<std::vector<ResponseFileBaselineEntry>> recipe_capability_ccdb_evidence(std::string_view bytes) {
    auto rows = documents::read_compile_database_bytes<CompileCommandEntry>(bytes);
    if (!rows) {
        return fail_with_cause("recipe capability CCDB evidence is invalid", rows.error());
    }
    if (rows->empty()) {
        return fail("recipe capability CCDB evidence is empty");
    }
    std::map<std::string, ResponseFileBaselineEntry> baseline;
    std::uint64_t total = 0;
    for (const CompileCommandEntry& row : *rows) {
        auto expanded = ccdb_entry_argv(row);
        if (!expanded) {
            return fail("response-file baseline is invalid: {}", expanded.error().message);
        }
        for (const ResponseFileEvidence& evidence : expanded->response_files) {
            // Known paths are skipped before the count check, so a repeat of one of 64 recorded
            // files still passes.
            if (baseline.contains(evidence.canonical_path)) {
                continue;
            }
            if (baseline.size() == k_baseline_file_limit) {
                return fail("response-file baseline exceeds the file-count limit");
            }
            // Only the unspent budget is offered, so total cannot pass the limit and the
            // subtraction cannot wrap. With two 2 MiB files recorded, 0 bytes remain and a
            // one-byte file is over budget.
            auto text = read_file_within_budget(evidence.canonical_path, k_baseline_byte_limit - total);
            if (!text) {
                if (text.error().kind == BudgetFailure::Kind::over_budget) {
                    return fail("response-file baseline exceeds the aggregate byte limit");
                }
                return fail_with_cause(
                    fmt::format("response-file evidence disappeared: {}", evidence.canonical_path),
                    std::move(text.error().error));
            }
            total += text->size();
            std::string digest = hash::sha256_hex(*text);
            if (text->size() != evidence.size || digest != evidence.sha256) {
                return fail("response-file evidence changed after CCDB capture: {}", evidence.canonical_path);
            }
            if (!text::is_valid_utf8(*text)) {
                return fail("response-file evidence is not UTF-8: {}", evidence.canonical_path);
            }
            // The map's key order gives the result its path order, whatever order the rows name
            // the files in.
            baseline.emplace(
                evidence.canonical_path,
                ResponseFileBaselineEntry{evidence.canonical_path, std::move(*text), std::move(digest)});
        }
    }
    std::vector<ResponseFileBaselineEntry> entries;
    for (auto& [path, entry] : baseline) {
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace zarn::engine::fast_relink
