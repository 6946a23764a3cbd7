#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::update {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

// A per-user installation whose launcher runs our storage script with the system's Node.js and a
// stand-in corvane that notes the data folder it was given; its third run fails, which bounds a
// launcher that would start it again and again.
class LauncherStorage : public ::testing::Test {
protected:
    LauncherStorage() {
        const fs::path tree = home() / "1.0.76";
        install(zarn::testing::source_dir() / "src/app/update/helper/launcher.sh", tree / "bin" / "zarn-lab");
        install(zarn::testing::source_dir() / "src/app/dispatch/storage_script/storage-cli.mjs",
                tree / "engine" / "scripts" / "storage-cli.mjs");
        write_program(tree / "engine" / "runtime" / "node", "#!/bin/sh\nexec node \"$@\"\n");
        write_program(tree / "bin" / "corvane", fmt::format(R"sh(#!/bin/sh
echo "$ZARN_V91_DATA_ROOT" >> '{0}'
[ "$(wc -l < '{0}')" -lt 3 ]
)sh",
                                                          runs().string()));
        fs::create_directory_symlink("1.0.76", home() / "current");
        fs::create_directories(data() / "state");
        fs::create_directories(user_home());
        write_file(data() / "state" / "a.json", "12345");
        write_file(home() / "storage.json",
                   fmt::format(R"({{"root":"{0}","assets":"{0}","previousRoots":[]}})", data().string()));
    }

    static void install(const fs::path& from, const fs::path& to) {
        write_program(to, read_file(from));
    }
    static void write_program(const fs::path& to, const std::string& text) {
        write_tree_file(to, text);
        fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
    }

    zarn::testing::FinishedRun launch() {
        return zarn::testing::run_to_end(home() / "current" / "bin" / "zarn-lab", {},
                                         {{"XDG_RUNTIME_DIR", temp.path().string()}, {"HOME", user_home().string()}});
    }

    // A schedule that moves the data folder to `to`, as the storage script writes one.
    void schedule_move(const fs::path& to) const {
        write_file(marker(), fmt::format(R"({{"current":{{"root":"{0}","assets":"{0}"}},
            "moves":[{{"kind":"root","from":"{0}","to":"{1}"}}],"next":{{"root":"{1}","assets":"{1}"}}}})",
                                         data().string(), to.string()));
    }

    fs::path home() const { return temp / "home"; }
    fs::path data() const { return temp / "data"; }
    fs::path runs() const { return temp / "runs"; }
    fs::path marker() const { return home() / "storage-pending.json"; }
    fs::path user_home() const { return temp / "user-home"; }

    zarn::testing::TempDir temp;
};

// A marker the script did not write and cannot remove: the launcher says so and starts nothing,
// rather than starting the program again after every quit.
TEST_F(LauncherStorage, AMarkerThatCannotBeRemovedStopsTheLauncherWithAMessage) {
    ZARN_REQUIRE_TOOL("node");
    fs::create_directories(marker() / "inside");
    const auto run = launch();
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.standard_error.find("无法移除待执行的迁移标记 " + marker().string()), std::string::npos)
        << run.standard_error;
    EXPECT_FALSE(fs::exists(runs())) << read_file(runs());
    EXPECT_TRUE(fs::is_directory(marker() / "inside"));
    EXPECT_EQ(read_file(data() / "state" / "a.json"), "12345");
}

