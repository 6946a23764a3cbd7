/*
 * Decides whether a recorded compile command or recipe can be reused, and resolves the paths it
 * names. Argument lists are first screened for syntax that needs a shell or a response file; flag
 * queries then read the list from its end, because a later flag overrides an earlier one. Output
 * paths are tied to the build folder in two steps, first by their text and then by what is on
 * disk. Each refusal carries a code that tells callers which rule was broken.
 */
#include "engine/native_relink/avr/command_rules.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

// An `@` counts only at the start of an argument, while a brace or shell token counts anywhere in
// it.
bool refused_argument(std::string_view argument) {
    return argument.starts_with('@') || argument.find_first_of("{}") != std::string_view::npos ||
           contains_shell_token(argument);
}

// Quotes are removed from each end on their own, in any number and mix, and need not pair up:
// `"'a.o"` becomes `a.o`. Quotes inside the token stay.
std::string_view strip_quotes(std::string_view token) {
    while (!token.empty() && (token.front() == '"' || token.front() == '\'')) {
        token.remove_prefix(1);
    }
    while (!token.empty() && (token.back() == '"' || token.back() == '\'')) {
        token.remove_suffix(1);
    }
    return token;
}

std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

}  // namespace

GateResult<Arguments> require_phase1_arguments(const NativeCompileCommand& row) {
    if (row.arguments.empty()) {
        return refuse(Code::CcdbUnsupportedEntry, "Phase 1 requires an arguments-form CCDB entry");
    }
    if (!text::trim_white_space(row.command).empty()) {
        // A row with both forms could describe two different commands, so neither is chosen. A
        // `command` of white space alone counts as absent.
        return refuse(Code::CcdbAmbiguous, "CCDB entry contains both arguments and command");
    }
    if (std::ranges::any_of(row.arguments, refused_argument)) {
        // The text is shared, but the code is not: one argument starting with `@` selects the
        // response file code, even if another argument holds a shell token.
        const bool response_file = std::ranges::any_of(
            row.arguments, [](const std::string& argument) { return argument.starts_with('@'); });
        return refuse(response_file ? Code::CcdbResponseFileUnsupported : Code::UnsupportedCommand,
                      "Phase 1 CCDB arguments contain a response file, placeholder, or shell token");
    }
    return row.arguments;
}

bool contains_shell_token(std::string_view token) {
    return token.find("&&") != std::string_view::npos || token.find("||") != std::string_view::npos ||
           token.find_first_of("|><\n\r") != std::string_view::npos;
}

LtoSwitch last_lto_switch(const Arguments& arguments) {
    // Read backwards, `-flto -fno-lto` meets `-fno-lto` first and answers off.
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        if (*argument == "-flto") {
            return LtoSwitch::on;
        }
        if (*argument == "-fno-lto") {
            return LtoSwitch::off;
        }
    }
    return LtoSwitch::unspecified;
}

std::optional<std::string> effective_optimization_flag(const Arguments& arguments) {
    static constexpr std::array<std::string_view, 9> k_flags = {"-O",  "-Ofast", "-O0", "-O1", "-O2",
                                                                "-O3", "-Os",    "-Og", "-Oz"};
    // For `-Os -O2` this returns `-O2`; without any listed flag the result is empty.
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
        if (std::ranges::find(k_flags, *argument) != k_flags.end()) {
            return *argument;
        }
    }
    return std::nullopt;
}

bool keeps_avr_release_contract(const Arguments& arguments) {
    // An empty optional is unequal to `-Os`, so a command without an optimization flag fails, as
    // does one that never names `-flto`.
    return effective_optimization_flag(arguments) == "-Os" && last_lto_switch(arguments) == LtoSwitch::on;
}

std::string recipe_contract_id(std::string_view label, const Arguments& tokens) {
    return hash::contract_digest(label, tokens);
}

fs::path unquote_absolute_path(std::string_view token, const fs::path& base) {
    const fs::path path(strip_quotes(token));
    return path.is_absolute() ? path : base / path;
}

