#include "tests/support/esp32_fixture_core.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/hex/hex.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Shared opening of every stand-in: the call logged, then "$@" rebuilt with response files expanded
// (one argument per line in them, as the fixture's own commands write them).
constexpr std::string_view k_prologue = R"sh(tool=$(basename "$0")
echo "$tool $*" 2>/dev/null >> "$ZARN_FIXTURE_CALLS_LOG" || :
nl='
'
expanded=""
for argument in "$@"; do
  case "$argument" in
    @*) expanded="$expanded$(cat "${argument#@}")$nl" ;;
    *) expanded="$expanded$argument$nl" ;;
  esac
done
IFS="$nl"
set -- $expanded
unset IFS
)sh";

constexpr std::string_view k_compiler =
    R"sh([ "$1" = "--version" ] && { echo "$tool (crosstool-NG esp-14.2.0_20251107) 14.2.0"; exit 0; }
out=""; source=""; previous=""; preprocess=0; defines=""; include_dirs=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && out="$argument"
  case "$argument" in
    -E) preprocess=1 ;;
    -D*) defines="$defines $argument" ;;
    -I*) include_dirs="$include_dirs${argument#-I}$nl" ;;
    -*) ;;
    *) [ "$previous" != "-o" ] && [ -f "$argument" ] && source="$argument" ;;
  esac
  previous="$argument"
done
[ -f "$source" ] || { echo "$tool: no input file" >&2; exit 1; }
# Each included header is looked up beside the source (quoted form) and in the -I folders; a missing one
# stops the tool as a compiler does, which is what library discovery reads. Found headers enter the depfile.
found=""; number=0
while IFS= read -r text || [ -n "$text" ]; do
  number=$((number + 1))
  case "$text" in *'#'*include*) ;; *) continue ;; esac
  header=$(printf '%s\n' "$text" | sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p')
  [ -n "$header" ] || continue
  path=""
  case "$text" in *'"'*) [ -f "$(dirname "$source")/$header" ] && path="$(dirname "$source")/$header" ;; esac
  if [ -z "$path" ]; then
    IFS="$nl"
    for folder in $include_dirs; do
      if [ -f "$folder/$header" ]; then path="$folder/$header"; break; fi
    done
    unset IFS
  fi
  if [ -z "$path" ]; then
    echo "$source:$number:10: fatal error: $header: No such file or directory" >&2
    exit 1
  fi
  found="$found $path"
done < "$source"
if [ "$preprocess" = 1 ]; then
  # As a preprocessor's output: line markers for the source and for its #line directives.
  { printf '# 1 "%s"\n' "$source"; sed 's/^#line \([0-9][0-9]*\) /# \1 /' "$source"; } > "${out:-/dev/stdout}"
  exit 0
fi
if grep -q 'standin_hang' "$source"; then sleep 297; fi
if grep -q 'standin_error' "$source"; then
  echo "$source:1:1: error: stand-in compile error" >&2
  exit 1
fi
# As a compiler's, the code depends on what the source defines: its line markers, blank lines and function
# declarations reach only the debug information, which no image carries.
declaration='^[A-Za-z_][A-Za-z0-9_ *&:<>]*[ *&][A-Za-z_][A-Za-z0-9_]* *([^()]*); *$'
{ echo "standin-object$defines"; grep -v -e '^#line ' -e '^[[:space:]]*$' -e "$declaration" "$source"
  echo "standin-debug <<"; cat "$source"; echo ">> standin-debug"; } > "$out"
printf '%s: %s%s\n' "$out" "$source" "$found" > "${out%.*}.d"
)sh";

constexpr std::string_view k_archiver = R"sh(archive=""
for argument in "$@"; do
  case "$argument" in
    cr|rcs|cru) ;;
    *) if [ -z "$archive" ]; then archive="$argument"; else
         { echo "member $(basename "$argument")"; cat "$argument"; } >> "$archive"; fi ;;
  esac
done
)sh";

constexpr std::string_view k_linker = R"sh(if [ -f "$ZARN_FIXTURE_CALLS_LOG.fail-link" ]; then
  rm -f "$ZARN_FIXTURE_CALLS_LOG.fail-link"
  echo "standin-ld: link refused by the fixture" >&2
  exit 1
