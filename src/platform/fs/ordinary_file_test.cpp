/*
 * Opens one path of each kind in a temporary folder and compares the error code with the expected
 * one, then checks the texts made from such codes. A blocking open would show as a test that
 * hangs.
 */
#include "platform/fs/ordinary_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_file;

// A FIFO without a writer would block a plain open forever; here it is refused at once.
TEST(OrdinaryFile, OnlyOrdinaryFilesOpenAndNothingBlocks) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    // The link is made before its FIFO, which works because a symbolic link needs no existing
    // target.
    std::filesystem::create_symlink(dir / "fifo", dir / "link_to_fifo");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The name with a NUL is given its length, 4 + 1 + 5 = 10, as a plain C string would end after
    // "file".
    const struct {
        std::filesystem::path path;
        FinalLink final_link;
        int error;  // 0: opens
    } rows[] = {
        {dir / "file", FinalLink::refuse, 0},
        {dir / "link", FinalLink::follow, 0},
        {dir / "link", FinalLink::refuse, ELOOP},
        {dir / "fifo", FinalLink::follow, k_not_ordinary_file},
        {dir / "link_to_fifo", FinalLink::follow, k_not_ordinary_file},
        {dir / "folder", FinalLink::follow, k_not_ordinary_file},
        {"/dev/null", FinalLink::follow, k_not_ordinary_file},
        {dir / "missing", FinalLink::follow, ENOENT},
        // The system would open "file".
        {dir / std::string("file\0.zarn", 10), FinalLink::follow, k_nul_in_path},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        const auto opened = open_ordinary_file(row.path, row.final_link);
        EXPECT_EQ(opened ? 0 : opened.error().code, row.error);
    }
    // This code is -1 and no errno, so it has a text of its own; the others take theirs from
    // `SystemError::text`.
    EXPECT_EQ(open_error_text(SystemError{k_not_ordinary_file}),
              "not an ordinary file (a folder, device, FIFO or socket)");
    EXPECT_EQ(open_error_text(SystemError{ENOENT}), "No such file or directory");
    EXPECT_EQ(open_error_text(SystemError{k_nul_in_path}), "a path must not contain a NUL character");
}

}  // namespace
}  // namespace zarn::platform::fs
