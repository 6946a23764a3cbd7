#pragma once

#include <cstdint>
#include <string>

#include "base/json/codec.hpp"
#include "update_protocol/signed_manifest.hpp"

namespace zarn::app::records {

// The records of the application's self-update that leave the program, all written compact with
// every member.

// The update manifest, verified inside its signed envelope; `app_update_check` returns it.
using update_protocol::Manifest;

inline constexpr std::uint32_t k_update_install_request_schema = 1;

// What `app_update_install` leaves for the launcher's update helper in the file named by
// ZARN_UPDATE_REQUEST_PATH.
struct UpdateInstallRequest {
    std::uint32_t schema = k_update_install_request_schema;
    std::string install_root;
    std::string installer;  // the downloaded installer's path
    std::string envelope;   // the envelope kept from the verified check
    std::string current_version;

    friend bool operator==(const UpdateInstallRequest&, const UpdateInstallRequest&) = default;
};

// The result of `app_update_status`.
struct UpdateStatus {
    std::string current_version;
    bool suppress_reminders = false;  // false when the stored preference cannot be read

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

const json::Record<UpdateInstallRequest>& json_record(json::Tag<UpdateInstallRequest>);
const json::Record<UpdateStatus>& json_record(json::Tag<UpdateStatus>);

}  // namespace zarn::app::records
