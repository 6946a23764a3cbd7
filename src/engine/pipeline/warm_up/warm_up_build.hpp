#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "base/runtime/watch.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// The background build that prepares a board (and optionally a known sketch) before the user's first
// compile: it fills the shared build cache, its metadata and the prebuilt Core repository, and reports
// only through the application log.
namespace zarn::engine::pipeline::warm_up {

using build_services::CompileProfileKind;

struct WarmupRequest {
    std::optional<std::string> source_code;  // none for a board-only warm-up
    std::optional<std::string> build_signature;
    sysroot::Sysroot sysroot;
    fqbn::BoardTarget board;
    // Set to true by the application when a foreground compile needs the machine.
    runtime::WatchReceiver<bool> cancel;
    std::uint32_t jobs = 1;
    CompileProfileKind profile = CompileProfileKind::release;
    // The build cache ("ZARN_Builds" below the private temporary folder).
    std::filesystem::path cache_root;
};

// Runs one warm-up to its end. Skips, a cancellation and a failed compile are logged and succeed; an
// error means a folder, the sketch file, the Arduino CLI run or the Core identity could not be made.
// Blocks the calling thread for the whole compile.
Result<void> run_warmup_build(WarmupRequest request);

}  // namespace zarn::engine::pipeline::warm_up
