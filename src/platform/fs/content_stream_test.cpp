#include "platform/fs/content_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/file_memo.hpp"
#include "platform/fs/tree_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::rewrite_keeping_times;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// A start far after every file the test writes: those files count as settled.
std::timespec settled_start() {
    std::timespec start = file_clock_now();
    start.tv_sec += 3600;
    return start;
}

ContentStream stream_of(const std::filesystem::path& stamped, const std::filesystem::path& sized,
                        std::timespec start = settled_start()) {
    ContentStream stream(start);
    stream.update("head");
    stream.stamped_file(stamped, 64);
    stream.update_u64_le(7);
    stream.sized_file(sized);
    stream.update("tail");
    return stream;
}

// The stream's digest written out by hand: each run of literal bytes framed by its length, then the file
// written down after it by its kind, bound and content digest.
void literal(hash::Sha256& digest, std::string_view bytes) {
    digest.update("L");
    digest.update_u64_le(bytes.size());
    digest.update(bytes);
}

void file(hash::Sha256& digest, char feed, std::uint64_t bound, std::optional<std::string_view> content) {
    digest.update({&feed, 1});
    digest.update_u64_le(bound);
    if (!content) {
        digest.update("U");
        return;
    }
    digest.update("C");
    digest.update_u64_le(content->size());
    const hash::Sha256Digest own = [&] {
        hash::Sha256 bytes;
        bytes.update(*content);
        return bytes.finish();
    }();
    digest.update({reinterpret_cast<const char*>(own.data()), own.size()});
}

// `stream_of` by hand; an empty stamped text stands for an unreadable file.
hash::Sha256Digest expected(std::string_view stamped, std::string_view sized) {
    hash::Sha256 digest;
    literal(digest, "head");
    file(digest, 1, 64, stamped.empty() ? std::nullopt : std::optional(stamped));
    literal(digest, std::string("\7\0\0\0\0\0\0\0", 8));
    file(digest, 2, 0, sized);
    literal(digest, "tail");
    return digest.finish();
}

