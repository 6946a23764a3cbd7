/*
 * Checks the root search, the block package scan and the firmware file collection against small
 * folder trees built in temporary directories. Each test makes its own tree, and several change it
 * between checks, so the order of statements within a test matters. Links are placed where they
 * would lead a search outside its tree, and the expected lists are compared with their order.
 */
#include "engine/libraries/search_roots.hpp"

#include <gtest/gtest.h>

#include "base/text/utf8.hpp"
#include "engine/libraries/block_packages.hpp"
#include "engine/libraries/firmware_artifacts.hpp"
#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Paths = std::vector<stdfs::path>;

TEST(SearchRoots, UserSketchbookRoots) {
    TempDir dir;
    // Without a configuration file the sketchbook folder is still listed, although nothing was
    // created there.
    EXPECT_EQ(user_sketchbook_libraries_root(dir.path()), Paths{dir / "sketchbook/libraries"});
    // The user line ends in CR LF and its value is quoted, so the expected path shows that both
    // the carriage return and the quotes are gone. The "data:" line before it must be passed over.
    test_trees::put(dir / "arduino-cli.yaml", "directories:\n  data: x\n  user: \"/home/u/Arduino\"\r\n");
    EXPECT_EQ(user_sketchbook_libraries_root(dir.path()),
              (Paths{dir / "sketchbook/libraries", "/home/u/Arduino/libraries"}));
    // The relative value is taken from the file's folder and gives the sketchbook's own folder
    // again, so the two roots share a path key and one remains.
    test_trees::put(dir / "arduino-cli.yaml", "  user: 'sketchbook'\n");
    EXPECT_EQ(user_sketchbook_libraries_root(dir.path()), Paths{dir / "sketchbook/libraries"});
}

TEST(SearchRoots, CorePlatformLibraryDirs) {
    TempDir dir;
    const stdfs::path hardware = dir / "packages/arduino/hardware/avr";
    // As plain text "1.8.6" sorts after "1.8.10", so finding SPI and Wire but not Old proves that
    // versions are compared by number.
    make_files(hardware / "1.8.6/libraries/Old", {{"Old.h", ""}});
    make_files(hardware / "1.8.10/libraries/Wire/src", {{"Wire.h", ""}});
    make_files(hardware / "1.8.10/libraries/SPI/src", {{"SPI.h", ""}});
    make_files(dir / "outside/Linked", {{"L.h", ""}});
    stdfs::create_directory_symlink(dir / "outside/Linked", hardware / "1.8.10/libraries/Linked");
    // Results are canonical paths, so the expected ones must start from the canonical root in case
    // the temporary directory is itself reached through a link.
    const stdfs::path root = stdfs::canonical(dir.path());
    const auto board = [](std::string_view text) { return *fqbn::BoardTarget::decode(text); };
    EXPECT_EQ(core_platform_library_dirs(dir.path(), board("arduino:avr:uno:cpu=x")),
              (Paths{root / "packages/arduino/hardware/avr/1.8.10/libraries/SPI",
                     root / "packages/arduino/hardware/avr/1.8.10/libraries/Wire"}));
    EXPECT_TRUE(core_platform_library_dirs(dir.path(), board("arduino:samd:zero")).empty());
    make_files(dir / "elsewhere/libraries/X", {{"X.h", ""}});
    // The link becomes the newest version, but its real path lies outside "packages". The result
    // is empty and does not fall back to 1.8.10.
    stdfs::create_directory_symlink(dir / "elsewhere", hardware / "9.9.9");
    EXPECT_TRUE(core_platform_library_dirs(dir.path(), board("arduino:avr:uno")).empty());
}

TEST(SearchRoots, SelectsTheNewestCoreVersionFolder) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string> chosen;
    };
    // The last two rows hold the same pair in opposite order: a leading "v" does not change
    // precedence, so the later name wins each time. The two "rc1" rows differ only in order too,
    // yet both choose the release, because a pre-release ranks below it.
    const std::vector<Case> cases = {
        {{"1.8.9", "1.8.10"}, "1.8.10"},
        {{"2.0.0-rc1", "2.0.0"}, "2.0.0"},
        {{"2.0.0", "2.0.0-rc1"}, "2.0.0"},
        {{"latest", "1.0.0"}, "1.0.0"},
        {{" 1.0.0 "}, "1.0.0"},
        {{"", " \t"}, std::nullopt},
        {{}, std::nullopt},
        {{"v1.2.3", "1.2.3"}, "1.2.3"},
        {{"1.2.3", "v1.2.3"}, "v1.2.3"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(select_core_version_folder(row.names), row.chosen) << ::testing::PrintToString(row.names);
    }
}

TEST(SearchRoots, ContainerOnlyFolders) {
    TempDir dir;
    make_files(dir / "container/A", {{"A.h", ""}});
    make_files(dir / "with_src/src", {{"x.cpp", ""}});
    make_files(dir / "top_header", {{"x.h", ""}, {"sub/y.txt", ""}});
    make_files(dir / "metadata/sub", {{"y.txt", ""}});
    test_trees::put(dir / "metadata/library.json", "{}");
    EXPECT_TRUE(is_container_only_library_root(dir / "container"));
    // Each name fails for its own reason: a "src" folder, a header beside a sub-folder, a metadata
    // file beside a sub-folder, no folder at all, and a header with no sub-folder.
    for (const char* name : {"with_src", "top_header", "metadata", "missing", "container/A"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_container_only_library_root(dir / name));
    }
}

