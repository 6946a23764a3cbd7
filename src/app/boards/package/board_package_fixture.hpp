/*
 * Builds a complete board package on disk and packs it into a ZIP for tests. board_json makes the
 * manifest text, write_board_package lays it out with its companion files below a folder, and
 * zip_board_package has a Python script pack that folder and apply one named change. The steps
 * share nothing but the folder, so a test can alter files between writing and zipping.
 */
#pragma once

// Test fixture: a board package folder for the packaged arduino:avr Uno with an icon, a pin, a licence
// and one bundled Arduino library, and real ZIP archives of it (python's zipfile), plain or hostile.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::boards::package::testing {

inline constexpr std::string_view k_board_id = "zarn-uno";
inline constexpr std::string_view k_library_header = "ZarnBlink.h";

// Both arguments go into the JSON text unescaped. `extra` lands just before the closing brace, so
// it has to bring its own leading comma: `,"extends":"base"` adds one member, while the empty
// default leaves the object as it is.
inline std::string board_json(std::string_view id = k_board_id, std::string_view extra = "") {
    return std::string(R"({"schema_version":1,"id":")") + std::string(id) +
           R"(","name":"Zarn Uno","version":"1.0.0","description":"An Uno with a blinking helper",)"
           R"("vendor":"Zarn LAB","fqbn_base":"arduino:avr:uno","icon":"icon.png",)"
           R"("pins":[{"label":"LED","value":"13"}],)"
           R"("arduino_core":{"package":"arduino:avr","recommended_version":"1.8.7"})" +
           std::string(extra) + "}";
}

// The package files below `folder`; `library_id` names the bundled library in its library.json.
inline void write_board_package(const std::filesystem::path& folder, const std::string& board = board_json(),
                                const std::string& library_id = "ZarnBlink") {
    using zarn::testing::write_tree_file;
    write_tree_file(folder / "board.json", board);
    // check_artwork asks whether the declared icon is a file and does not open it, so these few
    // bytes are enough for that check.
    write_tree_file(folder / "icon.png", "\x89PNG\r\n\x1a\n");
    write_tree_file(folder / "LICENSE", "MIT\n");
    // The folder name stays ZarnBlink whatever `library_id` says; another id yields a library.json
    // that disagrees with its folder and with library.properties.
    const std::filesystem::path library = folder / "libraries" / "ZarnBlink";
    write_tree_file(library / "library.json",
                    R"({"id":")" + library_id + R"(","name":"ZarnBlink","version":"1.0.0"})");
    write_tree_file(library / "library.properties",
                    "name=ZarnBlink\nversion=1.0.0\nauthor=Zarn\nmaintainer=Zarn\nsentence=Blinks.\n"
                    "paragraph=Blinks.\ncategory=Other\nurl=https://example.invalid\narchitectures=*\n");
    write_tree_file(library / "LICENSE", "MIT\n");
    write_tree_file(library / "src" / std::string(k_library_header),
                    "#pragma once\n#define ZARN_BLINK_MS 250\n");
}

// zip.py <out> <folder> <recipe>: the folder's files below one top-level folder "pkg", then the
// recipe's hostile change.
inline constexpr std::string_view k_zip_maker = R"(import os, struct, sys, zipfile
out, folder, recipe = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            z.write(path, "pkg/" + os.path.relpath(path, folder))
    if recipe == "traversal":
        z.writestr("pkg/../../evil.txt", b"x")
    elif recipe == "absolute":
        z.writestr("/tmp/evil.txt", b"x")
    elif recipe == "link":
        info = zipfile.ZipInfo("pkg/link")
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, b"/etc/passwd")
    elif recipe == "case_twins":
        z.writestr("pkg/Icon.PNG", b"x")
        z.writestr("pkg/ICON.png", b"y")
    elif recipe == "entries":
        for i in range(10001):
            z.writestr(f"pkg/many/f{i}", b"")
    elif recipe == "lying_size":
        z.writestr("pkg/big.txt", b"x" * 5000)
if recipe == "lying_size":
    raw = bytearray(open(out, "rb").read())
    name = b"pkg/big.txt"
    for signature, at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        start = 0
        while True:
            start = raw.find(signature, start)
            if start < 0:
                break
            if raw[start + name_at:start + name_at + len(name)] == name:
                struct.pack_into("<I", raw, start + at, 10)
            start += 4
    open(out, "wb").write(bytes(raw))
)";

// Zips `folder` into `archive` with the recipe ("plain" for none).
inline void zip_board_package(const std::filesystem::path& folder, const std::filesystem::path& archive,
                              std::string_view recipe = "plain") {
    const std::filesystem::path maker = archive.parent_path() / "zip.py";
    zarn::testing::write_tree_file(maker, k_zip_maker);
    // The arguments are joined with single spaces and no quoting, so paths and recipe must be free
    // of blanks and shell characters. The archive must sit outside `folder`: zip.py is written
    // beside it, and the folder walk would pack the script too.
    const auto result = zarn::testing::run_command("python3 " + maker.string() + " " + archive.string() +
                                                   " " + folder.string() + " " + std::string(recipe));
    // ASSERT_EQ leaves just this function on failure, so the calling test runs on unless it looks
    // for a fatal failure itself. The macro also needs the void return type.
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace zarn::app::boards::package::testing
