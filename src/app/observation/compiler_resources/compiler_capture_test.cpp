/*
 * Tests the capture in layers: symbol text, library lookup, command rewriting, running a child,
 * and last whole captures of small builds in temporary folders. The compilers are empty files and
 * the symbol lister is a shell script supplied by the test, so no AVR toolchain is needed, only
 * /bin/sh. A capture compares the build with the digests in its snapshot, so a fixture has to hash
 * the very bytes it wrote. Errors are compared by their message text, which pins the published
 * codes.
 */
#include "app/observation/compiler_resources/compiler_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::observation {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// The first row ends in CRLF and the U row has padding where an address would be, so names must
// come out without the carriage return and without relying on an address.
TEST(SymbolListing, MarkersSortDefinedFromReferenced) {
    const UnitSymbols symbols = read_symbol_listing(
        "00000000 T setup()\r\n         U digitalWrite\n00000010 t helper(int)\n00000020 W Print::flush()\n"
        "00000030 D data\n");
    // The D row lands in neither list, and the names keep the order of the listing.
    EXPECT_EQ(symbols.defined, (std::vector<std::string>{"setup()", "helper(int)", "Print::flush()"}));
    EXPECT_EQ(symbols.referenced, (std::vector<std::string>{"digitalWrite"}));
}

// The file lies in Lib/src/a, so the search passes a and src before it reaches Lib.
TEST(OwningLibrary, VersionLineOrEmptyText) {
    TempDir dir;
    // The spaces and the carriage return around the number check that the value is trimmed to
    // "1.2.3".
    write_tree_file(dir / "Lib" / "library.properties", "name=Lib\nversion= 1.2.3 \r\n");
    write_tree_file(dir / "Lib" / "src" / "a" / "b.cpp", "");
    write_tree_file(dir / "Bare" / "library.properties", "name=Bare\n");
    const auto library = find_owning_library(dir / "Lib" / "src" / "a" / "b.cpp");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->root, dir / "Lib");
    EXPECT_EQ(library->version, "1.2.3");
    // A properties file without a version line still names a library; only its version is empty.
    EXPECT_EQ(find_owning_library(dir / "Bare" / "x.cpp")->version, "");
    // The search climbs out of the temporary folder here, so this holds only while no folder just
    // above it has a library.properties.
    EXPECT_FALSE(find_owning_library(dir / "Other" / "x.cpp"));
}

// Lays out an AVR compiler and an ESP32 compiler below packages, and a second avr-g++ outside it.
// Planning starts no compiler, so empty files are enough.
class ObservationPlan : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree_file(m_dir / "root" / "packages" / "arduino" / "tools" / "bin" / "avr-g++", "");
        write_tree_file(m_dir / "root" / "packages" / "esp32" / "bin" / "xtensa-esp32-elf-g++", "");
        write_tree_file(m_dir / "elsewhere" / "avr-g++", "");
        write_tree_file(m_dir / "build" / "sketch" / "s.ino.cpp", "");
    }
    std::string compiler() const { return (m_dir / "root/packages/arduino/tools/bin/avr-g++").string(); }
    std::string source() const { return (m_dir / "build/sketch/s.ino.cpp").string(); }
    // The command has no directory of its own, and its file is always source(), so a row that
    // leaves the source out of its arguments would no longer match it.
    std::optional<CommandPlan> plan(std::vector<std::string> arguments) const {
        return plan_observation_command({std::nullopt, std::move(arguments), source()}, m_dir / "root",
                                        m_dir / "unit");
    }

    TempDir m_dir;
};

// The plan drops -w, which would silence the date-time warning that the added flags turn into an
// error. The output moves to observation.o in the unit folder, so the build's own object is not
// overwritten. The other flags keep their order, and the separate "-I" stays next to its value "a
// b".
TEST_F(ObservationPlan, RewritesASupportedCommand) {
    const auto result = plan({compiler(), "-c", "-w", "-Os", "-DARDUINO=10607", "-Ifolder", "-I", "a b",
                              "-mmcu=atmega328p", source(), "-o", "obj.o"});
    ASSERT_TRUE(result);
    // The object stays as the command spelled it, since it names the build's object and not the
    // observation's output.
    EXPECT_EQ(result->object, "obj.o");
    EXPECT_EQ(result->arguments,
              (std::vector<std::string>{
                  "-c", "-Os", "-DARDUINO=10607", "-Ifolder", "-I", "a b", "-mmcu=atmega328p", source(), "-o",
                  (m_dir / "unit" / "observation.o").string(), "-MD", "-fdump-tree-gimple-lineno",
                  "-save-temps=obj", "-Wdate-time", "-Werror=date-time"}));
}

