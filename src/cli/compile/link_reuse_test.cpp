#include "cli/compile/link_reuse.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;

TEST(LinkRecord, RoundTripsAndRefusesDamagedDocuments) {
    const LinkRecord record{"abc", {{"x.ino.elf", "11"}, {"x.ino.hex", "22"}}};
    EXPECT_EQ(parse_link_record(link_record_json(record)), record);
    for (const std::string_view damaged : {"", "[]", R"({"inputs":"abc"})", R"({"inputs":1,"outputs":{}})",
                                           R"({"inputs":"a","outputs":{"x":1}})"}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(parse_link_record(damaged));
    }
}

TEST(LinkRecord, OutputsMustStayAsTheLinkLeftThem) {
    zarn::testing::TempDir build;
    zarn::testing::write_file(build / "x.ino.elf", "elf");
    zarn::testing::write_file(build / "x.ino.hex", "hex");
    zarn::testing::write_file(build / "build.options.json", "{}");
    fs::create_directory(build / "x.ino.folder");
    const LinkRecord record{"in", link_outputs(build.path(), "x.ino")};
    ASSERT_EQ(record.outputs.size(), 2U);
    EXPECT_TRUE(link_outputs_intact(record, build.path(), "x.ino"));
    EXPECT_FALSE(link_outputs_intact({"in", {}}, build.path(), "x.ino")) << "no outputs recorded";

    zarn::testing::write_file(build / "x.ino.eep", "new");
    EXPECT_FALSE(link_outputs_intact(record, build.path(), "x.ino")) << "an output the record does not know";
    fs::remove(build / "x.ino.eep");
    zarn::testing::write_file(build / "x.ino.hex", "heX");
    EXPECT_FALSE(link_outputs_intact(record, build.path(), "x.ino")) << "a changed output";
    fs::remove(build / "x.ino.hex");
    EXPECT_FALSE(link_outputs_intact(record, build.path(), "x.ino")) << "a missing output";
}

}  // namespace
}  // namespace zarn::cli::compile
