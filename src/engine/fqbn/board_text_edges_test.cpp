/*
 * Scans the product sources under `src` for calls that read a board text and compares the count in
 * each file with a hand-kept table. One test walks the real source tree and checks both
 * directions: a file that reads must have a row with its exact count, and a row must have a file
 * that still reads. The other test feeds single lines to the same regular expression, so that the
 * scan itself is known to tell a call from a mere mention of a type. The scan works on raw text
 * and compiles nothing, so a match counts wherever it stands in a file.
 */
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fqbn {
namespace {

namespace fs = std::filesystem;

// A call of one of this folder's board-text readers: the decoders, the splitters, the normalisers and
// the prefix checks of a text. The typed readers of a `BoardTarget` are not among them.
const std::regex& text_reader_call() {
    // Static because the regex iterators keep a pointer to the expression, which must outlive
    // them, and because it is then compiled once for all files. The name must stand directly after
    // `fqbn::` and be followed by "(", with white space allowed between, so
    // `fqbn::target_cache_key(` does not match through its ending. The last alternative covers
    // construction of a `WrittenFqbn`, with or without a variable name and with "(" or "{"; the
    // "&" of a reference parameter stops it.
    static const std::regex call(
        R"(\bfqbn::(?:(?:parse_fqbn|parse_fqbn_lenient|normalize_fqbn|base_fqbn|architecture_token|)"
        R"(split_fqbn_board_options|validate_compile_target_fqbn|canonicalize_fqbn|fqbn_cache_key|)"
        R"(is_avr_fqbn|is_samd_fqbn|is_esp32_fqbn|is_arduino_package|read_forge_board_text|)"
        R"(decode_requested_board|decode_resolved_board|BoardTarget::decode|WrittenFqbn::trimmed)\s*\(|)"
        R"(WrittenFqbn\s*(?:\w+\s*)?[({]))");
    return call;
}

// The calls of each product file outside this folder, by its path below src/.
std::map<std::string, std::size_t> text_reader_calls(const fs::path& src) {
    // Keyed by the path below src/, so the result does not depend on the unspecified order in
    // which the directory iterator visits files.
    std::map<std::string, std::size_t> calls;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        // The generic form has "/" on every platform, which both the "engine/fqbn/" prefix below
        // and the paths of the table rely on.
        const std::string file = path.lexically_relative(src).generic_string();
        // Tests and test helpers may read board texts freely, and the readers' own folder has to,
        // so none of them is counted.
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp") ||
            name.ends_with("_test.cpp") || name.ends_with("_for_tests.hpp") || file.starts_with("engine/fqbn/")) {
            continue;
        }
        const std::string text = testing::read_file(path);
        // A cheap filter before the regex: each match begins with "fqbn::", so a file without it
        // cannot hold one.
        if (text.find("fqbn::") == std::string::npos) {
            continue;
        }
        // Counts the matches that do not overlap; the default-constructed iterator is the end of
        // the sequence. `text` has to stay alive meanwhile, as the iterators point into it.
        const auto found = std::distance(std::sregex_iterator(text.begin(), text.end(), text_reader_call()),
                                         std::sregex_iterator());
        // A file without a call gets no entry at all. The check for stale rows relies on this, as
        // it asks only whether the file is present.
        if (found > 0) {
            calls[file] = static_cast<std::size_t>(found);
        }
    }
    return calls;
}

// The edges where a board text enters and is read once: a request's arguments, a stored document (or a
// built-in table, or what another program wrote), the resolver of the page's board names, or another
// program's command line. Below them a board is passed as a `BoardTarget`.
struct Edge {
    // Path below src/ with "/" separators, compared for exact equality with the scanned one.
    std::string_view file;
    // Number of matches in the file's text, not of boards read at run time: a call within a loop
    // counts once.
    std::size_t calls;
    // Where the text comes from, for the reader of the table; no test looks at it.
    std::string_view what;
};

