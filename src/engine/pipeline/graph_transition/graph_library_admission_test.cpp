/*
 * Exercises the library check on real folders in a temporary directory, covering accepted
 * selections as well as refusals. The fixture lays out a small platform before each test, and the
 * tests add the project libraries they need. Most go through a helper that supplies a manifest
 * marked safe, so the scaffold gate stays out of the way; the last test builds its own manifest to
 * reach that gate. Refusals are mostly compared by their full text, which also shows which step
 * refused.
 */
#include "engine/pipeline/graph_transition/graph_library_admission.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::graph_transition {
namespace {

namespace fs = std::filesystem;

// A platform with EEPROM, Wire and SPI, and a folder of the project's own libraries.
class GraphLibraryAdmission : public ::testing::Test {
protected:
    void SetUp() override {
        library(platform() / "libraries/EEPROM", "EEPROM.h", "");
        library(platform() / "libraries/Wire", "Wire.h", "");
        library(platform() / "libraries/SPI", "SPI.h", "");
    }

    fs::path platform() const { return m_temp.path() / "hardware/avr"; }
    fs::path user(std::string_view name) const { return m_temp.path() / "user" / name; }

    // The default header text includes nothing, so a library has a transitive include only where a
    // test passes its own text.
    static void library(const fs::path& root, std::string_view header, std::string_view properties,
                        std::string_view header_text = "#pragma once\n") {
        testing::write_tree_file(root / "library.properties", std::string(properties));
        testing::write_tree_file(root / "src" / header, std::string(header_text));
        testing::write_tree_file(root / "src/impl.cpp", "int impl;\n");
    }

    Result<std::vector<fs::path>> check(std::string_view source, std::vector<std::string> headers,
                                        std::vector<fs::path> explicit_paths = {}) const {
        // The input holds just a pointer to the manifest, so the manifest is kept in the fixture,
        // where it outlives the call; the member is mutable because this helper is const. The
        // final true marks the include graph as safe.
        m_includes = documents::NativeRelinkIncludeManifest{std::move(headers), std::string(64, 'a'), true};
        return graph_transition_library_check({platform(), std::move(explicit_paths), &m_includes, source});
    }

    // Keeps the last two path components, which removes the temporary directory but still tells
    // user/EEPROM from libraries/EEPROM.
    static std::vector<std::string> names(const std::vector<fs::path>& roots) {
        std::vector<std::string> out;
        for (const fs::path& root : roots) {
            out.push_back(root.parent_path().filename().string() + "/" + root.filename().string());
        }
        return out;
    }

    testing::TempDir m_temp;
    mutable documents::NativeRelinkIncludeManifest m_includes;
};

TEST_F(GraphLibraryAdmission, SelectsTheOneProviderOfEachIncludeAndTheirDeclaredDependencies) {
    // Sensor both includes Wire.h and declares Wire. Without the declaration, the case that uses
    // it would be refused for an undeclared transitive include.
    library(user("Sensor"), "Sensor.h", "name=Sensor\ndepends=Wire (>=1.0)\n", "#include <Wire.h>\n");
    // This folder exists during every case, but it is a candidate only in the case that passes it
    // as an explicit path.
    library(user("EEPROM"), "EEPROM.h", "name=EEPROM\n");
    struct Case {
        std::string source;
        std::vector<std::string> headers;
        std::vector<fs::path> explicit_paths;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"#include <Arduino.h>\nvoid setup(){}\n", {"arduino.h"}, {}, {}},
        {"#include <EEPROM.h>\n", {"eeprom.h"}, {}, {"libraries/EEPROM"}},
        // The project's own library wins over the platform's; one include written twice counts once.
        {"#include <EEPROM.h>\n#include \"./eeprom.h\"\n", {"eeprom.h"}, {user("EEPROM")}, {"user/EEPROM"}},
        // A declared dependency joins the selection after the includes' providers.
        {"#include <Sensor.h>\n#include <SPI.h>\n",
         {"sensor.h", "spi.h"},
         {user("Sensor") / "src/Sensor.h"},
         {"user/Sensor", "libraries/SPI", "libraries/Wire"}},
    };
    for (const Case& c : cases) {
        const auto selected = check(c.source, c.headers, c.explicit_paths);
        ASSERT_TRUE(selected.has_value()) << c.source << ": " << selected.error().message;
        // The lists are compared in order, so this also pins that Wire, reached through Sensor's
        // declaration, comes after SPI, which the sketch includes itself.
        EXPECT_EQ(names(*selected), c.selected) << c.source;
    }
}

