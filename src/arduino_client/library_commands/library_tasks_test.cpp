/*
 * Runs the library tasks against a shell script that stands in for the CLI and logs the arguments
 * of each run. A test gives the script a body that fixes its output and exit code, calls one task,
 * then compares both the task's result and the logged calls, so a missing retry or an extra run
 * shows up as well as a wrong result. The ZIP test adds a recording gate, which shows the order of
 * the steps around the CLI run.
 */
#include "arduino_client/library_commands/library_tasks.hpp"

#include <gtest/gtest.h>

#include "arduino_client/streaming/script_cli_for_tests.hpp"

namespace zarn::arduino_client::library_commands {
namespace {

namespace fs = std::filesystem;

// A stand-in CLI in its own folder.
class FakeCli : public streaming::ScriptCli {
public:
    using ScriptCli::ScriptCli;
    // Each call makes a new InstallState, so no registry or shutdown flag carries over from one
    // task to the next. The paths point into this object's temporary folder, so the fake must
    // outlive the task.
    LibraryCli cli() const {
        return {program(), config(), std::make_shared<engine::processes::InstallState>()};
    }
};

TEST(LibraryTasks, InstallRetriesOnceAfterAnIndexUpdate) {
    struct Case {
        const char* name;
        const char* body;
        // One entry per CLI run: its arguments joined by spaces, without the "--config-file" pair.
        std::vector<std::string> calls;
        const char* error;  // empty for success
    };
    // In the bodies "$2" is the subcommand, because "$1" is "lib". A body can therefore fail the
    // install and still let "update-index" exit with its own code. The last row fails both and
    // prints nothing, which leads to the fallback error text.
    const std::vector<Case> cases{
        {"first attempt succeeds", "exit 0", {"lib install -- DHT"}, ""},
        {"second attempt reports already installed",
         "[ \"$2\" = install ] && { echo 'Library DHT is ALREADY INSTALLED' >&2; exit 1; }; exit 0",
         {"lib install -- DHT", "lib update-index", "lib install -- DHT"},
         ""},
        {"second attempt fails with standard output only",
         "[ \"$2\" = install ] && { echo '  no such library  '; exit 1; }; exit 0",
         {"lib install -- DHT", "lib update-index", "lib install -- DHT"},
         "no such library"},
        {"index update fails and is ignored",
         "[ \"$2\" = install ] && { exit 1; }; exit 3",
         {"lib install -- DHT", "lib update-index", "lib install -- DHT"},
         "Unknown arduino-cli error"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const FakeCli fake(row.body);
        const auto installed = install_library_with_cli(fake.cli(), "DHT");
        EXPECT_EQ(fake.calls(), row.calls);
        // The conditional yields a std::string, so the comparison with the `const char*` goes by
        // content and an empty text stands for success.
        EXPECT_EQ(installed ? "" : installed.error().message, row.error);
    }
}

TEST(LibraryTasks, UninstallOfAMissingLibraryIsTolerated) {
    struct Case {
        const char* stderr_text;
        bool succeeds;
    };
    // The first row is in capitals, so the match on the CLI's text must ignore case. The third row
    // keeps other failures from being swallowed.
    for (const Case& row : std::vector<Case>{{"Library Foo is NOT INSTALLED", true},
                                             {"library not found", true},
                                             {"permission denied", false}}) {
        SCOPED_TRACE(row.stderr_text);
        const FakeCli fake(std::string("echo '") + row.stderr_text + "' >&2; exit 1");
        const auto removed = uninstall_library_task(fake.cli(), "-Foo");
        EXPECT_EQ(removed.has_value(), row.succeeds);
        // The name starts with a dash, and "--" before it keeps the CLI from reading it as an
        // option. A single entry also shows that a failed uninstall is not retried.
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"lib uninstall -- -Foo"});
    }
}

TEST(LibraryTasks, SearchPassesQuotedPhrasesAsOneArgumentAndRanks) {
    // The script's own log line joins the arguments with spaces, which hides where one ends. The
    // loop therefore logs each argument again in brackets, one per line.
    const FakeCli fake(
        "for a in \"$@\"; do echo \"[$a]\" >> \"$log\"; done\n"
        "echo '{\"libraries\":[{\"name\":\"Grove DHT\"},{\"name\":\"DHT\"}]}'");
    const auto result = search_libraries_task(fake.cli(), "\"dht 22\" grove");
    ASSERT_TRUE(result) << result.error().message;
    // The script prints "Grove DHT" first, so the swapped order comes from the ranking, and
    // "total" is added by the task.
    EXPECT_EQ(*result, "{\"libraries\":[{\"name\":\"DHT\"},{\"name\":\"Grove DHT\"}],\"total\":2}");
    const std::vector<std::string> expected{
        "lib search --omit-releases-details --format json -- \"dht 22\" grove",
        "[lib]",
        "[search]",
        "[--omit-releases-details]",
        "[--format]",
        "[json]",
        "[--]",
        "[\"dht 22\"]",
        "[grove]"};
    EXPECT_EQ(fake.calls(), expected);
}

TEST(LibraryTasks, ListAndIndexUpdateReportTheCliFailureText) {
    const FakeCli working("echo '{\"installed_libraries\":[]}'");
    // The newline that echo adds is still there, so the list is passed on untrimmed.
    EXPECT_EQ(list_libraries_task(working.cli()).value(), "{\"installed_libraries\":[]}\n");
    EXPECT_EQ(update_library_index_task(working.cli()).value(), "ok");

    // Output on both streams shows which one wins: the message is the trimmed standard error, and
    // "partial" does not appear.
    const FakeCli failing("echo partial; echo '  index unreachable ' >&2; exit 1");
    EXPECT_EQ(list_libraries_task(failing.cli()).error().message, "index unreachable");
    EXPECT_EQ(update_library_index_task(failing.cli()).error().message, "index unreachable");
}

class RecordingGate : public LibraryZipGate {
public:
    Result<std::size_t> inspect(const fs::path& zip) override {
        steps.push_back("inspect " + zip.filename().string());
        if (refuse_inspection) {
            return fail("Library ZIP has no Arduino sources");
        }
        // A report with warnings does not stop the installation; only an error does.
        return 2;
    }
    Result<fs::path> locate_installed(const fs::path& libraries_folder) override {
        steps.push_back("locate");
        return libraries_folder / "Blink";
    }
    Result<void> bind(const fs::path& folder) override {
        steps.push_back("bind " + folder.filename().string());
        return {};
    }

