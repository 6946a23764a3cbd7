#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/export/diagnostic_summary.hpp"
#include "app/records/diagnostic_bundle.hpp"
#include "base/error/error.hpp"

namespace zarn::app::exports {

// What a bundle may take from this machine. A file item must lie inside one of `allowed` (the project
// folders and the program's own data, log and build folders), never inside one of `withheld` (the
// program's keys and its AI store); `secrets`, the ones the program holds, are masked wherever they
// appear.
struct BundleSources {
    std::vector<std::filesystem::path> allowed;
    std::vector<std::filesystem::path> withheld;
    std::vector<std::string> secrets;
};

// Writes the diagnostic bundle the request describes: the redacted payload under "files/", then
// "diagnostic-manifest.json" and "summary.zh-CN.json". For an English reader, "summary.en-US.json" and
// the English reading of every other entry that reads differently ("en-US/" and its name) go beside
// them, as far as the bundle's bounds allow. The ZIP is built beside the output and moved into place
// only when complete, never over an existing file. `now` stamps the manifest and entries.
Result<records::DiagnosticBundleExportResult> export_diagnostic_bundle(
    const records::DiagnosticBundleExportRequest& request, const BundleSources& sources,
    std::chrono::system_clock::time_point now, InterfaceLanguage reader = InterfaceLanguage::zh_cn);

}  // namespace zarn::app::exports
