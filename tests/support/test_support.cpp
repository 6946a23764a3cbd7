/*
 * Supplies what tests share: temporary folders, file reading and writing, shell commands, polling,
 * special files, a file size limit and the paths of the build. Linking it in also registers a
 * global GoogleTest environment, which fails the program when a refused network attempt was
 * recorded. Helpers that change process or disk state do so in a constructor and undo it in the
 * destructor, so their lifetime marks the span in which the change holds. Setup problems mostly
 * throw, while the checks on the code under test add test failures.
 */
#include "tests/support/test_support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::testing {

namespace {

// Every test program reaches loopback only: the HTTP layer refuses and records any other host (also
// in the CLI children the program starts), and a recorded attempt fails the program. A run that set
// the record itself keeps its own.
class LoopbackOnly : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string record =
            (std::filesystem::temp_directory_path() / ("zarn-network-refused-" + std::to_string(::getpid()) + ".log"))
                .string();
        // A record left by an earlier process with the same id would otherwise count as an attempt
        // of this run.
        std::filesystem::remove(record);
        ::setenv("ZARN_TEST_LOOPBACK_ONLY", record.c_str(), 0);
        // Read back from the environment because the setenv above does not overwrite: where the
        // variable was already set, the record to check is that one.
        m_record = std::getenv("ZARN_TEST_LOOPBACK_ONLY");
    }
    void TearDown() override {
        std::error_code error;
        if (!m_record.empty() && std::filesystem::exists(m_record, error)) {
            ADD_FAILURE() << "the test tried to reach other machines:\n" << read_file(m_record);
            std::filesystem::remove(m_record, error);
        }
    }

private:
    std::string m_record;
};

// Registered during static initialization, before the tests run. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const k_loopback_only =
    ::testing::AddGlobalTestEnvironment(new LoopbackOnly);

}  // namespace

std::filesystem::path find_tool(std::string_view name) {
    const char* path_env = std::getenv("PATH");
    std::stringstream entries(path_env ? path_env : "");
    std::string dir;
    while (std::getline(entries, dir, ':')) {
        if (dir.empty()) {
            continue;
        }
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        std::error_code ec;
        // A folder of that name does not count, and execute permission is not looked at.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return {};
}

bool tools_required() {
    const char* value = std::getenv("ZARN_REQUIRE_TOOLS");
    return value != nullptr && std::string_view(value) == "1";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken the owner's rights from the folder, and without them its entries could
    // not be removed. Errors are dropped here because a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::filesystem::path& path) {
    // A file that is missing or cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

SpecialFiles::SpecialFiles(const std::filesystem::path& folder) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"pipe", "pipe.h"}) {
        if (::mkfifo((folder / name).c_str(), 0600) != 0) {
            throw std::runtime_error("cannot make a FIFO in " + folder.string());
        }
    }
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (folder / "socket").string();
    // The path must leave room for its terminating null: with the 108 bytes Linux has in sun_path,
    // 107 characters fit and 108 are refused.
    if (m_socket < 0 || socket_path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot make a socket in " + folder.string());
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a socket in " + folder.string());
    }
    std::filesystem::create_symlink("/dev/null", folder / "null");
}

SpecialFiles::~SpecialFiles() {
    (void)release();
    ::close(m_socket);
    // Closing a bound socket leaves its entry in the folder, so it is removed by name like the
    // others.
    for (const char* name : {"pipe", "pipe.h", "socket", "null"}) {
        std::error_code error;
        std::filesystem::remove(m_folder / name, error);
    }
}

