/*
 * Builds a small platform folder in a temporary directory and runs the catalog builder against
 * real files and links. One test fixes the exact catalog text, one the lookup of build properties,
 * and a table breaks one step at a time and expects the error of just that step. The last test
 * holds the size limit from the accepted side.
 */
#include "arduino_client/boards/pin_alias_catalog.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::arduino_client::boards {
namespace {
namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// The include guard must be recognised for anything inside it to be scanned. PIN_A0 covers a
// number in parentheses, and A0 covers a constant that reaches its value 14 through another name.
const std::string k_header =
    "#ifndef Pins_Arduino_h\n#define Pins_Arduino_h\n#define LED_BUILTIN 13\n"
    "#define PIN_A0 (14)\nstatic const uint8_t A0 = PIN_A0;\n#endif\n";

// An installed platform folder with a "standard" variant, and the board details that point at it.
class InstalledPlatform {
public:
    InstalledPlatform() {
        fs::create_directories(platform() / "variants/standard");
        write_file(platform() / "variants/standard/pins_arduino.h", k_header);
    }
    fs::path platform() const { return m_folder / "avr"; }
    fs::path pins() const { return platform() / "variants/standard/pins_arduino.h"; }

    // Leaves out the "platform" member, which is why the expected catalog has an empty
    // "architecture".
    json::Value details(std::vector<std::string> properties) const {
        json::Array list;
        for (std::string& property : properties) {
            list.emplace_back(std::move(property));
        }
        json::Object package;
        package.set("name", json::Value("arduino"));
        json::Object details;
        details.set("version", json::Value("1.8.7"));
        details.set("package", json::Value(std::move(package)));
        details.set("build_properties", json::Value(std::move(list)));
        return json::Value(std::move(details));
    }
    json::Value usual_details() const {
        return details({"build.variant=standard", "runtime.platform.path=" + platform().string()});
    }

    // Public so that a case can place files beside the platform folder, which is outside of it but
    // still inside the temporary directory.
    TempDir m_folder;
};

TEST(PinAliasCatalog, BuildsTheCatalogFromTheVariantHeader) {
    InstalledPlatform installed;
    json::Value details = installed.usual_details();
    ASSERT_TRUE(build_core_pin_alias_catalog(details, "arduino:avr:uno").has_value());
    const json::Value* catalog = details.as_object().find("zarn_pin_alias_catalog");
    ASSERT_NE(catalog, nullptr);
    // Pins come in ascending order of their number and the names of one pin in byte order, so A0
    // precedes PIN_A0 although the header defines it later. The digest is computed from the same
    // text that was written to disk.
    EXPECT_EQ(
        json::write(*catalog),
        R"({"pins":[{"aliases":["LED_BUILTIN"],"value":"13"},{"aliases":["A0","PIN_A0"],"value":"14"}],)"
        R"("schema_version":1,"source":{"architecture":"","core_version":"1.8.7","file":"pins_arduino.h",)"
        R"("fqbn":"arduino:avr:uno","kind":"installed-arduino-core-variant","package":"arduino","sha256":")" +
            hash::sha256_hex(k_header) + R"(","variant":"standard"}})");
}

TEST(PinAliasCatalog, BuildPropertiesAreTrimmedAndFirstMatchWins) {
    InstalledPlatform installed;
    const json::Value details =
        installed.details({"build.variant.path=", "build.variant= std ", "build.variant=x"});
    // The value is trimmed to "std", and the later "x" is not reached.
    EXPECT_EQ(board_details_build_property(details, "build.variant"), "std");
    EXPECT_EQ(board_details_build_property(details, "build.variant.path"), std::nullopt);
    // The key "build" is only a prefix of the listed keys: the character after it is '.', not '='.
    EXPECT_EQ(board_details_build_property(details, "build"), std::nullopt);
    EXPECT_EQ(board_details_build_property(json::Value("x"), "build"), std::nullopt);
}

