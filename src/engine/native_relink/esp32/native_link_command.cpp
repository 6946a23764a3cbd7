/*
 * Splits the text of a linker command into tokens and checks that they form one shape: a group
 * start, objects, the Core archive, a group end. Response-file text goes through the same parser
 * once its line breaks are spaces. check_esp32_native_link_inputs starts from an observed command
 * line and reads the object list out of it. capture_esp32_native_link starts from an argv and an
 * object list already known, compares the two, and records the linker, outputs and response files
 * as evidence. While it walks nested response files, one LinkResponseState carries the limits, the
 * records and the cycle check. The first failed check ends the work, so no partial result is
 * returned.
 */
#include "engine/native_relink/esp32/native_link_command.hpp"

#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/native_relink/esp32/command_tokens.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "engine/native_relink/esp32/evidence_summary.hpp"
#include "engine/native_relink/esp32/file_identity.hpp"
#include "engine/native_relink/esp32/library_manifest.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using Kind = Esp32LibraryRelinkErrorKind;

constexpr std::size_t k_max_command_bytes = 1'048'576;
constexpr std::size_t k_max_response_bytes = 8'388'608;
// Bounds the parser's output and also the argv handed to capture_esp32_native_link.
constexpr std::size_t k_max_tokens = 4096;
constexpr std::size_t k_max_token_bytes = 32'768;

// Closes the token being built and leaves the buffer ready for the next one. The parser calls it
// at white space and at the end of the text, so both places apply the same limits.
EvidenceResult<void> finish_token(std::vector<std::string>& tokens, std::string& token) {
    if (token.empty() || token.size() > k_max_token_bytes) {
        return evidence_failure(Kind::invalid_input, "native link command contains an empty or over-bound token");
    }
    // Tested before the push: token 4096 is accepted and token 4097 fails.
    if (tokens.size() == k_max_tokens) {
        return evidence_failure(Kind::bound_exceeded, "native link command token count is outside its bounded contract");
    }
    tokens.push_back(std::move(token));
    // A moved-from string has an unspecified value, so the next token needs this clear to start
    // empty.
    token.clear();
    return {};
}

// A token as a path joined to the link's folder when relative; an empty token names nothing.
std::optional<fs::path> token_path(std::string_view token, const fs::path& working_dir) {
    auto path = check_ccdb_path_token(token, working_dir);
    if (!path) {
        return std::nullopt;
    }
    return *std::move(path);
}

// Lets a caller probe any argv token: an option such as -lm that names no file gives nothing
// instead of an error.
std::optional<fs::path> canonical_or_none(const std::optional<fs::path>& path) {
    if (!path) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(*path, error);
    if (error) {
        return std::nullopt;
    }
    return canonical;
}

// The extension without its dot, so "b.cpp.O" gives "o". The empty case is kept apart because
// substr(1) throws on an empty string.
std::string ascii_lower_extension(const fs::path& path) {
    const std::string extension = path_text::path_to_text(path.extension());
    return text::to_ascii_lowercase(extension.empty() ? extension : extension.substr(1));
}

constexpr std::size_t k_max_link_response_records = 128;
// The argv's own response files have depth 0, so the deepest accepted file has depth 4.
constexpr std::size_t k_max_link_response_depth = 4;
// Serves twice: as the limit for a single response file and for the sum over the whole graph.
constexpr std::uint64_t k_max_link_response_bytes = 8'388'608;
constexpr std::uint64_t k_max_linker_bytes = 268'435'456;

// The response files of one link command as they are discovered.
struct LinkResponseState {
    // A file comes before the files nested in it, in the order the walk meets them.
    std::vector<documents::Esp32LinkResponseEvidence> records;
    // Flat list of seven strings per record, the input of the response graph digest.
    std::vector<std::string> graph;
    // Sum over all expansions; a file reached twice counts twice.
    std::uint64_t bytes = 0;
    // Paths of the files open at this moment, from the argv down to the current one, not of all
    // files met so far.
    std::set<std::string> chain;
};

// Where an @ token was found: the file that holds it (none for the argv), its index among that
// file's tokens, and how deeply it is nested.
struct LinkResponsePlace {
    std::optional<std::string> parent;
    std::size_t ordinal = 0;
    std::size_t depth = 0;
};

