/*
 * Checks the ESP32 platform lookup against an in-memory index that mixes matches, a duplicate and
 * near misses, then against malformed documents.
 */
#include "engine/toolchain_identity/mirror_core.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::engine::toolchain_identity {
namespace {

TEST(PlatformEntry, TheEsp32EntryIsFoundByItsVersionWithTheArchitectureInAnyCase) {
    // A vendor index listing ESP32 versions; "url" tells the entries apart.
    const json::Value index =
        json::parse(
            R"({"packages":[{"name":"other"},)"
            R"({"name":"ESP32","platforms":[{"name":"ESP32","architecture":"esp32","version":"3.0.7"}]},)"
            R"({"name":"esp32","platforms":[{"name":"esp32","architecture":"esp32","version":" 3.0.7"},)"
            R"({"name":"esp32","architecture":"esp32","version":3},)"
            R"({"name":"esp32","architecture":"ESP32","version":"3.0.7","url":"first"},)"
            R"({"name":"esp32","architecture":"esp32","version":"3.0.7","url":"second"},)"
            R"({"name":"esp32","architecture":"esp32","version":"2.0.17","url":"old"}]}]})")
            .value();
    // The first row shows that the wanted text is trimmed and that the earlier of two matching
    // entries wins. The wanted 3 must find nothing, because the entry with that version holds a
    // number, not a text.
    const struct {
        std::string wanted;
        std::optional<std::string> url;
    } cases[] = {{" 3.0.7\t", "first"}, {"2.0.17", "old"}, {"3.0.8", std::nullopt}, {"3", std::nullopt}};
    for (const auto& row : cases) {
        const json::Value* found = find_platform_entry(index, row.wanted);
        // This check is fatal, so the url below is dereferenced only when the row has one.
        ASSERT_EQ(found != nullptr, row.url.has_value()) << row.wanted;
        if (found != nullptr) {
            EXPECT_EQ(*found->as_object().find("url"), json::Value(*row.url)) << row.wanted;
        }
    }
    // An object for packages, an array as the document and an object for platforms must each give
    // null.
    for (const std::string_view odd : {R"({"packages":{}})", R"([])", R"({"packages":[{"platforms":{}}]})"}) {
        EXPECT_EQ(find_platform_entry(json::parse(odd).value(), "3.0.7"), nullptr) << odd;
    }
    // An array in place of the platform object has no named members, so it cannot match.
    EXPECT_EQ(is_esp32_platform_at_version("3.0.7", json::parse(R"(["esp32"])").value()), nullptr);
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
