/*
 * Runs the link graph check on the fixture's files, first in the accepted shape and then with one
 * deviation at a time, and also pins the path keys that the check compares by. Tests edit the
 * fixture's argument vectors in place, and check() gathers new inputs from them at each call. The
 * refusal table expects the error kind as well as the message, so it also shows which rule answers
 * first.
 */
#include "engine/native_relink/samd/command_graph.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "engine/native_relink/samd/build_fixture_for_tests.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;
using documents::SamdCommandRole;
using Kind = SamdNativeRelinkErrorKind;

// GoogleTest constructs a new object for each test, so edits made in one test do not reach
// another. Within a test they last until undone.
class SamdLinkGraph : public ::testing::Test, public SamdBuildFixture {
public:
    SamdResult<std::vector<documents::SamdCommandIdentity>> check() {
        return check_samd_link_graph(release_inputs());
    }
};

// Gives argv.size() for a token that is absent. The callers use the result as an index, so the
// token has to be in the vector.
std::size_t position(const Argv& argv, std::string_view token) {
    return static_cast<std::size_t>(std::find(argv.begin(), argv.end(), token) - argv.begin());
}

TEST_F(SamdLinkGraph, ThePlatformShapeGivesFiveIdentitiesInRoleOrder) {
    const auto identities = check();
    ASSERT_TRUE(identities) << identities.error().message;
    ASSERT_EQ(identities->size(), 5U);
    EXPECT_EQ(identities->at(1).role, SamdCommandRole::link);
    // Each role carries its own program's identity, whichever order the programs were read in.
    for (const auto& [role, argv] : {std::pair{SamdCommandRole::compile_sketch, compile},
                                     std::pair{SamdCommandRole::link, link},
                                     std::pair{SamdCommandRole::objcopy_bin, bin_copy},
                                     std::pair{SamdCommandRole::objcopy_hex, hex_copy},
                                     std::pair{SamdCommandRole::size, size}}) {
        // The role's numeric value is its place in the result, which is the order under test.
        const auto& executable = identities->at(static_cast<std::size_t>(role)).executable;
        // The identity holds the resolved path, so the expected one is made canonical too; the
        // temporary directory may itself be reached through a link.
        EXPECT_EQ(executable.canonical_path, fs::canonical(argv.front()).string());
        EXPECT_EQ(executable.size, fs::file_size(argv.front()));
    }
    // Another writing of the same paths names them still: a relative working-directory path, a trailing
    // slash.
    link[position(link, (build / "core" / "core.a").string())] = "core/core.a";
    // Index 1 is the build's search root. It still matches because search roots are compared as
    // keys, without the trailing slash.
    link[1] = "-L" + build.string() + "/";
    EXPECT_TRUE(check());
}

