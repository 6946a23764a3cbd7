/*
 * Tests the dependency rule parser on literal text and the reuse check on real files in temporary
 * folders. File times are set by hand, with objects 5 seconds old and their inputs 10, so the
 * outcome does not hang on how fast the files were written. One FirstLooks object stands for one
 * build: sharing it between checks tests what is remembered, and a new one starts afresh. A
 * counting disk shows how often each path was really looked at.
 */
#include "cli/compile/object_reuse.hpp"

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/disk.hpp"
#include "tests/support/counting_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

TEST(DependencyRule, ParsesContinuationsAndEscapedBlanks) {
    // The second line does not end with a backslash, so the rule stops there, and the later
    // "/inc/c.h:" is not read as a target or a prerequisite.
    const auto rule = parse_dependency_rule("/b/x.cpp.o: /s/x.cpp /inc/a\\ b.h \\\n /inc/c.h\n\n/inc/c.h:\n");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->target, "/b/x.cpp.o");
    EXPECT_EQ(rule->prerequisites, (std::vector<std::string>{"/s/x.cpp", "/inc/a b.h", "/inc/c.h"}));
    // With neither a ": " nor a colon at the end there is no target to split off, so the result is
    // empty.
    EXPECT_FALSE(parse_dependency_rule("no rule here"));
    EXPECT_EQ(dependency_file_of("/b/x.cpp.o"), std::filesystem::path("/b/x.cpp.d"));
}

TEST(ObjectReuse, NeedsAnOlderSourceAndOlderPrerequisites) {
    zarn::testing::TempDir dir;
    const auto source = dir.path() / "x.cpp";
    const auto header = dir.path() / "x.h";
    const auto object = dir.path() / "x.cpp.o";
    zarn::testing::write_file(source, "int x;");
    zarn::testing::write_file(header, "");
    zarn::testing::write_file(object, "o");
    // Each check here stands for a build of its own.
    const auto up_to_date = [&] {
        // A new object for each call lets the changed times below be seen; a shared one would
        // answer with the first time it saw for the header.
        platform::fs::FirstLooks looks({dir.path() / "build"});
        return object_is_up_to_date(source, object, looks);
    };
    EXPECT_FALSE(up_to_date()) << "no dependency file";
    zarn::testing::write_file(dir.path() / "x.cpp.d",
                              object.string() + ": " + source.string() + " " + header.string() + "\n");
    // The source and header end up 5 seconds older than the object. Files written moments apart
    // could otherwise carry equal times.
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(source, now - std::chrono::seconds(10));
    std::filesystem::last_write_time(header, now - std::chrono::seconds(10));
    std::filesystem::last_write_time(object, now - std::chrono::seconds(5));
    EXPECT_TRUE(up_to_date());
    std::filesystem::last_write_time(header, now);
    EXPECT_FALSE(up_to_date()) << "newer header";
    // The header gets its old time back before it is removed, so that only its absence separates
    // this check from the one that passed.
    std::filesystem::last_write_time(header, now - std::chrono::seconds(10));
    std::filesystem::remove(header);
    EXPECT_FALSE(up_to_date()) << "missing header";
}

// Two library objects of a build folder whose dependency files share the core's headers.
struct SharedHeaders {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // paths below are built from this folder, the headers through "core".
    zarn::testing::TempDir dir;
    std::filesystem::path build = dir.path() / "build";
    std::filesystem::path core = dir.path() / "core";
    std::vector<std::filesystem::path> headers{core / "Arduino.h", core / "pins_arduino.h"};
    std::vector<std::filesystem::path> sources{dir.path() / "lib" / "a.cpp", dir.path() / "lib" / "b.cpp"};

    // Leaves both objects reusable: each is 5 seconds old, its source and the two headers 10. The
    // dependency text has a continuation line, so the checks also pass through the joining of
    // lines.
    SharedHeaders() {
        const auto now = std::filesystem::file_time_type::clock::now();
        for (const auto& header : headers) {
            zarn::testing::write_tree_file(header, "");
            std::filesystem::last_write_time(header, now - std::chrono::seconds(10));
        }
        for (const auto& source : sources) {
            zarn::testing::write_tree_file(source, "");
            std::filesystem::last_write_time(source, now - std::chrono::seconds(10));
            const auto object = object_of(source);
            zarn::testing::write_tree_file(object, "o");
            std::filesystem::last_write_time(object, now - std::chrono::seconds(5));
            zarn::testing::write_tree_file(dependency_file_of(object),
                                           object.string() + ": " + source.string() + " \\\n " +
                                               headers[0].string() + " " + headers[1].string() + "\n");
        }
    }
    std::filesystem::path object_of(const std::filesystem::path& source) const {
        // The source's whole file name is kept: "lib/a.cpp" gives "build/libraries/a.cpp.o", and
        // from that the dependency file "a.cpp.d".
        return build / "libraries" / (source.filename().string() + ".o");
    }
};

