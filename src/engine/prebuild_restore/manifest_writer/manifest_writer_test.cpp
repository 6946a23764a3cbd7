/*
 * Checks the command splitter on its own and the manifest writer against real files in a temporary
 * folder. The fixture builds database rows as JSON, runs the writer and parses the manifest back
 * from disk, so the assertions cover what was stored and not just the returned count. The failure
 * cases share one test whose steps depend on their order, since each sets up the folder for the
 * next.
 */
#include "engine/prebuild_restore/manifest_writer/manifest_writer.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::prebuild_restore {
namespace {

namespace fs = std::filesystem;
using documents::PrebuildRestoreManifest;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_tree_file;

fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

// The cases cover runs of mixed white space, each quote kind holding the other, a wide Unicode
// space, empty quotes, an unclosed quote, a line feed, and a command one byte over the 262,144
// limit.
TEST(SplitCcdbCommand, QuotesGroupAndUnclosedQuotesOrLineBreaksGiveNothing) {
    const struct {
        std::string command;
        std::vector<std::string> arguments;
    } cases[] = {
        {"gcc  -c\t@a.rsp x.cpp", {"gcc", "-c", "@a.rsp", "x.cpp"}},
        {R"(gcc "@my flags.rsp" '@b "q".rsp')", {"gcc", "@my flags.rsp", "@b \"q\".rsp"}},
        {"a\u3000b", {"a", "b"}},
        {R"(gcc "" '' x)", {"gcc", "x"}},
        {R"(gcc "@a.rsp)", {}},
        {"gcc\n@a.rsp", {}},
        {std::string(262'145, 'a'), {}},
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes so that the quarter-megabyte case does not flood the failure output.
        SCOPED_TRACE(c.command.substr(0, 40));
        EXPECT_EQ(split_ccdb_command(c.command), c.arguments);
    }
}

class ManifestWriter : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_build); }

    // Joins ready-made JSON objects into one array, replacing an earlier database.
    void write_ccdb(const std::vector<std::string>& rows) {
        write_file(m_build / "compile_commands.json", "[" + fmt::format("{}", fmt::join(rows, ",")) + "]");
    }

    // The first parameter is the inside of a JSON array, quotes included; an empty one gives []
    // and so leaves the command text to supply the arguments. Doubled braces stand for single ones
    // in the format string.
    std::string row(std::string_view arguments_json, std::string_view command = "") const {
        return fmt::format(R"({{"directory":"{}","arguments":[{}],"command":"{}","file":"x.cpp"}})",
                           m_build.string(), arguments_json, command);
    }

    // Runs the writer and reads its result back. The spaces around the board text are deliberate
    // input: the manifest is expected to hold the text without them.
    PrebuildRestoreManifest written(std::size_t expected_entries) {
        const auto count =
            write_prebuild_restore_manifest(manifest(), m_build, board(" arduino:avr:uno "), "sig");
        // The message is read only when there is an error to read.
        EXPECT_EQ(count, expected_entries) << (count ? "" : count.error().message);
        auto read = json::read_document<PrebuildRestoreManifest>(read_file(manifest()));
        EXPECT_TRUE(read);
        // A failed parse yields an empty manifest, so the caller's checks fail normally.
        return read.value_or(PrebuildRestoreManifest{});
    }

    fs::path manifest() const { return m_build / ".zarn-prebuild-restore-v1.json"; }

    // Declared before m_build, whose initializer uses it; members are initialized in declaration
    // order.
    TempDir m_temp;
    fs::path m_build = m_temp / "build";
};

TEST_F(ManifestWriter, WithoutCompileCommandsTheManifestHasNoEntries) {
    const PrebuildRestoreManifest manifest = written(0);
    EXPECT_EQ(manifest.schema_version, 1u);
    EXPECT_EQ(manifest.canonical_build_path, fs::canonical(m_build).string());
    EXPECT_EQ(manifest.fqbn, "arduino:avr:uno");
    EXPECT_EQ(manifest.build_signature, "sig");
    // 21,600,000 ms is six hours, the full lifetime the restore side accepts.
    EXPECT_EQ(manifest.expires_unix_ms - manifest.created_unix_ms, 21'600'000u);
    // Compact, and nothing left beside it.
    EXPECT_EQ(read_file(this->manifest()).find_first_of(" \n"), std::string::npos);
    // The listing would show a temporary file left in the folder, as the writer puts it beside the
    // manifest.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_build)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{".zarn-prebuild-restore-v1.json"});
}