// Walks the response graph depth first: it resolves the token, captures the file, records it, then
// scans the file's tokens and calls itself for nested ones. base_dir stays the same at every
// level, so a relative name inside a response file is resolved against the link's working folder,
// not against the folder of the file that holds it.
EvidenceResult<void> expand_link_response_token(const std::string& token, const LinkResponsePlace& place,
                                                const fs::path& base_dir, Roots response_roots,
                                                CapturedFileCache& captured_files, LinkResponseState& state) {
    // Checked on entry, before this file is recorded, so the 128th record is accepted and the
    // 129th refused.
    if (place.depth > k_max_link_response_depth || state.records.size() >= k_max_link_response_records) {
        return evidence_failure(Kind::bound_exceeded, "native link response-file graph exceeds its bounded depth or count");
    }
    // A lone "@" names no file.
    if (token.size() < 2 || !token.starts_with('@')) {
        return evidence_failure(Kind::invalid_input, "native link response token is malformed");
    }
    auto path = check_ccdb_path_token(std::string_view(token).substr(1), base_dir);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto file = capture_file_evidence(captured_files, *path, response_roots, k_max_link_response_bytes,
                                      EmptyFile::refused, "native link response file");
    if (!file) {
        return std::unexpected(file.error());
    }
    // Nine response files of 1 MiB each pass alone, but together they exceed the 8 MiB for the
    // graph.
    state.bytes += file->evidence.size;
    if (state.bytes > k_max_link_response_bytes) {
        return evidence_failure(Kind::bound_exceeded, "native link response graph exceeds its bounded byte contract");
    }
    const std::string& text_path = file->evidence.path;
    // The insert fails when the file is already open further up, as when a.rsp holds @b.rsp and
    // b.rsp holds @a.rsp. Without this, such a pair would recurse until the depth limit and be
    // reported as a bound failure instead.
    if (!state.chain.insert(text_path).second) {
        return evidence_failure(Kind::ambiguous_graph, "native link response graph contains a cycle");
    }
    auto content = platform::fs::read_regular_file_bounded(file->path, k_max_link_response_bytes);
    if (!content || !text::is_valid_utf8(*content)) {
        return evidence_failure(Kind::invalid_input,
                                "native link response file is not valid UTF-8: " +
                                    (content ? std::string("stream did not contain valid UTF-8") : content.error().message));
    }
    auto tokens = normalize_response_text(*content);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    // The order and number of these strings feed the graph digest, so a change here changes the
    // digest of an unchanged link. "<argv>" fills the parent's place for a top-level file and
    // keeps the group at seven strings.
    state.graph.insert(state.graph.end(), {place.parent.value_or("<argv>"), std::to_string(place.ordinal),
                                           std::to_string(place.depth), token, text_path,
                                           std::to_string(file->evidence.size), file->evidence.sha256});
    // Recorded before the scan below, so parents precede their nested files and this file already
    // counts when those check the record limit.
    state.records.push_back({place.parent, json::usize{place.ordinal}, json::usize{place.depth}, token, file->evidence});
    for (std::size_t index = 0; index < tokens->size(); ++index) {
        const std::string& inner = (*tokens)[index];
        if (inner.starts_with('@')) {
            // The ordinal is local to this file: in "-lm @b.rsp" the nested token has ordinal 1,
            // with this file as its parent.
            if (auto nested = expand_link_response_token(inner, {text_path, index, place.depth + 1}, base_dir,
                                                         response_roots, captured_files, state);
                !nested) {
                return nested;
            }
        } else if (inner.find('@') != std::string::npos) {
            // An @ further inside a token, as in -Wl,@x.rsp, can make the linker read a file that
            // this walk does not follow.
            return evidence_failure(Kind::unsupported_library_semantics,
                                    "native link response file contains an unsupported indirect @ token");
        } else if (inner == k_output_token || inner.starts_with(k_map_option_prefix) || names_object_or_archive(inner)) {
            // Outputs, objects and archives are counted and placed by their position in the argv.
            // One inside a response file would take part in the link without being seen by those
            // checks.
            return evidence_failure(Kind::unsupported_library_semantics,
                                    "native link response file hides an output, object, or direct archive");
        }
    }
    // Takes the file off the open chain, so a later sibling may name it again without being
    // reported as a cycle. The failure paths skip this, which is harmless because a failure ends
    // the whole walk.
    state.chain.erase(text_path);
    return {};
}

