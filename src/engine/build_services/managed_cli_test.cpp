#include "engine/build_services/managed_cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

std::optional<platform::fs::FileIdentity> identity_of(const fs::path& path) {
    auto handle = open_read_no_follow(path);
    return handle ? file_identity_by_handle(*handle, IdentityKind::file) : std::nullopt;
}

// Timestamps are as coarse as the kernel's tick; an old write time makes the next write visible.
void set_old_write_time(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
}

void write_executable(const fs::path& path, std::string_view text) {
    write_tree_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(FileIdentity, NoticesReplacementAndInPlaceWritesButNotReads) {
    TempDir temp;
    const fs::path file = temp / "a.txt";
    write_tree_file(file, "one");
    set_old_write_time(file);
    const auto before = identity_of(file);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size, 3u);
    (void)read_file(file);
    EXPECT_EQ(identity_of(file), before);

    // Same length, same content: only the change marker and write time move.
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << "one";
    const auto rewritten = identity_of(file);
    EXPECT_NE(rewritten, before);

    write_tree_file(temp / "b.txt", "one");
    fs::rename(temp / "b.txt", file);
    const auto replaced = identity_of(file);
    EXPECT_NE(replaced->inode, rewritten->inode);
    EXPECT_NE(replaced, rewritten);
}

TEST(FileIdentity, OpenIdentityRefusesLinksAndPathsOutsideTheRoot) {
    TempDir temp;
    fs::create_directories(temp / "root" / "dir");
    write_tree_file(temp / "root" / "dir" / "f", "x");
    write_tree_file(temp / "outside", "x");
    fs::create_symlink(temp / "outside", temp / "root" / "link");
    fs::create_directory_symlink(temp / "root" / "dir", temp / "root" / "dirlink");
    const std::string root = fs::canonical(temp / "root").string();

    const auto file = open_file_identity(temp / "root" / "dir" / "f", root);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, IdentityKind::file);
    const auto folder = open_file_identity(temp / "root" / "dir", root);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, IdentityKind::directory);
    // A final link is opened itself and has no identity; an inner link resolves to its target's place.
    EXPECT_FALSE(open_file_identity(temp / "root" / "link", root));
    EXPECT_TRUE(open_file_identity(temp / "root" / "dirlink" / "f", root));
    EXPECT_FALSE(open_file_identity(temp / "outside", root));
    EXPECT_FALSE(open_read_no_follow(temp / "root" / "link"));
}

TEST(FileIdentity, PathWithinRootComparesWholeComponents) {
    struct Case {
        std::string_view path;
        std::string_view root;
        bool within;
    };
    for (const Case& row : std::initializer_list<Case>{{"/a/b", "/a/b", true},
                                                       {"/a/b/c", "/a/b", true},
                                                       {"/a/b/c", "/a/b/", true},
                                                       {"/a/bc", "/a/b", false},
                                                       {"/a", "/a/b", false},
                                                       {"/A/b/c", "/a/b", false},
                                                       {"/x", "/", true}}) {
        SCOPED_TRACE(fmt::format("{} in {}", row.path, row.root));
        EXPECT_EQ(path_within_root(row.path, row.root), row.within);
    }
}

class ManagedCli : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(bin()); }

    fs::path root() const { return m_temp.path() / "root"; }
    fs::path bin() const { return root() / "bin"; }
    fs::path cli() const { return bin() / "arduino-cli"; }
    fs::path runs() const { return m_temp.path() / "runs"; }

    // A CLI that counts its runs and prints `output`, then exits with `status`. Each is a new file; the
    // one it replaces is kept aside so that its inode number is not handed out again.
    void install_cli(std::string_view output, int status = 0) {
        if (fs::exists(cli())) {
            fs::rename(cli(), m_temp.path() / fmt::format("retired-{}", ++m_retired));
        }
        write_executable(cli(), fmt::format("#!/bin/sh\necho run >> '{}'\nprintf '%s' '{}'\nexit {}\n",
                                            runs().string(), output, status));
    }
    std::size_t run_count() const {
        if (!fs::exists(runs())) {
            return 0;
        }
        const std::string text = read_file(runs());
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string cli_digest() const { return hash::sha256_hex(read_file(cli())); }
    void write_sidecar(std::string_view text) { write_tree_file(bin() / "arduino-cli.version.json", text); }
    std::string sidecar(std::string_view sha256, std::string_view version,
                        std::string_view extra = "") const {
        return fmt::format(R"({{"schema":"zarn.arduino-cli-version.v1","sha256":"{}","version":"{}"{}}})",
                           sha256, version, extra);
    }

    TempDir m_temp;
    int m_retired = 0;
};

