/*
 * Turns a worker layout and a program into a bwrap command line. The layout is checked first; then
 * its folders become the binds of a box, the program becomes the inner command, and box_arguments
 * joins both into the arguments for bwrap. Nothing is started here.
 */
#include "engine/backends/linux_worker/sandbox_command.hpp"

#include <algorithm>

#include "platform/process/box.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

constexpr std::string_view k_worker_stage_prefix = "/tmp/zarn-product-";

// One folder level directly below /tmp: nothing else of the sandbox's /tmp can be named.
bool is_worker_stage(std::string_view path) {
    if (!path.starts_with(k_worker_stage_prefix) || path.size() == k_worker_stage_prefix.size()) {
        return false;
    }
    // With /tmp/ cut off, /tmp/zarn-product-1 leaves zarn-product-1, while /tmp/zarn-product-1/a
    // still holds a slash and is refused.
    const std::string_view name = path.substr(std::string_view("/tmp/").size());
    return name.find('/') == std::string_view::npos;
}

}  // namespace

Result<platform::process::ProcessCommand> sandbox_command(
    const std::filesystem::path& bwrap, const SandboxLayout& layout,
    const std::vector<std::string>& program_and_arguments) {
    if (!bwrap.is_absolute() || !layout.worker_root.is_absolute() || !layout.stage_folder.is_absolute() ||
        !is_worker_stage(layout.worker_stage) || program_and_arguments.empty()) {
        return fail("Invalid local worker sandbox");
    }
    namespace process = platform::process;
    // bubblewrap applies binds in order, so the writable product-builds comes after the read-only
    // /lab that it lies in; the other way round /lab would cover it.
    const process::BoxView view{{{process::BoxAccess::read_only, layout.worker_root, "/lab"},
                                 {process::BoxAccess::writable, layout.worker_root / "product-builds",
                                  "/lab/product-builds"},
                                 {process::BoxAccess::writable, layout.stage_folder, layout.worker_stage}},
                                process::BoxEnvironment::cleared};
    // The check above rules out an empty list, which front() and begin() + 1 rely on.
    process::ProcessCommand inner = process::make_command(
        program_and_arguments.front(), {program_and_arguments.begin() + 1, program_and_arguments.end()});
    inner.working_directory = "/lab";
    std::vector<std::string> arguments = process::box_arguments(view, inner);
    return platform::process::make_command(bwrap.string(), std::move(arguments));
}

}  // namespace zarn::engine::backends::linux_worker
