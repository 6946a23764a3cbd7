// Warm-ups of a real Uno through our arduino-cli and the packaged core, in temporary toolchain roots.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/core_archive.hpp"
#include "engine/fast_relink/dependency_cache.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/pipeline/warm_up/warm_up_build.hpp"
#include "engine/pipeline/warm_up/warm_up_stages.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::warm_up {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_tree_file;

// Every path, cache key and expected log line below is built from this one board, so changing it
// also means changing the literal arduino:avr:uno in the expected messages.
constexpr std::string_view k_uno = "arduino:avr:uno";
// Decoded while the program's globals are initialized; value() throws when the text does not
// decode, which would end the program before any test runs.
const zarn::engine::fqbn::BoardTarget k_board = zarn::engine::fqbn::BoardTarget::decode(k_uno).value();
const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");

// A sketch the warm-up compiles unchanged, using a user library beside the toolchain root.
constexpr std::string_view k_known_sketch =
    "// zarn_canonical_prewarm=1\r\n"
    "#include <Blinker.h>\r\n"
    "void setup() { pinMode(13, OUTPUT); }\r\n"
    "void loop() { digitalWrite(13, !digitalRead(13)); delay(blink_rate()); }\r\n";

// Creates the folder before handing its name on, because it is called inside a member initializer:
// TMPDIR must name an existing folder by the time the first process is started.
std::string make_folder(const fs::path& folder) {
    fs::create_directories(folder);
    return folder.string();
}

// Gives each test a toolchain root, a user library, a build cache and a temporary folder of its
// own, all below m_temp. A test starts a build with warm_up(), or with request() when it needs
// another profile or board, then reads the outcome from lines() and from the files that
// build_folder(), sketch_folder() and metadata() name. These path helpers are fixed to the release
// profile, so tests of other profiles build their own paths.
class UnoWarmup : public ::testing::Test {
protected:
    // The root is initialized first, since the copies below need its folders. A failed ASSERT here
    // makes GoogleTest skip the test body, so tests may rely on a complete root.
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        auto sysroot = sysroot::initialize_sysroot(m_temp / "root", "");
        ASSERT_TRUE(sysroot) << sysroot.error().message;
        m_sysroot = *sysroot;
        // Copied, not linked: the toolchain identity sees link counts and change times, which other
        // tests linking the same files would change.
        fs::copy(testing::avr_fixture_root() / "packages", m_sysroot.root / "packages",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // fs::copy_file creates no parent folders, so bin must already exist. Being a private
        // copy, this program can be deleted or replaced by a test without touching the one in the
        // build's bin folder.
        fs::copy_file(k_cli, m_sysroot.root / "bin" / "arduino-cli");
        // The library lies beside the toolchain root, not inside it. A sketch that calls
        // blink_rate() compiles only if the warm-up finds this header.
        write_tree_file(m_temp / "libraries" / "Blinker" / "src" / "Blinker.h",
                        "#pragma once\ninline unsigned long blink_rate() { return 250; }\n");
        write_tree_file(m_temp / "libraries" / "Blinker" / "library.properties",
                        "name=Blinker\nversion=1.0.0\n");
        // Drops what was logged during setup, so the first lines() of a test starts with the
        // warm-up's own first message.
        testing::LogCapture::installed().take();
    }

    // Fills WarmupRequest by position: the order here must follow the order of its fields. The
    // source and the signature are moved in, and both may be absent, which asks for a board-only
    // warm-up.
    WarmupRequest request(std::optional<std::string> source, std::optional<std::string> signature,
                          runtime::WatchReceiver<bool> cancel,
                          CompileProfileKind profile = CompileProfileKind::release) {
        return {std::move(source), std::move(signature),
                m_sysroot,         *fqbn::BoardTarget::decode(k_uno),
                std::move(cancel), 3,
                profile,           m_cache};
    }

    Result<void> warm_up(std::optional<std::string> source = std::nullopt,
                         std::optional<std::string> signature = std::nullopt) {
        // Subscribes anew for each call, so one test can run several warm-ups and all of them
        // follow m_cancel.
        return run_warmup_build(request(std::move(source), std::move(signature), m_cancel.subscribe()));
    }

