/*
 * Runs the whole relink on a fixture build and checks what is left on disk after success, a
 * changed build, a misbehaving tool and a cancellation. CommittedSamdBuild first captures and
 * commits a baseline of the fixture sketch; relink() then asks for a changed sketch, so the run
 * has a valid manifest to start from. Tests steer a run through the service callbacks or through
 * small mode files beside the fixture's tools. Reading the dirty marker in the middle of a run
 * shows which stage it has reached.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/native_relink/samd/build_fixture_for_tests.hpp"
#include "engine/native_relink/samd/native_relink_run.hpp"
#include "engine/native_relink/samd/state_files.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;
using Kind = SamdNativeRelinkErrorKind;

// The kind and message of a run that did not complete, for failure reports.
std::string describe(const SamdRunOutcome& outcome) {
    return std::visit(
        [](const auto& end) -> std::string {
            // The test holds for the rejected, dirty and untrusted-marker outcomes, which carry an
            // error member. The completed and cancelled ones have none and share the text below.
            if constexpr (requires { end.error; }) {
                return display_text(end.error);
            } else {
                return "completed or cancelled";
            }
        },
        outcome);
}

// These bytes are traced through the run: the success test expects them in the generated C++, at
// the start of the ELF and in the new source backup.
constexpr std::string_view k_changed =
    "#include <Arduino.h>\n\nvoid setup() {}\n\nvoid loop() { delay(1); }\n";

// A committed baseline of the fixture SAMD build, and a one-line change relinked by stand-in tools.
class CommittedSamdBuild : public SamdBuildFixture {
public:
    // The metadata folder has to exist before the commit writes into it, and the baseline is
    // captured from the same inputs it is committed with. The checks are EXPECT because gtest's
    // ASSERT macros cannot be used in a constructor.
    CommittedSamdBuild() {
        fs::create_directories(temp / "metadata");
        const SamdReleaseInputs first = release_inputs();
        const auto manifest = capture_samd_baseline(first);
        EXPECT_TRUE(manifest) << manifest.error().message;
        const auto committed = commit_samd_manifest(*manifest, first, first.state_root, first.manifest_path,
                                                    first.source_backup_path, k_fixture_sketch);
        EXPECT_TRUE(committed) << committed.error().message;
        services.parse_size = [](std::string_view out,
                                 std::string_view err) -> SamdResult<documents::SamdResourceSummary> {
            // The sizes are constant, while the hash covers stdout followed by stderr, so it still
            // depends on what the size tool printed.
            return documents::SamdResourceSummary{100, 4,
                                                  hash::sha256_hex(std::string(out) + std::string(err))};
        };
        services.dependency_signature = [] { return std::optional<std::string>("dependencies"); };
        // Two steps, as the run needs them: the outer call starts the check, and the inner one
        // gives its verdict, where an empty optional means that nothing changed. Tests replace
        // this to look at the disk or alter it at either moment.
        services.start_identity_check = [] {
            return std::move_only_function<std::optional<std::string>()>(
                [] { return std::optional<std::string>(); });
        };
    }

    SamdRunOutcome relink() {
        const std::atomic<bool> cancel{false};
        return relink(cancel);
    }

    SamdRunOutcome relink(const std::atomic<bool>& cancel) {
        return run_samd_native_relink(release_inputs(k_changed), services, cancel,
                                      build_services::BuildContext{});
    }

    std::vector<std::string> transaction_folders() const {
        std::vector<std::string> found;
        // A reset removes the whole build folder, and directory_iterator would throw on a missing
        // one, so that case counts as no folders.
        if (fs::exists(build)) {
            for (const auto& entry : fs::directory_iterator(build)) {
                if (entry.path().extension() == ".txn") {
                    found.push_back(entry.path().filename().string());
                }
            }
        }
        return found;
    }

    SamdRunServices services;
};

// Keeping the build apart from the gtest base lets a test create further committed builds as plain
// locals.
class SamdTransaction : public ::testing::Test, public CommittedSamdBuild {};

TEST_F(SamdTransaction, FixtureSamdCoreRelinksTheChangeAndCommitsTheNextBaseline) {
    const SamdRunOutcome outcome = relink();
    const auto* done = std::get_if<SamdCompleted>(&outcome);
    ASSERT_NE(done, nullptr) << describe(outcome);
    EXPECT_EQ(testing::read_file(build / "sketch" / "Blink.ino.cpp"), k_changed);
    // The expected ELF is the changed sketch followed by the variant object's text from the full
    // build, which shows that the link took the new sketch object and the retained variant object.
    EXPECT_EQ(testing::read_file(build / "Blink.ino.elf"),
              std::string(k_changed) + "core/variant.cpp.o of the full build\n");
    EXPECT_EQ(testing::read_file(build / "Blink.ino.bin").substr(0, 7), "binary:");
    // The depfile names the build's own paths again, not the transaction's.
    EXPECT_EQ(testing::read_file(build / "sketch" / "Blink.ino.cpp.d"),
              fmt::format("{0}/sketch/Blink.ino.cpp.o: {0}/sketch/Blink.ino.cpp\n", build.string()));
    EXPECT_TRUE(transaction_folders().empty());
    EXPECT_FALSE(fs::exists(temp / "metadata" / "native_relink_k_rel.json.dirty"));
    const auto committed = read_samd_manifest(temp / "metadata" / "native_relink_k_rel.json");
    ASSERT_TRUE(committed) << committed.error().message;
    // The manifest's source hash and the backup must both describe the changed sketch, since
    // together they are the baseline the next relink starts from.
    EXPECT_EQ(committed->first.source.raw_sha256, hash::sha256_hex(k_changed));
    EXPECT_EQ(testing::read_file(temp / "metadata" / "native_relink_source_k_rel.ino"), k_changed);
    EXPECT_EQ(committed->first, done->manifest);
}

TEST_F(SamdTransaction, FixtureSamdCoreIdentityCheckStartsAfterTheLastToolAndIsTakenBeforeTheManifestCommit) {
    for (const std::optional<std::string>& changed :
         {std::optional<std::string>(), std::optional<std::string>("toolchain moved")}) {
        SCOPED_TRACE(changed.value_or("unchanged"));
        // Each pass needs its own build: a completed run moves the baseline on, and a failed one
        // deletes it.
        CommittedSamdBuild fresh;
        const fs::path marker = fresh.temp / "metadata" / "native_relink_k_rel.json.dirty";
        const fs::path manifest = fresh.temp / "metadata" / "native_relink_k_rel.json";
        const std::string committed = testing::read_file(manifest);
        std::string stage_at_start;
        std::string stage_at_seal;
        std::string manifest_at_seal;
        // Both lambdas write to locals of this pass, which outlive the run. They copy the marker
        // and manifest at the moment they are called, because neither file can be relied on to be
        // there afterwards.
        fresh.services.start_identity_check = [&] {
            stage_at_start = testing::read_file(marker);
            return std::move_only_function<std::optional<std::string>()>([&] {
                stage_at_seal = testing::read_file(marker);
                manifest_at_seal = testing::read_file(manifest);
                return changed;
            });
        };
        const SamdRunOutcome outcome = fresh.relink();
        // Started once the size tool, the last program, ran; taken after the outputs, before the manifest.
        EXPECT_NE(stage_at_start.find("\"stage\": \"size\""), std::string::npos) << stage_at_start;
        EXPECT_NE(stage_at_seal.find("\"stage\": \"commit-outputs\""), std::string::npos) << stage_at_seal;
        EXPECT_EQ(manifest_at_seal, committed);
        if (!changed) {
            EXPECT_TRUE(std::holds_alternative<SamdCompleted>(outcome)) << describe(outcome);
            continue;
        }
        const auto* dirty = std::get_if<SamdDirtyFailure>(&outcome);
        ASSERT_NE(dirty, nullptr) << describe(outcome);
        // The check's own message is appended to a fixed prefix. The outputs were already being
        // moved when the verdict came, so the run ends in a reset and not in a plain rejection.
        EXPECT_EQ(dirty->error,
                  (SamdNativeRelinkError{Kind::InvalidSeal,
                                         "final identity guard revalidation failed: toolchain moved"}));
        EXPECT_TRUE(dirty->cleaned);
        EXPECT_FALSE(fs::exists(manifest));
    }
}

TEST_F(SamdTransaction, FixtureSamdCoreABuildChangedBeforeOrDuringTheRelinkIsNeverCommitted) {
    // Before the transaction: refused, nothing written, the Arduino CLI builds.
    testing::write_file(build / "Blink.ino.hex", ":00000001FF\n");
    const SamdRunOutcome before = relink();
    const auto* rejected = std::get_if<SamdRejected>(&before);
    ASSERT_NE(rejected, nullptr) << describe(before);
    EXPECT_EQ(display_text(rejected->error), "DirtyBuild: HEX content identity changed");
    EXPECT_FALSE(fs::exists(temp / "metadata" / "native_relink_k_rel.json.dirty"));
    EXPECT_TRUE(transaction_folders().empty());

    // After the final seal: the build is verified again, and the run resets it.
    CommittedSamdBuild fresh;
    // The callback alters the core archive and then reports no identity change. The final check
    // therefore passes, and only the later verification of the build's content can catch the
    // difference.
    fresh.services.start_identity_check = [&fresh] {
        return std::move_only_function<std::optional<std::string>()>([&fresh] {
            testing::write_file(fresh.build / "core" / "core.a", "!<arch>\nanother Core\n");
            return std::optional<std::string>();
        });
    };
    const SamdRunOutcome during = fresh.relink();
    const auto* dirty = std::get_if<SamdDirtyFailure>(&during);
    ASSERT_NE(dirty, nullptr) << describe(during);
    EXPECT_EQ(display_text(dirty->error), "DirtyBuild: Core archive content identity changed");
    EXPECT_TRUE(dirty->cleaned);
    EXPECT_FALSE(fs::exists(fresh.temp / "metadata" / "native_relink_k_rel.json"));
}

TEST_F(SamdTransaction, FixtureSamdCoreMisbehavingToolsEndInACleanedDirtyFailureNeverACommit) {
    struct Case {
        std::string mode;
        SamdNativeRelinkError error;
    };
    // The first mode makes the compiler print more than the output limit, the second makes its
    // depfile name a file inside the transaction folder. Both fail in the compile step, after the
    // marker exists, so they end in a reset.
    const std::vector<Case> cases{
        {"loud", {Kind::OutputTooLarge, "CompileSketch output exceeded 2 MiB"}},
        {"txn-dependency",
         {Kind::DepfileUnsafe, "depfile contains an unexpected transaction-local dependency"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CommittedSamdBuild fresh;
        testing::write_file(fresh.bin_dir / "arm-none-eabi-g++.mode", c.mode);
        const SamdRunOutcome outcome = fresh.relink();
        const auto* dirty = std::get_if<SamdDirtyFailure>(&outcome);
        ASSERT_NE(dirty, nullptr) << describe(outcome);
        EXPECT_EQ(dirty->error, c.error) << describe(outcome);
        EXPECT_TRUE(dirty->cleaned);
        // The reset takes the build and its state: the next compile is one clean Arduino CLI build.
        EXPECT_FALSE(fs::exists(fresh.build));
        EXPECT_FALSE(fs::exists(fresh.temp / "metadata" / "native_relink_k_rel.json"));
        EXPECT_FALSE(fs::exists(dirty->marker));
    }
}

// The linker and the canceller thread meet through files: the linker's .started file shows that
// the link is running, and .go lets the held linker continue. This places the cancellation inside
// the link without depending on timing.
TEST_F(SamdTransaction, FixtureSamdCoreCancelledDuringTheLinkResetsTheBuild) {
    const fs::path linker = bin_dir / "arm-none-eabi-gcc";
    testing::write_file(linker.string() + ".mode", "held");
    std::atomic<bool> cancel{false};
    std::string marker_while_linking;
    std::thread canceller([&] {
        while (!fs::exists(linker.string() + ".started")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The marker is read before the flag is set, because the reset that follows a cancellation
        // removes it.
        marker_while_linking = testing::read_file(temp / "metadata" / "native_relink_k_rel.json.dirty");
        cancel = true;
        testing::write_file(linker.string() + ".go", "");
    });
    const SamdRunOutcome outcome = relink(cancel);
    // Joining first makes the thread's write to marker_while_linking visible here and ends its use
    // of the locals.
    canceller.join();
    EXPECT_NE(marker_while_linking.find("\"stage\": \"link\""), std::string::npos) << marker_while_linking;
    const auto* cancelled = std::get_if<SamdRunCancelled>(&outcome);
    ASSERT_NE(cancelled, nullptr) << describe(outcome);
    EXPECT_TRUE(cancelled->cleaned);
    EXPECT_FALSE(fs::exists(build));
    EXPECT_FALSE(fs::exists(temp / "metadata" / "native_relink_k_rel.json.dirty"));
}

TEST_F(SamdTransaction, AnUnchangedSketchIsLeftToExactReuse) {
    const std::atomic<bool> cancel{false};
    const SamdRunOutcome outcome =
        run_samd_native_relink(release_inputs(), services, cancel, build_services::BuildContext{});
    ASSERT_TRUE(std::holds_alternative<SamdRejected>(outcome));
    EXPECT_EQ(std::get<SamdRejected>(outcome).error,
              (SamdNativeRelinkError{Kind::InvalidManifest,
                                     "source is unchanged; Exact replay owns this request"}));
    EXPECT_FALSE(fs::exists(temp / "metadata" / "native_relink_k_rel.json.dirty"));
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
