// Shims through our arduino-cli: each kind of shim, handed over with --library while the library it
// was made from stays in the sketchbook, is the library the build uses and links.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/libraries/shims.hpp"
#include "engine/libraries/test_trees.hpp"
#include "tests/integration/libraries/used_libraries.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// The leading newline puts the directive on a line of its own even when the file it is appended to
// does not end in one; #error is a directive only at the start of a line.
constexpr std::string_view k_poisoned = "\n#error the sketchbook copy was compiled instead of its shim\n";

// Makes the path one word for the shell, spaces included. The path itself must hold no single
// quote, which would end the quoting early.
std::string single_quoted(const stdfs::path& path) {
    return "'" + path.string() + "'";
}

struct Build {
    // Starts as a failure, so a Build nobody filled in cannot pass for a successful one.
    int status = -1;
    std::string output;
};

class ShimBuild : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stdfs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        // Symbolic links are resolved once, here, because the tests compare paths below this root
        // as plain text with those arduino-cli prints.
        m_root = stdfs::canonical(m_dir.path());
        // Cores and tools come from the shared fixture, while the user directory is this test's
        // own. arduino-cli looks for sketchbook libraries in its "libraries" folder, the one
        // sketchbook() names.
        testing::write_file(m_root / "arduino-cli.yaml",
                            fmt::format("directories:\n  data: {}\n  user: {}\n",
                                        testing::avr_fixture_root().string(), (m_root / "user").string()));
    }

    stdfs::path sketchbook() const { return m_root / "user" / "libraries"; }

    // Each call returns fresh settings, but all of them log into the same m_lines through `this`,
    // so they must not outlive the fixture. The shims root lies outside the sketchbook, so a shim
    // is not found there as a second library.
    ShimSettings settings() {
        return {m_root / "shims", [this](std::string_view line) { m_lines.emplace_back(line); }};
    }

    Build compile(std::string_view name, std::string_view code, const stdfs::path& library) {
        const stdfs::path sketch = m_root / "sketches" / name;
        // A sketch's main file must bear its folder's name: "recursive" becomes
        // sketches/recursive/recursive.ino.
        test_trees::put(sketch / (std::string(name) + ".ino"), code);
        // Each name gets its own build path, so no objects are shared between kinds. Standard
        // error is merged in, so the output holds compiler errors as well as the library table.
        const std::string command = fmt::format(
            "{} --config-file {} compile --no-color -b arduino:avr:uno --build-path {} --library {} {} 2>&1",
            single_quoted(testing::program_path("arduino-cli")), single_quoted(m_root / "arduino-cli.yaml"),
            single_quoted(m_root / "builds" / name), single_quoted(library), single_quoted(sketch));
        const testing::CommandResult result = testing::run_command(command);
        return {result.exit_code, result.output};
    }

    testing::TempDir m_dir;
    stdfs::path m_root;
    std::vector<std::string> m_lines;
};

// Every source and header of a library ends in an #error: a build that compiles any of them fails.
void poison(const stdfs::path& library) {
    // Only the contents of existing files change. Metadata such as library.properties stays
    // intact, so the sketchbook copy can still be discovered and chosen, and then fails loudly.
    for (const auto& entry : stdfs::recursive_directory_iterator(library)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp" || extension == ".c")) {
            testing::write_file(entry.path(), testing::read_file(entry.path()) + std::string(k_poisoned));
        }
    }
}

struct ShimKind {
    // Serves as trace label, sketch name and build folder, so it must be unique and valid as a
    // file name.
    std::string name;
    std::string library;  // its folder in the sketchbook
    Files files;
    std::string sketch;
    // The shim made of the sketchbook folder (the folder the resolution chose).
    std::function<stdfs::path(const ShimSettings&, const stdfs::path&)> make;
};

stdfs::path prepared(const ShimSettings& settings, const stdfs::path& folder, const char* header) {
    return prepare_library_shim(settings, folder, header ? std::optional<std::string>(header) : std::nullopt);
}