fi
out=""; map=""; previous=""; inputs=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then out="$argument"
  else
    case "$argument" in
      -o) ;;
      -Wl,--Map=*) map="${argument#-Wl,--Map=}" ;;
      -Wl,*) ;;
      *) inputs="$inputs$argument$nl" ;;
    esac
  fi
  previous="$argument"
done
IFS="$nl"
{ printf '\177ELF standin\n'; for input in $inputs; do echo "input $(basename "$input")"; cat "$input"; done; } > "$out"
[ -z "$map" ] || echo "standin-map $(basename "$out")" > "$map"
)sh";

// The application image has the ESP32 layout: a header of 176 bytes, the ELF's SHA-256 at offset 0xb0, the
// ELF's loadable part (its objects without their debug information), the checksum byte and the image's
// SHA-256.
constexpr std::string_view k_image_tool = R"sh(case "$1" in
  options) [ -f "$2/build_opt.h" ] || : > "$2/build_opt.h"; : > "$2/file_opts" ;;
  bootloader) printf 'standin-bootloader\n' > "$2" ;;
  partitions) [ -f "$2" ] || exit 3; { echo standin-partitions; cat "$2"; } > "$3" ;;
  app) /usr/bin/python3 - "$2" "$3" <<'PY'
import hashlib, sys
elf = open(sys.argv[1], "rb").read()
payload, loadable = b"", True
for line in elf.splitlines(keepends=True):
    if line in (b"standin-debug <<\n", b">> standin-debug\n"):
        loadable = line.startswith(b">>")
    elif loadable:
        payload += line
image = b"standin-image".ljust(176, b"\0") + hashlib.sha256(elf).digest() + payload
checksum = 0xEF
for byte in payload:
    checksum ^= byte
image += bytes([checksum])
open(sys.argv[2], "wb").write(image + hashlib.sha256(image).digest())
PY
  ;;
  merged) cat "$2/$3.bootloader.bin" "$2/$3.partitions.bin" "$4" "$2/$3.bin" > "$2/$3.merged.bin" ;;
  flash_args) printf -- '--flash_mode dio --flash_freq 80m\n0x0 %s.bootloader.bin\n0x8000 %s.partitions.bin\n0xe000 %s\n0x10000 %s.bin\n' "$3" "$3" "$4" "$3" > "$2/flash_args" ;;
  *) exit 2 ;;
esac
)sh";

constexpr std::string_view k_size_tool = R"sh(bytes=$(wc -c < "$1")
echo "text $bytes"
echo "data 16"
)sh";

// The platform text; {0} is the version, {1} the compiler lines.
constexpr std::string_view k_platform = R"sh(name=ESP32 fixture (stand-in tools)
version={0}
{1}compiler.flags=-c -Os -MMD -DARDUINO={{runtime.ide.version}} -DF_CPU={{build.f_cpu}}
preproc.macros.flags=-w -x c++ -E -CC
recipe.preproc.macros="{{compiler.path}}{{compiler.cpp.cmd}}" -E {{includes}} "{{source_file}}" -o "{{preprocessed_file_path}}"
recipe.c.o.pattern="{{compiler.path}}{{compiler.c.cmd}}" {{compiler.flags}} {{includes}} "{{source_file}}" -o "{{object_file}}"
recipe.cpp.o.pattern="{{compiler.path}}{{compiler.cpp.cmd}}" {{compiler.cpp.flags}} {{includes}} "{{source_file}}" -o "{{object_file}}"
recipe.S.o.pattern="{{compiler.path}}{{compiler.c.cmd}}" {{compiler.flags}} {{includes}} "{{source_file}}" -o "{{object_file}}"
recipe.ar.pattern="{{compiler.path}}standin-ar" cr "{{archive_file_path}}" "{{object_file}}"
recipe.c.combine.pattern="{{compiler.path}}standin-ld" -o "{{build.path}}/{{build.project_name}}.elf" "-Wl,--Map={{build.path}}/{{build.project_name}}.map" -Wl,--start-group {{object_files}} "{{archive_file_path}}" -Wl,--end-group
recipe.hooks.prebuild.1.pattern=/bin/cp "{{runtime.platform.path}}/tools/partitions/{{build.partitions}}.csv" "{{build.path}}/partitions.csv"
recipe.hooks.prebuild.2.pattern="{{compiler.path}}standin-image" options "{{build.path}}"
recipe.hooks.prebuild.4.pattern="{{compiler.path}}standin-image" bootloader "{{build.path}}/{{build.project_name}}.bootloader.bin"
recipe.objcopy.partitions.bin.pattern="{{compiler.path}}standin-image" partitions "{{build.path}}/partitions.csv" "{{build.path}}/{{build.project_name}}.partitions.bin"
recipe.objcopy.bin.pattern="{{compiler.path}}standin-image" app "{{build.path}}/{{build.project_name}}.elf" "{{build.path}}/{{build.project_name}}.bin"
recipe.hooks.objcopy.postobjcopy.3.pattern="{{compiler.path}}standin-image" merged "{{build.path}}" "{{build.project_name}}" "{{runtime.platform.path}}/tools/partitions/boot_app0.bin"
recipe.hooks.objcopy.postobjcopy.4.pattern="{{compiler.path}}standin-image" flash_args "{{build.path}}" "{{build.project_name}}" "{{runtime.platform.path}}/tools/partitions/boot_app0.bin"
recipe.size.pattern="{{compiler.path}}standin-size" "{{build.path}}/{{build.project_name}}.elf"
recipe.size.regex=^text\s+([0-9]+)
recipe.size.regex.data=^data\s+([0-9]+)
)sh";

