/*
 * Runs seed_attempt_cache on real files in a temporary build cache and checks the log, the facts
 * and what remains on disk. A test creates an Attempt for one profile, places files or presets
 * facts to steer it into a branch, and then calls run. Facts, files and the preflight record
 * survive from one run to the next, which the tests with repeated runs depend on. The log lines
 * serve as evidence of the branch taken.
 */
#include "engine/orchestrator/cache_seeding/cache_seeding.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "engine/build_services/fast_build_profile.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator::cache_seeding {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
// Has exactly one include, so messages that count headers must say 1.
const std::string k_code = "#include <Servo.h>\nvoid setup() {}\nvoid loop() {}\n";

// One attempt of a compile in a build cache below a temporary folder; the toolchain root has no
// installed platform, so the runtime preflight passes.
struct Attempt {
    // Members are initialised in the order of declaration, and several initialisers read earlier
    // members: base needs temp, the folders need base, and key needs board. Reordering them would
    // read objects that do not exist yet.
    TempDir temp;
    // Resolves links in the temporary path once, so that every path derived from it has the same
    // resolved prefix.
    fs::path base = fs::canonical(temp.path());
    fs::path root = base / "root";
    fs::path cache = base / "ZARN_Builds";
    fqbn::BoardTarget board = fqbn::BoardTarget::decode(k_fqbn).value();
    std::string key = pipeline::build_cache::fqbn_cache_key_of(board);
    std::string folder_name;
    fs::path sketch;
    fs::path build;
    fs::path metadata = cache / "metadata";
    sysroot::Sysroot sysroot{root, nullptr};
    documents::CoreCacheIdentity expected{7, std::string(k_fqbn), "", "core-sig", true, {}};
    build_services::PreprocessorDependencyScan probe = build_services::preprocessor_dependency_probe(k_code);
    std::vector<fs::path> libraries;
    pipeline::BuildScope scope;
    pipeline::BoardPreflightRequest preflight_request;
    // Holds pointers, views and a span into the neighbouring members. An Attempt must therefore
    // stay where it was built; a copy's input would still refer to the original.
    CacheSeedingInput input;
    AttemptFacts facts;
    PreflightRecord preflight;
    std::vector<std::string> lines;

    // Fills the input as a first, unlocked attempt with native relink access disabled, since those
    // fields keep their defaults. The sketch and metadata folders are created but the build folder
    // is not, so a test begins without one unless it adds files there.
    explicit Attempt(CompileProfileKind profile) {
        const std::string_view profile_folder = build_services::profile_folder_name(profile);
        folder_name = pipeline::build_cache::build_folder_name(key, profile_folder);
        sketch = cache / folder_name;
        build = cache / "build" / folder_name;
        // Must be set before add_core writes the identity, because the same object is later used
        // for the comparison.
        expected.profile = std::string(profile_folder);
        fs::create_directories(root);
        fs::create_directories(sketch);
        fs::create_directories(metadata);
        preflight_request.sysroot = root;
        preflight_request.board = board;
        preflight_request.project_dir = sketch;
        preflight_request.build_dir = build;
        preflight_request.sketch_name = folder_name;
        preflight_request.profile = profile;
        input.code = k_code;
        input.board = &board;
        input.profile = profile;
        // The span covers the vector as it is now, which is empty. A test that fills libraries has
        // to assign the span again.
        input.libraries = libraries;
        input.probe = &probe;
        input.sysroot = &sysroot;
        input.cache_root = cache;
        input.board_key = key;
        input.sketch_folder = sketch;
        input.sketch_name = folder_name;
        input.build_folder = build;
        input.meta_file = metadata / "meta.json";
        input.backup_file = metadata / "backup.ino";
        input.relink_props_file = metadata / "relink_props.json";
        input.native_relink_manifest = metadata / "native_relink.json";
        input.native_relink_source_backup = metadata / "native_relink_source.ino";
        input.esp32_library_relink_manifest = metadata / "esp32_library_relink.json";
        input.expected_core = &expected;
        input.preflight = &preflight_request;
        input.scope = &scope;
    }

