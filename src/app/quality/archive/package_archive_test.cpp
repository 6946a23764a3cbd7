/*
 * Tests the archive gate, the extraction and the subfolder lookup against real files in a
 * temporary folder. A Python script embedded here writes the ZIPs, patching header bytes
 * afterwards for cases the zipfile module does not write by itself, such as a false size or an
 * encryption flag. The two archive tests choose recipes by name, build them in one run, and
 * compare exact messages where the wording is fixed by the code under test. The lookup test needs
 * only folders and a symbolic link, so it runs without Python.
 */
#include "app/quality/archive/package_archive.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// make.py <folder> <recipe>... writes <folder>/<recipe>.zip for each recipe.
constexpr std::string_view k_maker = R"(import struct, sys, zipfile
def zip_of(entries, unix_mode=None, claimed_size=None, encrypted=False, raw_names=None):
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            if unix_mode is not None:
                info.create_system = 3
                info.external_attr = unix_mode << 16
            z.writestr(info, data)
    raw = bytearray(open(out, "rb").read())
    if claimed_size is not None:  # both headers understate the unpacked size
        for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            struct.pack_into("<I", raw, raw.find(signature) + at, claimed_size)
    if encrypted:
        for signature, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
            raw[raw.find(signature) + at] |= 1
    for plain, stored in (raw_names or {}).items():
        raw = raw.replace(plain.encode(), stored)
    open(out, "wb").write(bytes(raw))
recipes = {
    "package": lambda: zip_of([("library.json", b"{}"), ("src/", b""), ("src/a.h", b"int a;"), ("./b/c.txt", b"c")]),
    "traversal": lambda: zip_of([("ok.txt", b"x"), ("../evil.txt", b"x")]),
    "absolute": lambda: zip_of([("/tmp/evil.txt", b"x")]),
    "drive": lambda: zip_of([("C:evil.txt", b"x")]),
    "backslash": lambda: zip_of([("src\\a.h", b"x")]),
    "quoted": lambda: zip_of([("src/a.c", b"x"), ('src/a.c" -wrapper /bin/sh,-c,touch${IFS}/tmp/PWNED "-DZ.c', b"x")]),
    "option": lambda: zip_of([("src/-wrapper.c", b"x")]),
    "response": lambda: zip_of([("@options/a.c", b"x")]),
    "control": lambda: zip_of([("src/a\tb.c", b"x")]),
    "link": lambda: zip_of([("src/a.h", b"x"), ("src/link.h", b"a.h")], unix_mode=0o120777),
    "device": lambda: zip_of([("dev", b"")], unix_mode=0o020644),
    "case_twins": lambda: zip_of([("Src/", b""), ("src", b"x")]),
    "encrypted": lambda: zip_of([("a.txt", b"x")], encrypted=True),
    "not_utf8": lambda: zip_of([("n_.txt", b"x")], raw_names={"n_.txt": b"n\xff.txt"}),
    "lying_size": lambda: zip_of([("a.txt", b"x" * 5000)], claimed_size=10),
    "at_limit": lambda: zip_of([(f"f{i}", b"") for i in range(5000)]),
    "over_limit": lambda: zip_of([(f"f{i}", b"") for i in range(5001)]),
    "sizes": lambda: zip_of([("a", b"x" * 80), ("b", b"y" * 80)]),
    "large_entry": lambda: zip_of([("a", b"x" * 101)]),
}
for recipe in sys.argv[2:]:
    out = f"{sys.argv[1]}/{recipe}.zip"
    recipes[recipe]()
)";

// Builds all the requested archives with one Python process. The assertion at the end returns from
// this helper only, not from the calling test, which then goes on and fails at its own checks.
void make_archives(const stdfs::path& folder, const std::vector<std::string>& recipes) {
    write_file(folder / "make.py", k_maker);
    std::string command = "python3 " + (folder / "make.py").string() + " " + folder.string();
    for (const auto& recipe : recipes) {
        command += " " + recipe;
    }
    const auto result = run_command(command);
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

// Turns a result into plain text, so a table row can hold either "ok" or the full expected message
// and one comparison covers both.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error().message;
}

// Runs each archive through the check alone and then through the extraction, which has to give the
// same message because it starts with the same check.
TEST(PackageArchive, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    // Each message names the first offending entry. In "traversal" that is the second one, as
    // ok.txt passes; in "link" it is src/a.h, because the recipe gives the link mode to both of
    // its entries. The two limit rows sit on either side of 5000 to show that the limit itself is
    // still allowed.
    const struct {
        std::string recipe;
        std::string outcome;
    } rows[] = {
        {"traversal", "Package archive contains unsafe path: ../evil.txt"},
        {"absolute", "Package archive contains unsafe path: /tmp/evil.txt"},
        {"drive", "Package archive contains unsafe path: C:evil.txt"},
        {"backslash", "Package archive contains unsafe path: src\\a.h"},
        {"quoted",
         R"(Package archive contains unsafe path: src/a.c" -wrapper /bin/sh,-c,touch${IFS}/tmp/PWNED "-DZ.c)"},
        {"option", "Package archive contains unsafe path: src/-wrapper.c"},
        {"response", "Package archive contains unsafe path: @options/a.c"},
        {"control", "Package archive contains unsafe path: src/a\tb.c"},
        {"link", "Package archive contains a symbolic link: src/a.h"},
        {"device", "Package archive contains a device or special file: dev"},
        {"case_twins", "Package archive contains duplicate path: src"},
        {"encrypted", "Cannot inspect archive entry 0: the entry is encrypted"},
        {"not_utf8", "Cannot inspect archive entry 0: the entry name is not valid UTF-8"},
        {"at_limit", "ok"},
        {"over_limit", "Package archive has too many entries: 5001 > 5000"},
    };
    // The recipe names come from the table, so a new row also gets its archive built.
    std::vector<std::string> recipes;
    for (const auto& row : rows) {
        recipes.push_back(row.recipe);
    }
    make_archives(temp.path(), recipes);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.recipe);
        const stdfs::path archive = temp / (row.recipe + ".zip");
        EXPECT_EQ(outcome(check_package_archive_entry(archive, k_library_archive_limits)), row.outcome);
        // The destination lies two folders below stage and none of them exist yet. A good archive
        // thus shows that parents are created, and a refused one that not even the parent was.
        const stdfs::path destination = temp / "stage" / row.recipe / "pkg";
        const std::string extracted =
            outcome(extract_package_archive(archive, destination, k_library_archive_limits));
        if (row.outcome == "ok") {
            EXPECT_EQ(extracted, "ok");
            continue;
        }
        EXPECT_EQ(extracted, row.outcome);
        EXPECT_FALSE(stdfs::exists(temp / "stage" / row.recipe));
    }
    // A name with ".." could land above its own destination, so the folders higher up are looked
    // at as well.
    EXPECT_FALSE(stdfs::exists(temp / "evil.txt"));
    EXPECT_FALSE(stdfs::exists(temp / "stage" / "evil.txt"));
}

