/*
 * Gathers small helpers for the build pipeline: they classify failures, build file names,
 * interpret settings and labels, and word error messages. They share no mutable state and need no
 * order of calls, since each result depends on the arguments, the process environment or the disk
 * at that moment. The folder helpers treat a folder that can't be listed as an empty one, so they
 * report no error. Checks that can fail in a way the caller must handle return a Result instead.
 */
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "base/hash/fnv.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::pipeline {

namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;

// One class name with the texts that identify it. The texts must be lower case, because they are
// searched for in a lowered message. Groups with fewer than five texts are filled up with empty
// views.
struct FailureClass {
    std::string_view name;
    std::array<std::string_view, 5> texts;  // empty entries end a group
};

// Tested in this order; the first group with a match decides.
constexpr std::array<FailureClass, 7> k_failure_classes = {{
    {"properties",
     {"show-properties", "missing build.project_name", "missing recipe.", "property resolution"}},
    {"prebuild-hooks", {"prebuild hook"}},
    {"ccdb", {"compile_commands", "compile command database", "ccdb"}},
    {"library-semantics", {"library archive", "library semantics", "library linkage"}},
    {"core-identity", {"core cache identity", "toolchain identity"}},
    {"artifacts", {"objcopy", "flash_args", "artifact", "bootloader", "partition"}},
    {"compiler", {"compile failed:", "link failed:", "compiler"}},
}};

constexpr std::string_view k_ai_candidate_prefix = "ai-candidate:";

// Reads a variable as text. An unset variable and one that is not valid UTF-8 both give none, so
// callers can't tell them apart, while a variable set to nothing gives an empty string.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return value;
}

// The dashes of a UUID text in 8-4-4-4-12 grouping: the first follows 8 digits at index 8, and the
// next ones come 5 places later each, at 13, 18 and 23.
bool is_dash_position(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

}  // namespace

// Stricter than setting_is_truthy: the value is not trimmed, and "on" or "yes" do not count, so "
// 1" leaves debugging off.
bool fast_relink_debug_enabled() {
    const auto value = environment_text("ZARN_FAST_RELINK_DEBUG");
    return value && (*value == "1" || text::to_ascii_lowercase(*value) == "true");
}

// Searches the lowered message for each group's texts in table order. "prebuild hook rewrote
// compile_commands.json" holds texts of two groups and becomes "prebuild-hooks", because that
// group stands before "ccdb". Only the message is searched, not the causes. The returned view
// points to a string literal and stays valid.
std::string_view describe_fast_relink_failure(const Error& error) {
    const std::string lowered = text::to_ascii_lowercase(error.message);
    for (const FailureClass& group : k_failure_classes) {
        const bool matched = std::ranges::any_of(group.texts, [&](std::string_view needle) {
            // An empty text is found in every string. Without the first test, the filler entry of
            // the "properties" group would match each message, and no later group would ever be
            // reached.
            return !needle.empty() && lowered.find(needle) != std::string::npos;
        });
        if (matched) {
            return group.name;
        }
    }
    return "other";
}

// Only appends to the command's environment list, so entries the caller added earlier stay in
// front.
bool set_ccache_environment(platform::process::ProcessCommand& command,
                            const std::map<std::string, std::string>& prepared) {
    if (prepared.empty()) {
        return false;
    }
    for (const char* name : {"CCACHE_HARDLINK", "CCACHE_NOHARDLINK", "CCACHE_BASEDIR"}) {
        // An entry without a value removes the variable from what the child inherits. The removals
        // must come before the prepared values: a prepared CCACHE_BASEDIR is then set after its
        // removal and is not lost to it.
        command.environment.push_back({name, std::nullopt});
    }
    for (const auto& [name, value] : prepared) {
        command.environment.push_back({name, value});
    }
    return true;
}

// Both names carry the same board key and profile id, which keeps a manifest and its source backup
// paired. The keys go into the names unchanged, so they must already be fit for a file name.
NativeRelinkPaths native_relink_paths(const fs::path& metadata_dir, std::string_view board_key,
                                      std::string_view profile_id) {
    return {metadata_dir / fmt::format("native_relink_{}_{}.json", board_key, profile_id),
            metadata_dir / fmt::format("native_relink_source_{}_{}.ino", board_key, profile_id)};
}

// The different stem keeps this file apart from the NativeRelink manifest of the same board and
// profile in the same folder.
fs::path esp32_library_relink_path(const fs::path& metadata_dir, std::string_view board_key,
                                   std::string_view profile_id) {
    return metadata_dir / fmt::format("esp32_library_relink_{}_{}.json", board_key, profile_id);
}

std::vector<fs::path> force_rebuild_marker_paths(const fs::path& builds_root,
                                                 std::span<const std::string> board_keys) {
    std::vector<fs::path> markers;
    for (const std::string& key : board_keys) {
        // The suffix is added to the key as text and does not replace an extension, so a key with
        // a dot stays whole. Nothing checks whether the marker exists, and a repeated key gives a
        // repeated path.
        markers.push_back(builds_root / (key + ".force-rebuild"));
    }
    return markers;
}

bool setting_is_truthy(const std::optional<std::string>& setting) {
    if (!setting) {
        return false;
    }
    const std::string value = text::to_ascii_lowercase(text::trim_white_space(*setting));
    return value == "1" || value == "on" || value == "yes" || value == "true";
}

// The setting can only widen the search. For release and portable-fast even "0" does not keep the
// global root out.
bool include_global_library_root(CompileProfileKind profile, const std::optional<std::string>& setting) {
    return profile == CompileProfileKind::portable_fast || profile == CompileProfileKind::release ||
           setting_is_truthy(setting);
}