TEST(BlockPackages, ListsAndRefusesPackageLibraries) {
    TempDir dir;
    const stdfs::path package = dir / "pkg";
    make_files(package, {{"library.json", "{}"}, {"zarn-blocks.json", "{}"}});
    // A package without a "libraries" folder is valid and gives an empty list.
    EXPECT_EQ(scan_package_arduino_libraries(package), Paths{});
    make_files(package / "libraries/Beta", {{"library.properties", "name=Beta\n"}});
    make_files(package / "libraries/alpha", {{"alpha.hpp", ""}});
    make_files(package / "libraries", {{"readme.txt", ""}, {".hidden", ""}});
    // "alpha" comes before "Beta", so the order ignores case; by bytes the capital would come
    // first. The readme and the hidden file are not listed.
    EXPECT_EQ(scan_package_arduino_libraries(package),
              (Paths{package / "libraries/alpha", package / "libraries/Beta"}));
    EXPECT_EQ(resolve_block_library_root(package / "libraries/Beta"), package);
    EXPECT_EQ(resolve_block_library_root(package / "libraries"), std::nullopt);

    struct Case {
        std::string what;
        std::function<void(const stdfs::path&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"folder without library root",
         [](const stdfs::path& p) {
             make_files(p / "libraries/Deep/src", {{"a.cpp", ""}});
         },
         "libraries/Deep 不是 Arduino 库根目录：应直接包含 "
         "library.properties，或旧格式的头文件；请去掉多余的外层目录"},
        {"archive",
         [](const stdfs::path& p) {
             make_files(p / "libraries", {{"Lib.ZIP", ""}});
         },
         "请将 Lib.ZIP 解压成完整文件夹再放入 libraries，不需要拆分源文件"},
        {"case duplicate",
         [](const stdfs::path& p) {
             make_files(p / "libraries/ALPHA", {{"a.h", ""}});
         },
         "内置 Arduino 库目录重名: alpha"},
        {"linked library",
         [](const stdfs::path& p) {
             stdfs::create_directory_symlink(p / "libraries/Beta", p / "libraries/Link");
         },
         "内置 Arduino 库不允许链接或目录联接"},
        {"65 entries",
         [](const stdfs::path& p) {
             // The folder already holds Beta, alpha, readme.txt and .hidden, so 4 + 61 = 65
             // entries, one over the limit of 64. Plain files count towards it as well as folders.
             for (int i = 0; i < 61; ++i)
                 make_files(p / "libraries", {{"f" + std::to_string(i), ""}});
         },
         "一个图形化库包最多包含 64 个 Arduino 库目录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh copy, so that one case's fault cannot set off the message
        // another case expects.
        TempDir copy;
        stdfs::copy(package, copy / "pkg", stdfs::copy_options::recursive);
        c.spoil(copy / "pkg");
        const auto scanned = scan_package_arduino_libraries(copy / "pkg");
        ASSERT_FALSE(scanned.has_value());
        // Case is ignored because the duplicate may be reported as "ALPHA" or "alpha", depending
        // on which one the scan meets second.
        EXPECT_EQ(text::to_ascii_lowercase(scanned.error()), text::to_ascii_lowercase(c.message));
    }
    TempDir linked;
    make_files(linked / "pkg", {{"library.json", "{}"}, {"zarn-blocks.json", "{}"}});
    stdfs::create_directory_symlink(package / "libraries", linked / "pkg/libraries");
    EXPECT_EQ(scan_package_arduino_libraries(linked / "pkg").error(), "内置 Arduino 库不允许链接或目录联接");
}

TEST(FirmwareArtifacts, TopLevelFirstThenTheWalk) {
    TempDir dir;
    make_files(dir / "top",
               {{"s.ino.elf", ""}, {"s.ino.hex", ""}, {"flash_args.txt", ""}, {"sub/deep.bin", ""}});
    // "sub/deep.bin" is missing from the result because artifacts at the top keep the walk from
    // running. The hex file comes before the elf file.
    EXPECT_EQ(collect_firmware_artifacts(dir / "top"), (Paths{dir / "top/s.ino.hex", dir / "top/s.ino.elf"}));
    // Nothing lies at the top here, so the walk runs. It takes "S.HEX" despite its capitals but
    // does not go down as far as "a/b/c/d/e".
    make_files(dir / "nested", {{"a/S.HEX", ""}, {"a/b/c/d/e/too_deep.hex", ""}, {"a/flash_args", ""}});
    EXPECT_EQ(collect_firmware_artifacts(dir / "nested"),
              (Paths{dir / "nested/a/S.HEX", dir / "nested/a/flash_args"}));
    // Unlike the collection above, this check tells ".HEX" from ".hex".
    EXPECT_FALSE(dir_has_file_with_suffix(dir / "nested/a", ".hex"));
    EXPECT_TRUE(dir_has_file_with_suffix(dir / "top", ".hex"));
}

}  // namespace
}  // namespace zarn::engine::libraries
