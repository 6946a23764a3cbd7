/*
 * Covers the integrity gate and the fast option contract, mostly through tables of rows paired
 * with the exact message expected. Small helpers build the rows: one makes complete compile
 * commands for the gate, the other two make sketch and library rows for the contract. The messages
 * are compared in full, so a change to their wording or to the order of the checks shows up here.
 * The last test goes through a real file to cover reading and the message prefix together.
 */
#include "engine/fast_relink/ccdb_checks.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;
using Tokens = std::vector<std::string>;

// The object appears only as "-o" in the arguments while the output field stays unset, so the gate
// has to find it in the command. The source is copied into the arguments first and moved into the
// file field last; the other order would put an empty name in the command.
CompileCommandEntry compile(const fs::path& directory, std::string source, std::string object,
                            Tokens flags = {}) {
    Tokens arguments{"avr-g++", "-c"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.insert(arguments.end(), {source, "-o", object});
    return CompileCommandEntry{directory.string(), std::move(arguments), "", std::move(source), std::nullopt};
}

TEST(FinalCcdbIntegrityGate, DropsExactDuplicatesAndRefusesConflicts) {
    const TempDir dir;
    const fs::path d = dir.path();
    // The sources and objects are never created on disk. Only their folder exists, which is enough
    // for the gate to form canonical paths.
    const auto kept = final_ccdb_integrity_gate(
        {compile(d, "a.cpp", "a.o"), compile(d, "a.cpp", "a.o"), compile(d, "b.cpp", "b.o")});
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, (std::vector{compile(d, "a.cpp", "a.o"), compile(d, "b.cpp", "b.o")}));
    EXPECT_EQ(final_ccdb_integrity_gate({}), std::vector<CompileCommandEntry>{});

    // The gate prints objects in canonical form, so the expected texts match only while the
    // temporary folder's own path contains no links.
    const std::string a = (d / "a.cpp").string();
    struct Case {
        std::vector<CompileCommandEntry> rows;
        std::string message;
    };
    // Each conflict follows a valid first row, apart from the last case, which has a single row.
    // In the third case one object is written as a relative path and once as an absolute one,
    // which shows that objects are compared after resolving and not as text.
    for (const Case& each : std::vector<Case>{
             {{compile(d, "a.cpp", "a.o"), compile(d, "a.cpp", "a.o", {"-DX"})},
              "Fast Relink CCDB maps one source/object pair to multiple compiler commands: " + a + " -> " +
                  (d / "a.o").string()},
             {{compile(d, "a.cpp", "a.o"), compile(d, "a.cpp", "b.o")},
              "Fast Relink CCDB maps one source to multiple objects: " + a + " -> [" + (d / "a.o").string() +
                  "] and [" + (d / "b.o").string() + "]"},
             {{compile(d, "a.cpp", "a.o"), compile(d, "b.cpp", (d / "a.o").string())},
              "Fast Relink CCDB maps multiple sources to one object: [" + a + "] and [" +
                  (d / "b.cpp").string() + "] -> " + (d / "a.o").string()},
             {{compile(d, "a.cpp", "a.o"), {d.string(), {"avr-g++", "-c", "b.cpp"}, "", "b.cpp", {}}},
              "Fast Relink CCDB entry has no provable -o object: b.cpp"},
             {{compile(d, "a.cpp", "a.o", {"@gone.rsp"})},
              "CCDB command evidence is not reproducible: CCDB response-file evidence is missing"}}) {
        SCOPED_TRACE(each.message);
        const auto gated = final_ccdb_integrity_gate(each.rows);
        ASSERT_FALSE(gated);
        EXPECT_EQ(gated.error().message, each.message);
    }
}

// Both rows expand to the same tokens, avr-g++ -c -O1 a.cpp -o a.o, because the trailing blank
// adds none. Only the evidence differs, with another path, another digest and 4 bytes instead of
// 3, and that alone must keep the second row from being dropped as a duplicate.
TEST(FinalCcdbIntegrityGate, AResponseFileChangedBetweenTwoRowsMakesThemDiffer) {
    const TempDir dir;
    write_tree_file(dir / "f.rsp", "-O1");
    const CompileCommandEntry first = compile(dir.path(), "a.cpp", "a.o", {"@f.rsp"});
    write_tree_file(dir / "other.rsp", "-O1 ");
    const CompileCommandEntry second = compile(dir.path(), "a.cpp", "a.o", {"@other.rsp"});
    const auto gated = final_ccdb_integrity_gate({first, second});
    ASSERT_FALSE(gated);
    EXPECT_TRUE(gated.error().message.starts_with("Fast Relink CCDB maps one source/object pair"));
}

