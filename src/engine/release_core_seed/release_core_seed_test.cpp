/*
 * Drives the life of a seed on real files in a temporary folder: capture seals the `core` folder,
 * loading admits it, restoring sets the old build aside, a later proof checks the Core again and
 * the quarantine is removed. The fixture builds a valid tree together with a baseline and a
 * request that agree with it, and the tests then disturb one part and compare the exact error
 * message. Because baseline() and request() bind the object from the files on disk at the time of
 * the call, it matters whether they run before or after a change. Several tests change more than
 * one file to pin which check reports first.
 */
#include "engine/release_core_seed/release_core_seed.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::release_core_seed {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// A sealed seed over a small stand-in build: one Core object from one platform source and header,
// compiled by a stand-in compiler whose installation root holds a toolchain header.
class ReleaseCoreSeed : public ::testing::Test {
protected:
    void SetUp() override {
        // Paths written into the depfile and passed as canonical roots must share one spelling,
        // even where the temporary folder is reached through a symlink.
        m_root = fs::canonical(m_temp.path());
        write_tree_file(platform() / "cores/arduino/wiring.c", "int wiring;\n");
        write_tree_file(platform() / "cores/arduino/Arduino.h", "#define HIGH 1\n");
        write_tree_file(m_root / "tools/avr-gcc/bin/avr-gcc", "compiler");
        // This header lies outside both the platform and the process root, so it can be bound only
        // through the compiler's installation folder.
        write_tree_file(m_root / "tools/avr-gcc/avr/include/io.h", "#define IO 1\n");
        write_tree_file(m_root / "cli/arduino-cli", "cli");
        fs::create_directories(m_root / "cwd");
        fs::create_directories(m_root / "builds/metadata");
        write_tree_file(build() / "core/core.a", "archive");
        write_tree_file(build() / "core/wiring.c.o", "object");
        write_tree_file(build() / "core/core.key", "inputs of core.a\n");
        // A make rule with a backslash line continuation. It names the source once, one platform
        // header and one toolchain header.
        write_tree_file(build() / "core/wiring.c.d",
                        (build() / "core/wiring.c.o").string() + ": " +
                            (platform() / "cores/arduino/wiring.c").string() + " \\\n " +
                            (platform() / "cores/arduino/Arduino.h").string() + " " +
                            (m_root / "tools/avr-gcc/avr/include/io.h").string() + "\n");
        // Lies outside `core`, so tests can tell whether the rest of the build was moved aside or
        // left in place.
        write_tree_file(build() / "sketch/Blink.ino.cpp.o", "sketch object");
    }

    fs::path platform() const { return m_root / "platform"; }
    fs::path build() const { return m_root / "builds/uno_rel"; }
    fs::path certificate() const {
        return m_root / "builds/metadata/release_core_seed_certificate_uno_rel.json";
    }

    CoreCompileCommand command() const {
        return {m_root / "cwd",
                m_root / "tools/avr-gcc/bin/avr-gcc",
                platform() / "cores/arduino/wiring.c",
                build() / "core/wiring.c.o",
                build() / "core/wiring.c.d",
                hash::sha256_hex("wiring command")};
    }

    // The graph hash starts empty and is filled in below, since it is computed from the bound
    // object and not chosen freely.
    SeedBaseline baseline() const {
        SeedBaseline baseline{"certified",
                              "arduino:avr:uno",
                              "1.1.1",
                              "toolchain-key",
                              hash::sha256_hex("authorization"),
                              7,
                              build().string(),
                              hash::sha256_hex("properties"),
                              {command()},
                              ""};
        // Binding reads the source, headers and depfile as they are now, so a damaged depfile has
        // to be written after this call.
        auto bound = bind_core_object(command(), build(), platform(), {m_root / "cwd"});
        EXPECT_TRUE(bound.has_value()) << bound.error().message;
        baseline.core_command_graph_sha256 = core_command_graph_sha256({*bound}, build());
        return baseline;
    }

    Result<SealedSeed> capture(const SeedBaseline& from) const {
        return capture_release_core_seed(from, platform(), m_root / "builds/metadata", certificate(),
                                         m_root / "cli/arduino-cli", {m_root / "cwd"});
    }