    // Only the captured lines start afresh. Facts changed by one run are the input of the next,
    // and a preflight that passed is not repeated.
    Result<CacheSeedingResult> run() {
        lines.clear();
        // Each line is copied into a string, as the view passed to the callback does not own its
        // text.
        return seed_attempt_cache(input, facts, preflight,
                                  [&](std::string_view line) { lines.emplace_back(line); });
    }

    // Writes an archive that holds just the ar header, together with a matching identity, so the
    // folder passes for one with a valid Core. The ASSERT macro needs a function returning void,
    // and its failure leaves this helper but not the calling test.
    void add_core(const fs::path& folder) const {
        write_tree_file(folder / "core" / "core.a", "!<arch>\n");
        ASSERT_TRUE(pipeline::core_cache::write_core_cache_identity(folder, expected));
    }

    // Compares whole log calls, line feed included. A message that carries two lines in one call
    // cannot match a single line here and has to be searched for in log().
    bool logged(std::string_view text) const {
        return std::ranges::find(lines, std::string(text) + "\n") != lines.end();
    }
    std::string log() const { return fmt::format("{}", fmt::join(lines, "")); }
};

TEST(CacheSeeding, PreparesSketchAndMetadataBeforeTheBuild) {
    Attempt attempt(CompileProfileKind::release);
    const fs::path sketch_file = attempt.sketch / (attempt.folder_name + ".ino");
    write_tree_file(sketch_file, k_code);
    // The uppercase extension shows that stale sketches are found regardless of case, while the
    // text file next to it must stay.
    write_tree_file(attempt.sketch / "Old.INO", "old");
    write_tree_file(attempt.sketch / "notes.txt", "kept");
    write_tree_file(attempt.input.meta_file, "{}");
    const auto written = fs::last_write_time(sketch_file);
    // Gives a needless rewrite a later timestamp, so that the comparison of times below would
    // notice it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ASSERT_TRUE(attempt.run()) << attempt.log();
    EXPECT_TRUE(attempt.preflight.done);
    EXPECT_TRUE(attempt.lines.front().starts_with("[Timing DIAG] Runtime tool preflight: ")) << attempt.log();
    EXPECT_FALSE(fs::exists(attempt.input.meta_file))
        << "the commit marker goes before the build folder changes";
    EXPECT_FALSE(fs::exists(attempt.sketch / "Old.INO"));
    EXPECT_TRUE(fs::exists(attempt.sketch / "notes.txt"));
    EXPECT_TRUE(attempt.logged("[DIAG] Sketch file unchanged; preserving mtime for cache reuse."));
    EXPECT_EQ(fs::last_write_time(sketch_file), written);
    EXPECT_TRUE(fs::is_directory(attempt.build));
    EXPECT_EQ(attempt.log().find("Core cache injected"), std::string::npos)
        << "no seeding for an unlocked Release";

    // Must be a named string that outlives the run, because input.code is only a view of it.
    const std::string edited = k_code + "int x;\n";
    attempt.input.code = edited;
    ASSERT_TRUE(attempt.run());
    // The second run reuses the same preflight record, so neither the check nor its timing line
    // appears again.
    EXPECT_EQ(attempt.log().find("Runtime tool preflight"), std::string::npos)
        << "the preflight runs once per run";
    EXPECT_TRUE(attempt.logged("[DIAG] Sketch file updated (content changed)."));
    EXPECT_EQ(testing::read_file(sketch_file), edited);
}

