/*
 * Runs the store commands by name against a temporary data root and checks both the JSON they
 * answer and the bytes they leave on disk. The fixture holds the cancel state, the store lock and
 * the command bodies built from them, while free helpers build the JSON for preferences, tasks and
 * attachments. Revisions tie the calls of a test together: a save answers with the revision that
 * the next save or delete has to name. Pointing the secrets folder elsewhere plays another user,
 * under whom sealed data no longer opens.
 */
#include "app/ai/ai_store.hpp"

#include <gtest/gtest.h>

#include "app/ai/ai_commands.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/json/writer.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::ai {
namespace {

using zarn::testing::read_file;
using zarn::testing::write_tree_file;

constexpr std::string_view k_chat_id = "0123456789abcdef-chat";

class AiStore : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    dispatch::CommandOutcome call(std::string_view name, const std::string& arguments) {
        return call_body(bodies, name, arguments);
    }

    // Writes the answer or the error as JSON, so one comparison covers both outcomes. An error
    // that is a plain string therefore appears in the expectations with its quotes.
    std::string text_of(const dispatch::CommandOutcome& outcome) {
        return json::write(outcome ? *outcome : outcome.error());
    }

    std::filesystem::path chat_file() {
        return temp / "data/state/ai-assistant-v1/chats" / (std::string(k_chat_id) + ".json");
    }

    // Builds the arguments of a save. `revision` is the one the caller believes is stored, 0 for a
    // new chat. `extra` holds further members of the chat without a leading comma, which is added
    // here only when there is something to separate. Doubled braces are literal ones for fmt;
    // braces inside `extra` need no doubling, as it is an argument.
    std::string chat(std::uint64_t revision, std::string_view extra = "",
                     std::string_view project = "file:/p") {
        return fmt::format(
            R"({{"value":{{"schemaVersion":1,"id":"{}","projectKey":"{}","title":"t","updatedAt":5,)"
            R"("revision":{},"messages":[{{"id":"m1","role":"user","text":"hello"}}]{}{}}}}})",
            k_chat_id, project, revision, extra.empty() ? "" : ",", extra);
    }

    // Members are initialized in the order they are declared, so `cancel` and `lock` have to stand
    // before `bodies`, which is built from them.
    AgentLlmCancelState cancel;
    AiStoreLock lock;
    dispatch::CommandBodies bodies = ai_command_bodies(cancel, lock);
};

// The "%s" is filled in by `preferences` with a plain text replacement, not by fmt, which is why
// the braces here are single.
constexpr std::string_view k_preferences =
    R"({"value":{"baseUrl":"https://api.example.com/v1","model":"m","apiKey":"sk-live-42","rememberKey":%s,)"
    R"("contextTokens":32768,"responseTokens":16384,"autoCompact":true}})";

std::string preferences(bool remember) {
    std::string text(k_preferences);
    text.replace(text.find("%s"), 2, remember ? "true" : "false");
    return text;
}

TEST_F(AiStore, TheKeySurvivesARestartOnlySealed) {
    ASSERT_TRUE(call("ai_save_preferences", preferences(true)))
        << text_of(call("ai_save_preferences", preferences(true)));
    const std::string stored = read_file(temp / "data/state/ai-assistant-v1/preferences.json");
    // The key must not occur anywhere in the file in plain text; the next check makes sure it was
    // stored sealed rather than simply dropped.
    EXPECT_EQ(stored.find("sk-live-42"), std::string::npos);
    EXPECT_NE(stored.find(R"("encryptedKey":[)"), std::string::npos);
    // Neither member was in the arguments: saving fills in the defaults and stores them.
    EXPECT_NE(stored.find(R"("apiProtocol":"chat","autoApply":true,)"), std::string::npos);

    // A new set of bodies is a restart: the key comes back from the sealed bytes.
    AgentLlmCancelState other;
    AiStoreLock other_lock;
    const auto loaded = call_body(ai_command_bodies(other, other_lock), "ai_load_preferences", "{}");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->as_object().find("apiKey")->as_string(), "sk-live-42");
    EXPECT_EQ(loaded->as_object().find("encryptedKey"), nullptr);

    // Another user's key cannot open it.
    context.paths.secrets_folder = [this]() -> Result<std::filesystem::path> {
        return temp / "someone-else";
    };
    EXPECT_EQ(text_of(call("ai_load_preferences", "{}")),
              R"("系统无法读写当前用户的加密密钥，请重新填写；原记录已保留")");

    // The secrets folder is still the other user's here. Saving without remembering the key works
    // all the same, and it removes the sealed key that could not be opened.
    ASSERT_TRUE(call("ai_save_preferences", preferences(false)));
    EXPECT_EQ(read_file(temp / "data/state/ai-assistant-v1/preferences.json").find("encryptedKey"),
              std::string::npos);
}

