/*
 * Compares the listing made in-process with what the real size tools print, byte for byte, and
 * checks that other files and commands give no listing. The first test builds AVR and ARM files
 * with real compilers and asks the tool for the expected text, so no listing is written down here.
 * The second starts from one good ELF file and changes single bytes or cuts it short, then varies
 * a command that works. Both work in the fixture's temporary folder, where the shell commands run
 * and the files are read back.
 */
#include "cli/compile/size_listing.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_command;
using testing::write_tree_file;

// Globals in every data section the AVR core uses, with a function for each table of start-up calls.
constexpr std::string_view k_avr_program = R"(#include <avr/io.h>
#include <avr/eeprom.h>
int counter;
int initialised = 5;
__attribute__((section(".noinit"))) int kept;
uint8_t EEMEM setting = 3;
int main(void) {
  DDRB = 1;
  for (;;) {
    PORTB ^= 1;
    counter += initialised + kept + eeprom_read_byte(&setting);
  }
}
)";

// The pointer in .preinit_array has nothing in the program that refers to it, and "used" keeps the
// compiler from dropping it. It gives the ELF file a table of start-up calls with a section type
// of its own.
constexpr std::string_view k_arm_program = R"(int counter;
int initialised = 5;
__attribute__((section(".noinit"))) int kept;
static void early(void) { counter = 1; }
__attribute__((section(".preinit_array"), used)) static void (*const run_early)(void) = early;
int main(void) {
  for (;;) {
    counter += initialised + kept;
  }
}
)";

// Each test gets its own fixture object and so its own folder; the rows of one test share that
// folder.
class SizeListing : public ::testing::Test {
protected:
    // Runs a shell command line in the test's folder; the test fails when it does.
    void shell(const std::string& command_line) {
        const auto result = run_command(fmt::format("cd '{}' && {} 2>&1", m_temp.path().string(), command_line));
        // A failed assertion here leaves only this helper, and the calling test goes on. The
        // standard error joined into the output puts the compiler's messages in the failure text.
        ASSERT_EQ(result.exit_code, 0) << command_line << "\n" << result.output;
    }

    // What the real tool prints for `file` of the test's folder.
    std::string tool_listing(const std::string& tool, const std::string& file) {
        // The tool runs inside the folder because it prints the file name as it was given: a
        // relative name must stay relative in the expected text. Error output is dropped so that
        // only the listing is compared.
        return run_command(fmt::format("cd '{}' && {} -A '{}' 2>/dev/null", m_temp.path().string(), tool, file))
            .output;
    }

    testing::TempDir m_temp;
};

