#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"

#include <array>
#include <string>

#include "base/text/utf8.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/prebuild_restore/guard_support/guard_files.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/prebuild_restore/manifest_writer/manifest_writer.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> k_helper_start_failures{
    "not recognized as an internal or external command",
    "the system cannot find the file specified",
    "系统找不到指定的文件",
    "no such file or directory",
    "permission denied",
    "access is denied",
    "failed to execute",
    "failed to start",
    "exec format error",
    "createprocess",
    "cannot execute",
    "executable file not found",
};

}  // namespace

fs::path prebuild_restore_manifest_name(const fs::path& build_folder) {
    return build_folder / documents::k_prebuild_restore_manifest_file_name;
}

Result<std::optional<std::size_t>> prepare_prebuild_restore_guard(build_services::CompileProfileKind profile,
                                                                  const fs::path& build_folder,
                                                                  const fqbn::BoardTarget& board,
                                                                  std::string_view build_signature) {
    if (profile != build_services::CompileProfileKind::portable_fast ||
        prebuild_restore::prebuild_guard_disabled()) {
        return std::nullopt;
    }
    const auto helper = prebuild_restore::prebuild_helper_executable();
    if (!helper || !platform::fs::disk::is_file(*helper, platform::fs::disk::Links::own)) {
        return std::nullopt;
    }
    const fs::path manifest = prebuild_restore_manifest_name(build_folder);
    auto written =
        prebuild_restore::write_prebuild_restore_manifest(manifest, build_folder, board, build_signature);
    if (!written) {
        prebuild_restore::remove_file_ignoring_errors(manifest);
        return std::unexpected(std::move(written).error());
    }
    return *written;
}

bool classify_prebuild_helper_failure(std::string_view failure_text) {
    const std::string lowered = text::to_ascii_lowercase(failure_text);
    if (lowered.find("--zarn-prebuild-restore") == std::string::npos &&
        lowered.find(documents::k_prebuild_restore_manifest_file_name) == std::string::npos) {
        return false;
    }
    for (const std::string_view phrase : k_helper_start_failures) {
        if (lowered.find(phrase) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::engine::pipeline
