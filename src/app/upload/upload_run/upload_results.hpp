#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zarn::app::upload {

// The answer of a finished upload when the page asks for a structured result.
struct UploadResult {
    std::optional<std::string> baseline_failure{};
    std::optional<std::string> baseline_id{};
    std::string compile_log;
    std::string fqbn;
    std::string log;
    std::string run_id;
};

// Compact JSON, keys in byte order, kind "zarn-upload-result", schemaVersion 1, success true.
std::string upload_result_json(const UploadResult& result);

// What a preparation-only run reports instead of writing the board.
struct PreparationReport {
    std::string build_signature;
    std::string fqbn;
    std::string log;
    std::string optimization;
    std::filesystem::path path;
    std::uint64_t preparation_ms = 0;
    std::string profile;
};

// Compact JSON, keys in byte order; artifactManifestValidated and toolchainIdentityRevalidated true,
// uploadPerformed false.
std::string preparation_report_json(const PreparationReport& report);

}  // namespace zarn::app::upload
