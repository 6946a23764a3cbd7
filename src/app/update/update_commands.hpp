#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::update {

inline constexpr std::string_view k_update_request_setting = "ZARN_UPDATE_REQUEST_PATH";
inline constexpr std::string_view k_package_id = "ZARN-V91-alpha-current-user";

// The limits and delays of the update commands, and where the running program lies.
struct UpdateOptions {
    std::chrono::seconds check_timeout{15};
    std::chrono::seconds download_timeout{1800};
    std::chrono::milliseconds stall_limit{std::chrono::seconds(30)};  // longest wait for the next piece
    std::chrono::milliseconds cancel_tick{100};
    std::chrono::milliseconds progress_spacing{100};
    std::chrono::milliseconds exit_delay{400};
    std::function<Result<std::filesystem::path>()> executable_path;  // the running program's file
};

// `app_update_check`, `app_update_download` and `app_update_install`.
dispatch::CommandBodies update_command_bodies(UpdateOptions options);

}  // namespace zarn::app::update
