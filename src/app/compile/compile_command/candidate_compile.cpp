/*
 * Compiles a sketch proposed by the AI and answers with a JSON verdict, log, optional firmware and
 * sketch alias. compile_ai_candidate checks the input, takes a library lease if a token is given,
 * reads the project's sources and runs the shared compile request. An ordinary compile failure
 * becomes an answer with ok false, whereas a canceled build or a changed core ends the call with
 * an error. A successful answer goes through read_compile_answer, which insists on existing
 * artifacts and may pick the firmware. The verdict is recorded while the lease is still held, and
 * only then is the reply assembled.
 */
#include "app/compile/compile_command/candidate_compile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compile/sketch_aliases/sketch_aliases.hpp"
#include "app/records/compile_sketch_alias.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/process_error.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

// Searched for as a substring of the compile's error message, so it must stay byte for byte in
// step with the wording used there. It says that the actual core version has changed.
constexpr std::string_view k_core_changed_marker = "实际 Core 版本已变化";

// Keeps an absent key apart from an empty text.
std::optional<std::string> optional_text(const dispatch::Arguments& arguments, std::string_view key) {
    const json::Value* value = arguments.find(key);
    return value != nullptr ? std::optional<std::string>(value->as_string()) : std::nullopt;
}

// "S.ino.hex" passes and "S.ino.with_bootloader.hex" does not. The bootloader test ignores case
// and looks at the whole path, so a folder of that name excludes its files too; the extension must
// be lower-case.
bool is_sketch_hex(const std::string& artifact) {
    const fs::path path(artifact);
    return path.extension() == ".hex" && !text::to_ascii_lowercase(artifact).contains("with_bootloader");
}

// What the compile's answer means for the call: the log, the artifact count and the firmware of a
// compile that produced complete firmware.
struct CandidateOutcome {
    // The defaults describe a failed compile: the caller then fills in just the log, and the
    // firmware stays null.
    bool ok = false;
    std::string log;
    std::size_t artifact_count = 0;
    json::Value firmware;
};

// The firmware quotes the board as the request gave it.
Result<CandidateOutcome> read_compile_answer(std::string_view answer, bool capture_firmware,
                                             const engine::fqbn::RequestedBoard& board,
                                             std::string_view source_sha256) {
    // An answer that doesn't parse fails the whole call; it is not reported as a failed compile.
    const json::Value document = ZARN_TRY(json::parse(answer));
    const json::Value* artifacts = json::find_member(document, "artifacts");
    if (artifacts == nullptr || artifacts->kind() != json::Kind::array) {
        return fail(std::string(k_candidate_artifacts_missing));
    }
    const json::Array& list = artifacts->as_array();
    // The empty check is needed because all_of is true for an empty list. One entry that is not a
    // string or not a file on disk makes the output incomplete.
    const bool complete = !list.empty() && std::ranges::all_of(list, [](const json::Value& artifact) {
        return artifact.kind() == json::Kind::string && disk::is_file(artifact.as_string());
    });
    if (!complete) {
        return fail(std::string(k_candidate_incomplete_output));
    }
    CandidateOutcome outcome{.ok = true, .log = {}, .artifact_count = list.size(), .firmware = {}};
    // For other boards a capture request is passed over without an error and the firmware stays
    // null. On a supported board, failing to pick the hex file fails the call.
    if (capture_firmware && board.target && is_uno_or_nano_fqbn(*board.target)) {
        outcome.firmware = ZARN_TRY(pick_candidate_hex(list, board.given, source_sha256));
    }
    // The log is optional: if missing or not a string it stays empty, and the compile still counts
    // as good.
    const json::Value* log = document.as_object().find("log");
    if (log != nullptr && log->kind() == json::Kind::string) {
        outcome.log = log->as_string();
    }
    return outcome;
}

