#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build_services/build_cancel.hpp"
#include "engine/fqbn/board_target.hpp"
#include "platform/process/box.hpp"

// The box every program of a compile or an upload runs in: it sees the system's folders and the build's
// inputs read-only, and can write only the build's own folder and the build caches.
namespace zarn::engine::build_services {

// "off" runs a build's programs unboxed, so that the benches can compare both.
inline constexpr std::string_view k_build_box_setting = "ZARN_BUILD_BOX";

// The log line of a build whose programs run without the box because the system could not make one,
// naming what failed.
std::string_view unboxed_build_line(platform::process::BoxFailure failure);

// What a build's box shows besides the system's folders. Each path is shown at its own path, and also
// at the path its links lead to when that differs, so that links between the inputs (the library shim's
// entries) lead to the same files inside.
struct BuildBoxInputs {
    std::vector<std::filesystem::path> read_only;
    std::vector<std::filesystem::path> writable;  // created when missing
    std::vector<std::filesystem::path> devices;
};

platform::process::BoxView build_box_view(const BuildBoxInputs& inputs);

// What every build of a board on a toolchain root may use: read-only the root's view (its CLI, its
// configurations, packages, tools and libraries; never the product's own stores) and the helper program
// the fast profiles' hooks run; writable only the board's part of the build caches (the compiled cores of
// both CLI configurations and ccache's store), so that a core's recipes write nothing another core's
// builds read.
BuildBoxInputs toolchain_box_inputs(const std::filesystem::path& root, const fqbn::BoardTarget& board);

// What a sketch's compile (a foreground build or a warm-up) may use: the toolchain root's for its board,
// read-only the sketch folder and the libraries it compiles with, writable its build folder.
BuildBoxInputs sketch_box_inputs(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                                 const std::filesystem::path& sketch_folder,
                                 std::span<const std::filesystem::path> libraries,
                                 const std::filesystem::path& build_folder);

struct BuildChildStart {
    platform::process::ChildProcess child;
    // Why the system could not make the box, when the child runs without it: the build's log says so.
    std::optional<platform::process::BoxFailure> unboxed;
};

// Starts a build's child in the box of `inputs` and its program, through the box `held` keeps for `key` when
// one is given. Unboxed when ZARN_BUILD_BOX is "off" or when the box could not be made, however that
// failed before the program started.
std::expected<BuildChildStart, platform::process::SpawnError> start_build_child(
    const platform::process::ProcessCommand& command, const BuildBoxInputs& inputs,
    platform::process::HeldBoxes* held = nullptr, const std::string& key = {});

// Has `held` make for `key` the box `start_build_child` would start `command` in with `inputs`, before the
// start asks for it; nothing when ZARN_BUILD_BOX is "off".
void prepare_build_child(const platform::process::ProcessCommand& command, const BuildBoxInputs& inputs,
                         platform::process::HeldBoxes& held, const std::string& key);

// While it lives, every child `run_managed_subprocess` starts for the build of `context` runs in the box
// of `inputs` (and its working folder, read-only); the build's earlier box is back at its end.
class BuildBoxScope {
public:
    BuildBoxScope(BuildContext context, BuildBoxInputs inputs);
    BuildBoxScope(const BuildBoxScope&) = delete;
    BuildBoxScope& operator=(const BuildBoxScope&) = delete;
    ~BuildBoxScope();

private:
    BuildContext m_context;
    std::shared_ptr<const BuildBoxInputs> m_earlier;
};

// The box the children of `context`'s build run in; none outside a build or before it named its inputs.
std::shared_ptr<const BuildBoxInputs> build_box_of(const BuildContext& context);

}  // namespace zarn::engine::build_services