TEST(ObjectReuse, OneBuildJudgesEachPrerequisiteByItsFirstLook) {
    struct Row {
        const char* name;
        std::function<void(SharedHeaders&)> before_build;
        bool reused;
    };
    // A changed header makes both objects stale, but the changed source is only that of the
    // second: there the first check gives true, the second false, and the two together false.
    const std::vector<Row> rows{
        {"unchanged", [](SharedHeaders&) {}, true},
        {"a header changed before the build",
         [](SharedHeaders& files) {
             std::filesystem::last_write_time(files.headers[1],
                                              std::filesystem::file_time_type::clock::now());
         },
         false},
        {"a header removed", [](SharedHeaders& files) { std::filesystem::remove(files.headers[0]); }, false},
        {"a source changed before the build",
         [](SharedHeaders& files) {
             std::filesystem::last_write_time(files.sources[1],
                                              std::filesystem::file_time_type::clock::now());
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SharedHeaders files;
        // The change comes before the FirstLooks object exists, so the build's first look already
        // sees it.
        row.before_build(files);
        zarn::testing::CountingDisk disk;
        const platform::fs::DiskInPlace in_place(disk);
        platform::fs::FirstLooks looks({files.build});
        // Both results are taken before they are combined. Joined directly with "&&", a false
        // first check would skip the second, and the count of looks at the second object would
        // fall to 1.
        const bool first = object_is_up_to_date(files.sources[0], files.object_of(files.sources[0]), looks);
        const bool second = object_is_up_to_date(files.sources[1], files.object_of(files.sources[1]), looks);
        EXPECT_EQ(first && second, row.reused);
        EXPECT_EQ(object_is_up_to_date(files.sources[1], files.object_of(files.sources[1]), looks), second)
            << "a later check of the same build agrees";
        for (const auto& header : files.headers) {
            // At most one look, not exactly one: with the first header removed, each check stops
            // at that prerequisite and the second header is never looked at.
            EXPECT_LE(disk.looks_at(header), 1) << header;
        }
        for (const auto& source : files.sources) {
            EXPECT_LE(disk.looks_at(source), 1) << source;
        }
        // The second object was checked twice, and each check reads the object's time before
        // anything can end it early, so the count is 2 in every row.
        EXPECT_EQ(disk.looks_at(files.object_of(files.sources[1])), 2)
            << "the build's own files are looked at each time";
    }
}

TEST(ObjectReuse, WhatTheBuildWritesIsLookedAtAgain) {
    // A header the build itself writes (a generated one in the build folder) changes between two checks.
    zarn::testing::TempDir dir;
    const auto build = dir.path() / "build";
    const auto source = dir.path() / "x.cpp";
    const auto generated = build / "generated.h";
    const auto object = build / "x.cpp.o";
    const auto now = std::filesystem::file_time_type::clock::now();
    zarn::testing::write_tree_file(source, "");
    zarn::testing::write_tree_file(generated, "");
    zarn::testing::write_tree_file(object, "o");
    zarn::testing::write_tree_file(dependency_file_of(object), object.string() + ": " + source.string() +
                                                                   " " + generated.string() + "\n");
    std::filesystem::last_write_time(source, now - std::chrono::seconds(10));
    std::filesystem::last_write_time(generated, now - std::chrono::seconds(10));
    std::filesystem::last_write_time(object, now - std::chrono::seconds(5));
    // The empty last part gives the folder a trailing separator, as in "/t/build/"; files below it
    // must still be taken as the build's own.
    platform::fs::FirstLooks looks({build / ""});
    EXPECT_TRUE(object_is_up_to_date(source, object, looks));
    std::filesystem::last_write_time(generated, now);
    // The same looks object as in the passing check must now see the new time: the generated
    // header is 5 seconds newer than the object.
    EXPECT_FALSE(object_is_up_to_date(source, object, looks));
}

}  // namespace
}  // namespace zarn::cli::compile
