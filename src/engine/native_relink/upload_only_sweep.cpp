/*
 * Finds, deletes and rechecks the direct entries of a folder whose names satisfy a caller's rule.
 * Sweep and recheck both start from upload_only_entries, and a failure travels back as the step
 * that failed plus a detail, which the caller puts into its own words.
 */
#include "engine/native_relink/upload_only_sweep.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <system_error>

#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink {

namespace fs = std::filesystem;

namespace {

std::unexpected<SweepRefusal> refused(SweepFailure failure, std::string detail) {
    return std::unexpected(SweepRefusal{failure, std::move(detail)});
}

SweepResult<void> require_ordinary_file(const fs::path& entry) {
    struct stat status {};
    // The errno set by the failed look is read at once, before another call can change it.
    if (platform::fs::disk::look(entry.c_str(), status) != 0) {
        return refused(SweepFailure::inspect, platform::fs::SystemError{errno}.text());
    }
    if (!S_ISREG(status.st_mode)) {
        return refused(SweepFailure::not_ordinary, entry.string());
    }
    return {};
}

}  // namespace

SweepResult<std::vector<fs::path>> upload_only_entries(const fs::path& folder, UploadOnlyNameRule rule) {
    const auto listed = platform::fs::folder_entries(folder);
    if (!listed) {
        // A listing that had begun and then broke off is reported apart from a folder that could
        // not be listed at all.
        return refused(listed.error().broke_off ? SweepFailure::entry : SweepFailure::listing,
                       listed.error().text());
    }
    std::vector<fs::path> entries;
    for (const platform::fs::FolderEntry& entry : *listed) {
        if (rule(entry.path.filename().string())) {
            entries.push_back(entry.path);
        }
    }
    return entries;
}

SweepResult<void> sweep_upload_only_entries(const fs::path& folder, UploadOnlyNameRule rule) {
    // The names are collected before the first deletion, so the folder is not changed while it is
    // being listed.
    const SweepResult<std::vector<fs::path>> entries = upload_only_entries(folder, rule);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    for (const fs::path& entry : *entries) {
        // fs::remove would also delete a symbolic link or an empty folder, so this check is what
        // keeps them. Entries further down the list are not reached after a refusal.
        if (SweepResult<void> ordinary = require_ordinary_file(entry); !ordinary) {
            return ordinary;
        }
        std::error_code error;
        // fs::remove returns false without an error when the file is already gone. That counts as
        // removed; false with an error set is a failure.
        if (!fs::remove(entry, error) && error) {
            return refused(SweepFailure::remove, error.message());
        }
    }
    return {};
}

SweepResult<void> recheck_upload_only_entries_absent(const fs::path& folder, UploadOnlyNameRule rule) {
    const SweepResult<std::vector<fs::path>> entries = upload_only_entries(folder, rule);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    if (!entries->empty()) {
        return refused(SweepFailure::survived, entries->front().string());
    }
    return {};
}

}  // namespace zarn::engine::native_relink
