/*
 * Runs the ZIP gate on copies of real Debian libraries and on small hand-written trees. A test
 * zips a folder, inspects the archive, plays the CLI's part by copying files into a libraries
 * folder, then locates and binds the result. The hashes from the inspection are what the later
 * steps compare the installed folder with, so inspection has to come first. The tests also look at
 * what is left on disk: work folders, markers, reports and moved libraries.
 */
#include "app/libraries/arduino_zip_gate.hpp"

#include <gtest/gtest.h>

#include "app/quality/content/package_content.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Only read from: a library is copied out of here before it is zipped or changed.
const fs::path k_debian_libraries = "/usr/share/arduino/hardware/arduino/avr/libraries";

// Zips `folder` with its own name as the top entry, or its content when `top` is false.
fs::path zip_folder(const fs::path& folder, const fs::path& zip, bool top = true) {
    // make_archive appends ".zip" to the base name itself, so it gets the stem, and `zip` must end
    // in ".zip" for the returned path to exist. For src/EEPROM the root is src and the entry
    // EEPROM, so paths in the archive start with "EEPROM/". Without `top` the root is the folder
    // itself and the entry ".", which puts its children at the top.
    const auto result = run_command(
        "python3 -c \"import shutil,sys; shutil.make_archive(sys.argv[1], 'zip', "
        "sys.argv[2], sys.argv[3])\" '" +
        zip.parent_path().string() + "/" + zip.stem().string() + "' '" +
        (top ? folder.parent_path() : folder).string() + "' '" + (top ? folder.filename().string() : ".") +
        "'");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return zip;
}

// Throws when a file to be copied already exists in the target, since no overwrite option is
// given. `into` is created first because fs::copy makes only the last folder level.
fs::path copy_debian_library(std::string_view name, const fs::path& into) {
    const fs::path target = into / name;
    fs::create_directories(into);
    fs::copy(k_debian_libraries / name, target, fs::copy_options::recursive);
    return target;
}

// A missing folder counts as empty, so the gate may remove the work folder or just its content.
// The existence test has to come first, because fs::is_empty throws on a missing path.
bool is_empty_folder(const fs::path& folder) {
    return !fs::exists(folder) || fs::is_empty(folder);
}

// Gives each test its own temp folder and skips the whole suite where Debian's libraries are
// absent, including the tests that use only hand-written trees.
class ArduinoZipGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("python3");
        // A skip in SetUp keeps the test body from running, so a machine without the package
        // reports skipped tests instead of failed copies.
        if (!fs::is_directory(k_debian_libraries / "EEPROM")) {
            GTEST_SKIP() << "Debian's arduino-core-avr is not installed";
        }
    }
    fs::path work() const { return temp / "work"; }
    TempDir temp;
};

// Follows one library through the whole successful path: inspect, find, bind, list. The order
// matters, because the list can show a report and a marker only after the bind has written them
// into the folder.
TEST_F(ArduinoZipGateTest, InspectsDebiansEepromAndFindsItAfterInstall) {
    const fs::path source = copy_debian_library("EEPROM", temp / "src");
    const fs::path zip = zip_folder(source, temp / "EEPROM.zip");
    const auto inspection = inspect_arduino_library_zip(zip, work());
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(inspection->name, "EEPROM");
    EXPECT_EQ(inspection->top_folder, "EEPROM");
    // The hash of the unpacked archive equals that of the folder it was made from. This equality
    // is what allows an installed copy to be recognized by its content later.
    EXPECT_EQ(inspection->content_sha256, quality::compute_package_content_sha256(source).value());
    // sha256sum prints 64 hex digits before the file name, so the cut leaves the digest alone,
    // computed independently of the gate's own hashing.
    EXPECT_EQ(inspection->source_archive_sha256,
              run_command("sha256sum '" + zip.string() + "'").output.substr(0, 64));
    EXPECT_TRUE(is_empty_folder(work()));

    const fs::path libraries = temp / "sketchbook/libraries";
    // The copy stands in for the CLI's install. SPI is a neighbour that must not be picked.
    copy_debian_library("EEPROM", libraries);
    copy_debian_library("SPI", libraries);
    const auto found = inspect_sketchbook_library(libraries, *inspection);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, libraries / "EEPROM");

    const auto report =
        bind_library_quality_report(*found, inspection->source_archive_sha256, inspection->content_sha256);
    ASSERT_TRUE(report) << report.error().message;
    const json::Value marker = json::parse(read_file(*found / ".zarn-user-installed.json")).value();
    EXPECT_EQ(marker.as_object().find("source")->as_string(), "local-arduino-zip");

    // Two list entries, one bound above and one not, show that a library without a report passes
    // through without gaining the member.
    const std::string list = R"({"installed_libraries":[{"library":{"install_dir":")" + found->string() +
                             R"("}},{"library":{"install_dir":")" + (libraries / "SPI").string() + R"("}}]})";
    const json::Value enriched = json::parse(enrich_arduino_library_list(list).value()).value();
    const auto& entries = enriched.as_object().find("installed_libraries")->as_array();
    const json::Object& eeprom = entries[0].as_object().find("library")->as_object();
    EXPECT_EQ(eeprom.find("zarn_quality_report")->as_object().find("status")->as_string(), report->status);
    EXPECT_EQ(eeprom.find("zarn_install_source")->as_object().find("source")->as_string(),
              "local-arduino-zip");
    EXPECT_EQ(entries[1].as_object().find("library")->as_object().find("zarn_quality_report"), nullptr);
    // A document without "installed_libraries" comes back byte for byte, odd spacing included, so
    // it is not parsed and written anew.
    EXPECT_EQ(*enrich_arduino_library_list(R"({ "other" : 1 })"), R"({ "other" : 1 })");
}

