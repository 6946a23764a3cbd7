/*
 * Turns the engine's list of firmware files into copies the host has checked itself. The manifest
 * check compares the listed names with the fixed set for the target; the export then takes each
 * entry through path, kind, place and content checks, writes the copy and reads it back. Both
 * steps take the expected names from the same function, so a new target or file is added there.
 * Failures travel up as a Result, and the first one ends the work.
 */
#include "engine/backends/v9/exported_artifacts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "engine/backends/v9/host_config.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::backends::v9 {

namespace {

namespace fs = std::filesystem;

// Larger than any firmware image or map of the supported targets.
constexpr std::size_t k_max_artifact_bytes = 512ull * 1024 * 1024;

// A link anywhere from the file up to the root could lead the host to a file it did not mean to read.
Result<void> refuse_links_on_path(const fs::path& file) {
    // For "/b/s/f" this looks at "/b/s/f", "/b/s", "/b" and "/". The root is its own parent, which
    // ends the loop, and the test for it comes after the link check so that the root is examined
    // too.
    for (fs::path entry = file;; entry = entry.parent_path()) {
        const struct stat status = ZARN_TRY(platform::fs::stat_no_follow(entry));
        if (S_ISLNK(status.st_mode)) {
            return fail("Reparse artifact path rejected");
        }
        if (entry == entry.parent_path()) {
            return {};
        }
    }
}

// Compares whole path components, so "/w/build2" does not lie within "/w/build" although the text
// starts the same. A folder equal to the root counts as within. Both paths must be resolved
// beforehand, because ".." is compared here like any other name.
bool lies_within(const fs::path& folder, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first == root.end();
}

bool matches_content(const json::Object& artifact, std::string_view bytes) {
    const json::Value* size = artifact.find("bytes");
    const std::string* sha256 = json::find_string(artifact, "sha256");
    return size != nullptr && size->kind() == json::Kind::u64 && size->as_u64() == bytes.size() &&
           sha256 != nullptr && *sha256 == hash::sha256_hex(bytes);
}

Result<void> export_artifact(const json::Value& element, const fs::path& build_root,
                             const fs::path& export_folder) {
    // An element that is not an object ends in the same error as an object without a name.
    const json::Object* artifact = element.kind() == json::Kind::object ? &element.as_object() : nullptr;
    const std::string* name = artifact != nullptr ? json::find_string(*artifact, "name") : nullptr;
    if (name == nullptr) {
        return fail("Missing artifact name");
    }
    const std::string* file = json::find_string(*artifact, "file");
    if (file == nullptr) {
        return fail("Missing artifact path");
    }
    const fs::path path(*file);
    // Ties the name that the manifest check approved to the file that is really copied.
    if (path.filename().string() != *name) {
        return fail("Artifact name differs from path");
    }
    // Must come before the path is resolved: canonical() follows links, and afterwards none would
    // be left to see.
    ZARN_TRY(refuse_links_on_path(path));
    const struct stat status = ZARN_TRY(platform::fs::stat_no_follow(path));
    // Links are already refused by now, so this catches folders, devices and other entries that
    // are not regular files.
    if (!S_ISREG(status.st_mode)) {
        return fail("Linked artifact rejected");
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail("Cannot resolve {}: {}", path.string(), error.message());
    }
    // The resolved folder is compared, so "build/../x" counts as lying beside the build root.
    // Subfolders of the root are accepted.
    if (!lies_within(canonical.parent_path(), build_root)) {
        return fail("Artifact outside native build root");
    }
    // Read once into memory: the bytes that are checked below are the same bytes that are written,
    // even if the source changes in between.
    const std::string bytes =
        ZARN_TRY(platform::fs::read_regular_file_bounded(canonical, k_max_artifact_bytes));
    if (!matches_content(*artifact, bytes)) {
        return fail("Native artifact content mismatch");
    }
    const std::string exported_name = canonical.filename().string();
    if (!text::is_valid_utf8(exported_name)) {
        return fail("Invalid artifact name");
    }
    // The copy is read back and checked at once; a crash leaves a request folder no run reuses.
    ZARN_TRY(platform::fs::write_scratch_file(export_folder / exported_name, bytes));
    const std::string copy = ZARN_TRY(
        platform::fs::read_regular_file_bounded(export_folder / exported_name, k_max_artifact_bytes));
    // matches_content has already refused an entry without "sha256", so the pointer is not null
    // here.
    if (hash::sha256_hex(copy) != *json::find_string(*artifact, "sha256")) {
        return fail("Native exported artifact changed");
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> v9_exported_artifact_names(const fqbn::BoardTarget& board) {
    // Lets only the two supported families through, which is why everything that is not AVR can be
    // treated as ESP32 below.
    if (!is_v9_fqbn_allowed({"esp32:esp32:*", "arduino:avr:*"}, board)) {
        return fail("Invalid V9 artifact target");
    }
    if (board.is_avr()) {
        return std::vector<std::string>{"sketch.ino.elf", "sketch.ino.hex", "sketch.ino.eep",
                                        "build.options.json"};
    }
    return std::vector<std::string>{
        "sketch.ino.elf",     "sketch.ino.bin", "sketch.ino.partitions.bin", "sketch.ino.merged.bin",
        "flash_args",         "boot_app0.bin",  "sketch.ino.bootloader.bin", "sdkconfig",
        "build.options.json", "partitions.csv"};
}

Result<json::Array> check_v9_artifact_manifest(const json::Value& result) {
    const json::Object* document = result.kind() == json::Kind::object ? &result.as_object() : nullptr;
    const json::Value* artifacts = document != nullptr ? document->find("artifacts") : nullptr;
    if (artifacts == nullptr || artifacts->kind() != json::Kind::array) {
        return fail("Missing V9 artifact manifest");
    }
    // The document is an object at this point, or the artifacts array could not have been found in
    // it.
    const std::string* fqbn = json::find_string(*document, "fqbn");
    if (fqbn == nullptr) {
        return fail("Missing V9 manifest target");
    }
    // The engine's own word for its target, decoded where its result is read.
    const auto board = fqbn::BoardTarget::decode(*fqbn);
    if (!board) {
        return fail("Invalid V9 artifact target");
    }
    const std::vector<std::string> names = ZARN_TRY(v9_exported_artifact_names(*board));
    // Equal count, known names and no repeats together mean that every expected file is listed
    // once. With four names, four different known entries leave none out. Their order is free.
    if (artifacts->as_array().size() != names.size()) {
        return fail("V9 target artifact count mismatch");
    }
    std::set<std::string> seen;
    for (const json::Value& element : artifacts->as_array()) {
        const std::string* name = json::find_string(element, "name");
        if (name == nullptr) {
            return fail("Missing artifact name");
        }
        // insert() reports false for a name already seen; it is reached only when the name is
        // known.
        if (std::find(names.begin(), names.end(), *name) == names.end() || !seen.insert(*name).second) {
            return fail("Unknown or duplicate V9 artifact");
        }
    }
    return artifacts->as_array();
}

Result<void> export_v9_artifacts(const json::Array& artifacts, const fqbn::BoardTarget& board,
                                 const std::filesystem::path& build_folder,
                                 const std::filesystem::path& export_folder) {
    std::error_code error;
    // Files are compared in resolved form, so the root has to be resolved as well; one containing
    // ".." would match no file.
    const fs::path build_root = fs::weakly_canonical(build_folder, error);
    if (error) {
        return fail("Cannot resolve {}: {}", build_folder.string(), error.message());
    }
    // create_directories returns false for a folder that already exists, so the error code
    // decides, not the return value.
    if (fs::create_directories(export_folder, error); error) {
        return fail("Cannot create {}: {}", export_folder.string(), error.message());
    }
    // Copies made before a failure stay in the export folder, so its contents count only after
    // success.
    for (const json::Value& element : artifacts) {
        ZARN_TRY(export_artifact(element, build_root, export_folder));
    }
    // Catches a list that was too short: an empty one passes the loop above and fails here on the
    // first name.
    for (const std::string& name : ZARN_TRY(v9_exported_artifact_names(board))) {
        if (!platform::fs::disk::is_file(export_folder / name, platform::fs::disk::Links::own)) {
            return fail("Native result missing uploader artifact {}", name);
        }
    }
    return {};
}

}  // namespace zarn::engine::backends::v9
