// zarn-ccdb: runs one operation on a build's compilation database by hand and prints its result.
//   zarn-ccdb argv DB INDEX                      the row's expanded arguments and response-file evidence
//   zarn-ccdb gate DB                            the rows the final integrity gate keeps
//   zarn-ccdb contract DB PROFILE                the fast contract summary (quick-fast, shared-fast,
//                                                portable-fast, release)
//   zarn-ccdb translate OUT SKETCH FQBN LINE_PATH  writes the sketch translation unit
//   zarn-ccdb rewrite BUILD LIBRARY_ROOT...      the rows a library set adds (object folders created)
//   zarn-ccdb synthesize BUILD FQBN SKETCH_DIR PROFILE [LIBRARY...]  writes the first database
//   zarn-ccdb hooks PROPERTIES_FILE              the prebuild hooks in running order
// "synthesize" reads the platform from the toolchain root given by "--root ROOT" before the verb
// (default: the current folder). A failing operation prints its exact error text on standard error, exit 1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/text/decimal.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/documents/document_file.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/ccdb_checks.hpp"
#include "engine/fast_relink/ccdb_rewrite.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/fast_relink/prebuild_hooks.hpp"
#include "engine/fast_relink/root_sketch.hpp"
#include "engine/fast_relink/sketch_unit.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/platform_config/resolve_properties.hpp"