// The paths the tokens of the argv name once resolved and canonicalised, or the failure for the first.
EvidenceResult<std::vector<std::string>> canonical_texts(std::span<const std::string> tokens, const fs::path& base) {
    std::vector<std::string> texts;
    for (const std::string& token : tokens) {
        auto path = check_ccdb_path_token(token, base);
        if (!path) {
            return std::unexpected(path.error());
        }
        std::error_code error;
        const fs::path canonical = fs::canonical(*path, error);
        if (error) {
            return evidence_failure(Kind::missing_evidence, fmt::format("native link object is unavailable: {} ({})",
                                                                        path_text::path_to_text(*path), error.message()));
        }
        // Order and duplicates are kept, since the caller compares the whole list with the sealed
        // objects.
        texts.push_back(evidence_path_text(canonical));
    }
    return texts;
}

}  // namespace

// Keeps two pieces of state: quote holds the open quote character or 0, and in_token tells that a
// token has begun, even if it is still empty. Quote characters switch the state and are not
// copied, and a closing quote does not end the token, so x"y z"w gives the single token "xy zw".
EvidenceResult<std::vector<std::string>> parse_native_link_command(std::string_view text) {
    // The explicit length 3 is needed: a view built from the plain literal would stop at its
    // leading NUL and search for nothing.
    if (text.size() > k_max_command_bytes || text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return evidence_failure(Kind::bound_exceeded, "native link command exceeds its bounded text contract");
    }
    std::vector<std::string> tokens;
    std::string token;
    bool in_token = false;
    char quote = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        // Moves by whole UTF-8 characters, so a multi-byte space such as U+00A0 separates tokens
        // and no other character is cut in half.
        const text::Utf8Step step = text::decode_utf8(text, offset);
        const std::string_view unit = text.substr(offset, step.length);
        offset += step.length;
        if (quote != 0) {
            if (unit.size() == 1 && unit.front() == quote) {
                quote = 0;
            } else {
                // Inside quotes white space, shell characters and the other kind of quote are
                // plain text.
                token.append(unit);
            }
            continue;
        }
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            if (in_token) {
                if (auto done = finish_token(tokens, token); !done) {
                    return std::unexpected(done.error());
                }
                in_token = false;
            }
            continue;
        }
        if (unit == "\"" || unit == "'") {
            quote = unit.front();
            // Set at the opening quote, so that "" reaches finish_token as an empty token and is
            // refused instead of vanishing.
            in_token = true;
            continue;
        }
        if (unit.size() == 1 && std::string_view("&;<>|").find(unit.front()) != std::string_view::npos) {
            return evidence_failure(Kind::unsupported_library_semantics, "native link command requires shell semantics");
        }
        token.append(unit);
        in_token = true;
    }
    // Comes before the last token is closed, so an open quote is reported as such and its
    // half-read token is not returned.
    if (quote != 0) {
        return evidence_failure(Kind::invalid_input, "native link command contains an unterminated quote");
    }
    // The end of the text closes a token just as white space does.
    if (in_token) {
        if (auto done = finish_token(tokens, token); !done) {
            return std::unexpected(done.error());
        }
    }
    if (tokens.empty()) {
        return evidence_failure(Kind::bound_exceeded, "native link command token count is outside its bounded contract");
    }
    return tokens;
}

// The parser refuses line breaks, so each one becomes a space first. "\r\n" turns into two spaces,
// which separate tokens just as one does. The replacement does not look at quotes, so a quoted
// token that spans lines keeps spaces in place of its breaks. Text with nothing but white space
// fails, because the parser requires at least one token.
EvidenceResult<std::vector<std::string>> normalize_response_text(std::string_view text) {
    if (text.size() > k_max_response_bytes || text.find('\0') != std::string_view::npos) {
        return evidence_failure(Kind::bound_exceeded, "native link response file exceeds its bounded text contract");
    }
    std::string joined(text);
    for (char& c : joined) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return parse_native_link_command(joined);
}

Result<std::vector<fs::path>> canonicalize_native_link_inputs(std::span<const fs::path> paths) {
    std::vector<fs::path> canonical;
    for (const fs::path& path : paths) {
        std::error_code error;
        fs::path resolved = fs::canonical(path, error);
        if (error) {
            return fail(error.message());
        }
        canonical.push_back(std::move(resolved));
    }
    return canonical;
}

