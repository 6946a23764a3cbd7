#include "engine/native_relink/samd/command_graph.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;
using documents::SamdCommandRole;
using Kind = SamdNativeRelinkErrorKind;
using Argv = std::vector<std::string>;

// A SAMD Release build of Blink.ino as the platform recipes write it: tools, platform and build folder.
class SamdLinkGraph : public ::testing::Test {
public:
    SamdLinkGraph() {
        const fs::path tools = temp / "root" / "packages" / "arduino" / "tools";
        const fs::path platform = temp / "root" / "packages" / "arduino" / "hardware" / "samd" / "1.0.0";
        build = temp / "builds" / "b1";
        for (const char* tool : {"g++", "gcc", "objcopy", "size"}) {
            const fs::path program =
                tools / "arm-none-eabi-gcc" / "1" / "bin" / (std::string("arm-none-eabi-") + tool);
            testing::write_tree_file(program, "#!/bin/sh\n");
            ::chmod(program.c_str(), 0755);
        }
        cmsis = tools / "CMSIS" / "1" / "CMSIS" / "Lib" / "GCC";
        testing::write_tree_file(cmsis / "libarm_cortexM0l_math.a", "!<arch>\n");
        testing::write_tree_file(platform / "variants" / "mkrzero" / "flash.ld", "MEMORY {}\n");
        for (const char* file :
             {"compile_commands.json", "build.options.json", "sketch/Blink.ino.cpp", "sketch/Blink.ino.cpp.o",
              "sketch/Blink.ino.cpp.d", "core/variant.cpp.o", "core/core.a", "Blink.ino.elf", "Blink.ino.map",
              "Blink.ino.bin", "Blink.ino.hex"}) {
            testing::write_tree_file(build / file, "x");
        }
        inputs.build_dir = build;
        inputs.generated_cpp_path = build / "sketch" / "Blink.ino.cpp";
        inputs.sketch_object_path = build / "sketch" / "Blink.ino.cpp.o";
        inputs.fixed_variant_object_path = build / "core" / "variant.cpp.o";
        inputs.core_archive_path = build / "core" / "core.a";
        inputs.cmsis_archive_path = cmsis / "libarm_cortexM0l_math.a";
        inputs.linker_script_path = platform / "variants" / "mkrzero" / "flash.ld";
        inputs.elf_path = build / "Blink.ino.elf";
        inputs.map_path = build / "Blink.ino.map";
        inputs.bin_path = build / "Blink.ino.bin";
        inputs.hex_path = build / "Blink.ino.hex";
        inputs.working_roots = {temp.path()};
        inputs.tool_roots = {tools};
        inputs.external_roots = {build, platform, tools};
        const std::string bin = (tools / "arm-none-eabi-gcc" / "1" / "bin" / "arm-none-eabi-").string();
        const auto b = [&](const char* name) { return (build / name).string(); };
        compile = {bin + "g++",
                   "-mcpu=cortex-m0plus",
                   "-mthumb",
                   "-c",
                   "-Os",
                   "-MMD",
                   b("sketch/Blink.ino.cpp"),
                   "-o",
                   b("sketch/Blink.ino.cpp.o")};
        link = {bin + "gcc",
                "-L" + build.string(),
                "-mcpu=cortex-m0plus",
                "-Os",
                "-Wl,--gc-sections",
                "-T" + inputs.linker_script_path.string(),
                "-Wl,-Map," + b("Blink.ino.map"),
                "--specs=nano.specs",
                "-o",
                b("Blink.ino.elf"),
                b("sketch/Blink.ino.cpp.o"),
                b("core/variant.cpp.o"),
                "-Wl,--start-group",
                "-L" + cmsis.string() + "/",
                "-larm_cortexM0l_math",
                "-lm",
                b("core/core.a"),
                "-Wl,--end-group"};
        bin_copy = {bin + "objcopy", "-O", "binary", b("Blink.ino.elf"), b("Blink.ino.bin")};
        hex_copy = {bin + "objcopy", "-O", "ihex", b("Blink.ino.elf"), b("Blink.ino.hex")};
        size = {bin + "size", "-A", b("Blink.ino.elf")};
    }

    SamdResult<std::vector<documents::SamdCommandIdentity>> check() {
        inputs.commands.clear();
        for (const auto& [role, argv] :
             std::vector<std::pair<SamdCommandRole, Argv>>{{SamdCommandRole::compile_sketch, compile},
                                                           {SamdCommandRole::link, link},
                                                           {SamdCommandRole::objcopy_bin, bin_copy},
                                                           {SamdCommandRole::objcopy_hex, hex_copy},
                                                           {SamdCommandRole::size, size}}) {
            inputs.commands.push_back({build, argv, role});
        }
        return check_samd_link_graph(inputs);
    }

    testing::TempDir temp;
    fs::path build;
    fs::path cmsis;
    SamdReleaseInputs inputs;
    Argv compile, link, bin_copy, hex_copy, size;
};

std::size_t position(const Argv& argv, std::string_view token) {
    return static_cast<std::size_t>(std::find(argv.begin(), argv.end(), token) - argv.begin());
}

TEST_F(SamdLinkGraph, ThePlatformShapeGivesFiveIdentitiesInRoleOrder) {
    const auto identities = check();
    ASSERT_TRUE(identities) << identities.error().message;
    ASSERT_EQ(identities->size(), 5U);
    EXPECT_EQ(identities->at(1).role, SamdCommandRole::link);
    EXPECT_EQ(identities->at(4).executable.canonical_path, fs::canonical(size.front()).string());
    // Another writing of the same paths names them still: a relative working-directory path, a trailing
    // slash.
    link[position(link, inputs.core_archive_path.string())] = "core/core.a";
    link[1] = "-L" + build.string() + "/";
    EXPECT_TRUE(check());
}

TEST_F(SamdLinkGraph, RefusesEveryOtherShape) {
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
    const std::vector<Case> cases{
        {"a second -lm", [](auto& f) { f.link.push_back("-lm"); },
         Kind::UnsupportedCapabilityGraph, lm_twice},
        {"a second object outside the group",
         [&](auto& f) { f.link.insert(f.link.begin() + 3, (f.build / "extra.o").string()); },
         Kind::UnsupportedCapabilityGraph,
         "link graph must be sketch + fixed variant + exact linker/CMSIS group + core.a (ordered=true, "
         "objects=3,"},
        {"-lm before the CMSIS library",
         [](auto& f) {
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
        const Argv saved_compile = compile, saved_link = link, saved_hex = hex_copy, saved_size = size;
        c.change(*this);
        const auto checked = check();
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, c.kind);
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
