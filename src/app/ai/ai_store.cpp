/*
 * Keeps the AI preferences and the chats as JSON files under one store root, with one file for the
 * preferences and one for each chat. Loads and saves go through a shared reader and writer with
 * the same size limit, and check the data on the way in and out. The API key, task draft and
 * attachments are sealed by the caller's Protector before they are written and opened again on
 * load. A chat carries a revision that a save or delete must match, and a save raises it by one.
 * Nothing here takes a lock, so callers must hold the store lock around each operation.
 */
#include "app/ai/ai_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "app/ai/chat_body.hpp"
#include "app/ai/json_access.hpp"
#include "base/hex/hex.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::ai {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// This is 24 * 1024 * 1024. The reader and the writer share the bound, so a record that could be
// written is never too large to read back.
constexpr std::uint64_t k_max_record_bytes = 25165824;
// Takes the place of a message id when the draft's attachments are sealed along with those of the
// messages. validate_chat_record refuses it as a real id, so the two cannot be confused on
// opening.
constexpr std::string_view k_draft_id = "__draft__";
constexpr std::string_view k_stale_revision = "聊天已在另一个窗口更新，请重新打开聊天后继续；未覆盖原记录";
constexpr std::string_view k_task_error_prefix = "任务草稿无法恢复，聊天仍可读取；原文件保留：";

// A copy of the object without the named members.
json::Object without(const json::Object& object, std::initializer_list<std::string_view> keys) {
    json::Object kept;
    for (const json::Member& entry : object) {
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) {
            kept.set(entry.key, entry.value);
        }
    }
    return kept;
}

// The maximum counts bytes, not characters: at three UTF-8 bytes for a common Chinese character, a
// 512-byte title holds at most 170 of them. An empty string passes; a missing or non-string member
// is an error.
Result<std::string> require_string_field(const json::Value& object, std::string_view key,
                                         std::size_t maximum) {
    const json::Value& value = member(object, key);
    if (value.kind() != json::Kind::string) {
        return fail("AI 记录缺少 {}", key);
    }
    if (value.as_string().size() > maximum) {
        return fail("AI 记录 {} 过长", key);
    }
    return value.as_string();
}

// Writes each byte as a number, so the bytes 0x41 0xff become [65,255]. bytes_of_array reverses
// it.
json::Value byte_array(const SecretBytes& bytes) {
    json::Array array;
    array.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        array.emplace_back(std::uint64_t{byte});
    }
    return array;
}