TEST_F(SamdLinkGraph, RefusesEveryOtherShape) {
    // ordered stays true here, since only the first -lm sets a position. The extra entry in
    // libraries is the one fact that refuses the link.
    const std::string lm_twice =
        "link graph must be sketch + fixed variant + exact linker/CMSIS group + core.a (ordered=true, "
        "objects=2, "
        "archives=1, libraries=[\"-larm_cortexM0l_math\", \"-lm\", \"-lm\"], search_roots_match=true, "
        "group_exact=true, sketch=1, variant=1, core=1, elf=1, linker=1, map=1)";
    struct Case {
        std::string name;
        std::function<void(SamdLinkGraph&)> change;
        Kind kind;
        std::string message;  // the whole message, or its start when it ends in "("
    };
    // Each case makes one change, though that can upset several facts: swapping the search roots
    // puts the CMSIS -L at index 1, ahead of the group, so ordered turns false too. The extra
    // object is never created on disk, as its suffix alone raises the count to 3. The size tool
    // case is refused while programs are being resolved, before any shape check.
    const std::vector<Case> cases{
        {"a second -lm", [](auto& f) { f.link.push_back("-lm"); }, Kind::UnsupportedCapabilityGraph,
         lm_twice},
        {"a second object outside the group",
         [&](auto& f) { f.link.insert(f.link.begin() + 3, (f.build / "extra.o").string()); },
         Kind::UnsupportedCapabilityGraph,
         "link graph must be sketch + fixed variant + exact linker/CMSIS group + core.a (ordered=true, "
         "objects=3,"},
        {"-lm before the CMSIS library",
         [](auto& f) {
             // Puts -lm at the lower index, which breaks the rule that the CMSIS library comes
             // before it.
             std::swap(f.link[position(f.link, "-lm")], f.link[position(f.link, "-larm_cortexM0l_math")]);
         },
         Kind::UnsupportedCapabilityGraph,
         "link graph must be sketch + fixed variant + exact linker/CMSIS group + core.a (ordered=false,"},
        {"the search roots in the other order",
         [](auto& f) { std::swap(f.link[1], f.link[position(f.link, "-Wl,--start-group") + 1]); },
         Kind::UnsupportedCapabilityGraph,
         "link graph must be sketch + fixed variant + exact linker/CMSIS group + core.a (ordered=false,"},
        {"an LTO sketch compile", [](auto& f) { f.compile.push_back("-flto"); },
         Kind::UnsupportedCapabilityGraph,
         "SAMD sketch compile command is not the non-LTO single-object Release recipe"},
        {"the sketch object named twice", [](auto& f) { f.compile.push_back(f.compile.back()); },
         Kind::UnsupportedCapabilityGraph,
         "SAMD sketch compile command is not the non-LTO single-object Release recipe"},
        {"no -mthumb", [](auto& f) { f.compile.erase(f.compile.begin() + 2); },
         Kind::UnsupportedCapabilityGraph, "SAMD Release sketch command is missing -mthumb"},
        {"the HEX command naming the ELF twice", [](auto& f) { f.hex_copy.push_back(f.hex_copy[3]); },
         Kind::CommandGraphMismatch, "ObjcopyHex does not bind one ELF input and one output"},
        {"a size tool outside the toolchain", [](auto& f) { f.size.front() = "/bin/true"; },
         Kind::ToolOutsideManagedRoot, "file is lexically outside managed roots: /bin/true"},
        {"a response file", [](auto& f) { f.link.push_back("@more.rsp"); }, Kind::CommandGraphMismatch,
         "Link has an empty, response-file or unresolved token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saves the vectors the cases change; bin_copy is left out because no case touches it. A
        // case that edits it would need it saved and restored here, or the change would leak into
        // the cases after it.
        const Argv saved_compile = compile, saved_link = link, saved_hex = hex_copy, saved_size = size;
        c.change(*this);
        const auto checked = check();
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, c.kind);
        // An expected text that ends in a comma is compared as a prefix, because the remaining
        // facts of the link message are left unstated; other texts must match in full.
        if (c.message.ends_with(",")) {
            EXPECT_TRUE(checked.error().message.starts_with(c.message)) << checked.error().message;
        } else {
            EXPECT_EQ(checked.error().message, c.message);
        }
        compile = saved_compile, link = saved_link, hex_copy = saved_hex, size = saved_size;
    }
    // A flag that only begins with -flto is no LTO switch of its own.
    compile.push_back("-flto=auto");
    EXPECT_TRUE(check());
}

TEST(SamdPathKey, OneKeyForEveryWritingOfAPath) {
    // "/" and "C:/" keep their slash because without it they would no longer name a root.
    // Backslashes and the "//?/" forms are handled by native_relink_path_key, which samd_path_key
    // calls before it trims.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/b/", "/a/b"},
        {"/a/b//", "/a/b"},
        {"/", "/"},
        {"C:/", "C:/"},
        {"C:\\x\\y", "C:/x/y"},
        {"//?/C:/x", "C:/x"},
        {"//?/UNC/host/share", "//host/share"},
    };
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(samd_path_key(path), key);
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
