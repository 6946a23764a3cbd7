#include "engine/backends/linux_worker/sandbox_command.hpp"

#include <algorithm>

namespace zarn::engine::backends::linux_worker {

namespace {

constexpr std::string_view k_worker_stage_prefix = "/tmp/zarn-product-";

// One folder level directly below /tmp: nothing else of the sandbox's /tmp can be named.
bool is_worker_stage(std::string_view path) {
    if (!path.starts_with(k_worker_stage_prefix) || path.size() == k_worker_stage_prefix.size()) {
        return false;
    }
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
    std::vector<std::string> arguments = {"--unshare-all",
                                          "--die-with-parent",
                                          "--new-session",
                                          "--cap-drop",
                                          "ALL",  //
                                          "--clearenv",
                                          "--setenv",
                                          "PATH",
                                          "/usr/bin",
                                          "--setenv",
                                          "HOME",
                                          "/tmp",  //
                                          "--ro-bind",
                                          "/usr",
                                          "/usr",
                                          "--symlink",
                                          "usr/bin",
                                          "/bin",
                                          "--symlink",
                                          "usr/lib",
                                          "/lib",
                                          "--symlink",
                                          "usr/lib64",
                                          "/lib64",
                                          "--proc",
                                          "/proc",
                                          "--dev",
                                          "/dev",
                                          "--tmpfs",
                                          "/tmp",
                                          "--ro-bind",
                                          layout.worker_root.string(),
                                          "/lab",  //
                                          "--bind-try",
                                          (layout.worker_root / "product-builds").string(),
                                          "/lab/product-builds",  //
                                          "--bind",
                                          layout.stage_folder.string(),
                                          layout.worker_stage,  //
                                          "--chdir",
                                          "/lab",
                                          "--"};
    arguments.insert(arguments.end(), program_and_arguments.begin(), program_and_arguments.end());
    return platform::process::make_command(bwrap.string(), std::move(arguments));
}

}  // namespace zarn::engine::backends::linux_worker
