/*
 * Checks the argument order of a built CLI command and the cut that the build services make in an
 * overlong output line.
 */
#include "arduino_client/streaming/cli_invocation.hpp"

#include <gtest/gtest.h>

#include "engine/build_services/output_lines.hpp"

namespace zarn::arduino_client::streaming {
namespace {

TEST(CliInvocation, ConfigurationComesBeforeTheCallersArguments) {
    const auto command = cli_command("/root/bin/arduino-cli", "/root/arduino-cli.yaml", {"lib", "list"});
    EXPECT_EQ(command.program, "/root/bin/arduino-cli");
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{"--config-file", "/root/arduino-cli.yaml", "lib", "list"}));
}

// The line cap the build services apply to every output line never splits a character.
TEST(CliInvocation, LongLineOfThreeByteCharactersIsCutAtACharacterBoundary) {
    std::string line;
    for (int i = 0; i < 6'667; ++i) {
        line += "\xE4\xB8\xAD";
    }
    // 6,667 characters of three bytes make 20,001 bytes, so this also cuts the last one short.
    line.resize(20'000);
    const auto taken = engine::build_services::take_capped_output_line(line, true, line.size());
    // 16,383 bytes are 5,461 whole characters; one byte more would split the next.
    EXPECT_EQ(taken.text.size(), 16'383U);
    EXPECT_EQ(taken.text.substr(16'380), "\xE4\xB8\xAD");
    // The bytes past the cap are consumed too, not left for a later call.
    EXPECT_TRUE(line.empty());
}

}  // namespace
}  // namespace zarn::arduino_client::streaming
