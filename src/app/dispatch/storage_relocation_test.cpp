/*
 * Tests the storage commands at three levels: the computed status and command line without a child
 * process, output and exit handling with a shell script in place of the runtime, and whole moves
 * with the real storage script under node. The fixture keeps configuration, installation and data
 * below one temporary folder and steers the code through its environment map. It also replaces the
 * exit callback, so a scheduled move records its exit instead of ending the test process. Tests
 * that need node name it as a required tool first.
 */
#include "app/dispatch/storage_relocation.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dispatch/test_context.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::dispatch {
namespace {

using zarn::testing::read_file;
using zarn::testing::write_file;

// A call that wrongly succeeds yields "succeeded", so the comparison fails with a readable text
// instead of reading an error that is not there.
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? "succeeded" : result.error().message;
}

class StorageTest : public ::testing::Test, protected TestCommandContext {
protected:
    StorageTest() {
        // The code is stored before the flag, so a test that has seen `exited` turn true can read
        // the final `exit_code`.
        context.exit_application = [this](int code) {
            exit_code = code;
            exited = true;
        };
        // Only the folder is made here. The configuration file is absent until a test writes it,
        // and the marker is looked for in this same folder.
        environment["ZARN_STORAGE_CONFIG_PATH"] = (temp / "launcher/storage.json").string();
        std::filesystem::create_directories(temp / "launcher");
    }

    // An installation whose engine folder holds our storage script and a link to Debian's node.
    void install_script() {
        // Meant to be called once per test, because creating the link and copying the script both
        // fail if the names already exist.
        std::filesystem::path install = temp / "install";
        std::filesystem::create_directories(install / "engine/runtime");
        std::filesystem::create_directories(install / "engine/scripts");
        std::filesystem::create_symlink(zarn::testing::find_tool("node"), install / k_storage_runtime);
        // The script is copied from the source tree, so these tests exercise the real one and
        // notice when it and the application drift apart.
        std::filesystem::copy_file(
            ::zarn::testing::source_dir() / "src/app/dispatch/storage_script/storage-cli.mjs", install / k_storage_script);
        environment["ZARN_INSTALL_ROOT"] = install.string();
    }

    // A fake runtime that is a shell script, for exit-code and output handling.
    void install_fake_runtime(std::string_view body) {
        // May be called again within a test: existing folders are accepted and the runtime is
        // written anew. No storage script is put in place; the fake only receives its path as an
        // argument.
        std::filesystem::path install = temp / "install";
        std::filesystem::create_directories(install / "engine/runtime");
        write_file(install / k_storage_runtime, "#!/bin/sh\n" + std::string(body));
        // The runtime is started directly as a program, so the file needs its execute permission.
        std::filesystem::permissions(install / k_storage_runtime, std::filesystem::perms::owner_all);
        environment["ZARN_INSTALL_ROOT"] = install.string();
    }

    void write_config(std::string_view text) { write_file(temp / "launcher/storage.json", text); }

    // Folds success and failure into one string, so a single table can expect either JSON or an
    // error. The comparison is textual, which makes the order of the members count.
    std::string status_text() {
        auto status = storage_status(context.environment);
        return status ? json::write(*status) : "error: " + status.error().message;
    }

    // Atomic because storage_schedule calls the exit callback from a pool thread while the test
    // thread polls. The initial -1 differs from the 0 a scheduled exit passes.
    std::atomic<bool> exited{false};
    std::atomic<int> exit_code{-1};
};