    // Copies its identity from the baseline, and repeats generation 7, so an untouched seed
    // matches. It carries no command list or graph hash, which lets it also fit a seed with more
    // objects.
    ReleaseCoreSeedRequest request() const {
        const SeedBaseline from = baseline();
        return {fqbn::BoardTarget::decode(from.canonical_fqbn).value(),
                from.cli_version,
                from.toolchain_key,
                from.authorization_key,
                from.property_contract_sha256,
                build(),
                platform(),
                m_root / "builds/metadata",
                certificate(),
                m_root / "cli/arduino-cli",
                {m_root / "cwd"},
                7};
    }

    // Changes the write time and leaves the content alone. Five seconds is well above coarse file
    // time resolution, and repeated calls add up.
    static void touch(const fs::path& file) {
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    }

    TempDir m_temp;
    fs::path m_root;
};

TEST_F(ReleaseCoreSeed, ASealedSeedIsRestoredAloneProvedAfterTheRunAndItsQuarantineRemoved) {
    const auto sealed = capture(baseline());
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
    // The four are core.a, wiring.c.o, wiring.c.d and core.key. The manifest is written into the
    // same folder but is not counted.
    EXPECT_EQ(sealed->files, 4u) << "the CLI's archive record is sealed with the Core";
    EXPECT_EQ(sealed->bytes,
              fs::file_size(build() / "core/core.a") + fs::file_size(build() / "core/wiring.c.o") +
                  fs::file_size(build() / "core/wiring.c.d") + fs::file_size(build() / "core/core.key"));
    const std::string manifest = read_file(build() / "core/.zarn-release-core-seed-v1.json");
    const std::string certificate_text = read_file(certificate());
    // The second capture finds the first manifest already in `core`. Equal text shows that the
    // manifest does not seal itself and that nothing in either document varies from run to run.
    ASSERT_TRUE(capture(baseline()).has_value());
    EXPECT_EQ(read_file(build() / "core/.zarn-release-core-seed-v1.json"), manifest)
        << "a recapture is identical";
    EXPECT_EQ(read_file(certificate()), certificate_text);

    auto loaded = load_release_core_seed(request());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // The loaded seed is moved in and must not be used afterwards; later steps work from `staged`.
    auto staged = quarantine_and_restore_seed(std::move(*loaded), m_root / "builds");
    ASSERT_TRUE(staged.has_value()) << staged.error().message;
    // The build folder should hold the Core alone, with the old sketch object now found under the
    // quarantine.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(build())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"core"});
    EXPECT_TRUE(fs::exists(build() / "core/.zarn-release-core-seed-v1.json"));
    EXPECT_TRUE(fs::exists(staged->quarantine_path / "sketch/Blink.ino.cpp.o"));
    EXPECT_TRUE(staged->quarantine_path.filename().string().starts_with(k_quarantine_prefix));

    // Plays the part of the CLI run that follows a restore: new output outside `core` must not
    // spoil the proof.
    write_tree_file(build() / "sketch/Blink.ino.cpp.o", "the CLI's new sketch object");
    EXPECT_TRUE(verify_seed_staged_proof(*staged).has_value()) << "only the Core is proved";
    // The bytes are unchanged, so this shows that a new write time alone is enough for a build
    // file to be refused.
    touch(build() / "core/wiring.c.o");
    const auto proof = verify_seed_staged_proof(*staged);
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error().message, "ReleaseCoreSeed build file changed: core/wiring.c.o");

    ASSERT_TRUE(remove_seed_quarantine(staged->quarantine_path, m_root / "builds").has_value());
    EXPECT_FALSE(fs::exists(staged->quarantine_path));
}