TEST_F(SizeListing, ListsAnElfFileAsTheRealSizeToolDoes) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("arm-none-eabi-gcc");
    write_tree_file(m_temp / "avr.c", k_avr_program);
    write_tree_file(m_temp / "empty.c", "int main(void) { for (;;) {} }\n");
    // Nothing here refers to another symbol, so the object needs no relocations, whose sections
    // would make the listing refuse it. The table takes 8 bytes on AVR, where an int has 2, and 16
    // on ARM.
    write_tree_file(m_temp / "data.c", "int table[4] = {1, 2, 3, 4};\nconst char name[] = \"data\";\n");
    write_tree_file(m_temp / "arm.c", k_arm_program);
    const std::string uno = "avr-gcc -mmcu=atmega328p -Os";
    // nosys.specs links stubs for the system calls, so a program without an operating system still
    // links.
    const std::string arm = "arm-none-eabi-gcc -mcpu=cortex-m0plus -mthumb -Os --specs=nosys.specs";
    struct Row {
        const char* name;
        std::string make;
        std::string file;
        std::string tool;
    };
    // Each row makes its output under a name of its own, so a build that fails cannot be hidden by
    // a file left from an earlier row.
    const std::vector<Row> rows{
        {"an AVR program with .data, .bss, .noinit and .eeprom", uno + " avr.c -o plain.elf", "plain.elf",
         "avr-size"},
        {"with debug information", uno + " -g avr.c -o debug.elf", "debug.elf", "avr-size"},
        {"the Mega, with macros in its debug information",
         "avr-gcc -mmcu=atmega2560 -Os -g3 avr.c -o mega.elf", "mega.elf", "avr-size"},
        {"an empty program, without .bss", uno + " empty.c -o empty.elf", "empty.elf", "avr-size"},
        {"without start files or libraries", uno + " -nostartfiles -nostdlib empty.c -o bare.elf", "bare.elf",
         "avr-size"},
        {"linked with unused sections dropped",
         uno + " -g -flto -ffunction-sections -fdata-sections -Wl,--gc-sections avr.c -o gc.elf", "gc.elf",
         "avr-size"},
        {"with compressed debug sections",
         uno + " -g avr.c -o full.elf && avr-objcopy --compress-debug-sections full.elf compressed.elf",
         "compressed.elf", "avr-size"},
        {"stripped of its symbols",
         uno + " avr.c -o unstripped.elf && avr-strip -o stripped.elf unstripped.elf", "stripped.elf",
         "avr-size"},
        {"an object of data alone", uno + " -c data.c -o data.o", "data.o", "avr-size"},
        {"with every name shorter than the header",
         uno +
             " -nostartfiles -nostdlib empty.c -o long.elf && avr-objcopy --remove-section=.comment long.elf "
             "short.elf",
         "short.elf", "avr-size"},
        {"an object whose one name is shorter than the total's",
         uno + " -c data.c -o full.o && avr-objcopy --remove-section=.comment --remove-section=.text "
               "--remove-section=.data --remove-section=.rodata full.o bss.o",
         "bss.o", "avr-size"},
        {"an ARM program with start-up tables, exception index and attributes", arm + " arm.c -o arm.elf",
         "arm.elf", "arm-none-eabi-size"},
        {"with debug information", arm + " -g --specs=nano.specs arm.c -o armdebug.elf", "armdebug.elf",
         "arm-none-eabi-size"},
        {"an ARM object with every name shorter than the header",
         arm + " -c data.c -o armlong.o && arm-none-eabi-objcopy --remove-section=.comment "
               "--remove-section=.ARM.attributes --remove-section=.rodata armlong.o armshort.o",
         "armshort.o", "arm-none-eabi-size"},
        {"listed by the other toolchain's tool", arm + " arm.c -o crossed.elf", "crossed.elf", "avr-size"},
        {"in a folder whose name has a space", "mkdir -p 'a b' && " + uno + " avr.c -o 'a b/spaced.elf'",
         "a b/spaced.elf", "avr-size"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shell(row.make);
        const std::string& name = row.file;
        const std::string expected = tool_listing(row.tool, name);
        // Stops the test when the tool printed no listing, as after a failed build, before an
        // empty text could serve as the expected one.
        ASSERT_TRUE(expected.starts_with(name + "  :\n")) << expected;
        EXPECT_EQ(system_v_size_listing(name, read_file(m_temp / name)), expected);
        // The path is needed: a bare "avr-size" has no parent folder, and such a command is left
        // to run.
        const std::string tool = testing::find_tool(row.tool).string();
        EXPECT_EQ(size_command_listing({tool, "-A", name}, m_temp.path()), expected);
        const std::string absolute = (m_temp / name).string();
        // Joining a folder with an absolute path gives the absolute path, so "/" plays no part in
        // finding the file. The first line of the listing shows the longer name, hence a new run
        // of the tool for the expected text.
        EXPECT_EQ(size_command_listing({tool, "-A", absolute}, "/"), tool_listing(row.tool, absolute));
    }
}