// The stand-ins as an installed tool of the package, where the library relink evidence admits compilers.
constexpr std::string_view k_core_compiler_lines = R"sh(compiler.path={runtime.tools.standin.path}/
compiler.c.cmd=standin-gcc
compiler.cpp.cmd=standin-g++
compiler.cpp.flags={compiler.flags}
)sh";

// A classic ESP32 layout: the compiler release and the SDK as installed tools beside the Core.
constexpr std::string_view k_tool_compiler_lines = R"sh(compiler.path={runtime.tools.esp-x32.path}/bin/
compiler.c.cmd=xtensa-esp32-elf-gcc
compiler.cpp.cmd=xtensa-esp32-elf-g++
compiler.sdk.path={runtime.tools.esp32-libs.path}
build.extra_flags=-DZARN_FIXTURE_OS_{runtime.os}
compiler.cpp.flags={compiler.flags} {build.extra_flags}
)sh";

// The board text; {0} is the board id, {1} its MCU, {2} its display name and {3} its board macro.
constexpr std::string_view k_boards = R"sh(menu.PartitionScheme=Partition Scheme
{0}.name={2} Dev Module (fixture)
{0}.build.mcu={1}
{0}.build.core=esp32
{0}.build.variant={1}
{0}.build.board={3}
{0}.build.f_cpu=160000000L
{0}.build.flash_size=4MB
{0}.build.partitions=default
{0}.build.custom_bootloader=bootloader
{0}.build.custom_partitions=partitions
{0}.upload.tool=esptool_py
{0}.upload.maximum_size=1310720
{0}.upload.maximum_data_size=327680
{0}.menu.PartitionScheme.default=Default
{0}.menu.PartitionScheme.default.build.partitions=default
)sh";