// A candidate builds in its own cache folder, one sketch folder per profile below "src"; each profile
// folder is where the compiler's copy of the sketch may lie.
std::vector<fs::path> candidate_sketch_roots(const fs::path& temp_root, const std::string& candidate_id) {
    // Walks <cache>/ai/<candidate>/<target>/src/<profile>. Folders that can't be listed contribute
    // nothing, so trouble here costs the alias and not the compile result.
    std::vector<fs::path> roots;
    const Result<std::optional<std::string>> folder =
        engine::pipeline::normalize_ai_candidate_identity(candidate_id);
    // Covers both a refused identity and one that normalizes to no folder name.
    if (!folder || !*folder) {
        return roots;
    }
    const fs::path candidate = engine::pipeline::build_cache::build_cache_root(temp_root) / "ai" / **folder;
    const auto targets = platform::fs::folder_entries(candidate);
    if (!targets) {
        return roots;
    }
    for (const platform::fs::FolderEntry& target : *targets) {
        if (const auto profiles = platform::fs::folder_entries(target.path / "src")) {
            for (const platform::fs::FolderEntry& profile : *profiles) {
                roots.push_back(profile.path);
            }
        }
    }
    return roots;
}

// The last alias record the whole log yields, line by line.
json::Value last_alias(dispatch::CommandContext& context, const std::string& candidate_id,
                       const std::string& run_id, const std::string& code, std::string_view log) {
    // Without a temp folder the alias is null; the call goes on.
    const Result<fs::path> temp_root = context.paths.temp_root();
    if (!temp_root) {
        return json::Value{};
    }
    // The log alone doesn't tell which profile folder was used, so there is a tracker for each and
    // every line is offered to them all.
    std::vector<SketchAliasTracker> trackers;
    for (fs::path& root : candidate_sketch_roots(*temp_root, candidate_id)) {
        trackers.push_back(new_sketch_alias_tracker(run_id, code, std::move(root)));
    }
    std::optional<records::CompileSketchAlias> alias;
    // A final newline adds no empty line. A '\r' is removed only before '\n': "a\r\nb\r" gives "a"
    // and "b\r".
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
        if (line.ends_with('\r') && end != std::string_view::npos) {
            line.remove_suffix(1);
        }
        // A later record replaces an earlier one, and within one line the tracker later in the
        // list wins.
        for (SketchAliasTracker& tracker : trackers) {
            if (auto record = parse_compile_alias_lines(tracker, line)) {
                alias = std::move(record);
            }
        }
    }
    return alias ? json::to_value(*alias) : json::Value{};
}

// The byte offset where the character after the first `count` characters begins.
std::size_t offset_after_chars(std::string_view text, std::size_t count) {
    // Counts the bytes that start a character. For "aéb" and 2, the starts lie at bytes 0, 1 and
    // 3, and the third is reached with two seen, giving 3. With fewer characters than asked for,
    // the result is the text's size.
    std::size_t seen = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if (!text::is_utf8_continuation(text[offset]) && seen++ == count) {
            return offset;
        }
    }
    return text.size();
}

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char byte) { return !text::is_utf8_continuation(byte); }));
}

}  // namespace

// Options are compared as one whole string, so a Nano with "cpu=atmega168", or with a further
// option beside an accepted cpu, is refused. An Uno must have no options.
bool is_uno_or_nano_fqbn(const engine::fqbn::BoardTarget& board) {
    if (!board.is_avr()) {
        return false;
    }
    const std::optional<std::string>& options = board.options();
    if (board.board_id() == "uno") {
        return !options;
    }
    return board.board_id() == "nano" &&
           (!options || options == "cpu=atmega328" || options == "cpu=atmega328old");
}

