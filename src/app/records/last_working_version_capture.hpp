#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

// What crosses the command boundary around a last working version; the stored version itself is
// `LastWorkingVersion`. Both records refuse members they do not define.

// The optional argument "lastWorkingVersion" of upload_sketch: what the UI knows of the project
// that the upload cannot see.
struct LastWorkingVersionCapture {
    std::string project_path;
    std::string workspace_json;
    std::string generated_code;
    std::string board;
    std::string board_package_id;  // "" when absent
    std::string board_options_json;
    std::uint32_t block_count = 0;
    std::optional<json::Value> board_passport_lock;  // copied as the UI sent it

    friend bool operator==(const LastWorkingVersionCapture&, const LastWorkingVersionCapture&) = default;
};

// The result of restore_last_working_dependencies.
struct DependencyRestoreResult {
    std::string core_version;
    std::vector<std::string> restored;
    std::vector<std::string> already_matching;
    std::optional<std::string> backup_root;

    friend bool operator==(const DependencyRestoreResult&, const DependencyRestoreResult&) = default;
};

const json::Record<LastWorkingVersionCapture>& json_record(json::Tag<LastWorkingVersionCapture>);
const json::Record<DependencyRestoreResult>& json_record(json::Tag<DependencyRestoreResult>);

}  // namespace zarn::app::records
