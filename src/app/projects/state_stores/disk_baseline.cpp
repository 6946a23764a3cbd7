/*
 * Hashes what a project has saved on disk into one SHA-256, which recovery drafts keep as the
 * state they were made against. compute_project_disk_baseline resolves the path, settles the
 * project id and then feeds either the single file or a folder's chosen files, in sorted order,
 * through one digest. A file adds its label and size ahead of its content, while its size and time
 * go into running totals. The first file that cannot be read, or that changes during the read,
 * ends the whole computation with an error.
 */
#include "app/projects/state_stores/disk_baseline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::projects::state_stores {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Opens the digest input. Changing it changes every baseline, so the hashes already stored in
// drafts would no longer equal fresh ones.
constexpr std::string_view k_baseline_tag = "zarn-project-disk-baseline-v1";
constexpr std::size_t k_max_project_id_bytes = 256;

using FileTime = std::chrono::system_clock::time_point;

FileTime modified_time(const struct stat& status) {
    return disk::wall_time(status.st_mtim);
}

std::string system_text(int code) {
    return platform::fs::SystemError{code}.text();
}

// Always eight bytes, most significant first, whatever the host's byte order: 12 becomes seven
// zero bytes and then 0x0C, as the shift runs from 56 down to 0.
void feed_u64_big_endian(hash::Sha256& digest, std::uint64_t value) {
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(value >> (56 - 8 * i));
    }
    digest.update(std::string_view(bytes.data(), bytes.size()));
}

struct HashedFile {
    std::uint64_t size = 0;
    FileTime modified;
};

// Size and time come from the open file before its content; a second look by path after the read
// catches a writer that was at work meanwhile. FIFOs and devices are refused without blocking.
Result<HashedFile> hash_project_baseline_file(hash::Sha256& digest, const fs::path& path,
                                              std::string_view label) {
    auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::follow);
    if (!file) {
        return fail(platform::fs::open_error_text(file.error()));
    }
    struct stat opened {};
    if (disk::look(file->get(), opened) != 0) {
        return fail(system_text(errno));
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    // The two lengths fix where label and content end. Without them, different splits of the same
    // bytes into names and contents could hash alike.
    feed_u64_big_endian(digest, label.size());
    digest.update(label);
    feed_u64_big_endian(digest, size);
    if (auto fed = platform::fs::feed_open_file(digest, *file); !fed) {
        return fail(fed.error().system.text());
    }
    struct stat after {};
    if (disk::look_following(path.c_str(), after) != 0) {
        return fail(system_text(errno));
    }
    // By now the digest has taken in the file's bytes, so a failure here must end the whole
    // baseline; the digest cannot be used further.
    if (after.st_size != opened.st_size || modified_time(after) != modified_time(opened)) {
        return fail("Project file changed while its recovery baseline was being hashed: {}", path.string());
    }
    return HashedFile{size, modified_time(opened)};
}

// A given id wins once trimmed, so " id-7 " becomes "id-7". An absent or blank one is replaced by
// an id derived from the path, which must already be canonical so that two spellings of one path
// share an id.
Result<std::string> baseline_project_id(const std::optional<std::string>& given,
                                        const std::string& project_path) {
    const std::string_view trimmed = given ? text::trim_white_space(*given) : std::string_view();
    if (trimmed.empty()) {
        return "path-sha256:" + compute_project_storage_key(project_path, StorageKeyVariant::drafts);
    }
    // The limit counts bytes after trimming, not characters: 256 pass and 257 fail.
    bool valid = trimmed.size() <= k_max_project_id_bytes;
    for (std::size_t offset = 0; valid && offset < trimmed.size();) {
        const text::Utf8Step step = text::decode_utf8(trimmed, offset);
        // Refuses the control ranges U+0000 to U+001F and U+007F to U+009F, so a tab inside the id
        // fails although one at its ends was trimmed away.
        valid = step.code_point > 0x1F && (step.code_point < 0x7F || step.code_point > 0x9F);
        offset += step.length;
    }
    if (!valid) {
        return fail("Project id is invalid");
    }
    return std::string(trimmed);
}

