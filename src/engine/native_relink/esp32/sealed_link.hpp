#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/native_relink/esp32/sealed_link_command.hpp"

// The recorded native link command of a retained ESP32 Release build, run again exactly: bound to the
// project's ELF and MAP inside the build folder before it runs, its executable and folder checked when
// it starts, and its outputs checked again after it ran.
namespace zarn::engine::native_relink::esp32 {

struct SealedLinkOutputBinding {
    std::filesystem::path build_directory;  // canonical
    std::filesystem::path elf_output;       // canonical
    std::filesystem::path map_output;       // canonical
};

// The command's one "-o" ELF and one "-Wl,--Map=" MAP, both existing files inside the build folder
// named after the project; both are removed so that only the coming link can leave them.
Result<SealedLinkOutputBinding> bind_sealed_link_outputs(const Esp32SealedLinkCommand& command,
                                                         const std::filesystem::path& build_dir,
                                                         std::string_view project_name);

// Runs the command when its executable and folder spellings name the recorded files; the caller
// judges the exit code.
Result<build_services::ManagedOutput> seal_esp32_native_link(const Esp32SealedLinkCommand& command,
                                                             const build_services::BuildContext& context);

// The build folder and both outputs are still the bound ones.
Result<void> verify_sealed_link_outputs(const SealedLinkOutputBinding& binding,
                                        const std::filesystem::path& build_dir);

}  // namespace zarn::engine::native_relink::esp32
