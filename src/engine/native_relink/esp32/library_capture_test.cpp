/*
 * Runs capture, replay and seal over the build that the fixture lays out on disk, with no compiler
 * or linker involved. The replay tests first take a committed manifest with
 * resolve_evidence_from_ccdb, then edit files to imitate a rebuild, and hand both the manifest and
 * a new identity to the replay. A seal follows only after a replay, whose result it consumes.
 * Refusals are checked on the full error text, kind and message together, so a refusal for another
 * reason fails the test.
 */
#include "engine/native_relink/esp32/library_capture.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/native_relink/esp32/evidence_summary.hpp"
#include "engine/native_relink/esp32/release_build_fixture_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

using testing::Esp32FixtureReleaseBuild;

TEST_F(Esp32FixtureReleaseBuild, CaptureRecordsTheWholeGraphAndCommitsIt) {
    auto capture = capture_esp32_library_evidence(identity());
    ASSERT_TRUE(capture.has_value()) << capture.error().text();
    const auto& manifest = capture->manifest;
    EXPECT_EQ(manifest.library_roots.size(), 1U);
    EXPECT_EQ(manifest.library_roots[0].file_count.value, 3U);
    EXPECT_EQ(manifest.library_units.size(), 1U);
    EXPECT_EQ(manifest.sketch.dependencies.size(), 3U);
    EXPECT_EQ(manifest.native_link.response_files.size(), 1U);
    // The order counts here, not only the membership: the sketch object comes before the library
    // object.
    EXPECT_EQ(manifest.ordered_link_inputs,
              (std::vector<std::string>{(build() / "sketch/s.ino.cpp.o").string(), (build() / "libraries/A/A.cpp.o").string()}));
    EXPECT_EQ(capture->core_dependencies.unique_dependencies.size(), 2U);

    const fs::path manifest_path = m_root / "meta/esp32_library_relink_board_release.json";
    fs::create_directories(manifest_path.parent_path());
    // The load that follows reads this same path with the digest from the summary, so the equality
    // covers the whole trip through the file and not just the manifest in memory.
    auto summary = summarize_esp32_library_evidence(manifest_path, manifest);
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    EXPECT_EQ(*load_esp32_library_manifest(manifest_path, summary->manifest_sha256), manifest);
}

TEST_F(Esp32FixtureReleaseBuild, ASketchOnlyEditReplaysAndSealsTheCommittedEvidence) {
    const auto committed = resolve_evidence_from_ccdb(identity());
    ASSERT_TRUE(committed.has_value()) << committed.error().text();
    // A one-line change: the same includes, so the depfile and every other file stay as they were.
    write_tree_file(build() / "sketch/s.ino.cpp", "#include <A.h>\nvoid setup() { a(); }\n");
    // The object has to be written by hand because nothing compiles the edited source.
    write_tree_file(build() / "sketch/s.ino.cpp.o", "object of the edited sketch\n");
    auto replay = replay_esp32_library_sketch(*committed, identity());
    ASSERT_TRUE(replay.has_value()) << replay.error().text();
    EXPECT_EQ(replay->sealed_link.arguments, committed->native_link.argv);
    EXPECT_EQ(replay->sealed_link.executable, m_root / "tools/bin/standin-ld");
    // The changed source digest shows that the replay read the edited file again; the unchanged
    // library units show that the edit did not spread beyond the sketch.
    EXPECT_NE(replay->capture.manifest.sketch.source.sha256, committed->sketch.source.sha256);
    EXPECT_EQ(replay->capture.manifest.library_units, committed->library_units);

    // Takes the place of the link between replay and seal, so the seal has to accept an ELF file
    // that is newer than the replay. The octal escape ends after three digits; a hexadecimal one
    // would also take in the E that follows.
    write_tree_file(build() / "s.elf", "\177ELF relinked\n");
    // The replay is moved into the seal, so it must not be read after this call.
    auto sealed = seal_esp32_final_refresh(*std::move(replay));
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
    // The sealed manifest carries the edited object, 28 bytes long, and not the committed one.
    EXPECT_EQ(sealed->sketch.object.size, std::string("object of the edited sketch\n").size());
}

