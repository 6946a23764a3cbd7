#include "app/shell/served_confirmation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"

namespace zarn::app::shell {
namespace {

// The events the windows were sent: each window's last address shown, empty once the frame may go.
class ShownQuestions final : public EventSink {
public:
    void emit(std::string_view, json::Value) override {}
    void emit_to(std::string_view window, std::string_view event, json::Value payload) override {
        if (event == k_confirmation_event) {
            const std::string* url = json::find_string(payload, "url");
            shown.emplace_back(std::string(window), url == nullptr ? std::string() : *url);
        }
    }
    // The id in the address last shown.
    std::string last_id() const {
        const std::string& url = shown.back().second;
        return url.substr(url.find("ask=") + 4);
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

json::Value facts(std::string package) {
    json::Object object;
    object.set("package", std::move(package));
    object.set("host", "127.0.0.1");
    return json::Value(std::move(object));
}

// Only a call with the open question's secret, from its own document, answers it: nothing the page can
// know or forge does, and a question nobody can answer any more is answered no.
TEST(ServedConfirmation, OnlyTheDocumentsOwnAnswerSaysYes) {
    ShownQuestions events;
    std::vector<std::pair<std::string, bool>> answers;
    std::optional<ServedConfirmation> questions(std::in_place, events, std::uint16_t{4000});
    const auto ask = [&](std::string window, std::string package) {
        questions->ask(window, facts(package), [&answers, package](bool yes) { answers.emplace_back(package, yes); });
    };
    ask("main", "vendor:arch");
    ASSERT_EQ(events.shown.size(), 1U);
    EXPECT_EQ(events.shown[0].first, "main");
    EXPECT_TRUE(events.shown[0].second.starts_with("http://localhost:4000/confirm?ask="));
    const std::string id = events.last_id();
    const std::string secret = questions->secret_of(id).value();
    EXPECT_NE(secret, id);

    const struct {
        const char* name;
        std::string call;
        std::string secret;
        std::string body;
        unsigned status;
    } refusals[] = {
        {"no secret", "answer", "", R"({"yes":true})", 403},
        {"the address's id as the secret", "answer", id, R"({"yes":true})", 403},
        {"a secret one character off", "answer", secret.substr(1) + "0", R"({"yes":true})", 403},
        {"no answer given", "answer", secret, R"({})", 400},
        {"an answer that is no boolean", "answer", secret, R"({"yes":"true"})", 400},
        {"a body that is no object", "answer", secret, R"(true)", 400},
        {"a call the document does not make", "choose", secret, R"({"yes":true})", 404},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(questions->call(row.call, row.secret, row.body).status, row.status);
        EXPECT_TRUE(answers.empty());
    }
    const PickerAnswer shown = questions->call("request", secret, "");
    EXPECT_EQ(shown.status, 200U);
    EXPECT_EQ(shown.body, facts("vendor:arch"));

    EXPECT_EQ(questions->call("answer", secret, R"({"yes":true})").status, 200U);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"vendor:arch", true}}));
    EXPECT_EQ(events.shown.back(), (std::pair<std::string, std::string>{"main", ""}));
    // Answered once: the secret answers nothing more.
    EXPECT_EQ(questions->call("answer", secret, R"({"yes":true})").status, 403U);
    EXPECT_FALSE(questions->secret_of(id));

    // A window that asks again, a window that ends and a shell that ends answer their open questions no.
    ask("main", "first:again");
    ask("main", "second:again");
    ask("console", "console:one");
    questions->end_window("console");
    ask("console", "console:two");
    questions.reset();
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"vendor:arch", true},
                                                                  {"first:again", false},
                                                                  {"console:one", false},
                                                                  {"second:again", false},
                                                                  {"console:two", false}}));
}

}  // namespace
}  // namespace zarn::app::shell
