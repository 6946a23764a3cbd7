/*
 * Covers the parsing and fallback rules on fixed texts with a made-up home, then the lookups that
 * read the environment and a real user-dirs.dirs in a temporary folder.
 */
#include "platform/dirs/user_dirs.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::dirs {
namespace {

using testing::ScopedEnvironment;

TEST(UserDirs, ParsesDocumentsEntry) {
    const std::filesystem::path home = "/home/ana";
    // The two double assignments belong together: a valid later one wins ("b" over "a"), while a
    // relative one is refused and leaves "a".
    const struct {
        const char* text;
        std::optional<std::filesystem::path> documents;
    } cases[] = {
        {"# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "/home/ana/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs\"\r\n", "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/ana"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"  ", "/home/ana/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", "/home/ana/b"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"relative\"", "/home/ana/a"},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/x\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", std::nullopt},
        {"XDG_DOCUMENTS_DIRS=\"$HOME/x\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_user_dirs_entry(c.text, "XDG_DOCUMENTS_DIR", home), c.documents);
    }
}

TEST(UserDirs, FallsBackToStandardFolders) {
    const std::filesystem::path home = "/home/ana";
    EXPECT_EQ(documents_dir_from(std::nullopt, home), "/home/ana/Documents");
    // A text that lacks the key counts the same as no text.
    EXPECT_EQ(documents_dir_from("XDG_MUSIC_DIR=\"$HOME/Music\"", home), "/home/ana/Documents");
    EXPECT_EQ(xdg_base_dir("/xdg/data", home, ".local/share"), "/xdg/data");
    // An empty variable does not start with a slash, so it falls back like an unset one.
    EXPECT_EQ(xdg_base_dir("", home, ".local/share"), "/home/ana/.local/share");
    EXPECT_EQ(xdg_base_dir("relative", home, ".config"), "/home/ana/.config");
    EXPECT_EQ(xdg_base_dir(std::nullopt, home, ".config"), "/home/ana/.config");
}

TEST(UserDirs, ReadsTheUsersFiles) {
    zarn::testing::TempDir dir;
    const ScopedEnvironment home("HOME", dir.path().string());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (dir / "config").string());
    // Relative on purpose: `data_home` has to ignore it and use the default below the temporary
    // HOME.
    const ScopedEnvironment data("XDG_DATA_HOME", "relative/data");
    // The folder does not exist yet; the lookup names it without asking for it.
    EXPECT_EQ(config_home().value(), dir / "config");
    EXPECT_EQ(data_home().value(), dir / ".local/share");
    EXPECT_EQ(documents_dir().value(), dir / "Documents");

    // The same call now gives another answer, as the file is read anew each time.
    std::filesystem::create_directory(dir / "config");
    zarn::testing::write_file(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    EXPECT_EQ(documents_dir().value(), dir / "Papiere");
}

}  // namespace
}  // namespace zarn::platform::dirs
