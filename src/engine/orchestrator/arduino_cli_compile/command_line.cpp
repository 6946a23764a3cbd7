/*
 * Builds the argument list for an Arduino CLI compile together with log lines that explain the
 * choices made. build_cli_command_line lays down the fixed options, build properties, board and
 * build path, then lets the helpers append library folders, the sketchbook root and the verbose
 * flag to the same CliCommandLine. Release leaves the sketchbook to the CLI's own configuration,
 * while the other profiles go through a shim folder first. The order of the helper calls is the
 * order of the arguments.
 */
#include "engine/orchestrator/arduino_cli_compile/command_line.hpp"

#include <system_error>

#include <fmt/format.h>

#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/ccache_overlay.hpp"
#include "engine/build_services/library_shim_folder.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;

// True when the shim folder stands in for every library folder.
bool add_library_shim(CliCommandLine& line, const CliCommandInputs& inputs) {
    // `inputs.libraries` is dereferenced here and in the fallback, so it must be set even when
    // there are no libraries.
    auto shim = build_services::prepare_compat_library_shims(*inputs.libraries, inputs.sketch_folder);
    if (!shim) {
        line.log_lines.push_back(
            fmt::format("[WARN] Master Library Shim generation failed: {}\n", shim.error().message));
        line.log_lines.push_back("[WARN] Falling back to per-library native evaluation...\n");
        // Nothing has been added to the arguments yet, so the fallback can name the libraries
        // without duplicates.
        return false;
    }
    line.log_lines.push_back(
        fmt::format("[INFO] Using stable Master Library Shim: {}\n", shim->folder.string()));
    if (shim->changed) {
        // Done only when the shim's entries changed, and before the CLI starts, because the CLI
        // compares this file with its new options to decide whether it can reuse the build folder.
        build_services::normalize_build_options_json(inputs.build_path);
        line.log_lines.push_back("[INFO] Patched build.options.json after shim junction change\n");
    }
    build_services::push_library_arguments(line.arguments, shim->entries);
    return true;
}

void add_library_arguments(CliCommandLine& line, const CliCommandInputs& inputs) {
    const bool release = inputs.profile == CompileProfileKind::release;
    for (const fs::path& library : *inputs.libraries) {
        // Only Release leaves out exposed libraries. When a fast profile falls back to this loop,
        // each library is named, even one that lies in the sketchbook.
        if (release && pipeline::sketchbook_exposes_library(inputs.toolchain_root, library)) {
            line.log_lines.push_back(
                fmt::format("[INFO] Native Release: configured sketchbook already exposes {}; omitted "
                            "redundant --library "
                            "argument to keep build options stable.\n",
                            library.string()));
            continue;
        }
        build_services::push_library_arguments(line.arguments, {library});
    }
}

void add_sketchbook_library_root(CliCommandLine& line, const CliCommandInputs& inputs) {
    if (inputs.profile == CompileProfileKind::release) {
        line.log_lines.push_back(
            "[INFO] Native Release: Arduino CLI owns the configured sketchbook library root.\n");
        return;
    }
    const fs::path folder = inputs.toolchain_root / "sketchbook" / "libraries";
    // Without the folder there is nothing to include or skip, so no line is logged either.
    if (!platform::fs::disk::is_folder(folder)) {
        return;
    }
    // A locked build leaves the root out whatever the profile or setting says; the setting is not
    // even consulted.
    const bool included = !inputs.locked && pipeline::include_global_library_root(
                                                inputs.profile, inputs.include_global_library_root);
    if (included) {
        line.arguments.push_back("--libraries");
        line.arguments.push_back(folder.string());
    } else {
        line.log_lines.push_back(
            "[INFO] Fast compile: skipped global library-root scan; using resolved dependency shim\n");
    }
}

void add_verbose_flag(CliCommandLine& line, const CliCommandInputs& inputs) {
    std::string_view reason;
    // Link capture needs the verbose output, so it turns the flag on regardless of the environment
    // setting and is the reason that gets logged.
    if (inputs.esp32_link_capture) {
        reason = inputs.qualification_only ? "qualification-only ESP32 library link-order capture"
                                           : "certified ESP32 Core-library link-order capture";
    } else if (pipeline::setting_is_truthy(inputs.verbose_compile)) {
        reason = "ZARN_VERBOSE_COMPILE";
    } else {
        return;
    }
    line.verbose = true;
    line.log_lines.push_back(fmt::format("[INFO] Verbose compile logging enabled ({})\n", reason));
    line.arguments.push_back("--verbose");
}

}  // namespace

CliCommandLine build_cli_command_line(const CliCommandInputs& inputs) {
    CliCommandLine line;
    const bool release = inputs.profile == CompileProfileKind::release;
    const bool quick = inputs.profile == CompileProfileKind::quick_fast;
    const bool shared = inputs.profile == CompileProfileKind::shared_fast;
    line.arguments = {
        "--config-file",
        (inputs.toolchain_root / (release ? "arduino-cli.yaml" : "arduino-cli-fast.yaml")).string(),
        "compile",
        "--jobs",
        std::to_string(inputs.jobs),
        "--discovery-timeout",
        "100ms"};
    if (quick && inputs.board.options()) {
        line.log_lines.push_back(
            "[INFO] Quick-fast compatibility: board options detected, preserving required hooks\n");
    }
    if (quick || shared) {
        line.log_lines.push_back("[INFO] Compile Guard: stable prebuild guards enabled\n");
        line.log_lines.push_back("[INFO] Fast compile: using -O1 optimization for speed\n");
    }
    // The caller has already settled whether ccache is used, so the answer is passed on instead of
    // a request to probe. The build properties then agree with the environment set on the command.
    build_services::push_build_property_args(line.arguments, inputs.toolchain_root, inputs.board,
                                             inputs.profile,
                                             inputs.ccache ? build_services::CcacheAvailability::available
                                                           : build_services::CcacheAvailability::unavailable);
    line.arguments.insert(line.arguments.end(),
                          {"-b", inputs.board.text(), "--build-path", inputs.build_path.string()});
    // The short circuit matters: Release never touches the shim folder, and the other profiles
    // name single libraries only after the shim has failed.
    if (release || !add_library_shim(line, inputs)) {
        add_library_arguments(line, inputs);
    }
    add_sketchbook_library_root(line, inputs);
    add_verbose_flag(line, inputs);
    return line;
}

}  // namespace zarn::engine::orchestrator