TEST_F(ManagedCli, FoundOnlyAsAPlainFileInTheRootsBin) {
    install_cli("v");
    const auto managed = resolve_managed_arduino_cli(root());
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->cli_path, cli());
    EXPECT_EQ(managed->canonical_cli_path, fs::canonical(cli()));
    EXPECT_EQ(managed->canonical_root, fs::canonical(root()));

    // A linked executable, a linked bin folder and a linked root are all refused.
    fs::rename(cli(), m_temp.path() / "real-cli");
    fs::create_symlink(m_temp.path() / "real-cli", cli());
    EXPECT_FALSE(resolve_managed_arduino_cli(root()));
    EXPECT_EQ(resolve_arduino_cli_version(root()), "unknown_cli");
    fs::remove(cli());

    fs::create_directories(m_temp.path() / "other-bin");
    write_executable(m_temp.path() / "other-bin" / "arduino-cli", "#!/bin/sh\necho v\n");
    fs::remove(bin());
    fs::create_directory_symlink(m_temp.path() / "other-bin", bin());
    EXPECT_FALSE(resolve_managed_arduino_cli(root()));

    fs::create_directory_symlink(root(), m_temp.path() / "root-link");
    EXPECT_FALSE(resolve_managed_arduino_cli(m_temp.path() / "root-link"));
}

TEST_F(ManagedCli, ExecutableSizeBounds) {
    for (const auto& [size, accepted] : std::initializer_list<std::pair<std::uintmax_t, bool>>{
             {0, false}, {k_max_managed_cli_bytes, true}, {k_max_managed_cli_bytes + 1, false}}) {
        SCOPED_TRACE(size);
        write_tree_file(cli(), "");
        fs::resize_file(cli(), size);
        EXPECT_EQ(resolve_managed_arduino_cli(root()).has_value(), accepted);
    }
}

