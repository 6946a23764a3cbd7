#include "cli/compile/object_reuse.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

TEST(DependencyRule, ParsesContinuationsAndEscapedBlanks) {
    const auto rule = parse_dependency_rule("/b/x.cpp.o: /s/x.cpp /inc/a\\ b.h \\\n /inc/c.h\n\n/inc/c.h:\n");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->target, "/b/x.cpp.o");
    EXPECT_EQ(rule->prerequisites, (std::vector<std::string>{"/s/x.cpp", "/inc/a b.h", "/inc/c.h"}));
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
    EXPECT_FALSE(object_is_up_to_date(source, object)) << "no dependency file";
    zarn::testing::write_file(dir.path() / "x.cpp.d",
                              object.string() + ": " + source.string() + " " + header.string() + "\n");
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(source, now - std::chrono::seconds(10));
    std::filesystem::last_write_time(header, now - std::chrono::seconds(10));
    std::filesystem::last_write_time(object, now - std::chrono::seconds(5));
    EXPECT_TRUE(object_is_up_to_date(source, object));
    std::filesystem::last_write_time(header, now);
    EXPECT_FALSE(object_is_up_to_date(source, object)) << "newer header";
    std::filesystem::last_write_time(header, now - std::chrono::seconds(10));
    std::filesystem::remove(header);
    EXPECT_FALSE(object_is_up_to_date(source, object)) << "missing header";
}

}  // namespace
}  // namespace zarn::cli::compile