    // The warm-up's lines, "[LEVEL] message".
    std::vector<std::string> lines() {
        // Taking the records empties the capture, including those of other targets that are
        // filtered out here. Each call therefore returns only what was logged since the last one,
        // and a test that needs the lines twice must keep them.
        std::vector<std::string> kept;
        for (const auto& record : testing::LogCapture::installed().take()) {
            if (record.target == "zarn_core::builder::demo") {
                kept.push_back(testing::level_and_message(record));
            }
        }
        return kept;
    }

    // The same name serves for the build folder, the sketch folder, the .ino file in it and the
    // folder of the published Core.
    std::string name() const {
        return build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), "rel");
    }
    fs::path build_folder() const { return m_cache / "build" / name(); }
    fs::path sketch_folder() const { return m_cache / name(); }
    // Puts the board's cache key between prefix and suffix: "warmup_meta_" and ".json" give
    // warmup_meta_, the key, then _rel.json. An empty suffix gives the success marker, which has
    // no extension.
    fs::path metadata(std::string_view prefix, std::string_view suffix) const {
        return m_cache / "metadata" /
               fmt::format("{}{}_rel{}", prefix, build_cache::fqbn_cache_key_of(k_board), suffix);
    }
    // Computed again from the toolchain root on each call, so it describes the root as it is at
    // that moment.
    CoreCacheIdentity expected() const {
        return expected_core_cache_identity(m_sysroot.root, k_board, CompileProfileKind::release);
    }

    // Must stay the first member: the initializers of m_temp_folder and m_cache read it, and
    // members are destroyed in reverse order, so the folder outlives the environment setting that
    // points into it.
    testing::TempDir m_temp;
    // Our arduino-cli keeps compiled Cores below the temporary folder: each test has its own, and the
    // next test's folder is made where the process's own temporary folder is.
    testing::ScopedEnvironment m_temp_folder{"TMPDIR", make_folder(m_temp / "tmp")};
    sysroot::Sysroot m_sysroot;
    // Only a path at first; the fixture does not create the folder, so the first warm-up starts
    // without a cache.
    fs::path m_cache = m_temp / "ZARN_Builds";
    // Starts as false, meaning not cancelled. A test that sends true must send false again before
    // another warm-up is meant to run through.
    runtime::WatchSender<bool> m_cancel{false};
};

TEST_F(UnoWarmup, ABoardOnlyWarmUpPreparesTheCoreAndTheNextOneSkips) {
    ASSERT_TRUE(warm_up());
    const std::vector<std::string> first = lines();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "[INFO] [Warmup:rel] Starting background pre-build for FQBN: arduino:avr:uno");
    ASSERT_TRUE(first.back().starts_with("[INFO] [Warmup:rel] SUCCESS for arduino:avr:uno in "))
        << first.back();
    EXPECT_TRUE(first.back().ends_with("s - cache prepared")) << first.back();

    // Without a source the warm-up compiles the blank sketch, and for the same reason the metadata
    // below has no source hash and no meta_ file is written.
    EXPECT_EQ(read_file(sketch_folder() / (name() + ".ino")), k_blank_sketch);
    EXPECT_TRUE(core_cache::has_core_cache_identity(build_folder(), expected()));
    EXPECT_EQ(read_file(metadata("warmup_success_", "")), "ready");
    const auto meta = documents::deserialize_warmup_cache_meta(read_file(metadata("warmup_meta_", ".json")));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->source_code_hash, std::nullopt);
    EXPECT_TRUE(meta->dependency_content_signature.has_value());
    EXPECT_FALSE(fs::exists(metadata("meta_", ".json")));
    // Besides the build folder, the Core is also published under the toolchain root, where it
    // survives the deletion of the build cache.
    EXPECT_TRUE(fs::is_regular_file(m_sysroot.root / "prebuilt_cores" / name() / "core" / "core.a"));

    ASSERT_TRUE(warm_up());
    const std::vector<std::string> second = lines();
    // Exactly two lines, the start and the skip: any further message would mean that the second
    // run did more than check the cache.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(
        second[1].starts_with("[INFO] [Warmup:rel] Core already cached for arduino:avr:uno, skipping (took "))
        << second[1];
}