// One bad element refuses the whole array. Without the range test the cast below would turn 256
// into 0 and hand altered data to the protector.
Result<SecretBytes> bytes_of_array(const json::Array& array, std::string_view error) {
    SecretBytes bytes;
    bytes.reserve(array.size());
    for (const json::Value& element : array) {
        const auto byte = non_negative_integer(element);
        if (!byte || *byte > 255) {
            return fail("{}", error);
        }
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// The span borrows the text's memory, so the text must stay alive until the call that receives the
// span has returned.
std::span<const std::uint8_t> bytes_of_text(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Also serves as the measure for size limits: a task, a failure or a whole record is judged by the
// length of this text.
std::string compact(const json::Value& value) {
    return json::write(value, json::Layout::compact_sorted);
}

// Counts code points by stepping over one decoded sequence at a time, so "聊天" is 2 although it
// takes 6 bytes. Limits meant for readers use this; require_string_field counts bytes.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count) {
        offset += text::decode_utf8(text, offset).length;
    }
    return count;
}

// --- preferences ---

bool in(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Returns just the five settings it knows, with defaults filled in, so that loading can lay them
// over the stored record and saving can add them to a new one. An effort or reasoning protocol of
// the wrong type becomes "auto", but an unknown string such as "extreme" is refused.
Result<json::Object> validate_ai_preferences(const json::Value& value) {
    const json::Value auto_apply = has(value, "autoApply") ? member(value, "autoApply") : json::Value(true);
    const json::Value& effort_value = member(value, "reasoningEffort");
    const std::string effort = effort_value.kind() == json::Kind::string ? effort_value.as_string() : "auto";
    const json::Value& protocol_value = member(value, "reasoningProtocol");
    const std::string reasoning_protocol =
        protocol_value.kind() == json::Kind::string ? protocol_value.as_string() : "auto";
    std::string api_protocol = "chat";
    if (has(value, "apiProtocol")) {
        const json::Value& given = member(value, "apiProtocol");
        // Stricter than the two settings above: once `apiProtocol` is present, a value of the
        // wrong type is an error and does not fall back to the default.
        if (!is_text(given, "chat") && !is_text(given, "responses")) {
            return fail("API 协议无效");
        }
        api_protocol = given.as_string();
    }
    const json::Value choices =
        has(value, "modelChoices") ? member(value, "modelChoices") : json::Value(json::Array{});
    // The kind is tested first because the later tests need an array. An empty list passes, as
    // all_of is true when there is nothing to test; a list may hold up to 500 names of 1 to 256
    // bytes.
    const bool choices_valid =
        choices.kind() == json::Kind::array && choices.as_array().size() <= 500 &&
        std::all_of(choices.as_array().begin(), choices.as_array().end(), [](const json::Value& choice) {
            return choice.kind() == json::Kind::string && !choice.as_string().empty() &&
                   choice.as_string().size() <= 256;
        });
    if (auto_apply.kind() != json::Kind::boolean ||
        !in(effort, {"low", "max", "medium", "auto", "none", "high"}) ||
        !in(reasoning_protocol, {"auto", "standard", "deepseek"}) || !choices_valid) {
        return fail("AI 应用模式或模型设置无效");
    }
    json::Object valid;
    valid.set("autoApply", auto_apply);
    valid.set("apiProtocol", api_protocol);
    valid.set("reasoningEffort", effort);
    valid.set("reasoningProtocol", reasoning_protocol);
    valid.set("modelChoices", choices);
    return valid;
}

// The reply may take at most half the context and never more than 32768 tokens. With a context of
// 16384 the ceiling is 8192; from 65536 upwards half the context is no longer the tighter limit
// and 32768 applies. A missing context fails.
bool budgets_hold(const json::Value& value, std::optional<std::uint64_t> context) {
    const auto response = non_negative_integer(member(value, "responseTokens"));
    return context && response && *response >= 1024 && *response <= 32768 && *response <= *context / 2;
}

// A missing, non-integer or out-of-range value all give nullopt, so callers have one case to
// refuse. Both ends, 16384 and 262144, are accepted.
std::optional<std::uint64_t> context_tokens(const json::Value& value) {
    const auto context = non_negative_integer(member(value, "contextTokens"));
    return context && *context >= 16384 && *context <= 262144 ? context : std::nullopt;
}

// --- task drafts ---

constexpr std::string_view k_task_keys[] = {
    "version", "id", "updatedAt", "status", "prompt", "workspaceSha256", "target", "libraries", "plan",
    "acceptance", "edits", "variables", "nodes", "placements", "checkedTypes", "observed", "libraryDraft",
    "installedLibraries", "projectAttempts", "libraryAttempts", "lastFailure", "repairScope",
    // Written by the UI for resumed tasks that need the user's confirmation.
    "pendingReason"};
// A closed list: one member outside it in a failure's `result` makes validate_last_failure refuse
// the whole task, so a new field has to be added here before it can be stored.
constexpr std::string_view k_failure_result_keys[] = {
    "compiled", "behavior",    "fixedAcceptance", "attempt", "repairsRemaining", "diagnostics",
    "logTail",  "instruction", "_budget",         "error",   "repairScope"};

// The value must be an object. An empty object passes, because this looks for unknown members and
// not for missing ones.
template <std::size_t N>
bool only_keys(const json::Value& value, const std::string_view (&keys)[N]) {
    return std::all_of(value.as_object().begin(), value.as_object().end(), [&](const json::Member& entry) {
        return std::find(std::begin(keys), std::end(keys), entry.key) != std::end(keys);
    });
}

// The scope must name the same workspace hash as its task. validate_chat_task has already required
// that hash to be a string before it calls here, so two missing hashes cannot count as a match.
Result<void> validate_repair_scope(const json::Value& scope, const json::Value& task) {
    static constexpr std::string_view k_keys[] = {"mode", "fields", "version", "workspaceSha256"};
    if (scope.kind() != json::Kind::object || member(scope, "version") != json::Value(1u) ||
        !is_text(member(scope, "mode"), "fields") ||
        member(scope, "workspaceSha256") != member(task, "workspaceSha256") || !only_keys(scope, k_keys)) {
        return fail("任务修复范围无效");
    }
    const json::Value& fields = member(scope, "fields");
    if (fields.kind() != json::Kind::array) {
        return fail("修复字段无效");
    }
    if (fields.as_array().empty() || fields.as_array().size() > 80) {
        return fail("修复字段数量无效");
    }
    static constexpr std::string_view k_field_keys[] = {"blockId", "field"};
    std::set<std::pair<std::string, std::string>> seen;
    for (const json::Value& field : fields.as_array()) {
        if (field.kind() != json::Kind::object || !only_keys(field, k_field_keys)) {
            return fail("修复字段含未知数据");
        }
        std::string block = ZARN_TRY(require_string_field(field, "blockId", 1024));
        std::string name = ZARN_TRY(require_string_field(field, "field", 512));
        // A duplicate is the same block and field together: (a, x) with (a, y) is accepted, (a, x)
        // twice is not.
        if (!seen.emplace(std::move(block), std::move(name)).second) {
            return fail("修复字段重复");
        }
    }
    return {};
}

// The size limit covers the whole failure in compact form, in addition to the 960 bytes allowed
// for the note. Each kind test stands before only_keys, which needs an object.
Result<void> validate_last_failure(const json::Value& failure) {
    static constexpr std::string_view k_keys[] = {"tool", "note", "result"};
    if (compact(failure).size() > 120000 || failure.kind() != json::Kind::object ||
        !only_keys(failure, k_keys) ||
        !(is_text(member(failure, "tool"), "propose_change") ||
          is_text(member(failure, "tool"), "submit_library"))) {
        return fail("任务失败资料无效");
    }
    ZARN_TRY(require_string_field(failure, "note", 960));
    const json::Value& result = member(failure, "result");
    if (result.kind() != json::Kind::object || !only_keys(result, k_failure_result_keys)) {
        return fail("失败资料不能包含可执行授权");
    }
    return {};
}

// Undoes the sealing step by step: numbers to bytes, bytes to plain text, text to JSON. The result
// is validated again because the limits checked at saving say nothing about what is on disk now.
// load_ai_chat turns a failure here into a `taskError` on the chat.
Result<json::Value> open_chat_task(const json::Value& sealed, const Protector& protect) {
    if (sealed.kind() != json::Kind::array) {
        return fail("任务加密数据格式无效");
    }
    const SecretBytes bytes = ZARN_TRY(bytes_of_array(sealed.as_array(), "任务字节无效"));
    const SecretBytes plain = ZARN_TRY(protect(bytes, Sealing::unprotect));
    const auto task =
        json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!task) {
        return fail("任务数据无法解码");
    }
    ZARN_TRY(validate_chat_task(*task));
    return *task;
}

// --- attachments ---

Result<json::Array> collect_chat_attachments(const json::Value& messages) {
    if (messages.kind() != json::Kind::array) {
        return fail("聊天消息无效");
    }
    json::Array entries;
    // Totals add up the length of the content, not the declared `size`, which is only checked to
    // be a non-negative integer.
    std::uint64_t chat_total = 0;
    for (const json::Value& message : messages.as_array()) {
        const json::Value& files = member(message, "attachments");
        if (files.is_null()) {
            continue;
        }
        if (files.kind() != json::Kind::array) {
            return fail("附件记录无效");
        }
        // The role is tested only for messages that have attachments, so an assistant message
        // without any passes through the null case above.
        if (files.as_array().size() > 4 || !is_text(member(message, "role"), "user")) {
            return fail("附件数量或消息角色无效");
        }
        std::uint64_t message_total = 0;
        // Started anew for each message, so two messages may use the same file id but one message
        // may not repeat it.
        std::set<std::string> ids;
        for (const json::Value& file : files.as_array()) {
            std::string id = ZARN_TRY(require_string_field(file, "id", 128));
            ZARN_TRY(require_string_field(file, "name", 960));
            ZARN_TRY(require_string_field(file, "mime", 64));
            if (!ids.insert(std::move(id)).second || !non_negative_integer(member(file, "size"))) {
                return fail("附件元数据无效");
            }
            const std::string content = ZARN_TRY(require_string_field(file, "content", 1050000));
            const json::Value& kind = member(file, "kind");
            // Text is held to two limits: 1050000 bytes by the field check above and 128000
            // characters here. A NUL character is refused too.
            if (is_text(kind, "text")) {
                if (char_count(content) > 128000 || content.find('\0') != std::string::npos) {
                    return fail("附件内容不支持");
                }
            } else if (is_text(kind, "image")) {
                ZARN_TRY(check_image_data_url(content));
            } else {
                return fail("附件内容不支持");
            }
            message_total += content.size();
        }
        // Tighter than the file limits alone: four files of 650000 bytes each pass on their own,
        // but together make 2600000 and are refused.
        if (message_total > 2500000) {
            return fail("单条消息附件过大");
        }
        json::Object entry;
        // Files are paired with the id of their message, which is how open_chat_attachments finds
        // where they belong.
        entry.set("messageId", member(message, "id"));
        entry.set("files", files);
        entries.emplace_back(std::move(entry));
        chat_total += message_total;
    }
    // 8388608 is 8 * 1024 * 1024. The sum runs over all messages and, when sealing, the draft as
    // well.
    if (chat_total > 8388608) {
        return fail("当前聊天附件已达到 8 MB，请新建聊天；已有附件保留");
    }
    return entries;
}

// Changes the record in place. It expects `messages` to be present and an array, which
// load_ai_chat ensures by validating the record first.
Result<void> open_chat_attachments(json::Object& record, const std::string& sealed,
                                   const Protector& protect) {
    const auto bytes = hex::decode(sealed);
    if (!bytes) {
        return fail("附件加密数据无效");
    }
    const SecretBytes plain = ZARN_TRY(protect(bytes_of_text(*bytes), Sealing::unprotect));
    const auto entries =
        json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!entries || entries->kind() != json::Kind::array) {
        return fail("附件记录无法恢复");
    }
    json::Value* messages = record.find("messages");
    for (const json::Value& entry : entries->as_array()) {
        const json::Value& id = member(entry, "messageId");
        if (is_text(id, k_draft_id)) {
            record.set("draftAttachments", member(entry, "files"));
            continue;
        }
        // An entry whose message is no longer there matches nothing and is passed over without an
        // error.
        for (json::Value& message : messages->as_array()) {
            if (member(message, "id") == id && message.kind() == json::Kind::object) {
                message.as_object().set("attachments", member(entry, "files"));
                break;
            }
        }
    }
    ZARN_TRY(collect_chat_attachments(*messages));
    return {};
}

