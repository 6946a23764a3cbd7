/*
 * Builds a miniature Release build folder in a temporary directory and checks which compile rows
 * the graph reader accepts, and with which code it refuses the others. The fixture supplies the
 * files, the roots and three good rows. A typical test copies those rows, changes one detail and
 * reads the graph again, so a refusal can be put down to that detail. The same tree also serves
 * the check of a retained database against its manifest and the check of planned library outputs.
 * The last test needs no files and covers the rules for reading compiler options.
 */
#include "engine/native_relink/avr/release_ccdb_graph.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/native_relink/avr/baseline_capture.hpp"
#include "engine/native_relink/avr/command_rules.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

// A Release build folder as the Arduino CLI leaves it: one sketch unit, one Core unit, one library.
class ReleaseGraph : public ::testing::Test {
protected:
    // Each file holds the single byte "x", because nothing is compiled here and the tests turn on
    // paths, kinds of entry and digests. platform/odd.c and build/Odd/odd.c.o exist so that the
    // "unit outside libraries" case is refused for where its object lies, not for a missing file.
    void SetUp() override {
        for (const char* file : {"tools/avr-g++", "platform/cores/wiring.c", "libraries/Wire/src/Wire.cpp",
                                 "libraries/Wire/src/Wire.h", "build/sketch/Blink.ino.cpp",
                                 "build/sketch/Blink.ino.cpp.o", "build/core/wiring.c.o",
                                 "build/libraries/Wire/Wire.cpp.o", "build/Odd/odd.c.o", "platform/odd.c"}) {
            testing::write_tree_file(m_temp / file, "x");
        }
        // No file is written below cwd, so the working directory named by the rows has to be made
        // on its own.
        fs::create_directories(m_temp / "cwd");
        // The order is working directories, sources, libraries, tools. The Wire folder stands last
        // among the source roots because the retained-database test takes it out with pop_back.
        m_roots = {{m_temp / "cwd"},
                   {m_temp / "build", m_temp / "platform", m_temp / "libraries/Wire"},
                   {m_temp / "libraries/Wire"},
                   {m_temp / "tools"}};
    }

    // Makes one direct compile with absolute paths. The extra options land between -flto and the
    // source, so an extra -O2 would follow -Os and win. The command text is empty and the output
    // field unset, which leaves the -o argument as the one place that names the object.
    documents::NativeCompileCommand row(std::string_view source, std::string_view object,
                                        std::vector<std::string> extra = {}) const {
        Arguments arguments{(m_temp / "tools/avr-g++").string(), "-c", "-Os", "-flto"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(), {(m_temp / source).string(), "-o", (m_temp / object).string()});
        return {(m_temp / "cwd").string(), arguments, "", (m_temp / source).string(), std::nullopt};
    }

    // The tests address these rows by position: 0 is the sketch, 1 the Core unit, 2 the library
    // unit. A new row belongs at the end.
    std::vector<documents::NativeCompileCommand> good_rows() const {
        return {row("build/sketch/Blink.ino.cpp", "build/sketch/Blink.ino.cpp.o"),
                row("platform/cores/wiring.c", "build/core/wiring.c.o"),
                row("libraries/Wire/src/Wire.cpp", "build/libraries/Wire/Wire.cpp.o")};
    }

    testing::TempDir m_temp;
    ReleaseRoots m_roots;
};

// Four rows go in, the last an exact copy of the Core row, and three come out. The depfile follows
// from the object: Wire.cpp.o gives Wire.cpp.d, below the canonical folder because the temporary
// path may itself run through a link.
TEST_F(ReleaseGraph, ClassifiesTheUnitsAndDropsExactRepeats) {
    std::vector<documents::NativeCompileCommand> rows = good_rows();
    rows.push_back(rows[1]);
    const auto graph = read_release_ccdb_graph(rows, m_temp / "build", m_roots);
    ASSERT_TRUE(graph.has_value()) << graph.error().detail;
    EXPECT_EQ(graph->rows.size(), 3U);
    EXPECT_EQ(graph->sketch_index, 0U);
    EXPECT_EQ(graph->core_entries.size(), 1U);
    ASSERT_EQ(graph->library_entries.size(), 1U);
    EXPECT_EQ(graph->library_entries[0].unit.depfile,
              fs::canonical(m_temp / "build/libraries/Wire") / "Wire.cpp.d");

    // Any change of one command changes the graph's contract.
    rows[2].arguments.insert(rows[2].arguments.begin() + 1, "-g");
    // The added -g sits right after the compiler in the library row. The command stays acceptable,
    // so the graph is still read and just its digest differs.
    const auto changed = read_release_ccdb_graph(rows, m_temp / "build", m_roots);
    ASSERT_TRUE(changed.has_value()) << changed.error().detail;
    EXPECT_NE(changed->graph_sha256, graph->graph_sha256);
}