// Each case gets its own copy of the request and may alter that, the files on disk, or both. The
// expected messages also fix which check speaks: wiring.c.o is named by path, while core.key and
// an added file show up as a change of the tree.
TEST_F(ReleaseCoreSeed, AnyChangeToTheSealedFilesOrTheRequestIsRefusedAtAdmission) {
    ASSERT_TRUE(capture(baseline()).has_value());
    struct Case {
        std::string name;
        std::function<void(ReleaseCoreSeedRequest&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an edited certificate",
         [&](ReleaseCoreSeedRequest&) {
             std::string text = read_file(certificate());
             // The replacement has the same length and leaves the document well formed, so the
             // refusal comes from comparing the version with the request.
             text.replace(text.find("1.1.1"), 5, "1.1.2");
             write_tree_file(certificate(), text);
         },
         "ReleaseCoreSeed certificate does not match the current request identity"},
        {"an edited manifest",
         [&](ReleaseCoreSeedRequest&) {
             const fs::path manifest = build() / "core/.zarn-release-core-seed-v1.json";
             // A trailing space means nothing in JSON, so this passes only if the seal covers the
             // manifest's bytes and not just its parsed values.
             write_tree_file(manifest, read_file(manifest) + " ");
         },
         "ReleaseCoreSeed Core manifest changed after integrity sealing"},
        {"a changed Core header",
         [&](ReleaseCoreSeedRequest&) {
             // The header keeps its size; only its content tells the two apart.
             write_tree_file(platform() / "cores/arduino/Arduino.h", "#define HIGH 2\n");
         },
         "ReleaseCoreSeed Core object/dependency binding changed"},
        {"a touched Core object", [&](ReleaseCoreSeedRequest&) { touch(build() / "core/wiring.c.o"); },
         "ReleaseCoreSeed build file changed: core/wiring.c.o"},
        {"a file added to the Core",
         [&](ReleaseCoreSeedRequest&) { write_tree_file(build() / "core/extra.o", "x"); },
         "ReleaseCoreSeed Core tree membership/content changed"},
        {"an edited archive record",
         [&](ReleaseCoreSeedRequest&) { write_tree_file(build() / "core/core.key", "other inputs\n"); },
         "ReleaseCoreSeed Core tree membership/content changed"},
        {"another toolchain generation",
         [](ReleaseCoreSeedRequest& r) { r.toolchain_identity_generation = 8; },
         "ReleaseCoreSeed certificate does not match the current request identity"},
        {"no certificate", [&](ReleaseCoreSeedRequest&) { fs::remove(certificate()); },
         "ReleaseCoreSeed certificate is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved before the change, because some cases edit or delete these documents.
        const std::string saved_certificate = read_file(certificate());
        const std::string saved_manifest = read_file(build() / "core/.zarn-release-core-seed-v1.json");
        ReleaseCoreSeedRequest changed = request();
        c.change(changed);
        const auto loaded = load_release_core_seed(changed);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().message, c.message);
        // Put the seed back for the next case: the sealed files as they were, sealed anew.
        write_tree_file(platform() / "cores/arduino/Arduino.h", "#define HIGH 1\n");
        // Removing a file that is not there is no error, so the same cleanup serves all cases.
        fs::remove(build() / "core/extra.o");
        write_tree_file(build() / "core/core.key", "inputs of core.a\n");
        write_tree_file(certificate(), saved_certificate);
        write_tree_file(build() / "core/.zarn-release-core-seed-v1.json", saved_manifest);
        // Rewriting the files gave them new write times, which the old manifest would refuse.
        // Capturing again pins the new times, including that of an object a case has touched.
        ASSERT_TRUE(capture(baseline()).has_value());
    }
}