TEST_F(Esp32FixtureReleaseBuild, ReplayRefusesEveryChangeASketchOnlyRebuildCannotAbsorb) {
    const auto committed = resolve_evidence_from_ccdb(identity());
    ASSERT_TRUE(committed.has_value()) << committed.error().text();
    const std::string immutable = "EvidenceMismatch: immutable ESP32 library/Core/link evidence changed during sketch replay";
    // Each change is made on its own and undone after, so that every row meets the committed state.
    struct Row {
        const char* name;
        fs::path file;
        std::string changed;
        std::string error;
    };
    // The rows reach the evidence by different ways: a library tree, the linker executable, a Core
    // header, and two response files whose content changes while their names stay the same. All
    // must end in the same mismatch.
    const std::vector<Row> rows = {
        {"a library file changed", m_root / "lib/A/src/A.h", "int a(); // edited\n", immutable},
        {"another linker", m_root / "tools/bin/standin-ld", "#!/bin/sh\n# v2\n", immutable},
        {"a Core header changed", m_root / "platform/cores/esp32/Arduino.h", "// v2\n", immutable},
        {"a link flag changed", build() / "link.rsp", "-lm\n", immutable},
        {"a compile flag changed", build() / "flags.rsp", "-O2\n", immutable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string kept = zarn::testing::read_file(row.file);
        write_tree_file(row.file, row.changed);
        auto replay = replay_esp32_library_sketch(*committed, identity());
        // The replay has finished reading by now, so the file is restored before the checks; a
        // wrong error text in one row then can't disturb the next.
        write_tree_file(row.file, kept);
        // This must stop the test on an accepted replay, since error() may not be called on a
        // result that holds a value.
        ASSERT_FALSE(replay.has_value());
        EXPECT_EQ(replay.error().text(), row.error);
    }
    // Every file was rewritten with its old content, so this shows that a later write time alone
    // does not cause a refusal.
    EXPECT_TRUE(replay_esp32_library_sketch(*committed, identity()).has_value());
    // The link points to a file inside the same library root and is refused all the same, with its
    // own error and not the general mismatch. It is never removed, so this step has to come last.
    fs::create_symlink(m_root / "lib/A/src/A.h", m_root / "lib/A/src/B.h");
    EXPECT_EQ(replay_esp32_library_sketch(*committed, identity()).error().text(),
              "UnsafePath: library tree contains a symlink or reparse entry: " + (m_root / "lib/A/src/B.h").string());
}

TEST_F(Esp32FixtureReleaseBuild, ChangedLinkOrderIsRefusedByTheCapture) {
    Esp32LibraryCaptureIdentity swapped = identity();
    // Only the list of inputs is swapped; the link argv keeps its order, so the two disagree.
    std::swap(swapped.ordered_link_inputs[0], swapped.ordered_link_inputs[1]);
    EXPECT_EQ(capture_esp32_library_evidence(swapped).error().text(),
              "AmbiguousGraph: native link argv object order differs from the sealed object graph");
    Esp32LibraryCaptureIdentity escaped = identity();
    // The build folder lies outside this single root, and the error names that folder.
    escaped.working_roots = {m_root / "platform"};
    EXPECT_EQ(capture_esp32_library_evidence(escaped).error().text(),
              "PathEscape: CCDB working directory escaped managed roots: " + build().string());
    Esp32LibraryCaptureIdentity blank = identity();
    // Two spaces and not an empty string, so a plain empty() test would let it through.
    blank.build_signature = "  ";
    EXPECT_EQ(capture_esp32_library_evidence(blank).error().text(),
              "InvalidInput: capture identity is incomplete or is not ESP32");
}

// The edit comes after a successful replay, so only the seal's own look at the library tree can
// catch it. The error names the library root, not the edited file.
TEST_F(Esp32FixtureReleaseBuild, SealRefusesALibraryEditedAfterTheReplay) {
    const auto committed = resolve_evidence_from_ccdb(identity());
    ASSERT_TRUE(committed.has_value()) << committed.error().text();
    auto replay = replay_esp32_library_sketch(*committed, identity());
    ASSERT_TRUE(replay.has_value()) << replay.error().text();
    write_tree_file(m_root / "lib/A/src/A.cpp", "int a() { return 2; }\n");
    EXPECT_EQ(seal_esp32_final_refresh(*std::move(replay)).error().text(),
              "EvidenceMismatch: library tree changed after the complete pre-link refresh: " + (m_root / "lib/A").string());
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
