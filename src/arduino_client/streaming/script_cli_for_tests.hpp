#pragma once

// Test-only: a shell script standing in for the Arduino CLI.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::arduino_client::streaming {

// Writes an executable script at `program` that appends each argument list after the "--config-file"
// pair to `calls` as one line, then runs `body` with those arguments as "$@" and the log's path in $log.
inline void write_script_cli(const std::filesystem::path& program, const std::filesystem::path& calls,
                             std::string_view body) {
    std::filesystem::create_directories(program.parent_path());
    zarn::testing::write_file(program, "#!/bin/sh\nlog='" + calls.string() +
                                           "'\nshift 2\necho \"$*\" >> \"$log\"\n" + std::string(body) +
                                           "\n");
    ::chmod(program.c_str(), 0755);
}

// A script's answer to "core install --sources-only": the requested release (1.8.7 when none is named)
// from the index "--additional-urls" names, else Arduino's default index, with one archive and no tools,
// as our CLI prints it. Scripts that stand in for installs start with it.
inline constexpr std::string_view k_script_install_sources =
    "case \"$*\" in *--sources-only*)\n"
    "  index=https://downloads.arduino.cc/packages/package_index.json; prev=\n"
    "  for word; do [ \"$prev\" = --additional-urls ] && index=$word; prev=$word; spec=$word; done\n"
    "  version=${spec#*@}; [ \"$version\" = \"$spec\" ] && version=1.8.7\n"
    "  printf '[{\"platform\":{\"id\":\"%s@%s\",\"index\":\"%s\",\"indexSha256\":\"ab\",\"url\":"
    "\"https://x.example/a.zip\",\"checksum\":\"SHA-256:cd\",\"size\":1},\"tools\":[]}]\\n' "
    "\"${spec%@*}\" \"$version\" \"$index\"; exit 0 ;;\n"
    "esac\n";

// Makes `root` a toolchain root whose "bin/arduino-cli" is the shell script `body`, with a bare
// "arduino-cli.yaml".
inline void write_script_root(const std::filesystem::path& root, std::string_view body) {
    const std::filesystem::path program = root / "bin/arduino-cli";
    std::filesystem::create_directories(program.parent_path());
    zarn::testing::write_file(root / "arduino-cli.yaml", "directories:\n");
    zarn::testing::write_file(program, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(program.c_str(), 0700);
}

// Logs each argument list after the "--config-file" pair as one line of "calls", then runs `body` with
// those arguments as "$@" and the log's path in $log. Lives in its own temporary folder, which also
// holds "arduino-cli.yaml".
class ScriptCli {
public:
    explicit ScriptCli(std::string_view body) {
        write_script_cli(program(), m_folder / "calls", body);
        zarn::testing::write_file(config(), "board_manager:\n  additional_urls: []\n");
    }

    std::filesystem::path program() const { return m_folder / "arduino-cli"; }
    std::filesystem::path config() const { return m_folder / "arduino-cli.yaml"; }
    const std::filesystem::path& folder() const { return m_folder.path(); }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        if (!platform::fs::disk::exists(m_folder / "calls")) {
            return lines;
        }
        const std::string content = zarn::testing::read_file(m_folder / "calls");
        for (const std::string_view line : text::split_all(content, '\n')) {
            if (!line.empty()) {
                lines.emplace_back(line);
            }
        }
        return lines;
    }

private:
    zarn::testing::TempDir m_folder;
};

}  // namespace zarn::arduino_client::streaming
