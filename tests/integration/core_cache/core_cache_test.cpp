// The Core of a real Uno build through our arduino-cli: its identity, its snapshot, and a later build
// into an empty folder that takes the injected Core instead of compiling it.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/core_cache/cache_tree.hpp"
#include "engine/pipeline/core_cache/prebuilt_core.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::core_cache {
namespace {

namespace fs = std::filesystem;
using zarn::testing::avr_fixture_root;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");
constexpr std::string_view k_fqbn = "arduino:avr:uno";
const zarn::engine::fqbn::BoardTarget k_board = zarn::engine::fqbn::BoardTarget::decode(k_fqbn).value();

// The outcome of one arduino-cli run. The status stays -1 when the tool could not be run, and out
// then holds the error message instead of the tool's output.
struct ToolResult {
    int status = -1;
    std::string out;
};

class UnoCoreCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
        // The data folder is the shared AVR fixture, while the user folder and the build cache lie
        // in this test's temporary folder. That lets a test delete the cache without affecting
        // another one.
        write_tree_file(
            m_temp / "arduino-cli.yaml",
            fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                        avr_fixture_root().string(), (m_temp / "user").string(), m_cli_cache.string()));
        write_tree_file(m_sketch / "blink.ino",
                        "void setup() { pinMode(13, OUTPUT); }\n"
                        "void loop() { digitalWrite(13, !digitalRead(13)); delay(250); }\n");
        fs::create_directories(m_sysroot.root);
        // The values are given by position and must follow the member order of CoreCacheIdentity.
        // The toolchain signature is plain text made up for the test, which is enough because the
        // same record is both written and compared.
        m_expected = {k_core_cache_schema_version,
                      std::string(k_fqbn),
                      "qfast2",
                      "signature-of-the-toolchain",
                      true,
                      ""};
    }

    // Builds the sketch into the given folder. The run must be verbose: the tests recognise a
    // compiled or a reused Core only by the command lines and messages in this output.
    ToolResult compile(const fs::path& build) {
        auto command = platform::process::make_command(
            k_cli.string(),
            {"--config-file", (m_temp / "arduino-cli.yaml").string(), "compile", "--verbose", "--jobs", "3",
             "-b", std::string(k_fqbn), "--build-path", build.string(), "--no-color", m_sketch.string()});
        auto output = build_services::run_managed_subprocess(command, nullptr);
        if (!output) {
            return {-1, output.error().message};
        }
        // Both streams are joined, so a search finds its text whichever stream the tool wrote it
        // to.
        return {output->status, output->stdout_bytes + output->stderr_bytes};
    }

    fs::path build_folder(std::string_view name) const { return m_temp / "ZARN_Builds" / "build" / name; }

    // Declared first because the initializers of the paths below use it, and members are
    // initialized in the order of their declaration.
    TempDir m_temp;
    fs::path m_cli_cache = m_temp / "cli-cache";
    fs::path m_sketch = m_temp / "sketches" / "blink";
    sysroot::Sysroot m_sysroot{m_temp / "sysroot", nullptr};
    CoreCacheIdentity m_expected;
};