// The second warm-up of a board whose uploads are certified for shared-fast: it builds that profile's
// own Core in its own folder, beside the first profile's.
TEST_F(UnoWarmup, ASharedFastWarmUpPreparesItsOwnCoreBesideTheQuickFastOne) {
    // Both rounds share one m_cache, so the profiles can only stay apart through their folder
    // names and Core identities.
    for (const CompileProfileKind profile : {CompileProfileKind::quick_fast, CompileProfileKind::shared_fast}) {
        const std::string folder(build_services::profile_folder_name(profile));
        SCOPED_TRACE(folder);
        // Goes through request() because warm_up() always builds the release profile.
        ASSERT_TRUE(run_warmup_build(request(std::nullopt, std::nullopt, m_cancel.subscribe(), profile)));
        const std::vector<std::string> logged = lines();
        ASSERT_FALSE(logged.empty());
        EXPECT_TRUE(logged.back().starts_with("[INFO] [Warmup:" + folder + "] SUCCESS for arduino:avr:uno in "))
            << fmt::format("{}", fmt::join(logged, "\n"));
        const fs::path build =
            m_cache / "build" /
            build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), folder);
        EXPECT_TRUE(core_cache::has_core_cache_identity(
            build, expected_core_cache_identity(m_sysroot.root, k_board, profile)));
    }
}

// Follows the object cache through a full round: the warm-up must leave an entry and a proof for
// each Core row, and each provable object, once deleted, must come back from its entry with the
// same bytes.
TEST_F(UnoWarmup, PrimesOneProvenCacheEntryPerCoreRowThatRestoresByteForByte) {
    ASSERT_TRUE(warm_up());
    const auto rows = fast_relink::read_compile_commands_file(build_folder() / "compile_commands.json");
    ASSERT_TRUE(rows) << rows.error().message;
    const fast_relink::DependencyCacheScope scope{
        m_cache,
        fast_relink::fast_build_overrides_for_board(m_sysroot.root, k_board, CompileProfileKind::release),
        k_board, m_sysroot.root};
    std::vector<fast_relink::CompileCommandEntry> core_rows;
    for (const auto& row : *rows) {
        // Rows of the sketch's own units are left out; the count of the remaining rows is what the
        // log line and the number of proof files are compared with.
        if (!build_services::is_sketch_unit_entry(row)) {
            core_rows.push_back(row);
        }
    }
    // Guards the checks below against passing on an empty or nearly empty list of rows.
    ASSERT_GT(core_rows.size(), 10u);
    const std::vector<std::string> logged = lines();
    EXPECT_NE(
        std::ranges::find(logged, fmt::format("[INFO] [Warmup:rel] Primed {} dependency cache object(s) "
                                              "from warmup build",
                                              core_rows.size())),
        logged.end())
        << fmt::format("{}", fmt::join(logged, "\n"));
    std::size_t proofs = 0;
    for (const auto& file :
         fs::directory_iterator(m_cache / "dep_obj_cache" / build_cache::fqbn_cache_key_of(k_board))) {
        // Compares the end of the whole path, since extension() would return just ".json" and
        // count other JSON files too.
        proofs += file.path().string().ends_with(".proof.json") ? 1 : 0;
    }
    EXPECT_EQ(proofs, core_rows.size());

    std::size_t restorable = 0;
    for (const auto& row : core_rows) {
        SCOPED_TRACE(row.file);
        const fs::path source = build_services::resolve_entry_path(row);
        const fs::path object = *build_services::ccdb_entry_output_path(row);
        const auto entry = fast_relink::dependency_object_cache_key(scope, row, source);
        ASSERT_TRUE(entry && fs::is_regular_file(*entry));
        // replace_extension() swaps the entry's own extension for .proof.json and adds the missing
        // dot itself, so the proof lies beside its entry.
        EXPECT_TRUE(read_file(fs::path(*entry).replace_extension("proof.json"))
                        .starts_with("{\"schema_version\":3,"));
        // The platform assembles with "-flto", which leaves no LTO sections: such an object is never proven.
        const bool provable = fast_relink::object_lto_state_matches(object, row);
        restorable += provable ? 1 : 0;
        // The hash is taken before the object is deleted, and the deletion makes sure that a file
        // found there afterwards was really put back by the restore.
        const std::string built = hash::sha256_hex(read_file(object));
        fs::remove(object);
        const Result<bool> restored = fast_relink::restore_dependency_object(scope, row, source, object);
        ASSERT_TRUE(restored) << restored.error().message;
        EXPECT_EQ(*restored, provable);
        // The entry existed a few lines above in either case. So a restore that cannot prove its
        // object must also discard the entry, while a successful one keeps it for later builds.
        EXPECT_EQ(fs::exists(*entry), provable);
        if (provable) {
            EXPECT_EQ(hash::sha256_hex(read_file(object)), built);
        }
    }
    // If no object were provable, the loop would still pass, as each row is compared with its own
    // provable flag; this bound demands real restores.
    EXPECT_GT(restorable, 10u);
}

