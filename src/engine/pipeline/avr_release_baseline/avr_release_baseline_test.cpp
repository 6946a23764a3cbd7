/*
 * Runs one table of cases against reuse_committed_dependency_signature. Each case starts from a
 * fresh CommittedState whose evidence matches the files on disk, takes the input from it, applies
 * one change and then asks for the signature. A change may touch the files, the evidence or the
 * input; the input points at the state's evidence, so later edits of the evidence reach the call
 * too. Only the untouched first case expects a signature back, and it must be the one the evidence
 * holds.
 */
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// A build folder with its compile database and a committed state beside it, and the evidence a
// compile took of them.
struct CommittedState {
    TempDir temp;
    // Both paths start from the canonical temp folder, so a link above it cannot make them differ
    // from what they name. They are initialised from `temp`, which therefore has to be declared
    // first.
    fs::path build = fs::canonical(temp.path()) / "build";
    fs::path manifest = fs::canonical(temp.path()) / "native_relink_k_release.json";
    NativeRelinkDependencyEvidence evidence;

    CommittedState() {
        write_tree_file(build / "compile_commands.json", "[]");
        write_tree_file(manifest, "{\"schemaVersion\": 3}");
        // The two content digests are taken of the very texts written above, so a changed text
        // needs its digest changed with it.
        evidence = {hash::sha256_hex("dependencies"),
                    build,
                    manifest,
                    hash::sha256_hex("{\"schemaVersion\": 3}"),
                    hash::sha256_hex("[]"),
                    "fingerprint",
                    DependencyContentContract::native};
    }

    AvrBaselineCaptureInput input() const {
        AvrBaselineCaptureInput input;
        input.build_folder = build;
        // Points into this object: the state must outlive the input and stay where it is.
        input.committed_evidence = &evidence;
        input.committed_manifest = manifest;
        return input;
    }
};

TEST(ReuseCommittedDependencySignature, HoldsOnlyWhileTheEvidenceStillBindsTheCommittedState) {
    struct Case {
        const char* why;
        // Runs after the input was taken, so it can alter either side of the comparison.
        std::function<void(CommittedState&, AvrBaselineCaptureInput&)> change;
        bool with_libraries = false;
        std::string_view fingerprint = "fingerprint";
        bool reused = false;
    };
    const std::vector<Case> cases = {
        {"the evidence as taken", [](CommittedState&, AvrBaselineCaptureInput&) {}, false, "fingerprint",
         true},
        {"no evidence", [](CommittedState&, AvrBaselineCaptureInput& in) { in.committed_evidence = nullptr; }},
        {"the state was rewritten since",
         [](CommittedState& s, AvrBaselineCaptureInput&) { write_tree_file(s.manifest, "{}"); }},
        {"the compile database was rewritten since",
         [](CommittedState& s, AvrBaselineCaptureInput&) {
             // The same empty JSON array in other bytes: the binding is to the file's text, not to
             // its parsed value.
             write_tree_file(s.build / "compile_commands.json", "[ ]");
         }},
        {"the database is a link",
         [](CommittedState& s, AvrBaselineCaptureInput&) {
             // The content behind the link is still the text the evidence was taken of, so a
             // digest alone would not notice this change.
             fs::rename(s.build / "compile_commands.json", s.temp.path() / "rows.json");
             fs::create_symlink(s.temp.path() / "rows.json", s.build / "compile_commands.json");
         }},
        {"the state is a link",
         [](CommittedState& s, AvrBaselineCaptureInput& in) {
             in.committed_manifest = s.temp.path() / "link.json";
             fs::create_symlink(s.manifest, in.committed_manifest);
         }},
        {"evidence of another build folder",
         [](CommittedState& s, AvrBaselineCaptureInput&) {
             // The folder is made first because fs::canonical throws on a missing path.
             fs::create_directories(s.temp.path() / "other");
             s.evidence.build_dir = fs::canonical(s.temp.path() / "other");
         }},
        {"evidence of another state",
         [](CommittedState& s, AvrBaselineCaptureInput& in) {
             // The copy has the same bytes and so the same digest; only its path differs from the
             // evidence.
             in.committed_manifest = s.temp.path() / "other.json";
             fs::copy_file(s.manifest, in.committed_manifest);
         }},
        {"a signature that is no lower-case digest",
         [](CommittedState& s, AvrBaselineCaptureInput&) {
             // The length is that of a SHA-256 in hex and the letters are hex digits, so only
             // their case is wrong.
             s.evidence.dependency_content_signature = std::string(64, 'A');
         }},
        {"the build now uses libraries", [](CommittedState&, AvrBaselineCaptureInput&) {}, true},
        {"another preprocessor fingerprint", [](CommittedState&, AvrBaselineCaptureInput&) {}, false,
         "other"},
    };
    for (const Case& c : cases) {
        CommittedState state;
        AvrBaselineCaptureInput input = state.input();
        c.change(state, input);
        const std::optional<std::string> signature =
            reuse_committed_dependency_signature(input, c.with_libraries, c.fingerprint);
        EXPECT_EQ(signature.has_value(), c.reused) << c.why;
        // The expectation above does not end the test on failure, so the optional is checked again
        // before it is read.
        if (c.reused && signature) {
            EXPECT_EQ(*signature, state.evidence.dependency_content_signature) << c.why;
        }
    }
}

}  // namespace
}  // namespace zarn::engine::pipeline