// Covers both size rules: the declared sizes against the limits, and the unpacked bytes against
// the declared sizes.
TEST(PackageArchive, DeclaredSizesMeetTheLimitsAndTheBytesWrittenMeetTheDeclaredSizes) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    make_archives(temp.path(), {"sizes", "large_entry", "lying_size", "package"});
    // The total of 160 is exactly the two entries of sizes.zip, 80 bytes each, so the first check
    // passes on equality.
    const PackageArchiveLimits limits{.max_entries = 10, .max_entry_bytes = 100, .max_total_bytes = 160};
    EXPECT_EQ(outcome(check_package_archive_entry(temp / "sizes.zip", limits)), "ok");
    // One byte less is enough for refusal: the sum is 80 after the first entry and 160 after the
    // second, which is above 159.
    EXPECT_EQ(outcome(check_package_archive_entry(temp / "sizes.zip", {10, 100, 159})),
              "Package archive exceeds the uncompressed size limit of 159 bytes");
    // A single byte over the limit for one entry is refused although 101 is well below the total
    // of 160.
    EXPECT_EQ(outcome(check_package_archive_entry(temp / "large_entry.zip", limits)),
              "Package archive entry is too large: a (101 bytes)");

    // The headers claim 10 bytes; the entry unpacks to 5000 and the extraction stops.
    EXPECT_EQ(outcome(check_package_archive_entry(temp / "lying_size.zip", limits)), "ok");
    // Only the prefix is compared below, since the rest of the message comes from the platform
    // extractor.
    const std::string lying =
        outcome(extract_package_archive(temp / "lying_size.zip", temp / "stage/pkg", limits));
    EXPECT_TRUE(lying.starts_with("Extraction failed: ")) << lying;
    EXPECT_FALSE(stdfs::exists(temp / "stage/pkg"));
    // An empty stage folder shows that no half-built sibling of the destination was left behind.
    // The parent itself has to remain, because the iterator throws on a missing folder.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(temp / "stage"), {}), 0);

    // An existing empty staging folder receives the content.
    stdfs::create_directories(temp / "stage/pkg");
    // The four entries hold 2, 0, 6 and 1 bytes, far within the limits, so only the handling of
    // the existing folder is at stake.
    ASSERT_EQ(outcome(extract_package_archive(temp / "package.zip", temp / "stage/pkg", limits)), "ok");
    EXPECT_EQ(read_file(temp / "stage/pkg/src/a.h"), "int a;");
    // The entry is stored as "./b/c.txt"; the leading "./" is accepted and adds no folder of its
    // own.
    EXPECT_EQ(read_file(temp / "stage/pkg/b/c.txt"), "c");
}

// Uses a link named escape inside the package that points to a sibling folder, so its text looks
// harmless and only the resolved path shows where it leads.
TEST(PackageArchive, SubdirectoryStaysStrictlyInsideThePackage) {
    TempDir temp;
    stdfs::create_directories(temp / "pkg/boards/uno");
    stdfs::create_directories(temp / "outside");
    stdfs::create_directory_symlink(temp / "outside", temp / "pkg/escape");
    // The expected path starts from the canonical root because the temporary folder may itself be
    // reached through a link.
    const stdfs::path root = stdfs::canonical(temp / "pkg");
    // A backslash counts as a separator in text given by the user, whereas the archive check
    // refuses it in entry names.
    EXPECT_EQ(resolve_package_subdirectory(temp / "pkg", "boards\\uno").value(), root / "boards/uno");
    // The first three rows are refused by their text alone. The last two get as far as the disk,
    // and the final message ends in system wording, which is why only its beginning is compared.
    const struct {
        std::string text;
        std::string outcome;
    } rows[] = {
        {".", "Unsafe package subdirectory: ."},
        {"./", "Unsafe package subdirectory: ./"},
        {"../outside", "Unsafe package subdirectory: ../outside"},
        {"escape", "Package subdirectory escapes the package root: escape"},
        {"missing", "Package subdirectory 'missing' does not exist or cannot be resolved: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto resolved = resolve_package_subdirectory(temp / "pkg", row.text);
        // This has to stop the test on an unexpected success, since the next line reads the error.
        ASSERT_FALSE(resolved);
        EXPECT_TRUE(resolved.error().message.starts_with(row.outcome)) << resolved.error().message;
    }
}

}  // namespace
}  // namespace zarn::app::quality