// Each row spoils one fragment of otherwise valid preferences and expects the text at the same
// index in `expected`. The rows show that 16385 reply tokens are refused where 16384 pass, that a
// fractional context budget gets the range message although 32768.5 lies between the bounds, that
// a null protocol is not the same as an absent one, and that effort names are case-sensitive.
TEST_F(AiStore, PreferenceChecks) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("responseTokens":16384)", R"("responseTokens":16385)"},
        {R"("contextTokens":32768)", R"("contextTokens":32768.5)"},
        {R"("autoCompact":true)", R"("autoCompact":true,"apiProtocol":null)"},
        {R"("autoCompact":true)", R"("autoCompact":true,"reasoningEffort":"Low")"},
    };
    const std::string expected[] = {R"("回复预算超出范围")", R"("上下文预算应为 16384–262144")",
                                    R"("API 协议无效")", R"("AI 应用模式或模型设置无效")"};
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        SCOPED_TRACE(row);
        std::string value = preferences(true);
        value.replace(value.find(cases[row].first), cases[row].first.size(), cases[row].second);
        EXPECT_EQ(text_of(call("ai_save_preferences", value)), expected[row]);
    }
    // No refused save may have created the file, so loading still answers null as on a first
    // start.
    EXPECT_FALSE(std::filesystem::exists(temp / "data/state/ai-assistant-v1/preferences.json"));
    EXPECT_EQ(text_of(call("ai_load_preferences", "{}")), "null");
}

// A save passes only when it names the stored revision. With no file, revision 1 is refused and 0
// gives 1; naming 1 then gives 2; naming 1 once more is stale and leaves the file as it was.
TEST_F(AiStore, SavesFollowTheRevisionRule) {
    EXPECT_EQ(text_of(call("ai_save_chat", chat(1))),
              R"("聊天已在另一个窗口更新，请重新打开聊天后继续；未覆盖原记录")");
    EXPECT_EQ(text_of(call("ai_save_chat", chat(0))), "1");
    EXPECT_EQ(text_of(call("ai_save_chat", chat(1))), "2");
    const std::string after_two = read_file(chat_file());
    EXPECT_EQ(text_of(call("ai_save_chat", chat(1))),
              R"("聊天已在另一个窗口更新，请重新打开聊天后继续；未覆盖原记录")");
    // The revision is the current one here, so the refusal can only come from the differing
    // project key.
    EXPECT_EQ(text_of(call("ai_save_chat", chat(2, "", "file:/other"))), R"("聊天工程不匹配")");
    EXPECT_EQ(read_file(chat_file()), after_two);

    EXPECT_EQ(text_of(call("ai_delete_chat",
                           fmt::format(R"({{"id":"{}","projectKey":"file:/p","revision":1}})", k_chat_id))),
              R"("聊天已变化，请重新打开后删除")");
    EXPECT_EQ(
        text_of(call("ai_load_chat", fmt::format(R"({{"id":"{}","projectKey":"file:/q"}})", k_chat_id))),
        R"("聊天不属于当前工程")");
    // The same deletion that failed with revision 1 passes with 2, the revision of the last
    // successful save.
    EXPECT_TRUE(call("ai_delete_chat",
                     fmt::format(R"({{"id":"{}","projectKey":"file:/p","revision":2}})", k_chat_id)));
    EXPECT_FALSE(std::filesystem::exists(chat_file()));
}