TEST_F(UnoWarmup, ADeletedCoreArchiveIsPackedAgainFromEveryCoreObject) {
    ZARN_REQUIRE_TOOL("avr-gcc-ar");
    ASSERT_TRUE(warm_up());
    const fs::path archive = build_folder() / "core" / "core.a";
    // fs::remove returns false when there was nothing to delete, so this also proves that the
    // warm-up had made the archive.
    ASSERT_TRUE(fs::remove(archive));
    std::vector<std::string> objects;
    for (const auto& file : fs::directory_iterator(build_folder() / "core")) {
        if (file.path().extension() == ".o") {
            objects.push_back(file.path().filename().string());
        }
    }
    // Directory order is unspecified, so the names are sorted to match the order in which the
    // rebuilt archive must list its members.
    std::ranges::sort(objects);
    ASSERT_GT(objects.size(), 10u);
    EXPECT_EQ(fast_relink::rebuild_core_archive(build_folder(), {}, nullptr), archive);
    auto listed = build_services::run_managed_subprocess(
        platform::process::make_command("avr-gcc-ar", {"t", archive.string()}), nullptr);
    ASSERT_TRUE(listed) << listed.error().message;
    // The "t" operation prints one member name per line. Comparing the whole output catches
    // missing, additional, repeated and reordered members alike.
    EXPECT_EQ(listed->stdout_bytes, fmt::format("{}\n", fmt::join(objects, "\n")));
}

TEST_F(UnoWarmup, ACoreFromTheCliCacheGetsItsDependencyEvidenceBeforeTheMetadata) {
    ASSERT_TRUE(warm_up());
    // A new build folder and no published Core: the Arduino CLI now takes the Core from its own cache and
    // compiles no Core file, so their dependency rules must be probed.
    fs::remove_all(m_cache);
    fs::remove_all(m_sysroot.root / "prebuilt_cores");
    // Discards the first run's messages, so that the search below can only find a line of the
    // second run.
    lines();
    ASSERT_TRUE(warm_up());
    const std::vector<std::string> logged = lines();
    const auto materialized = std::find_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("[INFO] [Warmup:rel] Materialized ") &&
               line.ends_with(" missing dependency depfile(s) for arduino:avr:uno");
    });
    ASSERT_NE(materialized, logged.end()) << fmt::format("{}", fmt::join(logged, "\n"));
    EXPECT_TRUE(logged.back().starts_with("[INFO] [Warmup:rel] SUCCESS")) << logged.back();
    const auto meta = documents::deserialize_warmup_cache_meta(read_file(metadata("warmup_meta_", ".json")));
    ASSERT_TRUE(meta) << meta.error().message;
    // The signature needs the dependency evidence of the Core files, so its presence shows that
    // the probing came before the metadata was written.
    EXPECT_TRUE(meta->dependency_content_signature.has_value());
}

