/*
 * Checks how the files behind a successful compile are read, digested and kept, from the small
 * readers up to the store. The first tests call the dependency parser, the bounded read and the
 * source registration directly on files in a temporary folder. The store tests share two helpers:
 * write_build lays out a build folder with its compile database, and record runs capture and then
 * keep, after which the tests look at what take hands back. Failures are compared by message text,
 * so changing one of the header's "recognition." strings breaks these tests.
 */
#include "app/observation/compiler_resources/recognition_snapshot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::observation {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(MakeDependencies, EscapedSpacesAndContinuationsMakeThreeWords) {
    TempDir dir;
    write_tree_file(dir / "x.d", "out/x.o: a.h b\\ c.h \\\n d.h\n");
    const auto words = parse_make_dependencies(dir / "x.d");
    ASSERT_TRUE(words) << words.error().message;
    EXPECT_EQ(*words, (std::vector<fs::path>{"a.h", "b c.h", "d.h"}));

    write_tree_file(dir / "bad.d", "no separator here\n");
    EXPECT_EQ(parse_make_dependencies(dir / "bad.d").error().message, "recognition.dependencies.invalid");
}

TEST(CaptureFileRead, LimitIsInclusive) {
    TempDir dir;
    write_tree_file(dir / "f", std::string(10, 'x'));
    // The file has ten bytes: a limit of 10 still reads it, a limit of 9 fails.
    EXPECT_TRUE(read_capture_file_bounded(dir / "f", 10));
    EXPECT_EQ(read_capture_file_bounded(dir / "f", 9).error().message, "recognition.file.limit");
}

TEST(SourceRegistration, SamePathWithOtherBytesIsAChange) {
    TempDir dir;
    write_tree_file(dir / "a.h", "one");
    SourceMap sources;
    ASSERT_TRUE(register_recognition_source(sources, dir / "a.h"));
    // The extra "." makes a different path text for the same file; the map staying at one entry
    // shows that keys are canonical paths.
    ASSERT_TRUE(register_recognition_source(sources, dir / "." / "a.h"));
    EXPECT_EQ(sources.size(), 1u);
    // "two" is as long as "one", so only the digest can tell the contents apart.
    write_tree_file(dir / "a.h", "two");
    EXPECT_EQ(register_recognition_source(sources, dir / "a.h").error().message,
              "recognition.source.changed");
}

// A build folder whose database lists `count` commands of one source with a dependency file.
void write_build(const fs::path& build, std::size_t count, bool with_arguments = true) {
    write_tree_file(build / "sketch" / "s.ino.cpp", "void setup(){}\n");
    write_tree_file(build / "sketch" / "s.h", "// header\n");
    // The command rows never mention s.h, so this dependency file is the one way for the header to
    // reach the snapshot.
    write_tree_file(build / "sketch" / "s.ino.cpp.d",
                    fmt::format("{0}: {1} {2}\n", (build / "sketch/s.ino.cpp.o").string(),
                                (build / "sketch/s.ino.cpp").string(), (build / "sketch/s.h").string()));
    std::string rows;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string arguments =
            with_arguments
                ? fmt::format(
                      R"("arguments":["avr-g++","-c","{0}/sketch/s.ino.cpp","-o","{0}/sketch/s.ino.cpp.o"],)",
                      build.string())
                : std::string();
        // Doubled braces are fmt's escape for literal ones. The rows repeat the same source and
        // object, so `count` changes the number of commands but not the number of sources.
        rows += fmt::format(R"({}{{"command":"x",{}"file":"{}/sketch/s.ino.cpp"}})", i == 0 ? "" : ",",
                            arguments, build.string());
    }
    write_tree_file(build / "compile_commands.json", "[" + rows + "]");
}

