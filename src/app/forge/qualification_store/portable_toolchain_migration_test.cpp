/*
 * Checks the reader, the key matcher, the built-in index and the lookup that lead from a portable
 * toolchain key to an evidence key. Small helpers assemble JSON text, and tables vary a document
 * that loads so that a rule shows up as an accepted or refused case. The later tests use the index
 * from load_portable_toolchain_migration_index and take the keys they look up from its entries, so
 * digests are not spelled out here.
 */
#include "app/forge/qualification_store/portable_toolchain_migration.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/forge/route_decision/builtin_matrix.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {
namespace {

// The three keys differ only in their digest. When a pairing of them is refused, the cause is the
// pairing and not the form of a key.
const std::string k_old = "arduino|avr|1.8.6|" + std::string(64, 'a');
const std::string k_new = "arduino|avr|1.8.6|" + std::string(64, 'b');
const std::string k_other = "arduino|avr|1.8.6|" + std::string(64, 'c');

// With the defaults this is a valid entry for an arduino:avr board at core 1.8.6. The core
// argument is not worked into the keys, so a case that changes it has to pass matching keys too.
// Arguments are pasted without escaping and must not hold quotes or backslashes.
std::string entry(std::string_view fqbn, std::string_view portable = k_new, std::string_view evidence = k_old,
                  std::string_view core = "1.8.6") {
    return "{\"fqbn\":\"" + std::string(fqbn) + "\",\"coreVersion\":\"" + std::string(core) +
           "\",\"portableToolchainKey\":\"" + std::string(portable) + "\",\"evidenceToolchainKey\":\"" +
           std::string(evidence) + "\"}";
}

// The list starts with one copy, which is why the loop begins at 1: a count of 3 adds two more,
// and a count of 0 still gives one.
std::string repeated(const std::string& one, std::size_t count) {
    std::string list = one;
    for (std::size_t index = 1; index < count; ++index) {
        list += "," + one;
    }
    return list;
}

// Entries go in as raw text, so the caller supplies the commas and an empty string yields an empty
// array. The header is written without white space, and the patterns passed to with() depend on
// that exact spelling.
std::string document(const std::string& entries) {
    return R"({"schemaId":"zarn.forge.portable-toolchain-migration","schemaVersion":1,)"
           R"("identitySchema":"zarn_toolchain_cache_key_v13_portable_inputs","entries":[)" +
           entries + "]}";
}

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
    // The pattern has to occur in the text. On a miss find gives npos and replace throws
    // std::out_of_range, so an outdated pattern fails the test instead of leaving the document
    // unchanged.
    return text.replace(text.find(from), from.size(), to);
}