// The sealed attachments of the record's messages and the draft; none when there are none.
Result<std::optional<std::string>> seal_chat_attachments(const json::Value& messages, const json::Value& chat,
                                                         const Protector& protect) {
    // Works on a copy so that the draft can be added as one more message without touching the
    // caller's list. validate_chat_record must have accepted `messages` as an array beforehand.
    json::Value all = messages;
    if (const json::Value& draft = member(chat, "draftAttachments"); !draft.is_null()) {
        json::Object draft_message;
        draft_message.set("id", k_draft_id);
        // The draft is given the user role because collect_chat_attachments refuses attachments on
        // any other. This way the draft meets the same limits and counts towards the chat's total.
        draft_message.set("role", "user");
        draft_message.set("attachments", draft);
        all.as_array().emplace_back(std::move(draft_message));
    }
    const json::Array entries = ZARN_TRY(collect_chat_attachments(all));
    if (entries.empty()) {
        // Tells save_ai_chat that no message carries attachments, so it can store the messages as
        // they are.
        return std::nullopt;
    }
    const std::string text = compact(json::Value(entries));
    const SecretBytes sealed = ZARN_TRY(protect(bytes_of_text(text), Sealing::protect));
    // Sealed attachments are stored as one hex string, two characters a byte, while keys and tasks
    // use arrays of numbers. The loaders tell them apart by kind, so the two forms cannot be
    // swapped.
    return hex::to_lower(sealed);
}

}  // namespace