// Each refusal has to leave the work folder clean, whether the archive is readable, broken or
// absent.
TEST_F(ArduinoZipGateTest, RefusesZipsThatHoldNoSingleLibrary) {
    // An .ino sketch does not count as a library source, so this tree fails although its
    // library.properties has a name and a version.
    write_tree_file(temp / "ino/Blink/Blink.ino", "void setup(){}\nvoid loop(){}\n");
    write_tree_file(temp / "ino/Blink/library.properties", "name=Blink\nversion=1.0.0\n");
    write_tree_file(temp / "two/A/library.properties", "name=A\n");
    write_tree_file(temp / "two/B/library.properties", "name=B\n");
    write_tree_file(temp / "garbage.zip", "PK\x03\x04 and then garbage");
    // The archives are built while this table is initialized, before the first inspection runs.
    // Messages are compared by their start only, which leaves the path after "Failed to hash "
    // open.
    const struct {
        fs::path zip;
        std::string starts_with;
    } cases[] = {
        {zip_folder(temp / "ino/Blink", temp / "ino.zip"),
         "Package quality gate rejected the import (1 error):\n"
         "[missing-arduino-sources]"},
        {zip_folder(temp / "two", temp / "two.zip", false),
         "Arduino ZIP contains 2 top-level library.properties roots; import one library per ZIP."},
        {temp / "garbage.zip", ""},
        {temp / "missing.zip", "Failed to hash "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.zip.string());
        const auto inspection = inspect_arduino_library_zip(row.zip, work());
        ASSERT_FALSE(inspection);
        EXPECT_TRUE(inspection.error().message.starts_with(row.starts_with)) << inspection.error().message;
        EXPECT_TRUE(is_empty_folder(work()));
    }
}

// One tree that triggers many checks at once: a file under src and a header at the top give the
// mixed layout, and the blank name, the missing architectures and the gap in depends exercise the
// properties.
TEST_F(ArduinoZipGateTest, TreeReportNamesLayoutPropertiesAndLicense) {
    write_tree_file(temp / "Mixed Lib!/src/a.cpp", "int a;");
    write_tree_file(temp / "Mixed Lib!/b.H", "int b;");
    write_tree_file(temp / "Mixed Lib!/LICENSE.md", "MIT");
    write_tree_file(temp / "Mixed Lib!/library.properties", "name= \nversion=1.0\ndepends=A, ,B\n");
    const auto report = inspect_arduino_library_tree(temp / "Mixed Lib!");
    std::vector<std::string> codes;
    for (const auto& check : report.checks) {
        codes.push_back(check.code + ":" + check.status);
    }
    // Comparing whole vectors fixes the order of the checks as well as their codes. The header b.H
    // counts for the root layout, so extensions match regardless of case.
    EXPECT_EQ(codes, (std::vector<std::string>{
                         "local-tree-safety:passed", "recursive-src-layout:passed",
                         "legacy-root-utility-layout:passed", "mixed-arduino-layout:warning",
                         "invalid-arduino-library-name:error", "arduino-property-version:passed",
                         "missing-arduino-property-architectures:warning",
                         "arduino-dependencies-declared:passed", "license:passed", "content-hash:passed"}));
    // Index 7 is the dependencies check. "A, ,B" splits into three parts, and the blank one is
    // dropped, which leaves 2.
    EXPECT_EQ(report.checks[7].message, "library.properties declares 2 dependency entry/entries.");
    // The name property is blank, so the id comes from the folder name "Mixed Lib!": the space
    // becomes a hyphen and the final "!" leaves nothing behind.
    EXPECT_EQ(report.package_id, "Mixed-Lib");
    // The single error decides the status, whatever the passed checks and warnings say.
    EXPECT_EQ(report.status, "failed");
}

