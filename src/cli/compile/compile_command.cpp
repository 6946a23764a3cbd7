/*
 * Turns the words of one compile invocation into a CompileRequest, runs the build and reports its
 * outcome as text or as a document, with status 0 or 1. Flags are parsed first, then joined with
 * the CLI settings; an error in either step is reported before a build starts and sends no answer
 * line. Once the build has run, both output forms end in the same last step, which flushes the
 * output, answers on the caller's pipe if there is one and then lets leftover work run.
 */
#include "cli/compile/compile_command.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/error/error_chain.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/value.hpp"
#include "cli/command_line/arguments.hpp"
#include "cli/command_line/invocation.hpp"
#include "cli/command_line/settings.hpp"
#include "cli/compile/compile_pipeline.hpp"
#include "engine/build_services/output_lines.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::cli {

namespace {

using compile::CompileRequest;

// The names must match the strings the functions below look up. The array's size is written out,
// so a new flag needs the 11 raised as well.
constexpr std::array<FlagSpec, 11> k_compile_flags{{
    {"jobs", FlagKind::value, 'j'},
    {"discovery-timeout", FlagKind::value},
    {"build-property", FlagKind::repeated_value},
    {"fqbn", FlagKind::value, 'b'},
    {"build-path", FlagKind::value},
    {"library", FlagKind::repeated_value},
    {"libraries", FlagKind::repeated_value},
    {"verbose", FlagKind::switch_flag, 'v'},
    {"show-properties", FlagKind::optional_value},
    {"only-compilation-database", FlagKind::switch_flag},
    {"warnings", FlagKind::value},
}};

// Gives 0 when the flag is absent, the same value an explicit "0" gives. The whole text must be a
// number that fits: "8" gives 8, while "", "-1", "8x" and a number too large for unsigned all fail
// with the one message.
Result<unsigned> parse_jobs(const std::optional<std::string>& text) {
    if (!text) {
        return 0U;
    }
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), jobs);
    // from_chars stops without an error at the first character it cannot use, so "8x" is caught
    // only by comparing the end.
    if (error != std::errc{} || end != text->data() + text->size()) {
        return fail(
            fmt::format("invalid argument \"{}\" for \"-j, --jobs\" flag: strconv.ParseInt: parsing "
                        "\"{}\": invalid syntax",
                        *text, *text));
    }
    return jobs;
}