TEST_F(GraphLibraryAdmission, RefusesWhatArduinoDiscoveryCouldDecideOtherwise) {
    // A and B are each usable alone; only passing both makes shared.h ambiguous.
    library(user("A"), "Shared.h", "name=A\n");
    library(user("B"), "Shared.h", "name=B\n");
    library(user("Needs"), "Needs.h", "name=Needs\ndepends=Nothing Here\n");
    // Leaky has the same transitive include as Sensor in the test above, but leaves out the
    // declaration.
    library(user("Leaky"), "Leaky.h", "name=Leaky\n", "#include <Wire.h>\n");
    library(user("Packed"), "Packed.h", "name=Packed\nprecompiled=true\n");
    // An earlier refusal would hide the one under test, so each case is set up to satisfy the
    // steps before it. The avr/pgmspace.h case, for example, lists that header in its manifest
    // too, so that the set comparison passes and the provider lookup is reached.
    struct Case {
        std::string source;
        std::vector<std::string> headers;
        std::vector<fs::path> explicit_paths;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"#include <EEPROM.h>\n",
         {"eeprom.h", "wire.h"},
         {},
         "graph transition literal include order does not cover the authenticated include set"},
        {"#include <avr/pgmspace.h>\n",
         {"avr/pgmspace.h"},
         {},
         "graph transition header 'avr/pgmspace.h' must have one current-Core provider (observed 0)"},
        {"#include <Shared.h>\n",
         {"shared.h"},
         {user("A"), user("B")},
         "graph transition header 'shared.h' has 2 explicit/declared providers"},
        {"#include <Needs.h>\n",
         {"needs.h"},
         {user("Needs")},
         "graph transition declared dependency 'Nothing Here' must have one canonical provider (observed 0)"},
        {"#include <Leaky.h>\n",
         {"leaky.h"},
         {user("Leaky")},
         "graph transition library '" + fs::canonical(user("Leaky")).string() +
             "' has undeclared transitive library include 'wire.h' (1 available provider(s)); declare it in "
             "library.properties depends= or let Arduino CLI establish the complete graph"},
        {"#include <Packed.h>\n",
         {"packed.h"},
         {user("Packed")},
         "graph transition cannot reproduce Arduino archive/precompiled/link semantics: Packed declares "
         "precompiled=true"},
        {"#include <EEPROM.h>\n",
         {"eeprom.h"},
         {user("A"), user("A") / "src/Shared.h"},
         "graph transition explicit libraries contain a duplicate or aliased root: " +
             fs::canonical(user("A")).string()},
        {"#include <EEPROM.h>\n",
         {"eeprom.h"},
         {user("Missing")},
         "graph transition explicit library is absent, reparse-backed, or unsafe: " +
             user("Missing").string()},
    };
    for (const Case& c : cases) {
        const auto selected = check(c.source, c.headers, c.explicit_paths);
        ASSERT_FALSE(selected.has_value()) << c.source;
        EXPECT_EQ(selected.error().message, c.message) << c.source;
    }
}

TEST_F(GraphLibraryAdmission, TwoSelectedLibrariesMayNotOfferOneHeader) {
    library(user("Front"), "Front.h", "name=Front\ndepends=Back\n");
    // The sketch includes only Front.h, so this clash appears only once the declared dependency
    // has brought Back into the selection.
    testing::write_tree_file(user("Front") / "src/common.h", "");
    library(user("Back"), "Back.h", "name=Back\n");
    testing::write_tree_file(user("Back") / "src/common.h", "");
    // Back must be among the explicit paths; otherwise its dependency would have no provider and
    // the check would stop before comparing headers.
    const auto selected = check("#include <Front.h>\n", {"front.h"}, {user("Front"), user("Back")});
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error().message,
              "graph transition selected libraries expose the same public header 'common.h'; Arduino "
              "discovery order is not uniquely reproducible");
}

TEST_F(GraphLibraryAdmission, BoundsTheSelectionAtEightLibraries) {
    std::string source;
    std::vector<std::string> headers;
    std::vector<fs::path> paths;
    // Nine libraries are created, but the sketch includes only Lib0 to Lib7. Lib8 is held back for
    // the second half of the test.
    for (int index = 0; index < 9; ++index) {
        const std::string name = fmt::format("Lib{}", index);
        library(user(name), name + ".h", "name=" + name + "\n");
        paths.push_back(user(name));
        if (index < 8) {
            source += "#include <" + name + ".h>\n";
            headers.push_back(fmt::format("lib{}.h", index));
        }
    }
    // Exactly eight selected libraries must pass, which pins the bound as inclusive.
    const auto eight = check(source, headers, {paths.begin(), paths.begin() + 8});
    ASSERT_TRUE(eight.has_value()) << eight.error().message;
    EXPECT_EQ(eight->size(), 8U);
    // A ninth library reached through a declared dependency.
    testing::write_tree_file(user("Lib7") / "library.properties", "name=Lib7\ndepends=Lib8\n");
    // The source and headers are unchanged; Lib8 is now available as the single provider of Lib7's
    // new dependency, so the selection grows from 8 to 9.
    const auto nine = check(source, headers, paths);
    ASSERT_FALSE(nine.has_value());
    EXPECT_EQ(nine.error().message, "graph transition exceeds the 8-library bound");
}

TEST_F(GraphLibraryAdmission, ConditionalPreprocessingIsAdmittedOnlyAsTheAuditedScaffold) {
    // The false clears the safe mark that the helper sets, so the source has to match the scaffold
    // to be admitted.
    m_includes = documents::NativeRelinkIncludeManifest{{"eeprom.h"}, std::string(64, 'a'), false};
    // The include inside the conditional is still collected as a literal one and matches the
    // manifest, so the set comparison would not refuse this sketch; the gate has to.
    const auto selected = graph_transition_library_check(
        {platform(), {}, &m_includes, "#ifdef X\n#include <EEPROM.h>\n#endif\n"});
    ASSERT_FALSE(selected.has_value());
    // Only the start is pinned, because the rest depends on how the scaffold step words its
    // refusal.
    EXPECT_TRUE(selected.error().message.starts_with(
        "graph transition requires a literal, unconditional include graph or the exact audited Zarn "
        "MsTimer2 scaffold: TranslationUnsupported: "))
        << selected.error().message;
}

}  // namespace
}  // namespace zarn::engine::pipeline::graph_transition
