/*
 * Stores a package's quality report as a JSON file in the package folder and loads it back.
 * Writing serializes the whole report before opening the file, then truncates and fills it in
 * place; reading stops at a byte limit and turns a failed read or parse into an empty optional.
 * Both sides build the path from the same name constant, so they must keep sharing it.
 */
#include "app/quality/report/report_file.hpp"

#include <fcntl.h>
#include <cerrno>

#include "base/json/codec.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::quality {

namespace {

// Far above any report the gate writes; a larger file is not one of ours.
constexpr std::size_t k_max_report_bytes = 64 * 1024 * 1024;

}  // namespace

Result<void> write_quality_report(const std::filesystem::path& package_folder,
                                  const records::PackageQualityReport& report) {
    const std::string bytes = json::serialize(report, json::Layout::pretty);
    const std::filesystem::path file = package_folder / k_quality_report_file_name;
    // O_NOFOLLOW makes the open fail when the report's name is a symbolic link, so O_TRUNC cannot
    // empty the link's target.
    const platform::fs::Fd out(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) {
        // errno has to be read before another call can overwrite it.
        return fail("Failed to write quality report: {}", platform::fs::SystemError{errno}.text());
    }
    if (auto written = platform::fs::write_all(out, bytes); !written) {
        return fail("Failed to write quality report: {}", written.error().text());
    }
    return {};
}

std::optional<records::PackageQualityReport> read_quality_report(
    const std::filesystem::path& package_folder) {
    const auto text = platform::fs::read_regular_file_bounded(package_folder / k_quality_report_file_name,
                                                              k_max_report_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto report = json::read_document<records::PackageQualityReport>(*text);
    if (!report) {
        return std::nullopt;
    }
    return std::move(*report);
}

}  // namespace zarn::app::quality
