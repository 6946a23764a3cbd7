/*
 * Covers the route of build properties into a relink: the text of a property listing parsed to a
 * map, the build.opt.fqfn placeholder filled in, and the map stored as a JSON document and read
 * back. The parsing and expansion tests work on in-memory values, while the cache tests write real
 * files in a temporary folder. Those compare a good document with ones that differ in a single
 * respect, so that each refusal has one cause.
 */
#include "engine/fast_relink/relink_properties.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

// The line is trimmed before it is split and the key once more after, so "  key = value=more  "
// gives the key "key" and the value " value=more", with its leading blank and its second equals
// sign. The "Error:" line gives no entry although it holds an equals sign, and neither does a line
// whose key is empty.
TEST(ParseShowPropertiesLines, KeepsTheValueAfterTheFirstEqualsSignAsWritten) {
    EXPECT_EQ(parse_show_properties_lines("Error: a=b\r\n  key = value=more  \r\nno equals\n=start\n"),
              (PlatformPropertyMap{{"key", " value=more"}}));
    // A repeated key keeps its last value.
    EXPECT_EQ(parse_show_properties_lines("a=1\na=2\n"), (PlatformPropertyMap{{"a", "2"}}));
}

// Only the derived entry is trimmed; the path it comes from keeps its blanks.
TEST(ExpandBuildOptFqfn, TakesTheTrimmedPathWhenTheFullNameIsAbsent) {
    PlatformPropertyMap properties{{"build.opt.path", "  /b/build.opt "}, {"flags", "@{build.opt.fqfn} -x"}};
    expand_build_opt_fqfn(properties);
    EXPECT_EQ(properties, (PlatformPropertyMap{{"build.opt.path", "  /b/build.opt "},
                                               {"build.opt.fqfn", "/b/build.opt"},
                                               {"flags", "@/b/build.opt -x"}}));
    // A full name already present wins over the path. Its stored value stays " /own ", while the
    // text put in place of the marker is trimmed to "/own".
    PlatformPropertyMap own{
        {"build.opt.fqfn", " /own "}, {"build.opt.path", "/p"}, {"f", "{build.opt.fqfn}"}};
    expand_build_opt_fqfn(own);
    EXPECT_EQ(own.at("build.opt.fqfn"), " /own ");
    EXPECT_EQ(own.at("f"), "/own");
}

TEST(RelinkPropsCache, ADocumentIsUsedOnlyForTheSameBoardProfileSignatureAndSchema) {
    const TempDir dir;
    const fs::path document = dir / "metadata/relink_props_key_rel.json";
    fs::create_directories(document.parent_path());
    const PlatformPropertyMap properties{{"build.project_name", "Blink.ino"},
                                         {"recipe.c.combine.pattern", "x"}};
    const auto read = [&](std::string_view fqbn, std::string_view signature, CompileProfileKind profile) {
        return read_relink_props_cache(dir.path(), document, fqbn::BoardTarget::decode(fqbn).value(),
                                       signature, profile);
    };
    // Nothing is stored yet: an absent document is an ordinary miss.
    EXPECT_EQ(read("arduino:avr:uno", "sig", CompileProfileKind::release), std::nullopt);
    const auto uno = fqbn::BoardTarget::decode("arduino:avr:uno").value();
    store_relink_props_cache(dir.path(), document, uno, "sig", properties, CompileProfileKind::release);
    const std::string stored = read_file(document);
    // Pins the bytes at the head of the document, field order and schema number included.
    EXPECT_TRUE(stored.starts_with(
        "{\"schema_version\":5,\"fqbn\":\"arduino:avr:uno\",\"profile\":\"rel\","
        "\"build_signature\":\"sig\",\"property_contract\":\"" +
        relink_property_contract(dir.path(), uno, CompileProfileKind::release) + "\",\"props\":{"))
        << stored;
    EXPECT_EQ(read("arduino:avr:uno", "sig", CompileProfileKind::release), properties);
    // Each of the next three reads changes one part of the key; the board name differs only in the
    // case of one letter.
    EXPECT_EQ(read("Arduino:avr:uno", "sig", CompileProfileKind::release), std::nullopt);
    EXPECT_EQ(read("arduino:avr:uno", "sig2", CompileProfileKind::release), std::nullopt);
    EXPECT_EQ(read("arduino:avr:uno", "sig", CompileProfileKind::quick_fast), std::nullopt);

    // Rewrites the good document with another schema number and nothing else changed.
    auto document_text = [&](std::uint32_t schema) {
        auto parsed = documents::deserialize_fast_relink_props_cache(stored);
        parsed->schema_version = schema;
        return json::serialize(*parsed);
    };
    const struct {
        std::string name;
        std::string text;
    } spoiled[] = {
        {"schema 4", document_text(4)},
        {"truncated", stored.substr(0, stored.size() - 3)},
        {"not UTF-8", "\xff" + stored},
    };
    // A damaged document must read as a miss, not as an error. The byte 0xFF can't occur in valid
    // UTF-8, so the last row fails whatever the JSON after it says.
    for (const auto& row : spoiled) {
        SCOPED_TRACE(row.name);
        write_tree_file(document, row.text);
        EXPECT_EQ(read("arduino:avr:uno", "sig", CompileProfileKind::release), std::nullopt);
    }
    // The counterpart of the "schema 4" row: the same rewriting with number 5 is accepted, so the
    // number alone caused that refusal.
    write_tree_file(document, document_text(5));
    EXPECT_EQ(read("arduino:avr:uno", "sig", CompileProfileKind::release), properties);
}