// A schedule whose move takes another folder than the configured data folder moves nothing.
TEST_F(LauncherStorage, AScheduledMoveOfAnotherFolderThanTheDataFolderIsRefused) {
    ZARN_REQUIRE_TOOL("node");
    const fs::path documents = temp / "Documents";
    write_tree_file(documents / "letter.txt", "dear");
    const fs::path moved = temp / "moved";
    for (const std::string kind : {"root", "assets"}) {
        SCOPED_TRACE(kind);
        write_file(marker(), fmt::format(R"({{"current":{{"root":"{0}","assets":"{0}"}},
            "moves":[{{"kind":"{3}","from":"{1}","to":"{2}"}}],"next":{{"root":"{2}","assets":"{2}"}}}})",
                                         data().string(), documents.string(), moved.string(), kind));
        fs::remove(runs());
        const auto run = launch();
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        EXPECT_NE(run.standard_error.find("待执行的迁移与当前数据目录不符"), std::string::npos) << run.standard_error;
        EXPECT_EQ(read_file(documents / "letter.txt"), "dear");
        EXPECT_FALSE(fs::exists(moved));
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_EQ(read_file(runs()), data().string() + "\n");
        EXPECT_NE(read_file(home() / "storage.json").find(data().string()), std::string::npos);
    }
}

// A hand-edited schedule may name any destination: the launcher holds it to the data folder's own rule
// (no system folder, not the home or a folder holding it, no other user's folder, links resolved),
// moves nothing and starts on the data where it was.
TEST_F(LauncherStorage, AScheduledMovesDestinationIsHeldToTheDataFoldersRule) {
    ZARN_REQUIRE_TOOL("node");
    const std::string system = "数据目录不能是系统文件夹或主目录 / A data folder cannot be a system folder or the home folder: '";
    const std::string foreign = "数据目录不属于当前用户 / A data folder must belong to the current user: '";
    // System destinations where nothing can be made even by root, so that a launcher that moved
    // anyway could not leave the data there: /proc, /sys, and /etc, which is not empty.
    fs::create_directory_symlink("/proc", temp / "proc-link");
    fs::create_directory(temp / "theirs");
    ASSERT_EQ(::chown((temp / "theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((temp / "theirs").c_str(), 0777), 0);
    const std::string open = "数据目录不能是其他用户可写入的文件夹，也不能建在其中 / A data folder cannot be a folder other "
                             "users can write to, nor be made in one: '";
    const fs::path in_system_temp = "/tmp/zarn-never-made-" + temp.path().filename().string();
    const struct {
        const char* name;
        fs::path to;
        std::string refusal;
    } cases[] = {
        {"a system tree", "/etc", system},
        {"below a system tree", "/proc/zarn-data", system},
        {"below /sys", "/sys/zarn-data", system},
        {"the file system root", "/", system},
        {"the home", user_home(), system},
        {"a folder holding the home", temp.path(), system},
        {"a link into a system tree", temp / "proc-link" / "zarn", system},
        {"another user's folder", temp / "theirs", foreign},
        {"a new folder in another user's open folder", temp / "theirs" / "new", foreign},
        {"a new folder in the system's temporary folder", in_system_temp, open},
        {"a folder of the script's working folder", "/proc/self/cwd/zarn-data", system},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        schedule_move(c.to);
        fs::remove(runs());
        const auto run = launch();
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        EXPECT_NE(run.standard_error.find(fmt::format("数据迁移未执行，数据仍在 {}：{}{}'", data().string(), c.refusal,
                                                      c.to.string())),
                  std::string::npos)
            << run.standard_error;
        EXPECT_EQ(read_file(data() / "state" / "a.json"), "12345");
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_EQ(read_file(runs()), data().string() + "\n");
        EXPECT_NE(read_file(home() / "storage.json").find(data().string()), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(user_home()));
    EXPECT_TRUE(fs::is_empty(temp / "theirs"));

    EXPECT_FALSE(fs::exists(in_system_temp));

    // A destination of the user's own is moved to as before, by the path it resolves to.
    fs::create_directory(temp / "mine");
    fs::create_directory_symlink(temp / "mine", temp / "mine-link");
    schedule_move(temp / "mine-link" / "moved");
    fs::remove(runs());
    const auto moved = launch();
    EXPECT_EQ(moved.exit_code, 0) << moved.standard_error;
    EXPECT_EQ(read_file(temp / "mine" / "moved" / "state" / "a.json"), "12345");
    EXPECT_EQ(read_file(runs()), (temp / "mine" / "moved").string() + "\n");
}

}  // namespace
}  // namespace zarn::app::update
