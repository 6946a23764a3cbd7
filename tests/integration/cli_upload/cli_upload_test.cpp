// Uploads through our arduino-cli and the packaged avrdude to a fake STK500 bootloader on a pty.

#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process/child_process.hpp"
#include "tests/support/fake_stk500.hpp"
#include "tests/integration/cli_upload/intel_hex.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// A program larger than a few flash pages, with data that makes every page different.
std::string probe_program() {
    std::string table;
    for (int i = 0; i < 700; ++i) {
        // The values run 11, 48, 85 and so on, wrapping at 256: entry 7 is 270 % 256 = 14. Entries
        // 128 apart, the size of a flash page on the ATmega328P, differ by 128, so a page that
        // lands in its neighbour's place does not go unnoticed.
        table += fmt::format("{},", (i * 37 + 11) % 256);
    }
    // Plain C with a main of its own, so avr-gcc can build it without the Arduino core. PROGMEM
    // keeps the table in flash, which is why the loop reads it through pgm_read_byte.
    return "#include <avr/pgmspace.h>\n"
           "const unsigned char table[] PROGMEM = {" +
           table +
           "};\n"
           "int main(void) {\n"
           "  volatile unsigned char sum = 0;\n"
           "  for (unsigned i = 0; i < sizeof table; ++i) sum += pgm_read_byte(&table[i]);\n"
           "  for (;;) {}\n"
           "}\n";
}

// Googletest makes a new object for each test, so each has its own temporary folder, configuration
// and build folder. A test that uploads calls build_probe first to fill the build folder, then
// upload, and compares the board's flash with the image build_probe returned.
class CliUpload : public ::testing::Test {
protected:
    void SetUp() override {
        // The platform and tools come from the shared fixture, while the user folder lies below
        // the temporary one, so libraries or sketches installed on the machine play no part.
        write_file(m_config, "directories:\n  data: " + avr_fixture_root().string() +
                                 "\n  user: " + (m_temp / "user").string() + "\n");
        fs::create_directories(m_build);
    }

    // Builds the probe into the build folder as a compile would name it: "probe.ino.hex".
    std::map<std::uint32_t, std::uint8_t> build_probe() const {
        write_file(m_temp / "probe.c", probe_program());
        const std::string elf = (m_temp / "probe.elf").string();
        // The second command runs only if the first succeeded. Leaving out .eeprom means the HEX
        // file holds only what belongs in flash.
        const CommandResult compiled = run_command(
            fmt::format("avr-gcc -mmcu=atmega328p -Os -o '{}' '{}' 2>&1 && avr-objcopy -O ihex -R .eeprom "
                        "'{}' '{}' 2>&1",
                        elf, (m_temp / "probe.c").string(), elf, (m_build / "probe.ino.hex").string()));
        EXPECT_EQ(compiled.exit_code, 0) << compiled.output;
        write_file(m_build / "probe.ino.elf", "");
        // This HEX file holds nothing but the end-of-file record. If the CLI chose it instead of
        // probe.ino.hex, the flash would stay erased and the comparison with the image would fail.
        write_file(m_build / "probe.ino.with_bootloader.hex", ":00000001FF\n");
        // The expected bytes are read from the very file the CLI is to upload, keyed by address,
        // so they do not depend on how the compiler lays out the program.
        return parse_intel_hex(read_file(m_build / "probe.ino.hex"));
    }

    FinishedRun upload(const std::string& port, std::vector<std::string> extra = {}) const {
        // The command line the application runs.
        std::vector<std::string> arguments{"--config-file",
                                           m_config.string(),
                                           "upload",
                                           "-b",
                                           "arduino:avr:uno",
                                           "-p",
                                           port,
                                           "--discovery-timeout",
                                           "5s",
                                           "--input-dir",
                                           m_build.string(),
                                           "--verbose"};
        // Extra arguments go last, in the order given, which matters where a later property
        // overrides an earlier one.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run_to_end(::zarn::testing::program_path("arduino-cli"), arguments, {});
    }

    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
    // Blanks and quotes in the folder name must stay inside the uploader's one argument.
    fs::path m_build = m_temp / "build \"one\" two";
};