namespace {

namespace fs = std::filesystem;
namespace fast_relink = zarn::engine::fast_relink;
using zarn::Error;
using zarn::Result;
using Arguments = std::span<const std::string_view>;

// A sketch larger than this is no sketch.
constexpr std::size_t k_sketch_max_bytes = 64 * 1024 * 1024;

// Status 2 marks a wrong command line, so a script can tell it from status 1, which stands for an
// operation that was tried and failed.
int usage() {
    std::fputs(
        "usage: zarn-ccdb [--root ROOT] argv DB INDEX | gate DB | contract DB PROFILE |\n"
        "       translate OUT SKETCH FQBN LINE_PATH | rewrite BUILD LIBRARY_ROOT... |\n"
        "       synthesize BUILD FQBN SKETCH_DIR PROFILE [LIBRARY...] | hooks PROPERTIES_FILE\n",
        stderr);
    return 2;
}

// The message is passed as an argument to "%s", not as the format itself, so a percent sign inside
// an error text is printed as it stands.
int report(const Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

// Writes by length, since a string_view need not end in a zero byte. The closing newline is not
// part of the result text.
int print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// Matches the whole name and its case: "release" gives Kind::release, while "Release" or an empty
// name ends in the error below.
Result<fast_relink::CompileProfileKind> parse_profile(std::string_view name) {
    using Kind = fast_relink::CompileProfileKind;
    for (const auto& [text, kind] :
         {std::pair{"quick-fast", Kind::quick_fast}, std::pair{"shared-fast", Kind::shared_fast},
          std::pair{"portable-fast", Kind::portable_fast}, std::pair{"release", Kind::release}}) {
        if (name == text) {
            return kind;
        }
    }
    return zarn::fail("unknown profile: {}", name);
}

// Prints one row as a JSON object with two members: "argv", the expanded arguments, and
// "response_files", one entry for each response file that the expansion reports.
Result<std::string> argv_verb(const fs::path& database, std::string_view index_text) {
    const auto rows = ZARN_TRY(fast_relink::read_compile_commands_file(database));
    // The index counts from zero: in a database of 3 rows, "2" is the last row and "3" fails. Text
    // that does not parse as digits leaves the optional empty and gets the same error, which
    // quotes the index as it was typed.
    const std::optional<std::uint64_t> index = zarn::text::parse_ascii_digits(index_text);
    // The empty optional has to be ruled out first, because the second test dereferences it.
    if (!index || *index >= rows.size()) {
        return zarn::fail("no row {} in {} rows", index_text, rows.size());
    }
    const fast_relink::ExpandedCcdbCommand expanded = ZARN_TRY(fast_relink::ccdb_entry_argv(rows[*index]));
    zarn::json::Array argv(expanded.argv.begin(), expanded.argv.end());
    zarn::json::Array evidence;
    for (const fast_relink::ResponseFileEvidence& file : expanded.response_files) {
        zarn::json::Object entry;
        entry.set("canonical_path", file.canonical_path);
        entry.set("sha256", file.sha256);
        entry.set("size", file.size);
        evidence.emplace_back(std::move(entry));
    }
    zarn::json::Object result;
    result.set("argv", std::move(argv));
    result.set("response_files", std::move(evidence));
    return zarn::json::write(zarn::json::Value(std::move(result)));
}

// Needs exactly four arguments, which run() checks before the call: output path, sketch, FQBN and
// line path. The sketch is read and the board decoded first, so an unreadable sketch or a bad FQBN
// ends the verb before the translator is called. The text answered on success is the output path
// as given.
Result<std::string> translate_verb(Arguments args) {
    const std::string sketch =
        ZARN_TRY(zarn::engine::documents::read_document_text(fs::path(args[1]), k_sketch_max_bytes));
    const auto board = ZARN_TRY(zarn::engine::fqbn::BoardTarget::decode(args[2]));
    ZARN_TRY(fast_relink::translate_sketch_to_cpp(fs::path(args[0]), sketch, board, fs::path(args[3])));
    return std::string(args[0]);
}

// Takes the first row that is the build's own sketch unit as the sample command and hands it, with
// the library roots, to the rewrite. The answer holds the rows that the rewrite returned, not the
// whole database, and this function does not store them in compile_commands.json itself.
Result<std::string> rewrite_verb(Arguments args) {
    const fs::path build(args[0]);
    const auto rows = ZARN_TRY(fast_relink::read_compile_commands_file(build / "compile_commands.json"));
    const auto sketch_row = std::ranges::find_if(rows, [&](const auto& row) {
        return zarn::engine::build_services::is_build_sketch_unit_entry(row, build);
    });
    // The call below dereferences sketch_row, so a database without a sketch row has to stop here.
    if (sketch_row == rows.end()) {
        return zarn::fail("compilation database has no sketch compiler command");
    }
    // The first argument is the build folder and the rest are library roots. "rewrite BUILD" alone
    // is accepted and gives an empty list.
    const std::vector<fs::path> roots(args.begin() + 1, args.end());
    const auto added = ZARN_TRY(fast_relink::rewrite_ccdb_for_fast_relink(
        build, roots, rows, *sketch_row, fast_relink::ObjectFolders::create));
    return fast_relink::write_compile_commands(added);
}

// Needs at least four arguments: build folder, FQBN, sketch folder and profile; whatever follows
// is a library folder. It gathers one request for the synthesis and one for the platform
// properties, and both must describe the same board, build folder and sketch. On success it
// answers the path of the database, not its content.
Result<std::string> synthesize_verb(const fs::path& root, Arguments args) {
    const fs::path build(args[0]);
    const fs::path sketch_dir(args[2]);
    // The name is used twice: joined to the folder to read the sketch, and alone in the property
    // resolution below.
    const std::string name = ZARN_TRY(fast_relink::root_sketch_file_name(sketch_dir));
    const fs::path root_sketch = sketch_dir / name;
    std::string sketch =
        ZARN_TRY(zarn::engine::documents::read_document_text(root_sketch, k_sketch_max_bytes));
    const auto profile = ZARN_TRY(parse_profile(args[3]));
    // The values are given by position, so their order has to follow the members of
    // InitialCcdbRequest. The sketch text is moved in here and must not be read from the local
    // variable afterwards.
    fast_relink::InitialCcdbRequest request{build,
                                            root,
                                            std::vector<fs::path>(args.begin() + 4, args.end()),
                                            std::move(sketch),
                                            ZARN_TRY(zarn::engine::fqbn::BoardTarget::decode(args[1])),
                                            root_sketch,
                                            profile};
    // The relink property map: the platform's properties with the profile's fast-build overrides.
    zarn::engine::platform_config::PropertyResolutionRequest resolution{
        root, std::string(args[1]), build, sketch_dir, name, {}};
    // These overrides must be in extra_properties before the resolution below runs, since that
    // call turns the request into the final map. The loop owns the returned list, so keys and
    // values can be moved out of it.
    for (auto& each : zarn::engine::build_services::prepare_fast_build_profile(
             root, request.board, request.profile, zarn::engine::build_services::CcacheAvailability::probe)) {
        resolution.extra_properties.emplace_back(std::move(each.key), std::move(each.value));
    }
    const auto properties =
        ZARN_TRY(zarn::engine::platform_config::resolve_platform_properties(resolution, request.board));
    ZARN_TRY(fast_relink::synthesize_initial_ccdb(request, properties));
    return (build / "compile_commands.json").string();
}

// Keeps the hooks in the sequence in which they were collected, because the reader of this list
// takes it as the running order.
Result<std::string> hooks_verb(const fs::path& file) {
    const auto properties = ZARN_TRY(zarn::engine::platform_config::read_properties_file(file));
    zarn::json::Array hooks;
    for (const fast_relink::PrebuildHookCommand& hook :
         ZARN_TRY(fast_relink::collect_prebuild_hook_commands(properties))) {
        zarn::json::Object entry;
        entry.set("key", hook.key);
        entry.set("pattern", hook.pattern);
        hooks.emplace_back(std::move(entry));
    }
    return zarn::json::write(zarn::json::Value(std::move(hooks)), zarn::json::Layout::pretty);
}

// The verb's result text; none for a wrong command line.
std::optional<Result<std::string>> run(const fs::path& root, std::string_view verb, Arguments args) {
    // Each verb is accepted only with a fitting argument count, and the verb functions index args
    // relying on that. A known verb with a wrong count falls through to the end like an unknown
    // one: "argv DB" without an index prints the usage.
    if (verb == "argv" && args.size() == 2) {
        return argv_verb(fs::path(args[0]), args[1]);
    }
    if (verb == "gate" && args.size() == 1) {
        auto rows = fast_relink::read_compile_commands_file(fs::path(args[0]));
        // A failure here must come back as a filled optional that holds an error. An empty
        // optional would make main print the usage instead of the error text.
        if (!rows) {
            return std::unexpected(rows.error());
        }
        // The gate takes the rows over, so only the kept rows may be used after this call.
        auto kept = fast_relink::final_ccdb_integrity_gate(std::move(*rows));
        if (!kept) {
            return std::unexpected(kept.error());
        }
        return fast_relink::write_compile_commands(*kept);
    }
    if (verb == "contract" && args.size() == 2) {
        const auto profile = parse_profile(args[1]);
        if (!profile) {
            return std::unexpected(profile.error());
        }
        return fast_relink::read_ccdb_contract(fs::path(args[0]), *profile);
    }
    if (verb == "translate" && args.size() == 4) {
        return translate_verb(args);
    }
    if (verb == "rewrite" && !args.empty()) {
        return rewrite_verb(args);
    }
    if (verb == "synthesize" && args.size() >= 4) {
        return synthesize_verb(root, args);
    }
    if (verb == "hooks" && args.size() == 1) {
        return hooks_verb(fs::path(args[0]));
    }
    // Tells main that no operation ran, as opposed to one that ran and failed.
    return std::nullopt;
}

}  // namespace

// Strips the optional root, runs the verb and turns the three outcomes into an exit status: 0 with
// the result on standard output, 1 with the error text, 2 with the usage.
int main(int argc, char** argv) {
    // The words are views into argv, which lives until the program ends, so nothing is copied.
    std::vector<std::string_view> words(argv + 1, argv + argc);
    fs::path root = ".";
    // The option counts only as the very first word and with a value after it. A lone "--root"
    // stays in the list, is taken as the verb and ends in the usage.
    if (words.size() >= 2 && words.front() == "--root") {
        root = fs::path(words[1]);
        words.erase(words.begin(), words.begin() + 2);
    }
    if (words.empty()) {
        return usage();
    }
    // The list is known to hold a verb here, so subspan(1) is in range: the words "argv",
    // "db.json", "3" leave "db.json" and "3" as the arguments.
    const std::optional<Result<std::string>> result = run(root, words.front(), Arguments(words).subspan(1));
    if (!result) {
        return usage();
    }
    return *result ? print(**result) : report(result->error());
}
