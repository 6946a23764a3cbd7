/*
 * Starts corvane as a child process and checks its exit code, its log, the files it serves and
 * what it leaves on disk. Where the application should come up, a test waits for the line with its
 * URL, acts on the running process, then stops it and reads the collected output. Where the
 * program should end by itself, as with a blocked start, help or the helper mode, the test simply
 * runs it to its end. Homes and data roots lie in a fresh temporary directory, so the runs of one
 * case cannot affect another.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/quality/content/package_content.hpp"
#include "base/hash/sha256.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {
namespace fs = std::filesystem;
using platform::process::EnvironmentEdit;

// The resource folder beside this path is read as well, both for expected digests and for copies,
// so program and resources must stay side by side.
const fs::path k_corvane = ::zarn::testing::program_path("corvane");

// Both lists are taken by value, so the caller's environment stays as it was. The extra edits go
// last, and names that occur twice are not merged.
std::vector<EnvironmentEdit> with(std::vector<EnvironmentEdit> environment,
                                  std::vector<EnvironmentEdit> extra) {
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The inode and change time tell whether a file was written or replaced.
struct FileStamp {
    ino_t inode = 0;
    // The change time is used because the modification time can be set back by a program, while
    // the kernel moves this one on with a write or a change of metadata.
    timespec changed{};

    static FileStamp of(const fs::path& path) {
        struct stat status {};
        // A failed stat is reported here and yields a zero stamp. Two such stamps would compare
        // equal, so this check is what reveals a missing file.
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return {status.st_ino, status.st_ctim};
    }
    bool operator==(const FileStamp& other) const {
        return inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Walks the whole tree and returns full paths, so a failed comparison with an empty list shows
// what was left. It throws if the folder does not exist.
std::vector<std::string> staging_leftovers(const fs::path& data) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        // Names count by their ending, for files and folders alike: "arduino-cli.zarn-incoming" is
        // found, "arduino-cli" is not.
        if (name.ends_with(".zarn-incoming") || name.ends_with(".zarn-previous")) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// The status line of a GET of `target` from the loopback host that `url_line` announces.
std::string status_of_get(const std::string& url_line, const std::string& target) {
    std::smatch match;
    // Captures the digits between the colon and the slash: ":41234/" gives "41234". A failure is
    // returned as text, so the caller's comparison prints it in place of a status line.
    if (!std::regex_search(url_line, match, std::regex(R"(127\.0\.0\.1:([0-9]+)/)"))) {
        return "no port in " + url_line;
    }
    const std::string port = match[1];
    // Port and host address must be in network byte order, hence htons and htonl.
    const sockaddr_in address{
        AF_INET, htons(static_cast<std::uint16_t>(std::stoi(port))), {htonl(INADDR_LOOPBACK)}, {}};
    const platform::fs::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return "cannot connect";
    }
    // "Connection: close" asks the server to close the connection after its answer. The receive
    // loop below relies on that, as it would otherwise go on waiting for more data.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n";
    ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char chunk[4096];
    // One response may arrive in several pieces. A result of 0 means the server has closed the
    // connection and a negative one an error; both end the loop.
    for (ssize_t count; (count = ::recv(socket.get(), chunk, sizeof chunk, 0)) > 0;) {
        response.append(chunk, static_cast<size_t>(count));
    }
    // "HTTP/1.1 200 OK" and what follows it is cut at the first line end. Without a line end find
    // returns npos and the whole text is returned, which is empty if nothing came.
    return response.substr(0, response.find("\r\n"));
}

// A copy of corvane with a resource folder of the test's choosing.
fs::path install_corvane(const fs::path& folder, bool with_cli, bool with_ccache) {
    const fs::path resources = k_corvane.parent_path() / "resources" / "bin";
    // Creates the program folder too, so it must come before the copies. The folder exists even
    // when a tool is left out, so just the tool itself is missing.
    fs::create_directories(folder / "resources" / "bin");
    fs::copy_file(k_corvane, folder / "corvane");
    if (with_cli) {
        fs::copy_file(resources / "arduino-cli", folder / "resources" / "bin" / "arduino-cli");
    }
    if (with_ccache) {
        fs::copy_file(resources / "zarn-ccache", folder / "resources" / "bin" / "zarn-ccache");
    }
    return folder / "corvane";
}

// Both starts use one data root. The first has to fill it with the tools; file stamps taken
// between the runs show whether the second touched them.
TEST(CorvaneStartup, HeadlessServesAndASecondStartWritesNothing) {
    TempDir temp;
    const fs::path data = temp / "store";
    const auto environment =
        with(isolated_environment(temp / "home"), {{"ZARN_V91_DATA_ROOT", data.string()}});
    const fs::path resources = k_corvane.parent_path() / "resources" / "bin";
    // The expected digests are computed from the resources beside the program, so a new build of
    // the tools needs no change here.
    const std::string cli_sha256 = hash::sha256_hex(read_file(resources / "arduino-cli"));
    const std::string ccache_sha256 = hash::sha256_hex(read_file(resources / "zarn-ccache"));

    HeadlessRun first(k_corvane, environment);
    // An assertion, because the URL line is dereferenced from here on.
    ASSERT_TRUE(first.url_line()) << first.output();
    // Board-package pictures and library icons are served from the data root's packages and
    // libraries, and nothing else of it.
    const fs::path icon = data / "libraries" / "arduino_avr_uno" / "Lib" / "icon.png";
    // Created after the start, so the application began without a data root of the test's making
    // and has to serve files that appear later.
    fs::create_directories(data / "packages" / "pictures");
    fs::create_directories(icon.parent_path());
    write_file(data / "packages" / "pictures" / "logo.png", "PNG");
    write_file(icon, "PNG");
    // Same name and content as the served picture; the folder alone makes the difference between
    // 200 and 404.
    write_file(data / "logo.png", "PNG");
    // The absolute path begins with a slash, so it can follow the prefix directly.
    EXPECT_EQ(status_of_get(*first.url_line(),
                            "/local-file" + (data / "packages" / "pictures" / "logo.png").string()),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(status_of_get(*first.url_line(), "/local-file" + icon.string()), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_of_get(*first.url_line(), "/local-file" + (data / "logo.png").string()),
              "HTTP/1.1 404 Not Found");
    // The planted files go away before the second start, which then finds the data root without
    // them.
    fs::remove_all(data / "packages" / "pictures");
    fs::remove_all(data / "libraries");
    fs::remove(data / "logo.png");
    // The application works in its data root, not wherever it was started from.
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(first.pid()) / "cwd"), data);
    // Port and token change from run to run, so their shape is checked: up to five digits and
    // exactly 32 lower-case hexadecimal ones.
    EXPECT_TRUE(std::regex_match(
        *first.url_line(), std::regex(R"(Listening on http://127\.0\.0\.1:[0-9]{1,5}/#token=[0-9a-f]{32})")))
        << *first.url_line();
    // The log is read after the stop because the shutdown line is among the lines checked.
    const FinishedRun first_end = first.stop();
    EXPECT_TRUE(contains(first_end.standard_output, "[INFO] [CLI] Bundled Arduino CLI ready at \"" +
                                                        (data / "bin" / "arduino-cli").string() +
                                                        "\"; updated=true; sha256=" + cli_sha256))
        << first_end.standard_output;
    // There are two flags because the tool is placed twice, under tools and under bin; both copies
    // are compared with the resource below.
    EXPECT_TRUE(contains(first_end.standard_output,
                         "[INFO] [CCACHE] Bundled ccache ready; tools_updated=true; "
                         "bin_updated=true; sha256=" +
                             ccache_sha256));
    EXPECT_TRUE(contains(first_end.standard_output, "[INFO] Backend logger initialized successfully!"));
    // Ending the application runs the shutdown coordinator.
    EXPECT_TRUE(contains(first_end.standard_output,
                         "[INFO] [SHUTDOWN] Zarn-owned task shutdown coordinator completed."));
    EXPECT_EQ(hash::sha256_hex(read_file(data / "bin" / "arduino-cli")), cli_sha256);
    EXPECT_EQ(hash::sha256_hex(read_file(data / "tools" / "zarn-ccache")), ccache_sha256);
    EXPECT_EQ(hash::sha256_hex(read_file(data / "bin" / "zarn-ccache")), ccache_sha256);
    EXPECT_EQ(first_end.exit_code, 0) << first_end.standard_error;

    const fs::path tools[] = {data / "bin" / "arduino-cli", data / "tools" / "zarn-ccache",
                              data / "bin" / "zarn-ccache"};
    std::vector<FileStamp> before;
    for (const fs::path& tool : tools) {
        // Taken in the order of the tools array, since the loop after the second run pairs the two
        // by index.
        before.push_back(FileStamp::of(tool));
    }
    HeadlessRun second(k_corvane, environment);
    ASSERT_TRUE(second.url_line()) << second.output();
    const FinishedRun second_end = second.stop();
    // The digest is logged even when nothing is copied, so the flag alone tells the two starts
    // apart.
    EXPECT_TRUE(contains(second_end.standard_output, "; updated=false; sha256=" + cli_sha256))
        << second_end.standard_output;
    EXPECT_TRUE(contains(second_end.standard_output, "tools_updated=false; bin_updated=false"));
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        SCOPED_TRACE(tools[i].string());
        // Digests would not be enough here: rewriting the same bytes keeps the digest but changes
        // the inode or the change time.
        EXPECT_TRUE(FileStamp::of(tools[i]) == before[i]);
    }
    EXPECT_EQ(staging_leftovers(data), std::vector<std::string>{});
    // Nothing of the run landed in the real per-user folders: the temporary home holds the data root's peers.
    EXPECT_FALSE(fs::exists(temp / "home" / ".zarn"));
}

// Sets up two pending records, one whose digest matches its library and one whose digest does not.
// The first library has to move to the recovery folder, the second has to stay where it is.
TEST(CorvaneStartup, AnAiLibraryInstallLeftUnfinishedByTheLastRunIsMovedAside) {
    TempDir temp;
    const fs::path data = temp / "store";
    const fs::path state = data / "state/ai-libraries-v1";
    const std::string id = "zarn_ai_0123456789ab";
    // Installed by a run that ended before its finish: the record still guards it.
    const fs::path installed = data / "libraries/arduino_avr_uno" / id;
    write_tree_file(installed / "library.json", "{}");
    // Must come after library.json is written, because the digest covers the content of the folder
    // as it is now.
    const std::string digest = *app::quality::compute_package_content_sha256(installed);
    // Scope and id of the record together name the folder below libraries that it belongs to.
    write_tree_file(state / "pending/0123.json",
                    R"({"id":")" + id + R"(","scope":"arduino_avr_uno","content":")" + digest + R"("})");
    // Changed since its install: kept with its record, and reported.
    const fs::path edited = data / "libraries/arduino_avr_nano" / id;
    write_tree_file(edited / "library.json", "{}");
    // Both libraries hold the same file, so the digest would fit this one too. The "0" appended to
    // it makes the record disagree with the folder.
    write_tree_file(state / "pending/4567.json",
                    R"({"id":")" + id + R"(","scope":"arduino_avr_nano","content":")" + digest + "0\"}");
    // An abandoned draft without a pending record; the whole drafts folder is expected to go.
    write_tree_file(state / "drafts/89ab/package/library.json", "{}");

    HeadlessRun run(k_corvane,
                    with(isolated_environment(temp / "home"), {{"ZARN_V91_DATA_ROOT", data.string()}}));
    ASSERT_TRUE(run.url_line()) << run.output();
    const FinishedRun end = run.stop();
    // The message says that the library to be rolled back was changed from outside and is kept for
    // recovery, not deleted.
    EXPECT_TRUE(contains(end.standard_output,
                         "[ERROR] [AI LIBRARY] Recovery: 待回滚库已被外部修改，保留内容供恢复，未删除"))
        << end.standard_output;
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(state / "pending/0123.json"));
    // A default-constructed iterator marks the end, so this reads the whole folder. It throws if
    // the recovery folder was not created.
    const std::vector<fs::directory_entry> recovered{fs::directory_iterator(state / "recovery"), {}};
    ASSERT_EQ(recovered.size(), 1U);
    // The moved folder is named by its id, a dash and a random UUID; the fixed 4 that opens the
    // third group is the UUID's version digit.
    EXPECT_TRUE(
        std::regex_match(recovered[0].path().filename().string(),
                         std::regex(id + "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
    // The record has to survive along with the library, or nothing would mark the install as
    // unfinished any more.
    EXPECT_TRUE(fs::exists(edited / "library.json"));
    EXPECT_TRUE(fs::exists(state / "pending/4567.json"));
    EXPECT_FALSE(fs::exists(state / "drafts"));
}

// Old shared entries must disappear, entries below a boards folder must stay, and a link among the
// old ones must go without its target being harmed.
TEST(CorvaneStartup, TheSharedCacheLayoutOfAnEarlierVersionGoesAndTheBoardPartsStay) {
    TempDir temp;
    const fs::path data = temp / "store";
    const fs::path outside = temp / "outside";
    // Lies outside the data root and is reachable from it through the link made below.
    write_tree_file(outside / "core.a", "the user's");
    // As the shared layout left them: compiled cores with their digests, ccache's shards.
    const fs::path key = "arduino_avr_uno_0123abcd";
    // Covers both places for compiled cores, and the shards 0 and f as the first and last of the
    // single hexadecimal digits.
    const std::vector<fs::path> shared{data / "build_cache/cores" / key, data / "cache/arduino_cores/cores" / key,
                                       data / "cache/ccache/0", data / "cache/ccache/f"};
    for (const fs::path& entry : shared) {
        write_tree_file(entry / "core.a", "!<arch>\n");
        // Has the length of a SHA-256 digest in hexadecimal but is not computed from core.a.
        write_tree_file(entry / "core.a.sha256", std::string(64, 'a'));
    }
    // The parent folder must exist for this call; the loop above has created it.
    fs::create_directory_symlink(outside, data / "build_cache/cores/linked");
    // These paths repeat names of the old layout, such as "cores", the key and "0", but deeper
    // down. A cleanup that went by folder name alone would take them too.
    const std::vector<fs::path> parts{data / "build_cache/boards/arduino/avr/uno/cores" / key / "core.a",
                                      data / "cache/arduino_cores/boards/arduino/avr/uno/cores" / key / "core.a",
                                      data / "cache/ccache/boards/arduino/avr/uno/0/manifestM"};
    for (const fs::path& file : parts) {
        write_tree_file(file, "kept");
    }

    HeadlessRun run(k_corvane,
                    with(isolated_environment(temp / "home"), {{"ZARN_V91_DATA_ROOT", data.string()}}));
    ASSERT_TRUE(run.url_line()) << run.output();
    // Polled, because the URL line does not show that the removal has finished.
    EXPECT_TRUE(eventually([&] {
        // For the link is_symlink is asked, as exists would follow it and report on the target
        // instead.
        return std::ranges::none_of(shared, [](const fs::path& entry) { return fs::exists(entry); }) &&
               !fs::is_symlink(data / "build_cache/cores/linked");
    }));
    const FinishedRun end = run.stop();
    EXPECT_EQ(end.exit_code, 0) << end.standard_error;
    // Checked after the stop, so that a removal late in the run would be noticed as well.
    for (const fs::path& file : parts) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(read_file(file), "kept");
    }
    // A removal that followed the link would have deleted this file.
    EXPECT_EQ(read_file(outside / "core.a"), "the user's");
}

TEST(CorvaneStartup, UnusableDataRootBlocksStartup) {
    const struct {
        const char* name;
        // The beginning of the cause only; the second text breaks off just before what could not
        // be created.
        std::string cause_start;
        // If true, the data root comes from the environment variable; if false, the home is
        // prepared so that the application's own choice fails.
        bool override_root;
    } cases[] = {
        {"relative override", "V9.1 asset store must be an absolute path", true},
        {"existing candidate that cannot be used", "existing Zarn data root is not writable: cannot create ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        auto environment = isolated_environment(temp / "home");
        if (c.override_root) {
            environment.push_back({"ZARN_V91_DATA_ROOT", "relative/store"});
        } else {
            // Files where the candidate folders belong: Documents cannot be made, the next one exists.
            write_file(temp / "home" / "Documents", "");
            fs::create_directories(temp / "home" / "data" / "Lumbrisk");
            // An ordinary file in the way stops even root from using the path as a folder, which
            // permission bits would not.
            write_file(temp / "home" / "data" / "Lumbrisk" / "Zarn", "");
        }
        const FinishedRun run = run_to_end(k_corvane, {"--headless"}, environment);
        EXPECT_EQ(run.exit_code, 101);
        // The prefix says that no writable local data directory could be set up. The same cause
        // has to appear on standard error and in the log.
        EXPECT_TRUE(contains(run.standard_error,
                             "Failed to setup app: Zarn 无法初始化可写的本机数据目录：" + c.cause_start))
            << run.standard_error;
        EXPECT_TRUE(contains(run.standard_output, "[ERROR] [ZARN_ROOT] Startup blocked: " + c.cause_start))
            << run.standard_output;
        // With no line from the tool setup, the start must have been blocked at the data root,
        // before that step.
        EXPECT_FALSE(contains(run.standard_output, "[CLI]"));
        EXPECT_FALSE(contains(run.standard_output, "Listening on"));
    }
}

// One tool is left out in each case, so the message can be traced to it. The data root is valid
// and cannot be the cause.
TEST(CorvaneStartup, MissingResourceToolsBlockStartup) {
    const struct {
        const char* name;
        bool with_cli;
        bool with_ccache;
        // Text in front of the cause, which differs by tool: it says that the built-in Arduino
        // CLI, or the built-in compile cache tool, could not be initialised.
        std::string message;
        std::string missing;
    } cases[] = {
        {"Arduino CLI", false, true, "Zarn 无法初始化内置 Arduino CLI：", "arduino-cli"},
        {"ccache", true, false, "Zarn 无法初始化内置编译缓存工具：", "zarn-ccache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path program = install_corvane(temp / "app", c.with_cli, c.with_ccache);
        const fs::path data = temp / "store";
        const auto environment =
            with(isolated_environment(temp / "home"), {{"ZARN_V91_DATA_ROOT", data.string()}});
        const FinishedRun run = run_to_end(program, {"--headless"}, environment);
        // The expected path lies in the temporary copy, so this also shows that the program looks
        // for resources beside its own executable.
        const std::string cause =
            "Bundled resource is missing: " + (temp / "app" / "resources" / "bin" / c.missing).string();
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_TRUE(contains(run.standard_error, "Failed to setup app: " + c.message + cause))
            << run.standard_error;
        EXPECT_FALSE(contains(run.standard_output, "Listening on"));
        // Without the Arduino CLI the ccache is never examined.
        EXPECT_EQ(contains(run.standard_output, "[ERROR] [CCACHE] Startup blocked: " + cause), c.with_cli)
            << run.standard_output;
    }
}

// Just the token of 64 lower-case hexadecimal digits may select the measurement start. The other
// two each break one condition: letter case, or a length of 63.
TEST(CorvaneStartup, QualificationTokenSelectsTheMeasurementStart) {
    const struct {
        const char* name;
        std::string token;
        bool measured;
    } cases[] = {
        {"lower-case token", std::string(64, 'e'), true},
        {"upper-case token", std::string(64, 'E'), false},
        {"short token", std::string(63, 'e'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        // The browser arguments are set in all three cases, so whether they are reported as
        // ignored depends on the token alone.
        const auto environment = with(isolated_environment(temp / "home"),
                                      {{"ZARN_V91_DATA_ROOT", (temp / "store").string()},
                                       {"ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", c.token},
                                       {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-gpu"}});
        HeadlessRun run(k_corvane, environment);
        ASSERT_TRUE(run.url_line()) << run.output();
        const FinishedRun end = run.stop();
        // Comparing with the flag checks both directions: the line must be there for the accepted
        // token and absent for the others.
        EXPECT_EQ(contains(end.standard_output, "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS is ignored"),
                  c.measured)
            << end.standard_output;
        // The start-up task runs detached; its line may or may not have come before the stop.
        if (!c.measured) {
            EXPECT_FALSE(contains(end.standard_output, "[Zarn Forge] Qualification startup"));
        }
    }
}

TEST(CorvaneStartup, PrebuildRestoreHelperAnswersOnStandardError) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--zarn-prebuild-restore"}, "missing manifest argument\n"},
        {{"--zarn-prebuild-restore", "manifest.json", "extra"}, "unexpected extra helper argument\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir temp;
        const FinishedRun run = run_to_end(k_corvane, c.arguments, isolated_environment(temp / "home"));
        // Wrong arguments still end with 0, so the text on standard error is the sole sign of the
        // problem.
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.standard_error, c.message);
        EXPECT_EQ(run.standard_output, "");
        // No data root is chosen in helper mode.
        EXPECT_FALSE(fs::exists(temp / "home" / "Documents"));
    }
}

// Help ends before the application exists: nothing of the user's home is touched.
TEST(CorvaneStartup, HelpAnswersWithoutStarting) {
    // In the second case the help switch follows --headless and has to win over it, which the
    // check for "Listening on" confirms.
    const std::vector<std::string> cases[] = {{"--help"}, {"--headless", "-h"}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        TempDir temp;
        // No data root is given, so a real start would have to choose one itself; the folder
        // checks below look for traces of that.
        const FinishedRun run = run_to_end(k_corvane, arguments, isolated_environment(temp / "home"));
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.standard_error, "");
        for (const std::string known : {"--headless", "--help", "--zarn-prebuild-restore"}) {
            EXPECT_TRUE(contains(run.standard_output, known)) << run.standard_output;
        }
        EXPECT_FALSE(contains(run.standard_output, "Listening on"));
        EXPECT_FALSE(fs::exists(temp / "home" / "Documents"));
        for (const std::string folder : {"data", "desktop", "projects", "config"}) {
            EXPECT_FALSE(fs::exists(temp / "home" / folder)) << folder;
        }
    }
}

// The helper's switch after a project, or in capitals, and an option we do not know start the
// application, which serves.
TEST(CorvaneStartup, TheHelperSwitchOutsideTheHelperAndUnknownOptionsStartTheApplication) {
    const std::vector<std::string> cases[] = {
        {"x.zarn", "--zarn-prebuild-restore"},
        {"--ZARN-PREBUILD-RESTORE", "m.json"},
        {"--no-such-option"},
        {"-x", "x.zarn"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        TempDir temp;
        const auto environment =
            with(isolated_environment(temp / "home"), {{"ZARN_V91_DATA_ROOT", (temp / "store").string()}});
        HeadlessRun run(k_corvane, environment, arguments);
        // The URL line is the real proof that the application started. The exit code could not
        // show it, since the helper ends with 0 as well.
        ASSERT_TRUE(run.url_line()) << run.output();
        const FinishedRun end = run.stop();
        EXPECT_EQ(end.exit_code, 0) << end.standard_error;
    }
}

}  // namespace
}  // namespace zarn::testing
