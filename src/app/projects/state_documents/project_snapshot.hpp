#pragma once

#include <cstdint>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

// The project as it stood when it last compiled and uploaded: the member `project` of a last
// working version. The texts travel in the record; their content is the using feature's check.
// Unknown members are refused.
struct ProjectSnapshot {
    std::string original_path;
    std::string name;
    std::string workspace_json;
    std::string workspace_sha256;  // lower-case hex SHA-256 of `workspace_json`
    std::string generated_code;
    std::string generated_code_sha256;
    std::string board;             // FQBN
    std::string board_package_id;  // "" when absent
    std::string board_options_json;
    std::uint32_t block_count = 0;

    friend bool operator==(const ProjectSnapshot&, const ProjectSnapshot&) = default;
};

const json::Record<ProjectSnapshot>& json_record(json::Tag<ProjectSnapshot>);

}  // namespace zarn::app::projects::state_documents
