#include "app/shell/served_picker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>

#include "base/json/members.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

class LastEvent final : public EventSink {
public:
    void emit(std::string_view, json::Value) override {}
    void emit_to(std::string_view window, std::string_view event, json::Value payload) override {
        if (event == k_picker_event) {
            shown_to = std::string(window);
            url = *json::find_string(payload, "url");
        }
    }
    std::string shown_to;
    std::string url;
};

// The served picker behind the dialog facility, as `corvane --headless` puts them together.
class ServedPickerTest : public ::testing::Test {
protected:
    ServedPickerTest() {
        std::filesystem::create_directories(m_temp / "home/.ssh");
        std::filesystem::create_directories(m_temp / "home/boards");
        testing::write_file(m_temp / "home/.ssh/id_rsa", "key");
        testing::write_file(m_temp / "home/boards/pack.zip", "zip");
        testing::write_file(m_temp / "home/boards/other.zip", "zip");
    }

    // Asks for a dialog; the answer stays pending until the picker answers it.
    std::optional<CommandResult>& ask(std::string op, json::Value options, std::string window = "main") {
        m_answers.emplace_back();
        auto& answer = m_answers.back();
        m_facilities.handle(FacilityCall{std::move(window), "dialog", std::move(op), std::move(options)},
                            [&answer](CommandResult result) { answer = std::move(result); });
        return answer;
    }

    // The secret of the pick the page was last shown, read from its document as the picker reads it.
    std::string shown_secret() {
        const std::string id = m_events.url.substr(m_events.url.find("pick=") + 5);
        return m_picker.secret_of(id).value_or("");
    }

    PickerAnswer choose(const std::string& secret, const std::vector<std::string>& paths) {
        json::Array list;
        for (const std::string& path : paths) {
            list.emplace_back(path);
        }
        json::Object body;
        body.set("paths", std::move(list));
        return m_picker.call("choose", secret, json::write(json::Value(std::move(body))));
    }

    CommandResult write(const std::filesystem::path& path) {
        std::optional<CommandResult> answer;
        json::Object args;
        args.set("path", path.string());
        args.set("contents", "x");
        m_facilities.handle(FacilityCall{"main", "fs", "write_text_file", json::Value(std::move(args))},
                            [&](CommandResult result) { answer = std::move(result); });
        return answer.value();
    }

    CommandResult read(const std::filesystem::path& path) {
        std::optional<CommandResult> answer;
        json::Object args;
        args.set("path", path.string());
        m_facilities.handle(FacilityCall{"main", "fs", "read_text_file", json::Value(std::move(args))},
                            [&](CommandResult result) { answer = std::move(result); });
        return answer.value();
    }

    testing::TempDir m_temp;
    LastEvent m_events;
    ShellFolders m_folders{m_temp / "data", m_temp / "config", {}, m_temp / "home", {}, {}, {}};
    ServedPicker m_picker{m_events, 5000, m_folders};
    HeadlessWindowSystem m_windows{m_picker};
    Facilities m_facilities{m_folders, std::make_shared<PageScope>(standing_scope(m_folders)), m_windows, m_events,
                            [](const std::string&) -> Result<void> { return {}; }};
    std::list<std::optional<CommandResult>> m_answers;
};

TEST_F(ServedPickerTest, WhatTheUserChoosesInThePickerAnswersTheDialogAndJoinsTheScope) {
    const std::filesystem::path zip = m_temp / "home/boards/pack.zip";
    auto& answer = ask("open", json::Object{});
    EXPECT_EQ(m_events.shown_to, "main");
    EXPECT_TRUE(m_events.url.starts_with("http://localhost:5000/picker?pick=")) << m_events.url;
    EXPECT_FALSE(answer);
    const std::string secret = shown_secret();
    EXPECT_EQ(m_picker.call("request", secret, "{}").body.as_object().find("kind")->as_string(), "open");
    EXPECT_EQ(choose(secret, {zip.string()}).status, 200u);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, json::Value(std::filesystem::canonical(zip).string()));
    EXPECT_TRUE(read(zip));
    // Exactly the picked file: its neighbour and the keys stay out.
    EXPECT_FALSE(read(m_temp / "home/boards/other.zip"));
    EXPECT_FALSE(read(m_temp / "home/.ssh/id_rsa"));
    // Answered once: the secret is spent.
    EXPECT_EQ(choose(secret, {(m_temp / "home/boards/other.zip").string()}).status, 403u);
    EXPECT_FALSE(read(m_temp / "home/boards/other.zip"));
}

