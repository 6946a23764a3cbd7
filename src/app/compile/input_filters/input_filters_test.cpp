#include "app/compile/input_filters/input_filters.hpp"

#include <gtest/gtest.h>

#include "arduino_client/streaming/script_cli_for_tests.hpp"

namespace zarn::app::compile {
namespace {

using Texts = std::vector<std::string>;

TEST(InputFilters, UsageLinesAreTrimmedAndKeptOnce) {
    // The second line repeats the first except for indentation and line ending, so it is dropped.
    // "Using  library Wire" has two blanks and matches no prefix.
    const std::string log =
        "Using library Servo at version 1.2.1 in folder: /l/Servo\r\n"
        "   Using library Servo at version 1.2.1 in folder: /l/Servo\n"
        "Using  library Wire\n"
        "Used platform Version Path\n"
        "Using board 'uno' from platform in folder: /p\n"
        "Using core 'arduino' from platform in folder: /p\n"
        "Sketch uses 924 bytes\n";
    EXPECT_EQ(extract_cli_usage_lines(log),
              (Texts{"Using library Servo at version 1.2.1 in folder: /l/Servo", "Used platform Version Path",
                     "Using board 'uno' from platform in folder: /p",
                     "Using core 'arduino' from platform in folder: /p"}));
}

TEST(InputFilters, EachMissingLibraryIsInstalledOnceInReportOrder) {
    // The script sees lib, install, -- and the name as its four arguments, so $4 is the library
    // and just Broken fails.
    const arduino_client::streaming::ScriptCli fake(
        "[ \"$4\" = Broken ] && { echo 'no such library' >&2; exit 1; }; exit 0");
    const arduino_client::library_commands::LibraryCli cli{
        fake.program(), fake.config(), std::make_shared<engine::processes::InstallState>()};
    // Four reports give two installs: "servo" repeats " Servo " and the empty name is skipped.
    // Broken still gets an outcome, with its error.
    const std::vector<MissingLibraryInstall> outcomes =
        install_reported_missing_libraries(cli, {{"header:Servo.h", " Servo "},
                                                 {"header:servo.h", "servo"},
                                                 {"linker:undefined-reference", ""},
                                                 {"header:Broken.h", "Broken"}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], (MissingLibraryInstall{"header:Servo.h", "Servo", std::nullopt}));
    EXPECT_EQ(outcomes[1].library, "Broken");
    EXPECT_TRUE(outcomes[1].error.has_value());
    // The -- ends the options, so a name that starts with a dash is still read as a name.
    EXPECT_EQ(fake.calls().front(), "lib install -- Servo");
}

}  // namespace
}  // namespace zarn::app::compile
