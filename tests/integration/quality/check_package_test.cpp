// zarn-doc check-package on real package folders and ZIP files made by python3's zipfile.
#include <string>

#include <gtest/gtest.h>

#include "app/quality/block_packages/block_library_fixture.hpp"
#include "app/quality/content/package_content.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

const std::string k_zarn_doc = ::zarn::testing::program_path("zarn-doc").string();

// Zips `folder` below the top folder "acme-leds", plus the extra names (each holding "x").
void zip_folder(const stdfs::path& folder, const stdfs::path& archive, const std::string& extra_names = "") {
    // Paths arrive through sys.argv, so none are spliced into the Python text. A file
    // `folder`/toolbox.xml is stored as acme-leds/toolbox.xml; os.walk's directory names are
    // ignored, so empty folders leave no entry.
    const std::string script =
        "import os, sys, zipfile\n"
        "root, out = sys.argv[1], sys.argv[2]\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for folder, _, files in os.walk(root):\n"
        "        for name in files:\n"
        "            path = os.path.join(folder, name)\n"
        "            z.write(path, 'acme-leds/' + os.path.relpath(path, root))\n"
        "    for name in sys.argv[3:]:\n"
        "        z.writestr(name, 'x')\n";
    // The script sits beside the archive, outside `folder`, so it neither ends up in the ZIP nor
    // changes the package's content hash.
    write_tree_file(archive.parent_path() / "zip.py", script);
    // `extra_names` goes in unquoted: the shell splits it at spaces into separate arguments, and
    // an empty string adds none.
    const auto made = run_command("python3 '" + (archive.parent_path() / "zip.py").string() + "' '" +
                                  folder.string() + "' '" + archive.string() + "' " + extra_names);
    // A failed ASSERT returns from this helper but not from the test that called it, which carries
    // on.
    ASSERT_EQ(made.exit_code, 0) << made.output;
}

zarn::json::Value report_of(const std::string& output) {
    auto parsed = zarn::json::parse(output);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_TRUE(parsed) << output;
    return parsed ? *parsed : zarn::json::Value();
}

TEST(CheckPackage, DeclarativeBlockLibraryPassesAsFolderAndAsZip) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    zarn::app::quality::testing::write_block_library(temp / "pkg", 4);
    // Hashed once from the folder and expected for both inputs, so the ZIP's extra acme-leds level
    // must not affect the result.
    const std::string hash = zarn::app::quality::compute_package_content_sha256(temp / "pkg").value();
    zip_folder(temp / "pkg", temp / "pkg.zip");
    for (const stdfs::path& input : {temp / "pkg", temp / "pkg.zip"}) {
        SCOPED_TRACE(input.string());
        const auto result =
            run_command(k_zarn_doc + " check-package '" + input.string() + "' --block-library");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        const zarn::json::Value report = report_of(result.output);
        // Stops the test before as_object() when the output did not parse and report_of() gave
        // back a default Value.
        ASSERT_EQ(report.kind(), zarn::json::Kind::object);
        const auto& object = report.as_object();
        EXPECT_EQ(object.find("status")->as_string(), "passed");
        EXPECT_EQ(object.find("package_kind")->as_string(), "block-library");
        EXPECT_EQ(object.find("source_content_sha256")->as_string(), hash);
        std::vector<std::string> consumers;
        for (const auto& consumer : object.find("validated_consumers")->as_array()) {
            consumers.push_back(consumer.as_string());
        }
        // Vector equality also checks order and count, so an added or reordered consumer fails
        // here.
        EXPECT_EQ(consumers, (std::vector<std::string>{"import-gate", "runtime-loader", "block-catalog",
                                                       "pin-preflight", "compile-resolver"}));
    }
}

TEST(CheckPackage, FailedReportAndRefusedArchiveEndWithOne) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    zarn::app::quality::testing::write_block_library(temp / "pkg", 1);
    write_tree_file(temp / "pkg/toolbox.xml", R"(<xml><block type="led_on_0" href="x"/></xml>)");
    // No redirection here: a failed check still prints a JSON report, which is parsed below.
    auto result = run_command(k_zarn_doc + " check-package '" + (temp / "pkg").string() + "'");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(report_of(result.output).as_object().find("status")->as_string(), "failed");

    zip_folder(temp / "pkg", temp / "evil.zip", "../evil.txt");
    // The redirection order matters: stderr first takes over the captured stdout, then stdout is
    // discarded, leaving the error text alone for the exact comparison.
    result =
        run_command(k_zarn_doc + " check-package '" + (temp / "evil.zip").string() + "' 2>&1 >/dev/null");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Package archive contains unsafe path: ../evil.txt\n");
    // Resolved against a folder directly inside temp, such as pkg, ../evil.txt would land here.
    EXPECT_FALSE(stdfs::exists(temp / "evil.txt"));

    // The target still holds the failing toolbox.xml, yet the expected message names the link
    // itself.
    stdfs::create_directory_symlink(temp / "pkg", temp / "link");
    result = run_command(k_zarn_doc + " check-package '" + (temp / "link").string() + "' 2>&1 >/dev/null");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output,
              "Local package contains a symbolic link or junction: " + (temp / "link").string() + "\n");
}

}  // namespace