// Whether the verbose output holds the compile command of one of the Core's sources.
bool compiles_core_source(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
        // Without a further newline find gives npos, and min turns that into the text's size, so
        // an unterminated last line is examined too. For "a\nb" the ends are 1 and 3; start then
        // becomes 4 and the loop stops.
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line(output.data() + start, end - start);
        // Both texts must stand on one line, as a source name alone may also appear in other
        // messages. A name such as wiring_analog.c does not match "wiring.c".
        if (line.find(" -c ") != std::string_view::npos && line.find("wiring.c") != std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

TEST_F(UnoCoreCache, IdentityOfARealCoreAndItsReuseThroughASnapshot) {
    const fs::path first =
        build_folder(build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), "qfast2"));
    const ToolResult built = compile(first);
    ASSERT_EQ(built.status, 0) << built.out;
    ASSERT_TRUE(fs::is_regular_file(first / "core/core.a"));

    ASSERT_TRUE(write_core_cache_identity(first, m_expected));
    EXPECT_TRUE(fs::is_regular_file(first / ".zarn-core-cache.json"));
    EXPECT_TRUE(has_core_cache_identity(first, m_expected));
    // One differing field is enough for a refusal: the same board with an explicit cpu option
    // counts as another Core.
    CoreCacheIdentity other_options = m_expected;
    other_options.fqbn = "arduino:avr:uno:cpu=atmega328";
    EXPECT_FALSE(has_core_cache_identity(first, other_options));

    ASSERT_EQ(
        publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, first, m_expected),
        true);

    // With the arduino-cli's own Core cache gone, only the injected Core can spare the next build its Core.
    fs::remove_all(m_cli_cache);
    // This folder has another name than the first build's, so the Core found in it can only have
    // come through the snapshot.
    const fs::path injected = build_folder("sketch_injected");
    ASSERT_EQ(inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::quick_fast, injected, m_expected),
              true);
    // The build has to accept the injected archive by itself. The message must name the archive in
    // this very folder, and no Core source may be compiled beside it.
    const ToolResult reused = compile(injected);
    ASSERT_EQ(reused.status, 0) << reused.out;
    EXPECT_NE(reused.out.find("Using previously compiled file: " + (injected / "core/core.a").string()),
              std::string::npos)
        << reused.out;
    EXPECT_FALSE(compiles_core_source(reused.out)) << reused.out;
    // The injected Core must give the same program byte for byte. Comparing inside EXPECT_TRUE
    // keeps a mismatch from printing both files.
    EXPECT_TRUE(read_file(injected / "blink.ino.hex") == read_file(first / "blink.ino.hex"));
    EXPECT_TRUE(has_core_cache_identity(injected, m_expected));

    // Without an injected Core the same build compiles its Core.
    fs::remove_all(m_cli_cache);
    const ToolResult plain = compile(build_folder("sketch_plain"));
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_TRUE(compiles_core_source(plain.out)) << plain.out;

    // One changed byte of the archive and the identity no longer holds.
    std::string archive = read_file(first / "core/core.a");
    // Flipping the lowest bit surely changes the byte, 0x41 to 0x40 for example, and keeps the
    // length, so a comparison of sizes alone would not notice it.
    archive[archive.size() / 2] ^= 0x01;
    write_tree_file(first / "core/core.a", archive);
    EXPECT_FALSE(has_core_cache_identity(first, m_expected));
}

TEST_F(UnoCoreCache, ASnapshotWhoseIdentityLiesAboutItsArchiveIsNeverInjected) {
    const fs::path first = build_folder("sketch_first");
    ASSERT_EQ(compile(first).status, 0);
    ASSERT_TRUE(write_core_cache_identity(first, m_expected));
    ASSERT_EQ(
        publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, first, m_expected),
        true);
    // This must be the folder that publishing filled, named from the board's cache key and the
    // profile text. In any other place the archive written below would leave the real snapshot
    // intact, and the injection would succeed. The replacement text is only the header that opens
    // an ar archive, with no members.
    const fs::path snapshot =
        m_sysroot.root / "prebuilt_cores" /
        build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), "qfast2");
    // The same identity beside another archive.
    write_tree_file(snapshot / "core/core.a", "!<arch>\n");

    const fs::path target = build_folder("sketch_target");
    EXPECT_EQ(inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::quick_fast, target, m_expected),
              false);
    // A refused snapshot must not leave even an empty build folder behind.
    EXPECT_FALSE(fs::exists(target));

    // Publishing again replaces the lying snapshot; a build path that is a file then fails the copy.
    ASSERT_EQ(
        publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, first, m_expected),
        true);
    // The snapshot is good again here, so the file standing in the folder's place is what makes
    // this injection fail. Its text must survive the attempt.
    const fs::path file = build_folder("sketch_file");
    write_tree_file(file, "not a folder");
    EXPECT_FALSE(inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::quick_fast, file, m_expected));
    EXPECT_EQ(read_file(file), "not a folder");
}

}  // namespace
}  // namespace zarn::engine::pipeline::core_cache
