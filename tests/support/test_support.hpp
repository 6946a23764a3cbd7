#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"

namespace zarn::testing {

// Finds a program on PATH; empty when absent.
std::filesystem::path find_tool(std::string_view name);

// True where a missing tool must fail the test rather than skip it (CI sets ZARN_REQUIRE_TOOLS=1).
bool tools_required();

// While it lives, no file this process writes grows past `limit` bytes, as on a full disk: a write past
// it fails (EFBIG) with what fits written.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t m_before = 0;
    void (*m_signal)(int) = nullptr;
};

// A fresh folder below the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Entries that are no ordinary file in `folder`: a FIFO without a writer ("pipe" and "pipe.h"), a bound
// socket ("socket") and a link to a device ("null"), removed again with the object. Whatever waits on
// a FIFO then is let go, so that a test that would hang fails instead.
class SpecialFiles {
public:
    explicit SpecialFiles(const std::filesystem::path& folder);
    ~SpecialFiles();
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    // Lets go of every reader that waits on the FIFOs; whether one waited.
    bool release() const;

private:
    std::filesystem::path m_folder;
    int m_socket = -1;
};

// Runs `step` and lets go of whatever waits on `special` after `patience`; false (with a failure
// named by `step_name`) when it had to.
bool ends_without_a_wait(const SpecialFiles& special, std::string_view step_name, const std::function<void()>& step,
                         std::chrono::seconds patience = std::chrono::seconds(60));

std::string read_file(const std::filesystem::path& path);
// The bytes this process has read so far (rchar of /proc/self/io): what a step read shows as the
// difference around it.
std::uint64_t bytes_read_by_this_process();
void write_file(const std::filesystem::path& path, std::string_view content);
// The same after creating the missing parent folders.
void write_tree_file(const std::filesystem::path& path, std::string_view content);
// Every entry below `folder`, links not followed, with a file's bytes ("folder" for a folder, "" for
// anything else): what a test compares before and after to see that nothing changed there.
std::map<std::filesystem::path, std::string> tree_of(const std::filesystem::path& folder);
// Rewrites an existing file with its access and write times put back, as `touch -r` does.
void rewrite_keeping_times(const std::filesystem::path& path, std::string_view content);

// Output and exit code of a shell command line run to completion.
struct CommandResult {
    int exit_code = -1;
    std::string output;
};
CommandResult run_command(const std::string& command_line);

// Polls `condition` until it holds or `patience` has passed; whether it held. A loop that waits for
// another thread or process ends here rather than at ctest's timeout.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace zarn::testing

// Skips the test when the tool is missing, or fails it where tools are required.
#define ZARN_REQUIRE_TOOL(name)                                \
    do {                                                       \
        if (::zarn::testing::find_tool(name).empty()) {        \
            if (::zarn::testing::tools_required()) {           \
                FAIL() << "required tool missing: " << (name); \
            }                                                  \
            GTEST_SKIP() << "tool missing: " << (name);        \
        }                                                      \
    } while (false)