TEST_F(StorageTest, StatusAddsExternalAssetsAndPending) {
    struct Row {
        std::string_view config;
        std::string_view expected;
    };
    // The computed members are appended, except where the file already has one: the stored
    // "pending" keeps its place and only its value changes, so "externalAssets" lands after it.
    // With "projects" alone, "assets" and "root" are both missing and count as equal.
    const std::vector<Row> rows = {
        {R"({"root":"/d","assets":"/d","temp":"/t"})",
         R"({"root":"/d","assets":"/d","temp":"/t","externalAssets":false,"pending":false})"},
        {R"({"root":"/d"})", R"({"root":"/d","externalAssets":true,"pending":false})"},
        {R"({"projects":"/p"})", R"({"projects":"/p","externalAssets":false,"pending":false})"},
        {R"({"root":"/d","assets":"/a","pending":"x"})",
         R"({"root":"/d","assets":"/a","pending":false,"externalAssets":true})"},
        {"null", R"({"externalAssets":false,"pending":false})"},
        {"[1]", "error: storage configuration is not a JSON object"},
        {"{", "error: EOF while parsing an object at line 1 column 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.config);
        write_config(row.config);
        EXPECT_EQ(status_text(), row.expected);
    }
    // The marker appears only after the table, since the rows expect "pending" to be false.
    write_file(temp / "launcher" / k_storage_pending_marker, "{}");
    write_config(R"({"root":"/d","assets":"/d"})");
    EXPECT_EQ(status_text(), R"({"root":"/d","assets":"/d","externalAssets":false,"pending":true})");
}

TEST_F(StorageTest, EveryCommandNeedsTheLauncher) {
    environment.clear();
    // Plan and schedule ask for the update slot before they look for the configuration path, so
    // without an active home page they would fail with a different message.
    update.home_page_active = true;
    EXPECT_EQ(error_of(storage_status(context.environment)), k_storage_needs_launcher);
    EXPECT_EQ(error_of(storage_cancel(context)), k_storage_needs_launcher);
    EXPECT_EQ(error_of(storage_plan(context, "/x", false)), k_storage_needs_launcher);
    EXPECT_EQ(error_of(storage_schedule(context, "/x", false)), k_storage_needs_launcher);
    // A failure after the slot was taken must give it back, or later update operations would stay
    // refused.
    EXPECT_FALSE(update.busy);
    EXPECT_FALSE(is_storage_change_pending(context.environment));
}

// Only builds the command and starts nothing, so the paths need not exist.
TEST_F(StorageTest, ScriptCommandLines) {
    auto with_target = storage_cli_command("/opt/zarn", "/cfg/storage.json", "plan", "/new", true);
    EXPECT_EQ(with_target.program, "/opt/zarn/engine/runtime/node");
    EXPECT_EQ(with_target.arguments, (std::vector<std::string>{"/opt/zarn/engine/scripts/storage-cli.mjs",
                                                               "plan", "/new", "/opt/zarn", "true"}));
    ASSERT_EQ(with_target.environment.size(), 1u);
    EXPECT_EQ(with_target.environment[0].name, "ZARN_STORAGE_LOCATOR");
    EXPECT_EQ(with_target.environment[0].value, "/cfg/storage.json");
    // With no target the arguments end after the operation; the false given here does not appear.
    auto cancel = storage_cli_command("/opt/zarn", "/cfg/storage.json", "cancel", std::nullopt, false);
    EXPECT_EQ(cancel.arguments,
              (std::vector<std::string>{"/opt/zarn/engine/scripts/storage-cli.mjs", "cancel"}));
}

TEST_F(StorageTest, ScriptFailuresBecomeTheirTexts) {
    // The fixture sets the configuration path but no installation folder, so the lookup of that
    // folder is the first step to fail.
    EXPECT_EQ(error_of(storage_cancel(context)), k_storage_missing_install_root);

    // The folder has no runtime in it, so the child cannot be started and the system's own text
    // comes back.
    environment["ZARN_INSTALL_ROOT"] = (temp / "empty-install").string();
    EXPECT_EQ(error_of(storage_cancel(context)), "No such file or directory");

    // The fake writes blanks and a tab before the message and a blank and a newline after it; the
    // caller gets the bare message.
    install_fake_runtime("printf '  \\t the disk is full \\n' >&2\nexit 1\n");
    EXPECT_EQ(error_of(storage_cancel(context)), "the disk is full");

    // An exit code of 0 is not enough, as the output must also parse. The parser takes "n" as the
    // start of null and stops at the "o" in column 2.
    install_fake_runtime("printf 'not json'\n");
    EXPECT_EQ(error_of(storage_cancel(context)), "expected ident at line 1 column 2");

    // printf repeats its format for each argument, giving script path, operation and locator each
    // followed by "|", and sed adds the quotes that make the line a JSON string. The echo thus
    // shows what really reached the child, by argument and by environment.
    install_fake_runtime("printf '%s|' \"$@\" \"$ZARN_STORAGE_LOCATOR\" | sed 's/.*/\"&\"/'\n");
    auto echoed = storage_cancel(context);
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ(echoed->as_string(), (temp / "install" / k_storage_script).string() + "|cancel|" +
                                       environment["ZARN_STORAGE_CONFIG_PATH"] + "|");
}

// The steps build on each other: planning leaves nothing behind, scheduling creates the marker,
// the marker blocks a further plan, and cancelling removes it.
TEST_F(StorageTest, PlanScheduleAndCancelThroughTheStorageScript) {
    ZARN_REQUIRE_TOOL("node");
    install_script();
    std::filesystem::create_directories(temp / "data/state");
    // These five bytes are the whole content of the data folder and reappear as "totalBytes" in
    // the plan.
    write_file(temp / "data/state/a.json", "12345");
    write_config(
        fmt::format(R"({{"root":"{}","assets":"{}"}})", (temp / "data").string(), (temp / "data").string()));
    const std::string target = (temp / "moved").string();

    // The slot is refused until the page reports its home page.
    EXPECT_EQ(error_of(storage_plan(context, target, false)), k_update_needs_home_page);
    update.home_page_active = true;

    auto plan = storage_plan(context, target, false);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->as_object().find("target")->as_string(), target);
    EXPECT_EQ(*plan->as_object().find("includeExternal"), json::Value{false});
    EXPECT_EQ(*plan->as_object().find("totalBytes"), json::Value{5});
    // The slot is held only while the plan is made, so the calls below can take it again.
    EXPECT_FALSE(update.busy);

    EXPECT_EQ(error_of(storage_plan(context, (temp / "data/inner").string(), false)),
              "目标目录不能位于当前数据目录内");
    // The application's check lets a relative path through, so this text comes from the script.
    EXPECT_EQ(error_of(storage_plan(context, "relative", false)), "目标目录必须是绝对路径");
    // A link to the data folder leads into it: a target there is refused before anything is planned.
    std::filesystem::create_symlink(temp / "data", temp / "alias");
    EXPECT_EQ(error_of(storage_plan(context, (temp / "alias/inner").string(), false)),
              "目标目录不能位于当前数据目录内");
    // The link itself resolves to the data folder, so it counts as the same folder and not as one
    // inside it.
    EXPECT_EQ(error_of(storage_plan(context, (temp / "alias").string(), false)), "目标目录与当前数据目录相同");
    // These are refused by the application's own check, before the script is started.
    for (const char* system : {"/", "/usr/zarn", "/etc/zarn"}) {
        SCOPED_TRACE(system);
        EXPECT_EQ(error_of(storage_plan(context, system, false)),
                  fmt::format("数据目录不能是系统文件夹或主目录 / A data folder cannot be a system folder or the "
                              "home folder: '{}'",
                              system));
    }

    auto scheduled = storage_schedule(context, target, false);
    ASSERT_TRUE(scheduled) << scheduled.error().message;
    EXPECT_TRUE(is_storage_change_pending(context.environment));
    auto marker = json::parse(read_file(temp / "launcher" / k_storage_pending_marker));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->as_object().find("target")->as_string(), target);
    // The exit comes from a pool thread after a delay, so the test polls for it instead of
    // expecting it on return.
    ASSERT_TRUE(zarn::testing::eventually([&] { return exited.load(); }));
    EXPECT_EQ(exit_code, 0);

    // While the move is pending the slot is refused; cancel does not need it.
    EXPECT_EQ(error_of(storage_plan(context, target, false)), k_storage_move_scheduled);
    auto cancelled = storage_cancel(context);
    ASSERT_TRUE(cancelled) << cancelled.error().message;
    EXPECT_EQ(*cancelled->as_object().find("cancelled"), json::Value{true});
    EXPECT_FALSE(is_storage_change_pending(context.environment));
}