// Project documents and sketch sources at the top level; stored drafts and checkpoints never count.
bool is_project_file_name(const std::string& name) {
    const std::string lower = text::to_ascii_lowercase(name);
    if (lower.ends_with(".draft.json") || lower.ends_with(".checkpoint.json")) {
        return false;
    }
    if (lower == "workspace.xml" || lower == "project.json") {
        return true;
    }
    // A name whose only dot comes first, such as ".json", has no extension and is not a project
    // file.
    const std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string extension = lower.substr(dot);
    return extension == ".zarn" || extension == ".xml" || extension == ".ino" || extension == ".json" ||
           extension == ".dovrel";
}

Result<std::vector<std::string>> project_file_names(const fs::path& folder) {
    auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::vector<std::string> names;
    for (const platform::fs::FolderEntry& entry : *entries) {
        std::string name = entry.path.filename().string();
        // Links are skipped, so a linked file is not hashed a second time under another name.
        // Other special kinds pass, and opening them then fails the baseline.
        if (entry.kind != disk::Kind::folder && entry.kind != disk::Kind::link && is_project_file_name(name)) {
            names.push_back(std::move(name));
        }
    }
    // The digest depends on file order and a folder listing promises none. Case is ignored first,
    // so "a.xml" comes before "B.ino"; names equal but for case fall back to byte order, which
    // keeps the result unique.
    std::ranges::sort(names, [](const std::string& a, const std::string& b) {
        const std::string lower_a = text::to_ascii_lowercase(a);
        const std::string lower_b = text::to_ascii_lowercase(b);
        return lower_a != lower_b ? lower_a < lower_b : a < b;
    });
    return names;
}

std::string file_label(const std::string& name) {
    std::string label = text::to_valid_utf8(name);
    std::ranges::replace(label, '\\', '/');
    return label;
}

}  // namespace

Result<ProjectRecoveryBaseline> compute_project_disk_baseline(std::string_view project_path,
                                                              const std::optional<std::string>& project_id) {
    const std::string_view trimmed = text::trim_white_space(project_path);
    if (trimmed.empty()) {
        return fail("Project path is required");
    }
    std::error_code error;
    // Resolves links and relative parts, and fails for a path that does not exist.
    const fs::path canonical = fs::canonical(fs::path(trimmed), error);
    if (error) {
        return fail("Project path is unavailable: {}", error.message());
    }
    ProjectRecoveryBaseline baseline;
    baseline.project_path = text::to_valid_utf8(canonical.string());
    baseline.project_id = ZARN_TRY(baseline_project_id(project_id, baseline.project_path));

    hash::Sha256 digest;
    digest.update(k_baseline_tag);
    digest.update(std::string_view("\0", 1));
    std::optional<FileTime> modified;
    struct stat status {};
    const bool has_status = disk::look_following(canonical.c_str(), status) == 0;
    // The project's own time is the starting value, so an empty folder still gets a modification
    // time, and a folder newer than its files decides the result.
    if (has_status) {
        modified = modified_time(status);
    }
    const auto take = [&](const HashedFile& hashed) {
        baseline.byte_size = saturating_add(baseline.byte_size, hashed.size);
        modified = modified ? std::max(*modified, hashed.modified) : hashed.modified;
    };
    if (has_status && S_ISREG(status.st_mode)) {
        // The fixed label keeps the file's name out of the digest, so renaming a single-file
        // project leaves its hash unchanged.
        take(ZARN_TRY(hash_project_baseline_file(digest, canonical, "project")));
    } else if (has_status && S_ISDIR(status.st_mode)) {
        for (const std::string& name : ZARN_TRY(project_file_names(canonical))) {
            take(ZARN_TRY(hash_project_baseline_file(digest, canonical / name, file_label(name))));
        }
    } else {
        return fail("Project path is neither a file nor a directory");
    }
    baseline.sha256 = "sha256:" + digest.finish_hex();
    if (modified) {
        baseline.modified_at = time::format_utc_rfc3339_millis(*modified);
    }
    return baseline;
}

}  // namespace zarn::app::projects::state_stores
