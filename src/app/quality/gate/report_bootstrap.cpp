/*
 * Looks for a stored report first and falls back to the gate only when verification gives none.
 * The fallback runs in a fixed order under the folder lock: verify, gate, id check, write, verify
 * again. Each way out after the gate has run leaves one entry in `diagnostics`; the other ways out
 * leave none.
 */
#include "app/quality/gate/report_bootstrap.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/report_file.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::quality {

namespace {

// Holds an exclusive lock on the folder itself while it is open; none when the folder cannot be
// opened, which the verification then finds too.
platform::fs::Fd lock_folder(const std::filesystem::path& folder) {
    platform::fs::Fd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (handle.valid()) {
        // A signal can break off the wait with EINTR before the lock is granted, so the call is
        // repeated then.
        while (::flock(handle.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return handle;
}

}  // namespace

std::optional<records::PackageQualityReport> bootstrap_managed_package_quality_report(
    const std::filesystem::path& package_folder, std::string_view expected_id,
    bool complete_declarative_runtime, PackageOrigin origin, BlockFindings& diagnostics) {
    // These packages never reach the lock or the gate: without a stored report the answer is none.
    if (origin == PackageOrigin::user_installed || !complete_declarative_runtime) {
        return verify_installed_package_quality(package_folder);
    }
    // Taken before the check for a stored report and held until return. A caller that waited here
    // finds the report the first one wrote and skips the gate.
    const platform::fs::Fd lock = lock_folder(package_folder);
    std::optional<records::PackageQualityReport> verified = verify_installed_package_quality(package_folder);
    if (verified) {
        return verified;
    }
    const records::PackageQualityReport report =
        run_package_quality_gate(package_folder, BlockManifest::required);
    // Compared before the write, so a foreign package leaves no report file behind. A report
    // without an id differs from any expected id.
    if (report.package_id != expected_id) {
        diagnostics.push_back({"managed-quality-bootstrap-id-mismatch", "error",
                               "The managed declarative package failed its package-id binding check."});
        return std::nullopt;
    }
    if (auto written = write_quality_report(package_folder, report); !written) {
        diagnostics.push_back(
            {"managed-quality-bootstrap-failed", "error",
             "The managed declarative package could not persist its first-scan quality report: " +
                 written.error().message});
        return std::nullopt;
    }
    diagnostics.push_back(
        {"managed-quality-bootstrapped", "info",
         "Generated the missing first-scan quality report with the standard declarative package "
         "gate."});
    // The answer is read back from the folder, so a first call returns what later calls will see.
    return verify_installed_package_quality(package_folder);
}

}  // namespace zarn::app::quality
