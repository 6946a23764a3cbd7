/*
 * Exercises the evidence collectors on real files in a temporary tree with two allowed folders,
 * build and core, and one folder outside them. Each test writes depfiles or response files, runs a
 * collector and compares paths, counts or the full error text. Error texts are matched word for
 * word, so rewording a message in the collectors breaks these tests.
 */
#include "engine/native_relink/esp32/unit_evidence.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The tree holds a source, an empty header, a core header and a file that no root covers.
class UnitEvidence : public ::testing::Test {
protected:
    UnitEvidence() {
        write_tree_file(build() / "sketch/s.ino.cpp", "int x;");
        write_tree_file(build() / "sketch/local.h", "");
        write_tree_file(m_dir / "core/Arduino.h", "core");
        write_tree_file(m_dir / "outside/x.h", "x");
        // Expected paths are built from the canonical base because the evidence carries resolved
        // paths; a temporary folder reached through a symlink would otherwise not compare equal.
        m_base = fs::canonical(m_dir.path());
        // The outside folder is left out on purpose, so that naming its file must give PathEscape.
        m_roots = {m_base / "build", m_base / "core"};
    }

    fs::path build() const { return m_dir / "build"; }

    EvidenceResult<DepfileEvidence> depfile(const std::string& text) {
        write_tree_file(build() / "sketch/s.ino.cpp.d", text);
        // The same depfile path is rewritten with new text on each call, so evidence cached from
        // an earlier call must not survive.
        m_cache = {};
        return collect_depfile_evidence(build() / "sketch/s.ino.cpp.d", m_base / "build", m_roots, m_cache);
    }

    TempDir m_dir;
    fs::path m_base;
    std::vector<fs::path> m_roots;
    CapturedFileCache m_cache;
};

TEST_F(UnitEvidence, DepfileNamesEachFileOnceInPathOrder) {
    const std::string core = (m_base / "core/Arduino.h").string();
    // The relative prerequisite is resolved against the working folder, not the depfile's folder.
    auto evidence = depfile("sketch/s.ino.cpp.o: " + core + " sketch/s.ino.cpp \\\n " +
                            (m_base / "build/sketch/local.h").string() + " " + core + "\n");
    ASSERT_TRUE(evidence.has_value()) << evidence.error().text();
    std::vector<std::string> paths;
    for (const auto& dependency : evidence->dependencies) {
        paths.push_back(dependency.path);
    }
    // Four prerequisites give three entries, since the core header is named twice. They are sorted
    // by text: build before core, and local.h before s.ino.cpp.
    EXPECT_EQ(paths, (std::vector<std::string>{(m_base / "build/sketch/local.h").string(),
                                               (m_base / "build/sketch/s.ino.cpp").string(), core}));
    EXPECT_EQ(evidence->dependencies[0].size, 0U);

    // A rule with a target but no prerequisites is the lower edge of the count check.
    EXPECT_EQ(depfile("sketch/s.ino.cpp.o:\n").error().text(),
              "InvalidCcdb: CCDB depfile dependency count is outside the bounded contract");
    EXPECT_EQ(depfile("s.o: " + (m_base / "outside/x.h").string() + "\n").error().text(),
              "PathEscape: compiler dependency escaped every allowed root: " + (m_base / "outside/x.h").string());
}

TEST_F(UnitEvidence, CoreDepfilesPoolTheirPrerequisites) {
    CoreDependencyAccumulator pool;
    write_tree_file(build() / "core/a.cpp.d", "a.o: ../core/Arduino.h " + (m_base / "core/Arduino.h").string() + "\n");
    const fs::path depfile = build() / "core/a.cpp.d";
    // The depfile is read twice without change, which must be accepted: two prerequisites on each
    // pass bring the reference count to 4.
    ASSERT_TRUE(collect_core_depfile_dependencies(depfile, m_base / "build", m_roots, pool).has_value());
    ASSERT_TRUE(collect_core_depfile_dependencies(depfile, m_base / "build", m_roots, pool).has_value());
    // Texts are compared as joined, so ".." keeps a second entry; the repeat counts again.
    EXPECT_EQ(pool.reference_count, 4U);
    EXPECT_EQ(pool.unique_dependencies.size(), 2U);

    // Two added spaces leave the prerequisites as they were but change the size and hash of the
    // depfile, which is enough for a mismatch with the recorded one.
    write_tree_file(depfile, "a.o: ../core/Arduino.h " + (m_base / "core/Arduino.h").string() + "  \n");
    EXPECT_EQ(collect_core_depfile_dependencies(depfile, m_base / "build", m_roots, pool).error().text(),
              "EvidenceMismatch: Core CCDB depfile changed during manifest capture");
    write_tree_file(build() / "core/b.cpp.d", "b.o:\n");
    EXPECT_EQ(collect_core_depfile_dependencies(build() / "core/b.cpp.d", m_base / "build", m_roots, pool).error().text(),
              "InvalidCcdb: Core CCDB depfile dependency count is outside the bounded contract");
}

