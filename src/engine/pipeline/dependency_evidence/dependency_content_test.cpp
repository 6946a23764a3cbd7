#include "engine/pipeline/dependency_evidence/dependency_content.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/kept_records.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using libraries::NameCase;
using testing::TempDir;
using testing::write_tree_file;

// A toolchain root and a build folder whose rows compile root/src/a.cpp and root/src/b.cpp, both of
// which include root/inc/h.h; each object's ".d" file lists its source and the header.
struct SmallBuild {
    mutable platform::fs::testing::FakeDisk disk;
    TempDir temp;
    fs::path root = fs::canonical(temp.path()) / "root";
    fs::path build = fs::canonical(temp.path()) / "build";

    SmallBuild() {
        write_tree_file(root / "src" / "a.cpp", "#include \"../inc/h.h\"\n");
        write_tree_file(root / "src" / "b.cpp", "#include \"../inc/h.h\"\n");
        write_tree_file(root / "inc" / "h.h", "#define H 1\n");
        write_rows({"a", "b"});
    }

    std::string row(std::string_view name, std::string_view directory) const {
        const fs::path object = build / fmt::format("{}.cpp.o", name);
        write_tree_file(build / fmt::format("{}.cpp.d", name),
                        fmt::format("{}: src/{}.cpp ../root/inc/h.h\n", object.string(), name));
        return fmt::format(
            R"({{"directory": "{}", "arguments": ["g++", "-c", "src/{}.cpp", "-o", "{}"], "file": "src/{}.cpp"}})",
            directory, name, object.string(), name);
    }

    void write_rows(const std::vector<std::string>& names) const {
        std::string rows;
        for (const std::string& name : names) {
            rows += (rows.empty() ? "" : ",") + row(name, root.string());
        }
        write_tree_file(build / "compile_commands.json", "[" + rows + "]");
    }

    // A library no row uses in the build's other libraries folder, its source holding `source`, once it
    // has settled (changed more than 2 s before): the source's path.
    fs::path add_settled_unused_library(const std::string& source) const {
        const fs::path file = root / "libs" / "Unused" / "src" / "unused.cpp";
        write_tree_file(root / "libs" / "Unused" / "library.properties", "name=Unused\n");
        write_tree_file(file, source);
        write_tree_file(build / "build.options.json",
                        R"({"otherLibrariesFolders":")" + (root / "libs").string() + R"("})");
        disk.settle();
        return file;
    }

    std::optional<std::string> native() const {
        return compute_ccdb_dependency_content(build, root, nullptr, DependencyContentContract::native);
    }
};

fs::path kept_record_path(const SmallBuild& tree) {
    return tree.temp.path() / "state" / "dependency-signatures-v1.json";
}

using Sources = std::vector<std::pair<std::string, std::string>>;

// The stream written down by hand: fields end with a zero byte, each file's path is a field before its
// content (taken from a copy that holds what the file should). `sources`: the names and contents of the
// sources below root/src, in name order.
std::string expected_signature(const SmallBuild& tree,
                               const Sources& sources = {{"a", "#include \"../inc/h.h\"\n"},
                                                         {"b", "#include \"../inc/h.h\"\n"}}) {
    platform::fs::ContentStream digest;
    const TempDir copies;
    int copied = 0;
    const auto field = [&](std::string_view text) {
        digest.update(text);
        digest.update(std::string_view("\0", 1));
    };
    const auto file = [&](const fs::path& path, std::string_view content) {
        const fs::path copy = copies / std::to_string(copied++);
        write_tree_file(copy, content);
        field(path.string());
        digest.sized_file(copy);
    };
    field("zarn-native-relink-dependency-content-v1-actual-ccdb-only");
    field(tree.root.string());
    field("ccdb-working-directory");
    field(tree.root.string());
    file(tree.root / ".." / "root" / "inc" / "h.h", "#define H 1\n");
    for (const auto& [name, content] : sources) {
        file(tree.root / "src" / (name + ".cpp"), content);
    }
    return hash::to_hex(*digest.read_digest());
}