// The path below the build folder's sketch directory is what makes this row count as a sketch
// unit. The flags stand before the source, in the order the test gives them, so a case can decide
// which option comes last.
CompileCommandEntry sketch_row(Tokens flags) {
    Tokens arguments{"avr-g++", "-c"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.insert(arguments.end(), {"/b/build/sketch/A.ino.cpp", "-o", "/b/build/sketch/A.ino.cpp.o"});
    return {"/b/build", std::move(arguments), "", "/b/build/sketch/A.ino.cpp", std::nullopt};
}

// Holds just the compiler and the flags, with no source or "-o" in the arguments. That is enough
// for the contract, which takes the file name from its own field and looks for nothing but options
// in the command; the integrity gate would refuse such a row.
CompileCommandEntry library_row(std::string file, Tokens flags) {
    flags.insert(flags.begin(), "avr-gcc");
    return {"/b/build", std::move(flags), "", std::move(file), std::nullopt};
}

TEST(FastCcdbContract, LastOptionsDecideAndTheSummaryListsWhatWasSeen) {
    const Tokens fast{"-O1", "-g0", "-fno-lto"};
    struct Case {
        std::vector<CompileCommandEntry> rows;
        CompileProfileKind profile;
        bool passes;
        std::string text;
    };
    // The second and third cases are a pair: "-O2" followed by "-O1" passes, while a trailing
    // "-Os" after "-O1" fails. In the case reporting 1/2 there are three rows, but the assembler
    // file y.S is not counted and its "-O3" is missing from the summary; x.c is the violating one,
    // through "-flto=4". The release case has no rows at all and still passes, since that profile
    // returns before any row is looked at.
    for (const Case& each : std::vector<Case>{
             {{sketch_row(fast)},
              CompileProfileKind::quick_fast,
              true,
              "1 C/C++ command(s) verified; optimization=[-O1], debug=[-g0], lto=[-fno-lto], "
              "response_errors=0"},
             {{sketch_row({"-O2", "-g0", "-O1", "-fno-lto"})},
              CompileProfileKind::shared_fast,
              true,
              "1 C/C++ command(s) verified; optimization=[-O1], debug=[-g0], lto=[-fno-lto], "
              "response_errors=0"},
             {{sketch_row({"-O1", "-g0", "-fno-lto", "-Os"})},
              CompileProfileKind::quick_fast,
              false,
              "1/1 C/C++ command(s) violate -O1/-g0/-fno-lto; optimization=[-Os], debug=[-g0], "
              "lto=[-fno-lto], "
              "response_errors=0"},
             {{sketch_row({"-O1", "-g0"})},
              CompileProfileKind::quick_fast,
              false,
              "1/1 C/C++ command(s) violate -O1/-g0/-fno-lto; optimization=[-O1], debug=[-g0], "
              "lto=[(missing)], "
              "response_errors=0"},
             {{sketch_row(fast), library_row("x.c", {"-O1", "-g0", "-flto=4"}), library_row("y.S", {"-O3"})},
              CompileProfileKind::quick_fast,
              false,
              "1/2 C/C++ command(s) violate -O1/-g0/-fno-lto; optimization=[-O1], debug=[-g0], "
              "lto=[-flto=4|-fno-lto], response_errors=0"},
             {{sketch_row({"-O1", "-g0", "-fno-lto", "@/nonexistent/x.rsp"})},
              CompileProfileKind::quick_fast,
              false,
              "1/1 C/C++ command(s) violate -O1/-g0/-fno-lto; optimization=[(response-error)], "
              "debug=[(response-error)], lto=[(response-error)], response_errors=1"},
             {{library_row("y.S", fast)},
              CompileProfileKind::quick_fast,
              false,
              "compilation database has no C/C++ compiler commands"},
             {{library_row("/b/build/libraries/x.c", fast)},
              CompileProfileKind::quick_fast,
              false,
              "compilation database has no sketch compiler command"},
             {{}, CompileProfileKind::release, true, "release profile does not use the fast CCDB contract"},
             {{sketch_row({"-O3"})},
              CompileProfileKind::portable_fast,
              true,
              "portable-fast profile does not use the fast CCDB contract"}}) {
        SCOPED_TRACE(each.text);
        const auto verdict = verify_fast_ccdb_contract(each.rows, each.profile);
        // Must be an ASSERT: the next line reads the value or the error according to the expected
        // outcome, and reading the wrong side of the result would not be valid.
        ASSERT_EQ(verdict.has_value(), each.passes);
        EXPECT_EQ(each.passes ? *verdict : verdict.error().message, each.text);
    }
}

TEST(FastCcdbContract, FileFormPrefixesTheRejection) {
    const TempDir dir;
    // With "-Os" as the only option, the debug and LTO settings are reported as missing, yet the
    // row counts as one violation and not three.
    write_tree_file(dir / "compile_commands.json", write_compile_commands({sketch_row({"-Os"})}));
    const auto verdict = read_ccdb_contract(dir / "compile_commands.json", CompileProfileKind::quick_fast);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message,
              "CCDB compiler contract mismatch: 1/1 C/C++ command(s) violate -O1/-g0/-fno-lto; "
              "optimization=[-Os], debug=[(missing)], lto=[(missing)], response_errors=0");
    // A file that cannot be read is also a rejection, not an empty database that passes.
    EXPECT_FALSE(read_ccdb_contract(dir / "missing.json", CompileProfileKind::quick_fast));
}

}  // namespace
}  // namespace zarn::engine::fast_relink