// The limit counts entries as written, before repeats could be merged: 512 copies of one entry
// load and 513 do not. For one board the keys must pair one to one, so k_new with both k_old and
// k_other is refused, and so are k_new and k_other both leading to k_old. Two boards may still
// share the same pair.
TEST(PortableToolchainMigration, EveryRuleOfTheDocumentIsChecked) {
    const std::string uno = entry("arduino:avr:uno");
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"one entry", document(uno), true},
        {"exact repeats", document(uno + "," + uno + "," + uno), true},
        {"512 entries", document(repeated(uno, 512)), true},
        {"the alias of a board with one default processor", document(entry("arduino:avr:nano")), true},
        {"white space after the document", document(uno) + " \n", true},
        {"the same keys for two boards", document(uno + "," + entry("arduino:avr:leonardo")), true},
        {"513 entries", document(repeated(uno, 513)), false},
        {"no entries", document(""), false},
        {"text after the document", document(uno) + " {}", false},
        {"a member the index does not define",
         with(document(uno), "\"entries\"", "\"note\":\"\",\"entries\""), false},
        {"a member given twice", with(document(uno), "\"entries\"", "\"schemaVersion\":1,\"entries\""),
         false},
        {"no identity schema",
         with(document(uno), R"("identitySchema":"zarn_toolchain_cache_key_v13_portable_inputs",)", ""),
         false},
        {"another schema id", with(document(uno), "migration\"", "migration \""), false},
        {"schema version 2", with(document(uno), "\"schemaVersion\":1", "\"schemaVersion\":2"), false},
        {"schema version 1.0", with(document(uno), "\"schemaVersion\":1", "\"schemaVersion\":1.0"), false},
        {"an earlier identity schema", with(document(uno), "_v13_", "_v12_"), false},
        {"an entry member the index does not define",
         document(uno.substr(0, uno.size() - 1) + ",\"x\":\"\"}"), false},
        {"options out of their canonical order", document(entry("arduino:avr:pro:speed=16,cpu=atmega328")),
         false},
        {"a blank beside a separator", document(entry("arduino:avr: uno")), false},
        {"a malformed FQBN", document(entry("arduino:avr")), false},
        {"a core version that is no semantic version",
         document(entry("arduino:avr:uno", "arduino|avr|1.8|" + std::string(64, 'b'),
                        "arduino|avr|1.8|" + std::string(64, 'a'), "1.8")),
         false},
        {"a portable key of another platform",
         document(entry("arduino:avr:uno", "arduino|samd|1.8.6|" + std::string(64, 'b'))), false},
        {"an evidence key with an upper-case digest",
         document(entry("arduino:avr:uno", k_new, "arduino|avr|1.8.6|" + std::string(64, 'A'))), false},
        {"two equal keys", document(entry("arduino:avr:uno", k_old, k_old)), false},
        {"one portable key leading to two evidence keys",
         document(uno + "," + entry("arduino:avr:uno", k_new, k_other)), false},
        {"one evidence key reached from two portable keys",
         document(uno + "," + entry("arduino:avr:uno", k_other, k_old)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only loading or not loading is visible here, so a refused case should break a single
        // rule. That is why the "1.8" case also puts 1.8 into both keys: otherwise a mismatch
        // between key and core version could refuse it first.
        const auto index = read_portable_toolchain_migration_index(c.text);
        EXPECT_EQ(index.has_value(), c.loads);
    }
}