// Each row breaks the supported form in one way. "no -c" and "-o last" carry -Os so that they
// still have five arguments, as many as compiler, -c, source, -o and object; their length alone
// does not set them apart.
TEST_F(ObservationPlan, RefusesOtherForms) {
    const std::string esp32 = (m_dir / "root/packages/esp32/bin/xtensa-esp32-elf-g++").string();
    // The file name is the same as the accepted compiler's, so only the folder can be the reason
    // for the refusal.
    const std::string outside = (m_dir / "elsewhere/avr-g++").string();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } rows[] = {
        {"unknown flag", {compiler(), "-c", "-fno-rtti", source(), "-o", "o.o"}},
        {"two outputs", {compiler(), "-c", source(), "-o", "o.o", "-o", "p.o"}},
        {"source twice", {compiler(), "-c", source(), source(), "-o", "o.o"}},
        {"no -c", {compiler(), "-Os", source(), "-o", "o.o"}},
        {"-o last", {compiler(), "-c", "-Os", source(), "-o"}},
        {"ESP32 compiler", {esp32, "-c", source(), "-o", "o.o"}},
        {"compiler outside packages", {outside, "-c", source(), "-o", "o.o"}},
        {"too few arguments", {compiler(), "-c", source()}},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, as the expectation itself is the same for all rows.
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(plan(row.arguments));
    }
}

TEST(ObservedProcess, OutputGoesToItsFilesAndOnlySuccessGivesIt) {
    TempDir dir;
    // Generous, so that a slow machine does not turn the first two runs into deadline errors.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The returned text holds standard output only; the "err" line must not be mixed into it.
    EXPECT_EQ(
        run_observed_process("/bin/sh", {"-c", "echo out; echo err >&2"}, dir.path(), deadline, dir / "ok")
            .value(),
        "out\n");
    EXPECT_EQ(testing::read_file(dir / "ok.stderr"), "err\n");
    // The child starts and ends normally here; the exit code 3 alone makes it a failure.
    EXPECT_EQ(
        run_observed_process("/bin/sh", {"-c", "exit 3"}, dir.path(), deadline, dir / "bad").error().message,
        "recognition.compiler-observation.failed");
    // Past its deadline the child is ended, not waited for.
    EXPECT_EQ(run_observed_process("/bin/sh", {"-c", "sleep 600"}, dir.path(),
                                   std::chrono::steady_clock::now(), dir / "late")
                  .error()
                  .message,
              "recognition.capture.limit");
}

// One snapshot is spoiled step by step, and earlier faults stay in place, so the messages also
// show the order of the checks: database digest first, then source digests, then the number of
// units.
TEST(CompilerCapture, AChangedBuildIsRefusedBeforeAnythingRuns) {
    TempDir dir;
    // An empty command list is valid JSON, so the first capture gets past both digest checks and
    // ends at the units limit.
    write_tree_file(dir / "build" / "compile_commands.json", "[]");
    write_tree_file(dir / "build" / "a.h", "one");
    write_tree_file(dir / "temp" / ".keep", "");
    RecognitionSnapshot snapshot{.build_dir = dir / "build",
                                 .toolchain_root = dir / "root",
                                 .context = {},
                                 .code_sha256 = {},
                                 .compile_commands_sha256 = hash::sha256_hex("[]"),
                                 .sources = {{(dir / "build" / "a.h").string(), hash::sha256_hex("one")}}};
    EXPECT_EQ(capture_compiler_resources(snapshot, dir / "temp").error().message, "recognition.units.limit");

    // The command list is still empty, yet the stale source is what gets reported.
    snapshot.sources.begin()->second = hash::sha256_hex("two");
    EXPECT_EQ(capture_compiler_resources(snapshot, dir / "temp").error().message,
              "recognition.registered-source.stale");

    // "[ ]" means the same JSON as "[]", but the digest covers bytes, so it counts as another
    // database. The source digest is still wrong as well and must not be reported first.
    snapshot.compile_commands_sha256 = hash::sha256_hex("[ ]");
    EXPECT_EQ(capture_compiler_resources(snapshot, dir / "temp").error().message,
              "recognition.commands.stale");
    // The one entry is .keep: none of the three refused captures leaves a folder behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "temp"), fs::directory_iterator()), 1);
}