TEST_F(ManagedCli, SidecarSuppliesTheVersionOnlyWhenWellFormed) {
    install_cli("arduino-cli  Version: 1.2.3 Commit: abc \n");
    const std::string queried = "arduino-cli  Version: 1.2.3 Commit: abc";
    const std::string real = cli_digest();
    const std::string wrong(64, 'a');
    struct Case {
        std::string name;
        std::string text;
        std::string version;
    };
    const std::vector<Case> cases{
        {"matching digest", sidecar(real, "1.0.0"), "1.0.0"},
        {"upper-case matching digest", sidecar(text::to_ascii_lowercase(real), "1.0.0"), "1.0.0"},
        {"well-formed foreign digest (quick form)", sidecar(wrong, "2.0.0"), "2.0.0"},
        {"trimmed version", sidecar(real, "  3.0\\n"), "3.0"},
        {"63-digit digest", sidecar(real.substr(1), "1.0.0"), queried},
        {"fourth member", sidecar(real, "1.0.0", R"(,"x":"y")"), queried},
        {"schema differs in its last character",
         R"({"schema":"zarn.arduino-cli-version.v2","sha256":")" + real + R"(","version":"1"})", queried},
        {"duplicate member", sidecar(real, "1.0.0", R"(,"version":"9")"), queried},
        {"version of spaces", sidecar(real, "   "), queried},
        {"version over 512 bytes", sidecar(real, std::string(513, 'v')), queried},
        {"non-string member",
         R"({"schema":"zarn.arduino-cli-version.v1","sha256":")" + real + R"(","version":1})", queried},
        {"trailing text", sidecar(real, "1.0.0") + "x", queried},
        {"exactly 16384 bytes", sidecar(real, "4.0") + std::string(16'384 - sidecar(real, "4.0").size(), ' '),
         "4.0"},
        {"16385 bytes", sidecar(real, "4.0") + std::string(16'385 - sidecar(real, "4.0").size(), ' '),
         queried},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        write_sidecar(row.text);
        // A fresh executable identity each round, so the cache never answers.
        install_cli("arduino-cli  Version: 1.2.3 Commit: abc \n");
        EXPECT_EQ(resolve_arduino_cli_version(root()), row.version);
    }
}

// The executable is hashed for its version and again for the toolchain's identity: a digest read once it
// had settled stands for it while its identity holds, and any change is read again.
TEST_F(ManagedCli, ASettledExecutableIsNotReadAgainWhileItsIdentityHolds) {
    constexpr std::size_t k_size = 4 * 1024 * 1024;
    write_executable(cli(), "#!/bin/sh\n#" + std::string(k_size, 'a'));
    const auto managed = resolve_managed_arduino_cli(root());
    ASSERT_TRUE(managed.has_value());
    platform::fs::reset_file_memos();
    std::timespec settled = platform::fs::file_clock_now();
    settled.tv_sec += 3600;
    const auto read_for = [&](std::timespec read_started, const std::string& expected_digest) {
        const std::uint64_t before = testing::bytes_read_by_this_process();
        const auto stat = stat_file_identity(*managed, read_started);
        const std::uint64_t read = testing::bytes_read_by_this_process() - before;
        EXPECT_TRUE(stat.has_value());
        EXPECT_EQ(stat ? hash::to_hex(stat->sha256) : std::string(), expected_digest);
        return read;
    };
    const std::string first = cli_digest();
    // Written just now, it could change again within its times' tick: never kept.
    EXPECT_GE(read_for(platform::fs::file_clock_now(), first), k_size);
    EXPECT_GE(read_for(settled, first), k_size);
    EXPECT_LT(read_for(settled, first), 64u * 1024);

    // New content behind the same size and times (as a user can put them back): read again.
    struct stat old {};
    ASSERT_EQ(::stat(cli().c_str(), &old), 0);
    write_executable(cli(), "#!/bin/sh\n#" + std::string(k_size, 'b'));
    const std::timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, cli().c_str(), times, 0), 0);
    const std::string second = cli_digest();
    ASSERT_NE(second, first);
    EXPECT_GE(read_for(settled, second), k_size);
}

TEST_F(ManagedCli, VersionIsCachedPerExecutableIdentity) {
    install_cli("1.0", 1);
    EXPECT_EQ(resolve_arduino_cli_version(root()), "unknown_cli");
    EXPECT_EQ(resolve_arduino_cli_version(root()), "unknown_cli");
    EXPECT_EQ(run_count(), 1u);

    // A replaced executable is asked again; the answer is then cached for it.
    install_cli("1.1");
    EXPECT_EQ(resolve_arduino_cli_version(root()), "1.1");
    EXPECT_EQ(resolve_arduino_cli_version(root()), "1.1");
    EXPECT_EQ(run_count(), 2u);
}

// A version found by running the executable stands for it and the sidecar beside it as they were: a
// sidecar written later (a package change) is read, not passed over for the kept version.
TEST_F(ManagedCli, AVersionKeptForTheExecutableGivesWayToANewSidecar) {
    install_cli("1.0");
    EXPECT_EQ(resolve_arduino_cli_version(root()), "1.0");
    EXPECT_EQ(resolve_arduino_cli_version(root()), "1.0");
    EXPECT_EQ(run_count(), 1u);
    write_sidecar(sidecar(cli_digest(), "2.0"));
    EXPECT_EQ(resolve_arduino_cli_version(root()), "2.0");
    EXPECT_EQ(run_count(), 1u);
}

}  // namespace
}  // namespace zarn::engine::build_services
