#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/native_relink/esp32/file_identity.hpp"
#include "engine/native_relink/esp32/relink_error.hpp"
#include "engine/pipeline/build_output/link_capture.hpp"

// The native link command of an ESP32 Release build: its text split into tokens without any shell
// semantics, and the proof that it has the one shape the sealed link relies on.
namespace zarn::engine::native_relink::esp32 {

// 1 to 4096 tokens of 1 to 32 KiB from a single-line text of at most 1 MiB. Double quotes and
// apostrophes group literally; backslashes are plain; '&', ';', '<', '>', '|' outside quotes are refused.
EvidenceResult<std::vector<std::string>> parse_native_link_command(std::string_view text);

// The tokens of a response file's text (at most 8 MiB, no NUL): line breaks join its lines.
EvidenceResult<std::vector<std::string>> normalize_response_text(std::string_view text);

// What the sealed link takes from the checked link command.
struct Esp32NativeLinkInputs {
    std::filesystem::path working_dir;                  // canonical launch folder of the link
    std::vector<std::string> argv;                      // linker first
    std::vector<std::filesystem::path> ordered_objects;  // canonical, between the group start and the Core
};

// The one observed link command as a group that opens with the build's own objects, then the Core
// archive and nothing object-like before the group ends.
Result<Esp32NativeLinkInputs> check_esp32_native_link_inputs(const pipeline::LinkCommandCapture& observation,
                                                             const std::filesystem::path& build_dir,
                                                             const std::filesystem::path& core_archive,
                                                             const std::filesystem::path& launch_working_dir);

// The canonical path of each link input, in order; the first that cannot be resolved gives the system's
// reason.
Result<std::vector<std::filesystem::path>> canonicalize_native_link_inputs(
    std::span<const std::filesystem::path> paths);

// The roots and cache the capture of the link command works with; all canonical.
struct NativeLinkCaptureRoots {
    Roots tool_roots;
    Roots working_roots;
    Roots response_roots;
};

// The recorded link command as evidence: its linker inside the tool roots, its one group of exactly the
// sealed objects then the Core, the project's ELF and MAP inside the build folder, and its response
// files, which may hide no output, object or archive.
EvidenceResult<documents::Esp32NativeLinkCommandEvidence> capture_esp32_native_link(
    const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
    const std::filesystem::path& build_dir, std::string_view project_name, const std::filesystem::path& core_archive,
    std::span<const std::filesystem::path> ordered_link_inputs, const NativeLinkCaptureRoots& roots,
    CapturedFileCache& captured_files);

}  // namespace zarn::engine::native_relink::esp32
