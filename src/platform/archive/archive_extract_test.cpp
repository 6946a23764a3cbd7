/*
 * Runs the extraction end to end on real archives that an embedded Python script writes into a
 * temporary folder. Each extraction test names recipes, has make_archives build them, extracts
 * with small limits and then looks at the files, the error text or what is left on disk. The
 * script can produce archives that ordinary tools would not write, by patching ZIP headers after
 * the file is finished. These tests need python3 and begin with ZARN_REQUIRE_TOOL; the
 * name-splitting test at the end needs neither tool nor files.
 */
#include "platform/archive/archive_extract.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.hpp"

namespace zarn::platform::archive {
namespace {

using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// Writes the archives named by recipes: make.py <folder> <recipe>... makes <folder>/<recipe>.<zip|tar>.
constexpr std::string_view k_maker = R"(import io, struct, sys, tarfile, zipfile
def tar(entries, mode="w:bz2"):
    with tarfile.open(out, mode) as t:
        for name, kind, data in entries:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mode = 0o755 if name.endswith("tool") else 0o644
            if kind == tarfile.REGTYPE:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            else:
                info.linkname = "target"
                t.addfile(info)
def zip_of(entries, encrypted=False, local_name=None, claimed_size=None, unix_mode=None, nul_at=False,
           compress=zipfile.ZIP_STORED):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = compress
            if encrypted:
                info.flag_bits |= 0x1
            if unix_mode is not None:
                info.create_system = 3
                info.external_attr = unix_mode << 16
            z.writestr(info, data)
    if nul_at:  # zipfile ends names at a NUL itself; "#" in the names marks where it goes
        raw = open(out, "rb").read()
        for name, _ in entries:
            raw = raw.replace(name.encode(), name.replace("#", "\0").encode())
        open(out, "wb").write(raw)
    if claimed_size is not None:  # both headers understate the unpacked size
        raw = bytearray(open(out, "rb").read())
        for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            struct.pack_into("<I", raw, raw.find(signature) + at, claimed_size)
        open(out, "wb").write(raw)
    if local_name:  # only the local header differs from the central directory
        raw = open(out, "rb").read()
        open(out, "wb").write(raw.replace(entries[0][0].encode(), local_name, 1))
    if encrypted:  # zipfile clears the flag bits it is given
        raw = bytearray(open(out, "rb").read())
        for signature, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
            raw[raw.find(signature) + at] |= 1
        open(out, "wb").write(raw)
F, D = tarfile.REGTYPE, tarfile.DIRTYPE
recipes = {
    "package": lambda: tar([("pkg-1.0/", D, b""), ("pkg-1.0/bin/tool", F, b"#!/bin/sh\n"), ("pkg-1.0/readme", F, b"hi")]),
    "gzip": lambda: tar([("top/a.txt", F, b"A")], "w:gz"),
    "zip": lambda: zip_of([("lib/", b""), ("lib/src/x.h", b"int x;")]),
    "traversal": lambda: tar([("pkg/../../evil", F, b"x")]),
    "absolute": lambda: tar([("/tmp/evil", F, b"x")]),
    "backslash": lambda: zip_of([("pkg\\evil", b"x")]),
    "drive": lambda: zip_of([("C:/evil", b"x")]),
    "lying_size": lambda: zip_of([("pkg/a", b"x" * 900)], claimed_size=10),
    "fifo": lambda: zip_of([("pkg/fifo", b"")], unix_mode=0o010644),
    "zip_device": lambda: zip_of([("pkg/dev", b"")], unix_mode=0o020644),
    "nul_name": lambda: zip_of([("pkg/a#evil", b"x")], nul_at=True),
    "bomb": lambda: zip_of([("pkg/zeros", bytes(4 * 1024 * 1024))], compress=zipfile.ZIP_DEFLATED),
    "local_backslash": lambda: zip_of([("pkg/evil", b"x")], local_name=b"pkg\\evil"),
    "symlink": lambda: tar([("pkg/a", F, b"x"), ("pkg/link", tarfile.SYMTYPE, b"")]),
    "hardlink": lambda: tar([("pkg/a", F, b"x"), ("pkg/link", tarfile.LNKTYPE, b"")]),
    "device": lambda: tar([("pkg/dev", tarfile.CHRTYPE, b"")]),
    "duplicate": lambda: tar([("pkg/a", F, b"x"), ("pkg/./a", F, b"y")]),
    "file_over_folder": lambda: tar([("pkg/a-folder-longer-than-short-strings/b", F, b"x"),
                                     ("pkg/a-folder-longer-than-short-strings", F, b"y")]),
    "encrypted": lambda: zip_of([("pkg/a", b"x")], encrypted=True),
    "two_roots": lambda: tar([("one/a", F, b"x"), ("two/b", F, b"y")]),
    "root_file": lambda: tar([("pkg/a", F, b"x"), ("loose", F, b"y")]),
    "big": lambda: tar([("pkg/a", F, b"x" * 600), ("pkg/b", F, b"y" * 600)]),
    "many": lambda: tar([(f"pkg/f{i}", F, b"") for i in range(20)]),
}
zips = {"zip", "backslash", "local_backslash", "lying_size", "drive", "encrypted", "fifo", "zip_device", "nul_name", "bomb"}
for recipe in sys.argv[2:]:
    out = f"{sys.argv[1]}/{recipe}." + ("zip" if recipe in zips else "tar")
    recipes[recipe]()
)";

// Makes the archives of `recipes` in `folder` and returns the path of the first.
std::filesystem::path make_archives(const std::filesystem::path& folder,
                                    const std::vector<std::string>& recipes) {
    // The script is written beside its output, so folders that tests count entries in must be
    // separate from this one.
    const std::filesystem::path script = folder / "make.py";
    write_file(script, k_maker);
    // The command is joined without quoting, so the folder path and the recipe names must not
    // contain spaces or shell characters.
    std::string command = "python3 " + script.string() + " " + folder.string();
    for (const auto& recipe : recipes) {
        command += " " + recipe;
    }
    const auto result = run_command(command);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a path.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The script alone decides which recipes are ZIP files, so the extension is found by looking
    // at the disk. The list must not be empty, as front() is used.
    const bool zip = std::filesystem::exists(folder / (recipes.front() + ".zip"));
    return folder / (recipes.front() + (zip ? ".zip" : ".tar"));
}

// Counts direct children only. A directory iterator also yields names that begin with a dot, so a
// leftover staging folder would be counted.
size_t entry_count(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// At most 1,000 bytes and 10 entries, with the default expansion of 50. The byte limit is far
// below the 1 MiB floor, so the expansion check cannot be what fails in tests that use these
// limits.
constexpr ExtractLimits k_limits{1000, 10};

TEST(ArchiveExtract, StripsThePackageRootAndKeepsExecutables) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    const auto archive = make_archives(temp.path(), {"package"});
    // The folder "out" does not exist yet, so this also covers creating the destination's parent.
    const auto destination = temp / "out" / "1.0";
    auto summary = extract_archive({archive, destination, RootFolder::strip, k_limits});
    ASSERT_TRUE(summary) << summary.error().message;
    // The archive has three entries, but the root folder entry is not a file and is not counted.
    EXPECT_EQ(summary->files, 2u);
    EXPECT_EQ(read_file(destination / "readme"), "hi");
    const auto permissions = std::filesystem::status(destination / "bin" / "tool").permissions();
    EXPECT_NE(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    // Only "1.0" may remain, which shows that the staging folder was moved and not copied.
    EXPECT_EQ(entry_count(temp / "out"), 1u);
}

TEST(ArchiveExtract, ReadsGzipTarAndZip) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    make_archives(temp.path(), {"gzip", "zip"});
    // With the root kept, "top" stays part of the path.
    auto tar = extract_archive({temp / "gzip.tar", temp / "tar", RootFolder::keep, k_limits});
    ASSERT_TRUE(tar) << tar.error().message;
    EXPECT_EQ(read_file(temp / "tar" / "top" / "a.txt"), "A");
    auto zip = extract_archive({temp / "zip.zip", temp / "zip", RootFolder::strip, k_limits});
    ASSERT_TRUE(zip) << zip.error().message;
    // "lib/" is stripped from the path. The archive has no entry for "src", so that folder had to
    // be made on demand for the file.
    EXPECT_EQ(read_file(temp / "zip" / "src" / "x.h"), "int x;");
}

TEST(ArchiveExtract, RefusesHostileArchivesAndLeavesNothing) {
    ZARN_REQUIRE_TOOL("python3");
    // Pairs a recipe with a piece of the error message that extracting it must give. Where the
    // piece includes the quoted entry name, the case also checks which entry was blamed.
    struct Case {
        std::string recipe;
        std::string expected;
    };
    // The limit cases follow from k_limits: "big" holds two files of 600 bytes, each under 1,000
    // but 1,200 together, and "many" holds 20 files against a limit of 10. "lying_size" stores 900
    // bytes but claims 10; only the common start of its message is checked, so the case does not
    // depend on whether libarchive or the extraction's own count notices first.
    const std::vector<Case> cases = {
        {"traversal", "leaves the destination folder"},
        {"absolute", "has an absolute name"},
        {"backslash", "has a backslash in its name"},
        {"local_backslash", "has a backslash in its name"},
        {"drive", "names a drive"},
        {"symlink", "\"pkg/link\" is a link"},
        {"hardlink", "\"pkg/link\" is a link"},
        {"device", "is not a regular file or folder"},
        {"fifo", "\"pkg/fifo\" is not a regular file or folder"},
        {"zip_device", "\"pkg/dev\" is not a regular file or folder"},
        {"nul_name", "\"pkg/a\\0evil\" has a NUL character in its name"},
        {"duplicate", "\"pkg/./a\" is a duplicate"},
        // Refusals while a file is written name the entry as the archive does.
        {"file_over_folder", "\"pkg/a-folder-longer-than-short-strings\" is a duplicate"},
        {"encrypted", "is encrypted"},
        {"two_roots", "more than one root folder"},
        {"root_file", "more than one root folder"},
        {"big", "more than 1000 bytes"},
        {"lying_size", "Cannot extract"},
        {"many", "more than 10 entries"},
    };
    TempDir temp;
    std::vector<std::string> recipes;
    for (const Case& item : cases) {
        recipes.push_back(item.recipe);
    }
    // All archives come from one run of the script, so Python starts once and not once for each
    // case.
    make_archives(temp.path(), recipes);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.recipe);
        const auto zip = temp / (item.recipe + ".zip");
        const auto archive = std::filesystem::exists(zip) ? zip : temp / (item.recipe + ".tar");
        const auto out = temp / ("out-" + item.recipe);
        // Made beforehand and given to one case alone, so whatever is found in it afterwards must
        // come from that extraction.
        std::filesystem::create_directory(out);
        auto summary = extract_archive({archive, out / "dest", RootFolder::strip, k_limits});
        // Fatal, because the next line reads the error, which a successful result does not have.
        // It ends the whole test, so later cases do not run.
        ASSERT_FALSE(summary);
        EXPECT_NE(summary.error().message.find(item.expected), std::string::npos) << summary.error().message;
        // Zero covers both the destination and its staging folder, since both would be direct
        // children of this folder.
        EXPECT_EQ(entry_count(out), 0u);
    }
}

