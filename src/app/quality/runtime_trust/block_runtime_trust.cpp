/*
 * Answers the fixed runtime-trust state of a block package and serves two commands, one that
 * refuses approval and one that deletes stored approvals. The revoke command hands the data root
 * and a checked id to the deletion function, which lists one folder, parses its entries as
 * approval records and removes those that carry exactly that id. The same id check covers the
 * command argument, the function argument and the id inside a record. No code here writes an
 * approval.
 */
#include "app/quality/runtime_trust/block_runtime_trust.hpp"


#include <algorithm>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

constexpr std::size_t k_max_record_bytes = 16384;
constexpr std::size_t k_max_block_package_id_bytes = 200;

// Both letter cases count: 64 times 'F' passes, 63 times 'a' does not.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The package id of a valid legacy approval record; none for anything else.
std::optional<std::string> approved_package_of(const stdfs::path& file) {
    // The comparison is case-sensitive, so "upper.JSON" is skipped without being opened.
    if (file.extension() != ".json") {
        return std::nullopt;
    }
    Result<std::string> text = platform::fs::read_regular_file_bounded(file, k_max_record_bytes);
    if (!text || !text::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    Result<records::RuntimeApprovalRecord> record =
        json::read_document<records::RuntimeApprovalRecord>(*text);
    // The parse result is tested first because the later conditions read its fields. A record with
    // schema version 2 yields none here and therefore survives a revoke.
    if (!record || record->schema_version != 1 || !is_valid_block_package_id(record->package_id) ||
        !is_sha256_hex(record->content_sha256)) {
        return std::nullopt;
    }
    return std::move(record->package_id);
}

dispatch::CommandOutcome approve(const dispatch::BodyInput&) {
    return std::unexpected(json::Value(k_runtime_approval_refusal));
}

dispatch::CommandOutcome revoke(const dispatch::BodyInput& input) {
    const Result<stdfs::path> root = input.context.paths.desktop_data_root();
    const std::string_view package_id = input.arguments.text("packageId");
    // The root may already hold an error at this point, but the id is judged first, so a bad id
    // gets its own message even when there is no data root.
    if (!is_valid_block_package_id(package_id)) {
        return std::unexpected(json::Value("Invalid block package id for runtime approval"));
    }
    if (!root) {
        return std::unexpected(json::Value(root.error().message));
    }
    Result<std::uint64_t> removed = revoke_block_package_runtime(*root, package_id);
    if (!removed) {
        return std::unexpected(json::Value(std::move(removed.error().message)));
    }
    return json::Value(*removed);
}

}  // namespace

// The report affects nothing but the hash: without a report the hash stays empty, and the state
// and reason are the same either way.
records::BlockRuntimeTrustState evaluate_block_runtime_trust(
    std::string_view package_id, const std::optional<records::PackageQualityReport>& report) {
    return records::BlockRuntimeTrustState{
        .state = "not-applicable",
        .executable_present = false,
        .package_id = std::string(package_id),
        .content_sha256 = report ? report->source_content_sha256 : std::nullopt,
        .approved_at = std::nullopt,
        .reason = "This package has no executable Blockly JavaScript.",
    };
}

bool is_valid_block_package_id(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    // The limit applies to the trimmed text: 200 letters with a blank on each side pass, 201
    // letters fail. Only the verdict leaves this function, so callers go on with the untrimmed
    // text. A blank inside, as in "a b", fails.
    return !trimmed.empty() && trimmed.size() <= k_max_block_package_id_bytes &&
           std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
               return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
           });
}

Result<std::uint64_t> revoke_block_package_runtime(const stdfs::path& desktop_data_root,
                                                   std::string_view package_id) {
    if (!is_valid_block_package_id(package_id)) {
        return fail("Invalid block package id for runtime approval");
    }
    const stdfs::path folder = desktop_data_root / "Zarn" / "block-runtime-trust-v1";
    // A missing folder means nothing was approved, which counts as success with 0 removed.
    if (!disk::is_folder(folder)) {
        return 0;
    }
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::uint64_t removed = 0;
    for (const platform::fs::FolderEntry& entry : *entries) {
        const std::optional<std::string> approved = approved_package_of(entry.path);
        if (!approved || *approved != package_id) {
            continue;
        }
        // The first failed deletion ends the loop: records removed before it stay deleted, and the
        // caller gets the error instead of a count.
        if (std::error_code error; !stdfs::remove(entry.path, error)) {
            return fail("Failed to revoke runtime approval '{}': {}", package_id, error.message());
        }
        ++removed;
    }
    return removed;
}

const dispatch::CommandBodies& runtime_trust_command_bodies() {
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const dispatch::CommandBodies bodies{
        {"approve_block_package_runtime", approve},
        {"revoke_block_package_runtime", revoke},
    };
    return bodies;
}

}  // namespace zarn::app::quality
