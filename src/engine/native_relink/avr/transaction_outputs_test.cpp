/*
 * Checks argument replacement, the manifest comparison, the log bound and the move into place, the
 * last one with real files in a temporary folder. Path arguments are plain strings that need not
 * exist on disk.
 */
#include "engine/native_relink/avr/transaction_outputs.hpp"

#include <gtest/gtest.h>

#include "engine/native_relink/avr/manifest_samples_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

TEST(TransactionOutputs, ReplacesExactlyTheNamedPathArgument) {
    const Arguments arguments{"/t/avr-g++",          "-c", "-MF/b/sketch/x.d",
                              "/b/sketch/X.ino.cpp", "-o", "sketch/x.o"};
    const auto replaced =
        replace_exactly_one_path_token(arguments, "/b", "/b/sketch/X.ino.cpp", "/txn/X.ino.cpp");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ((*replaced)[3], "/txn/X.ino.cpp");
    EXPECT_EQ((*replaced)[2], "-MF/b/sketch/x.d") << "an option is never a path";

    Arguments twice = arguments;
    // A relative spelling of the same file: against /b it resolves to /b/sketch/X.ino.cpp, so the
    // count becomes 2.
    twice.push_back("sketch/X.ino.cpp");
    EXPECT_EQ(replace_exactly_one_path_token(twice, "/b", "/b/sketch/X.ino.cpp", "/n").error().detail,
              "expected exactly one path token for /b/sketch/X.ino.cpp but observed 2");
    // No argument names /b/none.o, which the optional variant accepts.
    EXPECT_TRUE(replace_optional_path_token(arguments, "/b", "/b/none.o", "/n").has_value());
}

TEST(TransactionOutputs, OnlySketchDerivedMembersMayChange) {
    const documents::NativeRelinkManifest previous = sample_native_relink_manifest();
    documents::NativeRelinkManifest next = previous;
    // These three changes touch members that a sketch rebuild may alter, so they pass together.
    // The header added afterwards is outside that set and alone causes the refusal.
    next.toolchain_identity_generation = 9;
    next.outputs.size_summary = {"Sketch uses 2 bytes"};
    next.last_source.raw_sha256 = std::string(64, 'c');
    EXPECT_TRUE(check_immutable_release_identity(previous, next).has_value());
    next.include_analysis.headers.push_back("wire.h");
    EXPECT_EQ(check_immutable_release_identity(previous, next).error().code, Code::InvalidManifest);
}

TEST(TransactionOutputs, TheToolLogStopsAtItsBoundWithOneMarker) {
    std::string log;
    // Standard output alone exceeds the limit, so "err" is never appended. The log ends at 2097152
    // bytes of text plus the 33-byte marker.
    append_tool_output_log(log, {std::string(3 * 1024 * 1024, 'a'), "err"});
    EXPECT_EQ(log.size(), 2 * 1024 * 1024 + 33U);
    EXPECT_TRUE(log.ends_with("\n[NativeRelink output truncated]\n"));
    const std::string full = log;
    // A full log must stay byte for byte the same, without a second marker.
    append_tool_output_log(log, {"more", "more"});
    EXPECT_EQ(log, full);
}

TEST(TransactionOutputs, ATransactionFileMovesIntoPlaceWithinTheBuild) {
    testing::TempDir temp;
    testing::write_tree_file(temp / "build/.txn/x.hex", "new");
    testing::write_tree_file(temp / "build/x.hex", "old");
    ASSERT_TRUE(commit_transaction_output(temp / "build/.txn/x.hex", temp / "build/x.hex", temp / "build"));
    EXPECT_FALSE(fs::exists(temp / "build/.txn/x.hex"));
    testing::write_tree_file(temp / "build/.txn/y.hex", "new");
    fs::create_directory(temp / "build/y.hex");
    // The code shows that the folder is refused by the path checks, before the rename, whose own
    // failure would be reported as DirtyBuild.
    EXPECT_EQ(commit_transaction_output(temp / "build/.txn/y.hex", temp / "build/y.hex", temp / "build")
                  .error()
                  .code,
              Code::UnsafeFilesystemEntry);
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