// The counts are exact, not upper limits. With 2 in the row of target_board.cpp, a third call
// there fails the test, and so does the removal of one of the two. A row with 0 could not pass
// either, since a file without calls is absent from the scan's result. Moving or renaming a listed
// file means changing its path here as well.
constexpr Edge k_edges[] = {
    {"app/accel/compile_state/compile_accel_settings.cpp", 4, "stored: the settings' prewarm boards"},
    {"app/accel/compile_state/prewarm_hotset.cpp", 3, "stored: the hotset's events"},
    {"app/accel/prewarm_boards/prewarm_boards.cpp", 1, "stored: the installed boards the CLI lists"},
    {"app/boards/board_commands.cpp", 1, "request: the pin aliases' board"},
    {"app/boards/board_package_commands.cpp", 1, "stored: a removed package's learned targets"},
    {"app/boards/package/board_quality_report.cpp", 2, "stored: a board package's manifest"},
    {"app/boards/package/board_store.cpp", 3, "stored: installed board manifests"},
    {"app/boards/passport/board_success_history.cpp", 1, "stored: the success history's records"},
    {"app/boards/passport/passport_evaluation.cpp", 2, "stored: a passport's profiles"},
    {"app/boards/passport/passport_generation.cpp", 2, "stored: board.json's profiles"},
    {"app/compile/board_cache/accel_commands.cpp", 2, "request: prewarm-now's board; stored: the prewarm lists"},
    {"app/compile/board_cache/board_cache.cpp", 2, "request: warm-up and cache clearing"},
    {"app/compile/board_qualification/board_qualification.cpp", 1, "request: a qualification's profiles"},
    {"app/compile/compile_command/candidate_compile.cpp", 1, "request: the AI candidate's compile"},
    {"app/compile/compile_command/compile_command.cpp", 1, "request: the compile"},
    {"app/compile/compile_command/recipe_observation_command.cpp", 1, "request: the recipe observation"},
    {"app/compile/locked_rebuild/locked_rebuild.cpp", 1, "stored: a working version's environment"},
    {"app/compile/target_preproof/target_preproof.cpp", 1, "request: the target preproof"},
    {"app/export/acceptance_report.cpp", 2, "stored: the acceptance records"},
    {"app/forge/qualification_store/native_relink_certificate.cpp", 1, "stored: relink certificates"},
    {"app/forge/qualification_store/portable_toolchain_migration.cpp", 1, "stored: qualification entries"},
    {"app/forge/qualification_store/store_files.cpp", 1, "stored: qualification files"},
    {"app/forge/route_decision/builtin_matrix.cpp", 3, "stored: the built-in route table"},
    {"app/libraries/library_listing.cpp", 1, "request: the library listing's board"},
    {"app/observation/upload_artifacts/upload_artifact_collection.cpp", 1, "stored: a build's options file"},
    {"app/projects/document/build_target_check.cpp", 3, "stored: a project's build target"},
    {"app/projects/last_working_version/firmware_snapshot.cpp", 2, "stored: a firmware manifest"},
    {"app/quality/gate/hardware_validation.cpp", 1, "stored: a library's tested targets"},
    {"app/quality/identifiers/package_identifiers.cpp", 1, "request: a library request's board scope"},
    {"app/upload/device_health/inspect_device.cpp", 1, "request: the device check"},
    {"app/upload/firmware_restore/firmware_restore.cpp", 1, "stored: a working version's environment"},
    {"app/upload/upload_run/upload_request.cpp", 1, "request: the upload"},
    {"arduino_client/boards/target_board.cpp", 2, "resolver: the page's board names"},
    {"cli/board_commands/board_details.cpp", 1, "program: board details' --fqbn"},
    {"cli/compile/compile_command.cpp", 1, "program: compile's --fqbn, read leniently for the build and its cache"},
    {"cli/upload/upload_command.cpp", 1, "program: upload's --fqbn"},
    {"engine/backends/v9/exported_artifacts.cpp", 1, "stored: the engine's result document"},
    {"engine/board_options/option_matrix.cpp", 5, "resolver: options checked against the board's menus"},
    {"engine/native_relink/avr/manifest_validation.cpp", 1, "stored: relink manifests"},
    {"engine/native_relink/esp32/library_manifest.cpp", 1, "stored: relink manifests"},
    {"engine/native_relink/samd/manifest_check.cpp", 1, "stored: relink manifests"},
    {"engine/release_core_seed/seed_lifecycle.cpp", 2, "stored: seed manifests and baselines"},
    {"tools/zarn_ccdb/zarn_ccdb.cpp", 2, "program: the tool's arguments"},
    {"tools/zarn_forge_qualify/native_relink_run.cpp", 1, "program: the tool's --fqbn"},
};

// Needs the source tree at run time, since it reads the files below `source_dir()`. The
// expectations do not stop the test, so one run reports all files and rows that deviate.
TEST(BoardTextEdges, OnlyTheEdgesReadABoardText) {
    const std::map<std::string, std::size_t> found = text_reader_calls(testing::source_dir() / "src");
    std::map<std::string, std::size_t> listed;
    for (const Edge& edge : k_edges) {
        // `emplace` keeps the first entry of a path, so a second row for the same file would have
        // no effect on the count; a file has one row with its total.
        listed.emplace(edge.file, edge.calls);
    }
    for (const auto& [file, calls] : found) {
        SCOPED_TRACE(file);
        const auto edge = listed.find(file);
        // The end check comes first, as `edge->second` may be read only for a listed file. An
        // unlisted file is reported with 0 as its row's count.
        EXPECT_TRUE(edge != listed.end() && edge->second == calls)
            << fmt::format("{} reads a board text {} time(s), its row says {}: decode the board where the "
                           "request or the stored document enters and pass the BoardTarget down; a new edge "
                           "needs its row",
                           file, calls, edge == listed.end() ? 0 : edge->second);
    }
    // The loop above visits only files that still read a board text. A row whose file has lost its
    // last call, or was moved or deleted, shows up only here.
    for (const Edge& edge : k_edges) {
        EXPECT_TRUE(found.contains(std::string(edge.file))) << edge.file << " reads no board text: drop its row";
    }
}

// The scan sees the forms it guards, and not the typed readers nor a declaration of a reader's type.
TEST(BoardTextEdges, TheScanKnowsACallFromAType) {
    // The true rows cover a namespace prefix before `fqbn::`, a space before the parenthesis, and
    // a `WrittenFqbn` built as a named variable, as a temporary and through `trimmed`. A reader
    // added to the expression should get a row here.
    const struct {
        std::string_view line;
        bool call;
    } rows[] = {
        {"const auto board = engine::fqbn::BoardTarget::decode(text);", true},
        {"fqbn::parse_fqbn_lenient (request.fqbn)", true},
        {"const engine::fqbn::WrittenFqbn written(fqbn);", true},
        {"engine::fqbn::WrittenFqbn(fqbn).fields()", true},
        {"const auto written = fqbn::WrittenFqbn::trimmed(text);", true},
        {"fqbn::is_avr_fqbn(manifest.canonical_fqbn)", true},
        {"const engine::fqbn::BoardTarget& board", false},
        {"fqbn::target_cache_key(board)", false},
        {"const fqbn::WrittenFqbn& written", false},
        {"engine::fqbn::normalized_text(board)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // `std::regex_search` has no overload for a `string_view`, hence the copy.
        const std::string line(row.line);
        EXPECT_EQ(std::regex_search(line, text_reader_call()), row.call);
    }
}

}  // namespace
}  // namespace zarn::engine::fqbn
