/*
 * Checks the transport from plain data up to real processes. Three builders supply a valid
 * configuration for Docker, WSL and the sandbox; the table tests vary a field or an operation and
 * compare the exact error text or argument list. Path mapping and list decoding are called
 * directly, with inputs at the edges of what they accept. The last two tests need the platform:
 * one runs a shell script in place of the launcher, the other feeds the line reader through a pipe
 * from a second thread.
 */
#include "engine/backends/linux_worker/worker_transport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

using documents::linux_backend::LinuxWorkerTransport;
using Arguments = std::vector<std::string>;

// The base from which the other two builders start, so a change here reaches their tests too. The
// launcher has to be an absolute path to an existing program, since the scope check refuses "sh"
// and "/no/such/docker" alike.
Config docker_config() {
    Config config;
    config.docker_path = "/bin/sh";  // any existing program stands in for the launcher
    config.context = "default";
    config.container = "zarn-worker";
    config.worker_root = "/lab";
    config.allowed_fqbns = {"esp32:esp32:esp32"};
    return config;
}

// An empty context is in scope here, while the Docker form refuses it. The container field holds
// the distribution name, which comes back after "-d" in the translated command.
Config wsl_config() {
    Config config = docker_config();
    config.transport = LinuxWorkerTransport::wsl;
    config.context.clear();
    config.container = "ZarnLab";
    return config;
}

// The context is a folder in this form and has to be absolute and present: "usr" and
// "/no/such/lab" both fail as an unavailable launcher. The container name must still pass the
// identifier rule.
Config sandbox_config() {
    Config config = docker_config();
    config.transport = LinuxWorkerTransport::sandbox;
    config.context = "/usr";  // the installation's host folder
    return config;
}