fs::path ai_assistant_store_dir(const fs::path& data_root) {
    return data_root / "state" / "ai-assistant-v1";
}

// There are three outcomes to keep apart: an error, nullopt when no file exists, and the parsed
// value. Callers depend on nullopt to treat a first save or unset preferences as normal, so a
// damaged file must stay an error; taken as missing, it could be overwritten.
Result<std::optional<json::Value>> read_ai_record_file(const fs::path& path) {
    constexpr std::string_view k_too_large = "AI 记录超过大小限制，原文件已保留";
    struct stat status {};
    // Refuses a large file before any of it is read. A failed look is not reported here, because
    // the open below meets the same problem and names it.
    if (disk::look_following(path.c_str(), status) == 0 &&
        static_cast<std::uint64_t>(status.st_size) > k_max_record_bytes) {
        return fail("{}", k_too_large);
    }
    // Through the file layer: a FIFO in the record's place is refused, never waited on.
    auto opened = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::follow);
    if (!opened) {
        if (opened.error().code == ENOENT) {
            return std::nullopt;
        }
        // The file layer's own code for something that is not an ordinary file is no system error
        // number, so it is replaced by EISDIR to give the message a readable text.
        const int code = opened.error().code == platform::fs::k_not_ordinary_file ? EISDIR : opened.error().code;
        return fail("无法读取 AI 记录：{}", platform::fs::SystemError{code}.text());
    }
    const platform::fs::Fd& file = *opened;
    const auto bytes = platform::fs::read_bounded(file, k_max_record_bytes, path);
    if (!bytes) {
        // A folder in the record's place, or a file that grew past the limit while it was read.
        if (disk::look(file.get(), status) == 0 && S_ISREG(status.st_mode)) {
            return fail("{}", k_too_large);
        }
        return fail("无法读取 AI 记录：{}", platform::fs::SystemError{EISDIR}.text());
    }
    auto value = json::parse(*bytes);
    if (!value) {
        return fail("AI 记录损坏，原文件已保留");
    }
    return std::move(*value);
}

// The size is checked before any folder or file is created, so a record over the limit leaves the
// disk as it was.
Result<void> write_ai_record_file(const fs::path& path, const json::Value& value) {
    const std::string text = compact(value);
    if (text.size() > k_max_record_bytes) {
        return fail("聊天记录已达到 24 MB，请新建聊天；已有记录保留");
    }
    if (!path.has_parent_path()) {
        return fail("AI 存储目录无效");
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return fail("{}", error.message());
    }
    // Mode 0600 lets only the owner read and write the file; titles and message texts are stored
    // in it unsealed.
    auto file = platform::fs::AtomicFile::create(path, 0600);
    if (!file) {
        return std::unexpected(file.error());
    }
    ZARN_TRY(file->write(text));
    if (auto committed = file->commit(); !committed) {
        return fail("AI 记录保存失败，原文件保留：{}", committed.error().message);
    }
    return {};
}