TEST(DependencyContent, DigestOfWorkingFoldersAndEveryFileRead) {
    SmallBuild tree;
    EXPECT_EQ(tree.native(), expected_signature(tree)) << "shared folders and headers count once";
    tree.write_rows({"b", "a"});
    EXPECT_EQ(tree.native(), expected_signature(tree)) << "row order does not matter";

    write_tree_file(tree.root / "inc" / "h.h", "#define H 2\n");
    EXPECT_NE(tree.native(), expected_signature(tree));
    fs::remove(tree.root / "inc" / "h.h");
    EXPECT_EQ(tree.native(), std::nullopt);
}

TEST(DependencyContent, ACoreSizedDatabaseCountsEveryRowAndAnyIncompleteRowLeavesNone) {
    // As many rows as a Core build has: the rows are collected in several runs at once.
    SmallBuild tree;
    std::vector<std::string> names;
    Sources sources;
    for (int index = 0; index < 26; ++index) {
        names.push_back(fmt::format("r{:02}", index));
        sources.emplace_back(names.back(), fmt::format("int r{};\n", index));
        write_tree_file(tree.root / "src" / (names.back() + ".cpp"), sources.back().second);
    }
    tree.write_rows(names);
    const std::string expected = expected_signature(tree, sources);
    EXPECT_EQ(tree.native(), expected);

    write_tree_file(tree.root / "src" / "r25.cpp", "int changed;\n");
    EXPECT_NE(tree.native(), expected) << "the last row's source counts";
    for (const char* name : {"r00", "r13", "r25"}) {
        const fs::path depfile = tree.build / fmt::format("{}.cpp.d", name);
        fs::rename(depfile, depfile.string() + ".away");
        EXPECT_EQ(tree.native(), std::nullopt) << name;
        fs::rename(depfile.string() + ".away", depfile);
    }
}

// The proof after a compile takes every settled file by the digest kept for its identity, so a changed
// source reads no unused library again; a file outside the build folder changed while the compile ran
// leaves no signature, even behind the same size and times or as a link to the same bytes, and so does a
// header given to an unused library, which the resolution could have chosen. An unused library's source
// is no input: rewritten meanwhile, the proof stands.
TEST(DependencyContent, TheProofAfterACompileReadsOnlyWhatChangedAndRefusesAChangeDuringIt) {
    const std::string unused(2 * 1024 * 1024, 'u');
    struct Case {
        const char* name;
        std::function<void(SmallBuild&)> during;
        bool proven = false;
    };
    const Case cases[] = {
        {"nothing changed", [](SmallBuild&) {}, true},
        {"unused library's source rewritten",
         [&](SmallBuild& tree) { write_tree_file(tree.root / "libs" / "Unused" / "src" / "unused.cpp", unused); },
         true},
        {"header rewritten, same size and times",
         [](SmallBuild& tree) { testing::rewrite_keeping_times(tree.root / "inc" / "h.h", "#define H 2\n"); }},
        {"header replaced by a link to the same bytes",
         [](SmallBuild& tree) {
             const fs::path header = tree.root / "inc" / "h.h";
             write_tree_file(tree.root / "copy.h", "#define H 1\n");
             fs::remove(header);
             fs::create_symlink(tree.root / "copy.h", header);
         }},
        {"unused library given a header",
         [](SmallBuild& tree) { write_tree_file(tree.root / "libs" / "Unused" / "src" / "h.h", "#define H 3\n"); }}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SmallBuild tree;
        tree.add_settled_unused_library(unused);
        // Only what settled before it was read is kept: the decision before the compile keeps it all.
        platform::fs::reset_file_memos();
        const std::optional<std::string> before = build_dependency_content_signature(tree.build, tree.root, nullptr);
        ASSERT_TRUE(before);
        // The user's edit, then the compile begins once the file clock has moved past it.
        write_tree_file(tree.root / "src" / "a.cpp", "#include \"../inc/h.h\"\nint a;\n");
        std::timespec since = platform::fs::file_clock_now();
        while (!platform::fs::changed_before(
            *platform::fs::file_version(tree.root / "src" / "a.cpp", platform::fs::FinalLink::refuse), since)) {
            since = platform::fs::file_clock_now();
        }
        row.during(tree);
        const std::uint64_t read_before = testing::bytes_read_by_this_process();
        const std::optional<std::string> proof =
            build_dependency_content_signature(tree.build, tree.root, nullptr, nullptr, since);
        const std::uint64_t read = testing::bytes_read_by_this_process() - read_before;
        if (!row.proven) {
            EXPECT_EQ(proof, std::nullopt);
            continue;
        }
        EXPECT_LT(read, unused.size() / 4) << "an unused library was read again";
        ASSERT_TRUE(proof);
        EXPECT_NE(proof, before);
        platform::fs::reset_file_memos();
        EXPECT_EQ(proof, build_dependency_content_signature(tree.build, tree.root, nullptr)) << "as a new process reads it";
    }
}

