#include "platform/dirs/user_dirs.hpp"

#include <gtest/gtest.h>

namespace zarn::platform::dirs {
namespace {

TEST(UserDirs, ParsesDocumentsEntry) {
    const std::filesystem::path home = "/home/ana";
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
    EXPECT_EQ(documents_dir_from("XDG_MUSIC_DIR=\"$HOME/Music\"", home), "/home/ana/Documents");
    EXPECT_EQ(xdg_base_dir("/xdg/data", home, ".local/share"), "/xdg/data");
    EXPECT_EQ(xdg_base_dir("", home, ".local/share"), "/home/ana/.local/share");
    EXPECT_EQ(xdg_base_dir("relative", home, ".config"), "/home/ana/.config");
    EXPECT_EQ(xdg_base_dir(std::nullopt, home, ".config"), "/home/ana/.config");
}

}  // namespace
}  // namespace zarn::platform::dirs
