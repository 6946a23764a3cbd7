/*
 * Checks library selection and include normalisation against a real folder tree in a temporary
 * directory. The fixture builds the same tree before each test, and the selection cases run
 * through one table that compares both the chosen folders and their order.
 */
#include "engine/pipeline/warm_up/warm_up_libraries.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::warm_up {
namespace {

namespace fs = std::filesystem;

// Library folders beside a toolchain root "base/root", as a user's machine has them.
class WarmupLibraries : public ::testing::Test {
protected:
    // Shared.h has two providers, one of them tied to the Uno. Alpha, Beta and Gamma form an
    // include chain in which Alpha also includes itself and nowhere.h has no provider.
    void SetUp() override {
        fs::create_directories(m_root);
        library("board-package-libraries/arduino_avr_uno/BoardShared", "src/Shared.h", "");
        library("libraries/UserShared", "Shared.h", "");
        library("libraries/Alpha", "src/Alpha.h", "#include <Beta.h>\n#include \"Alpha.h\"\n");
        library("libraries/Beta", "src/Beta.h", "#include <Gamma/Gamma.h>\n#include <nowhere.h>\n");
        library("libraries/avr/Gamma", "src/Gamma/Gamma.h", "");
        library("outside/Linked", "src/Linked.h", "");
        // The link's parent folder must already exist; the library calls above create it.
        fs::create_directory_symlink(m_base / "outside" / "Linked", m_base / "libraries" / "Linked");
    }

    void library(std::string_view folder, std::string_view header, std::string_view content) {
        testing::write_tree_file(m_base / folder / header, content);
        testing::write_tree_file(m_base / folder / "library.properties", "name=x\n");
    }

    // The decoded board is dereferenced unchecked, so a case must use a valid FQBN.
    std::vector<fs::path> select(std::set<std::string> names, std::string_view fqbn = "arduino:avr:uno") {
        return select_warmup_libraries(m_root, *fqbn::BoardTarget::decode(fqbn), names);
    }

    // The declaration order matters: each path below is initialised from the member before it.
    testing::TempDir m_temp;
    fs::path m_base = m_temp.path();
    fs::path m_root = m_base / "root";
};

TEST_F(WarmupLibraries, ProvidersOfTheSketchAndOfTheirOwnIncludesAreSelectedPassByPass) {
    struct Case {
        std::set<std::string> names;
        std::string_view fqbn;
        std::vector<fs::path> selected;
    };
    // arduino.h and avr/io.h have no provider here, so nothing is selected. The cpu option leaves
    // the result unchanged, while the Nano loses BoardShared because its key differs. Linked is
    // reachable only through a link and is not taken.
    const std::vector<Case> cases = {
        {{"arduino.h", "avr/io.h"}, "arduino:avr:uno", {}},
        {{"shared.h"},
         "arduino:avr:uno",
         {m_base / "board-package-libraries/arduino_avr_uno/BoardShared", m_base / "libraries/UserShared"}},
        {{"shared.h"},
         "arduino:avr:uno:cpu=atmega328old",
         {m_base / "board-package-libraries/arduino_avr_uno/BoardShared", m_base / "libraries/UserShared"}},
        {{"shared.h"}, "arduino:avr:nano", {m_base / "libraries/UserShared"}},
        {{"alpha.h"},
         "arduino:avr:uno",
         {m_base / "libraries/Alpha", m_base / "libraries/Beta", m_base / "libraries/avr/Gamma"}},
        {{"linked.h"}, "arduino:avr:uno", {}},
        {{}, "arduino:avr:uno", {}},
    };
    for (const Case& c : cases) {
        // The empty case has no first name, and dereferencing begin() of an empty set is
        // undefined.
        SCOPED_TRACE(std::string(c.fqbn) + " " + (c.names.empty() ? "" : *c.names.begin()));
        EXPECT_EQ(select(c.names, c.fqbn), c.selected);
    }
    EXPECT_TRUE(select_warmup_libraries("/", *fqbn::BoardTarget::decode("arduino:avr:uno"), {"shared.h"}).empty());
}

TEST_F(WarmupLibraries, SketchIncludesAreNormalised) {
    // Letter case, the leading "./" and the backslash all disappear: "./sub\Local.h" becomes
    // sub/local.h.
    EXPECT_EQ(sketch_include_names("#include <Wire.h>\n#include \"./sub\\Local.h\"\nint x;\n"),
              (std::set<std::string>{"sub/local.h", "wire.h"}));
}

}  // namespace
}  // namespace zarn::engine::pipeline::warm_up
