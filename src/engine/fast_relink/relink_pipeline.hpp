#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fast_relink/ccdb_refresh.hpp"
#include "engine/fqbn/board_target.hpp"

// Fast Relink: firmware rebuilt after a sketch-only change by compiling the sketch unit and linking it
// against the build folder's proven Core and library objects, without a full Arduino CLI compile.
namespace zarn::engine::fast_relink {

struct FastRelinkRequest {
    std::filesystem::path arduino_cli;
    std::string sketch_source;  // the root sketch on disk must hold exactly these bytes
    fqbn::BoardTarget board;
    std::vector<std::filesystem::path> library_dirs;
    std::filesystem::path build_path;
    std::filesystem::path sketch_dir;
    std::filesystem::path props_cache_path;
    std::string build_signature;
    std::optional<std::string> toolchain_identity;
    std::vector<std::string> added_headers;
    std::filesystem::path toolchain_root;
    std::filesystem::path build_cache_root;  // holds the dependency object cache
    std::uint32_t jobs = 1;
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::quick_fast;
    bool skip_ccdb = false;            // the database may be reused unchanged
    bool include_set_changed = false;  // only a clean database refresh is authoritative
};

// Where the run's lines (each ending in a line feed) and progress go as they happen.
struct RelinkEvents {
    std::function<void(std::string_view)> log_line;
    std::function<void(float, std::string_view)> progress;
};

struct FastRelinkOutput {
    std::string log;
    std::vector<std::string> summary_lines;
    std::uint64_t warning_count = 0;
};

// The whole relink. Any error's message is the reason the caller falls back to a full compile; objects
// compiled or restored into the build folder stay there.
Result<FastRelinkOutput> run_fast_relink(const FastRelinkRequest& request, const RelinkEvents& events,
                                         RefreshLockRegistry& locks,
                                         const build_services::BuildContext& context);

}  // namespace zarn::engine::fast_relink
