// A header names a library as the compiler opens files: in its own letter case. grbl's firmware keeps an
// `eeprom.h` at its top; beside it the packaged platform's EEPROM library provides `EEPROM.h`. The app's
// resolution and our arduino-cli, handed the folders it chose, must agree on which library each include
// means.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "engine/libraries/test_trees.hpp"
#include "tests/integration/libraries/used_libraries.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using Texts = std::vector<std::string>;

// The quotes keep a path with spaces as one word of the shell command; a path must hold no single
// quote itself, since none is escaped.
std::string single_quoted(const stdfs::path& path) {
    return "'" + path.string() + "'";
}

// grbl's layout: a flat firmware of C files whose headers are named in lower case, with folders of
// machine maps and an example.
const std::vector<std::pair<std::string, std::string>> k_grbl = {
    {"grbl.h", "#pragma once\n#include \"eeprom.h\"\n#include \"cpu_map.h\"\n"},
    {"eeprom.h", "#pragma once\n#ifdef __cplusplus\nextern \"C\"\n#endif\nunsigned char eeprom_get_char(unsigned int addr);\n"},
    {"eeprom.c", "#include \"eeprom.h\"\nunsigned char eeprom_get_char(unsigned int addr) { return (unsigned char)addr; }\n"},
    {"cpu_map.h", "#pragma once\n#include \"cpu_map/cpu_map_atmega328p.h\"\n"},
    {"cpu_map/cpu_map_atmega328p.h", "#define GRBL_PLATFORM \"Atmega328p\"\n"},
    {"examples/grblUpload/grblUpload.ino", "#include <grbl.h>\n"},
};

// Each test gets a temporary root where both sides look at the same trees: resolve() asks the
// app's chain which folders a sketch needs, and compile() hands those folders to arduino-cli. grbl
// lies in the sketchbook, while EEPROM comes only from the platform under packages.
class HeaderCase : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs on a half-built tree.
        ASSERT_TRUE(stdfs::is_directory(platform_libraries())) << "avr_root fixture missing";
        // Folders are later compared as strings, so the root must be free of symlinks before other
        // paths are derived from it.
        m_root = stdfs::canonical(m_dir.path());
        stdfs::create_directories(toolchain());
        // Only packages is linked to the shared fixture; the sketchbook beside it is a real
        // folder, so adding grbl leaves the fixture untouched.
        stdfs::create_directory_symlink(testing::avr_fixture_root() / "packages", toolchain() / "packages");
        test_trees::make_files(sketchbook() / "grbl", k_grbl);
        // The data directory is spelled as the fixture's own path, not through the link, just as
        // platform_libraries() spells it; the test looks up the build's EEPROM folder by that
        // string. The user directory makes arduino-cli search the same sketchbook by itself.
        testing::write_file(m_root / "arduino-cli.yaml",
                            fmt::format("directories:\n  data: {}\n  user: {}\n",
                                        testing::avr_fixture_root().string(), (toolchain() / "sketchbook").string()));
    }

    // The platform's version is part of the path: a fixture with another version fails the check
    // in SetUp.
    static stdfs::path platform_libraries() {
        return testing::avr_fixture_root() / "packages/arduino/hardware/avr/1.8.7/libraries";
    }
    stdfs::path toolchain() const { return m_root / "toolchain"; }
    stdfs::path sketchbook() const { return toolchain() / "sketchbook/libraries"; }

    // Each call has a context of its own, so nothing held in memory passes from one sketch to the
    // next; the data and shim folders under m_root are shared.
    LibraryResolution resolve(const std::string& sketch) {
        LibraryContext context(m_root / "data", m_root / "desktop", ShimSettings{m_root / "shims", [](std::string_view) {}});
        LibraryRequest request;
        request.board = *fqbn::BoardTarget::decode("arduino:avr:uno");
        request.resolved = request.board;
        request.board_key = base_fqbn_key(request.board);
        request.toolchain_root = toolchain();
        request.sketch_code = sketch;
        return resolve_sketch_libraries(context, request, {[](std::string_view) {}, [](std::string_view) {}});
    }

    // Our arduino-cli's build of the sketch with the folders handed on as the app hands them.
    testing::CommandResult compile(const std::string& name, const std::string& sketch,
                                   const std::vector<stdfs::path>& libraries) {
        // arduino-cli wants the main .ino file to bear its folder's name, so both come from the
        // same name. It names the build folder too, which keeps the objects of different rows
        // apart.
        const stdfs::path folder = m_root / "sketches" / name;
        test_trees::put(folder / (name + ".ino"), sketch);
        std::string command = fmt::format("{} --config-file {} compile --no-color -b arduino:avr:uno --build-path {}",
                                          single_quoted(testing::program_path("arduino-cli")),
                                          single_quoted(m_root / "arduino-cli.yaml"), single_quoted(m_root / "builds" / name));
        // Each folder gets its own --library option. With an empty list the command has none, and
        // arduino-cli finds libraries only by its own search.
        for (const stdfs::path& library : libraries) {
            command += " --library " + single_quoted(library);
        }
        return testing::run_command(command + " " + single_quoted(folder) + " 2>&1");
    }

    testing::TempDir m_dir;
    stdfs::path m_root;
};

