#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "update_protocol/signed_manifest.hpp"

namespace zarn::app::dispatch {

inline constexpr std::string_view k_storage_move_scheduled = "数据迁移已安排，请等待重新启动";
inline constexpr std::string_view k_update_needs_home_page = "请返回主页检查或安装更新";
inline constexpr std::string_view k_update_slot_busy = "正在处理更新，请稍候";

// The newest update a check verified, with the envelope exactly as the server sent it.
struct VerifiedUpdate {
    update_protocol::Manifest manifest;
    std::string envelope;
};

// The installer a download fetched and verified against a `VerifiedUpdate`.
struct DownloadedUpdate {
    update_protocol::Manifest manifest;
    std::string envelope;
    std::filesystem::path installer;
};

// The self-update's managed state: the page's home-page flag, the cancellation flag a running update
// operation polls, the single update slot that update operations and storage moves share, and what the
// last check and download found. Nothing of it outlives the process.
struct UpdateState {
    std::atomic<bool> home_page_active{false};
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> busy{false};
    runtime::PoisonMutex<std::optional<VerifiedUpdate>> verified;
    runtime::PoisonMutex<std::optional<DownloadedUpdate>> downloaded;
};

// Holds the update slot; its end gives the slot back.
class UpdateOperationGuard {
public:
    explicit UpdateOperationGuard(UpdateState& state) : m_state(&state) {}
    UpdateOperationGuard(UpdateOperationGuard&& other) noexcept : m_state(other.m_state) {
        other.m_state = nullptr;
    }
    UpdateOperationGuard& operator=(UpdateOperationGuard&&) = delete;
    ~UpdateOperationGuard() {
        if (m_state) {
            m_state->busy.store(false);
        }
    }

private:
    UpdateState* m_state;
};

// Claims the update slot: refused while a storage move is pending, while the page is not on its
// home page, and while the slot is taken. A successful claim clears a pending cancellation.
inline Result<UpdateOperationGuard> begin_update_operation(UpdateState& state, bool storage_change_pending) {
    if (storage_change_pending) {
        return fail(std::string(k_storage_move_scheduled));
    }
    if (!state.home_page_active.load()) {
        return fail(std::string(k_update_needs_home_page));
    }
    bool expected = false;
    if (!state.busy.compare_exchange_strong(expected, true)) {
        return fail(std::string(k_update_slot_busy));
    }
    state.cancel_requested.store(false);
    return UpdateOperationGuard(state);
}

}  // namespace zarn::app::dispatch