// The three kinds of work share one refusal text, so each is held in its own block and the others
// are idle; otherwise a refusal would not show which check caused it.
TEST_F(StorageTest, ScheduleWaitsForActiveWork) {
    ZARN_REQUIRE_TOOL("node");
    install_script();
    update.home_page_active = true;
    write_config(fmt::format(R"({{"root":"{}"}})", (temp / "data").string()));
    {
        auto build =
            engine::processes::register_foreground_build(foreground, "8f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");
        ASSERT_TRUE(build) << build.error().message;
        EXPECT_EQ(error_of(storage_schedule(context, (temp / "moved").string(), false)),
                  k_storage_work_active);
        // The work check runs after the slot is taken, so a refusal has to release it.
        EXPECT_FALSE(update.busy);
    }
    {
        auto upload = engine::processes::begin_upload_session(context.upload);
        ASSERT_TRUE(upload);
        EXPECT_EQ(error_of(storage_schedule(context, (temp / "moved").string(), false)),
                  k_storage_work_active);
    }
    {
        // The child has to be running still when the check counts it, hence a sleep far longer
        // than the call takes.
        auto child = engine::processes::spawn_registered_install_process(
            context.install, platform::process::make_command("sleep", {"30"}), "library install",
            engine::processes::InstallProcessKind::cli_command);
        ASSERT_TRUE(child) << child.error().message;
        EXPECT_EQ(error_of(storage_schedule(context, (temp / "moved").string(), false)),
                  k_storage_work_active);
        EXPECT_FALSE(update.busy);
    }
    // The refusals came before the script was run, so there is neither a marker nor an exit.
    EXPECT_FALSE(is_storage_change_pending(context.environment));
    EXPECT_FALSE(exited);
}