// Five entries come out of many names. a.rsp is named four ways and counted once, link.rsp is
// recorded as target.rsp, and the outside file, the folder, the absent file and the bare "@" forms
// drop out.
TEST_F(ManifestWriter, RecordsEachResponseFileBelowTheBuildFolderOnce) {
    write_file(m_build / "a.rsp", "-DA");
    write_tree_file(m_build / "sub" / "b.rsp", "-DB");
    write_file(m_build / "target.rsp", "-DT");
    fs::create_symlink(m_build / "target.rsp", m_build / "link.rsp");
    write_file(m_temp / "outside.rsp", "-DO");
    fs::create_directory(m_build / "folder");
    // One byte over the 4 MiB limit per file is left out without an error, while limit.rsp at
    // exactly 4,194,304 bytes is kept.
    write_file(m_build / "big.rsp", std::string(4'194'305, 'x'));
    write_file(m_build / "limit.rsp", std::string(4'194'304, 'x'));
    write_file(m_build / "split.rsp", "-DS");
    // Must stay out of the manifest: one row names it in a command beside a non-empty argument
    // list, another behind a quote that does not close.
    write_file(m_build / "never.rsp", "-DN");
    write_ccdb({
        row(R"("gcc","@a.rsp","@./a.rsp","@\"a.rsp\"","@'sub/b.rsp'","@ ")"),
        row(fmt::format(R"("gcc","@{}","@link.rsp","@../outside.rsp","@folder","@missing.rsp","@")",
                        (m_build / "sub" / ".." / "a.rsp").string())),
        row(R"("gcc","@big.rsp","@limit.rsp")"),
        row("", "gcc @split.rsp"),
        row(R"("gcc")", "gcc @never.rsp"),
        row("", "gcc '@never.rsp"),
    });
    const PrebuildRestoreManifest manifest = written(5);
    std::vector<std::string> paths;
    for (const auto& entry : manifest.entries) {
        paths.push_back(entry.relative_path);
    }
    // Order counts here: split.rsp sorts before sub/b.rsp because "p" comes before "u".
    EXPECT_EQ(paths,
              (std::vector<std::string>{"a.rsp", "limit.rsp", "split.rsp", "sub/b.rsp", "target.rsp"}));
    const auto& a = manifest.entries.front();
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a.sha256, hash::sha256_hex("-DA"));
    // The expected time is read from the file itself, down to the nanosecond, since the restore
    // side compares both parts.
    struct stat status {};
    ASSERT_EQ(::stat((m_build / "a.rsp").c_str(), &status), 0);
    EXPECT_EQ(a.modified_secs, static_cast<std::uint64_t>(status.st_mtim.tv_sec));
    EXPECT_EQ(a.modified_nanos, static_cast<std::uint32_t>(status.st_mtim.tv_nsec));
}

TEST_F(ManifestWriter, RefusesTooManyFilesAndBadTextsAndLeavesNoManifest) {
    std::string arguments = R"("gcc")";
    // Distinct files are needed, as repeated names would fall together into one entry. 129 of them
    // exceed the limit.
    for (int i = 0; i < 129; ++i) {
        write_file(m_build / fmt::format("f{}.rsp", i), "x");
        arguments += fmt::format(R"(,"@f{}.rsp")", i);
    }
    write_ccdb({row(arguments)});
    const auto many = write_prebuild_restore_manifest(manifest(), m_build, board("a:b:c"), "sig");
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "response-file snapshot exceeds entry limit");

    // The snapshot runs before the signature check, so the database with too many files has to go
    // before the blank signature can be reached.
    fs::remove(m_build / "compile_commands.json");
    const auto blank = write_prebuild_restore_manifest(manifest(), m_build, board("a:b:c"), "  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "invalid build signature");
    // A number where the directory text belongs makes the parse fail. The message checked is the
    // outer one alone, without its cause.
    write_file(m_build / "compile_commands.json", "[{\"directory\":1}]");
    const auto bad = write_prebuild_restore_manifest(manifest(), m_build, board("a:b:c"), "sig");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "parse response-file CCDB " + (fs::canonical(m_build) / "compile_commands.json").string());
    const auto missing = write_prebuild_restore_manifest(manifest(), m_temp / "none", board("a:b:c"), "sig");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "canonicalize prebuild guard root " + (m_temp / "none").string());
    // Covers the failures above together: each returned before a manifest was put in place.
    EXPECT_FALSE(fs::exists(manifest()));
}

}  // namespace
}  // namespace zarn::engine::prebuild_restore
