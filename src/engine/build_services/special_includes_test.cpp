/*
 * Checks the refusal of special files against real pipes and links in a temporary folder. The
 * first test passes source text directly and matches parts of the message, including the line
 * number. The second goes through files on disk, so it also covers reading them and refusing a
 * listed file that is itself special.
 */
#include "engine/build_services/special_includes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;

TEST(SpecialIncludes, RefusesDevicesAndSpecialFilesWhereverTheIncludeLeads) {
    testing::TempDir folder;
    const fs::path sketch = folder / "Blink" / "Blink.ino";
    // The file stays empty because the text comes from each row; its path matters as the folder
    // for relative names and as the start of the message.
    testing::write_tree_file(sketch, "");
    testing::write_tree_file(folder / "Blink" / "ok.h", "");
    // The pipe is only looked up, never opened, so the test cannot hang on it.
    ASSERT_EQ(::mkfifo((folder / "Blink" / "pipe.h").c_str(), 0600), 0);
    // The link's own path is harmless by name, so this row depends on following it to the device.
    fs::create_symlink("/dev/zero", folder / "Blink" / "zero.h");
    const struct {
        const char* source;
        const char* refusal;  // empty: accepted
    } rows[] = {
        {"#include \"/dev/zero\"\n", ":1: refusing to compile #include \"/dev/zero\""},
        {"int x;\n  #  include </dev/urandom>\n", ":2: refusing to compile #include \"/dev/urandom\""},
        {"#include \"../../../../../../../../dev/zero\"\n", "#include \"../../../../../../../../dev/zero\""},
        {"#inc\\\nlude \"/dev/\\\nzero\"\nint y;\n", ":1: refusing to compile #inc"},
        {"\n\n#include_next \"/proc/self/fd/0\"\n", ":3: refusing to compile #include_next"},
        {"#import \"/sys/kernel/notes\"\n", "#import \"/sys/kernel/notes\""},
        {"#include \"pipe.h\"\n", "#include \"pipe.h\""},
        {"#include \"zero.h\"\n", "#include \"zero.h\""},
        {"%:include \"/dev/zero\"\n", ":1: refusing to compile #include \"/dev/zero\""},
        // Comments closed on the line are white space to the preprocessor, wherever they stand.
        {"/* a */ # /* b */ include /* c */ \"/dev/zero\"\n", ":1: refusing to compile #include \"/dev/zero\""},
        {"#include \"ok.h\"\n#include <Arduino.h>\n#include HEADER\n// #include \"/dev/zero\"\n", ""},
        {"#include \"/device/zero\"\n#include \"/devzero\"\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const auto checked = refuse_special_file_includes(sketch, row.source);
        // An empty refusal marks a row that must pass, so there is no message to check.
        if (*row.refusal == '\0') {
            EXPECT_TRUE(checked.has_value()) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_TRUE(checked.error().message.starts_with(sketch.string() + ":")) << checked.error().message;
        EXPECT_NE(checked.error().message.find(row.refusal), std::string::npos) << checked.error().message;
        EXPECT_TRUE(
            checked.error().message.ends_with("it names a device or other special file, not a source file"));
    }
}

TEST(SpecialIncludes, ChecksEachFileAndRefusesOneThatIsItselfSpecial) {
    testing::TempDir folder;
    testing::write_tree_file(folder / "a.cpp", "#include \"b.h\"\n");
    testing::write_tree_file(folder / "b.h", "int b;\n");
    testing::write_tree_file(folder / "c.h", "\n#include \"/dev/zero\"\n");
    EXPECT_TRUE(refuse_special_file_includes({folder / "a.cpp", folder / "b.h"}).has_value());
    // The acceptable first file must not end the loop, and the error has to name the second.
    const auto included = refuse_special_file_includes({folder / "a.cpp", folder / "c.h"});
    ASSERT_FALSE(included.has_value());
    EXPECT_TRUE(included.error().message.starts_with((folder / "c.h").string() + ":2: "))
        << included.error().message;

    ASSERT_EQ(::mkfifo((folder / "d.cpp").c_str(), 0600), 0);
    const auto fifo = refuse_special_file_includes({folder / "a.cpp", folder / "d.cpp"});
    ASSERT_FALSE(fifo.has_value());
    // The whole message is compared: it has no line number, since the file is refused before any
    // of its text is read.
    EXPECT_EQ(fifo.error().message,
              (folder / "d.cpp").string() +
                  ": refusing to compile a device or other special file, not a source file");
}

}  // namespace
}  // namespace zarn::engine::build_services
