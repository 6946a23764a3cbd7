#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

inline constexpr std::uint32_t k_project_checkpoint_schema_version = 1;

// One saved checkpoint of a project, kept as one compact JSON file. Members with other names are
// skipped on reading and not kept. The reader checks no content: the checkpoint feature checks
// the schema version, the id and the build target when it loads one.
struct ProjectCheckpoint {
    std::uint32_t schema_version = 0;
    std::string id;  // creation milliseconds, "-", 32 hex digits of a v4 UUID
    std::string project_path;
    std::string project_name;
    std::string reason;      // "manual", "last_working_version", "before_package_migration"
    std::string created_at;  // RFC 3339 with "+00:00" (time::format_utc_rfc3339_offset)
    std::string workspace_json;
    std::string code;
    std::string board;
    std::string board_package_id;             // "" when absent
    std::string options;                      // JSON object text
    std::optional<std::string> build_target;  // JSON text of a ProjectBuildTarget
    std::uint32_t block_count = 0;

    friend bool operator==(const ProjectCheckpoint&, const ProjectCheckpoint&) = default;
};

const json::Record<ProjectCheckpoint>& json_record(json::Tag<ProjectCheckpoint>);

// A whole checkpoint file; only whitespace may follow the record.
Result<ProjectCheckpoint> deserialize_project_checkpoint(std::string_view text);
// The checkpoint file's text, which is also what loading a checkpoint answers: compact JSON.
std::string serialize_project_checkpoint(const ProjectCheckpoint& checkpoint);

}  // namespace zarn::app::projects::state_documents
