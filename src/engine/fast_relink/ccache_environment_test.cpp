/*
 * Tests the counter parser and the namespace as plain functions, then runs a real ccache and
 * avr-gcc inside a temporary toolchain root. The fixture supplies the ccache program and one
 * compiler script; preparing the environment then puts the forwarders below "bin", so a test has
 * to prepare before it compiles or reads counters. The same environment goes to the compile and to
 * the reading, which is how both meet in one store.
 */
#include "engine/fast_relink/ccache_environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::TempDir;
using testing::write_tree_file;

// Taking the value of a failed decode throws, so a mistyped board fails the test at once.
fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

TEST(ParseCcacheStats, AddsBothHitKindsAndRefusesAnythingButUnsignedCounters) {
    // The argument follows "cache_miss" directly and brings its own tab. "_missing\t1" thus turns
    // the name into "cache_miss_missing" and leaves the needed counter absent.
    const auto stats = [](std::string_view miss) {
        return fmt::format("autoconf_test\t0\ncache_miss{}\ndirect_cache_hit\t2\npreprocessed_cache_hit\t3\n",
                           miss);
    };
    // The accepted rows add 2 direct and 3 preprocessed hits to 5. In the overflow row each number
    // is valid alone, and just the sum does not fit; the JSON row has no tab, so no counter is
    // found.
    const struct {
        std::string text;
        std::optional<CcacheStats> expected;
    } rows[] = {
        {stats("\t1"), CcacheStats{5, 1}},
        {stats("\t1\r"), CcacheStats{5, 1}},
        {stats("_missing\t1"), std::nullopt},
        {stats("\t-1"), std::nullopt},
        {stats("\t1.5"), std::nullopt},
        {stats("\tmany"), std::nullopt},
        {"direct_cache_hit\t18446744073709551615\npreprocessed_cache_hit\t1\ncache_miss\t0\n", std::nullopt},
        {"{\"direct_cache_hit\":2,\"preprocessed_cache_hit\":3,\"cache_miss\":1}", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_ccache_stats(row.text), row.expected);
    }
}

// The identity and the profile are each changed alone against the base, so a digest that left one
// out would fail its line. The same options in another order must give the same text.
TEST(CcacheNamespace, ChangesWithEachInputButNotWithTheOrderOfBoardOptions) {
    const std::string base =
        ccache_namespace("id", board("arduino:avr:nano:cpu=atmega328,x=y"), CompileProfileKind::quick_fast);
    EXPECT_TRUE(base.starts_with("zarn-fast-v1-")) << base;
    EXPECT_EQ(base.size(), std::string("zarn-fast-v1-").size() + 64);
    EXPECT_EQ(
        ccache_namespace("id", board("arduino:avr:nano:x=y,cpu=atmega328"), CompileProfileKind::quick_fast),
        base);
    EXPECT_NE(
        ccache_namespace("id2", board("arduino:avr:nano:cpu=atmega328,x=y"), CompileProfileKind::quick_fast),
        base);
    EXPECT_NE(ccache_namespace("id", board("arduino:avr:uno"), CompileProfileKind::quick_fast), base);
    EXPECT_NE(
        ccache_namespace("id", board("arduino:avr:nano:cpu=atmega328,x=y"), CompileProfileKind::shared_fast),
        base);
}

