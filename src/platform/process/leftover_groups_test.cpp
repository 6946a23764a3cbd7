#include "platform/process/leftover_groups.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process/child_process.hpp"
#include "platform/process/process_tree.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::process {
namespace {

namespace stdfs = std::filesystem;

ChildProcess sleeper() {
    auto child = ChildProcess::spawn(make_command("sleep", {"60"}));
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
}

std::uint64_t start_time_of(pid_t pid) {
    return process_entry(pid).value().start_time;
}

std::string current_boot() {
    std::string text = testing::read_file("/proc/sys/kernel/random/boot_id");
    text.pop_back();
    return text;
}

TEST(LeftoverGroups, EndsOnlyGroupsProvablyOfARunThatIsGone) {
    testing::TempDir folder;
    ChildProcess recorded = sleeper();
    ChildProcess wrong_start = sleeper();
    ChildProcess unrecorded = sleeper();
    ChildProcess other_boot = sleeper();
    ChildProcess live_run = sleeper();
    // Ended and not reaped: a zombie is no leftover.
    auto ended = ChildProcess::spawn(make_command("true", {}));
    ASSERT_TRUE(ended.has_value());
    ASSERT_TRUE(ended->wait().has_value());
    const auto line = [](const ChildProcess& child, std::uint64_t offset = 0) {
        return fmt::format("{} {}\n", child.pid(), start_time_of(static_cast<pid_t>(child.pid())) + offset);
    };
    const pid_t self = ::getpid();
    const std::uint64_t self_start = start_time_of(self);
    // A run that is gone: our pid, but another start time.
    testing::write_file(
        folder / fmt::format("{}-{}", self, self_start + 1),
        "boot " + current_boot() + "\n" + line(recorded) + line(wrong_start, 1) + line(*ended) + "junk\n");
    testing::write_file(folder / fmt::format("{}-{}", self, self_start + 2),
                        "boot 00000000-0000-0000-0000-000000000000\n" + line(other_boot));
    // A run that was killed and waits to be reaped: it has ended all the same.
    ChildProcess of_unreaped_run = sleeper();
    testing::write_file(folder / fmt::format("{}-{}", ended->pid(), start_time_of(static_cast<pid_t>(ended->pid()))),
                        "boot " + current_boot() + "\n" + line(of_unreaped_run));
    // A run that still runs: this process.
    const stdfs::path live_record = folder / fmt::format("{}-{}", self, self_start);
    testing::write_file(live_record, "boot " + current_boot() + "\n" + line(live_run));

    EXPECT_EQ(end_leftover_child_groups(folder.path()), 2U);
    EXPECT_TRUE(testing::wait_until_gone(static_cast<pid_t>(recorded.pid())));
    EXPECT_TRUE(testing::wait_until_gone(static_cast<pid_t>(of_unreaped_run.pid())));
    for (const ChildProcess* spared : {&wrong_start, &unrecorded, &other_boot, &live_run}) {
        EXPECT_TRUE(testing::process_alive(static_cast<pid_t>(spared->pid()))) << spared->pid();
    }
    std::vector<stdfs::path> left;
    for (const auto& item : stdfs::directory_iterator(folder.path())) {
        left.push_back(item.path());
    }
    EXPECT_EQ(left, std::vector<stdfs::path>{live_record});
}

TEST(LeftoverGroups, TheRecordHoldsOnlyTheGroupsThatRun) {
    testing::TempDir folder;
    const stdfs::path records = folder / "groups";
    stdfs::path file;
    {
        auto record = ChildGroupRecord::start(records);
        ASSERT_TRUE(record.has_value()) << record.error().message;
        file = records / fmt::format("{}-{}", ::getpid(), start_time_of(::getpid()));
        ChildProcess kept = sleeper();
        std::optional<ChildProcess> ended = sleeper();
        EXPECT_NE(testing::read_file(file).find(fmt::format("\n{} ", ended->pid())), std::string::npos);
        ended.reset();
        EXPECT_EQ(testing::read_file(file), fmt::format("boot {}\n{} {}\n", current_boot(), kept.pid(),
                                                        start_time_of(static_cast<pid_t>(kept.pid()))));
    }
    EXPECT_FALSE(stdfs::exists(file));
    ChildProcess after = sleeper();
    EXPECT_TRUE(stdfs::is_empty(records));
}

// The records' folder is reached from its root with no link, as a sweep reaches its places: a link in
// the place of the folder, or of a folder on the way, leads neither the sweep nor the next record into
// the folder it names, and a record that is a link is removed as itself, its target left alone.
TEST(LeftoverGroups, NoLinkLeadsTheRecordsOutOfTheirFolder) {
    const pid_t self = ::getpid();
    const std::string gone_run = fmt::format("{}-{}", self, start_time_of(self) + 1);
    const std::string stale_write = ".x.zarn-write-00000000-0000-4000-8000-000000000000.tmp";
    enum class Link { folder, folder_on_the_way, record };
    const struct {
        const char* name;
        Link link;
    } rows[] = {
        {"the folder is a link", Link::folder},
        {"a folder on the way is a link", Link::folder_on_the_way},
        {"a record is a link", Link::record},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir temp;
        const stdfs::path outside = temp / "outside";
        stdfs::create_directories(outside);
        ChildProcess bystander = sleeper();
        const std::string record = fmt::format("boot {}\n{} {}\n", current_boot(), bystander.pid(),
                                               start_time_of(static_cast<pid_t>(bystander.pid())));
        testing::write_file(outside / gone_run, record);
        testing::write_file(outside / stale_write, "");
        stdfs::create_directories(temp / "root");
        fs::SweptFolder place{temp / "root", "groups"};
        switch (row.link) {
            case Link::folder:
                stdfs::create_directory_symlink(outside, temp / "root/groups");
                break;
            case Link::folder_on_the_way:
                stdfs::create_directory_symlink(outside, temp / "root/on-the-way");
                place.below = "on-the-way/groups";
                stdfs::create_directories(outside / "groups");
                break;
            case Link::record:
                stdfs::create_directories(temp / "root/groups");
                stdfs::create_symlink(outside / gone_run, temp / "root/groups" / gone_run);
                break;
        }
        const auto listing = [](const stdfs::path& folder) {
            std::set<std::string> names;
            for (const auto& item : stdfs::recursive_directory_iterator(folder)) {
                names.insert(item.path().lexically_relative(folder).string());
            }
            return names;
        };
        const std::set<std::string> before = listing(outside);

        EXPECT_EQ(end_leftover_child_groups(place), 0U);
        // Kept while the checks run: its end ends the groups of the children that still run.
        const auto recorded = ChildGroupRecord::start(place);

        EXPECT_EQ(recorded.has_value(), row.link == Link::record);
        EXPECT_EQ(listing(outside), before);
        EXPECT_EQ(testing::read_file(outside / gone_run), record);
        EXPECT_TRUE(testing::process_alive(static_cast<pid_t>(bystander.pid())));
        if (row.link == Link::record) {
            EXPECT_EQ(listing(temp / "root/groups"), std::set<std::string>{fmt::format("{}-{}", self, start_time_of(self))});
        }
    }
}

// Not a test of its own: the program that `AKilledRunTakesWhatItsChildrenStartedWithIt` starts and kills.
TEST(LeftoverGroups, DISABLED_RecordsAChildThatStartsAnother) {
    const char* folder = std::getenv("ZARN_TEST_GROUP_RECORD_FOLDER");
    ASSERT_NE(folder, nullptr);
    auto record = ChildGroupRecord::start(stdfs::path(folder));
    ASSERT_TRUE(record.has_value()) << record.error().message;
    // The shell stands for a compiler driver, its background child for the compiler the driver runs.
    const std::string pids = (stdfs::path(folder) / "pids").string();
    auto driver = ChildProcess::spawn(make_command(
        "sh", {"-c", fmt::format("sleep 600 & echo $! >> '{0}'; echo $$ >> '{0}'; wait", pids)}));
    ASSERT_TRUE(driver.has_value());
    ASSERT_TRUE(driver->wait().has_value());
}

TEST(LeftoverGroups, AKilledRunTakesWhatItsChildrenStartedWithIt) {
    testing::TempDir folder;
    ProcessCommand helper = make_command(
        stdfs::read_symlink("/proc/self/exe").string(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=LeftoverGroups.DISABLED_RecordsAChildThatStartsAnother"});
    helper.environment = {{"ZARN_TEST_GROUP_RECORD_FOLDER", folder.path().string()}};
    helper.stdout_mode = StreamMode::discard;
    auto program = ChildProcess::spawn(helper);
    ASSERT_TRUE(program.has_value());
    const std::vector<pid_t> pids = testing::wait_for_pids(folder / "pids", 2);
    ASSERT_EQ(pids.size(), 2U);
    testing::ProcessSweeper sweeper;
    sweeper.add(pids);
    ASSERT_TRUE(program->kill().has_value());
    ASSERT_EQ(program->wait().value().signal, SIGKILL);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(pid); }, std::chrono::seconds(60)))
            << pid;
    }
    // Its record is a leftover now, also while the killed run waits to be reaped, and goes at the next start.
    EXPECT_EQ(end_leftover_child_groups(folder.path()), 0U);
    std::vector<stdfs::path> left;
    for (const auto& item : stdfs::directory_iterator(folder.path())) {
        left.push_back(item.path().filename());
    }
    EXPECT_EQ(left, std::vector<stdfs::path>{"pids"});
}

}  // namespace
}  // namespace zarn::platform::process
