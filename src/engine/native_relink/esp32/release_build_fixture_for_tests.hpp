#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/native_relink/esp32/library_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32::testing {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Stand-in tools: the compiler writes the object from the source and leaves the depfile of the
// Release build (a sketch-only edit keeps its includes); the linker writes the ELF from its group's
// inputs in order and the MAP.
inline constexpr std::string_view k_compiler = R"sh(#!/bin/sh
out=; source=; previous=
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then out=$argument; fi
  case "$argument" in *.cpp) source=$argument ;; esac
  previous=$argument
done
{ echo "standin-object"; cat "$source"; } > "$out"
)sh";

inline constexpr std::string_view k_linker = R"sh(#!/bin/sh
out=; map=; previous=; inputs=
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then out=$argument
  else case "$argument" in -Wl,--Map=*) map=${argument#-Wl,--Map=} ;; *.o|*.a) inputs="$inputs $argument" ;; esac
  fi
  previous=$argument
done
{ printf '\177ELF standin\n'; for input in $inputs; do cat "$input"; done; } > "$out"
echo "map of $out" > "$map"
)sh";

inline void write_tool(const fs::path& path, std::string_view script) {
    write_tree_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// A retained Release build as a fixture ESP32 platform with stand-in tools leaves it: one sketch unit,
// one unit of the selected library "A", one Core unit, their depfiles, response files, the Core archive
// and the link outputs. Only its files matter here; the capture never runs a tool.
class Esp32FixtureReleaseBuild : public ::testing::Test {
protected:
    Esp32FixtureReleaseBuild() {
        write_tool(m_dir / "tools/bin/standin-g++", k_compiler);
        write_tool(m_dir / "tools/bin/standin-ld", k_linker);
        write_tree_file(m_dir / "tools/include/sys.h", "// sys\n");
        write_tree_file(m_dir / "platform/cores/esp32/Arduino.h", "// arduino\n");
        write_tree_file(m_dir / "platform/cores/esp32/main.cpp", "int main() {}\n");
        write_tree_file(m_dir / "lib/A/library.properties", "name=A\n");
        write_tree_file(m_dir / "lib/A/src/A.h", "int a();\n");
        write_tree_file(m_dir / "lib/A/src/A.cpp", "#include \"A.h\"\nint a() { return 1; }\n");
        m_root = fs::canonical(m_dir.path());
        const fs::path b = build();
        write_tree_file(b / "sketch/s.ino.cpp", "#include <A.h>\nvoid setup() {}\n");
        write_tree_file(b / "flags.rsp", "-Os \"-I" + (m_root / "lib/A/src").string() + "\"\n");
        write_tree_file(b / "link.rsp", "-lm\n-lc\n");
        unit("sketch/s.ino.cpp", "sketch/s.ino.cpp.o",
             {b / "sketch/s.ino.cpp", m_root / "platform/cores/esp32/Arduino.h", m_root / "lib/A/src/A.h"});
        unit(m_root / "lib/A/src/A.cpp", "libraries/A/A.cpp.o",
             {m_root / "lib/A/src/A.cpp", m_root / "lib/A/src/A.h", m_root / "tools/include/sys.h"});
        unit(m_root / "platform/cores/esp32/main.cpp", "core/main.cpp.o",
             {m_root / "platform/cores/esp32/main.cpp", m_root / "platform/cores/esp32/Arduino.h"});
        write_tree_file(b / "core/core.a", "!<arch>\nmain.cpp.o\n");
        write_tree_file(b / "s.elf", "\177ELF\n");
        write_tree_file(b / "s.bootloader.bin", "standin-bootloader\n");
        write_tree_file(b / "s.partitions.bin", "standin-partitions\n");
        write_tree_file(b / "s.map", "map\n");
        write_ccdb();
    }

    fs::path build() const { return m_root / "build"; }

    // A compile row and what its compile left: the object and the depfile naming `reads`.
    void unit(const fs::path& source, const std::string& object, const std::vector<fs::path>& reads) {
        const fs::path o = build() / object;
        write_tree_file(o, "object of " + source.filename().string() + "\n");
        std::string depfile = o.string() + ":";
        for (const fs::path& read : reads) {
            depfile += " " + read.string();
        }
        fs::path d = o;
        write_tree_file(d.replace_extension("d"), depfile + "\n");
        m_rows.push_back("{\"directory\":\"" + build().string() + "\",\"arguments\":[\"" +
                         (m_root / "tools/bin/standin-g++").string() + "\",\"@flags.rsp\",\"-c\",\"" + source.string() +
                         "\",\"-o\",\"" + o.string() + "\"],\"file\":\"" + source.string() + "\"}");
    }

    void write_ccdb() const {
        std::string text = "[";
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            text += (i == 0 ? "" : ",") + m_rows[i];
        }
        write_tree_file(build() / "compile_commands.json", text + "]");
    }

    Esp32LibraryCaptureIdentity identity() const {
        const fs::path b = build();
        return {fqbn::BoardTarget::decode("esp32:esp32:esp32c6").value(),
                "signature",
                "toolchain",
                std::string(64, 'c'),
                b,
                "s",
                b / "compile_commands.json",
                b / "core/core.a",
                {m_root / "lib/A"},
                {m_root / "tools"},
                {b},
                {b, m_root / "platform"},
                {b},
                b,
                {(m_root / "tools/bin/standin-ld").string(), "-o", (b / "s.elf").string(), "-Wl,--Map=" + (b / "s.map").string(),
                 "-Wl,--start-group", "sketch/s.ino.cpp.o", (b / "libraries/A/A.cpp.o").string(), "core/core.a",
                 "-Wl,--end-group", "@link.rsp"},
                {b / "sketch/s.ino.cpp.o", b / "libraries/A/A.cpp.o"}};
    }

    TempDir m_dir;
    fs::path m_root;
    std::vector<std::string> m_rows;
};


}  // namespace zarn::engine::native_relink::esp32::testing
