#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/observation/compiler_resources/recognition_snapshot.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

// Re-runs a finished AVR build's compile commands in an observation form (GIMPLE dump, preprocessed
// text, full dependencies) and lists its objects' symbols, after proving the build unchanged.
namespace zarn::app::observation {

inline constexpr std::string_view k_commands_stale = "recognition.commands.stale";
inline constexpr std::string_view k_registered_source_stale = "recognition.registered-source.stale";
inline constexpr std::string_view k_units_limit = "recognition.units.limit";
inline constexpr std::string_view k_capture_limit = "recognition.capture.limit";
inline constexpr std::string_view k_command_unsupported = "recognition.command.unsupported";
inline constexpr std::string_view k_object_unavailable = "recognition.object.unavailable";
inline constexpr std::string_view k_unit_unavailable = "recognition.unit.unavailable";
inline constexpr std::string_view k_gimple_unavailable = "recognition.gimple.unavailable";
inline constexpr std::string_view k_observation_failed = "recognition.compiler-observation.failed";

struct UnitSymbols {
    std::vector<std::string> defined;
    std::vector<std::string> referenced;
};

// How one compile command runs in the observation form.
struct CommandPlan {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path object;
    std::filesystem::path source;
};

struct OwningLibrary {
    std::filesystem::path root;
    std::string version;
};

using Deadline = std::chrono::steady_clock::time_point;

// The observation document of the snapshot's build (members sorted by name at every level), or the
// first error that ends the capture. `temp_root` is the private folder the capture folder goes below.
Result<json::Value> capture_compiler_resources(const RecognitionSnapshot& snapshot,
                                               const std::filesystem::path& temp_root);

// The observation form of one command; none when the command is not a supported AVR compile.
std::optional<CommandPlan> plan_observation_command(const CompileCommand& command,
                                                    const std::filesystem::path& toolchain_root,
                                                    const std::filesystem::path& unit_folder);

// The defined (T, t, W) and referenced (U) symbols of a demangled symbol listing.
UnitSymbols read_symbol_listing(std::string_view listing);

// The nearest folder (the file's own and up to five above) holding a library.properties.
std::optional<OwningLibrary> find_owning_library(const std::filesystem::path& file);

// Runs a child with its output in `capture_base` + ".stdout"/".stderr" until it ends or the
// deadline passes; its standard output text when it exits with 0.
Result<std::string> run_observed_process(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments,
                                         const std::filesystem::path& working_folder, Deadline deadline,
                                         const std::filesystem::path& capture_base);

}  // namespace zarn::app::observation