TEST_F(AiStore, ListingCountsUnreadableFilesAndNeverTouchesThem) {
    const std::filesystem::path chats = temp / "data/state/ai-assistant-v1/chats";
    // Nothing has been saved yet: a missing chats folder is an empty list, not an error.
    EXPECT_EQ(text_of(call("ai_list_chats", R"({"projectKey":"file:/p"})")),
              R"({"chats":[],"unreadable":0})");
    ASSERT_TRUE(call("ai_save_chat", chat(0)));
    write_tree_file(chats / "corrupt-chat-000000.json", "{not json");
    write_tree_file(chats / "big-chat-0000000000.json", std::string(25165825, ' '));
    write_tree_file(chats / "notes.txt", "x");
    // Two files count as unreadable, the broken JSON and the oversized one made of spaces. The
    // .txt file is neither listed nor counted.
    EXPECT_EQ(
        text_of(call("ai_list_chats", R"({"projectKey":"file:/p"})")),
        fmt::format(R"({{"chats":[{{"id":"{}","title":"t","updatedAt":5,"messages":1}}],"unreadable":2}})",
                    k_chat_id));
    EXPECT_EQ(read_file(chats / "corrupt-chat-000000.json"), "{not json");

    // A damaged record is never overwritten by a save.
    write_tree_file(chat_file(), "{broken");
    // Revision 1 is what the first save answered, so without the damage this save would be in
    // order.
    EXPECT_EQ(text_of(call("ai_save_chat", chat(1))), R"("AI 记录损坏，原文件已保留")");
    EXPECT_EQ(read_file(chat_file()), "{broken");
}

// A listing that fails after some chats were read answers with its error: a list cut short would show
// the project as having fewer chats than it has.
TEST_F(AiStore, AListingErrorIsTheAnswerNotAShorterList) {
    ASSERT_TRUE(call("ai_save_chat", chat(0)));
    platform::fs::testing::FakeDisk disk;
    const std::filesystem::path chats = temp / "data/state/ai-assistant-v1/chats";
    disk.fail_listing(chats, EIO);
    // The listing error is the whole answer, although a readable chat lies in the folder.
    EXPECT_EQ(text_of(call("ai_list_chats", R"({"projectKey":"file:/p"})")),
              json::write(json::Value("cannot list " + chats.string() + ": " + platform::fs::SystemError{EIO}.text())));
    // The injected failure is used up by the first call, so the same command now lists the chat
    // again, which shows that the error left nothing behind.
    EXPECT_EQ(text_of(call("ai_list_chats", R"({"projectKey":"file:/p"})")),
              fmt::format(R"({{"chats":[{{"id":"{}","title":"t","updatedAt":5,"messages":1}}],"unreadable":0}})",
                          k_chat_id));
}

// The prompt carries the words "secret LED" so that a search of the stored file can tell whether
// the task was sealed. The "%s" follows the last member, so whatever replaces it must bring its
// own comma.
constexpr std::string_view k_task =
    R"("task":{"version":1,"id":"t1","status":"paused","prompt":"blink the secret LED","workspaceSha256":"ab",)"
    R"("target":"{}","libraries":"[]","plan":[],"edits":[],"variables":[],"nodes":[],"placements":[],)"
    R"("checkedTypes":[],"observed":[],"installedLibraries":[],"projectAttempts":3,"libraryAttempts":0,)"
    R"("pendingReason":"confirm the wiring"%s})";

std::string task(std::string_view extra = "") {
    std::string text(k_task);
    text.replace(text.find("%s"), 2, extra);
    return text;
}

