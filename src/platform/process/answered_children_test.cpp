/*
 * Checks with real processes that a kept child is killed and reaped by each way of ending it, and
 * reaped without any call when it exits by itself. Children are spawned, their pids noted, then
 * handed to a keeper; afterwards the process table shows what is left of them.
 */
#include "platform/process/answered_children.hpp"

#include <gtest/gtest.h>

#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::process {
namespace {

ChildProcess started_tree(const std::filesystem::path& pid_file) {
    auto child = ChildProcess::spawn(make_command("sh", {"-c", testing::tree_script(pid_file)}));
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
}

TEST(AnsweredChildren, WhatNextWorksUnderTheKeyOrTheKeepersEndEndsTheWholeTree) {
    // The next work under a key, the next child kept under it and the keeper's end each kill the held
    // tree, also its members in other sessions, and reap it; a child under another key runs on.
    testing::TempDir folder;
    testing::ProcessSweeper sweeper;
    // Each round has its own keeper and pid files, such as "end-held" and "end-other", so no round
    // reads the pids of another.
    const std::vector<std::string> endings{"end", "keep", "end_all", "drop"};
    for (const std::string& ending : endings) {
        SCOPED_TRACE(ending);
        const std::filesystem::path held_pids = folder / (ending + "-held");
        const std::filesystem::path other_pids = folder / (ending + "-other");
        auto keeper = std::make_unique<AnsweredChildren>();
        ChildProcess held = started_tree(held_pids);
        // Read before the move, since the keeper owns the child afterwards.
        const pid_t held_root = static_cast<pid_t>(held.pid());
        keeper->keep("build", std::move(held));
        const std::vector<pid_t> tree = testing::wait_for_pids(held_pids, 5);
        // Handed over before the ASSERT, which leaves the test at once when it fails.
        sweeper.add(tree);
        ASSERT_EQ(tree.size(), 5U);
        ChildProcess other = started_tree(other_pids);
        const pid_t other_root = static_cast<pid_t>(other.pid());
        keeper->keep("other build", std::move(other));
        sweeper.add(testing::wait_for_pids(other_pids, 5));
        if (ending == "end") {
            keeper->end("build");
        } else if (ending == "keep") {
            // The new child differs from the held one only in being short-lived; storing it under
            // the same key is what displaces the tree.
            auto next = ChildProcess::spawn(make_command("true", {}));
            ASSERT_TRUE(next.has_value());
            keeper->keep("build", std::move(*next));
        } else if (ending == "end_all") {
            keeper->end_all();
        } else {
            keeper.reset();
        }
        for (const pid_t pid : tree) {
            EXPECT_TRUE(testing::wait_until_gone(pid)) << pid;
        }
        // Checked without waiting: each ending destroys the held entry, which joins its reaper
        // thread, so the root is already reaped when the call returns. A zombie would still have
        // its entry.
        EXPECT_FALSE(process_entry(held_root).has_value()) << "left unreaped";
        // "end" and "keep" touch one key, so the other tree lives on; "end_all" and "drop" take
        // both.
        EXPECT_EQ(testing::process_alive(other_root), ending == "end" || ending == "keep");
    }
}

TEST(AnsweredChildren, AChildThatEndsOnItsOwnIsReapedAtOnce) {
    AnsweredChildren keeper;
    auto child = ChildProcess::spawn(make_command("true", {}));
    ASSERT_TRUE(child.has_value());
    const pid_t pid = static_cast<pid_t>(child->pid());
    keeper.keep("build", std::move(*child));
    // Polled because the reaping happens on the keeper's thread; the keeper is still alive here,
    // so its destructor cannot be what reaped the child.
    EXPECT_TRUE(testing::eventually([&] { return !process_entry(pid).has_value(); }));
}

}  // namespace
}  // namespace zarn::platform::process