TEST_F(UnoWarmup, OnlyAPortableFastWarmUpRecordsItsResponseFilesBeforeTheCompile) {
    // A helper that restores nothing: these tests watch the manifest, not the restore.
    const fs::path helper = m_temp / "helper" / "corvane";
    // The script has no commands and exits with status 0. It needs the execute permission set
    // below to be usable as a program.
    write_tree_file(helper, "#!/bin/sh\n");
    fs::permissions(helper, fs::perms::owner_all);
    (void)prebuild_restore::record_prebuild_helper_executable(helper);
    // Checks that the helper in effect is this test's own, because recording it returns a result
    // that is ignored here.
    ASSERT_EQ(prebuild_restore::prebuild_helper_executable(), helper);

    // The release run comes first as the counterpart: with the same helper recorded it must leave
    // no manifest and log nothing about the guard.
    ASSERT_TRUE(warm_up());
    EXPECT_FALSE(fs::exists(pipeline::prebuild_restore_manifest_name(build_folder())));
    for (const std::string& line : lines()) {
        EXPECT_EQ(line.find("prebuild response guard"), std::string::npos) << line;
    }

    ASSERT_TRUE(run_warmup_build(
        request(std::nullopt, "signature-1", m_cancel.subscribe(), CompileProfileKind::portable_fast)));
    const fs::path portable =
        m_cache / "build" / build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), "pfast3");
    const std::string manifest = read_file(pipeline::prebuild_restore_manifest_name(portable));
    const std::vector<std::string> logged = lines();
    // The signature handed to the request serves as a mark here: finding it in the manifest ties
    // that file to this very warm-up.
    EXPECT_NE(manifest.find("signature-1"), std::string::npos) << fmt::format("{}", fmt::join(logged, "\n"));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("[INFO] [Warmup:pfast3] Portable prebuild response guard prepared ") &&
               line.ends_with(" verified file(s)");
    }));
}

// Changes one input at a time and asks the metadata check again: the source text, the success
// marker, a header that was read and the Core archive. Each change is undone before the next one,
// so a refusal can only come from the input under test; the archive goes last because it is not
// put back.
TEST_F(UnoWarmup, AKnownSketchIsSeededForExactMatchWhileWhatItReadIsUnchanged) {
    ASSERT_TRUE(warm_up(std::string(k_known_sketch), "signature-1"));
    ASSERT_TRUE(lines().back().starts_with("[INFO] [Warmup:rel] SUCCESS"));

    // The compiled sketch keeps its CRLF line ends, whereas the backup is stored with normalized
    // ones. Both comparisons would be the same if the sketch had plain line feeds.
    EXPECT_EQ(read_file(sketch_folder() / (name() + ".ino")), k_known_sketch);
    EXPECT_EQ(read_file(metadata("backup_", ".ino")), normalize_line_endings(k_known_sketch));
    const auto meta = documents::deserialize_build_meta(read_file(metadata("meta_", ".json")));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_TRUE(meta->success);
    EXPECT_EQ(meta->build_signature, "signature-1");
    EXPECT_TRUE(meta->dependency_content_signature.has_value());
    ASSERT_TRUE(meta->artifact_manifest.has_value());
    EXPECT_EQ(meta->artifact_manifest->primary_relative_path, name() + ".ino.elf");
    EXPECT_TRUE(fs::is_regular_file(m_sysroot.root / "prebuilt_cores" / name() / "snapshot_meta.json"));

    const std::string hash = normalized_text_sha256_hex(k_known_sketch);
    // Looks at the disk anew on each call, with only the source hash as a parameter, so the calls
    // below differ just by what was changed between them.
    const auto matches = [&](std::string_view source_hash) {
        return warmup_cache_meta_matches(metadata("warmup_meta_", ".json"), metadata("warmup_success_", ""),
                                         build_folder(), k_uno, CompileProfileKind::release, source_hash,
                                         expected(), m_sysroot.root, nullptr);
    };
    EXPECT_TRUE(matches(hash));
    EXPECT_FALSE(matches(normalized_text_sha256_hex("void setup() {}\nvoid loop() {}\n")));
    fs::rename(metadata("warmup_success_", ""), m_temp / "marker");
    EXPECT_FALSE(matches(hash));
    fs::rename(m_temp / "marker", metadata("warmup_success_", ""));
    // A header the build read changes: the metadata no longer describes the build folder.
    const fs::path header = m_temp / "libraries" / "Blinker" / "src" / "Blinker.h";
    const std::string original = read_file(header);
    // Even an added comment line must count as a change, although it compiles to the same code.
    write_tree_file(header, original + "// changed\n");
    EXPECT_FALSE(matches(hash));
    write_tree_file(header, original);
    // The header was written again, so it has a new modification time but its old text. A match
    // here means that the content decides, not the time.
    EXPECT_TRUE(matches(hash));

    ASSERT_TRUE(warm_up(std::string(k_known_sketch), "signature-1"));
    const std::vector<std::string> again = lines();
    // The start line and the skip line only; a compile would have logged more.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[1].starts_with(
        "[INFO] [Warmup:rel] Exact code/dependency cache already ready for arduino:avr:uno, skipping (took "))
        << again[1];

    // Metadata, marker and sources all still fit, yet without the archive there is nothing to
    // reuse, so the check must refuse.
    fs::remove(build_folder() / "core" / "core.a");
    EXPECT_FALSE(matches(hash));
}