void write_tool(const fs::path& path, const fs::path& calls_log, std::string_view body) {
    write_tree_file(path, "#!/bin/sh\nZARN_FIXTURE_CALLS_LOG='" + calls_log.string() + "'\n" +
                              std::string(k_prologue) + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

std::size_t Esp32FixtureCore::calls_of(const std::string& tool) const {
    std::ifstream in(calls_log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.starts_with(tool + " ") ? 1 : 0;
    }
    return count;
}

void Esp32FixtureCore::fail_next_link() const {
    write_tree_file(calls_log.string() + ".fail-link", "");
}

Esp32FixtureCore write_esp32_fixture_core(const fs::path& data_folder, const fs::path& calls_log,
                                          const Esp32FixtureShape& shape) {
    const fs::path packages = data_folder / "packages/esp32";
    const fs::path platform = packages / "hardware/esp32" / shape.version;
    const bool classic = shape.board == "esp32";
    const fs::path tools = classic ? packages / "tools/esp-x32/2511/bin" : packages / "tools/standin/1.0.0";
    const std::string prefix = classic ? "xtensa-esp32-elf-" : "standin-";
    write_tree_file(platform / "platform.txt",
                    fmt::format(fmt::runtime(k_platform), shape.version,
                                classic ? k_tool_compiler_lines : k_core_compiler_lines));
    std::string upper = shape.board;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    write_tree_file(platform / "boards.txt",
                    fmt::format(fmt::runtime(k_boards), shape.board, shape.board, upper, upper + "_DEV"));
    write_tree_file(platform / "cores/esp32/Arduino.h",
                    "#pragma once\nvoid setup();\nvoid loop();\nvoid delay(unsigned long);\n");
    write_tree_file(platform / "cores/esp32/main.cpp",
                    "#include \"Arduino.h\"\nint main() { setup(); for (;;) { loop(); } }\n");
    write_tree_file(platform / "cores/esp32/wiring.c", "void delay(unsigned long ms) { (void)ms; }\n");
    write_tree_file(platform / "variants" / shape.board / "pins_arduino.h", "#pragma once\n");
    write_tree_file(platform / "tools/partitions/default.csv", "nvs, data, nvs, 0x9000, 0x5000,\n");
    write_tree_file(platform / "tools/partitions/boot_app0.bin", "standin-boot-app0\n");
    if (classic) {
        write_tree_file(packages / "tools/esp32-libs" / shape.version / "include/sdkconfig.h",
                        "#pragma once\n");
    }
    for (const std::string& compiler : {prefix + "gcc", prefix + "g++"}) {
        write_tool(tools / compiler, calls_log, k_compiler);
    }
    write_tool(tools / "standin-ar", calls_log, k_archiver);
    write_tool(tools / "standin-ld", calls_log, k_linker);
    write_tool(tools / "standin-image", calls_log, k_image_tool);
    write_tool(tools / "standin-size", calls_log, k_size_tool);
    return Esp32FixtureCore{platform, calls_log};
}

json::Value esp32_image_witness_record(std::string_view image) {
    // Every image of the fixture's image tool is long enough for the layout (241 bytes at least).
    const std::size_t n = image.size();
    const auto number = [](std::size_t value) { return json::Value(std::uint64_t{value}); };
    const auto segment = [&](std::size_t offset, std::size_t length) {
        json::Object object;
        object.set("offset", number(offset));
        object.set("length", number(length));
        object.set("sha256", hash::sha256_hex(image.substr(offset, length)));
        return json::Value(std::move(object));
    };
    json::Object recipe;
    recipe.set("elfSha256OffsetArgument", "--elf-sha256-offset 0xb0");
    recipe.set("elfSha256Offset", number(176));
    json::Object mutable_range;
    mutable_range.set("offset", number(176));
    mutable_range.set("length", number(32));
    json::Array segments;
    segments.push_back(segment(0, 176));
    segments.push_back(segment(208, n - 241));
    const std::string validation = hex::to_lower(image.substr(n - 32));
    json::Object footer;
    footer.set("offset", number(n - 33));
    footer.set("length", number(33));
    footer.set("checksumOffset", number(n - 33));
    footer.set("checksum", number(static_cast<unsigned char>(image[n - 33])));
    footer.set("validationHash", validation);
    unsigned char checksum = 0xEF;
    for (const char byte : image.substr(208, n - 241)) {
        checksum ^= static_cast<unsigned char>(byte);
    }
    footer.set("checksumValid", json::Value(checksum == static_cast<unsigned char>(image[n - 33])));
    footer.set("validationHashValid", json::Value(hash::sha256_hex(image.substr(0, n - 32)) == validation));
    json::Object witness;
    witness.set("schemaVersion", number(1));
    witness.set("kind", "esp-application-bin-elf-sha256-offset-v1");
    witness.set("byteLength", number(n));
    witness.set("recipe", json::Value(std::move(recipe)));
    witness.set("mutableRange", json::Value(std::move(mutable_range)));
    witness.set("immutableSegments", json::Value(std::move(segments)));
    witness.set("footer", json::Value(std::move(footer)));
    json::Object record;
    record.set("payloadEquivalenceWitness", json::Value(std::move(witness)));
    return json::Value(std::move(record));
}

Esp32WorkerInstallation write_esp32_worker_installation(const fs::path& root, const fs::path& calls_log) {
    fs::create_directories(root / "bin");
    for (const char* program : {"arduino-cli", "zarn-compile-through"}) {
        fs::copy_file(program_path(program), root / "bin" / program, fs::copy_options::overwrite_existing);
    }
    for (const char* folder : {"module-esptool", "downloads", "product-builds"}) {
        fs::create_directories(root / folder);
    }
    return Esp32WorkerInstallation{root, write_esp32_fixture_core(root / "data", calls_log, k_classic_esp32)};
}

}  // namespace zarn::testing