    std::vector<std::string> steps;
    bool refuse_inspection = false;
};

TEST(LibraryTasks, ZipInstallRunsBetweenInspectionAndBinding) {
    // The script logs the variable after its arguments, so the second logged line is the
    // variable's value in the child. It then fails with "already installed", which the ZIP
    // installation must count as done and go on to locate and bind.
    const FakeCli fake(
        "echo \"$ARDUINO_LIBRARY_ENABLE_UNSAFE_INSTALL\" >> \"$log\"; "
        "echo 'Library Blink is already installed' >&2; exit 1");
    RecordingGate gate;
    const auto installed = install_library_zip_task(fake.cli(), fake.folder() / "blink.zip", "/libs", gate);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, fs::path("/libs/Blink"));
    EXPECT_EQ(gate.steps, (std::vector<std::string>{"inspect blink.zip", "locate", "bind Blink"}));
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "lib install --zip-path " + (fake.folder() / "blink.zip").string(), "true"}));

    RecordingGate refusing;
    refusing.refuse_inspection = true;
    const FakeCli untouched("exit 0");
    EXPECT_EQ(install_library_zip_task(untouched.cli(), "x.zip", "/libs", refusing).error().message,
              "Library ZIP has no Arduino sources");
    // The script creates its log on its first run, so an empty list means the refusal came before
    // the CLI was started.
    EXPECT_TRUE(untouched.calls().empty());
}

}  // namespace
}  // namespace zarn::arduino_client::library_commands