// A new process on the same toolchain root takes the digests the last one kept once it answered: its
// first decision reads no large header again, and reads it once it changed in between. Each process's
// toolchain root owns its store: what one kept reaches another only through the record it wrote.
TEST(DependencyContent, ARestartedProcessTakesTheDigestsTheLastOneKept) {
    const std::string large(2 * 1024 * 1024, 'h');
    SmallBuild tree;
    const fs::path header = tree.root / "inc" / "h.h";
    write_tree_file(header, large);
    tree.add_settled_unused_library("int unused;\n");
    const fs::path record = tree.root / "cache" / "zarn-forge" / "content-digests-v1";
    const auto bytes_read_by_a_process = [&](std::optional<std::string>& signature) {
        platform::fs::reset_file_memos();
        platform::fs::ContentDigestStore store(record);
        const std::uint64_t before = testing::bytes_read_by_this_process();
        signature = build_dependency_content_signature(tree.build, tree.root, &store);
        const std::uint64_t read = testing::bytes_read_by_this_process() - before;
        EXPECT_TRUE(store.write());
        return read;
    };
    platform::fs::reset_file_memos();
    platform::fs::ContentDigestStore unwritten(record);
    const std::optional<std::string> first = build_dependency_content_signature(tree.build, tree.root, &unwritten);
    ASSERT_TRUE(first);
    std::optional<std::string> again;
    EXPECT_GE(bytes_read_by_a_process(again), large.size()) << "a store no record holds served another";
    EXPECT_EQ(again, first);
    EXPECT_LT(bytes_read_by_a_process(again), large.size() / 4) << "the header was read again";
    EXPECT_EQ(again, first);

    write_tree_file(header, std::string(large.size(), 'v'));
    std::optional<std::string> changed;
    EXPECT_GE(bytes_read_by_a_process(changed), large.size());
    EXPECT_NE(changed, first);
    fs::remove_all(tree.root / "cache");
    platform::fs::reset_file_memos();
    platform::fs::ContentDigestStore fresh(record);
    EXPECT_EQ(build_dependency_content_signature(tree.build, tree.root, &fresh), changed)
        << "as a read of every file";
}