// Works in stages that build on each other: working folder and linker, group boundaries, objects
// and Core, outputs, then response files. The folder comes first because relative tokens are
// resolved against it, and later stages use the positions found by earlier ones to cut the argv
// into spans. The evidence is put together after all stages have passed.
EvidenceResult<documents::Esp32NativeLinkCommandEvidence> capture_esp32_native_link(
    const std::vector<std::string>& argv, const fs::path& working_dir, const fs::path& build_dir,
    std::string_view project_name, const fs::path& core_archive, std::span<const fs::path> ordered_link_inputs,
    const NativeLinkCaptureRoots& roots, CapturedFileCache& captured_files) {
    // An unacceptable project name gives the same error as a bad token count.
    if (argv.size() < 2 || argv.size() > k_max_tokens || !is_safe_project_name(project_name)) {
        return evidence_failure(Kind::bound_exceeded, "native link argv token count is outside its bounded contract");
    }
    auto directory = canonicalize_root(working_dir, "native link working directory");
    if (!directory) {
        return std::unexpected(directory.error());
    }
    if (!lies_below_any(*directory, roots.working_roots)) {
        return evidence_failure(Kind::path_escape, "native link working directory escaped every managed root");
    }
    auto linker_token = check_ccdb_path_token(argv.front(), *directory);
    if (!linker_token) {
        return std::unexpected(linker_token.error());
    }
    fs::path linker = *linker_token;
    // On Windows a command may name the linker without its suffix. If /t/ld is not a file and has
    // no extension, /t/ld.exe is tried; if that is no file either, the name stays as written and
    // the capture below decides.
    if (std::error_code error; !platform::fs::disk::is_file(linker) && !linker.has_extension()) {
        if (fs::path exe = fs::path(linker) += ".exe"; platform::fs::disk::is_file(exe)) {
            linker = exe;
        }
    }
    auto executable = capture_file_evidence(captured_files, linker, roots.tool_roots, k_max_linker_bytes,
                                            EmptyFile::refused, "native link executable");
    if (!executable) {
        return std::unexpected(executable.error());
    }
    const auto starts = token_positions(argv, k_start_group_token);
    const auto ends = token_positions(argv, k_end_group_token);
    // One start before one end; the position arithmetic below relies on it.
    if (starts.size() != 1 || ends.size() != 1 || starts.front() >= ends.front()) {
        return evidence_failure(Kind::ambiguous_graph, "native link argv has ambiguous group boundaries");
    }
    std::error_code error;
    const fs::path core = fs::canonical(core_archive, error);
    if (error) {
        return evidence_failure(Kind::missing_evidence, "native link Core archive is unavailable: " + error.message());
    }
    std::vector<std::size_t> core_positions;
    // Tries the whole argv, not just the group, so a second mention of the Core elsewhere makes it
    // ambiguous. Paths are compared in canonical form, so a relative and an absolute spelling both
    // count.
    for (std::size_t index = 0; index < argv.size(); ++index) {
        auto path = check_ccdb_path_token(argv[index], *directory);
        std::error_code ignored;
        // The error code is tested last because fs::canonical sets it earlier in the same
        // condition.
        if (path && evidence_path_text(fs::canonical(*path, ignored)) == evidence_path_text(core) && !ignored) {
            core_positions.push_back(index);
        }
    }
    // The Core must lie strictly after the group start, which also keeps the unsigned subtraction
    // below from wrapping.
    if (core_positions.size() != 1 || core_positions.front() <= starts.front() || core_positions.front() >= ends.front()) {
        return evidence_failure(Kind::ambiguous_graph, "native link argv has no unique Core archive inside its group");
    }
    const std::size_t core_position = core_positions.front();
    // With the group start at 3 and the Core at 6 this takes tokens 4 and 5. Each one must resolve
    // to an existing path, so an option between the objects fails here.
    auto group = canonical_texts(std::span(argv).subspan(starts.front() + 1, core_position - starts.front() - 1), *directory);
    if (!group) {
        return std::unexpected(group.error());
    }
    auto canonical_inputs = canonicalize_native_link_inputs(ordered_link_inputs);
    if (!canonical_inputs) {
        return evidence_failure(Kind::missing_evidence,
                                "ordered native link input is unavailable: " + canonical_inputs.error().message);
    }
    std::vector<std::string> sealed;
    for (const fs::path& canonical : *canonical_inputs) {
        sealed.push_back(evidence_path_text(canonical));
    }
    // Comparing whole lists catches a missing, extra, repeated or reordered object at once; link
    // order can change which definitions the linker picks.
    if (*group != sealed) {
        return evidence_failure(Kind::ambiguous_graph, "native link argv object order differs from the sealed object graph");
    }
    // The stretch from the group start to the Core was matched above, so this looks at the rest:
    // what precedes the group, and what follows the Core up to the end of the argv, inside the
    // group or behind it.
    if (has_object_or_archive(std::span(argv).first(starts.front())) ||
        has_object_or_archive(std::span(argv).subspan(core_position + 1))) {
        return evidence_failure(Kind::ambiguous_graph,
                                "native link argv contains an object outside the sealed object/Core boundary");
    }
    const auto outputs = token_positions(argv, k_output_token);
    // The second test keeps the access to the token after -o within the argv.
    if (outputs.size() != 1 || outputs.front() + 1 >= argv.size()) {
        return evidence_failure(Kind::ambiguous_graph, "native link argv must contain exactly one -o ELF binding");
    }
    // Resolves an output token against the working folder, then requires it to be an output of the
    // build folder; ELF and MAP go through the same two steps.
    const auto bound_output = [&](std::string_view token, std::string_view label) -> EvidenceResult<fs::path> {
        auto path = check_ccdb_path_token(token, *directory);
        if (!path) {
            return path;
        }
        return managed_build_output_identity(*path, build_dir, label);
    };
    auto elf = bound_output(argv[outputs.front() + 1], "native link ELF output");
    if (!elf) {
        return std::unexpected(elf.error());
    }
    const std::vector<std::string> maps = map_outputs(argv);
    if (maps.size() != 1) {
        return evidence_failure(Kind::ambiguous_graph, "native link argv must contain exactly one -Wl,--Map= binding");
    }
    auto map = bound_output(maps.front(), "native link MAP output");
    if (!map) {
        return std::unexpected(map.error());
    }
    const std::string project(project_name);
    // The suffix is appended rather than swapped in, because a project name can have its own dot:
    // "sketch.ino" expects sketch.ino.elf and sketch.ino.map.
    if (evidence_path_text(*elf) != evidence_path_text(build_dir / (project + ".elf")) ||
        evidence_path_text(*map) != evidence_path_text(build_dir / (project + ".map"))) {
        return evidence_failure(Kind::ambiguous_graph, "native link ELF/MAP outputs do not match the active project name");
    }
    if (path_text::path_to_text(elf->stem()) != path_text::path_to_text(map->stem())) {
        return evidence_failure(Kind::ambiguous_graph, "native link ELF and MAP outputs do not bind the same project");
    }
    // One state for the whole argv, so the record and byte limits cover all its response files
    // together.
    LinkResponseState state;
    for (std::size_t index = 0; index < argv.size(); ++index) {
        if (argv[index].starts_with('@')) {
            // A top-level token has no parent, and its ordinal is its index in the argv.
            if (auto expanded = expand_link_response_token(argv[index], {std::nullopt, index, 0}, *directory,
                                                           roots.response_roots, captured_files, state);
                !expanded) {
                return std::unexpected(expanded.error());
            }
        } else if (argv[index].find('@') != std::string::npos) {
            return evidence_failure(Kind::unsupported_library_semantics,
                                    "native link argv contains an unsupported indirect @ token");
        }
    }
    // Filled by position, so the values must follow the order in which the evidence type declares
    // its fields.
    documents::Esp32NativeLinkCommandEvidence evidence{
        evidence_path_text(*directory),
        argv,
        hash::contract_digest("zarn-esp32-library-native-link-argv-v1", argv),
        executable->evidence,
        std::move(state.records),
        hash::contract_digest("zarn-esp32-library-native-link-response-graph-v1", state.graph),
        evidence_path_text(*elf),
        evidence_path_text(*map)};
    if (auto valid = validate_esp32_native_link_evidence(evidence); !valid) {
        return std::unexpected(valid.error());
    }
    return evidence;
}