TEST(ArchiveExtract, RefusesArchivesThatUnpackFarBeyondTheirSize) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    const auto archive = make_archives(temp.path(), {"bomb"});
    // The entry is 4 MiB of zeros, which deflate shrinks to a few kilobytes. Fifty times that is
    // below the 1 MiB floor, so the floor is the limit that stops it; the total of 1 GiB is never
    // reached.
    auto summary = extract_archive({archive, temp / "dest", RootFolder::strip, {1ULL << 30, 10}});
    ASSERT_FALSE(summary);
    // The 50 is the default of max_expansion, which the request leaves unset; the text has to
    // change with it.
    EXPECT_EQ(summary.error().message,
              "Cannot extract " + archive.string() + ": it unpacks to more than 50 times its own size");
    // With 10,000 times allowed, a few kilobytes of archive permit tens of megabytes, so the same
    // file passes. Using the same destination again works only because the refused attempt left
    // nothing there.
    auto allowed = extract_archive({archive, temp / "dest", RootFolder::strip, {1ULL << 30, 10, 10'000}});
    EXPECT_TRUE(allowed) << allowed.error().message;
}

TEST(ArchiveExtract, NeverReplacesAnExistingDestination) {
    ZARN_REQUIRE_TOOL("python3");
    TempDir temp;
    const auto archive = make_archives(temp.path(), {"package"});
    // A plain file stands at the destination, so the refusal is shown to cover more than existing
    // folders.
    write_file(temp / "dest", "mine");
    auto summary = extract_archive({archive, temp / "dest", RootFolder::strip, k_limits});
    ASSERT_FALSE(summary);
    // The content is compared because an error alone would not prove that the file was left
    // untouched.
    EXPECT_EQ(read_file(temp / "dest"), "mine");
}

TEST(ArchiveEntryNames, SplitsIntoComponents) {
    // Covers a "." step, a doubled slash and a trailing slash in one name.
    EXPECT_EQ(entry_components("a/./b//c/"), (std::vector<std::string>{"a", "b", "c"}));
    // Refused although the path would not leave the folder, since ".." is never resolved.
    EXPECT_FALSE(entry_components("a/.."));
    // Nothing remains once the "." step is dropped, which counts as an empty name.
    EXPECT_FALSE(entry_components("./"));
    // A drive letter is refused even with no slash after the colon.
    EXPECT_FALSE(entry_components("c:x"));
}

}  // namespace
}  // namespace zarn::platform::archive
