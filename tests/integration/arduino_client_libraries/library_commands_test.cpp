// The library commands against our arduino-cli in a temporary toolchain root, with a library index and
// its archives served on 127.0.0.1.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "app/libraries/library_commands.hpp"
#include "arduino_client/library_commands/library_tasks.hpp"
#include "base/json/reader.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

struct LibrarySource {
    std::string name;
    std::string folder;  // the ZIP's root folder
};

constexpr std::string_view k_version = "1.0.0";

// A ZIP of a minimal library made with Info-ZIP's zip: "<folder>-1.0.0.zip" in `served`.
fs::path make_library_zip(const fs::path& served, const LibrarySource& source) {
    const fs::path work = served / "work";
    // Makes `served` and `work` as well when they are missing, so the archive below has a folder
    // to go into.
    fs::create_directories(work / source.folder / "src");
    write_file(work / source.folder / "library.properties",
               fmt::format("name={}\nversion={}\nsentence=Reads things\n", source.name, k_version));
    write_file(work / source.folder / "src" / (source.folder + ".h"), "#pragma once\n");
    const fs::path archive = served / fmt::format("{}-{}.zip", source.folder, k_version);
    // zip stores paths as they are given, so it runs inside `work` to get entries that start at
    // the library's folder and not at the temporary root. The archive path has to be absolute
    // because of the `cd`. The single quotes allow spaces in paths but no single quote.
    const auto zipped = run_command(
        fmt::format("cd '{}' && zip -qr '{}' '{}' 2>&1", work.string(), archive.string(), source.folder));
    // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. The `2>&1` above puts zip's own error text into this message.
    EXPECT_EQ(zipped.exit_code, 0) << zipped.output;
    return archive;
}

// sha256sum prints 64 hexadecimal digits followed by the file name, so the first 64 characters are
// the digest. If the program prints nothing the result is empty: substr from position 0 does not
// throw.
std::string sha256_of(const fs::path& file) {
    return run_command(fmt::format("sha256sum '{}'", file.string())).output.substr(0, 64);
}

// Every test gets a new fixture object, and SetUp builds the toolchain root, the served archives,
// the index and the CLI configuration for it. `temp` and `context` are inherited; the folders
// below are all derived from `temp`.
class LibraryCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("zip");
        ZARN_REQUIRE_TOOL("sha256sum");
        fs::create_directories(root() / "bin");
        // A copy, so that a test can replace the program in this root without touching the one
        // that was built.
        fs::copy_file(::zarn::testing::program_path("arduino-cli"), root() / "bin" / "arduino-cli");
        // For the query "dht" these cover each rank: the whole name, a prefix, and two names that
        // contain it at different lengths. They are listed in another order than the expected
        // ranking, so an answer in plain index order fails the search test.
        const std::vector<LibrarySource> sources{{"Grove DHT", "GroveDHT"},
                                                 {"DHT sensor library", "DHTSensor"},
                                                 {"Adafruit DHT Unified Sensor", "AdafruitDHT"},
                                                 {"DHT", "DHT"}};
        // Started before the entries are written, because each entry's URL contains base_url().
        // The archives and the index are put into the served folder afterwards.
        m_server.emplace(std::map<std::string, platform::http::testing::CannedResponse>{}, served());
        std::vector<std::string> entries;
        for (const LibrarySource& source : sources) {
            const fs::path archive = make_library_zip(served(), source);
            // Size and checksum are taken from the finished archive, so the entry describes the
            // exact bytes that are served. The two raw strings are joined into one format string,
            // in which doubled braces stand for single ones.
            entries.push_back(fmt::format(
                R"({{"name":"{}","version":"{}","author":"Zarn","sentence":"Reads things","url":"{}/{}",)"
                R"("archiveFileName":"{}","size":{},"checksum":"SHA-256:{}"}})",
                source.name, k_version, m_server->base_url(), archive.filename().string(),
                archive.filename().string(), fs::file_size(archive), sha256_of(archive)));
        }
        // fmt::join puts commas between the entries but none after the last, which keeps the array
        // valid JSON.
        write_file(served() / "library_index.json",
                   fmt::format(R"({{"libraries":[{}]}})", fmt::join(entries, ",")));
        // The board index settings are left empty and the library index points at the loopback
        // server. Libraries are installed below the `user` folder, which is why the tests look in
        // sketchbook() / "libraries".
        write_file(root() / "arduino-cli.yaml",
                   fmt::format("board_manager:\n  main_index_url: \"\"\n  additional_urls: []\n"
                               "directories:\n  data: \"{}\"\n  downloads: \"{}\"\n  user: \"{}\"\n"
                               "library:\n  index_url: {}/library_index.json\n",
                               root().string(), (root() / "cache").string(), sketchbook().string(),
                               m_server->base_url()));
    }

    fs::path root() const { return temp / "sysroot"; }
    fs::path served() const { return temp / "served"; }
    fs::path sketchbook() const { return root() / "sketchbook"; }

    // Runs a command's body directly, looked up by its name, with each value passed as a JSON
    // string. It hands back failures as they are, so tests that expect a refusal use it in place
    // of answer(). Pointers taken from a temporary path's c_str() stay valid for the whole call,
    // as the temporary lives until the end of the full expression.
    dispatch::CommandOutcome call(std::string_view command,
                                  std::initializer_list<std::pair<const char*, const char*>> values = {}) {
        dispatch::Arguments arguments;
        for (const auto& [key, value] : values) {
            arguments.set(key, json::Value{value});
        }
        return command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
    }

    // For calls that should succeed. A failure is recorded with the command's name and error text,
    // and the test goes on with an empty string. gtest evaluates the streamed text only when the
    // expectation fails, so error() is not read on a success.
    std::string answer(std::string_view command,
                       std::initializer_list<std::pair<const char*, const char*>> values = {}) {
        const auto outcome = call(command, values);
        EXPECT_TRUE(outcome) << command << ": " << outcome.error().as_string();
        return outcome ? outcome->as_string() : "";
    }

    // The program, configuration and install handle for tests that call a library task directly
    // and not through a command body.
    arduino_client::library_commands::LibraryCli library_cli() const {
        return {root() / "bin" / "arduino-cli", root() / "arduino-cli.yaml", context.install};
    }

