/*
 * Runs capture, comparison, verification and manifest commit against a fixture build on disk. The
 * fixture captures a baseline as it is constructed; a test then changes the inputs, the manifest
 * or a file and looks at the error that results. Errors are mostly compared as display text, which
 * ties the tests to the exact labels and messages of the comparison.
 */
#include "engine/native_relink/samd/baseline.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "engine/native_relink/samd/build_fixture_for_tests.hpp"
#include "engine/native_relink/samd/state_files.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;
using documents::SamdNativeRelinkManifest;
using Kind = SamdNativeRelinkErrorKind;

// Every environment difference is expected to give this one error, whichever part differs.
const SamdNativeRelinkError k_other_environment{
    Kind::InvalidManifest, "current Release environment differs from the authenticated baseline"};

// The label has to match the one listed in compare_samd_release_environment, for example "HEX"
// gives "HEX content identity changed".
SamdNativeRelinkError changed(std::string_view label) {
    return {Kind::DirtyBuild, std::string(label) + " content identity changed"};
}

// A captured baseline of the fixture SAMD build, set against the build as a later request finds it.
class SamdEnvironmentFixture : public SamdBuildFixture {
public:
    // The capture finishes before a test body can change anything, so the manifest describes the
    // untouched build. A failed capture makes value() throw instead of leaving an empty manifest.
    SamdEnvironmentFixture() : inputs(release_inputs()), committed(capture_samd_baseline(inputs).value()) {}

    void rewrite(const fs::path& file, std::string_view bytes) { testing::write_file(file, bytes); }

    // Must stay declared before committed: members are initialised in this order, and the capture
    // reads inputs.
    SamdReleaseInputs inputs;
    SamdNativeRelinkManifest committed;
};

// The fixture is kept apart from the gtest class so that a test body can also create further
// instances of it.
class SamdEnvironment : public ::testing::Test, public SamdEnvironmentFixture {};

TEST_F(SamdEnvironment, FixtureSamdCoreAnotherEnvironmentIsRefusedBeforeAnyFileAndAChangedFileByItsLabel) {
    struct Case {
        std::string name;
        std::function<void(SamdEnvironmentFixture&)> change;
        SamdNativeRelinkError error;
    };
    // The rows come in two groups. Those expecting k_other_environment change an input, a manifest
    // field, a tool or the set of compiled units; the rest rewrite one bound file and expect its
    // label.
    const std::vector<Case> cases{
        {"another canonical build folder",
         [](auto& e) { e.committed.canonical_build_dir = (e.temp / "builds" / "b2").string(); },
         k_other_environment},
        {"another toolchain generation", [](auto& e) { ++e.inputs.access.toolchain_identity_generation; },
         k_other_environment},
        {"another project name", [](auto& e) { e.inputs.project_name = "Other.ino"; }, k_other_environment},
        {"another dependency signature",
         [](auto& e) { e.inputs.dependency_content_signature = "dependencies "; }, k_other_environment},
        {"another argument of the compile command",
         [](auto& e) { e.inputs.commands[0].argv.insert(e.inputs.commands[0].argv.begin() + 1, "-g"); },
         k_other_environment},
        // Same name, other program: a command identity, not a content change.
        {"another objcopy program",
         [](auto& e) {
             // The mode is set after the rewrite so that the replacement is an executable program,
             // whatever mode the write leaves.
             e.rewrite(e.bin_dir / "arm-none-eabi-objcopy", "#!/bin/sh\nexit 0\n");
             ::chmod((e.bin_dir / "arm-none-eabi-objcopy").c_str(), 0755);
         },
         k_other_environment},
        // The database file changed too; its counts are compared first.
        {"another Core unit in the compile database",
         [](auto& e) {
             e.rewrite(e.platform / "cores" / "arduino" / "wiring.c", "void init() {}\n");
             // Doubled braces print as single ones in a format string. The database lists the
             // sketch and two Core units, so it reads without error as 3 entries, 1 sketch and 2
             // Core, and the refusal comes from comparing the counts.
             e.rewrite(e.inputs.ccdb_path,
                       fmt::format("[{{\"directory\": \"{0}\", \"arguments\": [\"cc\"], \"file\": "
                                   "\"{0}/sketch/Blink.ino.cpp\"}},"
                                   "{{\"directory\": \"{0}\", \"arguments\": [\"cc\"], \"file\": \"{1}\"}},"
                                   "{{\"directory\": \"{0}\", \"arguments\": [\"cc\"], \"file\": \"{2}\"}}]",
                                   e.build.string(), (e.platform / "cores" / "arduino" / "main.cpp").string(),
                                   (e.platform / "cores" / "arduino" / "wiring.c").string()));
         },
         k_other_environment},
        {"one byte of the sketch object",
         [](auto& e) {
             e.rewrite(e.inputs.sketch_object_path, "sketch/Blink.ino.cpp.o of the full builD\n");
         },
         changed("sketch object")},
        {"a longer Core archive",
         [](auto& e) { e.rewrite(e.inputs.core_archive_path, "core/core.a of the full build, rebuilt\n"); },
         changed("Core archive")},
        {"another HEX image", [](auto& e) { e.rewrite(e.inputs.hex_path, ":00000001FF\n"); }, changed("HEX")},
        {"another CMSIS archive", [](auto& e) { e.rewrite(e.inputs.cmsis_archive_path, "!<arch>\nmore\n"); },
         changed("CMSIS archive")},
        {"another linker script",
         [](auto& e) { e.rewrite(e.inputs.linker_script_path, "MEMORY { FLASH }\n"); },
         changed("linker script")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own build and baseline, so changes do not add up from one row to the
        // next.
        SamdEnvironmentFixture fresh;
        c.change(fresh);
        const auto compared = compare_samd_release_environment(fresh.inputs, fresh.committed);
        // error() may be read only when there is no value, so the test has to stop here if the
        // comparison passed.
        ASSERT_FALSE(compared);
        EXPECT_EQ(display_text(compared.error()), display_text(c.error));
    }
    // A bound file that cannot be read fails as its identity does.
    fs::remove(inputs.map_path);
    const auto missing = compare_samd_release_environment(inputs, committed);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::MissingFile) << missing.error().message;
}