// The first two key parts are compared with the package and architecture of the board; its board
// name and options play no part, as the esp32s3 case shows. Blanks around the digest are
// tolerated, while the core version must match character for character, so "03.3.6" and " 3.3.6"
// both fail.
TEST(PortableToolchainMigration, AKeyFitsItsTargetOnlyInItsExactForm) {
    // Dropping one character leaves 63, which tests the length. Dropping one and adding "E" keeps
    // 64, so there only the upper case is at fault.
    const std::string digest(64, 'e');
    const struct {
        std::string key;
        std::string_view board;
        std::string_view core;
        bool fits;
    } cases[] = {
        {"esp32|esp32|3.3.6|" + digest, "esp32:esp32:esp32", "3.3.6", true},
        {"esp32|esp32|3.3.6| " + digest + "\t", "esp32:esp32:esp32s3:FlashSize=4M", "3.3.6", true},
        {"esp32|esp32|3.3.6|" + digest, "espressif:esp32:esp32", "3.3.6", false},
        {"esp32|esp32|03.3.6|" + digest, "esp32:esp32:esp32", "3.3.6", false},
        {"esp32|esp32|3.3.6|" + digest, "esp32:esp32:esp32", " 3.3.6", false},
        {"esp32|esp32|3.3.6|" + digest + "|", "esp32:esp32:esp32", "3.3.6", false},
        {"esp32|esp32|3.3.6", "esp32:esp32:esp32", "3.3.6", false},
        {"esp32|esp32|3.3.6|" + digest.substr(1) + "E", "esp32:esp32:esp32", "3.3.6", false},
        {"esp32|esp32|3.3.6|" + digest.substr(1), "esp32:esp32:esp32", "3.3.6", false},
        {"esp32|esp32s3|3.3.6|" + digest, "esp32:esp32:esp32", "3.3.6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The board text is dereferenced directly, so a board added to the table must be one that
        // read_forge_board_text can read.
        EXPECT_EQ(toolchain_key_matches_target(c.key, *engine::fqbn::read_forge_board_text(c.board), c.core),
                  c.fits);
    }
}

TEST(PortableToolchainMigration, TheCarriedIndexLoadsWithEveryEntryAndItsRepeats) {
    const auto& index = load_portable_toolchain_migration_index();
    ASSERT_TRUE(index);
    // Equal addresses show that repeated calls hand out one shared object instead of loading a new
    // one.
    EXPECT_EQ(&load_portable_toolchain_migration_index(), &index);
    // Repeats are kept in the loaded index: the 69 entries are the 46 for arduino:avr plus the 23
    // for esp32:esp32 counted below.
    ASSERT_EQ(index->entries.size(), 69u);
    std::map<std::string, std::size_t> per_platform;
    // The keys belong to the board, so the processor variants of one board share them.
    std::map<std::string, std::pair<std::string, std::string>> board_keys;
    std::set<std::string> portable_keys;
    for (const auto& e : index->entries) {
        const auto fqbn = engine::fqbn::read_forge_board_text(e.fqbn);
        ASSERT_TRUE(fqbn);
        ++per_platform[fqbn->platform + "@" + e.core_version];
        // try_emplace stores the pair only for the first entry of a base and otherwise returns the
        // stored one. The comparison below therefore holds later variants of a board against its
        // first entry.
        const auto [at, first] =
            board_keys.try_emplace(fqbn->base, e.portable_toolchain_key, e.evidence_toolchain_key);
        EXPECT_EQ(at->second, std::pair(e.portable_toolchain_key, e.evidence_toolchain_key)) << e.fqbn;
        portable_keys.insert(e.portable_toolchain_key);
        // A board the built-in matrix names is computed to the key the matrix expects.
        if (const auto builtin =
                builtin_toolchain_key_for(builtin_qualification_matrix(), e.fqbn, e.core_version)) {
            EXPECT_EQ(e.portable_toolchain_key, *builtin) << e.fqbn;
        }
    }
    EXPECT_EQ(per_platform,
              (std::map<std::string, std::size_t>{{"arduino:avr@1.8.6", 46}, {"esp32:esp32@3.3.6", 23}}));
    // The 69 entries come down to 35 boards. Finding 35 distinct portable keys as well means that
    // no two boards share one.
    EXPECT_EQ(board_keys.size(), 35u);
    EXPECT_EQ(portable_keys.size(), 35u) << "every board has a key of its own";
}

TEST(PortableToolchainMigration, LookupsCompareTheTargetExactly) {
    const auto& index = load_portable_toolchain_migration_index();
    ASSERT_TRUE(index);
    const auto uno =
        std::ranges::find(index->entries, "arduino:avr:uno", &records::PortableToolchainMigrationEntry::fqbn);
    ASSERT_NE(uno, index->entries.end());
    const std::string& portable = uno->portable_toolchain_key;
    // Four entries name the Uno; its one evidence key comes back once.
    EXPECT_EQ(evidence_toolchain_keys_for("arduino:avr:uno", "1.8.6", portable),
              std::vector<std::string>{uno->evidence_toolchain_key});
    EXPECT_TRUE(evidence_toolchain_keys_for("arduino:avr:uno", "v1.8.6", portable).empty());
    // The lookup runs one way, from portable to evidence key; passing the evidence key as the
    // starting point finds nothing.
    EXPECT_TRUE(evidence_toolchain_keys_for("arduino:avr:uno", "1.8.6", uno->evidence_toolchain_key).empty());
    EXPECT_TRUE(evidence_toolchain_keys_for("arduino:avr:uno:cpu=atmega328p", "1.8.6", portable).empty());
    // The key is taken from the entry with the processor spelled out, so the empty result below is
    // due to the short FQBN alone. The reader does accept that alias in a document, as the first
    // test shows.
    const auto nano = std::ranges::find(index->entries, "arduino:avr:nano:cpu=atmega328",
                                        &records::PortableToolchainMigrationEntry::fqbn);
    ASSERT_NE(nano, index->entries.end());
    EXPECT_TRUE(
        evidence_toolchain_keys_for("arduino:avr:nano", "1.8.6", nano->portable_toolchain_key).empty())
        << "lookups take the spelled-out form of an alias";
}

}  // namespace
}  // namespace zarn::app::forge
