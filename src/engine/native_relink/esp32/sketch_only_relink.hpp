#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/platform_config/properties_file.hpp"

// The ESP32 sketch-only NativeRelink: a retained Release build whose units are the sketch and the Core
// rebuilt by compiling the sketch unit with its recorded command, linking by the platform's own recipe
// and regenerating the image set, without the Arduino CLI.
namespace zarn::engine::native_relink::esp32 {

using documents::CompileCommandEntry;

// What the check reads of the compile.
struct Esp32ReleaseRequest {
    std::string_view sketch_code;
    std::string_view fqbn;
    std::filesystem::path build_dir;
    std::filesystem::path project_dir;
    std::filesystem::path toolchain_root;
};

struct Esp32NativeRelinkPlan {
    std::filesystem::path root_sketch;
    platform_config::PlatformPropertyMap release_properties;
    std::string project_name;
    CompileCommandEntry sketch_entry;
    std::vector<std::string> compile_argv;
    std::vector<std::filesystem::path> link_order;  // the sketch object alone: the recipe adds the Core
};

struct Esp32NativeRelinkOutcome {
    std::string log;
    std::vector<std::string> size_summary;
    std::uint64_t warning_count = 0;
};

using Esp32RelinkProgress = std::function<void(float percent, std::string_view text)>;

// Whether the retained build can serve a sketch-only rebuild, and the plan of that rebuild.
Result<Esp32NativeRelinkPlan> check_esp32_release_ccdb(const Esp32ReleaseRequest& request);

// The recorded compile command with a ccache shim below the toolchain's "bin/ccache" replaced by the
// real compiler it stands for.
Result<std::vector<std::string>> resolve_esp32_compile_argv(
    const std::filesystem::path& toolchain_root, const platform_config::PlatformPropertyMap& properties,
    const std::vector<std::string>& arguments);

// Runs the plan; every failure is an error and nothing falls back here.
Result<Esp32NativeRelinkOutcome> run_esp32_native_relink(std::string_view sketch_code, std::string_view fqbn,
                                                         const std::filesystem::path& build_dir,
                                                         const Esp32NativeRelinkPlan& plan,
                                                         const Esp32RelinkProgress& progress,
                                                         const build_services::BuildContext& context);

}  // namespace zarn::engine::native_relink::esp32
