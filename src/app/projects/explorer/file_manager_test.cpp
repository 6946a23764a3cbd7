#include "app/projects/explorer/file_manager.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A stand-in file manager that writes the argument it got, then a line feed, to a file.
class RecordingFileManager : public ::testing::Test {
protected:
    testing::TempDir temp;
    fs::path program = temp / "opener";
    fs::path record = temp / "opened";

    void SetUp() override {
        write_file(program, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" + record.string() +
                                ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
        ::chmod(program.c_str(), 0755);
    }
    // The started program runs on its own; the test waits for its record.
    std::string opened() {
        for (int attempt = 0; attempt < 500 && !fs::exists(record); ++attempt) {
            ::usleep(10'000);
        }
        std::string text = fs::exists(record) ? read_file(record) : "(nothing)";
        fs::remove(record);
        return text;
    }
};

TEST_F(RecordingFileManager, OpensTheFolderThatHoldsThePath) {
    fs::create_directories(temp / "Projects" / "Demo");
    write_file(temp / "Projects" / "Demo" / "Demo.zarn", "{}");
    const std::string d = temp.path().string();
    const struct {
        fs::path path;
        bool show;  // show_in_folder, else open_path_in_explorer
        std::string opened;
    } rows[] = {
        {temp / "Projects" / "Demo" / "Demo.zarn", true, "1|" + d + "/Projects/Demo\n"},
        {temp / "Projects" / "Demo", true, "1|" + d + "/Projects/Demo\n"},
        {temp / "missing" / "x.zarn", true, "1|" + d + "/missing\n"},
        // A folder that would read as an option is passed so that it cannot.
        {"-x/y.zarn", true, "1|./-x\n"},
        {"bare.zarn", true, "1|.\n"},
        {temp / "Projects" / "Demo" / "Demo.zarn", false, "1|" + d + "/Projects/Demo\n"},
        {temp / "Projects", false, "1|" + d + "/Projects\n"},
        {temp / "Projects" / "gone.zarn", false, "1|" + d + "/Projects\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        const Result<void> started = row.show ? show_in_folder(row.path, program.string())
                                              : open_path_in_explorer(row.path, program.string());
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ(opened(), row.opened);
    }
}

TEST_F(RecordingFileManager, ReportsWhatCannotBeOpened) {
    EXPECT_EQ(open_path_in_explorer(temp / "a" / "b", program.string()).error().message,
              "路径不存在：" + (temp / "a" / "b").string());
    EXPECT_EQ(open_path_in_explorer(temp.path(), (temp / "no-such-program").string()).error().message,
              "无法打开资源管理器：No such file or directory");
    EXPECT_EQ(show_in_folder(temp.path(), (temp / "no-such-program").string()).error().message,
              "No such file or directory");
}

// An opener that ends at once with an exit code, as xdg-open does when it cannot show the folder.
TEST(FileManager, SaysWhyTheOpenerCouldNotShowTheFolder) {
    testing::TempDir temp;
    const struct {
        int code;
        std::string reason;
    } rows[] = {
        {3, "no program that can show folders is installed (xdg-open found none); install a file manager"},
        {2, "the folder does not exist"},
        {4, "the file manager could not show the folder (xdg-open exit code 4)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const fs::path opener = temp / ("exits-" + std::to_string(row.code));
        write_file(opener, "#!/bin/sh\nexit " + std::to_string(row.code) + "\n");
        ::chmod(opener.c_str(), 0755);
        EXPECT_EQ(show_in_folder(temp.path(), opener.string()).error().message, row.reason);
        EXPECT_EQ(open_path_in_explorer(temp.path(), opener.string()).error().message,
                  "无法打开资源管理器：" + row.reason);
    }
}

}  // namespace
}  // namespace zarn::app::projects