// With only ASCII letters, digits and hyphens allowed, neither a slash nor a dot from the id can
// enter the file name, so the path stays inside `chats`. "0123456789abcdef" has the minimum 16
// characters and gives `chats/0123456789abcdef.json`; "abc" is refused. This is narrower than
// validate_chat_record, which limits only the id's length.
Result<fs::path> ai_chat_record_path(const fs::path& root, std::string_view id) {
    const bool valid = id.size() >= 16 && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
                           return text::is_ascii_alphanumeric(c) || c == '-';
                       });
    if (!valid) {
        return fail("聊天编号无效");
    }
    return root / "chats" / (std::string(id) + ".json");
}

// Gives a null value when nothing has been saved. Otherwise the record comes back with the sealed
// key replaced by a plain `apiKey`, which is empty when none was stored. A key that cannot be
// opened fails the whole load.
Result<json::Value> load_ai_preferences(const AiStoreAccess& store) {
    const auto read = ZARN_TRY(read_ai_record_file(store.root / "preferences.json"));
    if (!read) {
        return json::Value();
    }
    const json::Value& value = *read;
    std::string key;
    if (const json::Value& sealed = member(value, "encryptedKey"); sealed.kind() == json::Kind::array) {
        const SecretBytes bytes = ZARN_TRY(bytes_of_array(sealed.as_array(), "密钥记录无效"));
        const SecretBytes plain = ZARN_TRY(store.protect(bytes, Sealing::unprotect));
        key.assign(plain.begin(), plain.end());
        if (!text::is_valid_utf8(key)) {
            return fail("无法读取保存的密钥");
        }
    }
    if (value.kind() != json::Kind::object) {
        return fail("AI 设置无效");
    }
    // The sealed form is removed before the opened key is added, so callers never receive both.
    json::Object preferences = without(value.as_object(), {"encryptedKey"});
    preferences.set("apiKey", key);
    ZARN_TRY(require_string_field(value, "baseUrl", 2048));
    ZARN_TRY(require_string_field(value, "model", 256));
    const auto context = context_tokens(value);
    if (!context) {
        return fail("保存的上下文设置无效");
    }
    if (!budgets_hold(value, context) || member(value, "rememberKey").kind() != json::Kind::boolean ||
        member(value, "autoCompact").kind() != json::Kind::boolean) {
        return fail("保存的 AI 设置无效，请重新填写；原文件保留");
    }
    // Puts the checked settings over the stored ones. A record without `autoApply` gains true, and
    // one without `modelChoices` gains an empty list.
    for (const json::Member& valid : ZARN_TRY(validate_ai_preferences(value))) {
        preferences.set(valid.key, valid.value);
    }
    return json::Value(std::move(preferences));
}

// The `apiKey` text is required even when it is not to be remembered; empty text will do. All
// checks come before the write, so refused settings leave the saved file alone.
Result<void> save_ai_preferences(const AiStoreAccess& store, const json::Value& value) {
    const std::string base_url = ZARN_TRY(require_string_field(value, "baseUrl", 2048));
    const std::string model = ZARN_TRY(require_string_field(value, "model", 256));
    const std::string key = ZARN_TRY(require_string_field(value, "apiKey", 8192));
    const auto context = context_tokens(value);
    if (!context) {
        return fail("上下文预算应为 16384–262144");
    }
    if (!budgets_hold(value, context)) {
        return fail("回复预算超出范围");
    }
    if (member(value, "rememberKey").kind() != json::Kind::boolean) {
        return fail("密钥保存选项无效");
    }
    if (member(value, "autoCompact").kind() != json::Kind::boolean) {
        return fail("自动压缩选项无效");
    }
    // Built from nothing, not from the file on disk, so members not named here are dropped.
    json::Object stored;
    stored.set("schemaVersion", 1u);
    stored.set("baseUrl", base_url);
    stored.set("model", model);
    stored.set("rememberKey", member(value, "rememberKey"));
    stored.set("contextTokens", *context);
    stored.set("responseTokens", member(value, "responseTokens"));
    stored.set("autoCompact", member(value, "autoCompact"));
    for (const json::Member& valid : ZARN_TRY(validate_ai_preferences(value))) {
        stored.set(valid.key, valid.value);
    }
    // Since the record is new, leaving `encryptedKey` out also removes a key saved earlier.
    // Turning `rememberKey` off or sending an empty key therefore forgets it.
    if (member(value, "rememberKey").as_bool() && !key.empty()) {
        stored.set("encryptedKey", byte_array(ZARN_TRY(store.protect(bytes_of_text(key), Sealing::protect))));
    }
    return write_ai_record_file(store.root / "preferences.json", json::Value(std::move(stored)));
}

