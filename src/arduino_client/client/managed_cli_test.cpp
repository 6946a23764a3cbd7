#include "arduino_client/client/managed_cli.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_text/path_text.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::arduino_client::client {
namespace {
namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

TEST(ManagedCli, AcceptsOnlyAnOrdinaryProgramInTheRootsOwnBinFolder) {
    struct Case {
        std::string name;
        void (*arrange)(const fs::path& root, const fs::path& elsewhere);
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"ordinary program", [](const fs::path&, const fs::path&) {}, true},
        {"program is a link",
         [](const fs::path& root, const fs::path& elsewhere) {
             fs::remove(root / "bin/arduino-cli");
             fs::create_symlink(elsewhere / "program", root / "bin/arduino-cli");
         },
         false},
        {"bin is a link",
         [](const fs::path& root, const fs::path& elsewhere) {
             fs::rename(root / "bin", elsewhere / "bin");
             fs::create_symlink(elsewhere / "bin", root / "bin");
         },
         false},
        {"program is a folder",
         [](const fs::path& root, const fs::path&) {
             fs::remove(root / "bin/arduino-cli");
             fs::create_directory(root / "bin/arduino-cli");
         },
         false},
        {"program is empty",
         [](const fs::path& root, const fs::path&) { write_file(root / "bin/arduino-cli", ""); }, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir root;
        TempDir elsewhere;
        fs::create_directories(root / "bin");
        write_file(root / "bin/arduino-cli", "#!/bin/sh\n");
        write_file(elsewhere / "program", "#!/bin/sh\n");
        row.arrange(root.path(), elsewhere.path());
        auto program = require_managed_arduino_cli(root.path());
        if (row.accepted) {
            ASSERT_TRUE(program.has_value()) << program.error().message;
            EXPECT_EQ(*program, root / "bin/arduino-cli");
        } else {
            ASSERT_FALSE(program.has_value());
            EXPECT_EQ(program.error().message, "Refusing to run an unmanaged Arduino CLI at " +
                                                   path_text::quoted_path_text(root / "bin/arduino-cli"));
        }
    }
}

TEST(ManagedCli, AMissingProgramIsNamedAsMissing) {
    TempDir root;
    EXPECT_EQ(require_managed_arduino_cli(root.path()).error().message,
              "Arduino CLI binary not found at " + path_text::quoted_path_text(root / "bin/arduino-cli"));
}

TEST(ManagedCli, LoggedArgumentsNeverCarryUrlCredentialsOrQueries) {
    struct Case {
        std::string argument;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"board", "board"},
        {"https://example.com/index.json", "https://example.com/index.json"},
        {"https://user:secret@example.com/a/index.json?token=x#frag", "https://example.com/a/index.json"},
        {"http://127.0.0.1:8000/i.json,https://u@h.example/j.json?k=1",
         "http://127.0.0.1:8000/i.json,https://h.example/j.json"},
        {"--additional-urls=https://a:b@host?x", "--additional-urls=https://host"},
        {"file:///tmp/index.json", "file:///tmp/index.json"},
        {"Error: fetching \"https://u:p@h.example/i.json?t=1\": 404 (see https://a@b/c)",
         "Error: fetching \"https://h.example/i.json\": 404 (see https://b/c)"},
        {"a ://x@y b", "a ://y b"},
        {"no address here ? # @", "no address here ? # @"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(loggable_cli_text(row.argument), row.shown);
    }
    EXPECT_EQ(loggable_cli_arguments({}), "[]");
    EXPECT_EQ(loggable_cli_arguments({"a\"b", "c\\d"}), R"(["a\"b", "c\\d"])");
}

}  // namespace
}  // namespace zarn::arduino_client::client