// A name typed in the picker without the save's extension joins the scope with it too, as a native save
// dialog's answer does: the page saves it so.
TEST_F(ServedPickerTest, ASavePlaceChosenInThePickerJoinsWithTheFiltersExtension) {
    json::Object filter;
    filter.set("name", "CSV");
    filter.set("extensions", json::Array{"csv"});
    json::Object options;
    options.set("filters", json::Array{json::Value(std::move(filter))});
    auto& answer = ask("save", json::Value(std::move(options)));
    const std::filesystem::path typed = std::filesystem::canonical(m_temp / "home/boards") / "log";
    EXPECT_EQ(m_picker.call("request", shown_secret(), "{}").body.as_object().find("kind")->as_string(), "save");
    ASSERT_EQ(choose(shown_secret(), {typed.string()}).status, 200u);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, json::Value(typed.string()));
    EXPECT_TRUE(write(typed.string() + ".csv"));
    EXPECT_FALSE(write(typed.string() + ".txt"));
    EXPECT_FALSE(std::filesystem::exists(typed.string() + ".txt"));
}

// Picks of one kind and file types start where the last of them was made; another kind, other types or
// a pick nobody made yet start where the page says (the home without a word).
TEST_F(ServedPickerTest, APickStartsInTheFolderOfTheLastPickOfItsKind) {
    std::filesystem::create_directories(m_temp / "home/projects/Blink");
    testing::write_file(m_temp / "home/projects/Blink/Blink.zarn", "{}");
    const auto typed = [](const char* extension) {
        json::Object filter;
        filter.set("name", "files");
        filter.set("extensions", json::Array{extension});
        json::Object options;
        options.set("filters", json::Array{json::Value(std::move(filter))});
        return json::Value(std::move(options));
    };
    const auto last_folder = [&](const std::string& op, json::Value options) -> std::string {
        ask(op, std::move(options));
        const json::Value shown = m_picker.call("request", shown_secret(), "{}").body;
        const std::string* folder = json::find_string(shown, "lastFolder");
        return folder != nullptr ? *folder : "<none>";
    };
    const std::string boards = std::filesystem::canonical(m_temp / "home/boards").string();
    const std::string blink = std::filesystem::canonical(m_temp / "home/projects/Blink").string();
    const std::string projects = std::filesystem::canonical(m_temp / "home/projects").string();

    EXPECT_EQ(last_folder("open", typed("zip")), "<none>");
    ASSERT_EQ(choose(shown_secret(), {boards + "/pack.zip"}).status, 200u);
    EXPECT_EQ(last_folder("open", typed("zarn")), "<none>");
    ASSERT_EQ(choose(shown_secret(), {blink + "/Blink.zarn"}).status, 200u);
    json::Object folder_pick;
    folder_pick.set("directory", true);
    EXPECT_EQ(last_folder("open", json::Value(folder_pick)), "<none>");
    ASSERT_EQ(choose(shown_secret(), {projects}).status, 200u);
    const struct {
        const char* name;
        std::string op;
        json::Value options;
        std::string folder;
    } rows[] = {
        {"a ZIP after a ZIP", "open", typed("zip"), boards},
        {"a project after a project", "open", typed("zarn"), blink},
        {"a folder after a folder", "open", json::Value(folder_pick), projects},
        {"a save of ZIPs after opening one", "save", typed("zip"), "<none>"},
        {"any file", "open", json::Object{}, "<none>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(last_folder(row.op, row.options), row.folder);
        EXPECT_EQ(m_picker.call("cancel", shown_secret(), "{}").status, 200u);
    }
    // The home is named as the picker's shortcut to it.
    ask("open", json::Object{});
    const json::Value listing = m_picker.call("browse", shown_secret(), "{}").body;
    EXPECT_EQ(*json::find_string(listing, "home"), std::filesystem::canonical(m_temp / "home").string());
}

// Only a pending pick's own document may answer it; a call without its secret changes nothing, and a pick
// that was cancelled, replaced or outlived by its window answers null.
TEST_F(ServedPickerTest, ACallWithoutThePicksSecretIsRefusedAndAddsNothing) {
    const std::string key = (m_temp / "home/.ssh/id_rsa").string();
    auto& answer = ask("open", json::Object{});
    const std::string secret = shown_secret();
    const std::string id = m_events.url.substr(m_events.url.find("pick=") + 5);
    for (const std::string& forged : {std::string(), id, secret.substr(1), secret + "0", std::string(32, '0')}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(choose(forged, {key}).status, 403u);
        EXPECT_EQ(m_picker.call("browse", forged, "{}").status, 403u);
    }
    EXPECT_FALSE(answer);
    EXPECT_FALSE(read(key));

    // Two files for a pick of one, a folder for a file: refused, and the pick stays open.
    EXPECT_EQ(choose(secret, {key, key}).status, 400u);
    EXPECT_EQ(choose(secret, {(m_temp / "home").string()}).status, 400u);
    EXPECT_FALSE(answer);

    json::Object folder;
    folder.set("directory", true);
    auto& newer = ask("open", json::Value(std::move(folder)));
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, json::Value(nullptr));
    EXPECT_EQ(choose(secret, {key}).status, 403u);
    EXPECT_TRUE(m_windows.destroy("main"));
    ASSERT_TRUE(newer && *newer);
    EXPECT_EQ(**newer, json::Value(nullptr));
    EXPECT_FALSE(read(key));
    EXPECT_FALSE(read(m_temp / "home"));
}

}  // namespace
}  // namespace zarn::app::shell
