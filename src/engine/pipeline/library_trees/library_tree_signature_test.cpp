/*
 * Tests the library signatures, content digests and kept candidate records by building small
 * library trees in a temporary folder, changing one thing and comparing the digests taken before
 * and after. Most cases pair a change that must count with one that must not. The later cases also
 * count the bytes this process reads, because a kept digest and a recomputed one have equal values
 * and differ only in cost. File memos are state shared by the whole process, so the cases that
 * measure reading reset them first.
 */
#include "engine/pipeline/library_trees/library_tree_signature.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "platform/fs/fake_disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::library_trees {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Uses one fixed label, so two results differ only through the root's files. The optional digest
// is dereferenced unchecked, so the root has to be one whose digest can be read.
std::string contents_digest(const fs::path& root) {
    platform::fs::ContentStream digest;
    hash_library_root_contents(digest, root, "selected");
    return hash::to_hex(*digest.read_digest());
}

// Moves the time forward from the file's own time, not from the clock, so the time differs however
// soon after the write this runs, while size and content stay as they were.
void touch(const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
}

TEST(LibraryTreeSignature, NoRootsNoSignatureAndRootOrderDoesNotCount) {
    TempDir temp;
    write_tree_file(temp / "A" / "src" / "a.h", "a");
    write_tree_file(temp / "B" / "B.h", "b");
    EXPECT_EQ(extra_library_tree_signature({}), std::nullopt);
    const auto ab = extra_library_tree_signature({temp / "A", temp / "B"});
    ASSERT_TRUE(ab.has_value());
    EXPECT_EQ(extra_library_tree_signature({temp / "B", temp / "A"}), ab);
    // A root given twice is not folded into one: A, B, A must differ from A, B.
    EXPECT_NE(extra_library_tree_signature({temp / "A", temp / "B", temp / "A"}), ab);
    // A missing root leaves its mark too, so a library folder that appears or vanishes between
    // builds is noticed.
    EXPECT_NE(extra_library_tree_signature({temp / "A", temp / "B", temp / "missing"}), ab);
}

TEST(LibraryTreeSignature, CountsOnlyWhatTheLayoutCompiles) {
    TempDir temp;
    const fs::path lib = temp / "Lib";
    write_tree_file(lib / "library.properties", "name=Lib\n");
    write_tree_file(lib / "src" / "lib.cpp", "int x;");
    // Placed inside src, the one compiled folder here, so that being in a dot folder is the sole
    // reason for the signature to skip it.
    write_tree_file(lib / "src" / ".git" / "HEAD", "ref");
    write_tree_file(lib / "utility" / "u.h", "u");
    write_tree_file(lib / "extras" / "notes.txt", "n");
    const auto signature = [&] { return extra_library_tree_signature({lib}); };
    const auto before = signature();
    const std::string contents_before = contents_digest(lib);

    // Outside the layout, or in a dot folder: the signature stays.
    write_tree_file(lib / "utility" / "u.h", "changed");
    // The new text also has another length, so the signature would move by size alone if extras
    // were part of the layout.
    write_tree_file(lib / "extras" / "notes.txt", "changed");
    write_tree_file(lib / "src" / ".git" / "HEAD", "changed");
    EXPECT_EQ(signature(), before);
    // The contents stream does list dot folders inside src.
    EXPECT_NE(contents_digest(lib), contents_before);

    // A touch changes the signature but not the contents stream, which has no times.
    const std::string contents_now = contents_digest(lib);
    touch(lib / "src" / "lib.cpp");
    EXPECT_NE(signature(), before);
    EXPECT_EQ(contents_digest(lib), contents_now);

    // A fresh baseline is needed: the touch has already moved the signature away from `before`, so
    // comparing with that would pass even if the metadata did not count.
    const auto touched = signature();
    write_tree_file(lib / "library.properties", "name=Lib2\n");
    EXPECT_NE(signature(), touched);
}