// Used both before a task is sealed and after it is opened, so any limit tightened here also
// applies to drafts already on disk. Those would then load with a `taskError`.
Result<void> validate_chat_task(const json::Value& task) {
    constexpr std::string_view k_size_or_version = "任务草稿大小或版本无效";
    if (compact(task).size() > 600000 || member(task, "version") != json::Value(1u) ||
        !(is_text(member(task, "status"), "ready") || is_text(member(task, "status"), "paused") ||
          is_text(member(task, "status"), "working"))) {
        return fail("{}", k_size_or_version);
    }
    if (!only_keys(task, k_task_keys)) {
        return fail("任务草稿含未知字段");
    }
    ZARN_TRY(require_string_field(task, "id", 64));
    ZARN_TRY(require_string_field(task, "prompt", 48000));
    ZARN_TRY(require_string_field(task, "workspaceSha256", 64));
    ZARN_TRY(require_string_field(task, "target", 16000));
    ZARN_TRY(require_string_field(task, "libraries", 128000));
    // All eight lists must be present, though each may be empty. A missing one is refused just
    // like one with more than 2000 elements.
    for (std::string_view list : {"plan", "edits", "variables", "nodes", "placements", "checkedTypes",
                                  "observed", "installedLibraries"}) {
        const json::Value& value = member(task, list);
        if (value.kind() != json::Kind::array || value.as_array().size() > 2000) {
            return fail("任务草稿列表无效");
        }
    }
    for (std::string_view counter : {"projectAttempts", "libraryAttempts"}) {
        const auto attempts = non_negative_integer(member(task, counter));
        // Counts from 0 to 3 are valid, and a missing counter is an error, not zero.
        if (!attempts || *attempts > 3) {
            return fail("任务尝试预算无效");
        }
    }
    if (has(task, "pendingReason")) {
        const json::Value& reason = member(task, "pendingReason");
        // Optional, but not empty when present. The 600 limit is in characters, so Chinese text
        // gets the full 600 whatever its byte length.
        if (reason.kind() != json::Kind::string || reason.as_string().empty() ||
            char_count(reason.as_string()) > 600) {
            return fail("任务草稿含未知字段");
        }
    }
    if (has(task, "repairScope")) {
        ZARN_TRY(validate_repair_scope(member(task, "repairScope"), task));
    }
    if (has(task, "lastFailure")) {
        ZARN_TRY(validate_last_failure(member(task, "lastFailure")));
    }
    return {};
}

// Covers the plain part of a chat only. Tasks and attachments have checks of their own, and the
// id's alphabet is left to ai_chat_record_path. Listing, loading and saving all rely on this
// having passed before they read members without testing their kinds.
Result<void> validate_chat_record(const json::Value& value) {
    if (member(value, "schemaVersion") != json::Value(1u)) {
        return fail("聊天记录版本不支持，原记录保留");
    }
    ZARN_TRY(require_string_field(value, "id", 64));
    ZARN_TRY(require_string_field(value, "projectKey", 4096));
    ZARN_TRY(require_string_field(value, "title", 512));
    if (!non_negative_integer(member(value, "revision"))) {
        return fail("聊天版本无效");
    }
    if (!non_negative_integer(member(value, "updatedAt"))) {
        return fail("聊天时间无效");
    }
    const json::Value& messages = member(value, "messages");
    if (messages.kind() != json::Kind::array || messages.as_array().size() > 10000) {
        return fail("聊天消息格式无效或数量过多");
    }
    std::set<std::string> ids;
    for (const json::Value& message : messages.as_array()) {
        std::string id = ZARN_TRY(require_string_field(message, "id", 128));
        ZARN_TRY(require_string_field(message, "text", 128000));
        const json::Value& role = member(message, "role");
        // The order matters: the id is compared with the draft marker before the insert moves it
        // away. The insert fails on an id already seen, which keeps ids unique for the summary
        // check below and for matching attachments.
        if (id == k_draft_id || !ids.insert(std::move(id)).second ||
            !(is_text(role, "user") || is_text(role, "assistant"))) {
            return fail("聊天消息编号或角色无效");
        }
    }
    const json::Value& memory = member(value, "memory");
    if (memory.is_null()) {
        return {};
    }
    ZARN_TRY(require_string_field(memory, "summary", 48000));
    const std::string through = ZARN_TRY(require_string_field(memory, "throughId", 128));
    // The summary must end at a message that exists. With messages m1 and m2, a `throughId` of m2
    // is accepted and m3 is refused.
    if (!ids.contains(through) || !non_negative_integer(member(memory, "compressions"))) {
        return fail("聊天摘要记录无效");
    }
    return {};
}

// For example, "/work/a" becomes "file:/work/a". The path is taken exactly as given, so two
// spellings of one path make two different keys.
std::string project_chat_key(std::string_view project_path) {
    return "file:" + std::string(project_path);
}

