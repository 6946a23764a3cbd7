#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Files only an upload writes, which a compile-only build folder must not hold once its manifest is
// committed: each platform names them by its own rule and reports the failures in its own texts.
namespace zarn::engine::native_relink {

// Which step of a sweep or recheck failed.
enum class SweepFailure {
    listing,       // the folder cannot be listed
    entry,         // the listing broke off at an entry
    inspect,       // an upload-only entry cannot be looked at
    not_ordinary,  // an upload-only entry is no ordinary file
    remove,        // an upload-only file cannot be removed
    survived,      // an upload-only entry is there after the sweep
};

// The failed step and what it names: the system's text, or the entry's path.
struct SweepRefusal {
    SweepFailure failure;
    std::string detail;
};

template <class T>
using SweepResult = std::expected<T, SweepRefusal>;

// Whether a file name (as it stands in the folder) is one only an upload writes.
using UploadOnlyNameRule = bool (*)(std::string_view file_name);

// The upload-only entries directly in `folder`; a listing that breaks off fails, whatever it found.
SweepResult<std::vector<std::filesystem::path>> upload_only_entries(const std::filesystem::path& folder,
                                                                    UploadOnlyNameRule rule);

// Deletes the upload-only files directly in `folder` in listing order, each only when it is an ordinary
// file; files deleted before a failure stay deleted.
SweepResult<void> sweep_upload_only_entries(const std::filesystem::path& folder, UploadOnlyNameRule rule);

// Fails on the first upload-only entry directly in `folder`, or on a listing that breaks off.
SweepResult<void> recheck_upload_only_entries_absent(const std::filesystem::path& folder,
                                                     UploadOnlyNameRule rule);

}  // namespace zarn::engine::native_relink
