/*
 * Runs the root's set-up on temporary folders and compares the files it leaves with exact texts,
 * modes and parsed YAML. The text editing and the path quoting are tested on plain strings first,
 * then the whole initialisation, the move of the older core cache and the process-wide record.
 * Several tests start twice over one root, because the second start takes another path: it edits
 * or leaves the existing configuration instead of creating it. Tests that expect the default
 * addresses need the two ESP32 settings to be unset in the environment they run in.
 */
#include "engine/sysroot/toolchain_root.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "platform/fs/file_access.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::sysroot {
namespace {

namespace fs = std::filesystem;

// A `std::string` copy, so the expected texts below can be joined with `+`.
const std::string k_mirror(ESP32_MIRROR_INDEX_URL);

TEST(PatchCliConfigAdditionalUrls, EditsLinesInPlace) {
    const struct {
        const char* name;
        std::string config;
        std::string patched;
    } cases[] = {
        {"empty inline list becomes a block",
         "board_manager:\n  additional_urls: []\ndirectories:\n  data: x\n",
         "board_manager:\n  additional_urls:\n    - " + k_mirror + "\ndirectories:\n  data: x\n"},
        {"appended after the list and the blank lines that follow it",
         "board_manager:\n  additional_urls:\n    - a\n\n  other: 1\n",
         "board_manager:\n  additional_urls:\n    - a\n\n    - " + k_mirror + "\n  other: 1\n"},
        {"no board_manager block", "directories:\n  data: x",
         "board_manager:\n  additional_urls:\n    - " + k_mirror + "\n\ndirectories:\n  data: x"},
        {"board_manager without the key", "board_manager:\n  enable_unsafe_install: true\n",
         "board_manager:\n  additional_urls:\n    - " + k_mirror + "\n  enable_unsafe_install: true\n"},
        {"inline list keeps its items and no second key appears",
         "board_manager:\n  additional_urls: [a, \"b\"]\n",
         "board_manager:\n  additional_urls:\n    - a\n    - b\n    - " + k_mirror + "\n"},
        {"already listed with a comment",
         "board_manager:\n  additional_urls:\n    - " + k_mirror + "  # mirror\n",
         "board_manager:\n  additional_urls:\n    - " + k_mirror + "  # mirror\n"},
        {"already listed inline", "board_manager:\n  additional_urls: [" + k_mirror + "]\n",
         "board_manager:\n  additional_urls: [" + k_mirror + "]\n"},
        {"line ends kept", "board_manager:\r\n  additional_urls: []\r\n",
         "board_manager:\r\n  additional_urls:\r\n    - " + k_mirror + "\r\n"},
        {"empty text", "", "board_manager:\n  additional_urls:\n    - " + k_mirror + "\n"},
    };
    // Rows whose two texts are equal assert that nothing is touched, down to comments and the
    // inline form of the list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patch_cli_config_additional_urls(c.config, k_mirror), c.patched);
    }
}

TEST(YamlPathText, QuotesAsAJsonString) {
    EXPECT_EQ(yaml_path_text("C:\\Data\\Root"), "\"C:/Data/Root\"");
    EXPECT_EQ(yaml_path_text("/a \"b\"\t\x01"), "\"/a \\\"b\\\"\\t\\u0001\"");
    // Reading the text back with a YAML parser shows that the JSON escapes mean the same there,
    // including a line feed inside a path.
    const YAML::Node node = YAML::Load("data: " + yaml_path_text("/odd \"root\"\n/x"));
    EXPECT_EQ(node["data"].as<std::string>(), "/odd \"root\"\n/x");
}