// The prefix must match in exact case. The bare prefix gives an empty string, not none, and the
// remaining text is not checked here.
std::optional<std::string> strip_ai_candidate_prefix(const std::optional<std::string>& label) {
    if (!label || !label->starts_with(k_ai_candidate_prefix)) {
        return std::nullopt;
    }
    return label->substr(k_ai_candidate_prefix.size());
}

// Has three outcomes: no label is a success that holds none, a well-formed UUID is a success with
// its digits, and other text is an error. A label that still has its "ai-candidate:" prefix fails,
// since 13 + 36 characters exceed the required length.
Result<std::optional<std::string>> normalize_ai_candidate_identity(const std::optional<std::string>& label) {
    if (!label) {
        return std::nullopt;
    }
    const std::string& text = *label;
    // 32 digits and 4 dashes make 36. With the length settled first, the loop only has to check
    // each position, and it stops at the first wrong one.
    bool valid = text.size() == 36;
    for (std::size_t index = 0; valid && index < text.size(); ++index) {
        const char c = text[index];
        // The cast matters because std::isxdigit is undefined for negative values, which a plain
        // char can hold for bytes above 127.
        valid = is_dash_position(index) ? c == '-' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!valid) {
        return fail("Invalid AI candidate identity");
    }
    std::string digits;
    std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c != '-'; });
    return text::to_ascii_lowercase(digits);
}

// Only a missing label is replaced. An empty one is returned as it is.
std::string label_or_source(const std::optional<std::string>& label) {
    return label.value_or("source");
}

// Takes the whole Result, so a failed property resolution passes through with its own error. The
// digest covers the full property map, not just the project name.
Result<Esp32LibraryBaseline> esp32_library_baseline_digest(
    const Result<platform_config::PlatformPropertyMap>& properties) {
    if (!properties) {
        return std::unexpected(properties.error());
    }
    auto project_name = build_services::property_value_unquoted(*properties, "build.project_name");
    if (!project_name) {
        return fail("ESP32 library baseline has no build.project_name");
    }
    return Esp32LibraryBaseline{native_release_properties_digest(*properties), std::move(*project_name)};
}

bool path_is_same_or_under(const fs::path& path, const fs::path& root) {
    const std::string path_text = path_text::to_forward_slash_path(path);
    std::string root_text = path_text::to_forward_slash_path(root);
    // Trailing slashes are dropped so that "C:/x/" and "C:/x" act as the same root.
    while (root_text.ends_with('/')) {
        root_text.pop_back();
    }
    // The character after the root must be a slash. Without that test "C:/xy" would count as lying
    // below "C:/x", as it starts with the same text.
    return path_text == root_text ||
           (path_text.starts_with(root_text) && path_text.size() > root_text.size() &&
            path_text[root_text.size()] == '/');
}

platform::fs::uint128 newest_header_mtime(const fs::path& dir) {
    platform::fs::uint128 newest = 0;
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(dir).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const fs::path& path = entry.path;
        const std::string name = path.filename().native();
        // Skips names that are not valid UTF-8 and entries that do not resolve to a file, so a
        // folder called "dir.h" has no influence on the result.
        if (!text::is_valid_utf8(name) ||
            platform::fs::followed_kind(entry) != platform::fs::disk::Kind::file) {
            continue;
        }
        const std::string extension = text::to_ascii_lowercase(path.extension().native());
        if (extension == ".h" || extension == ".hh" || extension == ".hpp") {
            newest = std::max(newest, platform::fs::file_modified_millis(path));
        }
    }
    return newest;
}

std::string fnv1a64_hex(std::string_view bytes) {
    // The padding to 16 digits keeps leading zeros, so fingerprints have the same length.
    return fmt::format("{:016x}", hash::fnv1a_64(bytes));
}

std::size_t floor_char_boundary(std::string_view text, std::size_t limit) {
    // A limit beyond the end gives the length of the text: "ab" with limit 80 gives 2.
    return text::utf8_prefix(text, limit).size();
}

Error dirty_marker_clear_error(NativeRelinkEngine engine, const Error& cause) {
    // The engine word brings its own trailing space, so the AVR text has no gap where "SAMD "
    // would stand.
    return Error{
        fmt::format("clean {}CLI baseline committed, but retained NativeRelink dirty marker could not be "
                    "cleared: {}",
                    engine == NativeRelinkEngine::samd ? "SAMD " : "", cause.message)};
}

Error install_bound_invalidation_error(const Error& cause) {
    return Error{"cannot invalidate install-bound NativeRelink state before migration: " + cause.message};
}

Error forced_rebuild_invalidation_error(NativeRelinkEngine engine, const Error& cause) {
    return Error{fmt::format("cannot invalidate {}NativeRelink state before forced rebuild: {}",
                             engine == NativeRelinkEngine::samd ? "SAMD " : "", cause.message)};
}

Error missing_native_recipe_error(SourceLanguage language, const fs::path& source) {
    return Error{fmt::format("Fast Relink requires a board-native {} recipe for {}",
                             language == SourceLanguage::assembly ? "assembly" : "C", source.string())};
}

void remove_stale_sketch_files(const fs::path& sketch_folder, std::string_view sketch_file_name) {
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(sketch_folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const fs::path& path = entry.path;
        // Tests the kind of the entry itself, which leaves links in place. The name is compared in
        // exact case but the extension in any case, so "Blink.INO" is removed when the sketch is
        // "Blink.ino".
        if (entry.kind == platform::fs::disk::Kind::file && path.filename() != sketch_file_name &&
            text::to_ascii_lowercase(path.extension().string()) == ".ino") {
            // Removal is best effort: a file that can't be deleted stays, and the loop goes on
            // with the next one.
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
}

}  // namespace zarn::engine::pipeline
