/*
 * Turns a sketch and its library folders into one tar archive and a map from member names to
 * SHA-256 digests. A resource tree is first walked into a file list, which refuses links and
 * unusable paths, then hashed by a few threads whose partial results are merged. The archive step
 * takes that inventory as its list of files, reads each one a second time and compares digests
 * before appending it. Errors pass up through ZARN_TRY, so a failed call ends the step.
 */
#include "engine/backends/linux_worker/worker_inputs.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/runtime/processors.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/archive/tar_writer.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_max_hash_threads = 4;
// Far above any single Core, SDK or library file.
constexpr std::size_t k_max_resource_bytes = 1024ull * 1024 * 1024;

using FileList = std::vector<std::pair<std::string, fs::path>>;

bool is_skipped(const std::string& name, bool skip_installed_json) {
    return name == ".git" || name == "__pycache__" || name.ends_with(".pyc") ||
           (skip_installed_json && name == "installed.json");
}

// One entry below a resource tree's root: a folder is entered, a file listed; a link or a path the worker
// could not take refuses the tree.
Result<platform::fs::WalkStep> scan_resource_entry(const platform::fs::EntryIdentity& entry,
                                                   const fs::path& root, FileList& files) {
    namespace pfs = platform::fs;
    // Tested before the kind, so a link to a folder is refused here and not entered as a folder.
    if (entry.link) {
        return fail("Library/Core contains a symlink: {}", entry.path);
    }
    if (entry.kind == pfs::WalkKind::missing) {
        return fail("cannot inspect {}: {}", entry.path, entry.error.text());
    }
    if (entry.kind == pfs::WalkKind::folder) {
        return pfs::WalkStep::enter;
    }
    const std::string relative(entry.relative_to(root.native()));
    if (!text::is_valid_utf8(relative)) {
        return fail("Non UTF-8 resource path");
    }
    // Whole components are compared, so "src/../x.h" is refused while "src/a..b.h" passes.
    const std::vector<std::string_view> components = text::split_all(relative, '/');
    if (relative.find(':') != std::string::npos ||
        std::find(components.begin(), components.end(), "..") != components.end()) {
        return fail("Unsafe resource path");
    }
    files.emplace_back(relative, entry.path);
    return pfs::WalkStep::stay_out;
}

// The files of the tree at `root` (itself possibly a link to it).
Result<void> scan_resource_tree(const fs::path& root, bool skip_installed_json, FileList& files) {
    namespace pfs = platform::fs;
    const auto entries = ZARN_TRY(pfs::walk_tree_checked(
        root, {.links = pfs::WalkLinks::follow}, [&](const pfs::EntryIdentity& entry) -> Result<pfs::WalkStep> {
            // Names are filtered first: a skipped folder is not entered, so nothing below it is
            // checked or hashed.
            if (is_skipped(fs::path(entry.path).filename().string(), skip_installed_json)) {
                return pfs::WalkStep::stay_out;
            }
            return scan_resource_entry(entry, root, files);
        }));
    // A folder that could not be listed would otherwise just lack its files in the inventory; a
    // root that is no folder fails here too.
    for (const pfs::EntryIdentity& entry : entries) {
        if (entry.unlisted || (entry.level == 0 && entry.kind != pfs::WalkKind::folder)) {
            return fail("Cannot read {}: {}", entry.path, entry.listing_error().text());
        }
    }
    return {};
}

Result<std::string> file_sha256(const fs::path& path) {
    return hash::sha256_hex(ZARN_TRY(platform::fs::read_regular_file_bounded(path, k_max_resource_bytes)));
}

// Consecutive chunks, one thread each; the first chunk that failed gives the error.
Result<Inventory> hash_files_in_parallel(const FileList& files, std::size_t threads) {
    // Rounds up: 11 files on 4 threads give chunks of 3, 3, 3 and 2. The minimum of 1 matters for
    // an empty list, where a chunk of 0 would divide by zero below.
    const std::size_t chunk = std::max<std::size_t>(1, (files.size() + threads - 1) / threads);
    std::vector<Result<Inventory>> parts;
    // The threads keep references into this vector, so it must not reallocate while they run; the
    // reserved count equals the number of loop rounds.
    parts.reserve((files.size() + chunk - 1) / chunk);
    {
        // The jthreads join when this block closes, so the parts are complete before they are
        // merged. Each thread writes only its own part and just reads the shared list.
        std::vector<std::jthread> workers;
        for (std::size_t start = 0; start < files.size(); start += chunk) {
            Result<Inventory>& part = parts.emplace_back(Inventory{});
            workers.emplace_back([&files, &part, start, end = std::min(files.size(), start + chunk)] {
                for (std::size_t i = start; i < end && part; ++i) {
                    if (auto digest = file_sha256(files[i].second); digest) {
                        part->emplace(files[i].first, std::move(*digest));
                    } else {
                        // Replaces the digests gathered so far, and the loop condition then ends
                        // this chunk.
                        part = std::unexpected(std::move(digest.error()));
                    }
                }
            });
        }
    }
    Inventory inventory;
    for (Result<Inventory>& part : parts) {
        inventory.merge(ZARN_TRY(std::move(part)));
    }
    return inventory;
}

}  // namespace

Result<Inventory> hash_resource_tree(const std::filesystem::path& folder, bool skip_installed_json) {
    FileList files;
    ZARN_TRY(scan_resource_tree(folder, skip_installed_json, files));
    // The clamp turns a count of 0 into 1, which the chunk division needs, and 16 into 4.
    const std::size_t available = runtime::available_processors();
    return hash_files_in_parallel(files, std::clamp<std::size_t>(available, 1, k_max_hash_threads));
}

Result<WorkerInputs> write_worker_inputs(const std::filesystem::path& archive, std::string_view sketch,
                                         const std::vector<std::filesystem::path>& library_folders,
                                         const build_services::BuildContext& build) {
    constexpr std::string_view k_sketch_member = "source/sketch/sketch.ino";
    WorkerInputs inputs;
    inputs.files.emplace(k_sketch_member, hash::sha256_hex(sketch));
    platform::archive::TarWriter writer = ZARN_TRY(platform::archive::TarWriter::create(archive));
    ZARN_TRY(writer.append_file(k_sketch_member, sketch));
    for (std::size_t index = 0; index < library_folders.size(); ++index) {
        ZARN_TRY(build_services::check_build_canceled(build));
        const fs::path& folder = library_folders[index];
        const std::string name = folder.filename().string();
        // A path ending in "/" has an empty filename and is refused here.
        if (name.empty() || !text::is_valid_utf8(name)) {
            return fail("Invalid library name");
        }
        // The index keeps two folders of the same name apart, as in "libraries/0/Servo" and
        // "libraries/1/Servo".
        const std::string prefix = fmt::format("libraries/{}/{}", index, name);
        for (const auto& [relative, digest] : ZARN_TRY(hash_resource_tree(folder, false))) {
            const std::string bytes =
                ZARN_TRY(platform::fs::read_regular_file_bounded(folder / relative, k_max_resource_bytes));
            // The bytes compared are the ones appended next, so the recorded digest describes what
            // the archive holds.
            if (hash::sha256_hex(bytes) != digest) {
                return fail("Library changed during synchronization");
            }
            const std::string member = prefix + "/" + relative;
            ZARN_TRY(writer.append_file(member, bytes));
            inputs.files.emplace(member, digest);
        }
        inputs.libraries.push_back(prefix);
    }
    ZARN_TRY(writer.finish());
    return inputs;
}

}  // namespace zarn::engine::backends::linux_worker
