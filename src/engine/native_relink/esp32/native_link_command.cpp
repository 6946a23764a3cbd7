#include "engine/native_relink/esp32/native_link_command.hpp"

#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/native_relink/esp32/command_tokens.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "engine/native_relink/esp32/evidence_summary.hpp"
#include "engine/native_relink/esp32/file_identity.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using Kind = Esp32LibraryRelinkErrorKind;

constexpr std::size_t k_max_command_bytes = 1'048'576;
constexpr std::size_t k_max_response_bytes = 8'388'608;
constexpr std::size_t k_max_tokens = 4096;
constexpr std::size_t k_max_token_bytes = 32'768;

EvidenceResult<void> finish_token(std::vector<std::string>& tokens, std::string& token) {
    if (token.empty() || token.size() > k_max_token_bytes) {
        return evidence_failure(Kind::invalid_input, "native link command contains an empty or over-bound token");
    }
    if (tokens.size() == k_max_tokens) {
        return evidence_failure(Kind::bound_exceeded, "native link command token count is outside its bounded contract");
    }
    tokens.push_back(std::move(token));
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

std::string ascii_lower_extension(const fs::path& path) {
    const std::string extension = path_text::path_to_text(path.extension());
    return text::to_ascii_lowercase(extension.empty() ? extension : extension.substr(1));
}

}  // namespace

EvidenceResult<std::vector<std::string>> parse_native_link_command(std::string_view text) {
    if (text.size() > k_max_command_bytes || text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return evidence_failure(Kind::bound_exceeded, "native link command exceeds its bounded text contract");
    }
    std::vector<std::string> tokens;
    std::string token;
    bool in_token = false;
    char quote = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        const std::string_view unit = text.substr(offset, step.length);
        offset += step.length;
        if (quote != 0) {
            if (unit.size() == 1 && unit.front() == quote) {
                quote = 0;
            } else {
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
            in_token = true;
            continue;
        }
        if (unit.size() == 1 && std::string_view("&;<>|").find(unit.front()) != std::string_view::npos) {
            return evidence_failure(Kind::unsupported_library_semantics, "native link command requires shell semantics");
        }
        token.append(unit);
        in_token = true;
    }
    if (quote != 0) {
        return evidence_failure(Kind::invalid_input, "native link command contains an unterminated quote");
    }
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

Result<Esp32NativeLinkInputs> check_esp32_native_link_inputs(const pipeline::LinkCommandCapture& observation,
                                                             const fs::path& build_dir, const fs::path& core_archive,
                                                             const fs::path& launch_working_dir) {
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
    for (std::size_t index = start + 1; index < argv.size(); ++index) {
        const auto canonical = canonical_or_none(token_path(argv[index], *working_dir));
        if (canonical && path_text::to_forward_slash_path(*canonical) == core_text) {
            core_positions.push_back(index);
        }
    }
    if (core_positions.size() != 1 || core_positions.front() == start + 1) {
        return fail("ESP32 native link command has no unique object/Core boundary");
    }
    const std::size_t core_position = core_positions.front();
    const std::vector<std::size_t> ends = token_positions(argv, k_end_group_token);
    if (ends.size() != 1 || ends.front() <= core_position) {
        return fail("ESP32 native link command has no unique Core/end-group boundary");
    }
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
        if (!path_text::is_same_or_below(object, build) || object == build || ascii_lower_extension(object) != "o") {
            return fail("ESP32 native link input is not a build-owned object: {}", path_text::path_to_text(object));
        }
        if (!seen.insert(path_text::to_forward_slash_path(object)).second) {
            return fail("ESP32 native link command repeats an object input");
        }
        inputs.ordered_objects.push_back(object);
    }
    return inputs;
}

}  // namespace zarn::engine::native_relink::esp32