TEST(ContentStream, KeptDigestIsTheDigestOfTheContentsAfterEveryChange) {
    TempDir temp;
    const std::filesystem::path stamped = temp / "stamped.h";
    const std::filesystem::path sized = temp / "sized.h";
    const std::filesystem::path other = temp / "other.h";
    write_file(stamped, "alpha");
    write_file(sized, "beta");
    write_file(other, "gamma");
    reset_file_memos();
    ASSERT_EQ(stream_of(stamped, sized).digest(), expected("alpha", "beta"));

    struct Row {
        const char* name;
        std::function<void()> change;
        std::string stamped;  // empty: unreadable
        std::string sized;
    };
    const std::vector<Row> rows{
        {"unchanged", [] {}, "alpha", "beta"},
        {"same size, times put back", [&] { rewrite_keeping_times(stamped, "ALPHA"); }, "ALPHA", "beta"},
        {"replaced by a link",
         [&] {
             std::filesystem::remove(stamped);
             std::filesystem::create_symlink(other, stamped);
         },
         "", "beta"},
        {"gone", [&] { std::filesystem::remove(stamped); }, "", "beta"},
        {"back", [&] { write_file(stamped, "alpha"); }, "alpha", "beta"},
        {"link followed to another file",
         [&] {
             std::filesystem::remove(sized);
             std::filesystem::create_symlink(other, sized);
         },
         "alpha", "gamma"},
        {"linked file rewritten", [&] { write_file(other, "GAMMA"); }, "alpha", "GAMMA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_EQ(stream_of(stamped, sized).digest(), expected(row.stamped, row.sized));
        EXPECT_EQ(stream_of(stamped, sized).digest(), expected(row.stamped, row.sized));
    }
    std::filesystem::remove(sized);
    EXPECT_EQ(stream_of(stamped, sized).digest(), std::nullopt);
}

// A stream holds what its files held when it was written down; a file gone since is unreadable to the
// next stream, whatever its kept digest said, and a new file in its place is read.
TEST(ContentStream, AFileThatVanishesAfterItIsListedIsUnreadableToTheNextStream) {
    TempDir temp;
    const std::filesystem::path file = temp / "a.h";
    const std::filesystem::path sized = temp / "b.h";
    write_file(file, "alpha");
    write_file(sized, "beta");
    reset_file_memos();
    const ContentStream listed = stream_of(file, sized);
    std::filesystem::remove(file);
    EXPECT_EQ(listed.digest(), expected("alpha", "beta"));
    EXPECT_EQ(stream_of(file, sized).digest(), expected("", "beta"));
    write_file(file, "ALPHA");
    EXPECT_EQ(stream_of(file, sized).digest(), expected("ALPHA", "beta"));
}

TEST(ContentStream, PartsAppendedInOrderAreOneStream) {
    TempDir temp;
    write_file(temp / "stamped.h", "alpha");
    write_file(temp / "sized.h", "beta");
    for (const bool at_once : {false, true}) {
        SCOPED_TRACE(at_once ? "appended at once" : "appended one by one");
        ContentStream whole(settled_start());
        std::vector<ContentStream> parts(4, whole.part());
        parts[0].update("he");
        parts[1].update("ad");
        parts[1].stamped_file(temp / "stamped.h", 64);
        parts[2].update_u64_le(7);
        parts[2].sized_file(temp / "sized.h");
        parts[3].update("tail");
        if (at_once) {
            whole.append(std::move(parts));
        } else {
            for (ContentStream& part : parts) {
                whole.append(std::move(part));
            }
        }
        EXPECT_EQ(whole.read_digest(), expected("alpha", "beta"));
        EXPECT_EQ(whole.digest(), expected("alpha", "beta"));
    }
}

TEST(ContentStream, OnlySettledFilesAreNotReadAgain) {
    TempDir temp;
    const std::filesystem::path big = temp / "big.h";
    const std::filesystem::path sized = temp / "b.h";
    write_file(big, std::string(2 * 1024 * 1024, 'x'));
    write_file(sized, "beta");
    const auto read_by = [&](std::timespec start) {
        const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
        ContentStream stream(start);
        stream.sized_file(big);
        stream.sized_file(sized);
        EXPECT_TRUE(stream.digest().has_value());
        return zarn::testing::bytes_read_by_this_process() - before;
    };
    reset_file_memos();
    // Files written just now could change again within their times' tick: never kept.
    EXPECT_GE(read_by(file_clock_now()), 2u * 1024 * 1024);
    EXPECT_GE(read_by(settled_start()), 2u * 1024 * 1024);
    EXPECT_LT(read_by(settled_start()), 64u * 1024);
}

// A stream takes each settled file by the digest the memo keeps for its version: a change elsewhere in it
// (a compile's own source) reads none of the others again, however many and large they are.
TEST(ContentStream, AChangeElsewhereInTheStreamReadsNoSettledFileAgain) {
    TempDir temp;
    const std::filesystem::path sketch = temp / "sketch.cpp";
    const std::filesystem::path archive = temp / "core.a";
    std::vector<std::filesystem::path> sources;
    for (int index = 0; index < 20; ++index) {
        sources.push_back(temp / ("part" + std::to_string(index) + ".cpp"));
        write_file(sources.back(), std::string(1024 * 1024, static_cast<char>('a' + index)));
    }
    write_file(archive, std::string(2 * 1024 * 1024, 'z'));
    const auto stream_after = [&](std::string_view sketch_text) {
        write_file(sketch, sketch_text);
        ContentStream stream(settled_start());
        stream.sized_file(sketch);
        for (const std::filesystem::path& source : sources) {
            stream.stamped_file(source, 1024 * 1024);
        }
        stream.sized_file(archive);
        return stream;
    };
    const auto bytes_read = [](const std::function<void()>& work) {
        const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
        work();
        return zarn::testing::bytes_read_by_this_process() - before;
    };
    reset_file_memos();
    ASSERT_TRUE(stream_after("int a;\n").digest().has_value());
    std::optional<hash::Sha256Digest> digest;
    const std::uint64_t read = bytes_read([&] { digest = stream_after("int c = 1;\n").digest(); });
    EXPECT_LT(read, 64u * 1024) << "a settled file was read again";
    EXPECT_EQ(digest, stream_after("int c = 1;\n").read_digest());
    // Its content changed behind the same size and times: read again.
    rewrite_keeping_times(sources[7], std::string(1024 * 1024, 'm'));
    const ContentStream rewritten = stream_after("int c = 1;\n");
    EXPECT_NE(rewritten.digest(), digest);
    EXPECT_EQ(rewritten.digest(), rewritten.read_digest());
}

TEST(ContentStream, AFileTheCompilesWalkLookedAtIsNotLookedAtAgain) {
    TempDir temp;
    const std::filesystem::path library = temp / "library";
    const std::filesystem::path source = library / "src" / "part.cpp";
    std::filesystem::create_directories(source.parent_path());
    write_file(source, "int a;\n");
    const auto walk = [&] {
        TreeIdentities identities;
        identities.add_tree(library, 4);
        return std::make_shared<const SeenIdentities>(std::move(identities));
    };
    const Fd folder(::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const auto digest_of = [&](std::shared_ptr<const SeenIdentities> seen) {
        ContentStream stream(settled_start(), std::move(seen));
        stream.update("head");
        stream.stamped_file_at(folder, "src/part.cpp", source, 64);
        return stream.digest();
    };
    reset_file_memos();
    const std::shared_ptr<const SeenIdentities> before = walk();
    const auto first = digest_of(before);
    ASSERT_TRUE(first.has_value());
    // Changed behind the same size and times after the walk: the compile that walked keeps what the walk
    // saw, the next walk sees the change.
    rewrite_keeping_times(source, "int b;\n");
    EXPECT_EQ(digest_of(before), first);
    hash::Sha256 changed;
    literal(changed, "head");
    file(changed, 1, 64, "int b;\n");
    literal(changed, "");
    EXPECT_EQ(digest_of(walk()), changed.finish());
    EXPECT_EQ(digest_of(nullptr), digest_of(walk()));
}

}  // namespace
// What a reader that began at `since` read is what the stream holds only while no file outside the
// reader's own outputs changed after it began, whatever the file holds now.
TEST(ContentStream, AFileChangedAfterAReaderBeganFailsTheReadersCheckEvenWhenPutBack) {
    TempDir temp;
    const std::filesystem::path input = temp / "lib" / "part.cpp";
    const std::filesystem::path walked = temp / "lib" / "walked.h";
    const std::filesystem::path output = temp / "build" / "part.cpp.d";
    std::filesystem::create_directories(input.parent_path());
    std::filesystem::create_directories(output.parent_path());
    struct Case {
        const char* name;
        std::function<void()> during;
        bool unchanged;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, true},
        {"input edited and put back byte for byte",
         [&] {
             write_file(input, "int edited;\n");
             write_file(input, "int a;\n");
         },
         false},
        {"input edited", [&] { write_file(input, "int edited;\n"); }, false},
        {"file the walk saw edited and put back",
         [&] {
             write_file(walked, "int edited;\n");
             write_file(walked, "int w;\n");
         },
         false},
        {"the reader's own output written", [&] { write_file(output, "part.o: part.cpp\n"); }, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        write_file(input, "int a;\n");
        write_file(walked, "int w;\n");
        write_file(output, "part.o:\n");
        TreeIdentities identities;
        identities.add_tree(temp / "lib", 1);
        const auto seen = std::make_shared<const SeenIdentities>(std::move(identities));
        // The reader begins once the file clock has moved past the writes.
        std::timespec since = file_clock_now();
        while (!changed_before(*file_version(output, FinalLink::refuse), since)) {
            since = file_clock_now();
        }
        row.during();
        const Fd folder(::open((temp / "lib").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ContentStream stream(settled_start(), seen);
        stream.sized_file(input);
        stream.stamped_file_at(folder, "walked.h", walked, 64);
        stream.sized_file(output);
        ASSERT_TRUE(stream.digest().has_value());
        EXPECT_EQ(stream.look_again(since, temp / "build").unchanged, row.unchanged);
    }
}

// The same look gives what a value made from the stream is kept under only where every entry had settled
// before the reads began, the reader's own outputs apart: those only its next build writes again.
TEST(ContentStream, ALookKeepsOnlyUnderSettledEntriesOrTheReadersOwnOutputs) {
    TempDir temp;
    const std::filesystem::path output = temp / "build" / "part.cpp.d";
    const std::filesystem::path input = temp / "lib" / "part.cpp";
    std::filesystem::create_directories(output.parent_path());
    std::filesystem::create_directories(input.parent_path());
    write_file(output, "part.o:\n");
    write_file(input, "int a;\n");
    for (const auto& [file, kept] : {std::pair{output, true}, std::pair{input, false}}) {
        SCOPED_TRACE(file.filename().string());
        ContentStream stream(file_clock_now());
        stream.sized_file(file);
        const ContentStream::Look look = stream.look_again(std::nullopt, temp / "build");
        EXPECT_TRUE(look.unchanged);
        EXPECT_EQ(look.settled, kept);
    }
}

// However many files a stream names, each one is looked at again: a change to any of them fails the check,
// and an unchanged stream's look gives every one of them to keep a value under.
TEST(ContentStream, EveryFileOfALargeStreamIsLookedAtAgain) {
    TempDir temp;
    for (const std::optional<std::size_t> changed : {std::optional<std::size_t>(), std::optional<std::size_t>(0),
                                                     std::optional<std::size_t>(300), std::optional<std::size_t>(699)}) {
        SCOPED_TRACE(changed.value_or(700));
        const std::filesystem::path folder = temp / std::to_string(changed.value_or(700));
        std::filesystem::create_directories(folder);
        std::vector<std::filesystem::path> files;
        for (int index = 0; index < 700; ++index) {
            files.push_back(folder / ("f" + std::to_string(index) + ".h"));
            write_file(files.back(), "int f;\n");
        }
        std::timespec since = file_clock_now();
        while (!changed_before(*file_version(files.back(), FinalLink::refuse), since)) {
            since = file_clock_now();
        }
        ContentStream stream(settled_start());
        for (const std::filesystem::path& file : files) {
            stream.sized_file(file);
        }
        if (changed) {
            write_file(files[*changed], "int g;\n");
        }
        const ContentStream::Look look = stream.look_again(since, temp / "build");
        EXPECT_EQ(look.unchanged, !changed);
        EXPECT_EQ(look.settled, !changed);
        EXPECT_EQ(look.inputs.size(), files.size());
    }
}

TEST(ContentStream, WholeSecondFileTimesProveAChangeBeforeAReaderOnlyTwoSecondsAhead) {
    const auto version_changed_at = [](std::time_t seconds, long nanoseconds) {
        FileVersion version;
        version.own.changed = {seconds, nanoseconds};
        return version;
    };
    const std::timespec since{1000, 500};
    EXPECT_TRUE(changed_before(version_changed_at(1000, 499), since));
    EXPECT_FALSE(changed_before(version_changed_at(1000, 500), since));
    EXPECT_FALSE(changed_before(version_changed_at(999, 0), since));
    EXPECT_TRUE(changed_before(version_changed_at(998, 0), since));
    FileVersion linked = version_changed_at(900, 1);
    linked.target = FileIdentity{};
    linked.target->changed = {1001, 1};
    EXPECT_FALSE(changed_before(linked, since));
}

}  // namespace zarn::platform::fs