// Admission hands its remembered hashes on to the restore. These cases change a file in between
// and require the restore to notice it despite that memory, before it moves the build folder.
TEST_F(ReleaseCoreSeed, AChangeBetweenAdmissionAndRestoreIsRefusedBeforeAnythingMoves) {
    ASSERT_TRUE(capture(baseline()).has_value());
    // Old enough that admission remembers what it hashed, as it does for an installed platform.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string message;
    };
    // The two rewrites keep the file size, "OBJECT" for "object" and 2 for 1, so a comparison of
    // sizes would miss them.
    const std::vector<Case> cases = {
        {"a Core header of the same size",
         [&] { write_tree_file(platform() / "cores/arduino/Arduino.h", "#define HIGH 2\n"); },
         "ReleaseCoreSeed Core object/dependency binding changed"},
        {"a rewritten Core object", [&] { write_tree_file(build() / "core/wiring.c.o", "OBJECT"); },
         "ReleaseCoreSeed build file changed: core/wiring.c.o"},
        {"a file added to the Core", [&] { write_tree_file(build() / "core/extra.o", "x"); },
         "ReleaseCoreSeed Core tree membership/content changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must succeed before the change, so that the refusal below belongs to the restore.
        auto loaded = load_release_core_seed(request());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        c.change();
        const auto staged = quarantine_and_restore_seed(std::move(*loaded), m_root / "builds");
        ASSERT_FALSE(staged.has_value());
        EXPECT_EQ(staged.error().message, c.message);
        EXPECT_TRUE(fs::exists(build() / "sketch/Blink.ino.cpp.o")) << "the previous graph stays";
        // A quarantine would appear directly under the managed root, so that is where a leftover
        // is looked for.
        for (const auto& entry : fs::directory_iterator(m_root / "builds")) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(k_quarantine_prefix));
        }
        write_tree_file(platform() / "cores/arduino/Arduino.h", "#define HIGH 1\n");
        write_tree_file(build() / "core/wiring.c.o", "object");
        fs::remove(build() / "core/extra.o");
        ASSERT_TRUE(capture(baseline()).has_value());
        // The files were just rewritten, so they have to age again before the next admission.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(ReleaseCoreSeed, OfManyCoreObjectsTheFirstChangedOneInTheManifestIsNamed) {
    // Seventeen objects and the tree are checked side by side; a change in the second and in the ninth
    // object (in another thread's share) and in the tree must name the second object,
    // whichever thread gets there first.
    SeedBaseline many = baseline();
    // Holds the bound form of the same commands as core_commands, starting with wiring.c, so that
    // the graph hash below covers what capture is given.
    std::vector<CoreObjectIdentity> bound{
        *bind_core_object(command(), build(), platform(), {m_root / "cwd"})};
    for (int index = 0; index < 16; ++index) {
        // Two digits keep byte order equal to number order. Sorted by path, unit00 is first,
        // unit01 second and unit08 ninth, with wiring.c.o after all the units.
        const std::string name = fmt::format("unit{:02}.c", index);
        const fs::path source = platform() / "cores/arduino" / name;
        const fs::path object = build() / "core" / (name + ".o");
        write_tree_file(source, "int unit;\n");
        write_tree_file(object, "object " + name);
        write_tree_file(build() / "core" / (name + ".d"),
                        object.string() + ": " + source.string() + " " +
                            (platform() / "cores/arduino/Arduino.h").string() + "\n");
        // The local variable hides the member function of the same name, hence `this->`. The copy
        // keeps the working folder, compiler and command hash and replaces the three paths.
        CoreCompileCommand command = this->command();
        command.source = source;
        command.object = object;
        command.depfile = build() / "core" / (name + ".d");
        many.core_commands.push_back(command);
        bound.push_back(*bind_core_object(command, build(), platform(), {m_root / "cwd"}));
    }
    many.core_command_graph_sha256 = core_command_graph_sha256(bound, build());
    const auto sealed = capture(many);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
    // Shows that the seed of seventeen objects is admitted while intact, so the refusals below
    // come from the changes.
    ASSERT_TRUE(load_release_core_seed(request()).has_value());

    // The later object is touched first, so the order of the changes does not favour the expected
    // answer.
    touch(build() / "core/unit08.c.o");
    touch(build() / "core/unit01.c.o");
    write_tree_file(build() / "core/extra.o", "x");  // the tree is checked after the objects
    // Thread timing can differ between runs, so one correct answer would prove little; the same
    // name must come back three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto loaded = load_release_core_seed(request());
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().message, "ReleaseCoreSeed build file changed: core/unit01.c.o");
    }
}

TEST_F(ReleaseCoreSeed, StepsCheckedSideBySideStillFailInTheirOrder) {
    // The Arduino CLI is hashed beside the later steps, and the archive, the Core objects and the tree
    // beside each other: with every one of them changed, the earliest step still names the failure.
    ASSERT_TRUE(capture(baseline()).has_value());
    // Admitted while everything is intact. Its manifest and certificate are needed at the end,
    // when loading no longer gets that far.
    const auto admitted = load_release_core_seed(request());
    ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
    struct Case {
        std::string name;
        std::function<void()> change;  // added to the changes of the cases before it
        std::string message;
    };
    // The changes run from the last check to the first: tree, object, archive, CLI. Nothing is
    // restored in between, so each new message must displace the one before it while the earlier
    // faults are still present.
    const std::vector<Case> cases = {
        {"a file added to the Core", [&] { write_tree_file(build() / "core/extra.o", "x"); },
         "ReleaseCoreSeed Core tree membership/content changed"},
        {"and a touched Core object", [&] { touch(build() / "core/wiring.c.o"); },
         "ReleaseCoreSeed build file changed: core/wiring.c.o"},
        {"and a touched archive", [&] { touch(build() / "core/core.a"); },
         "ReleaseCoreSeed build file changed: core/core.a"},
        {"and another Arduino CLI of the same size",
         [&] { write_tree_file(m_root / "cli/arduino-cli", "CLI"); },
         "ReleaseCoreSeed certificate does not match the current request identity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto loaded = load_release_core_seed(request());
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().message, c.message);
    }
    // Loading reports the changed CLI as a certificate mismatch. Calling the verification directly
    // with the admitted documents reaches its own CLI check, which must win over the three other
    // changes still on disk.
    const auto verified = verify_release_core_seed(admitted->manifest, admitted->certificate, request());
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().message, "ReleaseCoreSeed Arduino CLI executable identity changed");
}