// A build of two core units and a stand-in symbol lister (a fixture, not the toolchain's).
struct TwoUnitBuild {
    // Writes the lister beside the compiler, then a source, an object and a database row for each
    // of the units a and b.
    explicit TwoUnitBuild(std::string_view lister) {
        write_tree_file(tools / "avr-gcc", "");
        write_tree_file(tools / "avr-gcc-nm", std::string(lister));
        // The lister is started as a program, so the script needs the execute permission.
        fs::permissions(tools / "avr-gcc-nm", fs::perms::owner_all);
        std::string rows;
        for (const std::string_view unit : {"a", "b"}) {
            write_tree_file(source(unit), "int x;\n");
            write_tree_file(object(unit), "object");
            // Paths go into the JSON unescaped, so the temporary folder's path must hold no quotes
            // or backslashes. The doubled braces are fmt's way to print one.
            rows += fmt::format(R"({}{{"arguments":["{}","-c","-Os","{}","-o","{}"],"file":"{}"}})",
                                rows.empty() ? "" : ",", (tools / "avr-gcc").string(), source(unit).string(),
                                object(unit).string(), source(unit).string());
        }
        database = "[" + rows + "]";
        write_tree_file(build / "compile_commands.json", database);
        write_tree_file(dir / "temp" / ".keep", "");
    }
    fs::path source(std::string_view unit) const { return build / "core" / fmt::format("{}.c", unit); }
    fs::path object(std::string_view unit) const { return build / "core" / fmt::format("{}.c.o", unit); }
    // Hashes the kept database text, which must stay equal to the file. The snapshot registers no
    // sources, so the database is the only thing compared before the capture goes on.
    json::Object capture() const {
        const RecognitionSnapshot snapshot{.build_dir = build,
                                           .toolchain_root = dir / "root",
                                           .context = {},
                                           .code_sha256 = {},
                                           .compile_commands_sha256 = hash::sha256_hex(database),
                                           .sources = {}};
        const auto document = capture_compiler_resources(snapshot, dir / "temp");
        EXPECT_TRUE(document) << document.error().message;
        return document ? document->as_object() : json::Object{};
    }
    // Flattens the symbol records, in document order, to text such as `a.c=["a_function"] `. A
    // space follows each record, so expected strings end in one.
    std::string symbol_files(const json::Object& document) const {
        std::string files;
        for (const json::Value& record : document.find("symbols")->as_array()) {
            files += fs::path(record.as_object().find("file")->as_string()).filename().string() + "=" +
                     json::write(*record.as_object().find("definedSymbols")) + " ";
        }
        return files;
    }

    // Must stay the first member: tools and build are initialised from it, and members are
    // initialised in the order they are declared.
    TempDir dir;
    fs::path tools = dir / "root" / "packages" / "arduino" / "tools" / "bin";
    fs::path build = dir / "build";
    std::string database;
};

// One lister run names every object: a lister that only answers for all objects at once is enough.
TEST(CompilerCapture, OneSymbolListerRunListsEveryObject) {
    // The script refuses a first argument other than -A, drops two arguments and takes the rest as
    // objects. It prefixes each row with the object's path, which is what lets one listing be
    // split by unit; a.c.o gives a_function.
    const TwoUnitBuild build(
        "#!/bin/sh\n[ \"$1\" = -A ] || exit 1\nshift 2\n"
        "for o in \"$@\"; do n=$(basename \"$o\" .c.o); echo \"$o:00000000 T ${n}_function\"; "
        "echo \"$o:         U shared\"; done\n");
    const json::Object document = build.capture();
    EXPECT_EQ(json::write(*document.find("gaps")), "[]");
    EXPECT_EQ(build.symbol_files(document), R"(a.c=["a_function"] b.c=["b_function"] )");
}

// An object without symbols has no line in the listing of all objects; it is listed all the same,
// with nothing, and no run of its own is asked for (the stand-in answers only for all at once).
TEST(CompilerCapture, AnObjectWithoutSymbolsNeedsNoListingOfItsOwn) {
    // "$3" is the first object after the two leading arguments, so only a gets a row.
    const TwoUnitBuild build("#!/bin/sh\n[ \"$1\" = -A ] || exit 1\necho \"$3:00000000 T a_function\"\n");
    const json::Object document = build.capture();
    EXPECT_EQ(json::write(*document.find("gaps")), "[]");
    EXPECT_EQ(build.symbol_files(document), R"(a.c=["a_function"] b.c=[] )");
}

// The lister fails on the first object, alone and with the others: that unit has no symbols, the
// next one is listed.
TEST(CompilerCapture, AFailedSymbolListingIsAGapOfItsUnitAndTheNextUnitIsListed) {
    // The pattern is matched against all arguments together, so it stops the joint run as well as
    // a's own run; b is listed only when asked for alone.
    const TwoUnitBuild build(
        "#!/bin/sh\ncase \"$*\" in *a.c.o*) exit 1;; esac\necho '00000000 T b_function'\n");
    const json::Object document = build.capture();
    // Two runs fail, yet the document holds the code once.
    EXPECT_EQ(json::write(*document.find("gaps")), R"(["recognition.compiler-observation.failed"])");
    EXPECT_EQ(build.symbol_files(document), R"(b.c=["b_function"] )");
}

}  // namespace
}  // namespace zarn::app::observation