TEST_F(UnoWarmup, AFailedCompileIsOnlyLogged) {
    // The warm-up returns success although the sketch cannot compile: a failed background build is
    // reported in the log and not to the caller.
    ASSERT_TRUE(
        warm_up("// zarn_canonical_prewarm=1\nvoid setup() { this_is_not_declared(); }\nvoid loop() {}\n"));
    const std::vector<std::string> logged = lines();
    ASSERT_TRUE(logged.back().starts_with("[WARN] [Warmup:rel] FAILED for arduino:avr:uno in "))
        << logged.back();
    EXPECT_NE(logged.back().find("this_is_not_declared"), std::string::npos) << logged.back();
    // The compiler's message is short, so the note about bounded standard error must be absent.
    EXPECT_EQ(logged.back().find("[stderr bounded at"), std::string::npos) << logged.back();
    // A build folder stays only with a Core in it.
    EXPECT_EQ(fs::exists(build_folder()), fs::exists(build_folder() / "core" / "core.a"));
    EXPECT_FALSE(fs::exists(metadata("warmup_success_", "")));
}

// The board is an option value on the Arduino CLI's command line: menu options that are no key=value
// items of the CLI's strict form are refused before anything is started.
TEST_F(UnoWarmup, MenuOptionsTheCommandLineWouldRefuseStartNoCompile) {
    // Each refusal names the first bad item after splitting at the commas. For "a=1,,b=2" the
    // items are a=1, an empty one and b=2, so the message ends right after the colon and space.
    const struct {
        std::string_view board;
        std::string_view refusal;
    } rows[] = {
        {"arduino:avr:uno:cpu", "warm-up refused an invalid FQBN: invalid config option: cpu"},
        {"arduino:avr:uno:cpu=a=b", "warm-up refused an invalid FQBN: invalid config option: cpu=a=b"},
        {"arduino:avr:uno:a=1,,b=2", "warm-up refused an invalid FQBN: invalid config option: "},
        {"arduino:avr:uno:a=1,..=2", "warm-up refused an invalid FQBN: invalid config option: ..=2"},
        {"arduino:avr:uno:a=.", "warm-up refused an invalid FQBN: invalid config option: a=."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.board);
        WarmupRequest refused = request(std::nullopt, std::nullopt, m_cancel.subscribe());
        // decode() accepts these boards, so the refusal tested here comes from the warm-up itself.
        // The request is built for the Uno first and only its board is replaced.
        refused.board = fqbn::BoardTarget::decode(row.board).value();
        const Result<void> outcome = run_warmup_build(std::move(refused));
        // Unlike a failed compile, a refused board is returned to the caller as an error.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, row.refusal);
        // Also empties the log for the next row.
        for (const std::string& line : lines()) {
            EXPECT_FALSE(line.starts_with("[WARN] [Warmup:rel] FAILED")) << line;
        }
    }
}