GateResult<fs::path> find_single_output_option(const Arguments& arguments, const fs::path& base) {
    const auto count = std::ranges::count(arguments, std::string_view("-o"));
    const auto option = std::ranges::find(arguments, std::string_view("-o"));
    // The count is tested first: with no `-o` at all, `option` is already the end and must not be
    // advanced. A final `-o` without a path is refused as well.
    if (count != 1 || option + 1 == arguments.end()) {
        return refuse(Code::CcdbAmbiguous, "compile command must contain exactly one complete -o option");
    }
    return unquote_absolute_path(*(option + 1), base);
}

GateResult<fs::path> resolve_output_within_build(const fs::path& output, const fs::path& build_folder) {
    const fs::path normalized = ZARN_TRY(normalize_absolute_path(output));
    const fs::path build = ZARN_TRY(normalize_absolute_path(build_folder));
    // Resolves the build folder on disk for this one call; callers with many outputs do that once
    // and use the other overload.
    return resolve_output_within_build(normalized, build, ZARN_TRY(require_ordinary_directory(build)));
}

GateResult<fs::path> resolve_output_within_build(const fs::path& output, const fs::path& build,
                                                 const fs::path& canonical_build) {
    const fs::path normalized = ZARN_TRY(normalize_absolute_path(output));
    if (!normalized.has_parent_path() || normalized.parent_path() == normalized) {
        return refuse(Code::InvalidPath, fmt::format("output has no parent: {}", normalized.string()));
    }
    const fs::path parent = normalized.parent_path();
    // The search compares path keys, not raw text, and yields the ancestor as it is spelled in the
    // output path. The exact spelling is compared further down.
    const std::optional<fs::path> anchor = ancestor_with_key(parent, {key_of(build)});
    if (!anchor) {
        return refuse(Code::CcdbOutputOutsideBuild,
                      fmt::format("output is lexically outside build: {}", normalized.string()));
    }
    // Must come before the join below, which is right only if no component between the build
    // folder and the parent is a link.
    ZARN_TRY(reject_reparse_components(parent, *anchor));
    // With no link below the build folder, the parent resolves to the resolved build folder joined with
    // the rest. A folder whose key only equals the build folder's (a backslash in a name) is not it.
    if (anchor->string() != build.string()) {
        return refuse(Code::CcdbOutputOutsideBuild,
                      fmt::format("output escapes build directory: {}", normalized.string()));
    }
    // With the build folder `/b` resolved to `/real/b`, the output `/b/sketch/x.o` gets the parent
    // `/real/b/sketch`. The optional holds a value because `anchor` was found among the ancestors
    // of `parent`.
    const fs::path canonical_parent = canonical_build / *path_below(parent, *anchor);
    if (!normalized.has_filename()) {
        return refuse(Code::InvalidPath, fmt::format("output has no file name: {}", normalized.string()));
    }
    const fs::path result = canonical_parent / normalized.filename();
    struct stat status {};
    if (platform::fs::disk::look(result.c_str(), status) != 0) {
        // An output that does not exist yet is a normal case; other errors refuse, since the
        // entry's kind is then unknown.
        if (errno == ENOENT) {
            return result;
        }
        return refuse(Code::InvalidPath, fmt::format("cannot inspect output {}: {}", result.string(),
                                                     platform::fs::SystemError{errno}.text()));
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(Code::UnsafeFilesystemEntry,
                      fmt::format("existing output is not an ordinary file: {}", result.string()));
    }
    return result;
}

// A bare name such as `avr-gcc` is refused, so the program run does not depend on a search path.
GateResult<fs::path> resolve_direct_tool_executable(std::string_view token, const ManagedRoots& tool_roots) {
    const fs::path tool(token);
    if (!tool.is_absolute()) {
        return refuse(Code::UnsupportedCommand, fmt::format("tool executable is not absolute: {}", token));
    }
    return tool_roots.require_within(tool);
}

std::string strip_verbatim_path_prefix(std::string_view text) {
    // The longer prefix is tested first because it also starts with the shorter one.
    // `\\?\UNC\srv\share` drops 8 characters and becomes `\\srv\share`; `\\?\C:\x` drops 4 and
    // becomes `C:\x`.
    if (text.starts_with(R"(\\?\UNC\)")) {
        return R"(\\)" + std::string(text.substr(8));
    }
    if (text.starts_with(R"(\\?\)")) {
        return std::string(text.substr(4));
    }
    return std::string(text);
}

}  // namespace zarn::engine::native_relink::avr
