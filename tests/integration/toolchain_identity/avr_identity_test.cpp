// The toolchain identity of the packaged arduino:avr platform, installed in temporary toolchain roots.

#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "engine/toolchain_identity/cache_key.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::toolchain_identity {
namespace {

fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view k_uno = "arduino:avr:uno";

fs::path platform_folder(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root / "packages" / "arduino" / "hardware" / "avr")) {
        return entry.path();
    }
    return {};
}

fs::path tool_version_folder(const fs::path& root, std::string_view tool) {
    for (const auto& entry : fs::directory_iterator(root / "packages" / "arduino" / "tools" / tool)) {
        return entry.path();
    }
    return {};
}

// A toolchain root holding a copy of the packaged platform and tools and a managed CLI.
void install_root(const fs::path& root) {
    fs::create_directories(root);
    fs::copy(testing::avr_fixture_root() / "packages", root / "packages", fs::copy_options::recursive);
    testing::write_tree_file(root / "bin" / "arduino-cli", "#!/bin/sh\necho managed\n");
}

void flip_byte_in_place(const fs::path& file, std::streamoff offset) {
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekg(offset);
    char byte = 0;
    stream.get(byte);
    stream.seekp(offset);
    stream.put(static_cast<char>(byte ^ 0x20));
}

TEST(AvrToolchainIdentity, FollowsTheBytesOfThePackagedPlatformAndItsTools) {
    TempDir temp;
    install_root(temp / "a");
    install_root(temp / "b");

    const PlatformToolDependencies dependencies = resolve_platform_tool_dependencies(
        temp / "a", "arduino", "avr", "uno", std::nullopt, platform_folder(temp / "a").filename().string());
    ASSERT_NE(dependencies.resolved(), nullptr);
    ASSERT_EQ(dependencies.resolved()->tools.size(), 2u);
    EXPECT_TRUE(dependencies.resolved()->tools[0].label.starts_with("dependency:arduino/avr-gcc/"));
    EXPECT_TRUE(dependencies.resolved()->tools[1].label.starts_with("dependency:arduino/avrdude/"));

    const ToolchainIdentity a = compute_toolchain_identity(temp / "a", board(k_uno));
    EXPECT_EQ(a.source, ToolchainIdentitySource::computed);
    EXPECT_TRUE(identity_text_matches_platform(a.text, "arduino", "avr",
                                               platform_folder(temp / "a").filename().string()))
        << a.text;
    EXPECT_EQ(compute_toolchain_identity(temp / "b", board(k_uno)).text, a.text);

    // One byte of the compiler program changes it; putting the byte back restores it.
    platform::fs::reset_file_memos();
    const fs::path compiler = tool_version_folder(temp / "b", "avr-gcc") / "bin" / "avr-gcc";
    flip_byte_in_place(compiler, 100);
    const ToolchainIdentity changed = compute_toolchain_identity(temp / "b", board(k_uno));
    EXPECT_EQ(changed.source, ToolchainIdentitySource::computed);
    EXPECT_NE(changed.text, a.text);
    flip_byte_in_place(compiler, 100);
    EXPECT_EQ(compute_toolchain_identity(temp / "b", board(k_uno)).text, a.text);
}

TEST(AvrToolchainIdentity, ANewProcessReusesTheIdentityFileWithoutReadingAToolFile) {
    TempDir temp;
    const fs::path root = temp / "root";
    install_root(root);
    const ToolchainIdentity computed = compute_toolchain_identity(root, board(k_uno));
    ASSERT_EQ(computed.source, ToolchainIdentitySource::computed);

    platform::fs::reset_file_memos();
    const std::string version = platform_folder(root).filename().string();
    const PlatformToolDependencies dependencies =
        resolve_platform_tool_dependencies(root, "arduino", "avr", "uno", std::nullopt, version);
    const auto hit =
        load_persistent_toolchain_identity(root, "arduino", "avr", version, dependencies, nullptr);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->cache_key, computed.text);
    // The stored digests of the watched files are taken over while the files are unchanged: nothing is
    // read, and the guard still carries the digests a later re-observation compares.
    EXPECT_EQ(hit->guard.content_bytes, 0u);
    EXPECT_TRUE(
        std::any_of(hit->guard.entries.begin(), hit->guard.entries.end(),
                    [](const GuardSnapshotEntry& entry) { return entry.content_digest.has_value(); }));
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
              (ToolchainIdentity{computed.text, ToolchainIdentitySource::persistent}));
}

