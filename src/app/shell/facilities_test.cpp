#include "app/shell/facilities.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

struct SentEvent {
    std::string window;  // empty: to every window
    std::string event;
    json::Value payload;
};

class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view event, json::Value payload) override {
        sent.push_back({"", std::string(event), std::move(payload)});
    }
    void emit_to(std::string_view window, std::string_view event, json::Value payload) override {
        sent.push_back({std::string(window), std::string(event), std::move(payload)});
    }
    std::vector<SentEvent> sent;
};

json::Value object_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object object;
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

class FacilitiesTest : public ::testing::Test {
protected:
    FacilitiesTest() {
        for (const char* folder : {"home", "home/Documents", "data", "config", "outside", "store"}) {
            std::filesystem::create_directories(m_temp / folder);
        }
    }

    CommandResult call(std::string window, std::string facility, std::string op, json::Value args) {
        std::optional<CommandResult> answer;
        int answers = 0;
        m_facilities.handle(
            FacilityCall{std::move(window), std::move(facility), std::move(op), std::move(args)},
            [&](CommandResult result) {
                ++answers;
                answer = std::move(result);
            });
        EXPECT_EQ(answers, 1);
        return answer.value_or(std::unexpected(json::Value("no answer")));
    }

    CommandResult call(std::string facility, std::string op, json::Value args) {
        return call("main", std::move(facility), std::move(op), std::move(args));
    }

    testing::TempDir m_temp;
    ScriptedDialogs m_dialogs;
    HeadlessWindowSystem m_windows{m_dialogs};
    RecordingEvents m_events;
    std::vector<std::string> m_opened;
    Facilities m_facilities{ShellFolders{m_temp / "data",
                                         m_temp / "config",
                                         m_temp / "home/Documents",
                                         m_temp / "home",
                                         {},
                                         {m_temp / "store", "relative"}},
                            m_windows, m_events, [this](const std::string& url) -> Result<void> {
                                m_opened.push_back(url);
                                return {};
                            }};
};