TEST_F(ArduinoZipGateTest, AmbiguousOrChangedInstallsAreNotCertified) {
    const fs::path source = copy_debian_library("EEPROM", temp / "src");
    const auto inspection = inspect_arduino_library_zip(zip_folder(source, temp / "EEPROM.zip"), work());
    ASSERT_TRUE(inspection);
    const fs::path libraries = temp / "libraries";
    copy_debian_library("EEPROM", libraries);
    // An identical copy under another name has the same content hash, so the hash alone no longer
    // points to one folder.
    fs::copy(libraries / "EEPROM", libraries / "EEPROM2", fs::copy_options::recursive);
    EXPECT_EQ(
        inspect_sketchbook_library(libraries, *inspection).error().message,
        "Could not identify the exact Arduino library installed from this ZIP. 2 installed directories "
        "matched by content hash; refusing to certify an ambiguous target. No installed directory matched "
        "by library name and version.");

    // One added header changes the content hash, so the bind must notice a change made after the
    // inspection.
    write_tree_file(libraries / "EEPROM/src/extra.h", "// changed by someone\n");
    const auto bound = bind_library_quality_report(libraries / "EEPROM", inspection->source_archive_sha256,
                                                   inspection->content_sha256);
    ASSERT_FALSE(bound);
    EXPECT_TRUE(
        bound.error().message.starts_with("Arduino CLI installed content does not match the ZIP that passed "
                                          "Zarn quality inspection (expected " +
                                          inspection->content_sha256 + ", found "));
    // A refused bind leaves neither file, so the folder cannot pass for a certified one later.
    EXPECT_FALSE(fs::exists(libraries / "EEPROM/.zarn-user-installed.json"));
    EXPECT_FALSE(fs::exists(libraries / "EEPROM/.zarn-quality-report.json"));
}

// The ZIP as macOS's archiver makes it: resource forks below "__MACOSX" beside the library.
fs::path add_macos_metadata(const fs::path& zip) {
    // Mode 'a' adds the entries to the archive in place, so the returned path is the changed input
    // and a caller that still needs the plain archive must pass a copy.
    const auto result = run_command(
        "python3 -c \"import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1],'a')\n"
        "z.writestr('__MACOSX/._EEPROM','fork')\n"
        "z.writestr('__MACOSX/EEPROM/src/._EEPROM.h','fork')\" '" +
        zip.string() + "'");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return zip;
}

// Runs the same failed install with a plain and a macOS archive; the metadata folder must not keep
// the gate from recognizing which library would be replaced.
TEST_F(ArduinoZipGateTest, AnInstallThatIsNotCertifiedIsRemovedAndTheOldLibraryComesBack) {
    const fs::path source = copy_debian_library("EEPROM", temp / "src");
    const fs::path plain = zip_folder(source, temp / "EEPROM.zip");
    fs::copy_file(plain, temp / "macos.zip");
    for (const fs::path& zip : {plain, add_macos_metadata(temp / "macos.zip")}) {
        SCOPED_TRACE(zip.filename().string());
        // The archive's stem gives each round its own sketchbook, so nothing from the first can
        // affect the second.
        const fs::path libraries = temp.path() / zip.stem() / "sketchbook/libraries";
        write_tree_file(libraries / "EEPROM/src/EEPROM.h", "// the version installed before\n");
        {
            // The inner block matters: the old library is put back when the gate is destroyed, so
            // the checks on the restored state have to stand after the closing brace.
            ArduinoLibraryZipGate gate(libraries, work());
            ASSERT_TRUE(gate.inspect(zip));
            // The inspection has already moved the old library aside, which also leaves the place
            // free for the copy below.
            EXPECT_FALSE(fs::exists(libraries / "EEPROM"));
            // What the CLI would write, changed on the way.
            copy_debian_library("EEPROM", libraries);
            write_tree_file(libraries / "EEPROM/src/extra.h", "// not in the ZIP\n");
            // The folder no longer has the inspected content hash, yet it must still be found by
            // other means; refusing it is left to the bind.
            const auto installed = gate.locate_installed(libraries);
            ASSERT_TRUE(installed) << installed.error().message;
            EXPECT_FALSE(gate.bind(*installed));
        }
        EXPECT_EQ(read_file(libraries / "EEPROM/src/EEPROM.h"), "// the version installed before\n");
        EXPECT_FALSE(fs::exists(libraries / "EEPROM/src/extra.h"));
        EXPECT_TRUE(is_empty_folder(work()));
        // A backup left beside the libraries folder would show up here as a second entry.
        for (const auto& entry : fs::directory_iterator(libraries.parent_path())) {
            EXPECT_EQ(entry.path().filename(), "libraries");
        }
    }
}

}  // namespace
}  // namespace zarn::app::libraries
