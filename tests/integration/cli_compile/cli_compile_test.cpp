// Our compile against Debian's arduino-builder on the same toolchain root, run in simavr, and the
// build folder it leaves for incremental builds and the compilation database.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "engine/build_services/library_shim_folder.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "platform/fs/fd.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");
// The example test walks this as library/examples/sketch, and a library without an examples folder
// adds nothing.
const fs::path k_debian_examples = "/usr/share/arduino/hardware/arduino/avr/libraries";
constexpr std::string_view k_fqbn = "arduino:avr:uno";

// Sends "tick 1", "tick 4", "tick 9", "tick 16" and "tick 25". The flush has to come before cli(),
// since Serial sends from an interrupt and bytes still queued would be lost. Sleeping with
// interrupts off is what makes simavr end instead of running on.
constexpr std::string_view k_serial_sketch = R"(#include <avr/sleep.h>
void setup() {
  Serial.begin(115200);
  for (int i = 1; i <= 5; ++i) {
    Serial.print("tick ");
    Serial.println(i * i);
  }
  Serial.flush();
  cli();
  sleep_cpu();
}
void loop() {}
)";

// The -1 default is not an exit status a finished program can return, so a result that was never
// filled in cannot pass for a success.
struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs one command to its end and collects both streams. The front element is the program, looked
// up by name for tools such as avr-ar, so the list must not be empty.
ToolResult run(const std::vector<std::string>& arguments,
               const std::optional<fs::path>& directory = std::nullopt,
               std::vector<platform::process::EnvironmentEdit> environment = {}) {
    auto command =
        platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()});
    command.working_directory = directory;
    command.environment = std::move(environment);
    auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    if (!output) {
        // A failed launch is reported as a result too: the message lands in `err`, where the
        // tests' failure output prints it.
        return {-1, "", output.error().message};
    }
    return {output->status, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
}

// Creates the folders above the file first, so tests can name a library's src/detail file without
// preparing its tree.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    write_file(path, text);
}

// The data bytes of an Intel HEX image.
std::size_t hex_image_size(const fs::path& file) {
    // A record is ":LLAAAATT" followed by data and a checksum: two hex digits of length, four of
    // address, two of type. For ":100000000C94..." the type at offset 7 is "00" and the length
    // "10" is hexadecimal, which adds 16 bytes. The end record ":00000001FF" has type "01" and
    // adds nothing.
    std::size_t total = 0;
    const std::string text = read_file(file);
    std::size_t position = 0;
    while ((position = text.find(':', position)) != std::string::npos) {
        if (text.compare(position + 7, 2, "00") == 0) {
            total += std::stoul(text.substr(position + 1, 2), nullptr, 16);
        }
        // One step past the colon is enough to find the next record, as a colon does not occur
        // inside one.
        ++position;
    }
    return total;
}

// Lines of verbose output that compile one translation unit into an object.
std::vector<std::string> object_compiles(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t end = output.find('\n', position);
        end = end == std::string::npos ? output.size() : end;
        const std::string line = output.substr(position, end - position);
        // A discovery run may have both flags, and a link has no -c, so the three conditions
        // together leave the compiles. Only verbose builds print such lines; for other output the
        // result is empty, which a caller must not mistake for "nothing was compiled".
        if (line.find(" -c ") != std::string::npos && line.find(" -E ") == std::string::npos &&
            line.ends_with(".o")) {
            lines.push_back(line);
        }
        position = end + 1;
    }
    return lines;
}

// Each test gets its own temporary folder with sketches, user libraries, cache and configuration
// in it. Tests vary the cache by calling configure between compiles; the compile calls themselves
// only name the file, so a change takes effect from the next one on.
class CliCompile : public ::testing::Test {
protected:
    void SetUp() override {
        // As a fatal failure in SetUp it keeps the test body from running against a toolchain root
        // that is not there.
        ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
        configure(avr_fixture_root(), m_temp / "cache");
    }

    // The configuration of the next compiles: its toolchain root and build cache.
    void configure(const fs::path& data, const fs::path& cache, const std::vector<fs::path>& extra = {}) {
        // The user folder stays in the test's temporary folder whatever the data and cache folders
        // are, so tests install libraries by writing below m_temp/user/libraries.
        std::string text = fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                                       data.string(), (m_temp / "user").string(), cache.string());
        if (!extra.empty()) {
            // Continues build_cache by its indentation and is left out altogether for an empty
            // list. The folders are written in the order given.
            text += "  extra_paths:\n";
            for (const fs::path& folder : extra) {
                text += fmt::format("    - {}\n", folder.string());
            }
        }
        write_text(m_config, text);
    }

    ToolResult compile(const fs::path& sketch, const fs::path& build, std::vector<std::string> extra = {},
                       std::vector<platform::process::EnvironmentEdit> environment = {},
                       std::vector<std::string> launcher = {}) {
        // With the launcher {"setpriv", "--"} the command is setpriv -- arduino-cli --config-file
        // ...; without one the CLI is the front element that run starts.
        std::vector<std::string> arguments = launcher;
        arguments.push_back(k_cli.string());
        for (std::string& argument : compile_arguments(sketch, build, std::move(extra))) {
            arguments.push_back(std::move(argument));
        }
        return run(arguments, std::nullopt, std::move(environment));
    }

    // Our arduino-cli's arguments for a compile of `sketch` into `build`.
    std::vector<std::string> compile_arguments(const fs::path& sketch, const fs::path& build,
                                               std::vector<std::string> extra = {}) const {
        // --config-file precedes the subcommand and the sketch folder comes last. The tests'
        // options go between, after the defaults, so `{"--jobs", "2"}` follows "--jobs 4" and the
        // tests count on the later value.
        std::vector<std::string> arguments{"--config-file",
                                           m_config.string(),
                                           "compile",
                                           "--jobs",
                                           "4",
                                           "--discovery-timeout",
                                           "100ms",
                                           "-b",
                                           std::string(k_fqbn),
                                           "--build-path",
                                           build.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("--no-color");
        arguments.push_back(sketch.string());
        return arguments;
    }

    // Debian's arduino-builder on the same root; its own platform file adds the ctags recipe. `prefs`
    // are "key=value" properties.
    ToolResult reference_build(const fs::path& sketch, const fs::path& build,
                               const std::vector<std::string>& prefs = {}) {
        // The folder is made here because arduino-builder is handed it as an existing place,
        // whereas our CLI is given paths that need not exist yet.
        fs::create_directories(build);
        const fs::path packages = avr_fixture_root() / "packages";
        std::vector<std::string> arguments{"arduino-builder", "-hardware", "/usr/share/arduino-builder",
                                           "-hardware", packages.string(), "-tools",
                                           (packages / "arduino" / "tools").string(), "-fqbn",
                                           std::string(k_fqbn), "-build-path", build.string()};
        for (const std::string& pref : prefs) {
            // `-prefs` is repeated for each property; our CLI takes the same strings after
            // --build-property.
            arguments.insert(arguments.end(), {"-prefs", pref});
        }
        arguments.push_back((sketch / (sketch.filename().string() + ".ino")).string());
        return run(arguments);
    }

    fs::path sketch(std::string_view name, std::string_view code) {
        const fs::path folder = m_temp / "sketches" / name;
        // Folder and main tab share the name, which is the rule both tools use to find the main
        // tab. Calling this again with the same name overwrites the tab and leaves the folder's
        // other files.
        write_text(folder / (std::string(name) + ".ino"), code);
        return folder;
    }

    // Has to be declared before m_config, whose initializer already uses it.
    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
};

// Compares sizes rather than bytes: link-time optimisation and link order may shift code a little
// between the two tools. The comparison goes through the HEX image, so it counts what would be
// flashed and not the size of a file that also holds debugging data.
TEST_F(CliCompile, EveryDebianExampleBuildsLikeArduinoBuilder) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    std::vector<fs::path> sketches{
        sketch("blink",
               "void setup() { pinMode(13, OUTPUT); }\n"
               "void loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n")};
    for (const auto& library : fs::directory_iterator(k_debian_examples)) {
        if (fs::is_directory(library.path() / "examples")) {
            for (const auto& example : fs::directory_iterator(library.path() / "examples")) {
                sketches.push_back(example.path());
            }
        }
    }
    // Guards the walk above: if the examples folder held next to nothing, the loop below would
    // pass without testing much.
    ASSERT_GT(sketches.size(), 10U);
    // Both builds of a sketch run on a worker; a few sketches at a time keep the test short.
    const auto build_both = [this](const fs::path& folder) {
        const std::string name = folder.filename().string();
        // The two build folders differ only in "ours" and "theirs", so the results can be found
        // again by the sketch's name. Two jobs each keep four concurrent sketches from starting
        // sixteen compilers of ours.
        return std::pair{compile(folder, m_temp / "ours" / name, {"--jobs", "2"}),
                         reference_build(folder, m_temp / "theirs" / name)};
    };
    constexpr std::size_t k_parallel_sketches = 4;
    for (std::size_t first = 0; first < sketches.size(); first += k_parallel_sketches) {
        std::vector<std::future<std::pair<ToolResult, ToolResult>>> builds;
        // With 10 sketches the batches are 0 to 3, 4 to 7 and 8 to 9; min cuts the last one short.
        const std::size_t end = std::min(sketches.size(), first + k_parallel_sketches);
        for (std::size_t index = first; index < end; ++index) {
            // The futures come from std::async, so their destructors wait. If an ASSERT below
            // returns early, the remaining builds still finish before the fixture's temporary
            // folder goes away under them.
            builds.push_back(std::async(std::launch::async, build_both, sketches[index]));
        }
        for (std::size_t index = first; index < end; ++index) {
            SCOPED_TRACE(sketches[index].string());
            const std::string name = sketches[index].filename().string();
            // `builds` starts anew with each batch, so sketch 5 of the batch that begins at 4 is
            // element 1.
            const auto [built, reference] = builds[index - first].get();
            ASSERT_EQ(built.status, 0) << built.out << built.err;
            EXPECT_NE(built.out.find("Sketch uses "), std::string::npos);
            EXPECT_NE(built.out.find("Used platform Version Path\narduino:avr"), std::string::npos)
                << built.out;
            ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
            // Signed, because the difference taken below may be negative and would wrap around as
            // std::size_t.
            const auto our_size =
                static_cast<long>(hex_image_size(m_temp / "ours" / name / (name + ".ino.hex")));
            const auto their_size =
                static_cast<long>(hex_image_size(m_temp / "theirs" / name / (name + ".ino.hex")));
            // Two images that both came out empty would agree, so ours must hold data before the
            // sizes are compared.
            EXPECT_GT(our_size, 0);
            EXPECT_LE(std::abs(our_size - their_size), 16) << our_size << " vs " << their_size;
        }
    }
}

// Checks behaviour where the size comparison cannot: both ELF files run in the simulator and must
// send the same characters.
TEST_F(CliCompile, SerialOutputInSimavrMatchesArduinoBuilder) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    ZARN_REQUIRE_TOOL("simavr");
    const fs::path folder = sketch("ticks", k_serial_sketch);
    ASSERT_EQ(compile(folder, m_temp / "ours").status, 0);
    ASSERT_EQ(reference_build(folder, m_temp / "theirs").status, 0);
    const auto uart = [](const fs::path& elf) {
        const ToolResult simulated = run({"simavr", "-m", "atmega328p", "-f", "16000000", elf.string()});
        // Both streams are joined so that it does not matter on which of them the simulator writes
        // the UART text.
        std::string text = simulated.out + simulated.err;
        // simavr colours each UART line; only the characters the sketch sent count.
        for (const std::string_view code : {"\x1b[32m", "\x1b[0m"}) {
            for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code)) {
                text.erase(at, code.size());
            }
        }
        // Cuts right after "tick 25", which is 7 characters long, so what the simulator prints
        // when it ends is not compared. If the text is missing, npos + 7 wraps to 6 and at most
        // six characters remain; the search for "tick 25" below then fails.
        return text.substr(0, text.find("tick 25") + 7);
    };
    const std::string ours = uart(m_temp / "ours" / "ticks.ino.elf");
    EXPECT_NE(ours.find("tick 1"), std::string::npos) << ours;
    EXPECT_NE(ours.find("tick 25"), std::string::npos) << ours;
    EXPECT_EQ(ours, uart(m_temp / "theirs" / "ticks.ino.elf"));
}

// The platform's flags without link-time optimisation, which would otherwise hide the link order.
const std::vector<std::string> k_without_lto{
    "compiler.c.flags=-c -g -Os {compiler.warning_flags} -std=gnu11 -ffunction-sections -fdata-sections -MMD",
    "compiler.c.elf.flags={compiler.warning_flags} -Os -g -Wl,--gc-sections",
    "compiler.S.flags=-c -g -x assembler-with-cpp -MMD",
    "compiler.cpp.flags=-c -g -Os {compiler.warning_flags} -std=gnu++11 -fpermissive -fno-exceptions "
    "-ffunction-sections -fdata-sections -fno-threadsafe-statics -Wno-error=narrowing -MMD "
    "-DDECIMAL_DIG=__DECIMAL_DIG__"};