// A toolchain root whose only compiler is Debian's avr-gcc, run through the forwarders and Debian's ccache.
class CcacheEnvironmentRoot : public ::testing::Test {
protected:
    // Both tools are required first, since the steps after that use their paths.
    void SetUp() override {
        ZARN_REQUIRE_TOOL("ccache");
        ZARN_REQUIRE_TOOL("avr-gcc");
        fs::create_directories(m_root / "tools");
        fs::copy_file(testing::find_tool("ccache"), m_root / "tools/zarn-ccache");
        // The installed driver finds its own specs only from its own folder.
        write_tree_file(m_compilers / "avr-gcc",
                        fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", testing::find_tool("avr-gcc").string()));
        // A newly written file is not executable, and the forwarded compile could not start the
        // script without this.
        fs::permissions(m_compilers / "avr-gcc", fs::perms::owner_all);
    }

    // Calls the forwarder by its full path, as a build would. A process that could not be run
    // gives -1, so a check for 0 catches that as well as a compiler error.
    int compile(const CcacheEnvironment& environment) const {
        auto command = platform::process::make_command(
            (m_root / "bin/ccache/avr-gcc").string(),
            {"-mmcu=atmega328p", "-c", (m_temp / "unit.c").string(), "-o", (m_temp / "unit.o").string()});
        for (const auto& [name, value] : environment) {
            command.environment.push_back({name, value});
        }
        const auto output = build_services::run_managed_subprocess(command, nullptr);
        return output ? output->status : -1;
    }

    // Members are initialised in the order they are declared, and both paths below derive from
    // this folder, so it has to stay first.
    TempDir m_temp;
    fs::path m_root = m_temp / "root";
    fs::path m_compilers = m_root / "packages/arduino/tools/avr-gcc/7.3.0-atmel3.6.1-arduino7/bin";
};

TEST_F(CcacheEnvironmentRoot, FastProfilesGetTheBoardsStoreInTheRootAndTheToolFolders) {
    // The release case runs while the root has no "bin" folder yet. After a fast profile the check
    // below could no longer show that release installs nothing.
    EXPECT_EQ(prepare_ccache_environment(m_root, board("arduino:avr:uno"), CompileProfileKind::release, "id"),
              CcacheEnvironment{});
    EXPECT_FALSE(fs::exists(m_root / "bin"));

    const CcacheEnvironment quick =
        prepare_ccache_environment(m_root, board("arduino:avr:uno"), CompileProfileKind::quick_fast, "id");
    // The count includes CCACHE_PATH; adding or dropping a variable has to change this number too.
    EXPECT_EQ(quick.size(), 10u);
    EXPECT_EQ(quick.at("CCACHE_DIR"), (m_root / "cache/ccache/boards/arduino/avr/uno").string());
    EXPECT_EQ(quick.at("CCACHE_NAMESPACE"),
              ccache_namespace("id", board("arduino:avr:uno"), CompileProfileKind::quick_fast));
    EXPECT_EQ(quick.at("CCACHE_HARDLINK"), "true");
    EXPECT_FALSE(quick.contains("CCACHE_NOHARDLINK"));
    // The root holds a single tool version, so the joined list is this one folder without a
    // separator.
    EXPECT_EQ(quick.at("CCACHE_PATH"), m_compilers.string());
    EXPECT_TRUE(fs::is_directory(m_root / "cache/ccache/boards/arduino/avr/uno"));

    const CcacheEnvironment portable =
        prepare_ccache_environment(m_root, board("arduino:avr:uno"), CompileProfileKind::portable_fast, "id");
    // The portable profile asks for copies, and the two link variables must not appear together.
    EXPECT_EQ(portable.at("CCACHE_NOHARDLINK"), "true");
    EXPECT_FALSE(portable.contains("CCACHE_HARDLINK"));

    ::setenv("ZARN_PROBE_DISABLE_CCACHE_SETUP", "", 1);
    // The forwarders are in place from the calls above, so the variable set just before is what
    // empties the result. It is removed afterwards because it would otherwise reach later tests in
    // the same process.
    EXPECT_EQ(
        prepare_ccache_environment(m_root, board("arduino:avr:uno"), CompileProfileKind::shared_fast, "id"),
        CcacheEnvironment{});
    ::unsetenv("ZARN_PROBE_DISABLE_CCACHE_SETUP");
}

TEST_F(CcacheEnvironmentRoot, StatisticsCountANewSourceAsAMissAndTheSameSourceAgainAsAHit) {
    // The environment is filled but the forwarders are not installed yet, so the missing program
    // gives the empty answer. Further down the program exists and the empty environment does.
    EXPECT_EQ(read_ccache_stats(m_root, {{"CCACHE_DIR", (m_temp / "store").string()}}, nullptr),
              std::nullopt);
    const CcacheEnvironment environment =
        prepare_ccache_environment(m_root, board("arduino:avr:uno"), CompileProfileKind::quick_fast, "id");
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(read_ccache_stats(m_root, {}, nullptr), std::nullopt);
    // A new store starts at zero, and reading it must not count as a use of the cache.
    EXPECT_EQ(read_ccache_stats(m_root, environment, nullptr), (CcacheStats{0, 0}));

    write_tree_file(m_temp / "unit.c", "int answer(void) { return 42; }\n");
    ASSERT_EQ(compile(environment), 0);
    EXPECT_EQ(read_ccache_stats(m_root, environment, nullptr), (CcacheStats{0, 1}));
    // The source, options and environment are unchanged, so the second compile is served from the
    // store. Counters accumulate, which is why the first miss is still there beside the new hit.
    ASSERT_EQ(compile(environment), 0);
    EXPECT_EQ(read_ccache_stats(m_root, environment, nullptr), (CcacheStats{1, 1}));
}

}  // namespace
}  // namespace zarn::engine::fast_relink
