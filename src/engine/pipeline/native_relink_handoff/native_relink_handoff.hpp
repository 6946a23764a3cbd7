#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error/error.hpp"

namespace zarn::engine::pipeline {

// What the SAMD baseline capture receives after a SAMD Release build.
template <class Plan>
struct SamdBaselineCaptureRequest {
    Plan plan;
    std::string source;
    // The source with every CR LF turned into LF.
    std::string normalized_source;
    std::string backup_file_name;
};

// The file name of the sketch source backup, or "SAMD NativeRelink backup file name is invalid" when
// the path ends without one or the name is not UTF-8.
Result<std::string> samd_backup_file_name(const std::filesystem::path& backup);

// Hands a SAMD Release build to the baseline capture: a gate error passes unchanged; otherwise the
// plan, the source copies and the backup name go to `capture`, whose failure text is passed on.
// Gives the plan together with the captured baseline.
template <class Plan, class Capture>
auto prepare_samd_baseline_capture(const Result<Plan>& gate, std::string_view source,
                                   std::string_view normalized_source, const std::filesystem::path& backup,
                                   Capture&& capture)
    -> Result<std::pair<
        Plan, typename std::invoke_result_t<Capture, SamdBaselineCaptureRequest<Plan>>::value_type>> {
    if (!gate) {
        return std::unexpected(gate.error());
    }
    std::string backup_name = ZARN_TRY(samd_backup_file_name(backup));
    auto baseline = std::forward<Capture>(capture)(SamdBaselineCaptureRequest<Plan>{
        *gate, std::string(source), std::string(normalized_source), std::move(backup_name)});
    if (!baseline) {
        return fail(std::move(baseline).error().message);
    }
    return std::pair{*gate, std::move(*baseline)};
}

// True when the metadata of at least one path can be read, links followed; errors count as absent.
bool any_path_exists(std::span<const std::filesystem::path> paths);

}  // namespace zarn::engine::pipeline