TEST_F(UnitEvidence, CoreContentDigestDependsOnContentNotOnOrder) {
    std::map<std::string, fs::path> dependencies;
    // Names sort as text, so h10 and h11 come before h2. Each file holds its own number, which
    // gives all twelve different content.
    for (int i = 0; i < 12; ++i) {
        const fs::path path = m_base / "core" / ("h" + std::to_string(i) + ".h");
        write_tree_file(path, std::to_string(i));
        dependencies.emplace(path.string(), path);
    }
    CapturedFileCache first;
    const std::string digest = *digest_core_dependency_content(dependencies, m_roots, first);
    EXPECT_EQ(first.entries.size(), 12U);
    // Starting from an empty cache shows that the equal digest comes from hashing again, not from
    // reused entries.
    CapturedFileCache second;
    EXPECT_EQ(*digest_core_dependency_content(dependencies, m_roots, second), digest);
    // The new content is one byte long like the old "3", so only the hash can reveal the change.
    write_tree_file(m_base / "core/h3.h", "x");
    // The cache is reset within the call; the h3.h entry it held would otherwise cause a mismatch
    // error instead of a new digest.
    EXPECT_NE(*digest_core_dependency_content(dependencies, m_roots, second = {}), digest);
    // A file the capture already holds with other content is refused.
    EXPECT_EQ(digest_core_dependency_content(dependencies, m_roots, first).error().text(),
              "EvidenceMismatch: Core compiler dependency changed during parallel manifest capture");
    // The cache still holds twelve entries here, yet an empty map fails: only the given
    // dependencies count as proof.
    EXPECT_EQ(digest_core_dependency_content({}, m_roots, second).error().text(),
              "MissingEvidence: Core CCDB depfiles did not prove any unique dependency files");
}

TEST_F(UnitEvidence, CoreDependencyIdentitiesKeepTheListOrderAndStopAtTheFirstFailure) {
    // The first and last paths are the same, to show that repeats are kept at their positions and
    // not merged.
    const std::vector<fs::path> paths = {m_base / "core/Arduino.h", m_base / "build/sketch/local.h",
                                         m_base / "core/Arduino.h"};
    auto identities = collect_core_dependency_identities(paths, m_roots);
    ASSERT_TRUE(identities.has_value()) << identities.error().text();
    ASSERT_EQ(identities->size(), 3U);
    EXPECT_EQ((*identities)[1].evidence.size, 0U);
    EXPECT_EQ((*identities)[2].evidence, (*identities)[0].evidence);
    EXPECT_TRUE(collect_core_dependency_identities({}, m_roots)->empty());
    // The first path is valid, but the result carries only the error and no partial list.
    const std::vector<fs::path> escaping = {m_base / "core/Arduino.h", m_base / "outside/x.h"};
    EXPECT_EQ(collect_core_dependency_identities(escaping, m_roots).error().text(),
              "PathEscape: Core compiler dependency escaped every allowed root: " + (m_base / "outside/x.h").string());
}

TEST_F(UnitEvidence, ResponseFilesExpandWithinTheirBounds) {
    const fs::path flags = m_base / "build/flags";
    write_tree_file(flags / "a.rsp", "-DA \"-I/x y\" @nested/b.rsp");
    write_tree_file(flags / "nested/b.rsp", "-DB");
    write_tree_file(flags / "empty.rsp", "");
    write_tree_file(flags / "self.rsp", "@self.rsp");
    // Builds chain1 to chain4, each naming the next, with chain5 as the end that holds a plain
    // flag.
    for (int level = 1; level < 5; ++level) {
        write_tree_file(flags / ("chain" + std::to_string(level) + ".rsp"), "@chain" + std::to_string(level + 1) + ".rsp");
    }
    write_tree_file(flags / "chain5.rsp", "-DEND");
    const std::vector<fs::path> roots{m_base / "build"};
    // Starts at depth 0 as a real command would. The file cache is shared by all expansions in
    // this test, while the caller supplies the expansion record.
    const auto expand = [&](std::vector<std::string> tokens, ResponseFileExpansion& expansion) {
        return resolve_ccdb_response_files(tokens, m_base / "build", roots, 0, m_cache, expansion);
    };
    ResponseFileExpansion expansion;
    ASSERT_TRUE(expand({"gcc", "@flags/a.rsp", "@flags/empty.rsp", "@flags/a.rsp", " @x"}, expansion).has_value());
    EXPECT_EQ(expansion.tokens, (std::vector<std::string>{"gcc", "-DA", "-I/x y", "-DB", "-DA", "-I/x y", "-DB", " @x"}));
    // Reading order is a, nested/b, empty, a, nested/b. The empty file is listed although it adds
    // no token, and the second use of a.rsp is no cycle because the first has already closed.
    EXPECT_EQ(expansion.response_files.size(), 5U);

    struct Row {
        std::vector<std::string> tokens;
        std::string error;
    };
    // self.rsp is still open when its own content names it again, at depth 1. chain1 needs five
    // nested files, one more than allowed. A lone "@" leaves an empty path after the sign is cut
    // off.
    const Row rows[] = {
        {{"@flags/self.rsp"}, "InvalidCcdb: CCDB response-file cycle detected"},
        {{"@flags/chain1.rsp"}, "BoundExceeded: CCDB response-file nesting exceeds the bounded contract"},
        {{"@"}, "InvalidCcdb: CCDB contains an empty path token"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // A new record for each row, since a failed expansion keeps its open chain and counts.
        ResponseFileExpansion failed;
        auto result = expand(row.tokens, failed);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), row.error);
    }
    // Starting one link later gives four nested files, the deepest chain that still passes.
    ResponseFileExpansion four_deep;
    ASSERT_TRUE(expand({"@flags/chain2.rsp"}, four_deep).has_value());
    EXPECT_EQ(four_deep.tokens, (std::vector<std::string>{"-DEND"}));

    // One more than the limit of 128. The files are empty, so the byte budget stays untouched and
    // the count is the bound that is hit.
    std::vector<std::string> many(129, "@flags/empty.rsp");
    ResponseFileExpansion counted;
    EXPECT_EQ(expand(many, counted).error().text(), "BoundExceeded: CCDB response-file count exceeds the bounded contract");
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