TEST_F(FacilitiesTest, RefusedOperationsDoNothing) {
    const std::string outside = (m_temp / "outside/x.txt").string();
    struct Case {
        std::string window;
        std::string facility;
        std::string op;
        json::Value args;
    };
    const Case cases[] = {
        {"main", "fs", "write_text_file", object_of({{"path", outside}, {"contents", "x"}})},
        {"main", "fs", "write_text_file", object_of({{"path", "relative.txt"}, {"contents", "x"}})},
        {"main", "fs", "write_text_file",
         object_of({{"path", outside + std::string("\0/../../home/x.txt", 18)}, {"contents", "x"}})},
        {"main", "fs", "write_text_file",
         object_of({{"path", (m_temp / "home/../outside/x.txt").string()}, {"contents", "x"}})},
        {"stranger", "fs", "write_text_file",
         object_of({{"path", (m_temp / "home/x.txt").string()}, {"contents", "x"}})},
        {"main", "opener", "open_url", object_of({{"url", "file:///etc/passwd"}})},
        {"stranger", "opener", "open_url", object_of({{"url", "https://example.com"}})},
        {"main", "opener", "open_path", object_of({{"path", "/usr/bin/xterm"}})},
        {"main", "shell", "spawn", object_of({{"program", "sh"}})},
        {"main", "window", "set_title", object_of({{"title", "x"}})},
        {"main", "window", "create", object_of({{"label", "third"}})},
        {"main", "window", "create",
         object_of({{"label", "zarn-console-window"}, {"url", "https://evil.example/"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.facility + "." + c.op);
        EXPECT_FALSE(call(c.window, c.facility, c.op, c.args));
    }
    EXPECT_EQ(call("fs", "write_text_file", object_of({{"path", "x"}})).error(),
              json::Value("forbidden path: x"));
    EXPECT_EQ(call("shell", "spawn", json::Object{}).error(), json::Value("shell.spawn not allowed"));
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_TRUE(m_opened.empty());
    EXPECT_EQ(m_windows.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(FacilitiesTest, FilesInsideTheScopeAreReadAndWritten) {
    const std::string text_path = (m_temp / "home/Documents/Zarn/notes.txt").string();
    ASSERT_TRUE(call("fs", "mkdir", object_of({{"path", (m_temp / "home/Documents/Zarn").string()}})));
    ASSERT_TRUE(call("fs", "write_text_file", object_of({{"path", text_path}, {"contents", "héllo"}})));
    EXPECT_EQ(*call("zarn-console-window", "fs", "read_text_file", object_of({{"path", text_path}})),
              json::Value("héllo"));
    const std::string bytes_path = (m_temp / "data/blob.bin").string();
    const std::string bytes("\x00\xff\x10z", 4);
    ASSERT_TRUE(call("fs", "write_file", object_of({{"path", bytes_path}, {"data", base64_encode(bytes)}})));
    EXPECT_EQ(testing::read_file(bytes_path), bytes);
    EXPECT_EQ(*call("fs", "read_file", object_of({{"path", bytes_path}})), json::Value(base64_encode(bytes)));
    EXPECT_EQ(*call("fs", "exists", object_of({{"path", bytes_path}})), json::Value(true));
    const auto stat = call("fs", "stat", object_of({{"path", bytes_path}}));
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat->as_object().find("size"), json::Value(4));
    EXPECT_EQ(*stat->as_object().find("isFile"), json::Value(true));
    const auto listing = call("fs", "read_dir", object_of({{"path", (m_temp / "data").string()}}));
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->as_array().size(), 1u);
    EXPECT_EQ(*listing->as_array()[0].as_object().find("name"), json::Value("blob.bin"));
}

TEST_F(FacilitiesTest, LinksInsideTheScopeCannotLeadOutside) {
    testing::write_file(m_temp / "outside/secret.txt", "secret");
    std::filesystem::create_symlink(m_temp / "outside", m_temp / "home/Documents/way-out");
    EXPECT_FALSE(call("fs", "read_text_file",
                      object_of({{"path", (m_temp / "home/Documents/way-out/secret.txt").string()}})));
}

TEST_F(FacilitiesTest, TheDataRootsOutsideTheHomeAreInTheScopeAndNothingBesideThem) {
    const std::filesystem::path blocks = m_temp / "store/libraries/arduino_avr_uno/acme/blocks/blocks.json";
    testing::write_tree_file(blocks, "[]");
    testing::write_tree_file(m_temp / "store-other/blocks.json", "[]");
    EXPECT_EQ(*call("fs", "read_text_file", object_of({{"path", blocks.string()}})), json::Value("[]"));
    EXPECT_EQ(*call("zarn-console-window", "fs", "exists", object_of({{"path", blocks.string()}})),
              json::Value(true));
    for (const std::filesystem::path& refused : {m_temp / "store-other/blocks.json", m_temp / "outside"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(call("fs", "read_text_file", object_of({{"path", refused.string()}})).error(),
                  json::Value("forbidden path: " + refused.string()));
    }
}

TEST_F(FacilitiesTest, PathsPickedInADialogJoinTheCallingWindowsScope) {
    const std::string picked = (m_temp / "outside/export.csv").string();
    const json::Value args = object_of({{"path", picked}, {"contents", "a,b"}});
    EXPECT_FALSE(call("dialog", "save", json::Object{})) << "an empty script refuses the dialog";
    EXPECT_FALSE(call("fs", "write_text_file", args));
    m_dialogs.push(json::Value(picked));
    EXPECT_EQ(*call("dialog", "save", json::Object{}), json::Value(picked));
    EXPECT_FALSE(call("zarn-console-window", "fs", "write_text_file", args));
    EXPECT_TRUE(call("fs", "write_text_file", args));
    EXPECT_EQ(testing::read_file(picked), "a,b");
    EXPECT_FALSE(call("fs", "write_text_file",
                      object_of({{"path", (m_temp / "outside/other.csv").string()}, {"contents", "x"}})));
}

TEST_F(FacilitiesTest, InABrowserThePageBrowsesTheHomeItselfAndReachesEveryFolder) {
    EXPECT_EQ(*call("window", "in_browser", json::Object{}), json::Value(true));
    const auto listing = call("zarn-console-window", "dialog", "browse", json::Object{});
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing->as_object().find("path"),
              json::Value(std::filesystem::canonical(m_temp / "home").string()));
    // A removable medium outside the home and the project roots, as a native file chooser reaches it.
    const auto medium = call("dialog", "browse", object_of({{"path", (m_temp / "outside").string()}}));
    ASSERT_TRUE(medium) << medium.error().as_string();
    EXPECT_EQ(*medium->as_object().find("path"), json::Value(std::filesystem::canonical(m_temp / "outside").string()));
    EXPECT_FALSE(call("stranger", "dialog", "browse", json::Object{}));
}

TEST_F(FacilitiesTest, WhatThePagesBrowserPicksJoinsTheCallingWindowsScope) {
    std::filesystem::create_directories(m_temp / "home/boards");
    testing::write_file(m_temp / "home/boards/pack.zip", "zip");
    std::filesystem::create_directories(m_temp / "home/out");
    const std::string zip = (m_temp / "home/boards/pack.zip").string();
    const std::string saved = (m_temp / "home/out/bundle.zip").string();
    const auto picked = call("dialog", "pick", object_of({{"path", zip}, {"kind", "file"}}));
    ASSERT_TRUE(picked) << picked.error().as_string();
    EXPECT_EQ(*picked, json::Value(std::filesystem::canonical(zip).string()));
    EXPECT_TRUE(call("fs", "read_file", object_of({{"path", zip}})));
    EXPECT_TRUE(call("dialog", "pick", object_of({{"path", saved}, {"kind", "save"}})));
    EXPECT_TRUE(call("fs", "write_text_file", object_of({{"path", saved}, {"contents", "x"}})));
    // A file outside the home and the roots may be picked; only the picked one may then be read.
    testing::write_file(m_temp / "outside/stick.zip", "zip");
    testing::write_file(m_temp / "outside/secret.txt", "secret");
    ASSERT_TRUE(call("dialog", "pick", object_of({{"path", (m_temp / "outside/stick.zip").string()}, {"kind", "file"}})));
    EXPECT_TRUE(call("fs", "read_file", object_of({{"path", (m_temp / "outside/stick.zip").string()}})));
    EXPECT_FALSE(call("fs", "read_text_file", object_of({{"path", (m_temp / "outside/secret.txt").string()}})));
    ::mkfifo((m_temp / "outside/pipe.zip").c_str(), 0600);
    const struct {
        std::string path;
        std::string kind;
    } refused[] = {
        {(m_temp / "outside/pipe.zip").string(), "file"},
        {(m_temp / "home/boards/missing.zip").string(), "file"},
        {(m_temp / "home/boards").string(), "file"},
        {(m_temp / "home/boards/../../outside/secret.txt").string(), "file"},
        {(m_temp / "missing").string(), "folder"},
        {zip, "open"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.path + " " + row.kind);
        EXPECT_FALSE(call("dialog", "pick", object_of({{"path", row.path}, {"kind", row.kind}})));
    }
    EXPECT_FALSE(call("fs", "read_text_file", object_of({{"path", (m_temp / "outside/secret.txt").string()}})));
}

TEST_F(FacilitiesTest, AllowedLinksAreOpened) {
    for (const std::string url : {"https://example.com", "http://a.b", "mailto:x@y.z", "tel:+1"}) {
        EXPECT_TRUE(call("opener", "open_url", object_of({{"url", url}})));
    }
    EXPECT_EQ(m_opened,
              (std::vector<std::string>{"https://example.com", "http://a.b", "mailto:x@y.z", "tel:+1"}));
}

TEST_F(FacilitiesTest, EventsAndWindowsAndPaths) {
    EXPECT_TRUE(
        call("event", "emit_to",
             object_of({{"target", "zarn-console-window"}, {"event", "serial-pop"}, {"payload", 3}})));
    ASSERT_EQ(m_events.sent.size(), 1u);
    EXPECT_EQ(m_events.sent[0].window, "zarn-console-window");
    EXPECT_EQ(m_events.sent[0].payload, json::Value(3));

    EXPECT_TRUE(call("window", "create",
                     object_of({{"label", "zarn-console-window"}, {"url", "/index.html?console=detached"}})));
    EXPECT_EQ(*call("window", "list", json::Object{}),
              json::Value(json::Array{"main", "zarn-console-window"}));
    EXPECT_TRUE(call("window", "set_focus", object_of({{"label", "zarn-console-window"}})));

    EXPECT_EQ(*call("path", "resolve_directory", object_of({{"directory", "appData"}})),
              json::Value((m_temp / "data").string()));
    EXPECT_EQ(*call("path", "join", object_of({{"paths", json::Array{"/a/b", "../c", "d.txt"}}})),
              json::Value("/a/c/d.txt"));
    EXPECT_EQ(*call("path", "extname", object_of({{"path", "/a/b.tar.gz"}})), json::Value("gz"));
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), std::string(c.bytes));
    }
    for (const std::string_view bad : {"Zg=", "Z===", "Zg==Zg==", "Z!==", "Zm9v\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

}  // namespace
}  // namespace zarn::app::shell