// A folder given on the command line in one form: the discovery matches the compiler's paths of the
// files it enters against it, which name "X/", "X//" and "X/." all as "X".
std::filesystem::path folder_argument(const std::string& text) {
    // Normalizing turns "/a/X/." and "/a/X//" into "/a/X/", whose file name is empty, and
    // parent_path then drops the slash to give "/a/X". The root "/" has no relative part and stays
    // as it is. This works on the text alone: symbolic links are not resolved and the folder need
    // not exist.
    const std::filesystem::path normal = std::filesystem::absolute(text).lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

Result<compile::ShowProperties> parse_show_properties(const ParsedArguments& arguments) {
    if (!arguments.has("show-properties")) {
        return compile::ShowProperties::none;
    }
    // The flag may stand without a value, which means the same as "unexpanded"; its absence was
    // settled above, so an empty text here is not "none".
    const std::string value = arguments.value("show-properties").value_or("");
    if (value.empty() || value == "unexpanded") {
        return compile::ShowProperties::unexpanded;
    }
    if (value == "expanded") {
        return compile::ShowProperties::expanded;
    }
    return fail(fmt::format("invalid option '{}'", value));
}

// The board's part of each cache folder, which only builds of the board read and only their boxes can
// write: none for a board whose tokens cannot name a folder. Values that cannot be read keep their
// defaults, as for the CLI.
std::optional<compile::BuildCacheSettings> build_cache_settings(const CliSettings& settings,
                                                                const Result<engine::fqbn::Fqbn>& board) {
    // A board that did not parse is no error at this point: the build goes on without cache
    // settings, and compile_request picks another folder for default_builds.
    if (!board) {
        return std::nullopt;
    }
    const auto part = [&board](const std::filesystem::path& folder) {
        return engine::sysroot::board_cache_part(std::filesystem::absolute(folder),
                                                 {board->package, board->architecture, board->board_id});
    };
    // The settings' own folder decides for all: when the board's tokens give no part here, the
    // extra folders are not looked at.
    const auto own = part(settings.build_cache_folder());
    if (!own) {
        return std::nullopt;
    }
    compile::BuildCacheSettings cache;
    cache.folder = *own;
    for (const std::string& folder : settings.list("build_cache.extra_paths")) {
        if (!folder.empty()) {
            // The same tokens: every folder has the board's part when the first has.
            cache.extra_folders.push_back(*part(folder));
        }
    }
    if (const auto text = settings.text("build_cache.compilations_before_purge")) {
        unsigned value = 0;
        // Only the error code is checked, so "10x" counts as 10, unlike in parse_jobs; text with
        // no leading digits or a number out of range leaves the default.
        if (std::from_chars(text->data(), text->data() + text->size(), value).ec == std::errc{}) {
            cache.compilations_before_purge = value;
        }
    }
    if (const auto text = settings.text("build_cache.ttl")) {
        cache.ttl = compile::parse_duration(*text).value_or(cache.ttl);
    }
    return cache;
}

// Builds the request or gives the first error met. The board has to be parsed before the cache
// settings, which depend on it, and those before default_builds, which takes its folder from them.
Result<CompileRequest> compile_request(const Invocation& invocation, const ParsedArguments& arguments) {
    if (arguments.positionals.size() > 1) {
        return fail(fmt::format("accepts at most 1 arg(s), received {}", arguments.positionals.size()));
    }
    const CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    CompileRequest request;
    request.data_folder = settings.data_folder();
    request.user_folder = settings.user_folder();
    request.fqbn = arguments.value("fqbn").value_or("");
    // The result is stored whether or not it holds a board, so a missing or malformed fqbn does
    // not end the request here.
    request.board = engine::fqbn::parse_fqbn_lenient(request.fqbn);
    request.sketch_path = arguments.positionals.empty()
                              ? std::filesystem::current_path()
                              : std::filesystem::path(arguments.positionals.front());
    if (const auto build_path = arguments.value("build-path")) {
        request.build_path = *build_path;
    }
    for (const std::string& pair : arguments.values("build-property")) {
        // Splits at the first '=', so a value may hold more of them: "flags=-DX=1" gives the key
        // "flags" and the value "-DX=1". "flags=" is accepted with an empty value; a pair with no
        // '=' fails.
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            return fail(fmt::format("invalid build property: {}", pair));
        }
        request.build_properties.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    for (const std::string& folder : arguments.values("library")) {
        request.library_folders.push_back(folder_argument(folder));
    }
    for (const std::string& folder : arguments.values("libraries")) {
        request.libraries_folders.push_back(folder_argument(folder));
    }
    if (const auto warnings = arguments.value("warnings")) {
        if (*warnings != "none" && *warnings != "default" && *warnings != "more" && *warnings != "all") {
            return fail(
                fmt::format("invalid value \"{}\" for --warnings: none, default, more, all", *warnings));
        }
        request.warnings = *warnings;
    }
    request.build_cache = build_cache_settings(settings, request.board);
    // With no board part to use, this falls back to the cache folder itself, made absolute.
    request.default_builds = request.build_cache ? request.build_cache->folder
                                                 : std::filesystem::absolute(settings.build_cache_folder());
    request.jobs = ZARN_TRY(parse_jobs(arguments.value("jobs")));
    request.show_properties = ZARN_TRY(parse_show_properties(arguments));
    // Has to agree with the test in answered, which runs the work left for after the answer only
    // when this same pipe is valid.
    request.answer_at =
        invocation.answer_pipe.valid() ? compile::AnswerAt::answer_line : compile::AnswerAt::end;
    request.scope = arguments.has("only-compilation-database")
                        ? compile::CompileScope::compilation_database_only
                        : compile::CompileScope::full;
    return request;
}

// The compile's result document: what the build printed, the build folder with its properties, and
// on failure the error in place of the builder's result.
json::Object compile_result_document(const compile::BuildConsole& console,
                                     const Result<compile::CompiledBuild>& result) {
    // The captured texts come from the console, which run_compile_command sets to capture whenever
    // a document is wanted. "builder_result" is set on failure too, as null, while "error" appears
    // only then.
    json::Object document;
    document.set("compiler_out", console.captured_out());
    document.set("compiler_err", console.captured_err());
    if (result) {
        json::Array properties;
        for (const std::string& line : result->properties) {
            properties.emplace_back(line);
        }
        json::Object builder;
        builder.set("build_path", result->build_path.string());
        builder.set("build_properties", std::move(properties));
        document.set("builder_result", std::move(builder));
    } else {
        document.set("builder_result", nullptr);
    }
    document.set("success", result.has_value());
    if (!result) {
        document.set("error", error_chain_text(result.error()));
    }
    return document;
}

// The status, after everything the caller reads: once the streams hold all the output and lead nowhere,
// the answer line on the caller's own pipe; then what the build left for after the answer runs while
// the caller, which owns this process until it ends, goes on.
int answered(const Invocation& invocation, const Result<compile::CompiledBuild>& result, int status) {
    // With no pipe nobody waits for an answer line, and after_answer is not called on this path.
    if (!invocation.answer_pipe.valid()) {
        return status;
    }
    // Text still in the stdio buffers has to go out before the streams are ended, or the caller
    // would miss it.
    std::fflush(stdout);
    std::fflush(stderr);
    // The order matters: the answer line is written only once the streams have ended, so a caller
    // that reads it knows no output follows. If either step fails, the leftover work is skipped
    // and the status stands.
    if (!platform::process::end_standard_streams() ||
        !platform::fs::write_to_pipe(invocation.answer_pipe,
                                     engine::build_services::cli_answer_line(status) + "\n")) {
        return status;
    }
    // The work runs only if the build succeeded, left some, and the process could lower its
    // priority. The status was already sent, so nothing done here can change it.
    if (result && result->after_answer && platform::process::run_at_idle_priority()) {
        result->after_answer();
    }
    return status;
}

}  // namespace

