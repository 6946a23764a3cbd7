#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/backends/v9/host_config.hpp"
#include "engine/fqbn/board_target.hpp"

// Whether the host accepts what the engine answered: it must answer this run, at this version, with
// a build (or a decline it may safely fall back from) and prove the project files it compiled.
namespace zarn::engine::backends::v9 {

struct V9RunIdentity {
    std::string request_id;
    std::string source_sha256;
    fqbn::BoardTarget board;  // the engine answers with the text it writes
};

// Passes a successful result; otherwise fails with the engine's code and message.
Result<void> check_v9_result(const json::Value& result);

// A decline when the engine safely turned the build down, nothing when the result is accepted, or the
// failure of the compile. `project_files` (name to content) are given when the build carries them.
Result<std::optional<V9Decline>> accept_v9_result(
    const json::Value& result, const V9RunIdentity& run,
    const std::optional<std::map<std::string, std::string>>& project_files);

}  // namespace zarn::engine::backends::v9