TEST(CacheSeeding, UnauthenticatedBuildFolderIsCleared) {
    Attempt attempt(CompileProfileKind::release);
    attempt.facts.integrity_refresh_required = true;
    attempt.facts.qualification_refresh_required = true;
    // Both flags are set, but the build folder does not exist yet. This run creates it, and the
    // flags stay set for the next one.
    ASSERT_TRUE(attempt.run());
    EXPECT_EQ(attempt.log().find("refresh: cleared"), std::string::npos)
        << "nothing on disk, nothing cleared";

    write_tree_file(attempt.build / "stale.hex", "x");
    ASSERT_TRUE(attempt.run());
    EXPECT_FALSE(fs::exists(attempt.build / "stale.hex"));
    // One removal has to report both reasons, since both flags are still set.
    EXPECT_TRUE(
        attempt.logged("[INFO] Build integrity refresh: cleared artifacts that were not authenticated by "
                       "current BuildMeta and Core v6 identities."));
    EXPECT_TRUE(
        attempt.logged("[INFO] Qualification evidence refresh: cleared the stale build path so compiler "
                       "warnings and resource usage are measured again."));

    fs::remove_all(attempt.build);
    write_tree_file(attempt.build, "a file where the folder belongs");
    // Leaves the integrity flag as the only reason, which must be enough to clear the path.
    attempt.facts.qualification_refresh_required = false;
    // A file in the folder's place is removed as one entry, and the folder created again.
    ASSERT_TRUE(attempt.run());
    EXPECT_TRUE(fs::is_directory(attempt.build));
}

TEST(CacheSeeding, ReadyInstalledBoardSeedsFromThePrebuiltCore) {
    Attempt attempt(CompileProfileKind::quick_fast);
    // The Core is placed in the repository below the toolchain root and not in the build folder,
    // so it can only arrive by injection.
    attempt.add_core(attempt.root / "prebuilt_cores" / attempt.folder_name);
    ASSERT_TRUE(attempt.run()) << attempt.log();
    EXPECT_TRUE(attempt.logged("[INFO] Core cache injected directly from prebuilt_cores repository"))
        << attempt.log();
    EXPECT_TRUE(attempt.facts.ready_install_seed);
    EXPECT_TRUE(
        attempt.logged("[INFO] Ready-install Fast Relink: verified fresh Core seed; treating 1 current "
                       "include header(s) as added [servo.h]."));
    // The sketch writes Servo.h, but the scan reports header names in lower case.
    EXPECT_EQ(attempt.facts.added_include_headers, std::vector<std::string>{"servo.h"});
    EXPECT_TRUE(attempt.logged("[INFO] Fast Relink gate: forcing quick-fast probe from seeded cache"));
    EXPECT_TRUE(attempt.facts.fast_relink_probe_allowed);
    // The added header alone would count as a graph change; the ready-install flag is what
    // prevents it.
    EXPECT_FALSE(attempt.facts.dependency_graph_changed) << "a ready-install seed is no graph change";
}