TEST(LibraryTreeSignature, UnsafeFoldersBecomeVerdictsAndHideTheirContent) {
    TempDir temp;
    write_tree_file(temp / "elsewhere" / "e.h", "e");
    const fs::path lib = temp / "Lib";
    write_tree_file(lib / "Top.h", "t");
    write_tree_file(lib / "utility" / "u.h", "u");
    // With src a link, the root must not fall back to the layout without src. Otherwise Top.h and
    // utility would count, and the edits below would change the signature.
    fs::create_directory_symlink(temp / "elsewhere", lib / "src");
    const auto unsafe = extra_library_tree_signature({lib});
    write_tree_file(lib / "Top.h", "changed");
    write_tree_file(temp / "elsewhere" / "e.h", "changed");
    EXPECT_EQ(extra_library_tree_signature({lib}), unsafe);
    // The list is empty because this root has no metadata file, the one kind still listed beside
    // an unsafe src.
    EXPECT_EQ(collect_library_root_files(lib), std::vector<fs::path>{});

    fs::create_directory_symlink(lib, temp / "LinkedLib");
    write_tree_file(temp / "File", "f");
    EXPECT_EQ(extra_library_tree_signature({temp / "LinkedLib"}),
              extra_library_tree_signature({temp / "LinkedLib"}));
    // The two bad roots must stay distinguishable: a link to a folder and a plain file may not end
    // in the same signature.
    EXPECT_NE(extra_library_tree_signature({temp / "LinkedLib"}),
              extra_library_tree_signature({temp / "File"}));
    EXPECT_TRUE(collect_library_root_files(temp / "LinkedLib").empty());
}

TEST(LibraryTreeSignature, RootFilesFollowTheLayoutAndNeverALink) {
    TempDir temp;
    // The collected paths are canonical, so the expected ones must start from a canonical base, or
    // a link in the temporary folder's own path would make them differ.
    const fs::path base = fs::canonical(temp.path());
    const fs::path legacy = base / "Legacy";
    write_tree_file(legacy / "library.properties", "name=Legacy\n");
    write_tree_file(legacy / "Legacy.h", "l");
    write_tree_file(legacy / "utility" / "deep" / "u.c", "u");
    write_tree_file(legacy / "examples" / "e.ino", "e");
    fs::create_symlink(legacy / "Legacy.h", legacy / "Linked.h");
    // Without src, the root's own files and the utility tree count, at depth too, while examples
    // and the linked header stay out. The order is by bytes: "Legacy.h" comes before
    // "library.properties" because capitals sort before small letters.
    EXPECT_EQ(collect_library_root_files(legacy),
              (std::vector<fs::path>{legacy / "Legacy.h", legacy / "library.properties",
                                     legacy / "utility/deep/u.c"}));

    // Here the root itself is named SRC. Its x/y.h is expected although x is neither src nor
    // utility, unlike the examples folder above.
    const fs::path src_root = base / "pkg" / "SRC";
    write_tree_file(src_root / "library.json", "{}");
    write_tree_file(src_root / "x" / "y.h", "y");
    EXPECT_EQ(collect_library_root_files(src_root),
              (std::vector<fs::path>{src_root / "library.json", src_root / "x/y.h"}));
}

TEST(LibraryTreeSignature, ResolutionCandidatesCoverEveryEntryOfTheBuildsLibraryFolders) {
    TempDir temp;
    write_tree_file(temp / "libs" / "One" / "library.properties", "name=One\n");
    write_tree_file(temp / "libs" / "stray.txt", "s");
    write_tree_file(temp / "build" / "build.options.json",
                    R"({"otherLibrariesFolders":")" + (temp / "libs").string() + R"("})");
    const auto digest = [&] {
        platform::fs::ContentStream sha;
        hash_library_resolution_candidates(sha, temp / "build");
        return hash::to_hex(*sha.read_digest());
    };
    const std::string before = digest();
    EXPECT_EQ(digest(), before);
    write_tree_file(temp / "libs" / "Two" / "library.properties", "name=Two\n");
    const std::string with_two = digest();
    EXPECT_NE(with_two, before);
    write_tree_file(temp / "libs" / "One" / "library.properties", "name=One\nversion=2\n");
    // Compared with `with_two`, not `before`, so the difference can come only from the new text of
    // One's metadata and not from the added library.
    EXPECT_NE(digest(), with_two);
}

