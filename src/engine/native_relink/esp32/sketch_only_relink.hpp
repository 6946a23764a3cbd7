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
#include "engine/documents/compile_database.hpp"
#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/native_relink/esp32/library_capture.hpp"
#include "engine/native_relink/esp32/sealed_link_command.hpp"
#include "engine/platform_config/properties_file.hpp"

// The ESP32 sketch-only NativeRelink: a retained Release build whose units are the sketch and the Core
// rebuilt by compiling the sketch unit with its recorded command, linking by the platform's own recipe
// and regenerating the image set, without the Arduino CLI.
namespace zarn::engine::native_relink::esp32 {

using documents::CompileCommandEntry;

// What the check reads of the compile.
struct Esp32ReleaseRequest {
    std::string_view sketch_code;
    const fqbn::BoardTarget& board;
    std::filesystem::path build_dir;
    std::filesystem::path project_dir;
    std::filesystem::path toolchain_root;
};

// What a library replay captures and where its manifest is committed.
struct Esp32LibraryEvidenceInputs {
    Esp32LibraryCaptureIdentity identity;
    std::filesystem::path manifest_path;
};

// The committed library relink manifest and the SHA-256 the build metadata recorded for it.
struct Esp32LibraryManifestLocation {
    std::filesystem::path path;
    std::string expected_sha256;
};

// Whether the retained compile database may hold library units besides the sketch and the Core.
enum class LibraryUnits { refused, allowed };

struct Esp32NativeRelinkPlan {
    std::optional<std::uint64_t> prepare_total_ms;
    std::optional<std::uint64_t> prepare_capture_ms;
    std::filesystem::path root_sketch;
    std::optional<Esp32LibraryEvidenceInputs> library_evidence;
    std::optional<documents::Esp32LibraryRelinkManifest> library_manifest;
    platform_config::PlatformPropertyMap release_properties;
    std::string project_name;
    CompileCommandEntry sketch_entry;
    std::vector<std::string> compile_argv;
    std::vector<std::filesystem::path> link_order;  // phase 1: the sketch object alone, the recipe adds the Core
    std::optional<Esp32SealedLinkCommand> sealed_link;
};

struct Esp32NativeRelinkOutcome {
    std::string log;
    std::vector<std::string> size_summary;
    std::uint64_t warning_count = 0;
    std::optional<std::string> library_manifest_sha256;  // a library replay's newly committed manifest
};

using Esp32RelinkProgress = std::function<void(float percent, std::string_view text)>;

// Whether the retained build can serve a sketch-only rebuild, and the plan of that rebuild.
Result<Esp32NativeRelinkPlan> check_esp32_release_ccdb(const Esp32ReleaseRequest& request,
                                                       LibraryUnits library_units = LibraryUnits::refused);

// The plan of a library replay: the retained build with its library units, the committed manifest read
// back against its recorded hash, and the evidence inputs of the current build, whose native link is
// the one the manifest sealed.
Result<Esp32NativeRelinkPlan> check_esp32_library_replay(const Esp32ReleaseRequest& request,
                                                         const Esp32LibraryManifestLocation& manifest,
                                                         Esp32LibraryEvidenceInputs inputs);

// The recorded compile command with a ccache shim below the toolchain's "bin/ccache" replaced by the
// real compiler it stands for.
Result<std::vector<std::string>> resolve_esp32_compile_argv(
    const std::filesystem::path& toolchain_root, const platform_config::PlatformPropertyMap& properties,
    const std::vector<std::string>& arguments);

// Runs the plan; every failure is an error and nothing falls back here. A library replay plan links with
// the sealed command and commits the refreshed manifest last.
Result<Esp32NativeRelinkOutcome> run_esp32_native_relink(std::string_view sketch_code,
                                                         const fqbn::BoardTarget& board,
                                                         const std::filesystem::path& build_dir,
                                                         const Esp32NativeRelinkPlan& plan,
                                                         const Esp32RelinkProgress& progress,
                                                         const build_services::BuildContext& context);

}  // namespace zarn::engine::native_relink::esp32