private:
    // Optional because the server is not built until SetUp. It then lives as long as the fixture,
    // so downloads are answered during the whole test body.
    std::optional<platform::http::testing::LoopbackServer> m_server;
};

// Keeps the names in the order of the answer, since that order is what the search tests compare.
std::vector<std::string> ranked_names(const std::string& result) {
    std::vector<std::string> names;
    // Held in a named variable so that the parsed document outlives the loop; a temporary inside
    // the range expression could be gone before the first entry is read.
    const json::Value document = json::parse(result).value();
    for (const json::Value& entry : document.as_object().find("libraries")->as_array()) {
        names.push_back(entry.as_object().find("name")->as_string());
    }
    return names;
}

TEST_F(LibraryCommands, SearchRanksWholeNamePrefixThenContainedShorterFirst) {
    EXPECT_EQ(answer("update_arduino_library_index"), "ok");
    // The spaces around the query and its lower case must not matter. "DHT" is the whole name and
    // "DHT sensor library" starts with it; of the two that merely contain it, "Grove DHT" with 9
    // characters comes before "Adafruit DHT Unified Sensor" with 27.
    const std::string found = answer("search_arduino_libraries", {{"query", " dht "}});
    EXPECT_EQ(ranked_names(found), (std::vector<std::string>{"DHT", "DHT sensor library", "Grove DHT",
                                                             "Adafruit DHT Unified Sensor"}))
        << found;
    EXPECT_EQ(json::parse(found)->as_object().find("total")->as_u64(), 4U);
    // "DHT sensor library" starts with the whole query, while in "Adafruit DHT Unified Sensor" the
    // two words stand apart and still count. What follows these two is left open.
    const std::string both_terms = answer("search_arduino_libraries", {{"query", "dht sensor"}});
    const auto names = ranked_names(both_terms);
    // Fatal, because the range below reads two elements.
    ASSERT_GE(names.size(), 2U) << both_terms;
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
              (std::vector<std::string>{"DHT sensor library", "Adafruit DHT Unified Sensor"}));
}

TEST_F(LibraryCommands, InstallsByNameListsAndUninstallsTwice) {
    // The padded name is trimmed, and the answer joins name and version with "@".
    EXPECT_EQ(answer("install_arduino_library", {{"name", " DHT "}, {"version", "1.0.0"}}), "DHT@1.0.0");
    EXPECT_TRUE(fs::is_regular_file(sketchbook() / "libraries" / "DHT" / "library.properties"));
    // The quotes are part of the searched text, so a longer name such as "DHT sensor library"
    // would not match.
    EXPECT_NE(answer("list_arduino_libraries").find("\"DHT\""), std::string::npos);

    EXPECT_EQ(answer("uninstall_arduino_library", {{"name", "DHT"}}), "DHT");
    EXPECT_FALSE(fs::exists(sketchbook() / "libraries" / "DHT"));
    // A library that is not installed counts as removed.
    EXPECT_EQ(answer("uninstall_arduino_library", {{"name", "DHT"}}), "DHT");
}

TEST_F(LibraryCommands, UnknownLibraryFailsWithTheCliText) {
    // Uses call(), as answer() would record the expected failure as a test failure.
    const auto outcome = call("install_arduino_library", {{"name", "No Such Library"}});
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().as_string().empty());
    // The folder name is the library's name with its spaces turned into underscores.
    EXPECT_FALSE(fs::exists(sketchbook() / "libraries" / "No_Such_Library"));
}

// Stands in for the library quality gate: accepts the archive and finds the folder by its root name.
class FolderGate : public arduino_client::library_commands::LibraryZipGate {
public:
    // Accepts any archive, so the outcome of the install does not hang on quality rules.
    Result<std::size_t> inspect(const fs::path&) override { return 0; }
    // Looks at the disk and fails while the folder is absent, so the task can succeed only after
    // the library has really been unpacked there.
    Result<fs::path> locate_installed(const fs::path& libraries_folder) override {
        if (!fs::is_directory(libraries_folder / "GroveDHT")) {
            return fail("installed library not found");
        }
        return libraries_folder / "GroveDHT";
    }
    Result<void> bind(const fs::path&) override { return {}; }
};