TEST_F(CliCompile, AMultiFileSketchLinksToTheFirmwareArduinoBuilderLinks) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    // Files whose names sort before and after the main tab's, and one below src/.
    const fs::path folder = sketch("Multi",
                                   "#include \"parts.h\"\n"
                                   "void setup() { Serial.begin(9600); Serial.println(twice(21) + zeta()); }\n"
                                   "void loop() { Serial.println(inner()); }\n");
    write_text(folder / "parts.h", "int twice(int x);\nint zeta();\nint inner();\n");
    // Here and in the next two files a volatile static keeps the compiler from folding the
    // function to a constant, so each object brings code and data whose place in the image depends
    // on the link order.
    write_text(folder / "Alpha.cpp", "int twice(int x) { static volatile int k = 2; return x * k; }\n");
    write_text(folder / "Zeta.cpp", "int zeta() { static volatile int z = 7; return z; }\n");
    write_text(folder / "src" / "inner.cpp", "int inner() { static volatile int i = 3; return i + 1; }\n");
    std::vector<std::string> properties;
    for (const std::string& property : k_without_lto) {
        // Our CLI needs the option name before each property, while reference_build adds its own,
        // so the bare list goes to it unchanged.
        properties.insert(properties.end(), {"--build-property", property});
    }
    const ToolResult ours = compile(folder, m_temp / "ours", properties);
    ASSERT_EQ(ours.status, 0) << ours.out << ours.err;
    const ToolResult theirs = reference_build(folder, m_temp / "theirs", k_without_lto);
    ASSERT_EQ(theirs.status, 0) << theirs.out << theirs.err;
    // Byte for byte, as only the same order of objects gives the same addresses. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing two whole images.
    EXPECT_TRUE(read_file(m_temp / "ours" / "Multi.ino.hex") == read_file(m_temp / "theirs" / "Multi.ino.hex"));
}

TEST_F(CliCompile, SketchTabsWithAByteOrderMarkOrThePdeExtensionBuild) {
    constexpr std::string_view k_bom = "\xEF\xBB\xBF";
    // setup calls later(), which is defined in the other tab, so the build works only if both tabs
    // are merged and a prototype is generated.
    const std::string setup = "void setup() { Serial.begin(9600); Serial.println(later()); }\n";
    const std::string tab = "int later() { return 42; }\nvoid loop() {}\n";
    const fs::path plain = sketch("Marked", setup);
    write_text(plain / "later.ino", tab);
    // The same sketch without marks is the reference; it has to be built before the tabs are
    // overwritten in place.
    ASSERT_EQ(compile(plain, m_temp / "plain").status, 0);
    const std::string plain_hex = read_file(m_temp / "plain" / "Marked.ino.hex");

    // Editors on Windows save both tabs with a byte-order mark; the firmware is the same.
    write_text(plain / "Marked.ino", std::string(k_bom) + setup);
    write_text(plain / "later.ino", std::string(k_bom) + tab);
    const ToolResult marked = compile(plain, m_temp / "marked");
    ASSERT_EQ(marked.status, 0) << marked.out << marked.err;
    EXPECT_TRUE(read_file(m_temp / "marked" / "Marked.ino.hex") == plain_hex);

    // An old sketch with .pde tabs builds and is told to rename them.
    const fs::path old_folder = m_temp / "sketches" / "Oldie";
    write_text(old_folder / "Oldie.pde", setup);
    write_text(old_folder / "later.pde", tab);
    const ToolResult old = compile(old_folder, m_temp / "old");
    ASSERT_EQ(old.status, 0) << old.out << old.err;
    // The warning lists the main tab first and the other tab after it, each with its full path on
    // a line of its own.
    EXPECT_NE(old.err.find("Sketches with .pde extension are deprecated, please rename the following files "
                           "to .ino:\n" +
                           (old_folder / "Oldie.pde").string() + "\n" + (old_folder / "later.pde").string() +
                           "\n"),
              std::string::npos)
        << old.err;
    // The renamed-files advice must not appear for .ino tabs; the byte-order mark alone is no
    // reason for it.
    EXPECT_EQ(marked.err.find(".pde"), std::string::npos) << marked.err;
}

// The firmware files a build leaves, by name.
std::map<std::string, std::string> firmware(const fs::path& build, std::string_view sketch) {
    std::map<std::string, std::string> files;
    for (const char* suffix : {".hex", ".eep", ".with_bootloader.hex", ".with_bootloader.bin"}) {
        const std::string name = std::string(sketch) + ".ino" + suffix;
        // The marker makes a file that one build lacks count as a difference. Two builds that both
        // lack it still compare equal, so tests also check the exit status.
        files[name] = fs::exists(build / name) ? read_file(build / name) : "missing";
    }
    return files;
}

// `text` with every mention of the build folder `build` as "BUILD".
std::string with_build_named(std::string text, const fs::path& build) {
    // The search begins again at the front after each replacement and ends since "BUILD" cannot
    // contain an absolute folder path.
    for (std::size_t at; (at = text.find(build.string())) != std::string::npos;) {
        text.replace(at, build.string().size(), "BUILD");
    }
    return text;
}

// Looks for "/core/", the folder of the build's core objects. The source path has
// "/cores/arduino/" and does not match, so a core given as an include folder of the sketch's
// compile is not taken for a compile of the core.
bool compiles_core(const std::string& verbose_output) {
    const auto compiles = object_compiles(verbose_output);
    return std::any_of(compiles.begin(), compiles.end(),
                       [](const std::string& line) { return line.find("/core/") != std::string::npos; });
}

// A verbose build that took its core from the cores of `cache` instead of compiling it.
void expect_core_from(const ToolResult& result, const fs::path& cache) {
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // Both checks are needed: no core compile alone would also fit a build that reused objects in
    // its own folder, and the message tells which cache the archive came from.
    EXPECT_FALSE(compiles_core(result.out)) << result.out;
    EXPECT_NE(result.out.find("Using precompiled core: " + (cache / "cores").string()), std::string::npos)
        << result.out;
}

// Goes through the life of one cache entry: compiled and stored, used from a second folder,
// damaged and replaced, and removed by "cache clean". The steps depend on each other, since all
// compiles share one cache.
TEST_F(CliCompile, ANewBuildFolderTakesTheCachedCoreAndGivesTheSameFirmware) {
    const fs::path folder = sketch("ticks", k_serial_sketch);
    const ToolResult full = compile(folder, m_temp / "full", {"--verbose"});
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_TRUE(compiles_core(full.out));
    // One archiver run holds every core object, in the order they were compiled.
    const ToolResult members = run({"avr-ar", "t", (m_temp / "full" / "core" / "core.a").string()});
    ASSERT_EQ(members.status, 0) << members.err;
    std::string expected;
    // The compilation database lists the compiles in order, so the expected member list can be
    // built from its rows.
    const auto rows = json::parse(read_file(m_temp / "full" / "compile_commands.json"));
    ASSERT_TRUE(rows);
    for (const json::Value& row : rows->as_array()) {
        const auto& arguments = row.as_object().find("arguments")->as_array();
        // The element after "-o" is the object. Rows of the sketch and of libraries have objects
        // outside /core/ and are passed over.
        const std::string object =
            (std::find(arguments.begin(), arguments.end(), json::Value("-o")) + 1)->as_string();
        if (object.find("/core/") != std::string::npos) {
            expected += fs::path(object).filename().string() + "\n";
        }
    }
    // An empty expectation would match an empty archive listing, so the list must be of some
    // length first.
    EXPECT_GT(expected.size(), 100U);
    EXPECT_EQ(members.out, expected);

    expect_core_from(compile(folder, m_temp / "second", {"--verbose"}), m_temp / "cache");
    EXPECT_TRUE(firmware(m_temp / "second", "ticks") == firmware(m_temp / "full", "ticks"));

    // A damaged entry is not used: the core is compiled again and the entry replaced.
    fs::path archive;
    // Both builds used the same core, so the folder holds one entry and the loop ends with its
    // path.
    for (const auto& entry : fs::directory_iterator(m_temp / "cache" / "cores")) {
        archive = entry.path() / "core.a";
    }
    // Half an archive still exists under the right name, so only a check of its content can tell
    // that it is unusable.
    fs::resize_file(archive, fs::file_size(archive) / 2);
    const ToolResult damaged = compile(folder, m_temp / "third", {"--verbose"});
    ASSERT_EQ(damaged.status, 0) << damaged.out << damaged.err;
    EXPECT_TRUE(compiles_core(damaged.out));
    EXPECT_TRUE(firmware(m_temp / "third", "ticks") == firmware(m_temp / "full", "ticks"));
    // Reading the same path again shows that the entry was replaced where it was, not just passed
    // over.
    EXPECT_TRUE(read_file(archive) == read_file(m_temp / "third" / "core" / "core.a"));

    // "cache clean" empties the build cache too.
    ASSERT_EQ(run({k_cli.string(), "--config-file", m_config.string(), "cache", "clean"}).status, 0);
    EXPECT_FALSE(fs::exists(m_temp / "cache" / "cores"));
}