// The checks run from cheap to costly: one candidate, a regular file, its size, then reading and
// hashing.
Result<json::Value> pick_candidate_hex(const json::Array& artifacts, std::string_view fqbn,
                                       std::string_view source_sha256) {
    std::vector<std::string> candidates;
    for (const json::Value& artifact : artifacts) {
        if (artifact.kind() == json::Kind::string && is_sketch_hex(artifact.as_string())) {
            candidates.push_back(artifact.as_string());
        }
    }
    // Zero and several candidates give the same error; the choice is not guessed from order or
    // name.
    if (candidates.size() != 1) {
        return fail(std::string(k_candidate_hex_not_unique));
    }
    struct stat status {};
    if (platform::fs::disk::look_following(candidates.front().c_str(), status) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    // The size of a file only, worded as std::filesystem words the others.
    const platform::fs::disk::Kind kind = platform::fs::disk::kind_of(status.st_mode);
    if (kind != platform::fs::disk::Kind::file) {
        return fail(platform::fs::SystemError{kind == platform::fs::disk::Kind::folder ? EISDIR : ENOTSUP}.text());
    }
    // Checked before reading so that an oversized file gets its own message. A file of exactly the
    // limit is accepted.
    if (static_cast<std::uintmax_t>(status.st_size) > k_candidate_hex_max_bytes) {
        return fail(std::string(k_candidate_hex_too_large));
    }
    // A file that grew since its size was read is refused by the bounded read.
    std::string content = ZARN_TRY(platform::fs::read_file_following_links_bounded(
        candidates.front(), static_cast<std::size_t>(k_candidate_hex_max_bytes)));
    // The content is returned as a JSON string, which can't carry arbitrary bytes.
    if (!text::is_valid_utf8(content)) {
        return fail("stream did not contain valid UTF-8");
    }
    json::Object firmware;
    // The hash must come first, because the next statement moves the content away.
    firmware.set("sha256", hash::sha256_hex(content));
    firmware.set("content", std::move(content));
    firmware.set("format", "ihex");
    firmware.set("fqbn", fqbn);
    firmware.set("sourceSha256", source_sha256);
    return json::Value{std::move(firmware)};
}

// Limits count characters, not bytes, so non-ASCII text is never cut inside a character. With a
// limit of 10 and 3 kept, "abcdefghijkl" becomes "abc", the gap, then "jkl", since the tail starts
// after 12 - 3 = 9 characters. The kept count must not exceed the limit, or that subtraction could
// wrap.
std::string shorten_candidate_log(std::string_view log) {
    if (char_count(log) <= k_candidate_log_max_chars) {
        return std::string(log);
    }
    const std::size_t head_end = offset_after_chars(log, k_candidate_log_kept_chars);
    const std::size_t tail_start = offset_after_chars(log, char_count(log) - k_candidate_log_kept_chars);
    return std::string(log.substr(0, head_end)) + std::string(k_candidate_log_gap) +
           std::string(log.substr(tail_start));
}

Result<std::string> compile_ai_candidate(dispatch::CommandContext& context, CompileServices& services,
                                         projects::ProjectSourceLock& sources,
                                         const dispatch::Arguments& arguments) {
    // Both ids are normalized before other work, and the normalized forms are used from here on,
    // including in the reply.
    const std::string candidate_id =
        ZARN_TRY(engine::processes::normalize_build_run_id(arguments.text("candidateId")));
    const std::string run_id = ZARN_TRY(engine::processes::normalize_build_run_id(arguments.text("runId")));
    const std::string& code = arguments.text("code");
    const std::string& fqbn = arguments.text("fqbn");
    const std::string& core_version = arguments.text("coreVersion");
    // The code limit is in bytes and inclusive. The core version is required because the request
    // passes it on as the expected one.
    if (code.size() > k_candidate_code_max_bytes || core_version.empty()) {
        return fail(std::string(k_invalid_candidate_input));
    }
    // This one hash serves as the request's workspace fingerprint, the firmware's source hash and
    // the reply's sourceSha256, which ties the three to the same code.
    const std::string source_sha256 = hash::sha256_hex(code);
    // A library candidate compiles under its lease, dropped on every way out of this call.
    std::optional<ai::library_candidates::CandidateCompileLease> lease;
    // A missing or non-string token means a plain candidate with no lease. Otherwise the code,
    // board, package and core version must pass the identity check before anything is compiled.
    if (const json::Value* token = arguments.find("libraryToken");
        token != nullptr && token->kind() == json::Kind::string) {
        lease.emplace(ZARN_TRY(services.ai_libraries().check_candidate_compile_identity(
            token->as_string(), code, fqbn, arguments.text("boardPackageId"), core_version)));
    }

    const std::optional<std::string> project_path = optional_text(arguments, "projectPath");
    std::optional<projects::ProjectSourceSet> project_sources = ZARN_TRY(projects::read_project_sources_gated(
        sources, project_path ? std::optional<fs::path>(*project_path) : std::nullopt));
    // Must be computed before the sources are moved into the scope below. It is also computed when
    // there is no project.
    const std::string member_identity = projects::hash_project_sources(project_sources);
    engine::pipeline::SharedCompileScope compile_scope;
    if (project_sources) {
        compile_scope = std::make_shared<const engine::pipeline::CompileScope>(std::move(*project_sources));
    }
    // The label uses the candidate id and not the run id, so repeated runs of one candidate carry
    // the same label.
    const engine::pipeline::BuildScope scope =
        engine::pipeline::with_project_scope({}, std::move(compile_scope), "ai-candidate:" + candidate_id);

    // The extra library folder comes from the lease, which therefore has to stay alive until the
    // compile has returned.
    const CompileRequestBody request{
        .code = code,
        .board = engine::fqbn::decode_requested_board(fqbn),
        .board_package_id = arguments.text("boardPackageId"),
        .run_id = run_id,
        .workspace_fingerprint = source_sha256,
        .source_map_json = arguments.text("sourceMapJson"),
        .qualification_decision = {},
        .silent = false,
        .qualification = false,
        .cancel = {},
        .expected_core_version = core_version,
        .extra_library_folder = lease ? std::optional<fs::path>(lease->package_folder()) : std::nullopt,
    };
    const Result<std::string> compiled = run_compile_request(context, services, scope, request);
    CandidateOutcome outcome;
    if (compiled) {
        // Firmware is captured only on request; an absent flag means no.
        const json::Value* capture = arguments.find("captureFirmware");
        outcome = ZARN_TRY(read_compile_answer(*compiled, capture != nullptr && capture->as_bool(),
                                               request.board, source_sha256));
    } else {
        const std::string& error = compiled.error().message;
        // These two say nothing about whether the code compiles, so they leave before a verdict is
        // recorded against the library.
        if (error.contains(k_core_changed_marker) ||
            error.contains(engine::build_services::BUILD_CANCELED_MARKER)) {
            return std::unexpected(compiled.error());
        }
        // The compile's error text stands in for the log, so the alias search and the shortening
        // below treat both outcomes alike.
        outcome.log = error;
    }
    // A verdict that can't be recorded fails the call, even after a good compile.
    if (lease) {
        ZARN_TRY(services.ai_libraries().record_candidate_compile_verdict(*lease, outcome.ok));
    }

    json::Object result;
    // Searches the full log, because the alias line might lie in the part that shortening removes.
    result.set("alias", last_alias(context, candidate_id, run_id, code, outcome.log));
    result.set("artifactCount", static_cast<std::uint64_t>(outcome.artifact_count));
    result.set("firmware", std::move(outcome.firmware));
    result.set("log", shorten_candidate_log(outcome.log));
    result.set("memberIdentity", member_identity);
    result.set("ok", outcome.ok);
    result.set("runId", run_id);
    result.set("sourceSha256", source_sha256);
    // Keys are written in sorted order, so the order of the set calls above doesn't affect the
    // text.
    return json::write(json::Value{std::move(result)}, json::Layout::compact_sorted);
}

}  // namespace zarn::app::compile