TEST(InitializeSysroot, CreatesTheTreeAndConfigurations) {
    testing::TempDir base;
    // The folder does not exist yet, so the set-up has to create the root itself as well.
    const fs::path root = base / "sysroot";
    const auto sysroot = initialize_sysroot(root, "Zarn");
    ASSERT_TRUE(sysroot) << sysroot.error().message;
    EXPECT_EQ(sysroot->root, root);
    for (const char* folder : {"bin", "packages", "state", "cache", "cache/ccache", "libraries", "sketchbook",
                               "empty_sketchbook/libraries", "prebuilt_cores"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(is_real_directory(root / folder));
    }
    // These compare the files with the same functions that wrote them, so they show that the text
    // arrived whole; the parsed values further down check what it says.
    EXPECT_EQ(testing::read_file(root / "arduino-cli.yaml"), main_cli_config_text(root));
    EXPECT_EQ(testing::read_file(root / "arduino-cli-fast.yaml"), fast_cli_config_text(root));
    for (const char* name : {"arduino-cli.yaml", "arduino-cli-fast.yaml"}) {
        SCOPED_TRACE(name);
        // The mask drops the bits outside the nine permission bits before the comparison with
        // owner read and write.
        EXPECT_EQ(fs::status(root / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }

    const YAML::Node fast = YAML::LoadFile((root / "arduino-cli-fast.yaml").string());
    EXPECT_EQ(fast["directories"]["user"].as<std::string>(), (root / "empty_sketchbook").string());
    EXPECT_EQ(fast["build_cache"]["path"].as<std::string>(), (root / "cache/arduino_cores").string());
    EXPECT_EQ(fast["build_cache"]["compilations_before_purge"].as<int>(), 10);
    const YAML::Node main = YAML::LoadFile((root / "arduino-cli.yaml").string());
    // Two entries: the package index and its mirror, both at their defaults.
    EXPECT_EQ(main["board_manager"]["additional_urls"].size(), 2u);
    EXPECT_EQ(main["directories"]["user"].as<std::string>(), (root / "sketchbook").string());
    // No manifest file was written, and a missing one gives an empty manifest, not an error.
    EXPECT_TRUE(sysroot->manifest->manifest.tools.empty());
}

// The root's copies share one store of content digests; it writes the record below the root, where the
// next process's store finds what this one kept.
TEST(InitializeSysroot, CopiesShareOneStoreOfContentDigests) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    const auto sysroot = initialize_sysroot(root, "Zarn");
    ASSERT_TRUE(sysroot) << sysroot.error().message;
    const Sysroot copy = *sysroot;
    const fs::path file = base / "a.h";
    testing::write_file(file, "int a;\n");
    // The version has to be taken after the file is written, as it is part of what the store is
    // asked for below.
    const auto version = platform::fs::file_version(file, platform::fs::FinalLink::refuse);
    ASSERT_TRUE(version);
    const platform::fs::FileContent content{7, {}};
    copy.content_digests->keep("content-file:a", file, *version, content);
    // Kept through the copy and found through the original, which works because both hold a
    // pointer to one store.
    EXPECT_EQ(sysroot->content_digests->find("content-file:a", file, *version), content);
    ASSERT_TRUE(sysroot->content_digests->write());
    // A second store object on the same path plays the next process: it can know the content just
    // from what `write` put on disk.
    platform::fs::ContentDigestStore next(root / "cache" / "zarn-forge" / "content-digests-v1");
    EXPECT_EQ(next.find("content-file:a", file, *version), content);
}

TEST(InitializeSysroot, PatchesAnExistingConfigurationKeepingUserSettings) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    fs::create_directories(root);
    // The blanks after "debug" and the extra empty line are there on purpose: they must be gone
    // before the build cache block is appended.
    testing::write_file(root / "arduino-cli.yaml",
                        "board_manager:\n  additional_urls: []\nlogging:\n  level: debug   \n\n");
    ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
    // One address is expected, not two, because an existing configuration is given the mirror
    // alone.
    EXPECT_EQ(
        testing::read_file(root / "arduino-cli.yaml"),
        "board_manager:\n  additional_urls:\n    - " + k_mirror +
            "\nlogging:\n  level: debug\nbuild_cache:\n  compilations_before_purge: 0\n  ttl: 87600h\n");
    const std::string once = testing::read_file(root / "arduino-cli.yaml");
    // A configuration left readable by others from an earlier version is closed too.
    fs::permissions(root / "arduino-cli.yaml", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    // The text needs no change this time, so the set-up reaches the branch that examines the mode
    // and sets it back.
    ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
    EXPECT_EQ(testing::read_file(root / "arduino-cli.yaml"), once);
    EXPECT_EQ(fs::status(root / "arduino-cli.yaml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A start over a configuration it need not change leaves the file's version as it was: what is proven
// by that version stands across a restart.
TEST(InitializeSysroot, AStartOverAnUnchangedConfigurationLeavesItsVersion) {
    // The first start creates the file with the right mode and text, which leaves the second one
    // no reason to write or to call `chmod`.
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
    const auto before = platform::fs::file_version(root / "arduino-cli.yaml", platform::fs::FinalLink::refuse);
    ASSERT_TRUE(before);
    // A change time that moves is seen: the file clock ticks past the first start.
    while (!platform::fs::changed_before(*before, platform::fs::file_clock_now())) {
    }
    ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
    // Equal versions rule out a rewrite with identical text as well as a needless mode change,
    // since either would move the change time.
    EXPECT_EQ(platform::fs::file_version(root / "arduino-cli.yaml", platform::fs::FinalLink::refuse), before);
}

// The two ESP32 indexes are settings: an instance that empties them lists none, also after a restart
// over an existing configuration, and one that names a loopback index lists that one.
TEST(InitializeSysroot, TheEsp32IndexAddressesAreSettings) {
    const std::string primary(k_esp32_index_url_setting);
    const std::string mirror(k_esp32_mirror_url_setting);
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    std::string none;
    std::string fast_none;
    {
        // Set to empty, which differs from unset: unset would bring the default address back.
        const testing::ScopedEnvironment no_primary(primary.c_str(), "");
        const testing::ScopedEnvironment no_mirror(mirror.c_str(), "");
        ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
        // The second start goes over the file the first one made, so it shows that editing does
        // not bring the mirror in either.
        ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
        none = testing::read_file(root / "arduino-cli.yaml");
        fast_none = testing::read_file(root / "arduino-cli-fast.yaml");
    }
    // Plain http to a host that is not loopback, so it is refused and the package index adds no
    // line.
    const testing::ScopedEnvironment public_primary(primary.c_str(), "http://192.0.2.1/package_esp32_index.json");
    const testing::ScopedEnvironment local_mirror(mirror.c_str(), "http://127.0.0.1:8123/package_esp32_index.json");
    // Building the text reads the settings and needs no folder, so "other" is never created. It
    // has to happen while both scoped settings are alive.
    const std::string local = main_cli_config_text(base / "other");
    EXPECT_TRUE(none.starts_with("board_manager:\n  additional_urls: []\ndirectories:\n")) << none;
    EXPECT_EQ(none.find("espressif"), std::string::npos) << none;
    EXPECT_EQ(fast_none.find("espressif"), std::string::npos) << fast_none;
    // "directories:" right after the mirror's line proves that the refused address left no entry
    // behind.
    EXPECT_TRUE(local.starts_with(
        "board_manager:\n  additional_urls:\n    - http://127.0.0.1:8123/package_esp32_index.json\ndirectories:\n"))
        << local;
}

TEST(InitializeSysroot, MovesAnUnreadableConfigurationAside) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    fs::create_directories(root);
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so the file opens normally and fails
    // at the encoding check.
    testing::write_file(root / "arduino-cli.yaml", "directories:\n  user: \xff\xfe\n");
    ASSERT_TRUE(initialize_sysroot(root, "Zarn"));
    EXPECT_EQ(testing::read_file(root / "arduino-cli.yaml"), main_cli_config_text(root));
    int kept_aside = 0;
    // The name ends in a time stamp that the test cannot know, so the file is found by its prefix.
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename().string().starts_with("arduino-cli.yaml.unreadable-")) {
            EXPECT_EQ(testing::read_file(entry.path()), "directories:\n  user: \xff\xfe\n");
            ++kept_aside;
        }
    }
    // Exactly one copy, with its bytes unchanged: the old file was renamed, not rewritten or
    // dropped.
    EXPECT_EQ(kept_aside, 1);
}

TEST(InitializeSysroot, ReadsTheToolManifestOrFallsBackToAnEmptyOne) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    fs::create_directories(root / "state");
    // The file must be there before the start, because the manifest is read during it.
    testing::write_file(
        root / "state/manifest.json",
        R"({"tools":{"ccache":{"version":"4.7","download_url":"u","filename":"f","sha256":"s"}}})");
    const auto sysroot = initialize_sysroot(root, "Zarn");
    ASSERT_TRUE(sysroot);
    EXPECT_EQ(sysroot->manifest->manifest.tools.at("ccache"), (ToolInfo{"4.7", "u", "f", "s"}));

    testing::write_file(root / "state/manifest.json", R"({"tools":{}} trailing)");
    // The "ccache" entry of the first start must not linger: the new record is filled from the
    // file as it now stands.
    EXPECT_TRUE(initialize_sysroot(root, "Zarn")->manifest->manifest.tools.empty());
}

TEST(MigratePrebuiltCoreCache, MovesLegacyIntoAnEmptyCanonicalFolder) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    fs::create_directories(base / "prebuilt_cores/uno");
    // The empty canonical folder sends the move through its longer path, where that folder is
    // removed before the rename.
    fs::create_directories(root / "prebuilt_cores");
    ASSERT_TRUE(migrate_prebuilt_core_cache(root));
    EXPECT_TRUE(is_real_directory(root / "prebuilt_cores/uno"));
    // The old place is gone, so the cache was moved and not copied.
    EXPECT_FALSE(fs::exists(base / "prebuilt_cores"));
}