bool SpecialFiles::release() const {
    bool waited = false;
    for (const char* name : {"pipe", "pipe.h"}) {
        // Opening the write end succeeds only while a reader has the FIFO open.
        const int writer = ::open((m_folder / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Closing the writer at once gives the reader an end of file instead of a further wait.
        if (writer >= 0) {
            waited = true;
            ::close(writer);
        }
    }
    return waited;
}

bool ends_without_a_wait(const SpecialFiles& special, std::string_view step_name, const std::function<void()>& step,
                         std::chrono::seconds patience) {
    // The step runs on a thread of its own, since this one must stay free to open the FIFOs it may
    // hang on.
    auto run = std::async(std::launch::async, step);
    bool waited = false;
    // A step let go from one FIFO may wait on the next, hence the loop. One that is merely slow
    // has no FIFO open, so release() returns false and it gets another period without failing.
    while (run.wait_for(patience) != std::future_status::ready) {
        // release() stands on the left so that it is still called once `waited` is true.
        waited = special.release() || waited;
    }
    // Rethrows here whatever the step threw on its thread.
    run.get();
    if (waited) {
        ADD_FAILURE() << step_name << " waited on a special file";
    }
    return !waited;
}

// By default SIGXFSZ ends the process at the first write past the limit; ignored, it lets that
// write fail with EFBIG instead.
FileSizeLimit::FileSizeLimit(std::uint64_t limit) : m_signal(std::signal(SIGXFSZ, SIG_IGN)) {
    rlimit lowered{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &lowered), 0);
    m_before = lowered.rlim_cur;
    // Only the soft limit is lowered, as an unprivileged process could not raise the hard one
    // again.
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit restored{};
    ::getrlimit(RLIMIT_FSIZE, &restored);
    restored.rlim_cur = m_before;
    ::setrlimit(RLIMIT_FSIZE, &restored);
    // Put back last, so that the signal is never active while the low limit still holds.
    std::signal(SIGXFSZ, m_signal);
}

std::uint64_t bytes_read_by_this_process() {
    const std::string io = read_file("/proc/self/io");
    const std::size_t at = io.find("rchar: ");
    // Skips the 7 characters of "rchar: "; stoull then stops at the line's end, so "rchar: 4096"
    // gives 4096.
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_tree_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
}

std::map<std::filesystem::path, std::string> tree_of(const std::filesystem::path& folder) {
    std::map<std::filesystem::path, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // The link check comes first because the other two follow links and would record the
        // target's bytes. FIFOs and sockets are not opened, since reading a FIFO without a writer
        // would block.
        tree[entry.path()] = entry.is_symlink()        ? std::string()
                             : entry.is_regular_file() ? read_file(entry.path())
                             : entry.is_directory()    ? std::string("folder")
                                                       : std::string();
    }
    return tree;
}

void rewrite_keeping_times(const std::filesystem::path& path, std::string_view content) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) {
        throw std::runtime_error("cannot look at " + path.string());
    }
    write_file(path, content);
    // Taken from the stat made before the write, which itself changes the modification time.
    const std::timespec times[2] = {old.st_atim, old.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot put back the times of " + path.string());
    }
}

// Captures standard output only, so callers that want error messages too add 2>&1 to the command
// line.
CommandResult run_command(const std::string& command_line) {
    CommandResult result;
    FILE* pipe = popen(command_line.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t count = 0;
    // Reads to the end before pclose, since a command with more output than the pipe holds would
    // otherwise never finish writing.
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    int status = pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1, the same as a popen that failed.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The condition is checked before the clock, so it runs at least once even with no patience,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// A folder given relative to the folder of the running program, where the build puts every program.
std::filesystem::path from_programs_folder(const char* relative) {
    // Starts from the program's own location, so the current folder does not matter.
    // weakly_canonical resolves ".." steps and accepts a path whose end does not exist.
    return std::filesystem::weakly_canonical(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                             relative);
}

}  // namespace

std::filesystem::path source_dir() { return from_programs_folder(ZARN_SOURCE_FROM_PROGRAMS); }

std::filesystem::path binary_dir() { return from_programs_folder(ZARN_BINARY_FROM_PROGRAMS); }

std::filesystem::path program_path(std::string_view name) { return binary_dir() / "bin" / name; }

std::filesystem::path test_clock_program_path(std::string_view name) {
    return binary_dir() / "bin" / "test-clock" / name;
}

std::filesystem::path avr_fixture_root() { return binary_dir() / "fixtures" / "avr" / "root"; }

}  // namespace zarn::testing