// Writes the good rows as a database file, certifies its bytes, graph digest and counts in a
// manifest, and expects verification to arrive at the same graph. Each case then spoils one
// certified value, so its refusal shows that this value is compared.
TEST_F(ReleaseGraph, ARetainedDatabaseMustBeTheOneItsManifestCertified) {
    json::Array rows;
    for (const documents::NativeCompileCommand& row : good_rows()) {
        json::Object object;
        object.set("directory", row.directory);
        object.set("arguments", json::Array(row.arguments.begin(), row.arguments.end()));
        object.set("file", row.file);
        rows.emplace_back(std::move(object));
    }
    // The same string is written to disk and hashed for the manifest. Serializing a second time
    // would make the digest depend on the writer giving identical bytes twice.
    const std::string text = json::write(json::Value(std::move(rows)));
    testing::write_tree_file(m_temp / "build/compile_commands.json", text);
    const auto graph = read_release_ccdb_graph(good_rows(), m_temp / "build", m_roots);
    ASSERT_TRUE(graph.has_value()) << graph.error().detail;
    documents::NativeRelinkManifest certified;
    certified.ccdb.sha256 = hash::sha256_hex(text);
    certified.ccdb.command_graph_sha256 = graph->graph_sha256;
    certified.ccdb.entry_count = 3;
    // The path must be canonical to match the resolved roots; the other two values are plain
    // literals, and verification is still expected to succeed with them.
    certified.library_roots.push_back({fs::canonical(m_temp / "libraries/Wire").string(), "tree", 1});
    // One default-constructed entry is enough, since the graph has one library unit; the "no
    // library object" case below empties the list and is refused.
    certified.library_objects.resize(1);
    // The manifest names the library roots, not the caller.
    ReleaseRoots roots = m_roots;
    roots.library_roots.clear();
    roots.source_roots.pop_back();
    const auto verified = verify_retained_release_ccdb(certified, m_temp / "build", roots);
    ASSERT_TRUE(verified.has_value()) << verified.error().detail;
    EXPECT_EQ(verified->graph_sha256, graph->graph_sha256);

    // A plain function pointer is enough here because none of the lambdas captures anything.
    struct Case {
        const char* name;
        void (*change)(documents::NativeRelinkManifest&);
        const char* message;
    };
    const Case cases[] = {
        {"other bytes", [](auto& m) { m.ccdb.sha256 = hash::sha256_hex("other"); },
         "retained Release CCDB differs from its committed manifest"},
        {"other graph", [](auto& m) { m.ccdb.command_graph_sha256 = hash::sha256_hex("other"); },
         "retained Release CCDB graph differs from its committed manifest"},
        {"fewer rows", [](auto& m) { m.ccdb.entry_count = 2; },
         "retained Release CCDB graph differs from its committed manifest"},
        {"no library object", [](auto& m) { m.library_objects.clear(); },
         "retained Release CCDB graph differs from its committed manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy of the certified manifest, so changes do not add up
        // from one case to the next.
        documents::NativeRelinkManifest changed = certified;
        c.change(changed);
        const auto refused = verify_retained_release_ccdb(changed, m_temp / "build", roots);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, Code::DirtyBuild);
        EXPECT_EQ(refused.error().detail, c.message);
    }

    // The same bytes reached through a link are not the retained database.
    fs::rename(m_temp / "build/compile_commands.json", m_temp / "build/kept.json");
    // The link takes the name the rename has just freed. Reading through it would give the
    // certified bytes and the right digest, so the link itself is the reason for the refusal.
    fs::create_symlink(m_temp / "build/kept.json", m_temp / "build/compile_commands.json");
    EXPECT_FALSE(verify_retained_release_ccdb(certified, m_temp / "build", roots).has_value());
}