int run_compile_command(const Invocation& invocation) {
    // A compile opens no connection: before any digest, so no thread reads the TLS configuration first.
    hash::skip_system_crypto_configuration();
    const auto arguments = parse_arguments(invocation.words, k_compile_flags);
    if (!arguments) {
        return report_error(arguments.error());
    }
    const auto request = compile_request(invocation, *arguments);
    if (!request) {
        return report_error(request.error());
    }
    // Every format but text gets a document, so the console must hold the output back instead of
    // printing it ahead of the document.
    const bool as_document = invocation.globals.format != OutputFormat::text;
    compile::BuildConsole console(
        arguments->has("verbose") ? compile::Verbosity::verbose : compile::Verbosity::quiet,
        as_document ? compile::ConsoleOutput::capture : compile::ConsoleOutput::print);
    const auto result = compile::run_compile(*request, console);
    if (as_document) {
        print_json(compile_result_document(console, result), invocation.globals.format);
        return answered(invocation, result, result ? 0 : 1);
    }
    // In text form the console was set to print the build's output itself, which leaves only the
    // error to write; the document carries its own.
    if (!result) {
        fmt::print(stderr, "Error during build: {}\n", error_chain_text(result.error()));
    }
    return answered(invocation, result, result ? 0 : 1);
}

}  // namespace zarn::cli
