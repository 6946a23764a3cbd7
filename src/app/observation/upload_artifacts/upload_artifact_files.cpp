/*
 * Turns a board and a build folder into the checked values of an upload manifest. A record is
 * built in a chain: the file must pass the required-file check, then its canonical path gives the
 * size, the shown path and the SHA-256, and the first failing step ends the chain with its error.
 * Paths are resolved before they are compared with the folder, so links in parent folders do not
 * mislead the comparison. The functions share no state beyond the file system.
 */
#include "app/observation/upload_artifacts/upload_artifact_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/fqbn/target_platform.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"

namespace zarn::app::observation {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Build description files are small; a bound keeps a planted huge file out of memory.
constexpr std::size_t k_build_file_limit = 16u * 1024 * 1024;

// Folds ASCII letters alone, so "BUILD" equals "build" whatever the locale.
bool ascii_equal(std::string_view a, std::string_view b) {
    return text::to_ascii_lowercase(a) == text::to_ascii_lowercase(b);
}

// The folder must exist, since resolving it touches the disk. Artifact paths are compared in
// canonical form, so the folder needs the same form; otherwise a linked build folder could make
// its own files look like outsiders.
Result<fs::path> canonical_build_folder(const fs::path& build_folder) {
    std::error_code error;
    fs::path canonical = fs::canonical(build_folder, error);
    if (error) {
        return fail("{}cannot canonicalize build directory {}: {}", k_blocked, build_folder.string(),
                    error.message());
    }
    return canonical;
}

// The final component as a path would name it, also for a path written with a trailing separator.
std::optional<std::string> final_name(const fs::path& path) {
    fs::path name = path.filename();
    // "/b/Blink/" has an empty filename, so the name is taken from its parent path "/b/Blink". The
    // root "/" has no relative part, stays empty and yields nothing.
    if (name.empty() && path.has_relative_path()) {
        name = path.parent_path().filename();
    }
    const std::string text = name.string();
    if (text.empty() || text == "." || text == ".." || !text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Needed before taking a parent: the parent of "/c/b/build/" is "/c/b/build" itself, while
// "/c/b/build" gives "/c/b".
fs::path without_trailing_separator(const fs::path& path) {
    return path.filename().empty() && path.has_relative_path() ? path.parent_path() : path;
}

}  // namespace

Result<std::string> canonical_upload_fqbn(const engine::fqbn::BoardTarget& board) {
    // The map sorts keys byte by byte, so upper case comes before lower case. A repeated key
    // overwrites its earlier value: "b=2,a=1,b=3" becomes "a=1,b=3".
    std::map<std::string_view, std::string_view> options;
    for (const engine::fqbn::MenuOption& option : engine::fqbn::menu_options(board)) {
        if (!option.value) {
            return fail("{}malformed FQBN option in '{}'", k_blocked, board.text());
        }
        if (option.key.empty() || option.value->empty()) {
            return fail("{}empty FQBN option key/value in '{}'", k_blocked, board.text());
        }
        options.insert_or_assign(option.key, *option.value);
    }
    std::string result = board.base();
    // The first option is joined with ":" and later ones with ",". Without options the loop does
    // not run and the base stands alone.
    const char* separator = ":";
    for (const auto& [key, value] : options) {
        result += fmt::format("{}{}={}", separator, key, value);
        separator = ",";
    }
    return result;
}

// The ESP32 test needs both package and architecture, so "esp32:avr:x" falls through to the AVR
// test, which looks at the architecture.
UploadTargetClass classify_upload_target(const engine::fqbn::BoardTarget& board) {
    if (engine::fqbn::is_esp32_ignoring_case(board)) {
        return UploadTargetClass::esp32;
    }
    return engine::fqbn::is_avr_architecture_ignoring_case(board) ? UploadTargetClass::avr
                                                                  : UploadTargetClass::unsupported;
}

Result<std::string> build_directory_identity(const fs::path& build_folder) {
    std::optional<std::string> name = final_name(build_folder);
    if (!name) {
        return fail("{}cannot determine build directory identity", k_blocked);
    }
    if (ascii_equal(*name, "build")) {
        // The trailing separator goes first, so "/c/b/build/" and "/c/b/build" both give "b". A
        // bare relative "build" has an empty parent and fails.
        name = final_name(without_trailing_separator(build_folder).parent_path());
        if (!name) {
            return fail("{}cannot determine legacy build project identity", k_blocked);
        }
    }
    return *name + ".ino";
}

Result<fs::path> check_required_build_file(const fs::path& path, std::string_view label) {
    struct stat status {};
    if (disk::look(path.c_str(), status) != 0) {
        return fail("{}{} is missing at {}: {}", k_blocked, label, path.string(),
                    platform::fs::SystemError{errno}.text());
    }
    // This concerns the final component; links among the parent folders are accepted and resolved
    // below.
    if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
        return fail("{}{} is not a regular file: {}", k_blocked, label, path.string());
    }
    // Only regular files have a length to speak of; a device or pipe counts as empty.
    if (!S_ISREG(status.st_mode) || status.st_size == 0) {
        return fail("{}{} is empty: {}", k_blocked, label, path.string());
    }
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail("{}cannot canonicalize {} at {}: {}", k_blocked, label, path.string(), error.message());
    }
    return canonical;
}