// Moves a project's chats to another key, or deletes them when `to_key` is empty. It stops at the
// first failure, and chats handled before that stay changed. A repeat with the same keys carries
// on from there, since chats already moved no longer match `from_key`.
Result<void> refile_project_chats(const fs::path& root, std::string_view from_key, std::string_view to_key) {
    const fs::path folder = root / "chats";
    const auto entries = platform::fs::folder_entries(folder);
    // A missing folder only means that no chat was ever saved, so it counts as nothing to do.
    if (!entries && entries.error().code != ENOENT) {
        return fail("{}: {}", folder.string(), entries.error().text());
    }
    for (const platform::fs::FolderEntry& entry : entries ? *entries : std::vector<platform::fs::FolderEntry>{}) {
        if (entry.path.extension() != ".json") {
            continue;
        }
        const auto record = read_ai_record_file(entry.path);
        // Records that cannot be read, or have vanished since the listing, are passed over, so one
        // damaged chat does not block the rest. Their project cannot be known here.
        if (!record || !*record || (*record)->kind() != json::Kind::object ||
            !is_text(member(**record, "projectKey"), from_key)) {
            continue;
        }
        if (to_key.empty()) {
            std::error_code error;
            if (fs::remove(entry.path, error); error) {
                return fail("{}: {}", entry.path.string(), error.message());
            }
            continue;
        }
        // Only the key changes. Sealed members are copied as they are, so no protector is needed,
        // and the revision stays the same. A window still using the old key is stopped by the
        // project check in save_ai_chat, not by the revision.
        json::Object chat = (*record)->as_object();
        chat.set("projectKey", json::Value(to_key));
        ZARN_TRY(write_ai_record_file(entry.path, json::Value(std::move(chat))));
    }
    return {};
}

// Reads and validates every record in the folder to build the summaries; there is no index.
// Nothing sealed is opened, so the list works even when the user's key does not.
Result<json::Value> list_ai_chats(const AiStoreAccess& store, std::string_view project_key) {
    const fs::path folder = store.root / "chats";
    json::Object result;
    std::uint64_t unreadable = 0;
    std::vector<std::pair<std::uint64_t, json::Value>> summaries;
    std::error_code error;
    if (!disk::is_folder(folder)) {
        result.set("chats", json::Array{});
        result.set("unreadable", 0u);
        return json::Value(std::move(result));
    }
    // An error met anywhere in the listing is the answer: a list cut short would hide chats.
    const std::vector<platform::fs::FolderEntry> entries = ZARN_TRY(platform::fs::list_folder_entries(folder));
    for (const platform::fs::FolderEntry& entry : entries) {
        if (entry.path.extension() != ".json") {
            continue;
        }
        const auto record = read_ai_record_file(entry.path);
        // The file went away between the listing and the read. It is neither a chat nor a damaged
        // one, so it is not counted.
        if (record && !*record) {
            continue;
        }
        // Comes before the project test, so the count covers damaged records of every project, not
        // just the one asked for.
        if (!record || !validate_chat_record(**record)) {
            ++unreadable;
            continue;
        }
        const json::Value& chat = **record;
        if (!is_text(member(chat, "projectKey"), project_key)) {
            continue;
        }
        json::Object summary;
        summary.set("id", member(chat, "id"));
        summary.set("title", member(chat, "title"));
        summary.set("updatedAt", member(chat, "updatedAt"));
        summary.set("messages", std::uint64_t{member(chat, "messages").as_array().size()});
        summaries.emplace_back(member(chat, "updatedAt").as_u64(), std::move(summary));
    }
    // Newest first: times 100, 300, 200 come out as 300, 200, 100. The sort is stable, so chats
    // with equal times keep the order of the folder listing.
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    json::Array chats;
    for (auto& [updated, summary] : summaries) {
        chats.push_back(std::move(summary));
    }
    result.set("chats", std::move(chats));
    result.set("unreadable", unreadable);
    return json::Value(std::move(result));
}

// Sealed parts are handled differently when they fail to open: a bad task is reported beside a
// readable chat, while bad attachments fail the whole load.
Result<json::Value> load_ai_chat(const AiStoreAccess& store, std::string_view id,
                                 std::string_view project_key) {
    const fs::path path = ZARN_TRY(ai_chat_record_path(store.root, id));
    const auto read = ZARN_TRY(read_ai_record_file(path));
    if (!read) {
        return fail("聊天记录已不存在");
    }
    ZARN_TRY(validate_chat_record(*read));
    // The id inside the record must match the one asked for as well, which catches a file stored
    // under another chat's name.
    if (!is_text(member(*read, "projectKey"), project_key) || !is_text(member(*read, "id"), id)) {
        return fail("聊天不属于当前工程");
    }
    // The sealed members are left out, so the caller sees only their opened form or, for a task,
    // the error.
    json::Object chat = without(read->as_object(), {"encryptedTask", "encryptedAttachments"});
    if (const json::Value& sealed = member(*read, "encryptedTask"); !sealed.is_null()) {
        auto task = open_chat_task(sealed, store.protect);
        if (task) {
            chat.set("task", std::move(*task));
        } else {
            // The caller should send `taskError` back when saving: save_ai_chat takes it as the
            // sign to keep the sealed task it could not open.
            chat.set("taskError", fmt::format("{}{}", k_task_error_prefix, task.error().message));
        }
    }
    if (const json::Value& sealed = member(*read, "encryptedAttachments");
        sealed.kind() == json::Kind::string) {
        ZARN_TRY(open_chat_attachments(chat, sealed.as_string(), store.protect));
    }
    return json::Value(std::move(chat));
}