// Every byte of the image is in flash; what the pages hold beyond it is erased flash.
void expect_flash_holds(const std::vector<std::uint8_t>& flash,
                        const std::map<std::uint32_t, std::uint8_t>& image) {
    // An empty image would agree with a flash that was never written, so the comparison would
    // prove nothing.
    ASSERT_FALSE(image.empty());
    std::size_t mismatches = 0;
    for (std::uint32_t address = 0; address < flash.size(); ++address) {
        const auto expected = image.find(address);
        // An address the image does not name must read 0xFF, the value of erased flash. This also
        // catches bytes written where none belong.
        const std::uint8_t wanted = expected == image.end() ? 0xFF : expected->second;
        // The count goes up for every wrong byte, but only the first five are printed, so a failed
        // upload does not flood the report. The check after the loop gives the total.
        if (flash[address] != wanted && ++mismatches <= 5) {
            ADD_FAILURE() << fmt::format("flash[0x{:04x}] = 0x{:02x}, want 0x{:02x}", address, flash[address],
                                         wanted);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(CliUpload, WritesExactlyTheHexImageThroughTheBootloader) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("avr-objcopy");
    const auto image = build_probe();
    FakeStk500 board;

    const FinishedRun run = upload(board.port());

    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    expect_flash_holds(board.flash(), image);
    // The table alone takes 700 bytes, and five pages of 128 bytes hold only 640.
    EXPECT_GE(board.pages_written(), 5);
    // No verification unless asked for: avrdude reads back at most the partly used last page, to keep its
    // rest.
    EXPECT_LE(board.pages_read(), 1);
    // Verbose runs show the uploader's command line first, then its own output streams through.
    const std::string hex = (m_build / "probe.ino.hex").string();
    // The path of the HEX file is expected as it stands, its own double quotes not escaped,
    // because this is the command line as shown to the user.
    EXPECT_NE(
        run.standard_output.find(fmt::format("\"-P{}\" -b115200 -D \"-Uflash:w:{}:i\"", board.port(), hex)),
        std::string::npos)
        << run.standard_output;
    EXPECT_NE(run.standard_output.find("New upload port: " + board.port() + " (serial)\n"),
              std::string::npos);
    // The uploader's own messages arrive on standard error, while its command line is printed on
    // standard output.
    EXPECT_NE(run.standard_error.find("avrdude"), std::string::npos) << run.standard_error;
}

TEST_F(CliUpload, VerifiesWhenAskedByReadingTheFlashBack) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("avr-objcopy");
    const auto image = build_probe();
    FakeStk500 board;

    const FinishedRun run = upload(board.port(), {"--verify"});

    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    expect_flash_holds(board.flash(), image);
    // With --verify at least as many pages are read as were written, against at most one in the
    // test without it.
    EXPECT_GE(board.pages_read(), board.pages_written());
}

// An upload property given on the command line overrides the board's, the last one given winning: the
// application touches and follows a board itself and tells the CLI not to touch it again.
TEST_F(CliUpload, AnUploadPropertyOverridesTheBoardsTouch) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("avr-objcopy");
    const auto image = build_probe();
    // Both rows must program the board correctly; they differ only in whether the touch is
    // announced. The second row sets the property to true and then to false, so it passes only if
    // the last value wins.
    const struct {
        std::vector<std::string> extra;
        bool touched;
    } rows[] = {
        {{"--upload-property", "upload.use_1200bps_touch=true"}, true},
        {{"--upload-property", "upload.use_1200bps_touch=true", "--upload-property",
          "upload.use_1200bps_touch=false"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.touched ? "touched" : "not touched");
        // A new board for each row, so the flash written in the first row cannot satisfy the check
        // in the second.
        FakeStk500 board;

        const FinishedRun run = upload(board.port(), row.extra);

        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        expect_flash_holds(board.flash(), image);
        // Whether the message was found is compared with the expected flag, so the check covers
        // its absence as well as its presence.
        EXPECT_EQ(run.standard_output.find("Performing 1200-bps touch reset on serial port " + board.port() +
                                           "\n") != std::string::npos,
                  row.touched)
            << run.standard_output;
    }
}

TEST_F(CliUpload, ReportsTheUploadersFailureWithTheCliTexts) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("avr-objcopy");
    // The image is needed although nothing gets written: without it the CLI would stop at the
    // missing build artifact and never start the uploader.
    build_probe();

    const FinishedRun run = upload((m_temp / "no-such-port").string());

    EXPECT_EQ(run.exit_code, 1);
    // Only the end is compared, because the uploader's own messages come before it on the same
    // stream.
    EXPECT_TRUE(run.standard_error.ends_with(
        "Error during Upload: Failed uploading: uploading error: exit status 1\n"))
        << run.standard_error;
}