// A restarted process takes the signature the last one kept for the build folder, reading none of its
// files, until any entry it was made from changes: then the record is dropped and the signature is the
// one a read of every file gives.
TEST(DependencyContent, AKeptSignatureStandsAcrossARestartUntilAnEntryItWasMadeFromChanges) {
    const std::string large(2 * 1024 * 1024, 'h');
    struct Case {
        const char* name;
        std::function<void(SmallBuild&)> change;
        bool changes = true;
    };
    const Case cases[] = {
        {"nothing changed", [](SmallBuild&) {}, false},
        {"header rewritten, same size and times",
         [&](SmallBuild& tree) { testing::rewrite_keeping_times(tree.root / "inc" / "h.h", std::string(large.size(), 'v')); }},
        {"a \".d\" file names one more header",
         [](SmallBuild& tree) {
             write_tree_file(tree.root / "inc" / "g.h", "#define G 1\n");
             write_tree_file(tree.build / "a.cpp.d", fmt::format("{}: src/a.cpp ../root/inc/h.h ../root/inc/g.h\n",
                                                                 (tree.build / "a.cpp.o").string()));
         }},
        {"an unused library given a header",
         [](SmallBuild& tree) { write_tree_file(tree.root / "libs" / "Unused" / "src" / "h.h", "#define H 3\n"); }},
        {"a library installed beside it",
         [](SmallBuild& tree) { write_tree_file(tree.root / "libs" / "Other" / "library.properties", "name=Other\n"); }},
        {"the sources' folder made a library",
         [](SmallBuild& tree) { write_tree_file(tree.root / "src" / "library.properties", "name=Src\n"); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SmallBuild tree;
        write_tree_file(tree.root / "inc" / "h.h", large);
        tree.add_settled_unused_library("int unused;\n");
        const fs::path record = kept_record_path(tree);
        const auto by_a_new_process = [&] {
            platform::fs::reset_file_memos();
            platform::fs::KeptRecords kept(record, 48);
            std::optional<std::string> signature =
                build_dependency_content_signature(tree.build, tree.root, nullptr, nullptr, std::nullopt, &kept);
            EXPECT_TRUE(kept.write());
            return signature;
        };
        const std::optional<std::string> first = by_a_new_process();
        ASSERT_TRUE(first);
        row.change(tree);
        const std::uint64_t read_before = testing::bytes_read_by_this_process();
        const std::optional<std::string> restarted = by_a_new_process();
        const std::uint64_t read = testing::bytes_read_by_this_process() - read_before;
        platform::fs::reset_file_memos();
        EXPECT_EQ(restarted, build_dependency_content_signature(tree.build, tree.root, nullptr))
            << "as a read of every file";
        EXPECT_EQ(restarted != first, row.changes);
        if (!row.changes) {
            EXPECT_LT(read, large.size() / 4) << "the kept signature was made again";
        }
    }
}

// The kept record of the library candidates is proven by the compile's own look after the build: a
// library installed or a build option rewritten before the compile began is in its proof, and a library
// installed while it ran leaves no proof.
TEST(DependencyContent, ACompilesProofTakesTheKeptCandidatesOnlyWhileTheyHold) {
    struct Case {
        const char* name;
        std::function<void(SmallBuild&)> before;
        std::function<void(SmallBuild&)> during;
    };
    const auto install = [](SmallBuild& tree) {
        write_tree_file(tree.root / "libs" / "Other" / "library.properties", "name=Other\n");
    };
    const Case cases[] = {
        {"nothing changed", [](SmallBuild&) {}, [](SmallBuild&) {}},
        {"a library installed before", install, [](SmallBuild&) {}},
        {"the build's library folders named again",
         [](SmallBuild& tree) {
             write_tree_file(tree.root / "more" / "Extra" / "library.properties", "name=Extra\n");
             write_tree_file(tree.build / "build.options.json",
                             R"({"otherLibrariesFolders":")" + (tree.root / "libs").string() + "," +
                                 (tree.root / "more").string() + R"("})");
         },
         [](SmallBuild&) {}},
        {"a library installed during", [](SmallBuild&) {}, install},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SmallBuild tree;
        tree.add_settled_unused_library("int unused;\n");
        platform::fs::reset_file_memos();
        platform::fs::KeptRecords kept(kept_record_path(tree), 48);
        const std::optional<std::string> first =
            build_dependency_content_signature(tree.build, tree.root, nullptr, nullptr, std::nullopt, &kept);
        ASSERT_TRUE(first);
        row.before(tree);
        // The user's edit last: the compile begins once the file clock has moved past it.
        write_tree_file(tree.root / "src" / "a.cpp", "#include \"../inc/h.h\"\nint a;\n");
        std::timespec since = platform::fs::file_clock_now();
        while (!platform::fs::changed_before(
            *platform::fs::file_version(tree.root / "src" / "a.cpp", platform::fs::FinalLink::refuse), since)) {
            since = platform::fs::file_clock_now();
        }
        row.during(tree);
        const std::optional<std::string> proof =
            build_dependency_content_signature(tree.build, tree.root, nullptr, nullptr, since, &kept);
        if (std::string_view(row.name) == "a library installed during") {
            EXPECT_EQ(proof, std::nullopt);
            continue;
        }
        ASSERT_TRUE(proof);
        platform::fs::reset_file_memos();
        EXPECT_EQ(proof, build_dependency_content_signature(tree.build, tree.root, nullptr)) << "as a read of every file";
    }
}

