/*
 * Finds out from compiler diagnostics which .ino file on disk is the build's copy of the submitted
 * sketch. A line must name an absolute path that lies below the build root without links, sits in
 * a known layout and holds the sketch's content. The first such file is announced as trusted, the
 * same file again is passed over, and a different one revokes the trust for good. That state lives
 * in the tracker, which collect_build_output_lines keeps locked while it works through a piece of
 * output.
 */
#include "app/compile/sketch_aliases/sketch_aliases.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::compile {

namespace stdfs = std::filesystem;

namespace {

const regex::Regex& diagnostic_pattern() {
    // Group 1 takes an absolute path ending in .ino or .ino.cpp, followed by a line number, an
    // optional column and error or warning. "/b/Blink/Blink.ino:3:5: error: x" gives
    // "/b/Blink/Blink.ino"; relative paths and "note:" lines do not match. The pattern is compiled
    // once, on first use.
    static const regex::Regex pattern = *regex::Regex::compile(
        R"((?i)^\s*["']?((?:[a-z]:[\\/]|/|\\\\)[^\r\n]*?\.ino(?:\.cpp)?)["']?:\d+(?::\d+)?:\s*(?:fatal\s+error|error|warning)\s*:)");
    return pattern;
}

// The suffix must be given in lower case, because only the text is lowered.
bool ends_with_ascii_case_insensitive(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text::to_ascii_lowercase(text.substr(text.size() - suffix.size())) == suffix;
}

// The entry exists and is no link, examined without following one.
std::optional<struct stat> plain_entry(const stdfs::path& path) {
    const Result<struct stat> status = platform::fs::stat_no_follow(path);
    if (!status || S_ISLNK(status->st_mode)) {
        return std::nullopt;
    }
    return *status;
}

// Gives none when the path cannot be resolved, for instance because it does not exist, instead of
// throwing.
std::optional<stdfs::path> canonical_or_none(const stdfs::path& path) {
    std::error_code error;
    stdfs::path resolved = stdfs::canonical(path, error);
    return error ? std::nullopt : std::optional(std::move(resolved));
}

// Every path from the candidate up is a real entry, and one of them is the build root.
bool reaches_root_without_links(const stdfs::path& candidate, const stdfs::path& root) {
    // For /b/Blink/Blink.ino and root /b this looks at the file, then /b/Blink, then /b. The link
    // check comes before resolving, which would hide a link. Folders above the root are not looked
    // at, so the root itself may lie below a linked folder.
    for (stdfs::path current = candidate;; current = current.parent_path()) {
        if (!plain_entry(current)) {
            return false;
        }
        if (canonical_or_none(current) == root) {
            return true;
        }
        // The top of the file system is its own parent; without this test the loop would not end
        // for a path outside the root.
        if (current == current.parent_path()) {
            return false;
        }
    }
}

// Going up by parent_path only cuts text, so a ".." inside the path would make that walk visit the
// wrong folders.
bool has_dot_component(const stdfs::path& path) {
    return std::ranges::any_of(path, [](const stdfs::path& part) { return part == "." || part == ".."; });
}

std::optional<std::string> utf8_name(const stdfs::path& path) {
    std::string name = path.filename().string();
    return text::is_valid_utf8(name) ? std::optional(std::move(name)) : std::nullopt;
}

bool is_hex_key(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool is_session_identifier(std::string_view text) {
    return !text.empty() && text.size() <= 64 &&
           std::ranges::all_of(text, [](char c) { return text::is_ascii_alphanumeric(c) || c == '-'; });
}

enum class Layout { flat, v9_session };

// The candidate's place below the root: a folder named as the sketch directly in the root, or a
// session sketch of the V9 engine.
std::optional<Layout> sketch_layout(const stdfs::path& file, const stdfs::path& root) {
    const std::optional<std::string> name = utf8_name(file);
    const std::optional<std::string> parent = utf8_name(file.parent_path());
    if (!name || !parent || !ends_with_ascii_case_insensitive(*name, ".ino") ||
        file.parent_path().parent_path().empty()) {
        return std::nullopt;
    }
    // Cuts the four characters of ".ino": Blink.ino gives Blink, which may sit in a folder named
    // blink, as case is ignored.
    const std::string stem = name->substr(0, name->size() - 4);
    if (file.parent_path().parent_path() == root &&
        text::to_ascii_lowercase(stem) == text::to_ascii_lowercase(*parent)) {
        return Layout::flat;
    }
    // Splits the path below the root into its parts. The leading v9 is matched here and dropped
    // before the rest is checked.
    std::vector<std::string> components;
    for (const stdfs::path& part : file.lexically_relative(root)) {
        components.push_back(part.string());
    }
    if (components.size() > 1 && components.front() == "v9" &&
        is_v9_session_sketch_path(std::vector(components.begin() + 1, components.end()))) {
        return Layout::v9_session;
    }
    return std::nullopt;
}

}  // namespace

SketchAliasTracker new_sketch_alias_tracker(std::string run_id, std::string source, stdfs::path build_root) {
    // The digest has to be taken before source is moved into the tracker.
    std::string digest = hash::sha256_hex(source);
    return {std::move(run_id),     std::move(source), std::move(digest),
            std::move(build_root), std::nullopt,      false};
}