TEST_F(SamdEnvironment, FixtureSamdCoreTheSameBuildComparesEqualHoweverItsFolderIsWritten) {
    const fs::path canonical = fs::canonical(build);
    // The trailing slash stands for another spelling of the same folder. The comparison takes the
    // path key of both sides, so the two spellings must count as equal.
    for (const std::string& written : {canonical.string(), canonical.string() + "/"}) {
        SCOPED_TRACE(written);
        committed.canonical_build_dir = written;
        // Rewriting a file with its own bytes binds nothing new.
        rewrite(inputs.sketch_object_path, testing::read_file(inputs.sketch_object_path));
        const auto compared = compare_samd_release_environment(inputs, committed);
        ASSERT_TRUE(compared) << compared.error().message;
        // The result is the folder resolved from the inputs, not the text in the manifest, so it
        // has no trailing slash in either round.
        EXPECT_EQ(*compared, canonical);
    }
}

TEST_F(SamdEnvironment, FixtureSamdCoreVerificationRemovesStaleUploadArtifactsOfAnUnchangedBuild) {
    const fs::path stale = build / "Blink.ino.with_bootloader.hex";
    rewrite(stale, ":00000001FF\n");
    // The stale file is not bound by the manifest, so the comparison alone passes with it present,
    // and its removal is the work of the verification that follows.
    ASSERT_TRUE(compare_samd_release_environment(inputs, committed));
    const auto verified = verify_samd_build_environment(committed, inputs);
    EXPECT_TRUE(verified) << verified.error().message;
    EXPECT_FALSE(fs::exists(stale));

    // A changed build keeps what the comparison refused before any removal.
    rewrite(stale, ":00000001FF\n");
    // The BIN is a bound file, so the comparison inside the verification now fails and the removal
    // after it is not reached.
    rewrite(inputs.bin_path, "other image\n");
    EXPECT_EQ(display_text(verify_samd_build_environment(committed, inputs).error()),
              display_text(changed("BIN")));
    EXPECT_TRUE(fs::exists(stale));
}

TEST_F(SamdEnvironment, FixtureSamdCoreManifestCommitWritesOnlyTheBackupItsManifestNames) {
    // The folder is created first so that the emptiness check below has something to look at.
    fs::create_directories(inputs.state_root);
    const fs::path other_case = inputs.state_root / "Native_relink_source_k_rel.ino";
    struct Case {
        std::string name;
        fs::path backup;
        std::string source;
    };
    // Each row gets one thing wrong, the path or the bytes, and leaves the other as captured.
    const std::vector<Case> refused{
        {"a name differing in letter case", other_case, std::string(k_fixture_sketch)},
        {"one more trailing newline", inputs.source_backup_path, std::string(k_fixture_sketch) + "\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto committing = commit_samd_manifest(committed, inputs, inputs.state_root,
                                                     inputs.manifest_path, c.backup, c.source);
        ASSERT_FALSE(committing);
        EXPECT_EQ(display_text(committing.error()),
                  "InvalidManifest: source backup path or bytes differ from captured baseline");
        // An empty folder shows that the refusal came before anything was written, the backup
        // included.
        EXPECT_TRUE(fs::is_empty(inputs.state_root));
    }

    const auto unchanged_build =
        commit_samd_manifest(committed, inputs, inputs.state_root, inputs.manifest_path,
                             inputs.source_backup_path, k_fixture_sketch);
    ASSERT_TRUE(unchanged_build) << unchanged_build.error().message;
    // Reading the manifest back must give a value equal to the captured one, so no field may be
    // lost or altered on its way through the file.
    EXPECT_EQ(read_samd_manifest(inputs.manifest_path).value().first, committed);
    EXPECT_EQ(testing::read_file(inputs.source_backup_path), k_fixture_sketch);

    // A build that changed since its capture gets no manifest, and the previous one stays.
    const std::string previous = testing::read_file(inputs.manifest_path);
    // The inputs and the backup stay as they were in the successful commit, so the rewritten ELF
    // is what makes this one fail.
    rewrite(inputs.elf_path, "another program\n");
    EXPECT_EQ(display_text(commit_samd_manifest(committed, inputs, inputs.state_root, inputs.manifest_path,
                                                inputs.source_backup_path, k_fixture_sketch)
                               .error()),
              display_text(changed("ELF")));
    // Comparing the bytes shows that the failed commit neither replaced nor truncated the manifest
    // already there.
    EXPECT_EQ(testing::read_file(inputs.manifest_path), previous);
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