// The same four rows are refused in baseline mode, where the object of Extra.cpp must exist, and
// accepted in graph-transition mode. The table then tries single planned outputs against the rules
// for their place, suffix and parent folders.
TEST_F(ReleaseGraph, ANextGraphPlansItsLibraryObjectsBelowTheLibrariesFolder) {
    // The new library's object does not exist yet: only the next graph may name it.
    testing::write_tree_file(m_temp / "libraries/Wire/src/Extra.cpp", "x");
    std::vector<documents::NativeCompileCommand> rows = good_rows();
    rows.push_back(row("libraries/Wire/src/Extra.cpp", "build/libraries/Wire/Extra.cpp.o"));
    EXPECT_FALSE(read_release_ccdb_graph(rows, m_temp / "build", m_roots).has_value());
    const auto next =
        read_release_ccdb_graph(rows, m_temp / "build", m_roots, ReleaseCcdbGraphMode::graph_transition);
    ASSERT_TRUE(next.has_value()) << next.error().detail;
    ASSERT_EQ(next->library_entries.size(), 2U);
    // Canonical form is taken of the build folder alone, because fs::canonical throws for a path
    // that does not exist and this object is not built yet.
    EXPECT_EQ(next->library_entries[1].unit.object,
              fs::canonical(m_temp / "build") / "libraries/Wire/Extra.cpp.o");

    // Two obstacles for the table: a folder that bears an object's name, and a folder link below
    // "libraries" that leads out of the build folder.
    fs::create_directories(m_temp / "build/libraries/Wire/Folder.o");
    fs::create_directories(m_temp / "outside");
    fs::create_directory_symlink(m_temp / "outside", m_temp / "build/libraries/Linked");
    struct Case {
        const char* output;
        std::optional<Code> code;  // none: accepted
        const char* message;
    };
    // The first case passes although neither New nor deep exists yet. Directly below "libraries"
    // is not nested enough, and the suffix is compared with case, so ".O" is refused.
    const Case cases[] = {
        {"build/libraries/New/deep/unit.cpp.o", std::nullopt, nullptr},
        {"build/libraries/unit.cpp.o", Code::CcdbOutputOutsideBuild,
         "planned library output must be a nested .o below build/libraries"},
        {"build/libraries/Wire/unit.cpp.O", Code::CcdbOutputOutsideBuild,
         "planned library output must be a nested .o below build/libraries"},
        {"build/core/unit.cpp.o", Code::CcdbOutputOutsideBuild, nullptr},
        {"build/libraries/Wire/Folder.o", Code::UnsafeFilesystemEntry,
         "existing planned library output is not an ordinary file"},
        {"build/libraries/Linked/unit.cpp.o", Code::UnsafeFilesystemEntry,
         "planned library output ancestor is not an ordinary directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto planned =
            check_planned_library_output(m_temp / c.output, m_temp / "cwd", m_temp / "build");
        if (!c.code) {
            ASSERT_TRUE(planned.has_value()) << planned.error().detail;
            // The expected path swaps the leading "build" for the canonical build folder:
            // build/libraries/New/deep/unit.cpp.o becomes libraries/New/deep/unit.cpp.o below it.
            EXPECT_EQ(*planned,
                      fs::canonical(m_temp / "build") / fs::path(c.output).lexically_relative("build"));
            continue;
        }
        ASSERT_FALSE(planned.has_value());
        EXPECT_EQ(planned.error().code, *c.code);
        // A null message means that the code alone is checked.
        if (c.message != nullptr) {
            EXPECT_EQ(planned.error().detail, c.message);
        }
    }
}

// Each case makes one change to the good rows and names the code it must lead to. The option cases
// append to the sketch row, so -O2 overrides the earlier -Os and -fno-lto the earlier -flto.
TEST_F(ReleaseGraph, RefusesWhatItCannotProve) {
    // std::function instead of a function pointer, because one case captures the fixture to call
    // row().
    struct Case {
        std::string name;
        std::function<void(std::vector<documents::NativeCompileCommand>&)> change;
        Code code;
    };
    const std::vector<Case> cases = {
        {"response file", [](auto& rows) { rows[1].arguments.push_back("@flags.txt"); },
         Code::CcdbResponseFileUnsupported},
        {"placeholder", [](auto& rows) { rows[1].arguments.push_back("{build.path}"); },
         Code::UnsupportedCommand},
        {"command beside arguments", [](auto& rows) { rows[1].command = "avr-gcc -c x"; },
         Code::CcdbAmbiguous},
        {"unit outside libraries",
         [this](auto& rows) { rows.push_back(row("platform/odd.c", "build/Odd/odd.c.o")); },
         Code::NonCoreObject},
        {"sketch not -Os", [](auto& rows) { rows[0].arguments.push_back("-O2"); },
         Code::OptimizationMismatch},
        {"sketch without LTO", [](auto& rows) { rows[0].arguments.push_back("-fno-lto"); },
         Code::LtoMismatch},
        {"no sketch", [](auto& rows) { rows.erase(rows.begin()); }, Code::MissingSketchEntry},
        {"two outputs",
         [](auto& rows) {
             rows[1].arguments.insert(rows[1].arguments.end(), {"-o", "x.o"});
         },
         Code::CcdbAmbiguous},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<documents::NativeCompileCommand> rows = good_rows();
        entry.change(rows);
        const auto graph = read_release_ccdb_graph(rows, m_temp / "build", m_roots);
        ASSERT_FALSE(graph.has_value());
        EXPECT_EQ(graph.error().code, entry.code) << graph.error().detail;
    }
}

// The library trees are walked while the rows are read, but a refusal of theirs still comes first.
TEST_F(ReleaseGraph, ALibraryRootsRefusalComesBeforeTheRows) {
    // The Core row is bad from the start, yet the linked header and then the absent root are
    // reported before it. Once both are put right, the row's own refusal appears, which proves it
    // was there all along.
    std::vector<documents::NativeCompileCommand> rows = good_rows();
    rows[1].arguments.push_back("@flags.txt");
    fs::create_symlink(m_temp / "libraries/Wire/src/Wire.h", m_temp / "libraries/Wire/src/Alias.h");
    const auto linked = read_release_ccdb_graph(rows, m_temp / "build", m_roots);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().code, Code::UnsafeFilesystemEntry) << linked.error().detail;

    m_roots.library_roots = {m_temp / "libraries/Absent"};
    const auto absent = read_release_ccdb_graph(rows, m_temp / "build", m_roots);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().code, Code::MissingFile) << absent.error().detail;

    fs::remove(m_temp / "libraries/Wire/src/Alias.h");
    m_roots.library_roots = {m_temp / "libraries/Wire"};
    const auto response = read_release_ccdb_graph(rows, m_temp / "build", m_roots);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code, Code::CcdbResponseFileUnsupported) << response.error().detail;
}