TEST(MigratePrebuiltCoreCache, LeavesLegacyBesideANonEmptyCanonicalFolder) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    fs::create_directories(base / "prebuilt_cores/uno");
    fs::create_directories(root / "prebuilt_cores/nano");
    ASSERT_TRUE(migrate_prebuilt_core_cache(root));
    // Listing the core folders uses just `root`, so the manifest can stay null.
    const Sysroot sysroot{root, nullptr};
    // Both folders are listed, the one inside the root first; the comparison is sensitive to that
    // order.
    EXPECT_EQ(prebuilt_core_roots(sysroot),
              (std::vector<fs::path>{root / "prebuilt_cores", base / "prebuilt_cores"}));
}

TEST(MigratePrebuiltCoreCache, RefusesALinkAsCanonicalFolder) {
    testing::TempDir base;
    const fs::path root = base / "sysroot";
    fs::create_directories(root);
    fs::create_directories(base / "elsewhere");
    // The link leads to a real folder, the case that plain folder creation would let through
    // without an error.
    fs::create_directory_symlink(base / "elsewhere", root / "prebuilt_cores");
    const std::string expected =
        "canonical prebuilt-core root is not a real directory: " + (root / "prebuilt_cores").string();
    EXPECT_EQ(migrate_prebuilt_core_cache(root).error().message, expected);
    // The same refusal must come out of the whole set-up, since the migration's error is passed on
    // unchanged.
    EXPECT_EQ(initialize_sysroot(root, "Zarn").error().message, expected);
    EXPECT_EQ(prebuilt_cores_root_checked(Sysroot{root, nullptr}).error().message, expected);
}

TEST(SysrootCache, KeepsTheFirstSuccessOnly) {
    SysrootCache cache;
    int calls = 0;
    // The first call fails, and a failure must not be stored, or the next call would never run its
    // own function.
    EXPECT_FALSE(cache.get_or_initialize([&]() -> Result<Sysroot> {
        ++calls;
        return fail("no root");
    }));
    const auto first = cache.get_or_initialize([&]() -> Result<Sysroot> {
        ++calls;
        return Sysroot{"/first", nullptr};
    });
    // A root is already stored, so this function must not run; its "/second" would show in the
    // result if it did.
    const auto second = cache.get_or_initialize([&]() -> Result<Sysroot> {
        ++calls;
        return Sysroot{"/second", nullptr};
    });
    EXPECT_EQ(first->root, "/first");
    EXPECT_EQ(second->root, "/first");
    // One for the failure and one for the first success; the third call adds none.
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zarn::engine::sysroot