TEST_F(SizeListing, LeavesEveryOtherFileAndCommandToTheTool) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("arm-none-eabi-gcc");
    write_tree_file(m_temp / "avr.c", k_avr_program);
    write_tree_file(m_temp / "arm.c", k_arm_program);
    // x.elf is the good file that the altered copies start from. x.o is not linked, so its code
    // still carries relocations, a kind of section that is not listed here.
    shell("avr-gcc -mmcu=atmega328p -Os avr.c -o x.elf && avr-gcc -mmcu=atmega328p -Os -c avr.c -o x.o");
    // The linker normally drops relocations from a finished program; this option keeps them, which
    // makes an executable that must be refused too.
    shell("avr-gcc -mmcu=atmega328p -Os -Wl,--emit-relocs avr.c -o relocs.elf");
    shell("arm-none-eabi-gcc -mcpu=cortex-m0plus -mthumb -Os -c arm.c -o arm.o");
    shell("gcc -c -x c /dev/null -o host.o");
    const std::string elf = read_file(m_temp / "x.elf");
    // Where the section headers start, and how many there are.
    const std::size_t headers = static_cast<unsigned char>(elf[32]) | static_cast<unsigned char>(elf[33]) << 8 |
                                static_cast<unsigned char>(elf[34]) << 16;
    const std::size_t count = static_cast<unsigned char>(elf[48]);
    // The section headers must lie wholly inside the file, or the cut made below at one byte short
    // of their end would leave the image as it was.
    ASSERT_GT(elf.size(), headers + count * 40 - 1);
    std::string big_endian = elf;
    // Byte 5 of an ELF file gives the byte order, 1 for little-endian and 2 for big-endian. The
    // rest stays as it was, so the identity check alone must refuse the image.
    big_endian[5] = 2;
    std::string other_system = elf;
    other_system[7] = 3;
    std::string unknown_machine = elf;
    // Byte 18 is the low byte of the machine number: 83 for AVR becomes 62, which is neither AVR
    // nor ARM's 40.
    unknown_machine[18] = 62;
    std::string unknown_kind = elf;
    // Header 0 is the empty one, so the first real section's header starts 40 bytes on, with its
    // type at byte 4. Type 9 is a relocation section.
    unknown_kind[headers + 40 + 4] = 9;
    std::string name_outside = elf;
    // Byte 3 is the highest of the name's offset, which becomes at least 0x7f000000, far past the
    // end of the name table.
    name_outside[headers + 40 + 3] = '\x7f';
    std::string past_the_end = elf;
    // The size field starts at byte 20 of the header, so byte 22 is worth 65536 a unit: 0x7f makes
    // the section at least 8323072 bytes long, more than the file holds.
    past_the_end[headers + 2 * 40 + 22] = '\x7f';
    struct Image {
        const char* name;
        std::string bytes;
    };
    const std::vector<Image> images{
        {"not an ELF file", "Sketch uses 444 bytes\n"},
        {"cut inside the file header", elf.substr(0, 40)},
        {"cut inside the section headers", elf.substr(0, headers + count * 40 - 1)},
        {"with a section said to reach past the file's end", past_the_end},
        {"big-endian", big_endian},
        {"with an operating system's own extensions", other_system},
        {"of a processor whose tool was not compared", unknown_machine},
        {"with a section of a kind the tool may fold into another", unknown_kind},
        {"with a section name outside the name table", name_outside},
        {"an object with relocations", read_file(m_temp / "x.o")},
        {"a program that kept its relocations", read_file(m_temp / "relocs.elf")},
        {"an ARM object with relocations", read_file(m_temp / "arm.o")},
        {"a 64-bit object", read_file(m_temp / "host.o")},
    };
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        EXPECT_EQ(system_v_size_listing("x.elf", image.bytes), std::nullopt);
    }

    const std::string tool = testing::find_tool("avr-size").string();
    // The plain command must work first, so that each refusal below comes from what its command
    // changes.
    ASSERT_TRUE(size_command_listing({tool, "-A", "x.elf"}, m_temp.path()));
    // The list really exists, so "@list" is refused for its leading "@" and not for want of a
    // file.
    write_tree_file(m_temp / "list", "x.elf\n");
    // The refusals have different causes: a number of arguments other than three, a second one
    // that is not "-A", an input that cannot be read as a file, a program not named as a size
    // tool, one without a path, and one that is not there.
    const std::vector<std::vector<std::string>> commands{
        {tool, "-B", "x.elf"},
        {tool, "x.elf"},
        {tool, "-A", "-d", "x.elf"},
        {tool, "--format=sysv", "x.elf"},
        {tool, "-A", "x.elf", "x.elf"},
        {tool, "-A", "@list"},
        {tool, "-A", "missing.elf"},
        {tool, "-A", "."},
        {testing::find_tool("avr-objdump").string(), "-A", "x.elf"},
        {"avr-size", "-A", "x.elf"},
        {(m_temp / "bin" / "avr-size").string(), "-A", "x.elf"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(command, " ")));
        EXPECT_EQ(size_command_listing(command, m_temp.path()), std::nullopt);
    }
}

}  // namespace
}  // namespace zarn::cli::compile