// Each load here comes back empty, for a different reason: no sibling, a sibling under another
// contract, a document already in place, and a board of another platform.
TEST(LoadRelinkPropsCache, SeedsOnlyAMissingEsp32DocumentFromASiblingOfTheSameContract) {
    const TempDir dir;
    const fs::path metadata = dir / "metadata";
    fs::create_directories(metadata);
    const auto esp32 = fqbn::BoardTarget::decode("esp32:esp32:esp32").value();
    const auto document = [&](std::string_view id) {
        return metadata / fmt::format("relink_props_K_{}.json", id);
    };
    const auto load = [&](const fqbn::BoardTarget& board, CompileProfileKind profile) {
        return load_relink_props_cache(dir.path(), metadata, board, "K", "sig",
                                       document(build_services::profile_folder_name(profile)), profile);
    };
    // The link pattern names the build folder of the quick-fast profile, so this map belongs to
    // that profile's document.
    const PlatformPropertyMap quick{{"build.project_name", "P.ino"},
                                    {"recipe.c.combine.pattern", "ld -o /c/build/sketch_K_qfast2/P.ino.elf"}};

    EXPECT_EQ(load(esp32, CompileProfileKind::shared_fast), std::nullopt) << "no sibling yet";
    store_relink_props_cache(dir.path(), document("qfast2"), esp32, "sig", quick,
                             CompileProfileKind::quick_fast);
    // The quick-fast overrides skip more recipes than the shared-fast ones, so their contracts differ and a
    // quick-fast document never stands for a shared-fast build.
    ASSERT_NE(relink_property_contract(dir.path(), esp32, CompileProfileKind::quick_fast),
              relink_property_contract(dir.path(), esp32, CompileProfileKind::shared_fast));
    EXPECT_EQ(load(esp32, CompileProfileKind::shared_fast), std::nullopt);
    // A refused sibling must leave no file behind for the profile that asked.
    EXPECT_FALSE(fs::exists(document("sfast2")));

    // A lone brace is unusable JSON, yet the load must leave its bytes alone.
    write_tree_file(document("sfast2"), "{");
    EXPECT_EQ(load(esp32, CompileProfileKind::shared_fast), std::nullopt) << "an existing document is kept";
    EXPECT_EQ(read_file(document("sfast2")), "{");
    EXPECT_EQ(load(fqbn::BoardTarget::decode("arduino:avr:uno").value(), CompileProfileKind::release),
              std::nullopt)
        << "only ESP32 boards";
}

}  // namespace
}  // namespace zarn::engine::fast_relink
