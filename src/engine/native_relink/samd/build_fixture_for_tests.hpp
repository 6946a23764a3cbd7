/*
 * Builds a small Arduino install and one finished build under a temporary directory, then
 * describes them as the inputs of a relink. The constructor writes the tree and fills five
 * argument vectors that name files in it; release_inputs() copies those vectors and paths into a
 * new SamdReleaseInputs at each call. A test can therefore change a public vector and call
 * release_inputs() again to see the effect. Running a tool script overwrites the files of the
 * tree, while release_inputs() writes nothing.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "engine/native_relink/samd/baseline.hpp"
#include "engine/native_relink/samd/manifest_check.hpp"
#include "engine/native_relink/samd/release_inputs.hpp"
#include "tests/support/test_support.hpp"

// A Release build of Blink.ino for the fixture SAMD core, made by stand-in tools (shell scripts) in the
// Arduino layout: they write what the real ones would (object and depfile, ELF and map, images, a size
// report), so a relink runs for real. A file "<tool>.mode" beside a tool changes how it misbehaves.
namespace zarn::engine::native_relink::samd {

using Argv = std::vector<std::string>;

// Written to disk as the generated .cpp and also the default sketch of release_inputs(), so by
// default the file and the described source agree.
inline constexpr std::string_view k_fixture_sketch =
    "#include <Arduino.h>\n\nvoid setup() {}\n\nvoid loop() {}\n";

class SamdBuildFixture {
public:
    // The directory members are set first, since tool() places its scripts in bin_dir and the
    // argument vectors are spelled from build, platform and cmsis.
    SamdBuildFixture() {
        namespace fs = std::filesystem;
        tools = temp / "root" / "packages" / "arduino" / "tools";
        platform = temp / "root" / "packages" / "arduino" / "hardware" / "samd" / "1.0.0";
        build = temp / "builds" / "b1";
        bin_dir = tools / "arm-none-eabi-gcc" / "1" / "bin";
        // The loop keeps the previous argument, so the word after -o becomes the object and the
        // *.cpp word the source. The object is a copy of the source, and the depfile swaps .o for
        // .d: Blink.ino.cpp.o gives Blink.ino.cpp.d. Mode "txn-dependency" lists a stray.h beside
        // the source as a further dependency; "loud" writes 2097153 bytes, 2 MiB plus one, to
        // stderr. The closing "exit 0" is needed because the mode test before it fails in every
        // other mode and would become the exit status.
        tool("g++",
             "for a; do case \"$prev\" in -o) obj=\"$a\";; esac; case \"$a\" in *.cpp) src=\"$a\";; esac; "
             "prev=\"$a\"; "
             "done\nmode=$(cat \"$0.mode\" 2>/dev/null)\ncat \"$src\" > \"$obj\"\n"
             "extra=; [ \"$mode\" = txn-dependency ] && extra=\" $(dirname \"$src\")/stray.h\"\n"
             "printf '%s: %s%s\\n' \"$obj\" \"$src\" \"$extra\" > \"${obj%.o}.d\"\n"
             "[ \"$mode\" = loud ] && head -c 2097153 /dev/zero | tr '\\0' w >&2\nexit 0\n");
        // "held": the link announces itself and waits for "<tool>.go" before it goes on.
        tool("gcc",
             "mode=$(cat \"$0.mode\" 2>/dev/null)\nif [ \"$mode\" = held ]; then : > \"$0.started\"; "
             "while [ ! -e \"$0.go\" ]; do sleep 0.01; done; fi\n"
             "for a; do case \"$prev\" in -o) elf=\"$a\";; esac; case \"$a\" in -Wl,-Map,*) "
             "map=\"${a#-Wl,-Map,}\";; "
             "*.o) objs=\"$objs $a\";; esac; prev=\"$a\"; done\ncat $objs > \"$elf\"\necho map > \"$map\"\n");
        // Arguments arrive as -O, format, ELF, output, so $2 is the format and $4 the image. The
        // format is written ahead of the ELF bytes, which makes the "binary:" and "ihex:" images
        // differ although they come from one ELF.
        tool("objcopy", "printf '%s:' \"$2\" > \"$4\"\ncat \"$3\" >> \"$4\"\n");
        // With -A as $1 the ELF path is $2. The sections add up to 100 bytes of .text and .data
        // and 4 of .data and .bss, the same two figures release_inputs() puts in its resource
        // entry.
        tool("size", "printf '%s  :\\n.text 100 0\\n.data 0 0\\n.bss 4 0\\n' \"$2\"\n");
        cmsis = tools / "CMSIS" / "1" / "CMSIS" / "Lib" / "GCC";
        // The link command names this library by -L and -l, and check_link takes the archive's
        // parent as the expected -L directory, so the file has to sit directly in cmsis.
        testing::write_tree_file(cmsis / "libarm_cortexM0l_math.a", "!<arch>\n");
        testing::write_tree_file(platform / "variants" / "mkrzero" / "flash.ld", "MEMORY {}\n");
        testing::write_tree_file(platform / "cores" / "arduino" / "main.cpp", "int main() {}\n");
        for (const char* file :
             {"build.options.json", "sketch/Blink.ino.cpp.o", "sketch/Blink.ino.cpp.d", "core/variant.cpp.o",
              "core/core.a", "Blink.ino.elf", "Blink.ino.map", "Blink.ino.bin", "Blink.ino.hex"}) {
            // Each file holds its own name in its text, so a test can tell a file left from the
            // full build from one a tool script has rewritten.
            testing::write_tree_file(build / file, fmt::format("{} of the full build\n", file));
        }
        testing::write_tree_file(build / "sketch" / "Blink.ino.cpp", k_fixture_sketch);
        const auto b = [&](const char* name) { return (build / name).string(); };
        // A prefix and not a directory: adding "g++" gives ".../bin/arm-none-eabi-g++", the name
        // tool() writes.
        const std::string bin = (bin_dir / "arm-none-eabi-").string();
        // Tests edit this vector by position: -mthumb is at index 2 and the object is last. Moving
        // an argument changes what those edits hit.
        compile = {bin + "g++",
                   "-mcpu=cortex-m0plus",
                   "-mthumb",
                   "-c",
                   "-Os",
                   "-MMD",
                   b("sketch/Blink.ino.cpp"),
                   "-o",
                   b("sketch/Blink.ino.cpp.o")};
        // Index 1 is the build's -L, and the group runs from index 12 to 17, which is the distance
        // of 5 that check_link demands. The CMSIS path ends in a slash on purpose of matching by
        // key, not by spelling.
        link = {bin + "gcc",
                "-L" + build.string(),
                "-mcpu=cortex-m0plus",
                "-Os",
                "-Wl,--gc-sections",
                "-T" + (platform / "variants" / "mkrzero" / "flash.ld").string(),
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
        // Two entries share the directory and compiler: the sketch and one core source from the
        // platform tree. Doubled braces are fmt's escape for a literal brace.
        testing::write_tree_file(
            build / "compile_commands.json",
            fmt::format("[{{\"directory\": \"{0}\", \"arguments\": [\"{1}\"], \"file\": "
                        "\"{0}/sketch/Blink.ino.cpp\"}},"
                        "{{\"directory\": \"{0}\", \"arguments\": [\"{1}\"], \"file\": \"{2}\"}}]",
                        build.string(), compile.front(),
                        (platform / "cores" / "arduino" / "main.cpp").string()));
    }

    // The inputs of this build as the gate fills them, with the sketch of the request.
    SamdReleaseInputs release_inputs(std::string_view sketch = k_fixture_sketch) {
        SamdReleaseInputs in;
        in.access = {std::string(k_samd_access_key_contract),
                     "qualification-probe",
                     std::string(64, 'a'),
                     "arduino:samd:mkrzero",
                     "signature",
                     "1.0",
                     "toolchain",
                     0,
                     std::string(64, 'c')};
        in.project_name = "Blink.ino";
        in.build_dir = build;
        in.managed_build_root = build.parent_path();
        in.ccdb_path = build / "compile_commands.json";
        in.build_options_path = build / "build.options.json";
        in.generated_cpp_path = build / "sketch" / "Blink.ino.cpp";
        in.sketch_object_path = build / "sketch" / "Blink.ino.cpp.o";
        in.sketch_depfile_path = build / "sketch" / "Blink.ino.cpp.d";
        in.fixed_variant_object_path = build / "core" / "variant.cpp.o";
        in.core_archive_path = build / "core" / "core.a";
        in.cmsis_archive_path = cmsis / "libarm_cortexM0l_math.a";
        in.linker_script_path = platform / "variants" / "mkrzero" / "flash.ld";
        in.elf_path = build / "Blink.ino.elf";
        in.map_path = build / "Blink.ino.map";
        in.bin_path = build / "Blink.ino.bin";
        in.hex_path = build / "Blink.ino.hex";
        // The whole temporary tree counts as a working root, so the build directory used by each
        // command lies inside it.
        in.working_roots = {temp.path()};
        in.tool_roots = {tools};
        in.external_roots = {build, platform, tools};
        in.core_source_roots = {platform};
        in.dependency_content_signature = "dependencies";
        using documents::SamdCommandRole;
        // The order has to follow the numeric value of the roles, because the graph check finds a
        // command by using its role as an index.
        for (const auto& [role, argv] :
             std::vector<std::pair<SamdCommandRole, Argv>>{{SamdCommandRole::compile_sketch, compile},
                                                           {SamdCommandRole::link, link},
                                                           {SamdCommandRole::objcopy_bin, bin_copy},
                                                           {SamdCommandRole::objcopy_hex, hex_copy},
                                                           {SamdCommandRole::size, size}}) {
            in.commands.push_back({build, argv, role});
        }
        // One text serves as source, normalized source and translated C++. A sketch other than the
        // default changes these fields and not the generated .cpp on disk.
        in.sketch_source = in.normalized_source = in.translated_cpp = std::string(sketch);
        // value() makes a sketch that cannot be translated fail here, before any inputs are
        // returned.
        in.translation = prove_samd_translation(sketch).value();
        in.resource = {100, 4, hash::sha256_hex("Sketch uses 100 bytes")};
        in.state_root = temp / "metadata";
        in.manifest_path = temp / "metadata" / "native_relink_k_rel.json";
        in.source_backup_path = temp / "metadata" / "native_relink_source_k_rel.ino";
        in.source_backup_file_name = in.source_backup_path.filename().string();
        in.profile = "release";
        in.compile_only = true;
        return in;
    }

    testing::TempDir temp;
    std::filesystem::path tools, platform, build, bin_dir, cmsis;
    // Public so that tests can alter a command; the copies already handed out by release_inputs()
    // do not change with them.
    Argv compile, link, bin_copy, hex_copy, size;

private:
    // Needs bin_dir to be set. The mode is made executable because the program is started
    // directly, through its #!/bin/sh line.
    void tool(const std::string& name, const std::string& body) {
        const std::filesystem::path program = bin_dir / ("arm-none-eabi-" + name);
        testing::write_tree_file(program, "#!/bin/sh\n" + body);
        ::chmod(program.c_str(), 0755);
    }
};

}  // namespace zarn::engine::native_relink::samd