// What the compile body does after a successful compile of "code" with the toolchain root beside the
// build folder.
void record(RecognitionSnapshotStore& store, const std::string& run_id, const fs::path& build,
            json::Value context) {
    // When capture gives none, nothing is kept, and a later take of the run fails.
    if (std::optional<RecognitionSnapshot> snapshot =
            store.capture(build, build.parent_path() / "root", "code", std::move(context))) {
        store.keep(run_id, std::move(*snapshot));
    }
}

TEST(RecognitionSnapshots, RecordedOnceTakenOnce) {
    TempDir dir;
    write_build(dir / "build", 1);
    RecognitionSnapshotStore store;
    record(store, "run-1", dir / "build", json::Value{"context"});
    const auto snapshot = store.take("run-1");
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->code_sha256, hash::sha256_hex("code"));
    EXPECT_EQ(snapshot->compile_commands_sha256,
              hash::sha256_hex(testing::read_file(dir / "build" / "compile_commands.json")));
    EXPECT_EQ(snapshot->context, json::Value{"context"});
    // The source and the header its dependency file names.
    EXPECT_EQ(snapshot->sources.size(), 2u);
    EXPECT_EQ(store.take("run-1").error().message, "recognition.snapshot.unavailable");
}

TEST(RecognitionSnapshots, AnUnreadableBuildRecordsNothing) {
    struct Row {
        const char* name;
        std::size_t commands;
        bool arguments;
        bool recorded;
    };
    // The first two rows sit on either side of k_max_commands: 256 is accepted, 257 is one too
    // many. The third is within the limit but lacks the argument list.
    for (const Row& row : {Row{"256 commands", 256, true, true}, Row{"257 commands", 257, true, false},
                           Row{"a row without arguments", 1, false, false}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_build(dir / "build", row.commands, row.arguments);
        RecognitionSnapshotStore store;
        record(store, "run", dir / "build", json::Value{});
        EXPECT_EQ(store.take("run").has_value(), row.recorded);
    }
}

// Eight runs may still wait for their observation; a ninth makes room by dropping only the oldest,
// and a run recorded again counts as new.
TEST(RecognitionSnapshots, TheNinthEvictsOnlyTheOldest) {
    TempDir dir;
    write_build(dir / "build", 1);
    RecognitionSnapshotStore store;
    for (int i = 1; i <= 8; ++i) {
        record(store, fmt::format("run-{}", i), dir / "build", json::Value{});
    }
    // Recording run-1 again moves it behind run-8 without adding a ninth run, so run-2 is the
    // oldest when run-9 arrives.
    record(store, "run-1", dir / "build", json::Value{});
    record(store, "run-9", dir / "build", json::Value{});
    EXPECT_FALSE(store.take("run-2"));
    for (const std::string_view kept : {"run-1", "run-3", "run-8", "run-9"}) {
        EXPECT_TRUE(store.take(std::string(kept))) << kept;
    }
}

// Headers are remembered across compiles, but never past a change of the file.
TEST(RecognitionSnapshots, ARewrittenHeaderIsHashedAgainInTheNextSnapshot) {
    TempDir dir;
    write_build(dir / "build", 1);
    RecognitionSnapshotStore store;
    const fs::path header = fs::canonical(dir / "build" / "sketch" / "s.h");
    // All three runs use one store, so its digest cache lives on between them. Sources are keyed
    // by canonical path, hence the canonical `header`.
    const auto header_digest = [&](const std::string& run) {
        record(store, run, dir / "build", json::Value{});
        const auto snapshot = store.take(run);
        EXPECT_TRUE(snapshot);
        return snapshot ? snapshot->sources.at(header.string()) : std::string();
    };
    EXPECT_EQ(header_digest("run-1"), hash::sha256_hex("// header\n"));
    EXPECT_EQ(header_digest("run-2"), hash::sha256_hex("// header\n"));
    // The text grows from 10 to 18 bytes, so the file's identity changes by size even if the clock
    // is too coarse to show a new time.
    write_tree_file(header, "// changed header\n");
    EXPECT_EQ(header_digest("run-3"), hash::sha256_hex("// changed header\n"));
}

}  // namespace
}  // namespace zarn::app::observation