// The application's check and the storage script, which the launcher runs before the application,
// hold a target to one rule, each in its own process: the path it resolves to (links, ".." after a
// link, /proc's magic links) and, for a folder still to be made, the folder it would be made in.
TEST_F(StorageTest, TheApplicationAndTheScriptJudgeATargetOnThePathItResolvesTo) {
    ZARN_REQUIRE_TOOL("node");
    install_script();
    write_config(
        fmt::format(R"({{"root":"{}","assets":"{}"}})", (temp / "data").string(), (temp / "data").string()));
    std::filesystem::create_directories(temp / "data");
    std::filesystem::create_directories(temp / "good");
    std::filesystem::create_directories(temp / "mine");
    std::filesystem::create_directory_symlink("/etc", temp / "etc-link");
    std::filesystem::create_directory_symlink("/usr/share", temp / "usr-share-link");
    std::filesystem::create_directory_symlink(temp / "good", temp / "good-link");
    // Another user's folder anyone may write to, and one of the user's own that others may write to.
    std::filesystem::create_directories(temp / "theirs");
    // Giving a folder to another user takes root's rights, so the test stops here when run without
    // them.
    ASSERT_EQ(::chown((temp / "theirs").c_str(), 65534, 65534), 0);
    // The mode is set explicitly because the umask would strip the write bits from a newly made
    // folder.
    ASSERT_EQ(::chmod((temp / "theirs").c_str(), 0777), 0);
    std::filesystem::create_directories(temp / "shared");
    ASSERT_EQ(::chmod((temp / "shared").c_str(), 0777), 0);
    struct stat system_temp {};
    ASSERT_EQ(::stat("/tmp", &system_temp), 0);
    // The row with a new folder below /tmp relies on this, so a differently set up machine stops
    // here with a clear reason.
    ASSERT_NE(system_temp.st_mode & S_IWOTH, 0u) << "/tmp is expected to be open to every user";

    enum class Judged { accepted, system_folder, other_users, open_to_others };
    // `resolved` matters only for accepted rows and stays empty otherwise. In
    // "usr-share-link/../zarn" the ".." applies after the link: /usr/share/../zarn is /usr/zarn,
    // while shortening the text first would give a harmless folder beside the link. The row that
    // climbs out of "good" needs enough ".." to reach the root; surplus ones stay there.
    const struct {
        const char* name;
        std::string target;
        Judged judged;
        std::string resolved;
    } cases[] = {
        {"a folder of the process's working folder", "/proc/self/cwd/zarn-data", Judged::system_folder, ""},
        {"a folder through /proc's root link", "/proc/self/root" + (temp / "mine").string(), Judged::system_folder,
         ""},
        {"a folder below a link to a system folder", (temp / "etc-link/zarn").string(), Judged::system_folder, ""},
        {"'..' after a link, which leads up from where the link led", (temp / "usr-share-link/../zarn").string(),
         Judged::system_folder, ""},
        {"'..' leaving a good folder for /etc", (temp / "good/new/../../../../../../../../etc/zarn").string(),
         Judged::system_folder, ""},
        {"a new folder in another user's open folder", (temp / "theirs/new").string(), Judged::other_users, ""},
        {"a new folder in the system's temporary folder",
         "/tmp/zarn-never-made-" + temp.path().filename().string(), Judged::open_to_others, ""},
        {"the user's folder others may write to", (temp / "shared").string(), Judged::open_to_others, ""},
        {"a new folder in it", (temp / "shared/new").string(), Judged::open_to_others, ""},
        {"a deep new folder in a good folder", (temp / "good/a/b/c").string(), Judged::accepted,
         (temp / "good/a/b/c").string()},
        {"the user's own empty folder", (temp / "mine").string(), Judged::accepted, (temp / "mine").string()},
        {"a new folder below a link to a good folder", (temp / "good-link/new").string(), Judged::accepted,
         (temp / "good/new").string()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string refusal;
        switch (row.judged) {
            case Judged::accepted:
                break;
            case Judged::system_folder:
                refusal = "数据目录不能是系统文件夹或主目录 / A data folder cannot be a system folder or the home folder: '";
                break;
            case Judged::other_users:
                refusal = "数据目录不属于当前用户 / A data folder must belong to the current user: '";
                break;
            case Judged::open_to_others:
                refusal = "数据目录不能是其他用户可写入的文件夹，也不能建在其中 / A data folder cannot be a folder other "
                          "users can write to, nor be made in one: '";
                break;
        }
        if (!refusal.empty()) {
            // Both sides quote the target as it was given, not as resolved, so one expected text
            // serves both comparisons.
            refusal += row.target + "'";
        }
        const auto checked = check_data_folder(row.target);
        EXPECT_EQ(checked ? "" : checked.error().message, refusal) << "the application's check";
        // Calls the script runner directly, because storage_plan would apply the application's
        // check first and the script's own judgement would never show.
        const auto plan = run_storage_cli(context, "plan", row.target, false);
        EXPECT_EQ(plan ? "" : plan.error().message, refusal) << "the storage script";
        // The script plans with the resolved path: a target of "good-link/new" comes back as
        // "good/new".
        if (plan && row.judged == Judged::accepted) {
            EXPECT_EQ(plan->as_object().find("target")->as_string(), row.resolved);
        }
    }
    // Judging a target must not create it, neither in the other user's folder nor in the system's
    // temporary one. The name below /tmp includes that of this test's own folder, so it does not
    // clash with another run.
    EXPECT_TRUE(std::filesystem::is_empty(temp / "theirs"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/zarn-never-made-" + temp.path().filename().string()));
}

}  // namespace
}  // namespace zarn::app::dispatch
