/*
 * Pins how list fields in a manifest are read and how a board or architecture is matched against a
 * package's compatibility lists. Items are compared after trimming and lower-casing, and doubles
 * collapse onto the first occurrence.
 */
#include "app/quality/block_packages/manifest_lists.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::app::quality {
namespace {

TEST(ManifestLists, ListFieldsAndCsvItems) {
    const json::Value manifest =
        json::parse(R"({"architectures":"avr; esp32,avr","platform":["samd"," ",5],"platforms":7})").value();
    // The number under "platforms" and the blank and numeric items under "platform" add nothing,
    // so "samd" is the sole gain from the aliases.
    EXPECT_EQ(collect_json_list_field(manifest.as_object(), "architectures",
                                      {"architecture", "platforms", "platform"}),
              (std::vector<std::string>{"avr", "esp32", "samd"}));
    // An absent field without aliases gives no list at all, not an empty one.
    EXPECT_EQ(collect_json_list_field(manifest.as_object(), "includes", {}), std::nullopt);
    std::vector<std::string> items{"a"};
    push_unique_csv_items(items, " b, A,,C ");
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ManifestLists, BoardCompatibility) {
    const records::BlockPackageCompatibility avr{{"arduino:avr:*"}, {" AVR "}};
    EXPECT_TRUE(is_architecture_listed(avr, "Arduino:AVR:Uno", "avr"));
    // The architecture alone is not enough: "avr" is listed, but the board's middle part "megaavr"
    // fails the pattern.
    EXPECT_FALSE(is_architecture_listed(avr, "arduino:megaavr:uno2", "avr"));
    EXPECT_FALSE(is_architecture_listed(avr, "arduino:avr:uno", "esp32"));
    const records::BlockPackageCompatibility esp32{{}, {"esp32"}};
    EXPECT_TRUE(is_architecture_listed(esp32, std::nullopt, std::nullopt));
    EXPECT_TRUE(is_architecture_listed({}, "x:y:z", "any"));
}

}  // namespace
}  // namespace zarn::app::quality
