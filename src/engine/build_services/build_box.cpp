/*
 * Decides what a build's programs can see and starts them in a box with that view. Input lists
 * grow from the toolchain's to the sketch's, and are turned into mounts just before a child
 * starts, with the child's own program added. If the box cannot be made, the child is started
 * without it and the reason is handed back for the log. A scope object stores the inputs on the
 * build's context, where `build_box_of` picks them up; both go through the context's
 * `children_mutex`.
 */
#include "engine/build_services/build_box.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::build_services {

namespace {

namespace fs = std::filesystem;
namespace process = platform::process;

// A link to a file or folder is seen through the folder that holds it, and what it leads to is shown
// at its own path; a port's link (a simulator's) is the device itself at the link's path as well.
void add_mount(process::BoxView& view, process::BoxAccess access, const fs::path& path) {
    std::error_code error;
    if (access == process::BoxAccess::device || !platform::fs::disk::is_link(path)) {
        view.mounts.push_back({access, path, {}});
    }
    // Fails when the path or its target does not exist, and then no second mount is added. A path
    // without links resolves to itself, which the comparison keeps from being listed twice.
    const fs::path real = fs::canonical(path, error);
    if (!error && real != path) {
        view.mounts.push_back({access, real, {}});
    }
}

bool box_turned_off() {
    // The setting is a string view, which does not promise the closing null `getenv` needs, hence
    // the temporary string. Only the exact text "off" turns the box off; "OFF" or an empty value
    // leaves it on.
    const char* setting = std::getenv(std::string(k_build_box_setting).c_str());
    return setting != nullptr && std::string_view(setting) == "off";
}

// The box's view of a child: its inputs, and the program it runs, wherever its links lead.
process::BoxView child_box_view(const process::ProcessCommand& command, const BuildBoxInputs& inputs) {
    BuildBoxInputs shown = inputs;
    // Only an absolute program path names a file that can be mounted; a bare name such as "sh"
    // adds nothing to the view. The inputs are copied first, so the caller's list does not grow
    // with each child.
    if (fs::path(command.program).is_absolute()) {
        shown.read_only.emplace_back(command.program);
    }
    return build_box_view(shown);
}

}  // namespace

std::string_view unboxed_build_line(process::BoxFailure failure) {
    switch (failure) {
        case process::BoxFailure::not_started:
            return "[WARN] Build box unavailable: bubblewrap (bwrap) could not be started, so this build's "
                   "programs run unboxed and can read your files.\n";
        case process::BoxFailure::not_set_up:
            return "[WARN] Build box unavailable: bubblewrap made the box's namespaces but could not mount "
                   "its "
                   "folders, so this build's programs run unboxed and can read your files.\n";
        // Leaves the switch for the return below it, which also covers a value outside the
        // enumeration, so the function returns a line in every case.
        case process::BoxFailure::no_namespaces:
            break;
    }
    return "[WARN] Build box unavailable: this system gives programs no namespaces of their own, so this "
           "build's programs run unboxed and can read your files.\n";
}

process::BoxView build_box_view(const BuildBoxInputs& inputs) {
    process::BoxView view;
    for (const fs::path& path : inputs.read_only) {
        add_mount(view, process::BoxAccess::read_only, path);
    }
    for (const fs::path& path : inputs.writable) {
        std::error_code ignored;
        // Has to come before `add_mount`, which can resolve links only in a path that exists. A
        // failure is not reported here, and the path is still added to the view.
        fs::create_directories(path, ignored);
        add_mount(view, process::BoxAccess::writable, path);
    }
    for (const fs::path& path : inputs.devices) {
        add_mount(view, process::BoxAccess::device, path);
    }
    return view;
}

BuildBoxInputs toolchain_box_inputs(const fs::path& root, const fqbn::BoardTarget& board) {
    BuildBoxInputs inputs;
    inputs.read_only = sysroot::toolchain_root_view(root);
    // Without a helper program the build simply gets a shorter list.
    if (const auto helper = prebuild_restore::prebuild_helper_executable()) {
        inputs.read_only.push_back(*helper);
    }
    inputs.writable = sysroot::board_cache_parts(root, sysroot::board_cache_name(board));
    return inputs;
}

BuildBoxInputs sketch_box_inputs(const fs::path& root, const fqbn::BoardTarget& board,
                                 const fs::path& sketch_folder, std::span<const fs::path> libraries,
                                 const fs::path& build_folder) {
    BuildBoxInputs inputs = toolchain_box_inputs(root, board);
    inputs.read_only.push_back(sketch_folder);
    inputs.read_only.insert(inputs.read_only.end(), libraries.begin(), libraries.end());
    inputs.writable.push_back(build_folder);
    return inputs;
}

std::expected<BuildChildStart, process::SpawnError> start_build_child(const process::ProcessCommand& command,
                                                                      const BuildBoxInputs& inputs,
                                                                      process::HeldBoxes* held,
                                                                      const std::string& key) {
    // Stays empty when the setting turned the box off, so an empty `unboxed` does not prove that
    // the child runs in a box.
    std::optional<process::BoxFailure> failure;
    if (!box_turned_off()) {
        const process::BoxView view = child_box_view(command, inputs);
        // `key` matters only with `held`; without it a box is made for this one start.
        auto boxed = held != nullptr ? held->start(key, view, command) : process::start_boxed(view, command);
        if (boxed) {
            return BuildChildStart{std::move(*boxed), std::nullopt};
        }
        failure = boxed.error();
    }
    // Reached with the box off or after a failed box. Only an error from this plain start goes
    // back to the caller; a box failure travels beside the running child.
    auto child = process::ChildProcess::spawn(command);
    if (!child) {
        return std::unexpected(std::move(child).error());
    }
    return BuildChildStart{std::move(*child), failure};
}

void prepare_build_child(const process::ProcessCommand& command, const BuildBoxInputs& inputs,
                         process::HeldBoxes& held, const std::string& key) {
    if (!box_turned_off()) {
        // Builds the view with the same function as `start_build_child`, so for equal arguments
        // the box prepared ahead matches the one asked for later.
        held.prepare(key, child_box_view(command, inputs), command);
    }
}

// Scopes on one context must end in the reverse order of their creation. If B is opened inside A,
// B's end puts A's box back and A's end the one before it; the other way round, a finished scope's
// box would return. A null context makes the scope do nothing.
BuildBoxScope::BuildBoxScope(BuildContext context, BuildBoxInputs inputs) : m_context(std::move(context)) {
    if (m_context) {
        auto box = std::make_shared<const BuildBoxInputs>(std::move(inputs));
        const std::lock_guard lock(m_context->children_mutex);
        m_earlier = std::exchange(m_context->box, std::move(box));
    }
}

BuildBoxScope::~BuildBoxScope() {
    if (m_context) {
        const std::lock_guard lock(m_context->children_mutex);
        m_context->box = std::move(m_earlier);
    }
}

std::shared_ptr<const BuildBoxInputs> build_box_of(const BuildContext& context) {
    if (!context) {
        return nullptr;
    }
    // The pointer is copied under the lock and the inputs behind it are const, so the caller can
    // go on reading them after the scope that set them has ended.
    const std::lock_guard lock(context->children_mutex);
    return context->box;
}

}  // namespace zarn::engine::build_services