TEST_F(ReleaseCoreSeed, CaptureRefusesWhatItCannotProveAndLeavesNoCertificate) {
    // Puts a certificate in place, so that the refused capture below has one to revoke.
    ASSERT_TRUE(capture(baseline()).has_value());
    SeedBaseline probe = baseline();
    probe.access_mode = "qualification-probe";
    const auto refused = capture(probe);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "ReleaseCoreSeed requires a locally performance-qualified bounded AVR native baseline");
    EXPECT_FALSE(fs::exists(certificate())) << "the earlier certificate is revoked";

    // No object, depfile or archive accounts for this file, and capture must not seal a Core it
    // cannot explain.
    write_tree_file(build() / "core/extra.txt", "unbound");
    const auto unbound = capture(baseline());
    ASSERT_FALSE(unbound.has_value());
    EXPECT_EQ(unbound.error().message, "ReleaseCoreSeed Core tree contains unbound files");
    // Taken away again so that the next refusal can only come from the depfile.
    fs::remove(build() / "core/extra.txt");

    // Taken while the depfile is still valid, because baseline() binds the object itself and would
    // fail on the one written next.
    const SeedBaseline sealed_graph = baseline();

    // The source is listed twice and the headers not at all; the expected message concerns the
    // repetition.
    write_tree_file(build() / "core/wiring.c.d", (build() / "core/wiring.c.o").string() + ": " +
                                                     (platform() / "cores/arduino/wiring.c").string() + " " +
                                                     (platform() / "cores/arduino/wiring.c").string() + "\n");
    const auto twice = capture(sealed_graph);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message,
              "ReleaseCoreSeed depfile must bind its Core/variant source exactly once");
    // The first refusal already removed the certificate, so this checks that the failed captures
    // since then have not written one.
    EXPECT_FALSE(fs::exists(certificate()));
}

TEST_F(ReleaseCoreSeed, OnlyAnOwnedQuarantineBesideTheBuildIsRemoved) {
    const fs::path builds = m_root / "builds";
    fs::create_directories(builds / "quarantine");
    fs::create_directories(builds / "uno_rel" / (std::string(k_quarantine_prefix) + "1-abc-0"));
    // The first folder is in the right place without the prefix; the second has the prefix but
    // sits inside the build folder instead of beside it. Both name and place have to fit.
    for (const fs::path& unowned :
         {builds / "quarantine", builds / "uno_rel" / (std::string(k_quarantine_prefix) + "1-abc-0")}) {
        const auto removed = remove_seed_quarantine(unowned, builds);
        ASSERT_FALSE(removed.has_value()) << unowned;
        EXPECT_EQ(removed.error().message, "refusing to remove an unowned ReleaseCoreSeed quarantine");
        EXPECT_TRUE(fs::exists(unowned));
    }
    // Name and place are right here, but the entry is a link to another folder. It gets a
    // different message, which shows that it passed the ownership test and failed on its type.
    const fs::path link = builds / (std::string(k_quarantine_prefix) + "1-abc-1");
    fs::create_directory_symlink(builds / "quarantine", link);
    const auto linked = remove_seed_quarantine(link, builds);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().message, "ReleaseCoreSeed quarantine is not an ordinary directory");
}

TEST(ReleaseCoreSeedPaths, SafeRelativePathsHaveOnlyOrdinaryNames) {
    // core/../a.o would still end up inside the base folder, yet a parent step is refused wherever
    // it stands. A tab is refused as well, while the space further down is accepted.
    for (const char* refused : {"", "../core/a.o", "./core/a.o", "core/a\tb.o", "/core/a.o", "core/../a.o"}) {
        EXPECT_FALSE(is_safe_relative_path(refused)) << refused;
    }
    // A dot or a doubled slash in the middle is accepted, unlike the leading dot above.
    for (const char* accepted : {"core/a b.o", "core/./a.o", "core//a.o"}) {
        EXPECT_TRUE(is_safe_relative_path(accepted)) << accepted;
    }
}

}  // namespace
}  // namespace zarn::engine::release_core_seed
