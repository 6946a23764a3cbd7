/*
 * Proves that the sketch on disk is the one the caller asked to build, and carries out simple
 * flash_args recipes without a shell. The sketch check derives the file name from the project
 * folder, looks at the entry itself, then resolves and reads it. The recipe side cuts the line at
 * "&&", parses each piece as an echo redirect and writes the collected text in one go. Both sides
 * check everything first, so a refused recipe changes nothing on disk.
 */
#include "engine/fast_relink/root_sketch.hpp"

#include <sys/stat.h>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/fast_relink/build_file.hpp"
#include "engine/fast_relink/command_runners.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

// A root sketch larger than this is no sketch the compile request could hold.
constexpr std::size_t k_root_sketch_max_bytes = 64 * 1024 * 1024;

std::string display(const fs::path& path) {
    return path_text::path_to_text(path);
}

// Resolves links and dots; the path must exist. `message` becomes the error's own text and the
// system's reason its cause.
Result<fs::path> canonical_or(const fs::path& path, std::string_view message) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return fail_with_cause(std::string(message), Error{error.message()});
    }
    return canonical;
}

// The end of the text quoted from `open` (exclusive of the closing quote), or npos when it never closes.
std::size_t closing_quote(std::string_view text, std::size_t open) {
    return text.find(text[open], open + 1);
}

// N separators give N + 1 pieces, empty ones included: "a &&" gives "a " and "". The pieces are
// views, so the text must outlive them.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t found; (found = text.find(separator)) != std::string_view::npos;) {
        pieces.push_back(text.substr(0, found));
        text.remove_prefix(found + separator.size());
    }
    pieces.push_back(text);
    return pieces;
}

}  // namespace

Result<fs::path> check_fast_relink_root_sketch(const fs::path& project_dir, std::string_view requested) {
    // The project folder may itself be reached through a link, so the comparison of parents below
    // needs its resolved form.
    const fs::path canonical_project =
        ZARN_TRY(canonical_or(project_dir, "cannot canonicalize Fast Relink project directory"));
    const std::string name = ZARN_TRY(root_sketch_file_name(project_dir));
    const fs::path sketch = project_dir / name;
    struct stat status {};
    if (platform::fs::disk::look(sketch.c_str(), status) != 0) {
        return fail_with_cause("cannot inspect Fast Relink root sketch",
                               Error{std::generic_category().message(errno)});
    }
    // This has to come before the path is resolved, since a resolved path no longer shows that the
    // entry was a link.
    if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
        return fail("Fast Relink root sketch is not a regular file");
    }
    const fs::path canonical = ZARN_TRY(canonical_or(sketch, "cannot canonicalize Fast Relink root sketch"));
    // Both sides are resolved here, so a difference means a different folder and not another
    // spelling of the same one.
    if (canonical.parent_path() != canonical_project) {
        return fail("Fast Relink root sketch escaped its project directory");
    }
    auto bytes = platform::fs::read_regular_file_bounded(canonical, k_root_sketch_max_bytes);
    if (!bytes) {
        return fail_with_cause("cannot read Fast Relink root sketch", bytes.error());
    }
    // Compared byte for byte: a file with "\r\n" doesn't match a request with "\n".
    if (*bytes != requested) {
        return fail("Fast Relink root sketch does not match the requested source bytes");
    }
    return canonical;
}

Result<std::string> root_sketch_file_name(const fs::path& project_dir) {
    fs::path folder = project_dir;
    // "/p/Blink/" has an empty last part, so its parent "/p/Blink" supplies the name. The bare
    // root has no relative part, stays as it is and is refused below for its empty name.
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    const fs::path name = folder.filename();
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name.native())) {
        return fail("Fast Relink project directory has no valid basename");
    }
    return name.string() + ".ino";
}

std::optional<EchoRedirect> parse_echo_redirect(std::string_view part) {
    const std::string_view trimmed = text::trim_white_space(part);
    // The fifth character must be a space; "echo" followed by a tab is not accepted. Letter case
    // is ignored.
    if (trimmed.size() < 5 || text::to_ascii_lowercase(trimmed.substr(0, 5)) != "echo ") {
        return std::nullopt;
    }
    const std::string_view rest = trimmed.substr(5);
    std::size_t redirect = 0;
    for (; redirect < rest.size() && rest[redirect] != '>'; ++redirect) {
        if (rest[redirect] == '"' || rest[redirect] == '\'') {
            // Jumps to the closing quote, and the loop's increment then steps past it. In `"a > b"
            // >> f` the scan goes from 0 to 6 and on to the operator at 8, never seeing the '>' at
            // 3. A quote that stays open rejects the whole piece.
            redirect = closing_quote(rest, redirect);
            if (redirect == std::string_view::npos) {
                return std::nullopt;
            }
        }
    }
    if (redirect >= rest.size()) {
        return std::nullopt;
    }
    const std::size_t operator_size = redirect + 1 < rest.size() && rest[redirect + 1] == '>' ? 2 : 1;
    // Quotes around the text stay part of it; only those around the target are removed.
    const std::string_view text = text::trim_white_space(rest.substr(0, redirect));
    const std::string_view target_part = text::trim_white_space(rest.substr(redirect + operator_size));
    if (text.empty() || target_part.empty()) {
        return std::nullopt;
    }
    std::string_view target;
    if (target_part.front() == '"' || target_part.front() == '\'') {
        const std::size_t close = closing_quote(target_part, 0);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        target = target_part.substr(1, close - 1);
    } else {
        // An unquoted target ends at the first blank; words after it are ignored, as they are
        // after a closing quote.
        target = target_part.substr(0, target_part.find_first_of(" \t\r\n\v\f"));
    }
    if (target.empty()) {
        return std::nullopt;
    }
    return EchoRedirect{std::string(text), std::string(target)};
}

Result<std::optional<fs::path>> parse_flash_args_recipe_target(std::string_view recipe,
                                                               const fs::path& expected) {
    const fs::path rebuilt_expected =
        ZARN_TRY(build_services::require_path_parts(expected, "expected flash_args target"));
    // The pieces below are views into this string, so it has to live as long as the loop.
    const std::string stripped = strip_cmd_c_prefix(recipe);
    std::string content;
    for (const std::string_view piece : split_on(stripped, "&&")) {
        const std::optional<EchoRedirect> echo = parse_echo_redirect(piece);
        // One piece of another form gives up the whole recipe, so that it is never half carried
        // out here.
        if (!echo) {
            return std::nullopt;
        }
        const fs::path target =
            ZARN_TRY(build_services::require_path_parts(fs::path(echo->target), "flash_args recipe target"));
        // An echo into another file is an error and not "none", because "none" would tell the
        // caller to run the recipe.
        if (target != rebuilt_expected) {
            return fail("flash_args recipe target is outside the current build: expected {}, got {}",
                        display(rebuilt_expected), display(target));
        }
        // Each echo adds one line, whether it used ">" or ">>": "echo a > F && echo b >> F"
        // collects "a\nb\n".
        content += echo->text;
        content += '\n';
    }
    std::error_code error;
    // Reached only after each piece has passed. A folder that already exists is no error.
    fs::create_directories(rebuilt_expected.parent_path(), error);
    if (error) {
        return fail("cannot create {}: {}", display(rebuilt_expected.parent_path()), error.message());
    }
    ZARN_TRY(replace_build_file(rebuilt_expected, content));
    return std::optional(rebuilt_expected);
}

}  // namespace zarn::engine::fast_relink