TEST_F(CliUpload, StoppingTheCliStopsTheUploaderItStarted) {
    ZARN_REQUIRE_TOOL("avr-gcc");
    ZARN_REQUIRE_TOOL("avr-objcopy");
    build_probe();
    int master = -1;
    int slave = -1;
    // The test holds both ends open to the last line, so the port stays there for the uploader to
    // open, and nobody ever replies on the master side.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);  // a board that never answers
    // ttyname returns a pointer into a static buffer, so the name is copied into a string at once.
    const std::string port = ttyname(slave);
    auto command = platform::process::make_command(
        ::zarn::testing::program_path("arduino-cli").string(),
        {"--config-file", m_config.string(), "upload", "-b", "arduino:avr:uno", "-p", port, "--input-dir",
         m_build.string(), "--verbose"});
    command.stdout_mode = platform::process::StreamMode::pipe;
    // Nobody reads standard error here. Through a pipe the CLI could block once it was full, so
    // the stream is discarded.
    command.stderr_mode = platform::process::StreamMode::discard;
    auto cli = platform::process::ChildProcess::spawn(command);
    ASSERT_TRUE(cli);
    const platform::process::Fd output = cli->take_stdout();

    // Stop it once the uploader runs: its command line is printed first, then the tool shows up.
    std::string printed;
    char buffer[4096];
    // The search covers everything printed so far, since one read may end in the middle of the
    // port's name. A count of 0 means the CLI closed its output before it showed the command line,
    // and -1 is a read error; both fail with the text received up to then.
    while (printed.find("-P" + port) == std::string::npos) {
        const ssize_t count = read(output.get(), buffer, sizeof buffer);
        ASSERT_GT(count, 0) << printed;
        printed.append(buffer, static_cast<std::size_t>(count));
    }
    ASSERT_TRUE(eventually([&] { return !testing::processes_naming(port).empty(); }));
    // The signal goes to the CLI alone, so if the uploader ends too, it is the CLI that ended it.
    ASSERT_EQ(kill(static_cast<pid_t>(cli->pid()), SIGTERM), 0);
    const auto status = cli->wait();

    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    // Checked once, straight after wait and without retries: by the time the CLI has ended, no
    // process naming the port may be left.
    EXPECT_TRUE(testing::processes_naming(port).empty());
    close(slave);
    close(master);
}

TEST_F(CliUpload, RefusesRequestsItCannotServeBeforeRunningTheUploader) {
    // The build folder is not empty, but nothing in it is firmware, so the third case fails on the
    // search for an artifact and not on a missing folder.
    write_file(m_build / "notes.txt", "no firmware here");
    // Every case stops before the port is opened, so /dev/ttyACM0 need not exist. The unknown
    // board is reported although the folder has no artifact either, which shows that the board is
    // looked up first. The last case gives a duration without a unit, "5" where "5s" is valid.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"upload", "-b", "arduino:avr:uno", "--input-dir", m_build.string()},
         "Error during Upload: Missing port\n"},
        {{"upload", "-p", "/dev/ttyACM0", "--input-dir", m_build.string()},
         "Error during Upload: Missing FQBN (Fully Qualified Board Name)\n"},
        {{"upload", "-b", "arduino:avr:uno", "-p", "/dev/ttyACM0", "--input-dir", m_build.string()},
         "Error during Upload: Error finding build artifacts: could not find a valid build artifact\n"},
        {{"upload", "-b", "arduino:avr:nope", "-p", "/dev/ttyACM0", "--input-dir", m_build.string()},
         "Error during Upload: Unknown FQBN: board arduino:avr:nope not found\n"},
        {{"upload", "-b", "arduino:avr:uno", "-p", "/dev/ttyACM0", "--discovery-timeout", "5", "--input-dir",
          m_build.string()},
         "Error: invalid argument \"5\" for \"--discovery-timeout\" flag: time: invalid duration \"5\"\n"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.error);
        std::vector<std::string> arguments{"--config-file", m_config.string()};
        arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
        const FinishedRun run = run_to_end(::zarn::testing::program_path("arduino-cli"), arguments, {});
        EXPECT_EQ(run.exit_code, 1);
        // The whole of standard error must match, so a single line from the uploader would fail
        // the case.
        EXPECT_EQ(run.standard_error, item.error);
    }
}

}  // namespace
}  // namespace zarn::testing