// A prefix, not the whole name, so that a folder called grbl_ with some suffix counts as grbl too.
bool names_grbl(const stdfs::path& folder) {
    return folder.filename().native().starts_with("grbl");
}

// Each row's body calls a function that only the meant library declares: EEPROM.read needs the
// platform's EEPROM.h, eeprom_get_char needs grbl's eeprom.h. A header taken from the wrong
// library therefore fails the build as well as the comparisons.
TEST_F(HeaderCase, AnIncludeNamesTheLibraryThatHasTheFileInItsLetterCase) {
    const std::string eeprom = "EEPROM.read(0);";
    const std::string grbl = "eeprom_get_char(0);";
    const struct {
        std::string name;
        std::string includes;
        std::string body;
        bool grbl_chosen;
        bool core_eeprom_used;
    } rows[] = {
        {"core_eeprom", "#include <EEPROM.h>\n", eeprom, false, true},
        {"grbl_eeprom", "#include <eeprom.h>\n", grbl, true, false},
        {"both", "#include <grbl.h>\n#include <EEPROM.h>\n", eeprom + grbl, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sketch = row.includes + "void setup() { " + row.body + " }\nvoid loop() {}\n";
        const LibraryResolution resolution = resolve(sketch);
        EXPECT_EQ(std::ranges::any_of(resolution.libraries, names_grbl), row.grbl_chosen)
            << debug_path_list(resolution.libraries);
        // A row without grbl must not mention it in either report; where grbl is chosen the check
        // passes for any line.
        for (const Texts* report : {&resolution.resolved_report, &resolution.installed_report}) {
            for (const std::string& line : *report) {
                EXPECT_TRUE(row.grbl_chosen || line.find("grbl") == std::string::npos) << line;
            }
        }
        if (!row.grbl_chosen) {
            EXPECT_EQ(resolution.unmatched_headers, Texts{"EEPROM.h"});  // left to the platform's own
        }

        const testing::CommandResult built = compile(row.name, sketch, resolution.libraries);
        // A failed build ends the whole test here, since the list of used libraries below means
        // nothing without a finished build.
        ASSERT_EQ(built.exit_code, 0) << built.output;
        // What the build used besides the platform's own libraries is what the resolution handed on.
        const std::vector<std::string> listed = used_library_paths(built.output);
        std::set<std::string> used(listed.begin(), listed.end());
        // The erase both asks and removes: it returns 1 if the build used the platform's EEPROM,
        // and leaves in the set only what came from elsewhere. For "both", the platform's EEPROM
        // goes and grbl's folder stays.
        const bool core_eeprom_used = used.erase((platform_libraries() / "EEPROM").string()) == 1;
        EXPECT_EQ(core_eeprom_used, row.core_eeprom_used) << built.output;
        std::set<std::string> handed_on;
        for (const stdfs::path& folder : resolution.libraries) {
            handed_on.insert(folder.string());
        }
        // Equality works both ways: it fails for a folder handed on that the build did not use,
        // and for one that arduino-cli found by itself. In the "core_eeprom" row both sets are
        // empty.
        EXPECT_EQ(used, handed_on) << built.output;
    }
}

}  // namespace
}  // namespace zarn::engine::libraries