// The cases run in order on one fixture and leave their files behind for the checks after the
// loop. The case that deletes the Arduino CLI has to be last, as nothing puts the program back.
TEST_F(UnoWarmup, SkipsAndCancelBeforeTheCompileStartNoProcess) {
    struct Case {
        std::string_view label;
        std::function<void()> prepare;
        // The lines after the start message, compared in full, so an additional message fails the
        // case.
        std::vector<std::string> expected_after_start;
    };
    const std::vector<Case> cases = {
        {"forced rebuild pending",
         [&] {
             write_tree_file(build_cache::force_rebuild_marker_path(m_cache, k_board), "force-rebuild-v1");
         },
         {"[INFO] [Warmup:rel] Skipped for arduino:avr:uno because a forced rebuild is pending"}},
        {"stale Core, then cancelled before the compile",
         [&] {
             // Makes a folder that looks finished, with an archive, metadata and a "ready" marker,
             // but whose archive does not fit the Core identity. The upper-case .INO checks that
             // stray sketches are found regardless of case.
             write_tree_file(build_folder() / "core" / "core.a", "not the archive the identity names");
             write_tree_file(metadata("meta_", ".json"), "{}");
             write_tree_file(metadata("warmup_success_", ""), "ready");
             write_tree_file(sketch_folder() / "old.INO", "void f() {}\n");
             write_tree_file(sketch_folder() / "notes.txt", "kept");
             // Sent before the warm-up subscribes, so the build must look at the current value and
             // not wait for a change.
             m_cancel.send(true);
         },
         {"[INFO] [Warmup:rel] Removed stale core cache identity for arduino:avr:uno",
          "[INFO] [Warmup] Canceled before spawn for arduino:avr:uno"}},
        {"no managed arduino-cli",
         [&] { fs::remove(m_sysroot.root / "bin" / "arduino-cli"); },
         {"[WARN] [Warmup:rel] Skipped for arduino:avr:uno because the managed Arduino CLI is unavailable or "
          "unsafe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        ASSERT_TRUE(warm_up());
        std::vector<std::string> logged = lines();
        // Erasing the first element of an empty vector is undefined, so an empty log has to stop
        // the test here.
        ASSERT_FALSE(logged.empty());
        logged.erase(logged.begin());
        EXPECT_EQ(logged, c.expected_after_start);
        // Undoes the first two cases. fs::remove merely returns false when there is no marker, so
        // the line suits cases that made none.
        fs::remove(build_cache::force_rebuild_marker_path(m_cache, k_board));
        m_cancel.send(false);
    }
    // The stale Core went with its metadata; the stray sketch went, other files stayed.
    EXPECT_TRUE(fs::is_directory(build_folder()));
    EXPECT_TRUE(fs::is_empty(build_folder()));
    EXPECT_FALSE(fs::exists(metadata("meta_", ".json")));
    EXPECT_FALSE(fs::exists(metadata("warmup_success_", "")));
    EXPECT_FALSE(fs::exists(sketch_folder() / "old.INO"));
    EXPECT_TRUE(fs::exists(sketch_folder() / "notes.txt"));
    // Command lines of processes started for this fixture would name its temporary folder, so no
    // match means that none is left running.
    EXPECT_TRUE(testing::processes_naming(m_temp.path().string()).empty());
}

// Runs the warm-up on a second thread, waits until a compiler is at work, cancels, and then checks
// that no process, failure message or half-reported result remains.
TEST_F(UnoWarmup, CancellingDuringTheCompileKillsTheWholeProcessTree) {
    Result<void> result;
    // The thread writes result and the test reads it only after join(), so the variable needs no
    // lock.
    std::jthread warmup([&] {
        // Unlike k_known_sketch this source has no zarn_canonical_prewarm line; the last check of
        // the test finds it reduced to its include and two empty functions.
        result =
            run_warmup_build(request("#include <Blinker.h>\nvoid setup() {}\nvoid loop() { blink_rate(); }\n",
                                     std::nullopt, m_cancel.subscribe()));
    });
    // Wait until the Arduino CLI runs a compiler of its own for this build.
    const std::string build = build_folder().string();
    const bool compiling = testing::eventually([&] {
        for (const pid_t pid : testing::processes_naming(build)) {
            const std::string cmdline = testing::command_line_of(pid);
            // The arguments are separated by NUL characters, so this keeps the program name alone.
            // The Arduino CLI also names the build folder, and its other arguments must not be
            // taken for a running compiler. "avr-g" fits both avr-gcc and avr-g++.
            if (cmdline.substr(0, cmdline.find('\0')).find("avr-g") != std::string::npos) {
                return true;
            }
        }
        return false;
    });
    // Cancels and joins even when no compiler was seen; the assertion comes after, so the thread
    // is never left running by an early return.
    m_cancel.send(true);
    warmup.join();
    ASSERT_TRUE(compiling) << "no compiler was seen running";
    ASSERT_TRUE(result) << result.error().message;

    // Killed processes may take a moment to go away; none may stay.
    EXPECT_TRUE(testing::eventually([&] { return testing::processes_naming(m_temp.path().string()).empty(); },
                                    std::chrono::seconds(10)));
    const std::vector<std::string> logged = lines();
    EXPECT_EQ(logged.back(), "[INFO] [Warmup] Canceled and stopped for arduino:avr:uno");
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    }
    // A cancelled build keeps its folder, whereas a failed one without a Core loses it.
    EXPECT_TRUE(fs::is_directory(build_folder()));
    // Not the sketch itself: only its includes and empty functions were to be compiled.
    EXPECT_EQ(read_file(sketch_folder() / (name() + ".ino")),
              "#include <Blinker.h>\n\nvoid setup() {}\nvoid loop() {}\n");
}

// A stand-in for the managed CLI that fails after printing a given amount to standard error.
TEST_F(UnoWarmup, AFailureLogsTheNewestStandardErrorAndSaysWhenItWasBounded) {
    struct Case {
        std::string_view script;
        std::string tail;
        std::string_view note;
    };
    const Case cases[] = {
        {"head -c 1000 /dev/zero | tr '\\0' 'x' >&2; printf '\\nlast words\\n' >&2; echo ignored",
         std::string(488, 'x') + "\nlast words", ""},
        {"printf '  first line\\nsecond line\\n' >&2", "first line\nsecond line", ""},
        {"head -c 3000000 /dev/zero | tr '\\0' 'y' >&2; printf 'the end' >&2",
         std::string(493, 'y') + "the end",
         " [stderr bounded at 2097152 bytes; total drained 3000007 bytes]"},
    };
    const fs::path cli = m_sysroot.root / "bin" / "arduino-cli";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        fs::remove(cli);
        write_tree_file(cli, fmt::format("#!/bin/sh\n{}\nexit 3\n", c.script));
        fs::permissions(cli, fs::perms::owner_all);
        // Succeeds although the script exits with 3, as a failed build is only logged.
        ASSERT_TRUE(warm_up());
        // Copies the string, because the vector returned by lines() is gone at the end of the
        // statement.
        const std::string failure = lines().back();
        const std::string prefix = "[WARN] [Warmup:rel] FAILED for arduino:avr:uno in ";
        ASSERT_TRUE(failure.starts_with(prefix)) << failure;
        // The elapsed time varies, so the text is cut after the "s:" that ends it. The search
        // starts behind the prefix, and the 2 skips those two characters.
        const std::string after_time = failure.substr(failure.find("s:", prefix.size()) + 2);
        EXPECT_EQ(after_time, fmt::format("{} {}", c.note, c.tail));
    }
    // None of the scripts makes a Core, so the build folder must not stay.
    EXPECT_FALSE(fs::exists(build_folder()));
}

}  // namespace
}  // namespace zarn::engine::pipeline::warm_up
