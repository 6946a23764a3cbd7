#include "app/shell/page_scope.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

namespace fs = std::filesystem;

class PageScopeTest : public ::testing::Test {
protected:
    PageScopeTest() {
        for (const char* folder : {"data", "projects", "later", "home/picked", "outside"}) {
            fs::create_directories(m_temp / folder);
        }
    }

    std::string refusal(const fs::path& path, std::string_view why) const {
        return "forbidden path: " + path.string() + ": " + std::string(why);
    }

    testing::TempDir m_temp;
    std::vector<fs::path> m_roots{m_temp / "projects"};
    PageScope m_scope{StandingScope{{m_temp / "data", "relative"}, [this] { return m_roots; }}};
};

TEST_F(PageScopeTest, ProjectRootsCountAsTheyAreWhenAsked) {
    const fs::path later = m_temp / "later/A.zarn";
    EXPECT_EQ(m_scope.check("main", later.string(), PathUse::read).error(), refusal(later, k_outside_scope_reason));
    m_roots.push_back(m_temp / "later");
    EXPECT_EQ(m_scope.check("main", later.string(), PathUse::read), fs::canonical(m_temp / "later") / "A.zarn");
}

TEST_F(PageScopeTest, APickCountsForItsWindowAlone) {
    const fs::path file = m_temp / "home/picked/a.ino";
    const fs::path beside = m_temp / "home/picked/b.ino";
    m_scope.add_picked("main", PickedPath{file, PickedPath::Kind::file});
    m_scope.add_picked("main", PickedPath{"relative.ino", PickedPath::Kind::file});
    EXPECT_TRUE(m_scope.check("main", file.string(), PathUse::read));
    EXPECT_EQ(m_scope.check("zarn-console-window", file.string(), PathUse::read).error(), refusal(file, k_outside_scope_reason));
    EXPECT_EQ(m_scope.check("main", beside.string(), PathUse::read).error(), refusal(beside, k_outside_scope_reason));
    m_scope.add_picked("zarn-console-window", PickedPath{m_temp / "home", PickedPath::Kind::folder});
    EXPECT_TRUE(m_scope.check("zarn-console-window", beside.string(), PathUse::read));
}

TEST_F(PageScopeTest, RefusalsSayWhy) {
    testing::write_file(m_temp / "outside/secret.txt", "x");
    fs::create_symlink(m_temp / "outside/secret.txt", m_temp / "projects/secret.ino");
    fs::create_symlink("/etc/passwd", m_temp / "projects/passwd.ino");
    m_scope.add_picked("main", PickedPath{"/etc/passwd", PickedPath::Kind::file});
    m_scope.add_picked("main", PickedPath{"/var/tmp", PickedPath::Kind::folder});
    const struct {
        std::string window;
        std::string path;
        std::string_view why;
    } rows[] = {
        {"main", "relative.ino", k_not_absolute_reason},
        {"main", (m_temp / "data").string() + std::string("\0/x", 3), k_not_absolute_reason},
        {"main", (m_temp / "projects/secret.ino").string(), k_outside_scope_reason},
        {"main", (m_temp / "projects/../outside/secret.txt").string(), k_outside_scope_reason},
        {"main", (m_temp / "projects/passwd.ino").string(), k_system_tree_reason},
        {"main", "/etc/passwd", k_system_tree_reason},
        {"main", "/var/tmp/x.zarn", k_system_tree_reason},
        {"main", "/dev/shm/x.zarn", k_system_tree_reason},
        {"stranger", (m_temp / "data/x.json").string(), k_outside_scope_reason},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.window + " " + row.path);
        EXPECT_EQ(m_scope.check(row.window, row.path, PathUse::read).error(), refusal(row.path, row.why));
    }
}

}  // namespace
}  // namespace zarn::app::shell