// The candidates' stream as a compile reads it, started long after the test wrote its files so that
// they count as settled.
platform::fs::ContentStream candidates_stream(const fs::path& build,
                                             std::shared_ptr<const platform::fs::SeenIdentities> seen = nullptr,
                                             platform::fs::KeptRecords* kept = nullptr) {
    std::timespec start = platform::fs::file_clock_now();
    start.tv_sec += 3600;
    // The stream is handed back unfinished so that each caller picks `digest()` or
    // `read_digest()`, and the cases below compare the two.
    platform::fs::ContentStream stream(start, std::move(seen));
    hash_library_resolution_candidates(stream, build, kept);
    return stream;
}

TEST(LibraryTreeSignature, KeptCandidatesAreNotReadAgainUnchangedAndEveryChangeIsRead) {
    TempDir temp;
    const fs::path libs = temp / "libs";
    // One MiB makes this source far larger than everything else in the tree, so the byte count
    // below shows plainly whether it was read.
    const std::string source(1024 * 1024, 'a');
    write_tree_file(libs / "Big" / "library.properties", "name=Big\n");
    write_tree_file(libs / "Big" / "src" / "big.cpp", source);
    write_tree_file(libs / "Small" / "Small.h", "int small;\n");
    // The options also name a folder that is not there yet.
    const fs::path later = temp / "later";
    write_tree_file(temp / "build" / "build.options.json",
                    R"({"otherLibrariesFolders":")" + libs.string() + "," + later.string() + R"("})");
    // Starts from empty memos, so `first` is computed from the tree and the second digest can save
    // work only through what `first` left behind.
    platform::fs::reset_file_memos();
    const auto first = candidates_stream(temp / "build").digest();
    ASSERT_TRUE(first.has_value());

    const std::uint64_t before = testing::bytes_read_by_this_process();
    EXPECT_EQ(candidates_stream(temp / "build").digest(), first);
    // The limit is 262144 bytes, a quarter of the source. It leaves room for small reads such as
    // the options file.
    EXPECT_LT(testing::bytes_read_by_this_process() - before, source.size() / 4) << "an unchanged library was read again";

    struct Row {
        const char* name;
        std::function<void()> change;
        // Links below a library are never walked, and a candidate's sources are named, not read.
        bool counts = true;
    };
    // The rows run in order on one tree and build on each other: "library removed" deletes what
    // "library added" made, and the rename needs the d.h of the row before it. Moving or dropping
    // a row can break later ones. Rewritten texts keep their length, as "name=Big" and "name=Bog"
    // do, so neither size nor times give the change away.
    const std::vector<Row> rows{
        {"metadata rewritten in place",
         [&] { testing::rewrite_keeping_times(libs / "Big" / "library.properties", "name=Bog\n"); }},
        {"source rewritten in place",
         [&] {
             // The last byte alone changes and the length stays 1048576.
             testing::rewrite_keeping_times(libs / "Big" / "src" / "big.cpp", std::string(source.size() - 1, 'a') + "b");
         },
         false},
        {"library added", [&] { write_tree_file(libs / "Added" / "Added.h", "int added;\n"); }},
        {"library removed", [&] { fs::remove_all(libs / "Added"); }},
        {"file added deep in src", [&] { write_tree_file(libs / "Big" / "src" / "a" / "b" / "c.h", "c"); }},
        {"file added beside it", [&] { write_tree_file(libs / "Big" / "src" / "a" / "b" / "d.h", "d"); }},
        {"file renamed deep in src",
         [&] {
             fs::rename(libs / "Big" / "src" / "a" / "b" / "d.h", libs / "Big" / "src" / "a" / "b" / "e.h");
         }},
        {"file removed deep in src", [&] { fs::remove(libs / "Big" / "src" / "a" / "b" / "e.h"); }},
        {"metadata file added",
         [&] { write_tree_file(libs / "Small" / "library.properties", "name=Small\n"); }},
        {"legacy utility folder added", [&] { write_tree_file(libs / "Small" / "utility" / "u.h", "u"); }},
        {"folder replaced by a file of its name",
         [&] {
             // The folder still holds c.h at this point, so the whole tree goes before a file can
             // take its name.
             fs::remove_all(libs / "Big" / "src" / "a" / "b");
             write_tree_file(libs / "Big" / "src" / "a" / "b", "b");
         }},
        {"pipe in a library", [&] { ASSERT_EQ(::mkfifo((libs / "Small" / "pipe.h").c_str(), 0600), 0); }},
        {"link loop as a library",
         [&] {
             // The first link dangles until the second is made; after that each leads to the other
             // and neither resolves. They still count as new entries of the library folder.
             fs::create_symlink(libs / "LoopB", libs / "LoopA");
             fs::create_symlink(libs / "LoopA", libs / "LoopB");
         }},
        {"link loop inside src",
         [&] { fs::create_symlink(libs / "Big" / "src" / "loop", libs / "Big" / "src" / "loop"); }, false},
        {"a named folder made with a library in it",
         [&] { write_tree_file(later / "Late" / "library.properties", "name=Late\n"); }},
    };
    // The candidates kept for the build folder, in this process and in the next one.
    platform::fs::KeptRecords records(temp / "kept" / "candidates.json", 4);
    // Takes the digest three ways that must agree: with the records as earlier rows left them,
    // again with what that call kept, and through a second object that has only the file written
    // by `write()`.
    const auto through_records = [&] {
        const auto digest = candidates_stream(temp / "build", nullptr, &records).digest();
        EXPECT_EQ(candidates_stream(temp / "build", nullptr, &records).digest(), digest);
        EXPECT_TRUE(records.write());
        platform::fs::KeptRecords next(temp / "kept" / "candidates.json", 4);
        EXPECT_EQ(candidates_stream(temp / "build", nullptr, &next).digest(), digest);
        return digest;
    };
    EXPECT_EQ(through_records(), first);
    // Proves that a record reached the file. Without this, the equalities above would also hold if
    // nothing were ever kept.
    EXPECT_NE(testing::read_file(temp / "kept" / "candidates.json").find("library-resolution-candidates"),
              std::string::npos);
    std::optional<hash::Sha256Digest> previous = first;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_EQ(through_records(), candidates_stream(temp / "build").read_digest()) << "a stale record was found";
        const auto kept = candidates_stream(temp / "build").digest();
        EXPECT_EQ(kept, candidates_stream(temp / "build").read_digest()) << "a stale digest was kept";
        // What a new process would list and read.
        platform::fs::reset_file_memos();
        EXPECT_EQ(kept, candidates_stream(temp / "build").read_digest()) << "a stale listing was kept";
        // Checks both directions. The rewritten source, for example, must leave the digest equal
        // to the previous row's, while the added library must change it.
        EXPECT_EQ(kept != previous, row.counts);
        EXPECT_EQ(candidates_stream(temp / "build").digest(), kept);
        // With the identities of a walk taken now, as the compile's library stage hands them on.
        platform::fs::TreeIdentities walk;
        walk.add_tree(libs, 72);
        auto seen = std::make_shared<const platform::fs::SeenIdentities>(std::move(walk));
        EXPECT_EQ(candidates_stream(temp / "build", std::move(seen)).digest(), kept);
        // Each row is measured against the state just before it, not against `first`.
        previous = kept;
    }
}