TEST(CacheSeeding, FastRelinkGateFromAnExistingCore) {
    struct Case {
        std::string name;
        bool database;
        bool library;
        std::string line;
        bool allowed;
    };
    // The first row has a database and no library, so the gate opens on the Core found in the
    // folder. The second has a library and no database, so it stays closed although the same Core
    // is there.
    const Case cases[] = {
        {"warm-up core", true, false,
         "[INFO] Fast Relink gate: forcing quick-fast probe from existing core (warmup)", true},
        {"cold library first pass", false, true,
         "[INFO] Fast Relink gate: cold library first-pass without compile_commands.json; using arduino-cli "
         "to seed "
         "reliable metadata",
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new Attempt for each row keeps facts and files of one case from deciding the next.
        Attempt attempt(CompileProfileKind::quick_fast);
        attempt.add_core(attempt.build);
        if (row.database) {
            write_tree_file(attempt.build / "compile_commands.json", "[]");
        }
        if (row.library) {
            // The folder need not exist, because this phase only asks whether the list is empty.
            attempt.libraries = {attempt.base / "libs" / "Servo"};
            // Assigning the vector does not update the span taken in the constructor, so it is
            // renewed here.
            attempt.input.libraries = attempt.libraries;
        }
        const Result<CacheSeedingResult> result = attempt.run();
        ASSERT_TRUE(result);
        EXPECT_TRUE(attempt.logged(row.line)) << attempt.log();
        EXPECT_EQ(attempt.facts.fast_relink_probe_allowed, row.allowed);
        EXPECT_FALSE(result->fast_relink_admitted);
    }
}

TEST(CacheSeeding, ChangedIncludesRebuildTheFastRelinkWhitelist) {
    Attempt attempt(CompileProfileKind::quick_fast);
    // The Core archive and the database written next are both required for the whitelist branch;
    // without either, the change would be passed on to the graph routes.
    attempt.add_core(attempt.build);
    write_tree_file(attempt.build / "compile_commands.json", "[]");
    attempt.facts.added_include_headers = {"servo.h"};
    // Starts as true so that the check below proves the run reset it.
    attempt.facts.dependency_inputs_unchanged = true;
    const Result<CacheSeedingResult> result = attempt.run();
    ASSERT_TRUE(result);
    EXPECT_TRUE(
        attempt.logged("[INFO] Dependency graph changed: rebuilding the Fast Relink whitelist from all 1 "
                       "current include header(s)."))
        << attempt.log();
    EXPECT_TRUE(attempt.facts.header_whitelist_rebuilt);
    EXPECT_TRUE(attempt.facts.fast_relink_probe_allowed);
    EXPECT_FALSE(attempt.facts.dependency_inputs_unchanged);
    EXPECT_FALSE(result->graph_change_routes_first);
}

TEST(CacheSeeding, ReleaseIncludeChangeDropsTheNativeStateAndKeepsTheFolderForTheCli) {
    Attempt attempt(CompileProfileKind::release);
    attempt.add_core(attempt.build);
    for (const char* entry : {"sketch/S.ino.cpp.o", "libraries/Servo/Servo.cpp.o", "preproc/ctags.cpp",
                              "compile_commands.json", "includes.cache", "S.ino.hex"}) {
        write_tree_file(attempt.build / entry, "x");
    }
    // The ESP32 manifest is left out on purpose of the set written here, so the refresh also has
    // to accept a state file that is absent.
    for (const fs::path& state :
         {attempt.input.native_relink_manifest, attempt.input.native_relink_source_backup,
          attempt.input.relink_props_file}) {
        write_tree_file(state, "{}");
    }
    attempt.facts.added_include_headers = {"servo.h"};
    // Together with the added header this selects the native refresh: an unlocked first Release
    // attempt with access disabled and unchanged library sources.
    attempt.facts.reusable_except_code = true;
    const Result<CacheSeedingResult> result = attempt.run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->graph_change_routes_first);
    const std::string log = attempt.log();
    // The message ends in a measured duration, so the search stops just before the number.
    EXPECT_NE(log.find("[INFO] Native CLI dependency refresh: kept the build folder for the Arduino CLI's own "
                       "incremental rules; it resolves the current library graph and runs all native hooks.\n"
                       "[Timing DIAG] Native CLI dependency refresh: "),
              std::string::npos)
        << log;
    // The identity still matches, which shows that the Core outlived the refresh along with the
    // objects checked below.
    EXPECT_TRUE(pipeline::core_cache::has_core_cache_identity(attempt.build, attempt.expected));
    for (const char* entry : {"sketch/S.ino.cpp.o", "libraries/Servo/Servo.cpp.o", "compile_commands.json",
                              "includes.cache", "S.ino.hex"}) {
        EXPECT_TRUE(fs::exists(attempt.build / entry)) << entry;
    }
    for (const fs::path& state :
         {attempt.input.native_relink_manifest, attempt.input.native_relink_source_backup,
          attempt.input.relink_props_file}) {
        EXPECT_FALSE(fs::exists(state)) << state;
    }

    // Repeats the include change with certified access. On this AVR board that rules out the
    // native refresh, so the result must ask for the graph routes; no build files are needed to
    // reach that decision.
    Attempt certified(CompileProfileKind::release);
    certified.input.authorization = pipeline::NativeRelinkAccessMode::certified;
    certified.facts.added_include_headers = {"servo.h"};
    certified.facts.reusable_except_code = true;
    const Result<CacheSeedingResult> graph_routes = certified.run();
    ASSERT_TRUE(graph_routes);
    EXPECT_TRUE(graph_routes->graph_change_routes_first)
        << "a certified AVR build tries the graph transition";
}

}  // namespace
}  // namespace zarn::engine::orchestrator::cache_seeding