bool is_v9_session_sketch_path(const std::vector<std::string>& components) {
    std::size_t at = 0;
    // Five parts are the plain form; a sixth is accepted just as a leading session identifier, and
    // at then shifts the other checks by one. Six parts with an unfit first one fall through to
    // false.
    if (components.size() == 6 && is_session_identifier(components[0])) {
        at = 1;
    } else if (components.size() != 5) {
        return false;
    }
    return components[at] == "sessions" && is_hex_key(components[at + 1]) && components[at + 2] == "source" &&
           components[at + 3] == "sketch" && components[at + 4] == "sketch.ino";
}

// The changes are made to the source alone: a byte order mark followed by "a\r\nb" matches a file
// holding "a\nb", but not one holding "a\r\nb". All leading marks are removed, and a lone carriage
// return stays.
bool matches_normalised_source(std::string_view content, std::string_view source) {
    std::string_view rest = source;
    while (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    return text::replace_all(std::string(rest), "\r\n", "\n") == content;
}

// An empty result means there is nothing to announce, whatever the cause. A record comes back
// twice at most in a tracker's life: once for trust and once for its revocation.
std::optional<records::CompileSketchAlias> parse_compile_alias_lines(SketchAliasTracker& tracker,
                                                                     std::string_view line) {
    if (tracker.revoked) {
        return std::nullopt;
    }
    const auto match = diagnostic_pattern().search(line);
    if (!match || !*match) {
        return std::nullopt;
    }
    std::string candidate_text(*(*match)->group(1));
    if (ends_with_ascii_case_insensitive(candidate_text, ".ino.cpp")) {
        // Dropping ".cpp" leads from the generated Blink.ino.cpp back to Blink.ino, the file that
        // is compared with the source.
        candidate_text.resize(candidate_text.size() - 4);
    }
    const stdfs::path candidate(candidate_text);
    // A source above the size limit could not equal any content read under that same limit, so the
    // disk is not touched for it.
    if (!candidate.is_absolute() || has_dot_component(candidate) ||
        tracker.source.size() > k_sketch_alias_max_bytes) {
        return std::nullopt;
    }
    // The root is examined anew for each matching line, since it can appear or vanish during the
    // build.
    const std::optional<struct stat> root_status = plain_entry(tracker.build_root);
    const std::optional<stdfs::path> root = canonical_or_none(tracker.build_root);
    if (!root_status || !S_ISDIR(root_status->st_mode) || !root ||
        !reaches_root_without_links(candidate, *root)) {
        return std::nullopt;
    }
    const std::optional<struct stat> status = plain_entry(candidate);
    if (!status || S_ISDIR(status->st_mode) ||
        static_cast<std::uint64_t>(status->st_size) > k_sketch_alias_max_bytes) {
        return std::nullopt;
    }
    // From here on the resolved path is used, and it must lie strictly below the root.
    const std::optional<stdfs::path> file = canonical_or_none(candidate);
    if (!file || *file == *root || !path_text::is_same_or_below(*file, *root)) {
        return std::nullopt;
    }
    const std::optional<Layout> layout = sketch_layout(*file, *root);
    if (!layout) {
        return std::nullopt;
    }
    // The read is bounded again because the file may have grown since its size was looked up.
    const Result<std::string> content =
        platform::fs::read_regular_file_bounded(*file, k_sketch_alias_max_bytes);
    // A flat copy must equal the source byte for byte; a V9 session sketch may also differ in the
    // byte order mark and line endings.
    if (!content || (*content != tracker.source && !(*layout == Layout::v9_session &&
                                                     matches_normalised_source(*content, tracker.source)))) {
        return std::nullopt;
    }
    // The record carries a hash of the normalised path, so the event shows the file's name but not
    // its folder.
    const std::string path_sha256 =
        hash::sha256_hex(engine::libraries::normalize_library_text_path(file->string()));
    records::CompileSketchAlias record{.status = "trusted",
                                       .run_id = tracker.run_id,
                                       .source_sha256 = tracker.source_sha256,
                                       .basename = std::nullopt,
                                       .path_sha256 = std::nullopt};
    if (!tracker.trusted_path_sha256) {
        tracker.trusted_path_sha256 = path_sha256;
        record.basename = file->filename().string();
        record.path_sha256 = path_sha256;
        return record;
    }
    if (*tracker.trusted_path_sha256 == path_sha256) {
        return std::nullopt;
    }
    // A second file with matching content makes it unclear which one is the sketch. The flag stops
    // all later lines at the top of the function, and the revoking record leaves out name and path
    // hash.
    tracker.trusted_path_sha256.reset();
    tracker.revoked = true;
    record.status = "revoked";
    return record;
}

void collect_build_output_lines(const arduino_client::streaming::EventEmitter& emit,
                                const SharedSketchAliasTracker& tracker, std::string_view text) {
    if (!tracker) {
        return;
    }
    // Held across the whole text and while emitting, so trust is announced before its revocation
    // even when several threads deliver output.
    auto guard = tracker->lock();
    if (guard.damaged()) {
        return;
    }
    // Nothing is carried over between calls, so a diagnostic is recognised only if its line up to
    // the error or warning mark arrives in one piece.
    for (const std::string_view line : text::split_log_lines(text)) {
        if (std::optional<records::CompileSketchAlias> record = parse_compile_alias_lines(*guard, line)) {
            emit(k_compile_sketch_alias_event, json::to_value(*record));
        }
    }
}

}  // namespace zarn::app::compile