// Derives the object list from the command itself: it finds the group start, then the Core, and
// takes what lies between. Each token there must be an existing, distinct object of the build.
Result<Esp32NativeLinkInputs> check_esp32_native_link_inputs(const pipeline::LinkCommandCapture& observation,
                                                             const fs::path& build_dir, const fs::path& core_archive,
                                                             const fs::path& launch_working_dir) {
    // Tested before the line count, so an overflowed capture is reported as such however many
    // lines it holds.
    if (observation.overflow) {
        return fail("ESP32 native link command exceeded its bounded evidence buffer");
    }
    if (observation.lines.size() != 1) {
        return fail("ESP32 native baseline must expose exactly one verbose link command (observed {})",
                    observation.lines.size());
    }
    auto tokens = parse_native_link_command(observation.lines.front());
    if (!tokens) {
        return std::unexpected(esp32_evidence_error(tokens.error()));
    }
    const std::vector<std::string>& argv = *tokens;
    const auto working_dir = build_services::canonicalize_real_dir_utf8(launch_working_dir);
    if (!working_dir) {
        return fail("ESP32 native link launch working directory is not an ordinary directory");
    }
    const std::vector<std::size_t> starts = token_positions(argv, k_start_group_token);
    if (starts.size() != 1) {
        return fail("ESP32 native link command has an ambiguous --start-group boundary");
    }
    const std::size_t start = starts.front();
    const fs::path build = ZARN_TRY(canonical_with_cause(build_dir, "ESP32 library evidence build directory is unavailable"));
    const fs::path core = ZARN_TRY(canonical_with_cause(core_archive, "ESP32 library evidence Core archive is unavailable"));
    const std::string core_text = path_text::to_forward_slash_path(core);
    std::vector<std::size_t> core_positions;
    // Starts behind the group start, so a Core archive named earlier does not count. Tokens that
    // resolve to no file are passed over.
    for (std::size_t index = start + 1; index < argv.size(); ++index) {
        const auto canonical = canonical_or_none(token_path(argv[index], *working_dir));
        if (canonical && path_text::to_forward_slash_path(*canonical) == core_text) {
            core_positions.push_back(index);
        }
    }
    // A Core directly after the group start would leave no objects, so that is refused too.
    if (core_positions.size() != 1 || core_positions.front() == start + 1) {
        return fail("ESP32 native link command has no unique object/Core boundary");
    }
    const std::size_t core_position = core_positions.front();
    const std::vector<std::size_t> ends = token_positions(argv, k_end_group_token);
    if (ends.size() != 1 || ends.front() <= core_position) {
        return fail("ESP32 native link command has no unique Core/end-group boundary");
    }
    // Refuses objects here but lets options and archives such as -lstdc++ or /t/libx.a follow the
    // Core. The extension comes from the token's path without resolving it, so an object that does
    // not exist is caught as well.
    for (std::size_t index = core_position + 1; index < ends.front(); ++index) {
        const auto path = token_path(argv[index], *working_dir);
        const std::string extension = path ? ascii_lower_extension(*path) : std::string();
        if (extension == "o" || extension == "obj") {
            return fail("ESP32 native link command contains an object after the Core archive");
        }
    }
    Esp32NativeLinkInputs inputs{*working_dir, argv, {}};
    std::set<std::string> seen;
    for (std::size_t index = start + 1; index < core_position; ++index) {
        const auto token = token_path(argv[index], *working_dir);
        if (!token) {
            return fail("ESP32 native link object is unavailable: {}", argv[index]);
        }
        const fs::path& path = *token;
        const fs::path object = ZARN_TRY(canonical_with_cause(
            path, "ESP32 native link object is unavailable: " + path_text::path_to_text(path)));
        // The path is canonical by now, so a link or ".." that leads out of the build folder is
        // judged by where it ends. The extension ignores case: b.cpp.O passes, c.obj does not.
        if (!path_text::is_same_or_below(object, build) || object == build || ascii_lower_extension(object) != "o") {
            return fail("ESP32 native link input is not a build-owned object: {}", path_text::path_to_text(object));
        }
        // Keyed by canonical path, so two spellings of the same object count as a repeat.
        if (!seen.insert(path_text::to_forward_slash_path(object)).second) {
            return fail("ESP32 native link command repeats an object input");
        }
        inputs.ordered_objects.push_back(object);
    }
    return inputs;
}

}  // namespace zarn::engine::native_relink::esp32