TEST(PinAliasCatalog, RefusesEveryUnsafeOrUnprovableStep) {
    struct Case {
        std::string name;
        std::function<json::Value(InstalledPlatform&)> arrange;
        std::string message;  // a prefix for texts that end with the system's error
    };
    // Returns a closure that holds its own copy of the variant, because it runs later, when the
    // table row is tested.
    const auto with_variant = [](std::string variant) {
        return [variant](InstalledPlatform& p) {
            return p.details({"build.variant=" + variant, "runtime.platform.path=" + p.platform().string()});
        };
    };
    // The rows follow the order of the steps in the builder. Each arrangement keeps the earlier
    // steps valid, so the expected message shows which check refused it.
    const std::vector<Case> cases = {
        {"no variant", [](InstalledPlatform& p) { return p.details({"runtime.platform.path=/x"}); },
         "board details did not expose build.variant"},
        {"dot-dot variant", with_variant(".."), "board details exposed an unsafe build.variant"},
        {"nested variant", with_variant("a/b"), "board details exposed an unsafe build.variant"},
        {"long variant", with_variant(std::string(129, 'v')),
         "board details exposed an unsafe build.variant"},
        {"no platform path", [](InstalledPlatform& p) { return p.details({"build.variant=standard"}); },
         "board details did not expose an installed platform path"},
        {"missing platform",
         [](InstalledPlatform& p) {
             // Only the last of the three platform path keys is given, so this row also shows that
             // the lookup gets as far as that key.
             return p.details(
                 {"build.variant=standard", "build.core.platform.path=" + (p.platform() / "gone").string()});
         },
         "cannot resolve installed Core platform path: "},
        {"variants folder is a link out of the platform",
         [](InstalledPlatform& p) {
             // The folder keeps its content and stays reachable through the link, but its real
             // path is now beside "avr" and no longer below it.
             fs::rename(p.platform() / "variants", p.m_folder / "variants");
             fs::create_symlink(p.m_folder / "variants", p.platform() / "variants");
             return p.usual_details();
         },
         "Core variants directory escaped the installed platform"},
        {"missing variant", with_variant("mega"), "cannot resolve Core variant path: "},
        {"variant path outside the variants",
         [](InstalledPlatform& p) {
             // The platform folder contains the variants folder but does not lie within it, so the
             // check has to work in the right direction.
             return p.details({"build.variant=standard", "build.variant.path=" + p.platform().string(),
                               "runtime.platform.path=" + p.platform().string()});
         },
         "Core variant path escaped the installed variants directory"},
        {"missing header",
         [](InstalledPlatform& p) {
             fs::remove(p.pins());
             return p.usual_details();
         },
         "cannot resolve pins_arduino.h: "},
        {"header is a link elsewhere",
         [](InstalledPlatform& p) {
             // The target has valid content and lies in the platform, so only the comparison with
             // the variant folder can refuse it.
             write_file(p.platform() / "other.h", k_header);
             fs::remove(p.pins());
             fs::create_symlink(p.platform() / "other.h", p.pins());
             return p.usual_details();
         },
         "pins_arduino.h escaped the resolved Core variant directory"},
        {"header is a folder",
         [](InstalledPlatform& p) {
             // A folder of the right name resolves and has the right parent, so it gets as far as
             // the check for a regular file.
             fs::remove(p.pins());
             fs::create_directory(p.pins());
             return p.usual_details();
         },
         "pins_arduino.h is not a bounded regular file"},
        {"header one byte over the limit",
         [](InstalledPlatform& p) {
             // Line feeds fill the file up to 524,289 bytes, one more than the limit.
             write_file(p.pins(),
                        k_header + std::string(k_max_pins_header_bytes + 1 - k_header.size(), '\n'));
             return p.usual_details();
         },
         "pins_arduino.h is not a bounded regular file"},
        {"header not UTF-8",
         [](InstalledPlatform& p) {
             // The bad byte stands in a comment and would not reach the scan, but the encoding is
             // checked on the whole file before that.
             write_file(p.pins(), k_header + "// \xFF\n");
             return p.usual_details();
         },
         "cannot read pins_arduino.h as UTF-8: stream did not contain valid UTF-8"},
        {"nothing provable",
         [](InstalledPlatform& p) {
             // The definition of A0 depends on a condition, and the other macro takes a parameter;
             // neither gives an alias.
             write_file(p.pins(), "#ifdef X\n#define A0 14\n#endif\n#define digitalPinToPort(P) (P)\n");
             return p.usual_details();
         },
         "pins_arduino.h contained no provable integer pin aliases"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new platform folder for each row, because the arrangements delete, rename and replace
        // files.
        InstalledPlatform installed;
        json::Value details = row.arrange(installed);
        auto built = build_core_pin_alias_catalog(details, "arduino:avr:uno");
        ASSERT_FALSE(built.has_value());
        // A message that ends with ": " is followed by a text of the system, so only the prefix is
        // compared, plus the fact that something follows it.
        if (row.message.ends_with(": ")) {
            EXPECT_TRUE(built.error().message.starts_with(row.message)) << built.error().message;
            EXPECT_GT(built.error().message.size(), row.message.size());
        } else {
            EXPECT_EQ(built.error().message, row.message);
        }
        // A failed build must not leave a partial catalog behind.
        EXPECT_EQ(details.as_object().find("zarn_pin_alias_catalog"), nullptr);
    }
}

TEST(PinAliasCatalog, HeaderOfExactlyTheLimitIsRead) {
    InstalledPlatform installed;
    // Filled up to exactly 524,288 bytes. The padding is far more lines than the scan looks at,
    // but the definitions stand in the first few.
    write_file(installed.pins(), k_header + std::string(k_max_pins_header_bytes - k_header.size(), '\n'));
    json::Value details = installed.usual_details();
    EXPECT_TRUE(build_core_pin_alias_catalog(details, "arduino:avr:uno").has_value());
}

}  // namespace
}  // namespace zarn::arduino_client::boards