TEST_F(LibraryCommands, ZipInstallPutsTheLibraryIntoTheSketchbookAlsoWhenAlreadyInstalled) {
    FolderGate gate;
    const fs::path zip = served() / "GroveDHT-1.0.0.zip";
    // The second round meets the folder left by the first and must give the same result.
    // SCOPED_TRACE adds the round to a failure message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto installed = arduino_client::library_commands::install_library_zip_task(
            library_cli(), zip, sketchbook() / "libraries", gate);
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(*installed, sketchbook() / "libraries" / "GroveDHT");
        EXPECT_TRUE(fs::is_regular_file(*installed / "src" / "GroveDHT.h"));
    }
}

// Zips a copy of one of Debian's Arduino libraries, its folder at the top as a user's download has it.
fs::path zip_debian_library(const fs::path& work, std::string_view name) {
    const fs::path debian = fs::path("/usr/share/arduino/hardware/arduino/avr/libraries") / name;
    fs::create_directories(work);
    // The copy lets zip run in a folder of the test's own, and a recursive fs::copy does not
    // create missing parents, hence the create_directories before it.
    fs::copy(debian, work / name, fs::copy_options::recursive);
    const fs::path zip = work / (std::string(name) + ".zip");
    const auto zipped =
        run_command(fmt::format("cd '{}' && zip -qr '{}' '{}' 2>&1", work.string(), zip.string(), name));
    EXPECT_EQ(zipped.exit_code, 0) << zipped.output;
    return zip;
}

TEST_F(LibraryCommands, ZipOfDebiansEepromIsCertifiedListedAndAnInoZipNeverReachesTheCli) {
    // Checked first, because fs::copy throws when its source is missing.
    if (!fs::is_directory("/usr/share/arduino/hardware/arduino/avr/libraries/EEPROM")) {
        GTEST_SKIP() << "Debian's arduino-core-avr is not installed";
    }
    const fs::path zip = zip_debian_library(temp / "zips", "EEPROM");
    // This goes through the command with its own checks, not through FolderGate, and the answer is
    // the path of the installed folder.
    const std::string installed = answer("install_arduino_library_zip", {{"path", zip.c_str()}});
    EXPECT_EQ(installed, (sketchbook() / "libraries" / "EEPROM").string());
    const json::Value list = json::parse(answer("list_arduino_libraries")).value();
    // A reference into `list`, which therefore has to stay in scope. Element 0 is the one library
    // this test has installed.
    const json::Object& library = list.as_object()
                                      .find("installed_libraries")
                                      ->as_array()
                                      .at(0)
                                      .as_object()
                                      .find("library")
                                      ->as_object();
    EXPECT_EQ(library.find("zarn_quality_report")->as_object().find("package_kind")->as_string(),
              "arduino-library");
    EXPECT_EQ(library.find("zarn_install_source")->as_object().find("source")->as_string(),
              "local-arduino-zip");

    // A sketch folder with nothing but an .ino file has neither a `src` folder nor a library root.
    write_tree_file(temp / "ino/Blink/Blink.ino", "void setup() {}\nvoid loop() {}\n");
    const auto zipped =
        run_command(fmt::format("cd '{}' && zip -qr Blink.zip Blink 2>&1", (temp / "ino").string()));
    ASSERT_EQ(zipped.exit_code, 0) << zipped.output;
    const auto refused = call("install_arduino_library_zip", {{"path", (temp / "ino/Blink.zip").c_str()}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().as_string(),
        "Could not find a standard Arduino library root (recursive src/** or legacy root + utility/**).");
    EXPECT_FALSE(fs::exists(sketchbook() / "libraries" / "Blink"));
    // The path exists but is a folder, and it gets the same answer as a missing ZIP.
    EXPECT_EQ(
        call("install_arduino_library_zip", {{"path", (temp / "ino/Blink").c_str()}}).error().as_string(),
        "Arduino library ZIP does not exist");
}

TEST_F(LibraryCommands, SearchAnswersFromTheIndexWithoutTheCli) {
    // Has to come first, while the real CLI is still in place.
    EXPECT_EQ(answer("update_arduino_library_index"), "ok");
    // Without a CLI to run, only the catalogue can answer.
    fs::remove(root() / "bin" / "arduino-cli");
    fs::create_directories(root() / "bin");
    write_file(root() / "bin" / "arduino-cli", "#!/bin/sh\nexit 1\n");
    // A newly written file is not executable, and without this the script could not be started at
    // all.
    fs::permissions(root() / "bin" / "arduino-cli", fs::perms::owner_all);
    EXPECT_EQ(ranked_names(answer("search_arduino_libraries", {{"query", "grove"}})),
              std::vector<std::string>{"Grove DHT"});
}

}  // namespace
}  // namespace zarn::app::libraries