// The revision guards against two windows overwriting each other. A new chat is sent with revision
// 0, is stored as 1, and 1 is returned for the next save. If another window has since saved
// revision 2, a save that still carries 1 is refused. Reading, comparing and writing are separate
// steps, so this holds only under the store lock.
Result<std::uint64_t> save_ai_chat(const AiStoreAccess& store, const json::Value& value) {
    ZARN_TRY(validate_chat_record(value));
    const fs::path path = ZARN_TRY(ai_chat_record_path(store.root, member(value, "id").as_string()));
    const auto stored = ZARN_TRY(read_ai_record_file(path));
    // A missing file counts as revision 0. So a chat deleted elsewhere is not brought back by a
    // window that still holds, say, revision 3.
    std::optional<std::uint64_t> stored_revision = 0;
    if (stored) {
        stored_revision = non_negative_integer(member(*stored, "revision"));
    }
    // A stored revision that is not a valid integer is nullopt here, which equals no number, so
    // such a record is never overwritten.
    if (stored_revision != member(value, "revision").as_u64()) {
        return fail("{}", k_stale_revision);
    }
    if (stored && member(*stored, "projectKey") != member(value, "projectKey")) {
        return fail("聊天工程不匹配");
    }
    // The comparison above passed, so the optional is known to hold a number.
    const std::uint64_t revision = *stored_revision + 1;
    json::Object record;
    record.set("schemaVersion", 1u);
    // Copies a fixed set of members, so anything else the caller sends is dropped unless it is
    // handled below.
    for (std::string_view key : {"id", "projectKey", "title", "updatedAt", "messages", "memory"}) {
        record.set(std::string(key), member(value, key));
    }
    record.set("revision", revision);
    if (const json::Value& task = member(value, "task"); !task.is_null()) {
        ZARN_TRY(validate_chat_task(task));
        const SecretBytes sealed = ZARN_TRY(store.protect(bytes_of_text(compact(task)), Sealing::protect));
        record.set("encryptedTask", byte_array(sealed));
    } else if (!member(value, "taskError").is_null() && stored && has(*stored, "encryptedTask")) {
        record.set("encryptedTask", member(*stored, "encryptedTask"));
    }
    // Once the attachments are sealed, the messages are written again without them; otherwise
    // their content would also stand in plain form in the same file.
    if (const auto sealed =
            ZARN_TRY(seal_chat_attachments(member(value, "messages"), value, store.protect))) {
        record.set("encryptedAttachments", *sealed);
        json::Array messages;
        for (const json::Value& message : member(value, "messages").as_array()) {
            messages.emplace_back(without(message.as_object(), {"attachments"}));
        }
        record.set("messages", std::move(messages));
    }
    const json::Value& draft = member(value, "draft");
    // A draft that is not a string or exceeds 24000 bytes is stored as empty text and does not
    // fail the save.
    record.set("draft", draft.kind() == json::Kind::string && draft.as_string().size() <= 24000
                            ? draft.as_string()
                            : std::string());
    ZARN_TRY(write_ai_record_file(path, json::Value(std::move(record))));
    return revision;
}

// The record is not fully validated, so a chat that parses but fails other checks can still be
// deleted, as long as its project and revision match.
Result<void> delete_ai_chat(const AiStoreAccess& store, std::string_view id, std::string_view project_key,
                            std::uint64_t revision) {
    const fs::path path = ZARN_TRY(ai_chat_record_path(store.root, id));
    const auto read = ZARN_TRY(read_ai_record_file(path));
    if (!read) {
        return fail("聊天记录已不存在");
    }
    // The revision test keeps a window from deleting a chat that has gained messages since it was
    // loaded there.
    if (!is_text(member(*read, "projectKey"), project_key) ||
        non_negative_integer(member(*read, "revision")) != revision) {
        return fail("聊天已变化，请重新打开后删除");
    }
    std::error_code error;
    // remove also returns false when the file is already gone. Without an error set, that counts
    // as success, because the chat no longer exists either way.
    if (!fs::remove(path, error) && error) {
        return fail("{}", error.message());
    }
    return {};
}

}  // namespace zarn::app::ai
