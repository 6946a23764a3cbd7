#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

// Exactly which board a project is built for. Only the record's shape is checked on reading;
// whether it matches the project's saved board is the projects feature's check.
struct ProjectBuildTarget {
    std::uint32_t schema_version = 0;
    std::string board;  // "vendor:architecture:board"
    std::string board_package_id;
    std::string core_id;  // "vendor:architecture"
    std::optional<std::string> core_version;
    std::string fqbn;  // `board`, optionally ":" and comma-separated key=value options
    std::map<std::string, std::string> options;  // a key given twice keeps the later value
    bool options_complete = false;

    friend bool operator==(const ProjectBuildTarget&, const ProjectBuildTarget&) = default;
};

const json::Record<ProjectBuildTarget>& json_record(json::Tag<ProjectBuildTarget>);

}  // namespace zarn::app::projects::state_documents