// The table is built once and the reference stays valid for the whole run. Order matters: the edit
// test takes entry 1, "recursive". There flat_value() is 41 + 1 = 42 and needs the C helper in
// drivers/, so the link fails if the sub-folder is not compiled.
const std::vector<ShimKind>& shim_kinds() {
    static const std::vector<ShimKind> kinds{
        {"lib_folder",
         "Gauge",
         {{"library.json", R"({"name": "Gauge"})"},
          {"lib/Gauge.h", "int gauge_value();\n"},
          {"lib/gauge.cpp", "#include \"Gauge.h\"\nint gauge_value() { return 7; }\n"}},
         "#include <Gauge.h>\nvoid setup() { Serial.begin(9600); Serial.print(gauge_value()); }\nvoid loop() {}\n",
         [](const ShimSettings& s, const stdfs::path& folder) { return prepared(s, folder / "lib", "Gauge.h"); }},
        {"recursive",
         "FlatDrv",
         {{"FlatDrv.h", "int flat_value();\n"},
          {"FlatDrv.cpp", "#include \"drivers/helper.h\"\nint flat_value() { return helper_value() + 1; }\n"},
          {"drivers/helper.h", "#ifdef __cplusplus\nextern \"C\"\n#endif\nint helper_value(void);\n"},
          {"drivers/helper.c", "#include \"helper.h\"\nint helper_value(void) { return 41; }\n"}},
         "#include <FlatDrv.h>\nvoid setup() { Serial.begin(9600); Serial.print(flat_value()); }\nvoid loop() {}\n",
         [](const ShimSettings& s, const stdfs::path& folder) { return prepared(s, folder, "FlatDrv.h"); }},
        {"nested_header",
         "Nest",
         {{"library.properties", "name=Nest\nversion=1.0.0\narchitectures=*\n"},
          {"src/Nest.h", "int nest_value();\n"},
          {"src/nest.cpp", "#include \"Nest.h\"\nint nest_value() { return 3; }\n"},
          {"src/core/Probe.h", "int probe_value();\n"},
          {"src/core/probe.cpp", "#include \"Probe.h\"\nint probe_value() { return 5; }\n"}},
         "#include <Probe.h>\nvoid setup() { Serial.begin(9600); Serial.print(probe_value()); }\nvoid loop() {}\n",
         [](const ShimSettings& s, const stdfs::path& folder) { return prepared(s, folder, "Probe.h"); }},
        {"architecture_prune",
         "Adafruit_NeoPixel",
         {{"library.properties", "name=Adafruit NeoPixel\nversion=1.15.2\narchitectures=*\n"},
          {"Adafruit_NeoPixel.h", "int neopixel_value();\n"},
          {"Adafruit_NeoPixel.cpp", "#include \"Adafruit_NeoPixel.h\"\nint neopixel_value() { return 9; }\n"},
          {"esp.c", "#error not a source for AVR\n"}},
         "#include <Adafruit_NeoPixel.h>\nvoid setup() { Serial.begin(9600); Serial.print(neopixel_value()); }\n"
         "void loop() {}\n",
         [](const ShimSettings& s, const stdfs::path& folder) {
             // esp.c is an #error from the start, so this build passes only if the shim leaves
             // that file out. With no pruned result the sketchbook folder is returned, which the
             // test's check for the shims root then rejects.
             const auto pruned = apply_neopixel_arch_prune_shim(s, folder, "avr");
             return pruned ? pruned->first : folder;
         }},
    };
    return kinds;
}

TEST_F(ShimBuild, EachKindOfShimIsTheLibraryTheBuildUsesAndLinks) {
    for (const ShimKind& kind : shim_kinds()) {
        SCOPED_TRACE(kind.name);
        const stdfs::path original = sketchbook() / kind.library;
        test_trees::make_files(original, kind.files);
        const stdfs::path shim = kind.make(settings(), original);
        ASSERT_TRUE(shim.native().starts_with((m_root / "shims").native())) << shim;
        // Poisoning must follow the making of the shim, which would otherwise take in the #error
        // lines. It also shows that the shim holds its own contents: links back to the sketchbook
        // would now break the build.
        poison(original);

        const Build built = compile(kind.name, kind.sketch, shim);
        EXPECT_EQ(built.status, 0) << built.output;
        // Comparing the whole list also rules out a second library beside the shim.
        EXPECT_EQ(used_library_paths(built.output), std::vector<std::string>{shim.string()}) << built.output;
        // The sketchbook path may not appear anywhere in the output, not even as a candidate that
        // was passed over.
        EXPECT_EQ(built.output.find(original.string()), std::string::npos) << built.output;
    }
}

// An edit below a flat library's sub-folder names a new shim holding the edit; the build takes it.
TEST_F(ShimBuild, AnEditInAFlatLibrarysSubFolderMakesANewShim) {
    const ShimKind& kind = shim_kinds()[1];
    const stdfs::path original = sketchbook() / kind.library;
    test_trees::make_files(original, kind.files);
    const stdfs::path first = kind.make(settings(), original);
    const stdfs::path helper = original / "drivers" / "helper.c";
    // 420 instead of 41 makes the file one character longer, so the edit does not differ by
    // modification time alone.
    const std::string edited = "#include \"helper.h\"\nint helper_value(void) { return 420; }\n";
    testing::write_file(helper, edited);

    // Drops the lines of the first shim, so the last line checked below can only come from the
    // second call.
    m_lines.clear();
    const stdfs::path second = kind.make(settings(), original);
    EXPECT_NE(second, first);
    // The flat library's drivers/ folder sits below src/ in the shim.
    EXPECT_EQ(testing::read_file(second / "src" / "drivers" / "helper.c"), edited);
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(m_lines.empty());
    EXPECT_TRUE(m_lines.back().starts_with("[LibShim] Shimmed legacy recursive lib ")) << m_lines.back();

    // The sketchbook copy is not poisoned in this test, so the comparison of used paths is what
    // shows that the second shim was taken. The sketch is built but not run, so the value 421 is
    // never checked.
    const Build built = compile("edited", kind.sketch, second);
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(used_library_paths(built.output), std::vector<std::string>{second.string()}) << built.output;
}

}  // namespace
}  // namespace zarn::engine::libraries