// The core cache of a configuration that names none: below each instance's own data folder, never
// "arduino" in the temporary folder every user shares. As root a second user runs the other instance.
TEST_F(CliCompile, TheDefaultCoreCacheIsEachInstancesOwn) {
    const fs::path folder = sketch("shared", k_serial_sketch);
    const fs::path shared_temp = m_temp / "tmp";
    fs::create_directories(shared_temp);
    // World-writable with the sticky bit, the usual mode of /tmp, so that both users could create
    // a shared cache folder in it.
    fs::permissions(shared_temp, fs::perms::all | fs::perms::sticky_bit);
    constexpr uid_t k_other_user = 47613;
    struct Instance {
        fs::path home;
        uid_t uid;
        std::vector<std::string> launcher;
    };
    // The first instance runs as the current user without a launcher; the second differs in its
    // home and, where the rights allow it, in its user.
    std::vector<Instance> instances{{m_temp / "first", ::geteuid(), {}}};
    // Only root can switch users. The temporary folder is opened for passing through (0711), as
    // the other user has to reach its home, the sketch and the configuration below it but need not
    // list the folder.
    if (::geteuid() == 0) {
        ::chmod(m_temp.path().c_str(), 0711);
        const std::string id = std::to_string(k_other_user);
        // setpriv changes user and group, drops the supplementary groups and then becomes the
        // command after "--", which compile appends.
        instances.push_back(
            {m_temp / "second", k_other_user, {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"}});
    } else {
        instances.push_back({m_temp / "second", ::geteuid(), {}});
    }
    for (const Instance& instance : instances) {
        SCOPED_TRACE(instance.home.string());
        const fs::path data = instance.home / "data";
        fs::create_directories(data);
        // The platform and tools are linked in, so each instance has a data folder of its own
        // without a copy of the toolchain.
        fs::create_directory_symlink(avr_fixture_root() / "packages", data / "packages");
        for (const fs::path& owned : {instance.home, data}) {
            // The CLI of the other user creates its cache and build folder here, so both folders
            // must be its own before it starts.
            ASSERT_EQ(::chown(owned.c_str(), instance.uid, instance.uid), 0);
        }
        // The build_cache section is present but has no path, so the default location applies
        // although the section is not empty.
        write_text(m_config, fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  ttl: 87600h\n",
                                         data.string(), (instance.home / "user").string()));
        // Every variable that could lead to a user folder points into this instance's home, and
        // TMPDIR to the shared folder, so a default taken from any of them would show.
        const ToolResult built = compile(folder, instance.home / "build", {"--verbose"},
                                         {{"HOME", instance.home.string()},
                                          {"XDG_DATA_HOME", (instance.home / "share").string()},
                                          {"XDG_CACHE_HOME", (instance.home / "cache").string()},
                                          {"TMPDIR", shared_temp.string()}},
                                         instance.launcher);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        // Each compiled a core of its own: the second one's cache holds nothing of the first one's.
        EXPECT_TRUE(compiles_core(built.out)) << built.out;
        const fs::path cache = data / "build_cache";
        ASSERT_TRUE(fs::is_directory(cache / "cores")) << built.out;
        struct stat status {};
        // lstat looks at the path itself, so a link in the cache's place would be judged by its
        // own owner and mode and not by its target's.
        ASSERT_EQ(::lstat(cache.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, instance.uid);
        // 077 masks the rights of group and others: mode 0700 gives 0, while 0755 would give 055
        // and fail.
        EXPECT_EQ(status.st_mode & 077, 0U);
    }
    EXPECT_FALSE(fs::exists(shared_temp / "arduino"));
}

// The first build fills the usual cache; then the cache in use becomes a new one and the filled
// one is only an extra folder. A folder that does not exist stands before it in the list and must
// not end the search.
TEST_F(CliCompile, AnExtraCacheFolderServesTheCoreTheCacheLacks) {
    const fs::path folder = sketch("extra", k_serial_sketch);
    ASSERT_EQ(compile(folder, m_temp / "first").status, 0);
    configure(avr_fixture_root(), m_temp / "own cache", {m_temp / "missing", m_temp / "cache"});
    expect_core_from(compile(folder, m_temp / "second", {"--verbose"}), m_temp / "cache");
    EXPECT_TRUE(firmware(m_temp / "second", "extra") == firmware(m_temp / "first", "extra"));
}

// A cached core may be used only for the same options and the same core sources. The test changes
// the first by the cpu option and the second by editing a file.
TEST_F(CliCompile, OtherBoardOptionsAndChangedCoreFilesGetACoreOfTheirOwn) {
    // A toolchain root of this test: its own copy of the platform, the fixture's tools.
    const fs::path data = m_temp / "data";
    const fs::path packages = avr_fixture_root() / "packages" / "arduino";
    fs::create_directories(data / "packages" / "arduino");
    // The platform is copied because a file in it is edited below; the tools are only read, so a
    // link is enough.
    fs::copy(packages / "hardware", data / "packages" / "arduino" / "hardware", fs::copy_options::recursive);
    fs::create_directory_symlink(packages / "tools", data / "packages" / "arduino" / "tools");
    configure(data, m_temp / "cache");
    const fs::path folder = sketch("pro", "void setup() { pinMode(13, OUTPUT); }\nvoid loop() {}\n");
    // Returns whether the core was compiled. Each call needs a new `name`, since in a used build
    // folder the core could be current without any cache.
    const auto build = [&](std::string_view fqbn, std::string_view name) {
        const ToolResult result = compile(folder, m_temp / name, {"--verbose", "-b", std::string(fqbn)});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return compiles_core(result.out);
    };
    EXPECT_TRUE(build("arduino:avr:pro:cpu=16MHzatmega328", "fast"));
    EXPECT_TRUE(build("arduino:avr:pro:cpu=8MHzatmega328", "slow"));
    // Same options as the first build after another variant was stored: the 8 MHz core must not
    // have pushed out or replaced the 16 MHz one.
    EXPECT_FALSE(build("arduino:avr:pro:cpu=16MHzatmega328", "fast_again"));
    fs::path wiring;
    // The recursive walk does not follow directory links, so it covers the copied platform and not
    // the linked tools.
    for (const auto& entry : fs::recursive_directory_iterator(data / "packages")) {
        if (entry.path().filename() == "wiring.c") {
            wiring = entry.path();
        }
    }
    ASSERT_FALSE(wiring.empty());
    // The added global changes the file's content without breaking the compile, so the build can
    // still succeed with a core of its own.
    write_text(wiring, read_file(wiring) + "\nint zarn_changed_core;\n");
    EXPECT_TRUE(build("arduino:avr:pro:cpu=16MHzatmega328", "changed_core"));
}

// All three builds start on an empty cache and may each compile and publish the same core. None
// may fail because another one was faster.
TEST_F(CliCompile, BuildsSharingTheCacheAtOnceAllSucceed) {
    const fs::path folder = sketch("shared", k_serial_sketch);
    std::vector<std::future<ToolResult>> builds;
    for (int i = 0; i < 3; ++i) {
        // `i` is copied since the loop goes on changing it; folder and fixture are taken by
        // reference and outlive the futures.
        builds.push_back(std::async(std::launch::async, [&, i] {
            return compile(folder, m_temp / fmt::format("build_{}", i), {"--jobs", "2"});
        }));
    }
    for (auto& build : builds) {
        const ToolResult result = build.get();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    }
    // A fourth build in a new folder shows that the publications left one usable entry, and its
    // firmware must match what each concurrent build made.
    const ToolResult after = compile(folder, m_temp / "after", {"--verbose"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_FALSE(compiles_core(after.out));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(firmware(m_temp / fmt::format("build_{}", i), "shared") ==
                    firmware(m_temp / "after", "shared"));
    }
}

// The names in a cache's cores folder: entries, and what publications stage beside them.
std::set<std::string> cache_cores(const fs::path& cache) {
    std::set<std::string> names;
    // Needs an existing cores folder, as the iterator throws without one. Names that begin with a
    // dot are kept in the set; callers tell staging from entries by that dot.
    for (const auto& entry : fs::directory_iterator(cache / "cores")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A first build killed once its core's publication has begun: an entry it left is whole, so the next
// build in a new folder takes it; without one the next build compiles the core. Either way the firmware
// is that of a build never killed, and the cache keeps nothing the killed build staged.
TEST_F(CliCompile, AFirstBuildKilledWhilePublishingItsCoreLeavesTheCacheWholeOrEmpty) {
    const fs::path folder = sketch("killed", k_serial_sketch);
    const fs::path cache = m_temp / "cache";
    // The cores folder is there before the build, so that the staging folder is seen when it appears.
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    // Made with the rights of its owner only, as the cache folder above it.
    ASSERT_EQ(::mkdir((cache / "cores").c_str(), 0700), 0);
    const platform::fs::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.valid());
    // The watch is set before the child is spawned, so no creation can be missed between the two.
    ASSERT_GE(::inotify_add_watch(watch.get(), (cache / "cores").c_str(), IN_CREATE), 0);
    auto command =
        platform::process::make_command(k_cli.string(), compile_arguments(folder, m_temp / "killed"));
    // Nothing reads the child's output while the loop below waits, so it is discarded and cannot
    // hold the build up.
    command.stdout_mode = platform::process::StreamMode::discard;
    auto killed = platform::process::ChildProcess::spawn(command);
    ASSERT_TRUE(killed.has_value());
    bool staging = false;
    // Ends at the first staging name or when the build is known to have ended, whichever comes
    // first; the assertion after the loop tells the two apart.
    while (!staging && !killed->known_status()) {
        pollfd ready{watch.get(), POLLIN, 0};
        // After 100 ms without an event the child is checked instead, so a build that ends without
        // publishing does not leave the loop waiting.
        if (::poll(&ready, 1, 100) <= 0) {
            ASSERT_TRUE(killed->try_wait());
            continue;
        }
        alignas(inotify_event) char events[4096];
        const ssize_t size = ::read(watch.get(), events, sizeof events);
        // One read can return several events of different length. Each is a 16-byte header and
        // `len` bytes of padded name, so an event with a 32-byte name moves `at` by 48. A failed
        // read gives a negative size and the loop is not entered.
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Once set, `staging` stays set for the rest of the batch. An event with `len` 0 has
            // no name to look at.
            staging = staging || (event->len > 0 && std::string_view(event->name).starts_with(".publish-"));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ASSERT_TRUE(staging) << "the build ended without publishing its core";
    ASSERT_TRUE(killed->kill());
    // Waiting for the killed child ends its writes, so the listing that follows sees the final
    // state of the folder.
    ASSERT_TRUE(killed->wait());

    std::set<std::string> entries;
    for (const std::string& name : cache_cores(cache)) {
        if (!name.starts_with('.')) {
            entries.insert(name);
        }
    }
    // The kill may come before or after the entry gets its final name, so none or one are both
    // right; the branch below checks the outcome that fits.
    ASSERT_LE(entries.size(), 1U);
    const ToolResult next = compile(folder, m_temp / "next", {"--verbose"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    if (entries.empty()) {
        EXPECT_TRUE(compiles_core(next.out)) << next.out;
    } else {
        expect_core_from(next, cache);
    }
    // By now the next build has either used the entry or stored one, and what the killed build had
    // staged must be gone.
    const std::set<std::string> after = cache_cores(cache);
    ASSERT_EQ(after.size(), 1U) << "only the entry stays";
    EXPECT_FALSE(after.begin()->starts_with('.')) << *after.begin();
    expect_core_from(compile(folder, m_temp / "third", {"--verbose"}), cache);

    // A new cache makes the reference compile its own core, so the comparison does not rest on an
    // archive the killed build may have left.
    configure(avr_fixture_root(), m_temp / "reference cache");
    ASSERT_EQ(compile(folder, m_temp / "reference").status, 0);
    EXPECT_TRUE(firmware(m_temp / "next", "killed") == firmware(m_temp / "reference", "killed"));
    EXPECT_TRUE(firmware(m_temp / "third", "killed") == firmware(m_temp / "reference", "killed"));
}

// A cache on a disk that fills during the core's publication: the build ends as it would without the
// cache and the cache keeps nothing of the core. Root has no small disk of its own, so the cache is a
// small tmpfs mounted in a mount namespace of the build's own, where the cache is also listed.
TEST_F(CliCompile, ADiskThatFillsDuringThePublicationLeavesNoEntryAndTheBuildAsWithoutTheCache) {
    const fs::path folder = sketch("full", k_serial_sketch);
    const fs::path cache = m_temp / "small cache";
    fs::create_directories(cache);
    // Room for the build's other files in the cache, a fifth of the core's objects and archive.
    const std::string script =
        "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$0\" || exit 1; echo mounted; \"$@\"; status=$?; "
        "echo cores:; ls -A \"$0/cores\"; exit $status";
    configure(avr_fixture_root(), cache);
    const ToolResult full =
        compile(folder, m_temp / "full", {"--verbose"}, {},
                {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, cache.string()});
    // The script prints "mounted" before the build starts. Without that line unshare or mount was
    // refused, and the test says nothing about the cache.
    if (!full.out.starts_with("mounted\n")) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << full.err;
    }
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_NE(full.out.find("The core was not stored in the build cache: "), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("No space left on device"), std::string::npos) << full.out;
    // The listing is the last output, so ending right after the "cores:" line means that no name
    // followed it.
    EXPECT_TRUE(full.out.ends_with("\ncores:\n")) << full.out.substr(full.out.rfind("Sketch uses"));

    configure(avr_fixture_root(), m_temp / "cache");
    const ToolResult reference = compile(folder, m_temp / "reference");
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    EXPECT_TRUE(firmware(m_temp / "full", "full") == firmware(m_temp / "reference", "full"));
}

// Detection may run preprocessors ahead on several jobs, but the libraries and the cache document
// must come out as with one job.
TEST_F(CliCompile, LibraryDetectionFindsTheSameLibrariesAtAnyJobCount) {
    // Alpha needs Gamma and Beta needs Delta: what runs ahead of Alpha's detection is run again once
    // Gamma's folder joins the includes.
    const fs::path libraries = m_temp / "user" / "libraries";
    const std::map<std::string, std::pair<std::string, std::string>> sources{
        {"Alpha", {"#include <Gamma.h>\nint alpha() { return gamma_value() + 1; }\n", "int alpha();\n"}},
        {"Beta", {"#include <Delta.h>\nint beta() { return delta_value() + 2; }\n", "int beta();\n"}},
        {"Gamma", {"int gamma_value() { return 3; }\n", "int gamma_value();\n"}},
        {"Delta", {"int delta_value() { return 4; }\n", "int delta_value();\n"}},
    };
    for (const auto& [name, code] : sources) {
        write_text(libraries / name / "library.properties",
                   "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".cpp"), code.first);
        // A second source in each library gives the parallel runs more files to work on while the
        // include folders still grow.
        write_text(libraries / name / "src" / (name + "_more.cpp"),
                   "#include <" + name + ".h>\nint " + name + "_more;\n");
        write_text(libraries / name / "src" / (name + ".h"), code.second);
    }
    const fs::path folder =
        sketch("chain",
               "#include <Alpha.h>\n#include <Beta.h>\nvoid setup() { alpha(); beta(); }\nvoid loop() {}\n");
    std::vector<std::string> tables;
    std::vector<std::string> caches;
    for (const char* jobs : {"1", "8"}) {
        const fs::path build = m_temp / (std::string("jobs") + jobs);
        // This later --jobs overrides the default 4 of compile_arguments.
        const ToolResult built = compile(folder, build, {"--jobs", jobs});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        // Cuts the table from its heading on, which leaves out output that names the build folder.
        tables.push_back(built.out.substr(built.out.find("Used library")));
        caches.push_back(with_build_named(read_file(build / "includes.cache"), build));
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(caches[0], caches[1]);
    // Alpha and Beta are named by the sketch and come first; Gamma and Delta are reached only from
    // their sources, in that same order.
    EXPECT_LT(tables[0].find("Alpha"), tables[0].find("Beta"));
    EXPECT_LT(tables[0].find("Beta"), tables[0].find("Gamma"));
    EXPECT_LT(tables[0].find("Gamma"), tables[0].find("Delta"));
}

// Three new build folders on one cache: the first discovers, the second follows what the first
// stored, and the third must notice that a library source has changed in between.
TEST_F(CliCompile, ANewBuildFolderFollowsTheLibrariesAnotherFoundUntilALibraryTreeChanges) {
    const fs::path libraries = m_temp / "user" / "libraries";
    const auto library = [&](const std::string& name, const std::string& source) {
        write_text(libraries / name / "library.properties", "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".cpp"), source);
        write_text(libraries / name / "src" / (name + ".h"), "int " + name + "_value();\n");
    };
    library("Alpha", "#include <Gamma.h>\nint Alpha_value() { return Gamma_value() + 1; }\n");
    library("Gamma", "int Gamma_value() { return 3; }\n");
    library("Delta", "int Delta_value() { return 4; }\n");
    const fs::path folder = sketch("shared", "#include <Alpha.h>\nvoid setup() { Alpha_value(); }\nvoid loop() {}\n");
    // Only library trees whose files settled before the discovery are kept for other build folders.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const fs::path alpha = libraries / "Alpha" / "src" / "Alpha.cpp";
    // Alpha.cpp is the file whose includes matter, so this line for it is the sign that a
    // discovery was followed.
    const std::string followed = "Using cached library dependencies for file: " + alpha.string();

    const ToolResult first = compile(folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // The cache is empty at first, so a followed line here would mean that the text checked below
    // does not prove anything.
    EXPECT_EQ(first.out.find(followed), std::string::npos);
    const ToolResult second = compile(folder, m_temp / "second", {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(followed), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Gamma"), std::string::npos);

    // Alpha now needs Delta too: the next build folder discovers again and finds it.
    write_text(alpha, "#include <Gamma.h>\n#include <Delta.h>\nint Alpha_value() { return Gamma_value() + Delta_value(); }\n");
    const ToolResult third = compile(folder, m_temp / "third", {"-v"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(third.out.find(followed), std::string::npos) << third.out;
    // The cache document must name Delta, which shows that discovery really ran again and did not
    // just drop the message.
    EXPECT_NE(read_file(m_temp / "third" / "includes.cache").find("Delta"), std::string::npos);
}

// A header reached through a link is read from the file the link leads to: a change there is a change
// of the library, though the link itself stays as it was.
TEST_F(CliCompile, ANewBuildFolderDiscoversAgainWhenAFileALibraryLinksToChanges) {
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const std::string name : {"Alpha", "Delta"}) {
        write_text(libraries / name / "library.properties", "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".h"), "int " + name + "_value();\n");
    }
    write_text(libraries / "Delta" / "src" / "Delta.cpp", "int Delta_value() { return 4; }\n");
    const fs::path alpha = libraries / "Alpha" / "src" / "Alpha.cpp";
    write_text(alpha, "#include \"Alpha_more.h\"\nint Alpha_value() { return 1; }\n");
    const fs::path shared = m_temp / "shared" / "Alpha_more.h";
    write_text(shared, "int Alpha_more();\n");
    // Alpha's source includes the header through this link, while the file itself lies outside
    // every library folder.
    fs::create_symlink(shared, libraries / "Alpha" / "src" / "Alpha_more.h");
    const fs::path folder = sketch("linked", "#include <Alpha.h>\nvoid setup() { Alpha_value(); }\nvoid loop() {}\n");
    // Only library trees whose files settled before the discovery are kept for other build folders.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const std::string followed = "Using cached library dependencies for file: " + alpha.string();
    const ToolResult first = compile(folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const ToolResult second = compile(folder, m_temp / "second", {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    // Establishes that the linked tree is followed while nothing has changed; otherwise the
    // missing line after the edit would prove nothing.
    EXPECT_NE(second.out.find(followed), std::string::npos) << second.out;

    // Only the target is written. The link keeps its own times and path, so a check of the library
    // folder's entries alone would see no change.
    write_text(shared, "#include <Delta.h>\nint Alpha_more();\n");
    const ToolResult third = compile(folder, m_temp / "third", {"-v"});
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(third.out.find(followed), std::string::npos) << third.out;
    EXPECT_NE(read_file(m_temp / "third" / "includes.cache").find("Delta"), std::string::npos);
}

TEST_F(CliCompile, LibraryDetectionAddsLibrariesInTheOrderTheSketchReachesThem) {
    // Libraries named by the sketch are tried all at once; where a header pulls in another library,
    // is left out by a condition or is only asked about, the result must be the header-by-header one.
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const auto& [name, header] :
         std::map<std::string, std::string>{{"Alpha", "#include <Delta.h>\nint alpha();\n"},
                                            {"Beta", "int beta();\n"},
                                            {"Gamma", "int gamma_value();\n"},
                                            {"Delta", "int delta_value();\n"}}) {
        write_text(libraries / name / "library.properties",
                   "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / name / "src" / (name + ".h"), header);
    }
    // In the second case Alpha's header reaches Delta before the sketch's next line reaches Beta,
    // which gives Alpha, Delta, Beta, and the sketch's own Delta line adds nothing. In the last
    // case Gamma's folder is not among the includes when __has_include asks, so the answer is no
    // and Gamma stays out.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"#include <Beta.h>\n#include <Alpha.h>\n", {"Beta", "Alpha", "Delta"}},
        {"#include <Alpha.h>\n#include <Beta.h>\n#include <Delta.h>\n", {"Alpha", "Delta", "Beta"}},
        {"#include <Beta.h>\n#if 0\n#include <Gamma.h>\n#endif\n", {"Beta"}},
        {"#if __has_include(<Gamma.h>)\n#include <Gamma.h>\n#endif\n#include <Beta.h>\n", {"Beta"}},
    };
    int index = 0;
    for (const auto& [includes, expected] : cases) {
        SCOPED_TRACE(includes);
        const fs::path folder =
            sketch(fmt::format("order{}", index), includes + "void setup() {}\nvoid loop() {}\n");
        const fs::path build = m_temp / fmt::format("order_build{}", index++);
        // Listing the compiles is enough here, since the discovery and its includes.cache come
        // with it and no compiler has to make objects.
        const ToolResult listed = compile(folder, build, {"--only-compilation-database"});
        ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
        const std::string cache = read_file(build / "includes.cache");
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
            // The closing quote after src makes the match end with the library's include folder,
            // not with a file below it. The first position found stands for the moment the library
            // joined.
            if (const auto at = cache.find(fmt::format("libraries/{}/src\"", name));
                at != std::string::npos) {
                found.emplace_back(at, name);
            }
        }
        // Sorting by position turns the fixed name list into the order in the file; libraries that
        // were not found have no pair.
        std::sort(found.begin(), found.end());
        std::vector<std::string> order;
        for (const auto& entry : found) {
            order.push_back(entry.second);
        }
        EXPECT_EQ(order, expected) << cache;
    }
}

// The edits are applied one after another to one build folder, so each starts from what the
// previous one left, the two failed builds included. Each result is compared with a build of the
// same text in a new folder.
TEST_F(CliCompile, EditedSketchesGiveTheFirmwareOfAFullBuild) {
    // The sketch compile starts with the previous prototypes; whether that guess holds or not, the result
    // must be the full build's.
    const std::string start = "int counter;\nvoid setup() { counter = 1; }\nvoid loop() { counter += 2; }\n";
    // The order matters: the mended sketch comes right after two failures and shows that neither
    // left anything behind that a later build would use.
    const std::vector<std::pair<std::string_view, std::string>> edits{
        {"a value changed in place",
         "int counter;\nvoid setup() { counter = 5; }\nvoid loop() { counter += 2; }\n"},
        {"a line added at the end",
         "int counter;\nvoid setup() { counter = 5; }\nvoid loop() { counter += 2; }\nint more;\n"},
        {"a line added on top",
         "int first;\nint counter;\nvoid setup() { counter = 5; }\nvoid loop() { counter += 2; }\n"},
        {"a new function",
         "int counter;\nvoid setup() { counter = twice(5); }\nvoid loop() {}\nint twice(int x) { return 2 * "
         "x; }\n"},
        {"a compile error", "int counter;\nvoid setup() { counter = ; }\nvoid loop() {}\n"},
        {"a missing library", "#include <Missing.h>\nint counter;\nvoid setup() {}\nvoid loop() {}\n"},
        {"the error mended", "int counter;\nvoid setup() { counter = 7; }\nvoid loop() {}\n"},
    };
    const fs::path folder = sketch("edited", start);
    ASSERT_EQ(compile(folder, m_temp / "incremental").status, 0);
    int index = 0;
    for (const auto& [edit, code] : edits) {
        SCOPED_TRACE(edit);
        write_text(folder / "edited.ino", code);
        const ToolResult incremental = compile(folder, m_temp / "incremental");
        const fs::path full = m_temp / fmt::format("full_{}", index++);
        const ToolResult reference = compile(folder, full);
        // An edit that breaks the sketch must break both builds; firmware is compared only where
        // the full build made some.
        ASSERT_EQ(incremental.status, reference.status) << incremental.err << reference.err;
        if (reference.status == 0) {
            EXPECT_TRUE(firmware(m_temp / "incremental", "edited") == firmware(full, "edited"));
            // The generated unit is compared as well, since a wrong prototype or line number in it
            // need not change the firmware.
            EXPECT_EQ(read_file(m_temp / "incremental" / "sketch" / "edited.ino.cpp"),
                      read_file(full / "sketch" / "edited.ino.cpp"));
        }
    }
}

TEST_F(CliCompile, NewBuildFoldersGiveTheFirmwareOfABuildWithoutGuesses) {
    // In a new build folder the sketch compile starts with the prototypes ctags finds before the
    // preprocessor ran and the libraries the #include lines name; whether that guess holds or not, the
    // result must be that of a build that waited for both.
    const std::vector<std::pair<std::string_view, std::string>> sketches{
        {"a function called before its definition",
         "void setup() { later(); }\nvoid loop() {}\nvoid later() { pinMode(13, OUTPUT); }\n"},
        {"a definition the preprocessor leaves out",
         "void setup() { Serial.begin(9600); Serial.println(pick(5)); }\nvoid loop() {}\n"
         "#ifndef ARDUINO_AVR_UNO\nint pick(int v) { return v; }\n#endif\nlong pick(long v) { return 2 * v; "
         "}\n"},
        {"a library",
         "#include <EEPROM.h>\nvoid setup() { Serial.begin(9600); Serial.println(EEPROM.read(0)); }\n"
         "void loop() {}\n"},
        {"a compile error", "void setup() { int x = ; }\nvoid loop() {}\n"},
    };
    int index = 0;
    for (const auto& [description, code] : sketches) {
        SCOPED_TRACE(description);
        const std::string name = fmt::format("fresh{}", index);
        const fs::path folder = sketch(name, code);
        const fs::path guessed = m_temp / fmt::format("guessed{}", index);
        // `index` moves on here, after the name and the guessed folder have used it.
        const fs::path waited = m_temp / fmt::format("waited{}", index++);
        const ToolResult built = compile(folder, guessed);
        // A folder whose translation unit is in place already compiles it without a guess.
        ASSERT_EQ(compile(folder, waited, {"--only-compilation-database"}).status, 0);
        const ToolResult reference = compile(folder, waited);
        // The broken sketch must fail either way, so the statuses are compared rather than
        // expected to be 0.
        ASSERT_EQ(built.status, reference.status) << built.err << reference.err;
        const fs::path unit = fs::path("sketch") / (name + ".ino.cpp");
        EXPECT_EQ(read_file(guessed / unit), read_file(waited / unit));
        if (reference.status == 0) {
            EXPECT_TRUE(firmware(guessed, name) == firmware(waited, name));
        } else {
            // The compile that started ahead of the prototypes failed too, and it must not leave
            // an object that a later build could take as current.
            EXPECT_FALSE(fs::exists(guessed / (unit.string() + ".o")));
            EXPECT_NE(built.err.find("expected primary-expression"), std::string::npos) << built.err;
        }
    }
}

// A folder of programs standing for the toolchain's: each logs its command line and runs the real one.
fs::path logging_toolchain(const fs::path& folder, const fs::path& log) {
    const fs::path tools = avr_fixture_root() / "packages" / "arduino" / "tools" / "avr-gcc";
    // Uses the first toolchain folder the fixture holds; there must be one.
    const fs::path real = fs::directory_iterator(tools)->path() / "bin";
    for (const auto& entry : fs::directory_iterator(real)) {
        const fs::path program = folder / entry.path().filename();
        // Each call appends one line with the program and its arguments to the log, then exec
        // replaces the shell, so the caller sees the real tool's output and exit status.
        write_text(program,
                   fmt::format("#!/bin/sh\nprintf '%s %s\\n' \"$0\" \"$*\" >> '{}'\nexec '{}' \"$@\"\n",
                               log.string(), entry.path().string()));
        fs::permissions(program, fs::perms::owner_all);
    }
    return folder;
}

// How often the logged tools compiled the sketch's translation unit and how often they preprocessed it.
std::pair<int, int> sketch_unit_runs(const std::string& log, std::string_view name) {
    // Counts by the unit's path: a compile has "<unit> -o " and no -E, while a preprocessor run
    // reads "<unit>.merged". The comparisons yield bool, so each matching line adds 1 and one line
    // cannot count for both.
    const std::string unit = fmt::format("/sketch/{}.ino.cpp", name);
    int compiles = 0;
    int preprocessed = 0;
    std::size_t position = 0;
    while (position < log.size()) {
        // A last line without a newline ends at the end of the log.
        const std::size_t end = std::min(log.find('\n', position), log.size());
        const std::string_view line(log.data() + position, end - position);
        compiles += line.find(" -c ") != std::string_view::npos &&
                    line.find(" -E ") == std::string_view::npos &&
                    line.find(unit + " -o ") != std::string_view::npos;
        preprocessed += line.find(" -E ") != std::string_view::npos &&
                        line.find(unit + ".merged ") != std::string_view::npos;
        position = end + 1;
    }
    return {compiles, preprocessed};
}

TEST_F(CliCompile, ASketchWhoseLibrariesChangeIsPreprocessedAndCompiledOnce) {
    // The include discovery's last run is what ctags reads, and the sketch's compile started ahead of
    // it serves once the libraries (those the lines name and the headers bring) and the prototypes turn
    // out as guessed: an include added or removed is one preprocessor run and one compile of the sketch,
    // with the firmware or the errors of a full build.
    const fs::path log = m_temp / "tools.log";
    const fs::path tools = logging_toolchain(m_temp / "logging-tools", log);
    const std::string blink =
        "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); }\n";
    const std::string four =
        "#include <Wire.h>\n#include <SPI.h>\n#include <SoftwareSerial.h>\n#include <EEPROM.h>\n"
        "SoftwareSerial other(10, 11);\nvoid setup() { Wire.begin(); SPI.begin(); other.begin(9600); }\n"
        "void loop() { Wire.write(EEPROM.read(0)); other.println(SPI.transfer(0x42)); }\n";
    // Each row is a description, the sketch before and the sketch after. Only the second build is
    // measured, so the first text decides what the build folder already knows.
    const std::vector<std::tuple<std::string_view, std::string, std::string>> cases{
        {"a header-only library", blink, "#include <EEPROM.h>\n" + blink},
        {"a library with sources beside four others", four, "#include <HID.h>\n" + four},
        {"a library and a compile error", blink,
         "#include <EEPROM.h>\n" + blink + "int broken = missing_name;\n"},
        {"a library whose header brings two more, used in the body", blink,
         "#include <Sensor.h>\nvoid setup() { pinMode(13, OUTPUT); sensor_read(); }\n"
         "void loop() { digitalWrite(13, !digitalRead(13)); }\n"},
        {"a header of the sketch that includes a library", blink, "#include \"settings.h\"\n" + blink},
        {"a library's include removed", "#include <HID.h>\n" + four, four},
    };
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const auto& [library, header, source] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Sensor", "#include <Wire.h>\n#include <Scale.h>\nint sensor_read();\n",
              "#include <Sensor.h>\nint sensor_read() { Wire.begin(); return scale(2); }\n"},
             {"Scale", "int scale(int value);\n", "#include <Scale.h>\nint scale(int value) { return 3 * value; }\n"}}) {
        write_text(libraries / library / "library.properties", "name=" + library + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / library / "src" / (library + ".h"), header);
        write_text(libraries / library / "src" / (library + ".cpp"), source);
    }
    int index = 0;
    for (const auto& [description, before, after] : cases) {
        SCOPED_TRACE(description);
        const std::string name = fmt::format("gains{}", index);
        const fs::path folder = sketch(name, before);
        write_text(folder / "settings.h", "#include <EEPROM.h>\n");
        const fs::path build = m_temp / fmt::format("gains_build{}", index++);
        // The trailing slash is needed because the platform's recipes put the command name
        // directly behind this property.
        const std::vector<std::string> logged{"--build-property", "compiler.path=" + tools.string() + "/"};
        ASSERT_EQ(compile(folder, build, logged).status, 0);
        // Drops the first build's lines, so the counts below belong to the edited sketch alone.
        fs::remove(log);
        write_text(folder / (name + ".ino"), after);
        const ToolResult gained = compile(folder, build, logged);
        // The pair is {compiles, preprocessor runs}. A second compile would mean that the one
        // started ahead was thrown away.
        EXPECT_EQ(sketch_unit_runs(read_file(log), name), std::make_pair(1, 1)) << read_file(log);

        const fs::path full = m_temp / fmt::format("gains_full{}", index);
        const ToolResult reference = compile(folder, full);
        ASSERT_EQ(gained.status, reference.status) << gained.err << reference.err;
        if (reference.status == 0) {
            EXPECT_TRUE(firmware(build, name) == firmware(full, name));
        } else {
            EXPECT_EQ(gained.err, reference.err);
            const std::string error = fmt::format("{}.ino:4:14: error: ", name);
            EXPECT_NE(gained.err.find(error), std::string::npos) << gained.err;
            // First and last occurrence are the same, so the error of a compile started ahead is
            // not reported a second time.
            EXPECT_EQ(gained.err.find(error), gained.err.rfind(error)) << gained.err;
        }
    }
}

TEST_F(CliCompile, RebuildsOnlyWhatChanged) {
    const fs::path folder =
        sketch("wired", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    const ToolResult first = compile(folder, build, {"--verbose"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Core, library and sketch together give well over 20 objects; the number shows that the first
    // build was a full one, against which the later counts mean something.
    EXPECT_GT(object_compiles(first.out).size(), 20U);
    EXPECT_NE(first.out.find("Used library Version Path\nWire"), std::string::npos) << first.out;
    // Kept to show after the edit that the archive was not written again, even with the same
    // content.
    const auto core_time = fs::last_write_time(build / "core" / "core.a");

    const auto documents_time = fs::last_write_time(build / "build.options.json");
    const auto firmware_before = firmware(build, "wired");

    // Nothing changed, or the sketch only touched: no compiler, archiver or linker runs and no document
    // is rewritten.
    for (const bool touch : {false, true}) {
        SCOPED_TRACE(touch ? "touched" : "unchanged");
        if (touch) {
            // A new time with the same bytes: a build that goes by times alone would compile the
            // sketch here.
            fs::last_write_time(folder / "wired.ino", fs::file_time_type::clock::now());
        }
        const ToolResult unchanged = compile(folder, build, {"--verbose"});
        ASSERT_EQ(unchanged.status, 0) << unchanged.err;
        EXPECT_TRUE(object_compiles(unchanged.out).empty()) << unchanged.out;
        // The space behind each name makes it match a command with arguments and not the avr-gcc
        // folder inside a path.
        for (const std::string_view tool :
             {"avr-gcc ", "avr-g++ ", "avr-gcc-ar ", "avr-objcopy ", "Linking everything"}) {
            EXPECT_EQ(unchanged.out.find(tool), std::string::npos) << tool << unchanged.out;
        }
        // The size report still has to appear, although no tool ran to produce it in this build.
        EXPECT_NE(unchanged.out.find("Sketch uses "), std::string::npos);
        EXPECT_EQ(fs::last_write_time(build / "build.options.json"), documents_time);
        EXPECT_TRUE(firmware(build, "wired") == firmware_before);
    }

    write_text(folder / "wired.ino", "#include <Wire.h>\nvoid setup() { Wire.begin(8); }\nvoid loop() {}\n");
    const ToolResult changed = compile(folder, build, {"--verbose"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    const auto compiles = object_compiles(changed.out);
    // Only a value in setup changed, so the sketch's own unit is the one object to compile.
    ASSERT_EQ(compiles.size(), 1U) << changed.out;
    EXPECT_NE(compiles.front().find("sketch/wired.ino.cpp.o"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(build / "core" / "core.a"), core_time);

    // A sketch that stops including a library no longer uses it.
    write_text(folder / "wired.ino", "void setup() {}\nvoid loop() {}\n");
    const ToolResult dropped = compile(folder, build);
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_EQ(dropped.out.find("Used library"), std::string::npos) << dropped.out;

    // Other build properties make the old objects unusable.
    const ToolResult other =
        compile(folder, build, {"--verbose", "--build-property", "build.extra_flags=-DZARN_OTHER"});
    ASSERT_EQ(other.status, 0) << other.err;
    // The property reaches every compile's flags, so the core and libraries have to be compiled
    // again, too.
    EXPECT_GT(object_compiles(other.out).size(), 20U);
}

// Runs each row of the database as it stands and expects the object the build made. That holds
// only if the rows have the exact arguments and the right working folder.
TEST_F(CliCompile, CompilationDatabaseRowsReplayToIdenticalObjects) {
    const fs::path folder =
        sketch("replay", "#include <SPI.h>\nvoid setup() { SPI.begin(); }\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    // GCC names LTO sections with a random seed and records the assembler's temporary input in debug
    // data; a fixed seed per object and -pipe make every compile reproducible.
    ASSERT_EQ(
        compile(folder, build, {"--build-property", "build.extra_flags=-frandom-seed={object_file} -pipe"})
            .status,
        0);
    const auto rows = json::parse(read_file(build / "compile_commands.json"));
    ASSERT_TRUE(rows);
    ASSERT_GT(rows->as_array().size(), 20U);
    for (const json::Value& row : rows->as_array()) {
        const json::Object& entry = row.as_object();
        std::vector<std::string> arguments;
        for (const json::Value& argument : entry.find("arguments")->as_array()) {
            arguments.push_back(argument.as_string());
        }
        const auto output = std::find(arguments.begin(), arguments.end(), "-o");
        ASSERT_NE(output, arguments.end());
        const fs::path object = *(output + 1);
        SCOPED_TRACE(object.string());
        const std::string original = read_file(object);
        // Removed first, so a command that writes nothing cannot pass by leaving the old object in
        // place.
        fs::remove(object);
        // The arguments go to the program as a list, without a shell, in the folder the row names.
        const ToolResult replay = run(arguments, fs::path(entry.find("directory")->as_string()));
        ASSERT_EQ(replay.status, 0) << replay.err;
        EXPECT_TRUE(read_file(object) == original);
    }
}

// The documents and the generated unit must be there, since editors read them, while the archive
// and firmware show by their absence that no compile or link took place.
TEST_F(CliCompile, CompilationDatabaseOnlyCompilesNothing) {
    const fs::path folder = sketch("listed", "void setup() {}\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    const ToolResult listed = compile(folder, build, {"--only-compilation-database"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(fs::exists(build / "compile_commands.json"));
    EXPECT_TRUE(fs::exists(build / "sketch" / "listed.ino.cpp"));
    EXPECT_TRUE(fs::exists(build / "build.options.json"));
    EXPECT_FALSE(fs::exists(build / "core" / "core.a"));
    EXPECT_FALSE(fs::exists(build / "listed.ino.hex"));
}

TEST_F(CliCompile, ShowsPropertiesAndUsesUserLibrariesAndOverrides) {
    // The sketch fails without ZARN_FLAG and without the Blinker library, so a successful build
    // proves that both the property and the --library folder arrived.
    const fs::path folder = sketch("props",
                                   "#include <Blinker.h>\n#ifndef ZARN_FLAG\n#error no flag\n#endif\n"
                                   "void setup() { blinker_start(); }\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    const ToolResult shown = compile(folder, build, {"--show-properties=expanded"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nbuild.path=" + build.string() + "\n"), std::string::npos);
    EXPECT_NE(shown.out.find("\nbuild.project_name=props.ino\n"), std::string::npos);
    // Showing the properties is not a build, so it leaves no options document in the folder.
    EXPECT_FALSE(fs::exists(build / "build.options.json"));

    // The flag is given but the library is not yet written, so the missing header is the error
    // that remains.
    const ToolResult missing = compile(folder, build, {"--build-property", "build.extra_flags=-DZARN_FLAG"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Blinker.h: No such file or directory"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("Error during build: "), std::string::npos) << missing.err;

    // The folder's name has a space in it, which must survive the way into the compiler's
    // arguments.
    const fs::path library = m_temp / "own libs" / "Blinker";
    write_text(library / "library.properties", "name=Blinker\nversion=0.3.1\narchitectures=*\n");
    write_text(library / "src" / "Blinker.h", "void blinker_start();\n");
    write_text(library / "src" / "Blinker.cpp",
               "#include <Arduino.h>\nvoid blinker_start() { pinMode(13, OUTPUT); }\n");
    const ToolResult built = compile(
        folder, build, {"--build-property", "build.extra_flags=-DZARN_FLAG", "--library", library.string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("Blinker      0.3.1   " + library.string()), std::string::npos) << built.out;
    // The object lies directly below the library's name; the src folder is not repeated in the
    // build folder.
    EXPECT_TRUE(fs::exists(build / "libraries" / "Blinker" / "Blinker.cpp.o"));

    // Calls run directly because compile always passes -b.
    const ToolResult no_board =
        run({k_cli.string(), "--config-file", m_config.string(), "compile", folder.string()});
    EXPECT_EQ(no_board.status, 1);
    EXPECT_NE(no_board.err.find("Missing FQBN (Fully Qualified Board Name)"), std::string::npos)
        << no_board.err;
}

// With --json the build's output, its folder and properties come back as one document on standard
// output, a failure included, so a caller reads everything from it.
TEST_F(CliCompile, JsonResultCarriesTheBuildOutputPropertiesAndError) {
    const fs::path build = m_temp / "build";
    const ToolResult built =
        compile(sketch("shown", "void setup() {}\nvoid loop() {}\n"), build, {"--json", "--verbose"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // With --json standard error stays empty, for success here and for the failure below; compiler
    // messages travel inside the document.
    EXPECT_EQ(built.err, "");
    const auto document = json::parse(built.out);
    ASSERT_TRUE(document) << built.out;
    const json::Object& result = document->as_object();
    EXPECT_TRUE(result.find("success")->as_bool());
    EXPECT_EQ(result.find("error"), nullptr);
    const std::string& out = result.find("compiler_out")->as_string();
    EXPECT_NE(out.find("Sketch uses "), std::string::npos) << out;
    // The commands that --verbose prints are part of compiler_out, so the same line filter works
    // on it.
    EXPECT_FALSE(object_compiles(out).empty()) << out;
    const json::Object& builder = result.find("builder_result")->as_object();
    EXPECT_EQ(builder.find("build_path")->as_string(), build.string());
    const json::Array& properties = builder.find("build_properties")->as_array();
    EXPECT_NE(std::find(properties.begin(), properties.end(), json::Value("build.project_name=shown.ino")),
              properties.end());
    EXPECT_TRUE(fs::exists(build / "shown.ino.hex"));

    // Builds into the same folder, which already has the first sketch's firmware; the failure must
    // still be reported with a null builder_result.
    const ToolResult failed =
        compile(sketch("broken", "void setup() { missing(); }\nvoid loop() {}\n"), build, {"--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "");
    const auto refused = json::parse(failed.out);
    ASSERT_TRUE(refused) << failed.out;
    const json::Object& failure = refused->as_object();
    EXPECT_FALSE(failure.find("success")->as_bool());
    EXPECT_TRUE(failure.find("builder_result")->is_null());
    EXPECT_NE(failure.find("compiler_err")->as_string().find("was not declared in this scope"),
              std::string::npos)
        << failed.out;
    EXPECT_NE(failure.find("error")->as_string().find("exit status 1"), std::string::npos) << failed.out;
}

// One library has a library.properties, the other only a library.json. The build gets a single
// --libraries folder, so both have to be found through what the shim step puts there.
TEST_F(CliCompile, TheShimLibraryFolderServesPlainLibrariesAndJsonOnlyPackages) {
    const fs::path plain = m_temp / "libs" / "Blinker";
    write_text(plain / "library.properties", "name=Blinker\nversion=0.3.1\narchitectures=*\n");
    write_text(plain / "src" / "Blinker.h", "void blinker_start();\n");
    write_text(plain / "src" / "Blinker.cpp",
               "#include <Arduino.h>\nvoid blinker_start() { pinMode(13, OUTPUT); }\n");
    // The folder is "Json Counter" while the package calls itself "JsonCounter", so the listed
    // name must come from the document and not from the folder.
    const fs::path package = m_temp / "libs" / "Json Counter";
    write_text(package / "library.json",
               R"({"name": "JsonCounter", "version": "2.1.0", "architectures": ["avr"]})");
    write_text(package / "src" / "JsonCounter.h", "int json_counter();\n");
    write_text(package / "src" / "JsonCounter.cpp", "int json_counter() { return 7; }\n");
    const fs::path folder = sketch("shimmed",
                                   "#include <Blinker.h>\n#include <JsonCounter.h>\n"
                                   "void setup() { blinker_start(); json_counter(); }\nvoid loop() {}\n");

    const auto shims = engine::build_services::prepare_compat_library_shims({plain, package}, folder);
    ASSERT_TRUE(shims.has_value()) << shims.error().message;
    const ToolResult built = compile(folder, m_temp / "build", {"--libraries", shims->folder.string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("Blinker"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("JsonCounter  2.1.0"), std::string::npos) << built.out;
}


// A folder of programs standing for the toolchain's: avr-gcc and avr-g++ run `script` (sh, given the
// command's arguments, with the folder `state` as $S) before the real program, the others are the real
// ones.
fs::path scripted_toolchain(const fs::path& folder, const fs::path& state, std::string_view script) {
    fs::create_directories(state);
    // S is set in the shell that runs `script`, so the script can leave and look for marker files
    // there. The path stands in single quotes and must not contain one.
    const std::string compiler_script = fmt::format("S='{}'\n{}\n", state.string(), script);
    const fs::path tools = avr_fixture_root() / "packages" / "arduino" / "tools" / "avr-gcc";
    const fs::path real = fs::directory_iterator(tools)->path() / "bin";
    for (const auto& entry : fs::directory_iterator(real)) {
        const std::string name = entry.path().filename().string();
        const fs::path program = folder / name;
        // A script that falls through reaches exec with the original arguments; one that exits or
        // execs something else replaces the real compiler. Programs such as avr-gcc-ar have other
        // names and get no script.
        write_text(program, fmt::format("#!/bin/sh\n{}exec '{}' \"$@\"\n",
                                        name == "avr-gcc" || name == "avr-g++" ? compiler_script : "",
                                        entry.path().string()));
        fs::permissions(program, fs::perms::owner_all);
    }
    return folder;
}

// An ELF file without the names of the link-time optimiser's temporary files ("ccXXXXXX.ltrans0.o"),
// which its debugging information holds and every link picks anew.
std::string without_ltrans_names(std::string elf) {
    for (std::size_t at = 0; (at = elf.find(".ltrans", at)) != std::string::npos; at += 7) {
        // For "ccAbC123.ltrans0.o" the search finds ".ltrans" at 8, sees "cc" at 0 and overwrites
        // the six characters from 2 on. The length stays the same, so other offsets in the file
        // hold. Matches too close to the front, or without "cc", are left alone.
        if (at >= 8 && elf.compare(at - 8, 2, "cc") == 0) {
            elf.replace(at - 6, 6, "XXXXXX");
        }
    }
    return elf;
}

bool has_cached_core(const fs::path& cache) {
    // A cache that was never created and one with an empty cores folder both count as having no
    // core; the first check also keeps is_empty from throwing.
    return fs::is_directory(cache / "cores") && !fs::is_empty(cache / "cores");
}

// The lines of `text`, in order.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        // min covers text without a last newline, where find gives npos. Empty lines in the middle
        // are kept, and empty text gives no lines at all.
        const std::size_t end = std::min(text.find('\n', position), text.size());
        lines.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    return lines;
}

// The lines of `text`, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(CliCompile, TheCoreCompiledBesideTheDiscoveryGivesTheFilesOfAnOrderedBuild) {
    // A prebuild hook holds the core's compiles until the discovery and the prototypes are done, the
    // order the compiles ran in before they overlapped: in the same build folder both orders leave the
    // same bytes and run the same commands.
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Meter" / "library.properties", "name=Meter\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Meter" / "src" / "Meter.h", "#include <Arduino.h>\nint meter_read(int pin);\n");
    write_text(libraries / "Meter" / "src" / "Meter.cpp",
               "#include \"Meter.h\"\n#include \"detail/scale.h\"\n"
               "int meter_read(int pin) { return meter_scale(analogRead(pin)); }\n");
    write_text(libraries / "Meter" / "src" / "detail" / "scale.h", "int meter_scale(int raw);\n");
    write_text(libraries / "Meter" / "src" / "detail" / "scale.cpp", "int meter_scale(int raw) { return raw / 4; }\n");
    const std::vector<std::pair<std::string_view, std::string>> sketches{
        {"blink", "void setup() { pinMode(13, OUTPUT); }\n"
                  "void loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n"},
        {"core_libraries",
         "#include <Wire.h>\n#include <SPI.h>\n#include <SoftwareSerial.h>\n#include <EEPROM.h>\n"
         "SoftwareSerial other(10, 11);\nvoid setup() { Wire.begin(); SPI.begin(); other.begin(9600); }\n"
         "void loop() { Wire.write(EEPROM.read(0)); other.println(SPI.transfer(0x42)); }\n"},
        {"library_files", "#include <Meter.h>\n#include \"report.h\"\n"
                          "void setup() { Serial.begin(9600); }\nvoid loop() { report(meter_read(A0)); }\n"},
    };
    for (const auto& [name, code] : sketches) {
        SCOPED_TRACE(name);
        const fs::path folder = sketch(name, code);
        if (name == "library_files") {
            write_text(folder / "report.h", "void report(int value);\n");
            write_text(folder / "report.cpp", "#include <Arduino.h>\n#include \"report.h\"\n"
                                              "void report(int value) { Serial.println(value); }\n");
            write_text(folder / "tab.ino", "void unused_tab() { report(1); }\n");
        }
        // Each build compiles the core and discovers on its own, with a cache of its own.
        const fs::path build = m_temp / "same-folder";
        // Without this the core stored for the previous sketch would be taken, and neither build
        // would compile one.
        fs::remove_all(m_temp / "cache");
        // /bin/true changes nothing; having a prebuild hook at all is what makes the build keep
        // the stages in order.
        const std::string hook = "recipe.hooks.sketch.prebuild.1.pattern=/bin/true";
        const ToolResult ordered = compile(folder, build, {"--verbose", "--build-property", hook});
        ASSERT_EQ(ordered.status, 0) << ordered.out << ordered.err;
        std::map<std::string, std::string> ordered_files = firmware(build, name);
        const std::string elf = std::string(name) + ".ino.elf";
        // Everything the first build left has to be read now, as its folder is deleted so that the
        // second can use the same path. Paths are part of the debugging data and the documents, so
        // another folder would differ.
        ordered_files[elf] = without_ltrans_names(read_file(build / elf));
        for (const char* document : {"compile_commands.json", "includes.cache"}) {
            ordered_files[document] = read_file(build / document);
        }
        fs::remove_all(build);
        fs::remove_all(m_temp / "cache");

        const ToolResult overlapped = compile(folder, build, {"--verbose"});
        ASSERT_EQ(overlapped.status, 0) << overlapped.out << overlapped.err;
        std::map<std::string, std::string> overlapped_files = firmware(build, name);
        overlapped_files[elf] = without_ltrans_names(read_file(build / elf));
        for (const char* document : {"compile_commands.json", "includes.cache"}) {
            overlapped_files[document] = read_file(build / document);
        }
        fs::remove_all(build);
        for (const auto& [file, bytes] : ordered_files) {
            // Two files that are both absent would compare equal, so the first build must really
            // have made each.
            EXPECT_NE(bytes, "missing") << file;
            EXPECT_TRUE(overlapped_files[file] == bytes) << file;
        }
        std::vector<std::string> ordered_lines = sorted_lines(ordered.out);
        // The hook's own command is the one line the second build cannot have. Sorting makes the
        // rest comparable, since overlapping stages print in another order.
        std::erase(ordered_lines, "/bin/true");
        EXPECT_EQ(sorted_lines(overlapped.out), ordered_lines);
    }
}

// Verbose output heads every stage's lines with the stage's header, printed once, though the core
// compiles from the start and the libraries beside the prototypes: a fresh build and one that finds
// everything compiled.
TEST_F(CliCompile, EachStageHeaderComesBeforeEveryLineOfItsStage) {
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Meter" / "library.properties", "name=Meter\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Meter" / "src" / "Meter.h", "int meter_read(int pin);\n");
    write_text(libraries / "Meter" / "src" / "Meter.cpp",
               "#include <Arduino.h>\n#include \"Meter.h\"\nint meter_read(int pin) { return analogRead(pin); }\n");
    const fs::path folder = sketch("headed", "#include <Meter.h>\n#include <Wire.h>\n"
                                             "void setup() { Wire.begin(); Serial.begin(9600); }\n"
                                             "void loop() { Serial.println(meter_read(A0)); }\n");
    write_text(folder / "report.cpp", "#include <Arduino.h>\nvoid report(int value) { Serial.println(value); }\n");
    const std::vector<std::string_view> headers{
        "Detecting libraries used...", "Generating function prototypes...", "Compiling sketch...",
        "Compiling libraries...",      "Compiling library \"Meter\"",       "Compiling library \"Wire\"",
        "Compiling core...",           "Linking everything together..."};
    // The header a line of a stage's object belongs under; none for other lines.
    const auto header_of = [&](const std::string& line) -> std::optional<std::string_view> {
        // Sorts a line into a compile, a reuse message, a discovery line or none of these, and
        // then names its stage by the object concerned.
        const bool compile = line.find(" -c ") != std::string::npos && line.find(" -E ") == std::string::npos;
        const bool reuse = line.starts_with("Using previously compiled file: ") ||
                           line.starts_with("Using precompiled core: ");
        if (!compile && !reuse) {
            const bool discovery = line.find(" -E ") != std::string::npos ||
                                   line.starts_with("Using cached library dependencies for file: ");
            return discovery ? std::optional(headers[0]) : std::nullopt;
        }
        // The object a compile writes or the file a reuse names.
        const std::string object = compile ? line.substr(line.rfind(" -o ")) : line.substr(line.find(": "));
        // The libraries are tried first and the broad "/core" last; it has no closing slash, so it
        // fits both the build's core folder and the cache's cores folder.
        for (const auto& [part, header] : {std::pair{"/libraries/Meter/", headers[4]},
                                           std::pair{"/libraries/Wire/", headers[5]},
                                           std::pair{"/sketch/", headers[2]}, std::pair{"/core", headers[6]}}) {
            if (object.find(part) != std::string::npos) {
                return header;
            }
        }
        return std::nullopt;
    };
    for (const std::string_view build : {"fresh", "again"}) {
        SCOPED_TRACE(build);
        const ToolResult result = compile(folder, m_temp / "build", {"--verbose"});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const std::vector<std::string> lines = lines_of(result.out);
        std::map<std::string_view, std::size_t> at;
        for (const std::string_view header : headers) {
            // A build that finds its unit and firmware current writes no prototypes and links nothing.
            const bool skipped = build == "again" && (header == headers[1] || header == headers[7]);
            EXPECT_EQ(std::ranges::count(lines, header), skipped ? 0 : 1) << header << "\n" << result.out;
            // For a header that is absent this is the number of lines, so a line that needed it
            // would fail the check below.
            at[header] = std::ranges::find(lines, header) - lines.begin();
        }
        EXPECT_LT(at[headers[3]], at[headers[4]]) << result.out;
        std::size_t headed = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (const auto header = header_of(lines[i])) {
                ++headed;
                EXPECT_LT(at[*header], i) << lines[i] << "\n" << result.out;
            }
        }
        // Without a minimum the test would pass if header_of recognised no line.
        EXPECT_GT(headed, 8U) << result.out;
        const auto link = std::ranges::find_if(lines, [](const std::string& line) {
            return line.find("headed.ino.elf") != std::string::npos && line.find(" -o ") != std::string::npos;
        });
        if (build == "fresh") {
            ASSERT_NE(link, lines.end()) << result.out;
            EXPECT_LT(at[headers[7]], static_cast<std::size_t>(link - lines.begin())) << result.out;
        }
    }
}

TEST_F(CliCompile, PrebuildHooksComeBeforeEveryCompileAndPostbuildHooksBeforeTheArchive) {
    // The core's C files need the header a prebuild hook of each stage makes; a postbuild hook runs after
    // the last compile and before the archive.
    const fs::path folder = sketch("hooked", "void setup() { pinMode(13, OUTPUT); }\nvoid loop() {}\n");
    for (const std::string_view stage : {"sketch", "libraries", "core"}) {
        SCOPED_TRACE(stage);
        const fs::path build = m_temp / fmt::format("hooked-{}", stage);
        // A core from the cache would skip the compiles whose order is being checked.
        fs::remove_all(m_temp / "cache");
        // The forced -include makes each of the core's C compiles fail unless the hook has made
        // hooked.h first. Doubled braces come out of fmt::format as {build.path}, which the build
        // expands; the property that is not formatted has them single.
        const ToolResult built = compile(
            folder, build,
            {"--verbose", "--build-property",
             fmt::format("recipe.hooks.{}.prebuild.1.pattern=/usr/bin/touch {{build.path}}/hooked.h", stage),
             "--build-property", "compiler.c.extra_flags=-include {build.path}/hooked.h", "--build-property",
             fmt::format("recipe.hooks.{}.postbuild.1.pattern=/usr/bin/touch {{build.path}}/postbuilt", stage)});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        const std::size_t prebuild = built.out.find("/usr/bin/touch " + (build / "hooked.h").string() + "\n");
        const std::size_t hook = built.out.find("/usr/bin/touch " + (build / "postbuilt").string() + "\n");
        ASSERT_NE(prebuild, std::string::npos) << built.out;
        ASSERT_NE(hook, std::string::npos) << built.out;
        // Checks each compile by its place in the output: after the prebuild command and before
        // the postbuild command.
        for (const std::string& line : object_compiles(built.out)) {
            EXPECT_GT(built.out.find(line), prebuild) << line;
            EXPECT_LT(built.out.find(line), hook) << line;
        }
        const std::size_t archive = built.out.find((build / "core" / "core.a").string());
        EXPECT_GT(archive, hook) << built.out;
        // npos is greater than any position, so the check above alone would also pass if the
        // archive were never mentioned.
        EXPECT_NE(archive, std::string::npos) << built.out;
    }
}

TEST_F(CliCompile, LibraryCompilesRunWhileThePrototypesAreGenerated) {
    // ctags waits for a compile of the sketch's library to start: it starts once the discovery has found
    // the library, without waiting for the prototypes. The firmware is that of an unscripted build.
    const fs::path state = m_temp / "state";
    // The wrapper leaves its mark for a compile that names Wire's folder; preprocessor runs name
    // it as well, so the -E case comes first and does nothing.
    const fs::path tools = scripted_toolchain(
        m_temp / "marking-tools", state,
        "case \" $* \" in\n*\" -E \"*) ;;\n*/libraries/Wire/*) : > \"$S/library-compile\" ;;\nesac");
    const fs::path ctags = m_temp / "waiting-ctags";
    // Waits up to 600 times 0.1 seconds, one minute, and then runs the real ctags either way. A
    // build that made the library wait for the prototypes therefore still ends, and is told by
    // "alone" in the log.
    write_text(ctags, fmt::format("#!/bin/sh\nS='{}'\ni=0\n"
                                  "while [ ! -e \"$S/library-compile\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                  "[ -e \"$S/library-compile\" ] && echo met >> \"$S/ctags-runs\" || echo alone >> \"$S/ctags-runs\"\n"
                                  "exec arduino-ctags \"$@\"\n",
                                  state.string()));
    fs::permissions(ctags, fs::perms::owner_all);
    const fs::path folder =
        sketch("wired", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() { Wire.write(1); }\n");
    const ToolResult built =
        compile(folder, m_temp / "beside",
                {"--build-property", "compiler.path=" + tools.string() + "/", "--build-property",
                 "tools.ctags.cmd.path=" + ctags.string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string runs = read_file(state / "ctags-runs");
    EXPECT_NE(runs.find("met"), std::string::npos) << runs;
    // Every ctags run has to have met the compile; one that waited in vain fails the test although
    // the build succeeded.
    EXPECT_EQ(runs.find("alone"), std::string::npos) << runs;
    ASSERT_EQ(compile(folder, m_temp / "plain").status, 0);
    EXPECT_TRUE(firmware(m_temp / "beside", "wired") == firmware(m_temp / "plain", "wired"));
}

TEST_F(CliCompile, AMissingHeaderStopsTheCoreCompilesAlreadyRunning) {
    // The core's compiles hang until stopped, and the sketch's preprocessor run waits for the first of
    // them to start: the header is found missing while they run. The build fails as one that never
    // started them, leaves none running and gives the cache no core.
    const fs::path state = m_temp / "state";
    // The merged sketch's preprocessor run holds until a core compile has left its mark. The core
    // compile writes its process id and becomes a long sleep by exec, so the id still belongs to
    // the process that must be stopped.
    const fs::path tools = scripted_toolchain(
        m_temp / "hanging-tools", state,
        "case \" $* \" in\n"
        "*\" -E \"*.merged*) i=0; while [ ! -e \"$S/core-started\" ] && [ $i -lt 600 ]; do sleep 0.1; "
        "i=$((i+1)); done ;;\n"
        "*\" -c \"*/cores/arduino/*) echo $$ >> \"$S/core-pids\"; : > \"$S/core-started\"; exec sleep 1000 ;;\n"
        "esac");
    const fs::path folder =
        sketch("unfound", "#include <NoSuchLibrary.h>\nvoid setup() {}\nvoid loop() {}\n");
    // The same sketch with the real tools gives the status and error text a build without hanging
    // compiles has.
    const ToolResult reference = compile(folder, m_temp / "reference");
    const ToolResult failed =
        compile(folder, m_temp / "stopped", {"--build-property", "compiler.path=" + tools.string() + "/"});
    std::vector<int> left;
    // The file is absent if no core compile started; empty text then gives no lines, and the check
    // of core-started reports it.
    for (const std::string& line : sorted_lines(fs::exists(state / "core-pids") ? read_file(state / "core-pids") : "")) {
        const int pid = std::stoi(line);
        // Signal 0 only asks whether the process exists. Those still there are killed, so a
        // failing test does not leave sleeping processes behind.
        if (::kill(pid, 0) == 0) {
            left.push_back(pid);
            ::kill(pid, SIGKILL);
        }
    }
    EXPECT_TRUE(fs::exists(state / "core-started"));
    EXPECT_TRUE(left.empty()) << left.size() << " core compiles still run";
    EXPECT_EQ(failed.status, reference.status);
    EXPECT_NE(reference.status, 0);
    // The two builds used different folders, so their names are replaced before the messages are
    // compared.
    EXPECT_EQ(with_build_named(failed.err, m_temp / "stopped"), with_build_named(reference.err, m_temp / "reference"));
    EXPECT_NE(failed.err.find("NoSuchLibrary.h: No such file or directory"), std::string::npos) << failed.err;
    EXPECT_FALSE(has_cached_core(m_temp / "cache"));
}

TEST_F(CliCompile, ACoreCompileFailingDuringTheDiscoveryEndsTheBuildWithItsError) {
    // The sketch's preprocessor run waits for the core's compile to fail and then far longer: only a
    // build that stops its discovery at that failure never sees the wait end.
    const fs::path state = m_temp / "state";
    // WString.cpp is the one core source that fails. The preprocessor run waits for that, sleeps
    // another 60 seconds and only then writes its own marker.
    const fs::path tools = scripted_toolchain(
        m_temp / "failing-tools", state,
        "case \" $* \" in\n"
        "*\" -E \"*.merged*) i=0; while [ ! -e \"$S/core-failed\" ] && [ $i -lt 600 ]; do sleep 0.1; "
        "i=$((i+1)); done; sleep 60; : > \"$S/discovery-outlived\" ;;\n"
        "*\" -c \"*/cores/arduino/WString.cpp*) echo 'WString.cpp: the core compile failed' >&2; "
        ": > \"$S/core-failed\"; exit 1 ;;\n"
        "esac");
    const fs::path folder = sketch("corefail", "void setup() {}\nvoid loop() {}\n");
    const ToolResult failed =
        compile(folder, m_temp / "build", {"--build-property", "compiler.path=" + tools.string() + "/"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("WString.cpp: the core compile failed"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("exit status 1"), std::string::npos) << failed.err;
    EXPECT_TRUE(fs::exists(state / "core-failed"));
    // The marker is written only if the preprocessor was left to finish its sleep, so its absence
    // shows that it was stopped.
    EXPECT_FALSE(fs::exists(state / "discovery-outlived"));
    EXPECT_FALSE(has_cached_core(m_temp / "cache"));
}

// A sketch of several files using a library of several files, where Alpha's source reaches Gamma.
class SharedDiscovery : public CliCompile {
protected:
    void SetUp() override {
        // The base writes the configuration that the compiles below need, so it has to run first.
        CliCompile::SetUp();
        const auto library = [&](const std::string& name, const std::string& source) {
            write_text(m_libraries / name / "library.properties",
                       "name=" + name + "\nversion=1.0.0\narchitectures=*\n");
            write_text(m_libraries / name / "src" / (name + ".cpp"), source);
            write_text(m_libraries / name / "src" / (name + ".h"), "int " + name + "_value();\n");
        };
        library("Alpha", "#include <Gamma.h>\nint Alpha_value() { return Gamma_value() + 1; }\n");
        // A source without includes in a subfolder, so that the discovery has more than one file
        // of the library to go through.
        write_text(m_libraries / "Alpha" / "src" / "detail" / "scale.cpp", "int alpha_scale(int raw) { return raw / 4; }\n");
        library("Gamma", "int Gamma_value() { return 3; }\n");
        library("Delta", "int Delta_value() { return 4; }\n");
        // A directive whose condition goes on in a continuation line: the rows that edit it change only
        // a line that does not begin with "#".
        m_folder = sketch("shared", "#include <Alpha.h>\n#include \"report.h\"\n"
                                    "#if defined(HAVE_RADIO) || \\\n    0\n#include <Delta.h>\n#endif\n"
                                    "void setup() { report(Alpha_value()); }\nvoid loop() {}\n");
        write_text(m_folder / "report.h", "int report(int value);\n");
        write_text(m_folder / "report.cpp", "#include \"report.h\"\nint report(int value) { return value; }\n");
        write_text(m_folder / "tab.ino", "int tab_value() { return 2; }\n");
        // Only files that settled before the discovery are vouched for to other build folders.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }

    // Each of `files` is as in `expected`, named when it is not.
    static void expect_same(const std::map<std::string, std::string>& files,
                            const std::map<std::string, std::string>& expected) {
        // Goes by the names in `expected`, so a file found only in `files` is not noticed. Only
        // the name is printed, as the contents may be whole firmware images.
        for (const auto& [name, bytes] : expected) {
            const auto found = files.find(name);
            EXPECT_TRUE(found != files.end() && found->second == bytes) << name;
        }
    }

    // What a discovery leaves that must not depend on whether it followed another folder's.
    std::map<std::string, std::string> outcome(const fs::path& build, const ToolResult& result) const {
        // Puts status and messages in the same map as the files, so one expect_same call compares
        // all of it. Firmware is taken as it is, while errors and documents have the folder's name
        // replaced.
        std::map<std::string, std::string> files = firmware(build, "shared");
        files["status"] = std::to_string(result.status);
        files["errors"] = with_build_named(result.err, build);
        for (const char* document : {"includes.cache", "compile_commands.json"}) {
            files[document] = fs::exists(build / document) ? with_build_named(read_file(build / document), build)
                                                            : "missing";
        }
        return files;
    }

    // Stands before m_followed, whose initializer uses it, as members are initialised in the order
    // they are declared.
    const fs::path m_libraries = m_temp / "user" / "libraries";
    const std::string m_followed =
        "Using cached library dependencies for file: " + (m_libraries / "Alpha" / "src" / "Alpha.cpp").string();
    fs::path m_folder;
};

TEST_F(SharedDiscovery, ACopyOfTheSketchInANewFolderFollowsTheKeptDiscoveryWithoutPreprocessorRuns) {
    const ToolResult first = compile(m_folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.find(m_followed), std::string::npos);

    // The same sketch elsewhere, as a copy or a sketch saved under another folder is.
    const fs::path copy = m_temp / "elsewhere" / "shared";
    fs::create_directories(copy.parent_path());
    // The copy has other paths and other file times than the sketch of the first build, so neither
    // may be what a kept discovery is recognised by.
    fs::copy(m_folder, copy, fs::copy_options::recursive);
    const fs::path build = m_temp / "second";
    const ToolResult second = compile(copy, build, {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(m_followed), std::string::npos) << second.out;
    for (const std::string& line : sorted_lines(second.out)) {
        // The one preprocessor run left is the one on the merged sketch, whose output the
        // prototypes come from; a discovery run would show as another -E line.
        EXPECT_TRUE(line.find(" -E ") == std::string::npos || line.find(".merged") != std::string::npos) << line;
    }
    EXPECT_NE(second.out.find("Using cached library dependencies for file: " + (build / "sketch" / "report.cpp").string()),
              std::string::npos)
        << second.out;

    // A build folder's name of the same length, which the ELF file's debugging information holds.
    configure(avr_fixture_root(), m_temp / "other cache");
    const fs::path alone = m_temp / "single";
    const ToolResult reference = compile(copy, alone, {"-v"});
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    EXPECT_EQ(reference.out.find(m_followed), std::string::npos);
    // Status, errors, documents and firmware of the build that followed must be those of the one
    // that discovered.
    expect_same(outcome(build, second), outcome(alone, reference));
    EXPECT_TRUE(with_build_named(without_ltrans_names(read_file(build / "shared.ino.elf")), build) ==
                with_build_named(without_ltrans_names(read_file(alone / "shared.ino.elf")), alone));
}

// Each row first shows that an unchanged sketch is followed, then makes one change and expects a
// new discovery whose result equals that of an empty cache.
TEST_F(SharedDiscovery, ANewFolderDiscoversAgainWhenAnythingThePreprocessorReadsDiffers) {
    const fs::path alpha = m_libraries / "Alpha" / "src" / "Alpha.cpp";
    const fs::path ino = m_folder / "shared.ino";
    const fs::path core = m_temp / "core";
    fs::copy(avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr", m_temp / "platform",
             fs::copy_options::recursive);
    // The core is a copy, since one of the rows adds a header to it. Only that row passes the
    // property.
    const std::string own_core = "build.core.path=" + fs::directory_iterator(m_temp / "platform")->path().string() +
                                 "/cores/arduino";
    struct Change {
        std::string_view name;
        std::function<void()> make;
        std::vector<std::string> options;
    };
    const std::vector<Change> changes{
        {"a sketch header includes another library",
         [&] { write_text(m_folder / "report.h", "#include <Delta.h>\nint report(int value);\n"); },
         {}},
        {"a library source edited to its size with its times put back",
         [&] {
             // The new text is as long as the old one, as Delta and Gamma have the same length,
             // and touch -r puts the modification time back. Size and time together therefore do
             // not show this edit.
             ASSERT_EQ(run({"touch", "-r", alpha.string(), (m_temp / "times").string()}).status, 0);
             write_text(alpha, "#include <Delta.h>\nint Alpha_value() { return Delta_value() + 1; }\n");
             ASSERT_EQ(run({"touch", "-r", (m_temp / "times").string(), alpha.string()}).status, 0);
         },
         {}},
        {"a header in an earlier folder shadows the library's",
         [&] { write_text(m_libraries / "Alpha" / "src" / "Gamma.h", "inline int Gamma_value() { return 5; }\n"); },
         {}},
        {"a header in the core shadows the library's",
         [&] {
             // Cuts the property at its "=" to get the folder of the copied core.
             write_text(fs::path(own_core.substr(own_core.find('=') + 1)) / "Gamma.h",
                        "inline int Gamma_value() { return 6; }\n");
         },
         {"--build-property", own_core}},
        {"a library removed", [&] { fs::remove_all(m_libraries / "Gamma"); }, {}},
        {"the sketch's continuation line turns its condition on",
         [&] {
             std::string text = read_file(ino);
             // Replaces the 6 characters of the continuation line, four spaces, the digit and the
             // newline, by as many. The condition turns true and Delta is included, though no line
             // that begins with "#" has changed.
             text.replace(text.find("    0\n"), 6, "    1\n");
             write_text(ino, text);
         },
         {}},
        {"the sketch includes a library with a digraph directive",
         [&] { write_text(ino, "%:include <Delta.h>\n" + read_file(ino)); },
         {}},
        {"another board", [] {}, {"-b", "arduino:avr:mega"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // The row before ended on the other cache, so the configuration goes back to the first
        // one, which is then emptied.
        configure(avr_fixture_root(), m_temp / "cache");
        fs::remove_all(m_temp / "cache");
        std::vector<std::string> options{"-v"};
        // The board is itself the change in the last row, so the first two builds must run without
        // it. The other rows' options are the setting they start from.
        if (change.name != "another board") {
            options.insert(options.end(), change.options.begin(), change.options.end());
        }
        const ToolResult kept = compile(m_folder, m_temp / "kept", options);
        ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
        const ToolResult followed = compile(m_folder, m_temp / "followed", options);
        // Needed for the check after the change to mean anything: only a discovery that is
        // followed now can be given up later.
        ASSERT_NE(followed.out.find(m_followed), std::string::npos) << followed.out;

        const std::string alpha_text = read_file(alpha);
        const std::string report_text = read_file(m_folder / "report.h");
        const std::string ino_text = read_file(ino);
        // A copy of the whole tree is kept because one row deletes a library and another adds a
        // file; the texts read above restore the sketch.
        fs::copy(m_libraries, m_temp / "libraries before", fs::copy_options::recursive);
        change.make();
        options.insert(options.end(), change.options.begin(), change.options.end());
        const fs::path build = m_temp / "changed";
        const ToolResult changed = compile(m_folder, build, options);
        EXPECT_EQ(changed.out.find(m_followed), std::string::npos) << changed.out;
        configure(avr_fixture_root(), m_temp / "other cache");
        const fs::path alone = m_temp / "alone";
        const ToolResult reference = compile(m_folder, alone, options);
        expect_same(outcome(build, changed), outcome(alone, reference));

        for (const fs::path& folder : {m_temp / "kept", m_temp / "followed", build, alone, m_temp / "other cache"}) {
            // Each row uses the same folder names and must find none of them in use.
            fs::remove_all(folder);
        }
        fs::remove_all(m_libraries);
        fs::rename(m_temp / "libraries before", m_libraries);
        write_text(alpha, alpha_text);
        write_text(m_folder / "report.h", report_text);
        write_text(ino, ino_text);
        // Removing a file that is not there is no error, so this can run after each row.
        fs::remove(fs::path(own_core.substr(own_core.find('=') + 1)) / "Gamma.h");
        // The restored files have new times and must settle again before the next row's discovery
        // can be kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
}

TEST_F(SharedDiscovery, AKeptDiscoveryCutShortIsNotFollowed) {
    const ToolResult first = compile(m_folder, m_temp / "first", {"-v"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(m_temp / "cache" / "discovery")) {
        entries.push_back(entry.path());
    }
    // One sketch was built on one board, so one entry is expected; the cut below then surely hits
    // the one the second build would use.
    ASSERT_EQ(entries.size(), 1u);
    // Only the steps are left, as a write stopped after them would leave them.
    const std::string text = read_file(entries.front());
    const std::size_t folders = text.find("\nfolder\t");
    ASSERT_NE(folders, std::string::npos) << text;
    // Cutting at folders + 1 keeps the newline, so the file ends with a whole line and nothing but
    // the missing part shows that it is incomplete.
    write_file(entries.front(), text.substr(0, folders + 1));

    const fs::path build = m_temp / "second";
    const ToolResult second = compile(m_folder, build, {"-v"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find(m_followed), std::string::npos) << second.out;
    EXPECT_EQ(with_build_named(read_file(build / "includes.cache"), build),
              with_build_named(read_file(m_temp / "first" / "includes.cache"), m_temp / "first"));
}

TEST_F(SharedDiscovery, ACopyOfTheSketchCompilesAheadWithTheUnitAnotherFolderMade) {
    // ctags runs on the sketch before the preprocessor only where no unit is kept; a kept unit that
    // turns out wrong is compiled again from the right one.
    const fs::path counted = m_temp / "ctags-runs";
    const fs::path ctags = m_temp / "counting-ctags";
    // Adds a line per run and then becomes the real ctags, so the number of lines is the number of
    // runs.
    write_text(ctags, fmt::format("#!/bin/sh\necho run >> '{}'\nexec arduino-ctags \"$@\"\n", counted.string()));
    fs::permissions(ctags, fs::perms::owner_all);
    const std::vector<std::string> options{"--build-property", "tools.ctags.cmd.path=" + ctags.string()};
    const auto runs = [&counted] { return fs::exists(counted) ? sorted_lines(read_file(counted)).size() : 0; };
    ASSERT_EQ(compile(m_folder, m_temp / "first", options).status, 0);
    // One run before the preprocessor for the guess and one on its output for the final
    // prototypes.
    EXPECT_EQ(runs(), 2u);

    const fs::path copy = m_temp / "elsewhere" / "shared";
    fs::create_directories(copy.parent_path());
    fs::copy(m_folder, copy, fs::copy_options::recursive);
    configure(avr_fixture_root(), m_temp / "other cache");
    const fs::path alone = m_temp / "single";
    ASSERT_EQ(compile(copy, alone, options).status, 0);
    configure(avr_fixture_root(), m_temp / "cache");
    // Forgets the runs of the two builds so far; the next count is that of the copy's build alone.
    fs::remove(counted);
    const fs::path build = m_temp / "second";
    ASSERT_EQ(compile(copy, build, options).status, 0);
    // The kept unit takes the place of the first run, and the second still checks it.
    EXPECT_EQ(runs(), 1u);
    // The empty ToolResult gives both sides the same status and errors, so only the files are
    // compared.
    expect_same(outcome(build, {}), outcome(alone, {}));
    EXPECT_EQ(read_file(build / "sketch" / "shared.ino.cpp"), read_file(alone / "sketch" / "shared.ino.cpp"));

    std::vector<fs::path> units;
    for (const auto& entry : fs::directory_iterator(m_temp / "cache" / "units")) {
        units.push_back(entry.path());
    }
    ASSERT_EQ(units.size(), 1u);
    // An edit in a build folder keeps no unit.
    write_text(m_folder / "shared.ino", read_file(m_folder / "shared.ino") + "int edited = 2;\n");
    ASSERT_EQ(compile(m_folder, m_temp / "first", options).status, 0);
    // The edited build worked in a folder with a unit of its own, so the number of kept units
    // stays at 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp / "cache" / "units"), fs::directory_iterator()), 1);
    // Makes the kept unit wrong but still valid C++, so a build that trusted it would succeed with
    // an extra variable in its unit.
    write_file(units.front(), read_file(units.front()) + "int wrong_guess = 1;\n");
    // Six letters like "single", so the two build paths have the same length.
    const fs::path third = m_temp / "thirdd";
    ASSERT_EQ(compile(copy, third, options).status, 0);
    expect_same(outcome(third, {}), outcome(alone, {}));
    EXPECT_EQ(read_file(third / "sketch" / "shared.ino.cpp"), read_file(alone / "sketch" / "shared.ino.cpp"));
}

// A FIFO, a socket or a device where a build looks gets its verdict at once: never a wait on it.
TEST_F(CliCompile, ASpecialFileInTheSketchALibraryOrTheCoreGetsAVerdictWithoutAWait) {
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Alpha" / "library.properties", "name=Alpha\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Alpha" / "src" / "Alpha.h", "int alpha();\n");
    write_text(libraries / "Alpha" / "src" / "Alpha.cpp", "#include \"Alpha.h\"\nint alpha() { return 1; }\n");
    const fs::path folder = sketch("special", "#include <Alpha.h>\nvoid setup() { alpha(); }\nvoid loop() {}\n");
    // The special files are put into a copy of the platform, not into the fixture that other tests
    // read.
    fs::copy(avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr", m_temp / "platform",
             fs::copy_options::recursive);
    const fs::path core = fs::directory_iterator(m_temp / "platform")->path() / "cores" / "arduino";
    const std::vector<std::string> options{"--build-property", "build.core.path=" + core.string()};
    const struct {
        const char* name;
        fs::path folder;
    } rows[] = {{"the sketch", folder}, {"a library", libraries / "Alpha" / "src"}, {"the core", core}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one row, declared ahead of the compile so that the files are in place while it
        // runs.
        const SpecialFiles special(row.folder);
        ToolResult result;
        ends_without_a_wait(special, "the compile", [&] { result = compile(folder, m_temp / "build", options); });
        // The build must succeed with the special files beside the real sources, not merely end
        // quickly.
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        // The next row has to compile anew and look at the folder that now holds the special
        // files.
        fs::remove_all(m_temp / "build");
    }
}

TEST_F(CliCompile, EachStagesCompilesWaitForItsPrebuildHook) {
    // The compiles of a stage fail unless its prebuild hook has left its mark; the sketch's compile is
    // the one that could start ahead of the prototypes.
    const fs::path folder =
        sketch("hooked", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() { Wire.write(1); }\n");
    // Shell patterns for the command lines of each stage. The quoted space asks for the end of an
    // argument, so hooked.ino.cpp does not match hooked.ino.cpp.merged.
    const std::vector<std::pair<std::string_view, std::string_view>> stages{
        {"sketch", "*/sketch/hooked.ino.cpp\" \"*"}, {"libraries", "*/libraries/Wire/*.o\" \"*"},
        {"core", "*/core/*.o\" \"*"}};
    for (const auto& [stage, compiles] : stages) {
        SCOPED_TRACE(stage);
        fs::remove_all(m_temp / "cache");
        // A state folder for each stage, as the mark of an earlier stage's hook would let later
        // compiles pass.
        const fs::path state = m_temp / fmt::format("state-{}", stage);
        // Preprocessor runs are let through first, since the discovery may come before the hook. A
        // compile that matches the stage's pattern without the mark prints a message and exits
        // with 1, which fails the build.
        const fs::path tools = scripted_toolchain(
            m_temp / fmt::format("tools-{}", stage), state,
            fmt::format("case \" $* \" in\n*\" -E \"*) ;;\n{}) [ -e \"$S/hooked\" ] || "
                        "{{ echo 'compiled before the hook' >&2; exit 1; }} ;;\nesac",
                        compiles));
        // The hook touches the same file the wrapper looks for; scripted_toolchain has already
        // created its folder.
        const ToolResult built = compile(
            folder, m_temp / fmt::format("build-{}", stage),
            {"--build-property", "compiler.path=" + tools.string() + "/", "--build-property",
             fmt::format("recipe.hooks.{}.prebuild.1.pattern=/usr/bin/touch {}", stage, (state / "hooked").string())});
        EXPECT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_EQ(built.err.find("compiled before the hook"), std::string::npos) << built.err;
    }
}

}  // namespace
}  // namespace zarn::testing