// From here on messages name the resolved path, which differs from the given one when a parent
// folder is a link.
Result<std::string> read_required_build_file(const fs::path& path, std::string_view label) {
    const fs::path canonical = ZARN_TRY(check_required_build_file(path, label));
    auto bytes = platform::fs::read_file_following_links_bounded(canonical, k_build_file_limit);
    if (!bytes) {
        return fail("{}cannot read {} at {}: {}", k_blocked, label, canonical.string(),
                    bytes.error().message);
    }
    return std::move(*bytes);
}

// Resolves the folder but not `canonical`, so the caller must pass a path that is already
// resolved.
Result<void> ensure_inside_build_directory(const fs::path& build_folder, const fs::path& canonical,
                                           std::string_view label) {
    const fs::path folder = ZARN_TRY(canonical_build_folder(build_folder));
    if (!path_text::is_same_or_below(canonical, folder)) {
        return fail("{}{} is outside the current build directory: {}", k_blocked, label, canonical.string());
    }
    return {};
}

Result<std::string> canonical_artifact_path(const fs::path& build_folder, const fs::path& artifact) {
    const fs::path folder = ZARN_TRY(canonical_build_folder(build_folder));
    std::error_code error;
    const fs::path canonical = fs::canonical(artifact, error);
    if (error) {
        return fail("{}cannot canonicalize artifact path {}: {}", k_blocked, artifact.string(),
                    error.message());
    }
    // With folder "/b/Blink", "/b/Blink/Blink.ino.bin" becomes "Blink.ino.bin", while an image in
    // the core folder keeps its absolute path.
    const fs::path shown =
        path_text::is_same_or_below(canonical, folder) ? canonical.lexically_relative(folder) : canonical;
    // The result is text for the manifest and messages: invalid UTF-8 is replaced and backslashes
    // become slashes, so it need not be a name that can be opened.
    return text::replace_all(text::to_valid_utf8(shown.generic_string()), "\\", "/");
}

Result<std::string> hash_upload_artifact(const fs::path& path) {
    auto file = platform::fs::open_regular_no_follow(path);
    if (!file) {
        return fail("{}cannot open artifact for SHA-256 at {}: {}", k_blocked, path.string(),
                    file.error().message);
    }
    auto digest = platform::fs::sha256_of_open_file(*file);
    if (!digest) {
        return fail("{}cannot hash artifact at {}: {}", k_blocked, path.string(),
                    digest.error().system.text());
    }
    return std::move(*digest);
}

// `role` also serves as the label in the error messages. Whether the file lies inside the folder
// is not enforced here; an outsider gets a record with its full path.
Result<UploadArtifactRecord> make_upload_artifact_record(const fs::path& build_folder,
                                                         const fs::path& artifact, std::string_view role,
                                                         std::optional<std::string> flash_address) {
    const fs::path canonical = ZARN_TRY(check_required_build_file(artifact, role));
    const disk::Entry entry = disk::entry(canonical, disk::Links::follow);
    if (entry.kind != disk::Kind::file) {
        // An entry of another kind without an error code is reported as ENOENT, so the message has
        // a system text.
        return fail("{}cannot read {} metadata at {}: {}", k_blocked, role, canonical.string(),
                    platform::fs::SystemError{entry.error != 0 ? entry.error : ENOENT}.text());
    }
    const std::uint64_t size = entry.size;
    std::string path_text = ZARN_TRY(canonical_artifact_path(build_folder, canonical));
    std::string digest = ZARN_TRY(hash_upload_artifact(canonical));
    return UploadArtifactRecord{std::move(path_text), std::string(role), std::move(flash_address), size,
                                std::move(digest)};
}

// Addresses compare as text, not as numbers: "0x10000" comes before "0x8000". The fixed order
// keeps the manifest text independent of the order of collection.
void sort_upload_artifact_records(std::vector<UploadArtifactRecord>& records) {
    std::ranges::sort(records, [](const UploadArtifactRecord& a, const UploadArtifactRecord& b) {
        return std::tie(a.role, a.flash_address, a.path) < std::tie(b.role, b.flash_address, b.path);
    });
}

}  // namespace zarn::app::observation
