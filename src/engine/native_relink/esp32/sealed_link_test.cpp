/*
 * Exercises binding, running and verifying a sealed link in a temporary folder, with a shell
 * script in the linker's place. The fixture creates old outputs first, because binding accepts
 * only files that exist. The script writes its working folder into the ELF, which lets a test see
 * where the command ran. Refusals are compared by their full message, so rewording an error in the
 * implementation fails here.
 */
#include "engine/native_relink/esp32/sealed_link.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A linker that writes the ELF and MAP it is told to, in the folder it runs in.
constexpr std::string_view k_linker = R"sh(#!/bin/sh
out=; map=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    -Wl,--Map=*) map=${1#-Wl,--Map=} ;;
  esac
  shift
done
printf 'elf %s\n' "$PWD" > "$out"
printf 'map\n' > "$map"
)sh";

// GoogleTest builds a new fixture for each test, so outputs deleted or links created by one test
// are not seen by the next.
class SealedLink : public ::testing::Test {
protected:
    SealedLink() {
        fs::create_directories(build());
        testing::write_file(build() / "s.elf", "old");
        testing::write_file(build() / "s.map", "old");
        testing::write_tree_file(m_dir / "tools/ld", k_linker);
        fs::permissions(m_dir / "tools/ld", fs::perms::owner_all);
    }

    fs::path build() const { return m_dir / "build"; }

    // Puts the program token in front of the tail, so command({}) has one element and
    // command({"-o"}) has two, the smallest size that is run.
    Esp32SealedLinkCommand command(std::vector<std::string> tail) const {
        std::vector<std::string> arguments{"ld"};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        return {build(), m_dir / "tools/ld", std::move(arguments)};
    }

    TempDir m_dir;
};

TEST_F(SealedLink, BindsRunsAndVerifiesTheRecordedCommand) {
    // The relative ELF is resolved against the command's folder, not the process's.
    const Esp32SealedLinkCommand sealed = command({"-o", "s.elf", "-Wl,--Map=" + (build() / "s.map").string()});
    auto binding = bind_sealed_link_outputs(sealed, build(), "s");
    ASSERT_TRUE(binding.has_value()) << binding.error().message;
    EXPECT_FALSE(fs::exists(build() / "s.elf"));
    EXPECT_FALSE(fs::exists(build() / "s.map"));
    EXPECT_EQ(binding->elf_output, fs::canonical(build()) / "s.elf");

    auto linked = seal_esp32_native_link(sealed, {});
    ASSERT_TRUE(linked.has_value()) << linked.error().message;
    EXPECT_EQ(linked->status, 0);
    // The old content was "old", so this text shows both that the script wrote the file and that
    // it ran in the build folder.
    EXPECT_EQ(testing::read_file(build() / "s.elf"), "elf " + fs::canonical(build()).string() + "\n");
    EXPECT_TRUE(verify_sealed_link_outputs(*binding, build()).has_value());

    // With only the MAP gone the ELF still passes, so the loop reaches its second pair and the
    // message names the MAP.
    fs::remove(build() / "s.map");
    EXPECT_EQ(verify_sealed_link_outputs(*binding, build()).error().message,
              "ESP32 sealed-link MAP output is absent, unsafe, or outside the build directory");
}

TEST_F(SealedLink, RefusesAmbiguousOrForeignOutputsBeforeRemovingAnything) {
    const std::string map = "-Wl,--Map=s.map";
    struct Row {
        std::vector<std::string> tail;
        std::string project;
        std::string error;
    };
    // The rows follow the order of the checks: the output tokens, then the MAP tokens, then the
    // files. "t.elf" does not exist, "../tools/ld" exists but lies outside the build folder, and
    // the last row has two valid files whose names do not match the project "renamed".
    const Row rows[] = {
        {{"-o", "s.elf", "-o", "s.elf", map}, "s", "ESP32 sealed link must contain exactly one ELF output binding"},
        {{map, "-o"}, "s", "ESP32 sealed link ELF output binding is incomplete"},
        {{"-o", "s.elf", map, map}, "s", "ESP32 sealed link must contain exactly one MAP output binding"},
        {{"-o", "s.elf", "-Wl,--Map="}, "s", "ESP32 sealed link must contain exactly one MAP output binding"},
        {{"-o", "t.elf", map}, "s", "ESP32 sealed-link ELF output is absent, unsafe, or outside the build directory"},
        {{"-o", "../tools/ld", map}, "s",
         "ESP32 sealed-link ELF output is absent, unsafe, or outside the build directory"},
        {{"-o", "s.elf", map}, "renamed", "ESP32 sealed-link outputs do not match the active project artifact names"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        auto binding = bind_sealed_link_outputs(command(row.tail), build(), row.project);
        ASSERT_FALSE(binding.has_value());
        EXPECT_EQ(binding.error().message, row.error);
        // The rows share one fixture, so a refusal that deleted a file would also upset the rows
        // after it.
        EXPECT_TRUE(fs::exists(build() / "s.elf"));
        EXPECT_TRUE(fs::exists(build() / "s.map"));
    }
}

TEST_F(SealedLink, RunsOnlyTheRecordedExecutable) {
    EXPECT_EQ(seal_esp32_native_link(command({}), {}).error().message, "sealed ESP32 native link command is incomplete");
    // Two elements are enough: the program token and one argument.
    auto two = seal_esp32_native_link(command({"-o"}), {});
    // Only the start of the process is asserted. The script is given no output name, and its exit
    // status is left unchecked because judging it is the caller's part.
    ASSERT_TRUE(two.has_value()) << two.error().message;

    // The link leads to the real tool, yet it is refused: the file check rejects the link itself
    // before the spellings are compared.
    Esp32SealedLinkCommand link_to_tool = command({"-o", "s.elf"});
    fs::create_symlink(m_dir / "tools/ld", m_dir / "ld-link");
    link_to_tool.executable = m_dir / "ld-link";
    EXPECT_EQ(seal_esp32_native_link(link_to_tool, {}).error().message,
              "sealed ESP32 native link executable is missing or unsafe: " + (m_dir / "ld-link").string());

    // A file whose name holds a backslash is spelled on the command line as a path into a folder.
    testing::write_tree_file(m_dir / "x\\ld", k_linker);
    // Both files exist, so the file check and both canonical lookups succeed and the refusal can
    // come only from comparing the two results.
    testing::write_tree_file(m_dir / "x/ld", k_linker);
    Esp32SealedLinkCommand respelled = command({"-o", "s.elf"});
    respelled.executable = m_dir / "x\\ld";
    EXPECT_EQ(seal_esp32_native_link(respelled, {}).error().message,
              "sealed ESP32 native link spawn executable spelling resolved to a different file");
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