// The rows are resolved together but set against each other in their order: a row's refusal comes only
// after every row before it was accepted.
TEST_F(ReleaseGraph, TheFirstRefusedRowIsTheOneNamed) {
    // other_command compiles the Core source into the same object with an added -g, so it
    // contradicts rows[1]; response_file is refused by itself. The two cases hold the same four
    // rows with the last two swapped, and the expected code follows whichever bad row stands
    // first.
    std::vector<documents::NativeCompileCommand> rows = good_rows();
    documents::NativeCompileCommand other_command = rows[1];
    other_command.arguments.insert(other_command.arguments.begin() + 1, "-g");
    documents::NativeCompileCommand response_file = rows[2];
    response_file.arguments.push_back("@flags.txt");
    const struct {
        std::vector<documents::NativeCompileCommand> rows;
        Code code;
    } cases[] = {
        {{rows[0], rows[1], other_command, response_file}, Code::CcdbAmbiguous},
        {{rows[0], rows[1], response_file, other_command}, Code::CcdbResponseFileUnsupported},
    };
    for (const auto& c : cases) {
        const auto graph = read_release_ccdb_graph(c.rows, m_temp / "build", m_roots);
        ASSERT_FALSE(graph.has_value());
        EXPECT_EQ(graph.error().code, c.code) << graph.error().detail;
    }
}

// The link leads to the very object that was moved away, so the path still opens and has its old
// content. The refusal therefore rests on the kind of entry and not on a missing file.
TEST_F(ReleaseGraph, RefusesALinkInTheBuildFolder) {
    fs::rename(m_temp / "build/core/wiring.c.o", m_temp / "elsewhere.o");
    fs::create_symlink(m_temp / "elsewhere.o", m_temp / "build/core/wiring.c.o");
    const auto graph = read_release_ccdb_graph(good_rows(), m_temp / "build", m_roots);
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().code, Code::UnsafeFilesystemEntry) << graph.error().detail;
}

// Later switches beat earlier ones, but only in their exact spelling: -flto=auto counts as no
// switch, and -Og3 is passed over so that -O2 stays in force.
TEST(CommandRules, EffectiveOptionsAreTheLastExactOnes) {
    EXPECT_EQ(last_lto_switch({"-flto", "-fno-lto"}), LtoSwitch::off);
    EXPECT_EQ(last_lto_switch({"-fno-lto", "-flto"}), LtoSwitch::on);
    EXPECT_EQ(last_lto_switch({"-flto=auto"}), LtoSwitch::unspecified);
    EXPECT_EQ(effective_optimization_flag({"-Os", "-O2", "-Og3"}), "-O2");
    // Label, a zero byte, then each token's length and bytes: a token boundary cannot move unseen.
    EXPECT_NE(recipe_contract_id("l", {"ab", "c"}), recipe_contract_id("l", {"a", "bc"}));
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
