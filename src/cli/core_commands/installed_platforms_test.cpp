/*
 * Pins the exact table and JSON text for an empty list and for one hand-built platform, so a
 * change to column widths, keys or key order fails here.
 */
#include "cli/core_commands/installed_platforms.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"

namespace zarn::cli {
namespace {

TEST(InstalledPlatforms, ListsAsTheRealCliDoes) {
    EXPECT_EQ(core_list_text({}), "No platforms installed.\n");
    InstalledPlatform avr;
    avr.vendor = "arduino";
    avr.architecture = "avr";
    avr.version = "1.8.7";
    avr.latest_version = "1.8.10";
    avr.indexed = true;
    avr.name = "Arduino AVR Boards";
    avr.types = {"Arduino"};
    avr.boards = {{"Arduino UNO", "arduino:avr:uno"}};
    // The expected columns are as wide as their longest cell, heading included: 11 for the id, 9
    // for "Installed", 6 for "Latest".
    EXPECT_EQ(core_list_text({avr}),
              "ID          Installed Latest Name\n"
              "arduino:avr 1.8.7     1.8.10 Arduino AVR Boards\n");
    // Fields left unset above, such as the maintainer, still appear as empty strings.
    EXPECT_EQ(
        json::write(core_list_document({avr})),
        R"({"platforms":[{"id":"arduino:avr","maintainer":"","website":"","email":"","indexed":true,)"
        R"("installed_version":"1.8.7","latest_version":"1.8.10","releases":{"1.8.7":{"name":)"
        R"("Arduino AVR Boards","version":"1.8.7","types":["Arduino"],"installed":true,"boards":)"
        R"([{"name":"Arduino UNO","fqbn":"arduino:avr:uno"}],"help":{"online":""},"compatible":true}}}]})");
}

}  // namespace
}  // namespace zarn::cli