// The folder keeps the identities used last, however long ago they were written: a load renews the
// file it takes, and a prune then removes files of other boards written later but not used since.
TEST(AvrToolchainIdentity, AnIdentityFileInUseOutlastsNewerOnesNotUsed) {
    TempDir temp;
    const fs::path root = temp / "root";
    install_root(root);
    ASSERT_EQ(compute_toolchain_identity(root, board(k_uno)).source, ToolchainIdentitySource::computed);
    const auto folder = toolchain_identity_directory(root);
    ASSERT_TRUE(folder);
    std::vector<fs::path> stored;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        stored.push_back(entry.path());
    }
    ASSERT_EQ(stored.size(), 1u);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(stored.front(), now - std::chrono::hours(1));

    platform::fs::reset_file_memos();
    const std::string version = platform_folder(root).filename().string();
    const auto dependencies = resolve_platform_tool_dependencies(root, "arduino", "avr", "uno", std::nullopt, version);
    ASSERT_TRUE(load_persistent_toolchain_identity(root, "arduino", "avr", version, dependencies, nullptr));
    for (std::size_t index = 0; index < k_max_identity_files; ++index) {
        const fs::path other = *folder / fmt::format("{}-other{}-1.json", k_identity_family, index);
        zarn::testing::write_tree_file(other, "{}");
        fs::last_write_time(other, now - std::chrono::minutes(1));
    }
    EXPECT_TRUE(prune_toolchain_identity_directory(*folder));
    EXPECT_TRUE(fs::exists(stored.front()));
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(k_max_identity_files));
}

// Replaces a file by a new one (another inode) holding its bytes with one of them changed, as an
// installer or a copy over the old file leaves it.
void replace_with_changed_copy(const fs::path& file, std::streamoff offset) {
    const fs::path next = file.parent_path() / (file.filename().string() + ".next");
    fs::copy_file(file, next);
    flip_byte_in_place(next, offset);
    fs::rename(next, file);
}

TEST(AvrToolchainIdentity, BoardsOnOneToolchainAreHashedOnceAcrossARestartUntilACompilerIsReplaced) {
    TempDir temp;
    const fs::path root = temp / "root";
    install_root(root);
    constexpr std::string_view nano = "arduino:avr:nano";
    const std::string version = platform_folder(root).filename().string();
    const auto nano_dependencies =
        resolve_platform_tool_dependencies(root, "arduino", "avr", "nano", std::nullopt, version);

    const ToolchainIdentity uno = compute_toolchain_identity(root, board(k_uno));
    ASSERT_EQ(uno.source, ToolchainIdentitySource::computed);
    const ToolchainIdentity nano_first = compute_toolchain_identity(root, board(nano));
    EXPECT_EQ(nano_first.source, ToolchainIdentitySource::process_local) << "the Nano uses the Uno's tools";
    EXPECT_NE(nano_first.text, uno.text);

    // A new process whose identity folder holds the Uno's file only: the Nano takes the toolchain from
    // it and reads none of the watched files, which are unchanged.
    platform::fs::reset_file_memos();
    const auto shared =
        load_persistent_toolchain_identity(root, "arduino", "avr", version, nano_dependencies, nullptr);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->cache_key, nano_first.text);
    EXPECT_EQ(shared->guard.content_bytes, 0u);
    EXPECT_EQ(compute_toolchain_identity(root, board(nano)),
              (ToolchainIdentity{nano_first.text, ToolchainIdentitySource::persistent}));
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
              (ToolchainIdentity{uno.text, ToolchainIdentitySource::process_local}));

    // Another compiler program moved into place: the next identity of either board notices it, in this
    // process and in a new one, and a restored compiler gives the first identities back.
    const fs::path compiler = tool_version_folder(root, "avr-gcc") / "bin" / "avr-gcc";
    replace_with_changed_copy(compiler, 100);
    const ToolchainIdentity nano_replaced = compute_toolchain_identity(root, board(nano));
    EXPECT_EQ(nano_replaced.source, ToolchainIdentitySource::computed);
    EXPECT_NE(nano_replaced.text, nano_first.text);
    const ToolchainIdentity uno_replaced = compute_toolchain_identity(root, board(k_uno));
    EXPECT_EQ(uno_replaced.source, ToolchainIdentitySource::process_local);
    EXPECT_NE(uno_replaced.text, uno.text);
    TempDir other;
    install_root(other / "root");
    replace_with_changed_copy(tool_version_folder(other / "root", "avr-gcc") / "bin" / "avr-gcc", 100);
    EXPECT_EQ(compute_toolchain_identity(other / "root", board(k_uno)).text, uno_replaced.text);

    platform::fs::reset_file_memos();
    replace_with_changed_copy(compiler, 100);
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
              (ToolchainIdentity{uno.text, ToolchainIdentitySource::computed}));
    EXPECT_EQ(compute_toolchain_identity(root, board(nano)).text, nano_first.text);
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