// The candidates are kept by the folders the build's options name: the build folder of another board over
// the same folders takes the same record, and one over other folders keeps its own.
TEST(LibraryTreeSignature, BuildsOverTheSameLibraryFoldersShareTheirKeptCandidates) {
    TempDir temp;
    const fs::path libs = temp / "libs";
    const fs::path other = temp / "other";
    write_tree_file(libs / "One" / "library.properties", "name=One\n");
    write_tree_file(other / "Two" / "library.properties", "name=Two\n");
    const auto options = [](const fs::path& folder) {
        return R"({"otherLibrariesFolders":")" + folder.string() + R"("})";
    };
    write_tree_file(temp / "uno" / "build.options.json", options(libs));
    write_tree_file(temp / "mega" / "build.options.json", options(libs));
    write_tree_file(temp / "other-board" / "build.options.json", options(other));
    platform::fs::KeptRecords records(temp / "kept" / "candidates.json", 8);
    // Writes the records out and counts the marker text in the file, so the number reflects what a
    // later process would find.
    const auto kept_candidates = [&] {
        EXPECT_TRUE(records.write());
        const std::string text = testing::read_file(temp / "kept" / "candidates.json");
        std::size_t count = 0;
        for (std::size_t at = text.find("library-resolution-candidates"); at != std::string::npos;
             at = text.find("library-resolution-candidates", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto uno = candidates_stream(temp / "uno", nullptr, &records).digest();
    EXPECT_EQ(kept_candidates(), 1U);
    EXPECT_EQ(candidates_stream(temp / "mega", nullptr, &records).digest(), uno);
    // The second board must add no record: equal digests alone would not show that the record was
    // shared.
    EXPECT_EQ(kept_candidates(), 1U);
    EXPECT_NE(candidates_stream(temp / "other-board", nullptr, &records).digest(), uno);
    EXPECT_EQ(kept_candidates(), 2U);
}

// A large file in a library is read once per change, however often the build's signatures look at it:
// its kept digest is trusted by its identity, not by reading it again.
TEST(LibraryTreeSignature, ALargeLibraryFileIsReadOncePerChange) {
    TempDir temp;
    const fs::path lib = temp / "Huge";
    write_tree_file(lib / "library.properties", "name=Huge\n");
    write_tree_file(lib / "src" / "Huge.h", "int huge();\n");
    const fs::path large = lib / "src" / "huge.bin";
    constexpr off_t k_large = 300 * 1024 * 1024;
    {
        const platform::fs::Fd file(::open(large.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // Extending the empty file gives it its full length of zero bytes without writing them,
        // yet reading it still counts 314572800 bytes.
        ASSERT_EQ(::ftruncate(file.get(), k_large), 0);
    }
    platform::fs::reset_file_memos();
    platform::fs::testing::FakeDisk disk;
    const auto three_signatures = [&] {
        // Only what settled before it was read is kept.
        disk.settle();
        const std::uint64_t before = testing::bytes_read_by_this_process();
        std::optional<hash::Sha256Digest> first;
        for (int look = 0; look < 3; ++look) {
            platform::fs::ContentStream stream;
            hash_library_root_contents(stream, lib, "selected-library");
            // The large file is also fed by itself, so the stream covers it whether or not the
            // root's layout includes a .bin file.
            stream.sized_file(large);
            const auto digest = stream.digest();
            EXPECT_TRUE(digest.has_value());
            if (look == 0) {
                first = digest;
            }
            EXPECT_EQ(digest, first);
        }
        const std::uint64_t read = testing::bytes_read_by_this_process() - before;
        // The lower bound shows that the file really was read, and the upper one allows 1 MiB for
        // the rest. A second reading would bring the count to at least 629145600.
        EXPECT_GE(read, static_cast<std::uint64_t>(k_large));
        EXPECT_LT(read, static_cast<std::uint64_t>(k_large) + 1024 * 1024) << "the large file was read again";
        return first;
    };
    const auto unchanged = three_signatures();
    {
        const platform::fs::Fd file(::open(large.c_str(), O_WRONLY | O_CLOEXEC));
        // One byte in the middle changes and the size stays, so the size cannot reveal it.
        ASSERT_EQ(::pwrite(file.get(), "x", 1, k_large / 2), 1);
    }
    // The bounds inside apply again, so the changed file must be read in full once more, and once
    // only.
    EXPECT_NE(three_signatures(), unchanged);
}

}  // namespace
}  // namespace zarn::engine::pipeline::library_trees
