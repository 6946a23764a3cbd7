/*
 * Reads the JSON index that links a computed toolchain key to the key older evidence was recorded
 * under, and answers lookups in it. The embedded document is parsed and checked once, on first
 * use, and every lookup then scans that cached index. Checking is all or nothing: one bad entry
 * discards the whole index, and lookups then return no keys.
 */
#include "app/forge/qualification_store/portable_toolchain_migration.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "app/forge/route_decision/forge_digest.hpp"
#include "base/json/codec.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/toolchain_identity/cache_key.hpp"

namespace zarn::app::forge {
namespace {

using records::PortableToolchainMigrationEntry;

constexpr std::size_t k_max_entries = 512;

// (fqbn, core version, one key) -> the other key of the entry that first named it.
using KeyTable = std::map<std::array<std::string_view, 3>, std::string_view>;

// A key seen before must lead to the same other key.
bool record_pair(KeyTable& table, const PortableToolchainMigrationEntry& entry, std::string_view key,
                 std::string_view other) {
    // A repeated entry passes when it agrees with the first; the embedded document lists
    // arduino:avr:uno several times with the same pair. A different partner for a known key fails.
    const auto [at, inserted] = table.try_emplace({entry.fqbn, entry.core_version, key}, other);
    return inserted || at->second == other;
}

bool valid_entries(const std::vector<PortableToolchainMigrationEntry>& entries) {
    // One table per direction makes the pairing one-to-one within an fqbn and core version. Both
    // hold views into the entries, which must outlive them.
    KeyTable evidence_of;
    KeyTable portable_of;
    for (const PortableToolchainMigrationEntry& entry : entries) {
        const auto fqbn = engine::fqbn::read_forge_board_text(entry.fqbn);
        // The fqbn must already be written in canonical form, because lookups compare it with
        // canonical text. Equal keys are refused, as such an entry would migrate nothing.
        if (!fqbn || fqbn->trimmed != fqbn->canonical || !text::is_semantic_version(entry.core_version) ||
            !toolchain_key_matches_target(entry.portable_toolchain_key, *fqbn, entry.core_version) ||
            !toolchain_key_matches_target(entry.evidence_toolchain_key, *fqbn, entry.core_version) ||
            entry.portable_toolchain_key == entry.evidence_toolchain_key ||
            !record_pair(evidence_of, entry, entry.portable_toolchain_key, entry.evidence_toolchain_key) ||
            !record_pair(portable_of, entry, entry.evidence_toolchain_key, entry.portable_toolchain_key)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PortableToolchainMigrationIndex> read_portable_toolchain_migration_index(
    std::string_view text) {
    auto index = json::read_document<PortableToolchainMigrationIndex>(text);
    // The identity schema ties the index to the key scheme this program computes: if that header
    // changes, the document must change too, or it stops loading. From 1 to 512 entries are
    // allowed, tested before the entries are walked.
    if (!index || index->schema_id != "zarn.forge.portable-toolchain-migration" ||
        index->schema_version != 1 ||
        index->identity_schema != engine::toolchain_identity::k_cache_key_stream_header ||
        index->entries.empty() || index->entries.size() > k_max_entries || !valid_entries(index->entries)) {
        return std::nullopt;
    }
    return std::move(*index);
}

const std::optional<PortableToolchainMigrationIndex>& load_portable_toolchain_migration_index() {
    // A failed read is cached as well and not retried.
    static const std::optional<PortableToolchainMigrationIndex> index =
        read_portable_toolchain_migration_index(k_portable_toolchain_migration_document);
    return index;
}

bool toolchain_key_matches_target(std::string_view key, const engine::fqbn::ForgeBoardText& board,
                                  std::string_view core_version) {
    const std::vector<std::string_view> parts = text::split_all(key, '|');
    // The count is tested first, so the indexing that follows stays in range.
    return parts.size() == 4 && parts[0] == board.package && parts[1] == board.architecture &&
           parts[2] == core_version && is_forge_sha256_hex(parts[3]);
}

std::vector<std::string> evidence_toolchain_keys_for(std::string_view canonical_fqbn,
                                                     std::string_view core_version,
                                                     std::string_view portable_toolchain_key) {
    std::vector<std::string> keys;
    const auto& index = load_portable_toolchain_migration_index();
    if (!index) {
        return keys;
    }
    for (const PortableToolchainMigrationEntry& entry : index->entries) {
        if (entry.fqbn == canonical_fqbn && entry.core_version == core_version &&
            entry.portable_toolchain_key == portable_toolchain_key) {
            keys.push_back(entry.evidence_toolchain_key);
        }
    }
    std::ranges::sort(keys);
    // Unique removes only neighbouring repeats, hence the sort. The three entries for
    // esp32:esp32:esp32 at 3.3.6 collapse to one key.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace zarn::app::forge
