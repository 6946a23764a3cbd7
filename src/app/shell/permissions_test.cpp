#include "app/shell/permissions.hpp"

#include <gtest/gtest.h>

namespace zarn::app::shell {
namespace {

TEST(Permissions, BothWindowsGetTheSameAnswersAndOthersNone) {
    struct Case {
        std::string_view facility;
        std::string_view op;
        bool allowed;
    };
    const Case cases[] = {
        {"event", "emit_to", true},
        {"window", "create", true},
        {"window", "set_focus", true},
        {"dialog", "save", true},
        {"fs", "write_text_file", true},
        {"path", "join", true},
        {"opener", "open_url", true},
        {"window", "set_title", false},
        {"window", "hide", false},
        {"window", "set_size", false},
        {"window", "minimize", false},
        {"window", "maximize", false},
        {"opener", "open_path", false},
        {"shell", "spawn", false},
        {"shell", "execute", false},
        {"process", "kill", false},
        {"fs", "", false},
        {"", "list", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.facility) + "." + std::string(c.op));
        EXPECT_EQ(operation_allowed("main", c.facility, c.op), c.allowed);
        EXPECT_EQ(operation_allowed("zarn-console-window", c.facility, c.op), c.allowed);
        EXPECT_FALSE(operation_allowed("other", c.facility, c.op));
        EXPECT_FALSE(operation_allowed("Main", c.facility, c.op));
    }
}

TEST(Permissions, OpenerTakesWebMailAndPhoneLinksOnly) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/a", true},
        {"http://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:+123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://x", false},
        {"/usr/bin/xterm", false},
        {"HTTPS://x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(opener_url_allowed(c.url), c.allowed);
    }
}

TEST(Permissions, FileScopeIsTheFoldersAndWhatIsBelowThemPlusPickedPaths) {
    const std::vector<std::filesystem::path> scope = {"/home/u/.config/app", "/home/u/Documents"};
    const std::vector<PickedPath> picked = {{"/mnt/usb/export.zip", PickedPath::Kind::file},
                                            {"/srv/projects", PickedPath::Kind::folder}};
    struct Case {
        std::string_view path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/u/Documents", true},
        {"/home/u/Documents/a/b.txt", true},
        {"/home/u/Documents2/x", false},
        {"/home/u/.config/app/settings.json", true},
        {"/home/u/.config/other", false},
        {"/home/u/Documents/../.ssh/id_rsa", false},
        {"relative/x", false},
        {"/mnt/usb/export.zip", true},
        {"/mnt/usb/other.zip", false},
        {"/srv/projects/a/b.json", true},
        {"/srv/projectsx", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_in_scope(c.path, scope, picked), c.allowed);
    }
}

}  // namespace
}  // namespace zarn::app::shell