TEST_F(AiStore, TasksAreSealedAndSurviveAFailedOpening) {
    // One unknown member refuses the whole save, chat included, so no file appears.
    EXPECT_EQ(text_of(call("ai_save_chat", chat(0, task(R"(,"shell":"rm")")))), R"("任务草稿含未知字段")");
    EXPECT_FALSE(std::filesystem::exists(chat_file()));
    ASSERT_EQ(text_of(call("ai_save_chat", chat(0, task()))), "1");
    const std::string stored = read_file(chat_file());
    EXPECT_EQ(stored.find("secret LED"), std::string::npos);
    EXPECT_NE(stored.find(R"("encryptedTask":[)"), std::string::npos);

    const auto loaded =
        call("ai_load_chat", fmt::format(R"({{"id":"{}","projectKey":"file:/p"}})", k_chat_id));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->as_object().find("task")->as_object().find("pendingReason")->as_string(),
              "confirm the wiring");

    // Under another user's key the chat still loads, with the reason, and a save keeps the sealed task.
    context.paths.secrets_folder = [this]() -> Result<std::filesystem::path> {
        return temp / "someone-else";
    };
    const auto foreign =
        call("ai_load_chat", fmt::format(R"({{"id":"{}","projectKey":"file:/p"}})", k_chat_id));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->as_object().find("task"), nullptr);
    EXPECT_EQ(foreign->as_object().find("taskError")->as_string(),
              "任务草稿无法恢复，聊天仍可读取；原文件保留：系统无法读写当前用户的加密密钥，请重新填写；原记录"
              "已保留");
    // The text from the sealed member onward, kept for comparison after the next save. Whole
    // records cannot be compared, since the revision changes with each save; 200 characters from
    // the member's name on are enough to show the same sealed bytes.
    const std::string sealed_before = stored.substr(stored.find("\"encryptedTask\""));
    // A chat sent back with `taskError` and no task means the task could not be opened, so the
    // stored sealed one is carried over instead of being lost.
    ASSERT_EQ(text_of(call("ai_save_chat", chat(1, R"("taskError":"x")"))), "2");
    const std::string kept = read_file(chat_file());
    EXPECT_EQ(kept.substr(kept.find("\"encryptedTask\""), 200), sealed_before.substr(0, 200));
    // With neither `task` nor `taskError` the chat has no task any more, and the sealed one goes.
    ASSERT_EQ(text_of(call("ai_save_chat", chat(2))), "3");
    EXPECT_EQ(read_file(chat_file()).find("encryptedTask"), std::string::npos);
}

// An image attachment whose content has `bytes` bytes.
std::string attachment(int index, std::size_t bytes) {
    // The header counts towards `bytes`: it has 22 characters, so 100 bytes leave 78 times 'Q'.
    // `bytes` must be at least 22, as the subtraction below is unsigned.
    const std::string header = "data:image/png;base64,";
    return fmt::format(
        R"({{"id":"a{}","name":"f{}.png","mime":"image/png","size":{},"kind":"image","content":"{}{}"}})",
        index, index, bytes, header, std::string(bytes - header.size(), 'Q'));
}

std::string message_with(int files, std::size_t bytes) {
    std::string list;
    for (int i = 0; i < files; ++i) {
        list += (i == 0 ? "" : ",") + attachment(i, bytes);
    }
    return fmt::format(R"("messages":[{{"id":"m1","role":"user","text":"see files","attachments":[{}]}}])",
                       list);
}

TEST_F(AiStore, AttachmentsAreSealedAndComeBackOnLoading) {
    // Starts from a plain chat with one draft attachment and swaps its message for one with files.
    // Index 9 keeps the draft's id apart from the message's own, which count from 0.
    const auto value = [&](int files, std::size_t bytes) {
        std::string text = chat(0, fmt::format(R"("draftAttachments":[{}])", attachment(9, 100)));
        const std::string plain = R"("messages":[{"id":"m1","role":"user","text":"hello"}])";
        text.replace(text.find(plain), plain.size(), message_with(files, bytes));
        return text;
    };
    // Five files fail on their number however small they are. Three of 1000000 bytes fail on their
    // sum of 3000000, while four of 600000, 2400000 together, pass.
    EXPECT_EQ(text_of(call("ai_save_chat", value(5, 100))), R"("附件数量或消息角色无效")");
    EXPECT_EQ(text_of(call("ai_save_chat", value(3, 1000000))), R"("单条消息附件过大")");
    ASSERT_EQ(text_of(call("ai_save_chat", value(4, 600000))), "1");
    const std::string stored = read_file(chat_file());
    EXPECT_EQ(stored.find("QQQQQQQQ"), std::string::npos);
    EXPECT_EQ(stored.find("attachments"), std::string::npos);
    // This needs a search of its own: "draftAttachments" has a capital A, so the search for
    // "attachments" does not find it.
    EXPECT_EQ(stored.find("draftAttachments"), std::string::npos);

    const auto loaded =
        call("ai_load_chat", fmt::format(R"({{"id":"{}","projectKey":"file:/p"}})", k_chat_id));
    ASSERT_TRUE(loaded);
    const json::Value& message = loaded->as_object().find("messages")->as_array()[0];
    EXPECT_EQ(message.as_object().find("attachments")->as_array().size(), 4u);
    EXPECT_EQ(loaded->as_object().find("draftAttachments")->as_array().size(), 1u);
}

}  // namespace
}  // namespace zarn::app::ai