TEST(LinuxWorkerScope, AcceptsOnlyTheQualifiedInstallation) {
    struct Row {
        std::string name;
        Config config;
        std::string error;  // empty: in scope
    };
    // Takes the configuration by value, so an edit changes a copy and each row differs from a
    // valid configuration in one field. That field alone then accounts for the expected error.
    const auto with = [](Config config, auto edit) {
        edit(config);
        return config;
    };
    // The two length rows fix the limit from both sides: 100 characters pass and 101 fail.
    // "Debian.12" shows that a full stop is refused in a distribution name too.
    const std::vector<Row> rows = {
        {"docker", docker_config(), ""},
        {"wsl without context", wsl_config(), ""},
        {"relative launcher", with(docker_config(), [](Config& c) { c.docker_path = "sh"; }),
         "Local worker launcher unavailable"},
        {"missing launcher", with(docker_config(), [](Config& c) { c.docker_path = "/no/such/docker"; }),
         "Local worker launcher unavailable"},
        {"docker without context", with(docker_config(), [](Config& c) { c.context.clear(); }),
         "Invalid local worker identifier"},
        {"100 characters", with(docker_config(), [](Config& c) { c.container = std::string(100, 'w'); }), ""},
        {"101 characters", with(docker_config(), [](Config& c) { c.container = std::string(101, 'w'); }),
         "Invalid local worker identifier"},
        {"full stop", with(wsl_config(), [](Config& c) { c.container = "Debian.12"; }),
         "Invalid local worker identifier"},
        {"blank", with(docker_config(), [](Config& c) { c.context = "my ctx"; }),
         "Invalid local worker identifier"},
        {"root with slash", with(docker_config(), [](Config& c) { c.worker_root = "/lab/"; }),
         "Only the already-qualified local worker root is enabled"},
        {"no targets", with(docker_config(), [](Config& c) { c.allowed_fqbns.clear(); }),
         "No exact FQBN has been enabled"},
        {"mapped docker", with(docker_config(), [](Config& c) { c.direct_mapped_exchange = true; }),
         "Direct mapped exchange requires WSL"},
        {"mapped wsl", with(wsl_config(), [](Config& c) { c.direct_mapped_exchange = true; }), ""},
        {"sandbox", sandbox_config(), ""},
        {"sandbox without installation",
         with(sandbox_config(), [](Config& c) { c.context = "/no/such/lab"; }),
         "Local worker launcher unavailable"},
        {"sandbox relative installation", with(sandbox_config(), [](Config& c) { c.context = "usr"; }),
         "Local worker launcher unavailable"},
        {"sandbox identifier", with(sandbox_config(), [](Config& c) { c.container = "a b"; }),
         "Invalid local worker identifier"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto scope = check_worker_scope(row.config);
        // Has to be an ASSERT: it ends the test before error() is read from a result that holds no
        // error.
        ASSERT_EQ(scope.has_value(), row.error.empty());
        if (!row.error.empty()) {
            EXPECT_EQ(scope.error().message, row.error);
        }
    }
}

// Docker needs no translation: the operation follows "--context default" word for word, including
// the braces of the format string.
TEST(LinuxWorkerTransport, DockerPassesTheOperationAfterItsContextWithoutEnvironmentEndpoints) {
    auto command = worker_transport_command(docker_config(),
                                            {"inspect", "--format", "{{.State.Running}}", "zarn-worker"});
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(command->program, "/bin/sh");
    EXPECT_EQ(command->arguments, (Arguments{"--context", "default", "inspect", "--format",
                                             "{{.State.Running}}", "zarn-worker"}));
    // Stops the test before the entries are indexed, and also proves that no third variable is
    // touched.
    ASSERT_EQ(command->environment.size(), 2u);
    EXPECT_EQ(command->environment[0].name, "DOCKER_HOST");
    EXPECT_EQ(command->environment[1].name, "DOCKER_CONTEXT");
    // Both entries carry a name without a value, which is how the command keeps an endpoint or
    // context set in the environment from applying.
    EXPECT_FALSE(command->environment[0].value || command->environment[1].value);
}

TEST(LinuxWorkerTransport, WslRunsOnlyTheTranslatedForms) {
    // Compared as whole text, so a change to the script in the transport must be repeated here.
    // The two paths reach it through sys.argv and never become part of the Python source. It
    // insists on a source folder and a target that does not exist yet, which copytree then
    // creates.
    const std::string copy =
        "import shutil,sys; from pathlib import Path; a,b=map(Path,sys.argv[1:]); assert a.is_dir() and not "
        "b.exists(); shutil.copytree(a,b)";
    // The distribution, user and working folder come from the configuration and the transport, not
    // from the operation. With "--exec" the program starts without a shell, so its arguments are
    // not expanded or split again.
    const Arguments prefix{"-d", "ZarnLab", "-u", "root", "--cd", "/lab", "--exec"};
    struct Row {
        Arguments operation;
        Arguments tail;     // after the prefix
        std::string error;  // empty: translated
    };
    // For "exec", the optional "-i" and the target name are dropped and the rest becomes the tail;
    // the name must match exactly, so "zarnlab" fails, and a program must follow it. For "cp", the
    // side that starts with "ZarnLab:" decides the direction: staging goes into a folder under
    // /tmp, export comes from its "export" folder. A ".." is refused on either side.
    const std::vector<Row> rows = {
        {{"exec", "-i", "ZarnLab", "python3", "/tmp/zarn-product-1/product_worker.py", "/tmp/zarn-product-1"},
         {"python3", "/tmp/zarn-product-1/product_worker.py", "/tmp/zarn-product-1"},
         ""},
        {{"exec", "ZarnLab", "python3", "-c", "x"}, {"python3", "-c", "x"}, ""},
        {{"exec", "Other", "python3"}, {}, "Invalid WSL execution target"},
        {{"exec", "zarnlab", "python3"}, {}, "Invalid WSL execution target"},
        {{"exec", "ZarnLab"}, {}, "Invalid WSL execution target"},
        {{"exec", "-i", "ZarnLab"}, {}, "Invalid WSL execution target"},
        {{"cp", "\\\\?\\D:\\stage\\1", "ZarnLab:/tmp/zarn-product-1"},
         {"/usr/bin/python3", "-c", copy, "/mnt/d/stage/1", "/tmp/zarn-product-1"},
         ""},
        {{"cp", "ZarnLab:/tmp/zarn-product-1/export", "C:\\stage\\1\\artifacts\\sketch"},
         {"/usr/bin/python3", "-c", copy, "/tmp/zarn-product-1/export", "/mnt/c/stage/1/artifacts/sketch"},
         ""},
        {{"cp", "D:\\stage", "ZarnLab:/tmp/zarn-product-1/../../etc"}, {}, "Invalid WSL staging path"},
        {{"cp", "D:\\stage", "ZarnLab:/home/x"}, {}, "Invalid WSL staging path"},
        {{"cp", "ZarnLab:/tmp/zarn-product-1/out", "D:\\x"}, {}, "Invalid WSL export path"},
        {{"cp", "ZarnLab:/tmp/zarn-product-1/../export", "D:\\x"}, {}, "Invalid WSL export path"},
        {{"cp", "D:\\a", "D:\\b"}, {}, "WSL transfer must have exactly one local and one worker endpoint"},
        {{"cp", "D:\\a\\..\\b", "ZarnLab:/tmp/zarn-product-1"}, {}, "Unsafe WSL transfer path"},
        {{"cp", "a", "b", "c"}, {}, "Unsupported WSL transport operation"},
        {{"inspect", "ZarnLab"}, {}, "Unsupported WSL transport operation"},
        {{}, {}, "Unsupported WSL transport operation"},
    };
    for (const Row& row : rows) {
        // back() on an empty vector is undefined, so the row without words gets a label of its
        // own.
        SCOPED_TRACE(row.operation.empty() ? std::string("empty") : row.operation.back());
        auto command = worker_transport_command(wsl_config(), row.operation);
        if (!row.error.empty()) {
            ASSERT_FALSE(command);
            EXPECT_EQ(command.error().message, row.error);
            // A refused row has no command to compare, and its tail is left empty.
            continue;
        }
        ASSERT_TRUE(command) << command.error().message;
        Arguments expected = prefix;
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(command->arguments, expected);
    }
}

TEST(LinuxWorkerTransport, MapsOnlyPlainDrivePaths) {
    struct Row {
        std::string local;
        std::string expected;  // the mapped path or the error
    };
    // The drive letter is lowered and must be followed by a separator, so "D:" alone fails. The
    // last row passes its length, 6, because a plain literal would end at the zero byte and test
    // only "D:\a".
    const std::vector<Row> rows = {
        {"\\\\?\\D:\\a\\b", "/mnt/d/a/b"},
        {"c:/Users/x", "/mnt/c/Users/x"},
        {"\\\\server\\share\\x", "WSL transfer requires a local absolute drive path"},
        {"\\\\?\\", "WSL transfer requires a local absolute drive path"},
        {"D:", "WSL transfer requires a local absolute drive path"},
        {"1:\\a", "WSL transfer requires a local absolute drive path"},
        {"D:\\a\\..\\b", "Unsafe WSL transfer path"},
        {"D:\\a:b", "Unsafe WSL transfer path"},
        {std::string("D:\\a\0b", 6), "Unsafe WSL transfer path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.local);
        auto mapped = wsl_transfer_path(row.local);
        // One column serves both outcomes: a path that is wrongly mapped or wrongly refused shows
        // up as a text difference.
        EXPECT_EQ(mapped ? *mapped : mapped.error().message, row.expected);
    }
}

TEST(LinuxWorkerTransport, DecodesTheListInEitherEncoding) {
    // Writes each character as its byte followed by zero, which is little-endian UTF-16 for ASCII
    // text only.
    const auto utf16 = [](std::string_view ascii, bool mark) {
        std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
        for (char c : ascii) {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    };
    EXPECT_EQ(decode_wsl_list_output(utf16("Debian\r\nZarnLab\r\n", true)), "Debian\r\nZarnLab\r\n");
    // Without a mark the encoding has to be recognised from the bytes. Seven characters give 14
    // bytes and the "x" makes 15; the odd last byte is dropped.
    EXPECT_EQ(decode_wsl_list_output(utf16("ZarnLab", false) + "x"), "ZarnLab");
    // D800 is the first half of a surrogate pair with nothing after it, so it becomes one
    // replacement character. The explicit length keeps the zero byte in the input.
    EXPECT_EQ(decode_wsl_list_output(std::string("\xFF\xFE\x00\xD8", 4)), "\xEF\xBF\xBD");
    // The halves D83D and DE00 join to U+1F600, which takes four bytes in UTF-8; decoding them one
    // by one would give two replacement characters.
    EXPECT_EQ(decode_wsl_list_output(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80");
    // Repeated marks at the start are all removed, or the first distribution name would not
    // compare equal.
    EXPECT_EQ(decode_wsl_list_output("\xEF\xBB\xBF\xEF\xBB\xBFZarnLab\n"), "ZarnLab\n");
    EXPECT_EQ(decode_wsl_list_output("Zarn\xFFLab"), "Zarn\xEF\xBF\xBDLab");
}

// A launcher that runs `script`, so the short commands run for real without a Docker daemon.
Config scripted_launcher(const zarn::testing::TempDir& temp, std::string_view script) {
    // The file name is fixed, so a second call with the same folder replaces the script; run one
    // launcher to its end before making the next.
    const std::filesystem::path launcher = temp / "docker";
    zarn::testing::write_file(launcher, "#!/bin/sh\n" + std::string(script));
    // The script is started as a program, which needs the execute permission as well as its "#!"
    // line.
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    Config config = docker_config();
    config.docker_path = launcher.string();
    return config;
}

TEST(LinuxWorkerTransport, ACommandPastItsLimitIsATimeoutAndItsOutputIsKeptOtherwise) {
    zarn::testing::TempDir temp;
    // The script sleeps far longer than the limit, so a result after about one second can only
    // come from the limit.
    const auto late = run_worker_transport_with_timeout(scripted_launcher(temp, "sleep 30\n"), {"inspect"},
                                                        std::chrono::seconds(1));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Linux worker transport timeout");

    // Exit status 3 still counts as an answer: the call succeeds and hands the status over with
    // both streams apart. Echoing "$@" shows the arguments as the launcher really received them.
    const auto answered =
        run_worker_transport_with_timeout(scripted_launcher(temp, "echo \"$@\"; echo refused >&2; exit 3\n"),
                                          {"inspect", "x"}, std::chrono::seconds(30));
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(answered->status.code, 3);
    EXPECT_EQ(answered->standard_output, "--context default inspect x\n");
    EXPECT_EQ(answered->standard_error, "refused\n");
}

TEST(LinuxWorkerTransport, TheWorkerOutputKeepsWholeLinesUpTo64KiB) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    platform::process::Fd read_end(ends[0]);
    // 100 lines of 1001 bytes exceed what a Linux pipe holds by default, so writing needs a thread
    // beside the reader. The write end moves into the closure and is closed with it; if it stayed
    // open here, the reader would never see the end of the stream.
    std::thread writer([fd = platform::process::Fd(ends[1])] {
        const std::string line = std::string(999, 'x') + "\r\n";
        for (int i = 0; i < 100; ++i) {
            (void)platform::fs::write_all(fd, line);
        }
        (void)platform::fs::write_all(fd, "last without end");
    });
    const auto text = read_worker_stdout_lines(read_end);
    // Joining before the read would hang, with the writer blocked on a full pipe.
    writer.join();
    ASSERT_TRUE(text);
    // 66 lines of 1000 bytes reach 65536; every later line is dropped, the rest were read all the same.
    EXPECT_EQ(text->size(), 66U * 1000U);
    EXPECT_EQ(text->substr(0, 1000), std::string(999, 'x') + "\n");
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