// The rows of a Core-sized build are collected in several runs at once that share what one proof resolves
// (a header's library root, its folder's, the working folder's): an entry that changes once the first
// row looked at it, after another run had taken that look as its own, is still seen. The compile's proof
// is none or the signature a read of every file gives after the change, never the one before, and no
// signature is kept from the entries as they were.
TEST(DependencyContent, WhatTheRunsOfOneProofShareStillSeesAnEntryThatMovesWhileItRuns) {
    struct Case {
        const char* name;
        std::function<void(SmallBuild&)> setup;
        // The entry whose first look (or opening) is followed by the change.
        std::function<fs::path(const SmallBuild&)> entry;
        platform::fs::testing::FakeDisk::Moment moment;
        std::function<void(SmallBuild&)> change;
    };
    using Moment = platform::fs::testing::FakeDisk::Moment;
    const auto header = [](const SmallBuild& tree) { return tree.root / "inc" / "h.h"; };
    const auto linked_header = [](SmallBuild& tree) {
        write_tree_file(tree.root / "inc" / "one.h", "#define H 1\n");
        write_tree_file(tree.root / "inc" / "two.h", "#define H 2\n");
        fs::remove(tree.root / "inc" / "h.h");
        fs::create_symlink(tree.root / "inc" / "one.h", tree.root / "inc" / "h.h");
    };
    const Case cases[] = {
        {"the header's folder made a library", [](SmallBuild&) {}, header, Moment::looked,
         [](SmallBuild& tree) { write_tree_file(tree.root / "inc" / "library.properties", "name=Inc\n"); }},
        {"the header's link moved to another file", linked_header, header, Moment::looked,
         [](SmallBuild& tree) {
             fs::remove(tree.root / "inc" / "h.h");
             fs::create_symlink(tree.root / "inc" / "two.h", tree.root / "inc" / "h.h");
         }},
        {"the header's folder moved behind a link to another",
         [](SmallBuild& tree) {
             write_tree_file(tree.root / "other" / "h.h", "#define H 4\n");
         },
         header, Moment::looked,
         [](SmallBuild& tree) {
             fs::rename(tree.root / "inc", tree.root / "inc-old");
             fs::create_directory_symlink(tree.root / "other", tree.root / "inc");
         }},
        {"a \".d\" file names one more header once it was read",
         [](SmallBuild& tree) { write_tree_file(tree.root / "inc" / "g.h", "#define G 1\n"); },
         [](const SmallBuild& tree) { return tree.build / "r00.cpp.d"; }, Moment::opened,
         [](SmallBuild& tree) {
             write_tree_file(tree.build / "r00.cpp.d",
                             fmt::format("{}: src/r00.cpp ../root/inc/h.h ../root/inc/g.h\n",
                                         (tree.build / "r00.cpp.o").string()));
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SmallBuild tree;
        std::vector<std::string> names;
        for (int index = 0; index < 26; ++index) {
            names.push_back(fmt::format("r{:02}", index));
            write_tree_file(tree.root / "src" / (names.back() + ".cpp"), fmt::format("int r{};\n", index));
        }
        tree.write_rows(names);
        row.setup(tree);
        tree.disk.settle();
        platform::fs::reset_file_memos();
        const std::optional<std::string> unchanged = build_dependency_content_signature(tree.build, tree.root, nullptr);
        ASSERT_TRUE(unchanged);
        const std::timespec since = platform::fs::file_clock_now();
        tree.disk.at(row.moment, row.entry(tree), [&] { row.change(tree); });
        platform::fs::KeptRecords kept(kept_record_path(tree), 48);
        const std::optional<std::string> proof =
            build_dependency_content_signature(tree.build, tree.root, nullptr, nullptr, since, &kept);
        platform::fs::reset_file_memos();
        const std::optional<std::string> fresh = build_dependency_content_signature(tree.build, tree.root, nullptr);
        EXPECT_NE(fresh, unchanged) << "the change makes no difference";
        if (proof) {
            EXPECT_EQ(proof, fresh);
        }
        EXPECT_EQ(build_dependency_content_signature(tree.build, tree.root, nullptr, nullptr, std::nullopt, &kept), fresh)
            << "a signature was kept from the entries as they were";
    }
}

// A library the build read only a header of, as a precompiled one whose archive the linker takes, is
// proven whole: its archive rewritten in place changes the signature, where the same rewrite of a library
// the build read nothing of does not.
TEST(DependencyContent, ALibraryTheBuildReadAHeaderOfIsProvenWhole) {
    SmallBuild tree;
    const fs::path unused = tree.add_settled_unused_library("int unused;\n");
    const fs::path library = tree.root / "libs" / "Pre";
    write_tree_file(library / "library.properties", "name=Pre\nprecompiled=true\n");
    write_tree_file(library / "src" / "Pre.h", "int pre();\n");
    const fs::path archive = library / "src" / "atmega328p" / "libPre.a";
    write_tree_file(archive, "archive 1");
    write_tree_file(tree.build / "a.cpp.d",
                    fmt::format("{}: src/a.cpp ../root/inc/h.h {}\n", (tree.build / "a.cpp.o").string(),
                                (library / "src" / "Pre.h").string()));
    const std::optional<std::string> before = build_dependency_content_signature(tree.build, tree.root, nullptr);
    ASSERT_TRUE(before);
    testing::rewrite_keeping_times(unused, "int unusef;\n");
    EXPECT_EQ(build_dependency_content_signature(tree.build, tree.root, nullptr), before);
    testing::rewrite_keeping_times(archive, "archive 2");
    EXPECT_NE(build_dependency_content_signature(tree.build, tree.root, nullptr), before);
}

TEST(DependencyContent, NoSignatureWithoutCompleteEvidence) {
    struct Case {
        std::string name;
        std::function<void(SmallBuild&)> change;
    };
    for (const Case& row : std::vector<Case>{
             {"no database", [](SmallBuild& tree) { fs::remove(tree.build / "compile_commands.json"); }},
             {"no rows",
              [](SmallBuild& tree) { write_tree_file(tree.build / "compile_commands.json", "[]"); }},
             {"cut-off database",
              [](SmallBuild& tree) { write_tree_file(tree.build / "compile_commands.json", "[{"); }},
             {"no depfile", [](SmallBuild& tree) { fs::remove(tree.build / "a.cpp.d"); }},
             {"empty depfile",
              [](SmallBuild& tree) { write_tree_file(tree.build / "a.cpp.d", "a.cpp.o:\n"); }},
             {"root is a link",
              [](SmallBuild& tree) {
                  fs::rename(tree.root, tree.root.string() + "-real");
                  fs::create_directory_symlink(tree.root.string() + "-real", tree.root);
              }},
             {"source in a library",
              [](SmallBuild& tree) {
                  write_tree_file(tree.root / "src" / "library.properties", "name=A\n");
              }},
             {"header in a libraries folder",
              [](SmallBuild& tree) {
                  write_tree_file(tree.root / "libraries" / "H" / "h.h", "");
                  write_tree_file(tree.build / "a.cpp.d", "a.o: src/a.cpp libraries/H/h.h\n");
              }},
             {"header linked into a libraries folder beside a plain one", [](SmallBuild& tree) {
                  write_tree_file(tree.root / "libraries" / "H" / "h.h", "");
                  fs::create_symlink(tree.root / "libraries" / "H" / "h.h", tree.root / "inc" / "alias.h");
                  write_tree_file(tree.build / "b.cpp.d",
                                  "b.o: src/b.cpp ../root/inc/h.h ../root/inc/alias.h\n");
              }}}) {
        SCOPED_TRACE(row.name);
        SmallBuild tree;
        row.change(tree);
        EXPECT_EQ(tree.native(), std::nullopt);
    }
}

TEST(DependencyContent, EvidenceIsBoundToTheStateAndTheDatabase) {
    SmallBuild tree;
    const fs::path state = tree.build / "native_relink.json";
    write_tree_file(state, "{}");
    EXPECT_EQ(capture_native_relink_dependency_evidence(tree.build, tree.root, nullptr, state, "digest"), std::nullopt)
        << "a state that is no NativeRelink state";
    EXPECT_EQ(capture_native_relink_dependency_evidence(tree.build, tree.root, nullptr, state, "  "), std::nullopt);
}

TEST(DependencyContent, WindowsPathKeys) {
    struct Case {
        std::string_view text;
        std::optional<std::string> key;
    };
    for (const Case& row :
         std::initializer_list<Case>{{"C:/Users/Zarn/Build/", "c:\\users\\zarn\\build"},
                                     {"\\\\?\\C:\\Work\\", "c:\\work"},
                                     {"\\\\?\\UNC\\Server\\Share\\x", "\\\\server\\share\\x"},
                                     {"C:\\", "c:"},
                                     {"bad\xff", std::nullopt}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(windows_path_key(row.text), row.key);
    }
    EXPECT_EQ(windows_path_key("/Work/Cli/", NameCase::kept), "\\Work\\Cli");
}

TEST(DependencyContent, DatabaseFromAnotherWorkingFolderIsStale) {
    TempDir temp;
    const fs::path build = temp / "build";
    const fs::path working = temp / "cli";
    const auto stale_with = [&](std::string_view directory) {
        write_tree_file(
            build / "compile_commands.json",
            fmt::format(R"([{{"directory": "{}", "arguments": [], "file": "a.cpp"}}])", directory));
        return ccdb_directory_is_stale(build, working);
    };
    fs::create_directories(build);
    EXPECT_FALSE(ccdb_directory_is_stale(build, working)) << "no database, nothing to distrust";
    EXPECT_FALSE(stale_with(working.string()));
    EXPECT_FALSE(stale_with(" " + working.string() + "//"));
    EXPECT_TRUE(stale_with("cli"));
    EXPECT_TRUE(stale_with(""));
    EXPECT_TRUE(stale_with((temp / "CLI").string())) << "names keep their case here";
    EXPECT_FALSE(ccdb_directory_is_stale(build, temp / "CLI", NameCase::folded));
    EXPECT_TRUE(stale_with((temp / "other").string()));

    write_tree_file(build / "compile_commands.json", "[]");
    EXPECT_TRUE(ccdb_directory_is_stale(build, working));
    write_tree_file(build / "compile_commands.json", "");
    EXPECT_TRUE(ccdb_directory_is_stale(build, working));
    fs::remove(build / "compile_commands.json");
    write_tree_file(build / "elsewhere.json",
                    fmt::format(R"([{{"directory": "{}", "file": "a"}}])", working.string()));
    fs::create_symlink(build / "elsewhere.json", build / "compile_commands.json");
    EXPECT_TRUE(ccdb_directory_is_stale(build, working));
    fs::remove(build / "compile_commands.json");
    write_tree_file(build / "compile_commands.json", std::string(16 * 1024 * 1024 + 1, ' '));
    EXPECT_TRUE(ccdb_directory_is_stale(build, working));
}

TEST(DependencyContent, SketchbookExposesOnlyLibrariesReachedWithoutLinks) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path sketchbook = root / "sketchbook" / "libraries";
    fs::create_directories(sketchbook / "Servo");
    fs::create_directories(root / "outside" / "Lib");
    fs::create_directory_symlink(root / "outside", sketchbook / "linked");
    EXPECT_TRUE(sketchbook_exposes_library(root, sketchbook / "Servo"));
    EXPECT_FALSE(sketchbook_exposes_library(root, sketchbook / "linked" / "Lib"));
    EXPECT_FALSE(sketchbook_exposes_library(root, sketchbook));
    EXPECT_FALSE(sketchbook_exposes_library(root, sketchbook / ".." / "libraries" / "Servo"));
    EXPECT_FALSE(sketchbook_exposes_library(root, root / "outside" / "Lib"));
    EXPECT_FALSE(sketchbook_exposes_library(root, sketchbook / "Missing"));
}

}  // namespace
}  // namespace zarn::engine::pipeline
