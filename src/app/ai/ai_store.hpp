#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "base/runtime/poison_mutex.hpp"

namespace zarn::app::ai {

using SecretBytes = std::vector<std::uint8_t>;
enum class Sealing { protect, unprotect };

// The user-bound protection of the store; fails with `k_protection_failed`.
using Protector = std::function<Result<SecretBytes>(std::span<const std::uint8_t>, Sealing)>;

inline constexpr std::string_view k_protection_failed =
    "系统无法读写当前用户的加密密钥，请重新填写；原记录已保留";

// Where one store command works: the store root ("state/ai-assistant-v1" below the data root) and the
// protection of its secrets.
struct AiStoreAccess {
    std::filesystem::path root;
    Protector protect;
};

std::filesystem::path ai_assistant_store_dir(const std::filesystem::path& data_root);

// The one lock every store command holds for its whole run.
class AiStoreLock {
public:
    // Runs `command` under the lock; "AI 存储忙" once an earlier holder failed abnormally.
    template <class F>
    auto run(F command) -> decltype(command()) {
        using Outcome = decltype(command());
        auto guard = m_lock.lock();
        if (guard.damaged()) {
            return Outcome(std::unexpected(typename Outcome::error_type(std::string("AI 存储忙"))));
        }
        return command();
    }

private:
    runtime::PoisonMutex<bool> m_lock;
};

// A store record: its JSON value, none when the file does not exist, or the reader's text.
Result<std::optional<json::Value>> read_ai_record_file(const std::filesystem::path& path);
Result<void> write_ai_record_file(const std::filesystem::path& path, const json::Value& value);
Result<std::filesystem::path> ai_chat_record_path(const std::filesystem::path& root, std::string_view id);

// The key the page files the chats of the project at `project_path` under.
std::string project_chat_key(std::string_view project_path);

// Files every chat of `from_key` under `to_key` (a renamed project's); with `to_key` empty, removes
// them instead. A record that does not read is left as it is. Doing it twice changes nothing.
Result<void> refile_project_chats(const std::filesystem::path& root, std::string_view from_key,
                                  std::string_view to_key);

// The preferences with the key opened (null when none were saved); saving seals the key.
Result<json::Value> load_ai_preferences(const AiStoreAccess& store);
Result<void> save_ai_preferences(const AiStoreAccess& store, const json::Value& value);

Result<json::Value> list_ai_chats(const AiStoreAccess& store, std::string_view project_key);
Result<json::Value> load_ai_chat(const AiStoreAccess& store, std::string_view id,
                                 std::string_view project_key);
// The new revision.
Result<std::uint64_t> save_ai_chat(const AiStoreAccess& store, const json::Value& value);
Result<void> delete_ai_chat(const AiStoreAccess& store, std::string_view id, std::string_view project_key,
                            std::uint64_t revision);

Result<void> validate_chat_record(const json::Value& value);
Result<void> validate_chat_task(const json::Value& task);

}  // namespace zarn::app::ai
