#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"

// The arguments of one `arduino-cli compile` run, before its last two ("--no-color" and the sketch
// folder), and the lines explaining them.
namespace zarn::engine::orchestrator {

struct CliCommandInputs {
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::release;
    std::filesystem::path toolchain_root;
    fqbn::BoardTarget board;
    std::uint32_t jobs = 0;
    bool locked = false;
    const std::vector<std::filesystem::path>* libraries = nullptr;
    std::filesystem::path build_path;
    std::filesystem::path sketch_folder;
    bool ccache = false;
    // The attempt records the ESP32 link order, which needs verbose output.
    bool esp32_link_capture = false;
    bool qualification_only = false;
    // ZARN_INCLUDE_GLOBAL_LIBRARY_ROOT and ZARN_VERBOSE_COMPILE as read from the environment.
    std::optional<std::string> include_global_library_root;
    std::optional<std::string> verbose_compile;
};

struct CliCommandLine {
    std::vector<std::string> arguments;
    std::vector<std::string> log_lines;  // each ends with a line feed
    bool verbose = false;
};

// Builds the argument list. Each library folder goes as its entry of the shim folder, except for Release,
// which names each one (leaving out those the sketchbook already exposes). May rewrite build.options.json
// when the shim's links changed. Never fails: a failed shim falls back to per-library arguments.
CliCommandLine build_cli_command_line(const CliCommandInputs& inputs);

}  // namespace zarn::engine::orchestrator
