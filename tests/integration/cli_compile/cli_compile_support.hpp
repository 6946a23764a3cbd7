// What the tests of our arduino-cli's compile share: running a tool, the files a build leaves, and a
// fixture that compiles sketches of its own temporary folder on the avr_root fixture's toolchain root.

#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/compile/link_partitions.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {

namespace fs = std::filesystem;

// The fixture moves the file clock of the compiles it starts.
inline const fs::path k_cli = ::zarn::testing::test_clock_program_path("arduino-cli");
inline constexpr std::string_view k_fqbn = "arduino:avr:uno";

inline constexpr std::string_view k_serial_sketch = R"(#include <avr/sleep.h>
void setup() {
  Serial.begin(115200);
  for (int i = 1; i <= 5; ++i) {
    Serial.print("tick ");
    Serial.println(i * i);
  }
  Serial.flush();
  cli();
  sleep_cpu();
}
void loop() {}
)";

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

ToolResult run(const std::vector<std::string>& arguments,
               const std::optional<fs::path>& directory = std::nullopt,
               std::vector<platform::process::EnvironmentEdit> environment = {});

void write_text(const fs::path& path, std::string_view text);

// The board's part of the build cache `cache`, where our CLI keeps what builds of that board share.
fs::path board_part(const fs::path& cache, std::string_view fqbn = k_fqbn);

// Lines of verbose output that compile one translation unit into an object.
std::vector<std::string> object_compiles(const std::string& output);

// The firmware files a build leaves, by name.
std::map<std::string, std::string> firmware(const fs::path& build, std::string_view sketch);

// `text` with every mention of the build folder `build` as "BUILD".
std::string with_build_named(std::string text, const fs::path& build);

using ::zarn::cli::compile::without_ltrans_names;

// A folder of programs standing for the toolchain's: avr-gcc and avr-g++ run `script` (sh, given the
// command's arguments, with the folder `state` as $S) before the real program, the others are the real
// ones.
fs::path scripted_toolchain(const fs::path& folder, const fs::path& state, std::string_view script);

// The lines of `text`, in order.
std::vector<std::string> lines_of(const std::string& text);

// The lines of `text`, sorted.
std::vector<std::string> sorted_lines(const std::string& text);

class CliCompile : public ::testing::Test {
protected:
    void SetUp() override;

    // The configuration of the next compiles: its toolchain root and build cache.
    void configure(const fs::path& data, const fs::path& cache, const std::vector<fs::path>& extra = {});

    ToolResult compile(const fs::path& sketch, const fs::path& build, std::vector<std::string> extra = {},
                       std::vector<platform::process::EnvironmentEdit> environment = {},
                       std::vector<std::string> launcher = {});

    // Our arduino-cli's arguments for a compile of `sketch` into `build`.
    std::vector<std::string> compile_arguments(const fs::path& sketch, const fs::path& build,
                                               std::vector<std::string> extra = {}) const;

    // Debian's arduino-builder on the same root; its own platform file adds the ctags recipe. `prefs`
    // are "key=value" properties.
    ToolResult reference_build(const fs::path& sketch, const fs::path& build,
                               const std::vector<std::string>& prefs = {});

    fs::path sketch(std::string_view name, std::string_view code);

    // The file clock of this process and of the compiles it starts, moved on by hand.
    platform::fs::testing::FakeDisk m_disk;
    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
};

}  // namespace zarn::testing::cli_compile
