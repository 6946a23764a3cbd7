#include "engine/platform_config/resolve_properties.hpp"

#include <gtest/gtest.h>

#include "engine/platform_config/runtime_tools.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::platform_config {
namespace {

namespace fs = std::filesystem;

// A toolchain root with one installed "acme:avr" platform and its tools.
class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(platform_folder());
        fs::create_directories(root / "packages/acme/hardware/avr/1.8.6");  // older version, never used
        testing::write_file(
            platform_folder() / "platform.txt",
            "# comment\n"
            "name=Acme AVR\r\n"
            "compiler.path={runtime.tools.avr-gcc.path}/bin/\n"
            "compiler.c.extra_flags=\n"
            "recipe.c.o.pattern=\"{compiler.path}avr-gcc\" -mmcu={build.mcu} {compiler.c.extra_flags} "
            "\"{source_file}\"\n"
            "tools.avrdude.cmd.path=/usr/bin/avrdude\n"
            "tools.avrdude.cmd.path.linux={runtime.tools.avrdude.path}/bin/avrdude\n"
            "not a property line\n"
            "   spaced.key   =  kept\n");
        testing::write_file(platform_folder() / "boards.txt",
                            "menu.cpu=Processor\n"
                            "uno.name = Arduino Uno\n"
                            "uno.build.mcu=atmega328p\n"
                            "uno.build.core=arduino\n"
                            "uno.build.variant=standard\n"
                            "nano.name=Arduino Nano\n"
                            "nano.build.core=arduino\n"
                            "nano.menu.cpu.atmega328=ATmega328P\n"
                            "nano.menu.cpu.atmega328.build.mcu=atmega328p\n"
                            "nano.menu.cpu.atmega328.upload.speed=115200\n"
                            "nano.menu.cpu.atmega328old=ATmega328P (Old Bootloader)\n"
                            "nano.menu.cpu.atmega328old.build.mcu=atmega328p\n"
                            "nano.menu.cpu.atmega328old.upload.speed=57600\n"
                            "nano.menu.clock.16=16 MHz\n"
                            "nano.menu.clock.16.build.f_cpu=16000000L\n");
        fs::create_directories(tools() / "avr-gcc/5.4.0");
        fs::create_directories(tools() / "avr-gcc/7.3.0");
        fs::create_directories(tools() / "avrdude");
        testing::write_file(tools() / "README", "a file adds no key");
    }

    fs::path platform_folder() const { return root / "packages/acme/hardware/avr/1.8.10"; }
    fs::path tools() const { return root / "packages/acme/tools"; }

    Result<PlatformPropertyMap> resolve(std::string fqbn,
                                        std::vector<std::pair<std::string, std::string>> extra = {}) {
        const fqbn::Fqbn board = ZARN_TRY(fqbn::parse_fqbn_lenient(fqbn));
        return resolve_platform_properties(
            {root.path(), std::move(fqbn), "/b/x", "/s/sketch", "sketch.ino", std::move(extra)}, board);
    }

    testing::TempDir root;
};

TEST_F(PlatformFixture, ResolvesPlatformBoardDerivedAndToolKeys) {
    const auto properties = resolve("acme:avr:uno");
    ASSERT_TRUE(properties) << properties.error().message;
    const std::string platform = platform_folder().string();
    const std::string gcc = (tools() / "avr-gcc/7.3.0").string();
    const std::map<std::string, std::string> expected = {
        {"name", " Arduino Uno"},
        {"spaced.key", "  kept"},
        {"build.mcu", "atmega328p"},
        {"compiler.path", gcc + "/bin/"},
        {"recipe.c.o.pattern", "\"" + gcc + "/bin/avr-gcc\" -mmcu=atmega328p  \"{source_file}\""},
        {"tools.avrdude.cmd.path", (tools() / "avrdude").string() + "/bin/avrdude"},
        {"runtime.platform.path", platform},
        {"runtime.ide.version", "10607"},
        {"runtime.os", "linux"},
        {"build.fqbn", "acme:avr:uno"},
        {"build.arch", "AVR"},
        {"build.path", "/b/x"},
        {"build.source.path", "/s/sketch"},
        {"build.project_name", "sketch.ino"},
        {"build.core.path", platform + "/cores/arduino"},
        {"build.variant.path", platform + "/variants/standard"},
        {"build.opt.path", "/b/x/build_opt.h"},
        {"runtime.tools.avr-gcc.path", gcc},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(properties->contains(key));
        EXPECT_EQ(properties->at(key), value);
    }
    EXPECT_FALSE(properties->contains("nano.name"));
    EXPECT_FALSE(properties->contains("menu.cpu"));
}

TEST_F(PlatformFixture, MenuOptionsAndDefaults) {
    const struct {
        const char* fqbn;
        std::optional<std::string> upload_speed;
        std::optional<std::string> f_cpu;
    } cases[] = {
        {"acme:avr:nano", "115200", "16000000L"},
        {"acme:avr:nano:cpu=atmega328old", "57600", "16000000L"},
        {"acme:avr:nano:cpu=nosuch", std::nullopt, "16000000L"},
        {"acme:avr:nano:clock=none,cpu=atmega328", "115200", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fqbn);
        const auto properties = resolve(c.fqbn);
        ASSERT_TRUE(properties) << properties.error().message;
        const auto value_of = [&](const char* key) -> std::optional<std::string> {
            const auto found = properties->find(key);
            return found == properties->end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(value_of("upload.speed"), c.upload_speed);
        EXPECT_EQ(value_of("build.f_cpu"), c.f_cpu);
        EXPECT_FALSE(value_of("build.variant.path"));
    }
}

TEST_F(PlatformFixture, LocalFilesOverrideButKeepMenuDefaults) {
    testing::write_file(platform_folder() / "platform.local.txt", "compiler.c.extra_flags=-DLOCAL\n");
    testing::write_file(platform_folder() / "boards.local.txt",
                        "nano.menu.cpu.custom.upload.speed=1\n"
                        "nano.build.board=LOCAL\n");
    const auto properties = resolve("acme:avr:nano");
    ASSERT_TRUE(properties) << properties.error().message;
    EXPECT_NE(properties->at("recipe.c.o.pattern").find("-DLOCAL"), std::string::npos);
    EXPECT_EQ(properties->at("build.board"), "LOCAL");
    EXPECT_EQ(properties->at("upload.speed"), "115200");
    EXPECT_EQ(resolve("acme:avr:nano:cpu=custom")->at("upload.speed"), "1");
}

TEST_F(PlatformFixture, InstalledJsonPinsToolVersions) {
    testing::write_file(platform_folder() / "installed.json",
                        R"({"packages":[{"platforms":[{"toolsDependencies":[)"
                        R"({"name":"avr-gcc","version":"7.3.0"},{"name":"avr-gcc","version":"5.4.0"},)"
                        R"({"name":"avrdude","version":"6.3.0"},{"name":"","version":"1"},{"name":7}]}]}]})");
    const auto properties = resolve("acme:avr:uno");
    ASSERT_TRUE(properties) << properties.error().message;
    const std::string pinned = (tools() / "avr-gcc/5.4.0").string();
    EXPECT_EQ(properties->at("runtime.tools.avr-gcc.path"), pinned);
    EXPECT_EQ(properties->at("runtime.tools.avr-gcc-5.4.0.path"), pinned);
    EXPECT_EQ(properties->at("runtime.tools.avrdude.path"), (tools() / "avrdude").string());
    EXPECT_FALSE(properties->contains("runtime.tools.avrdude-6.3.0.path"));
}

TEST_F(PlatformFixture, ExtraPropertiesWinAndAreExpanded) {
    const auto properties = resolve("acme:avr:uno", {{"build.fqbn", "{build.mcu}!"}, {"build.mcu", "x"}});
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->at("build.fqbn"), "x!");
}

TEST_F(PlatformFixture, Failures) {
    EXPECT_EQ(resolve("acme").error().message, "FQBN missing architecture");
    const auto missing = resolve("acme:arm:zero");
    EXPECT_EQ(missing.error().message,
              "No platform found at " + (root / "packages/acme/hardware/arm").string());
    EXPECT_EQ(missing.error().causes.front(),
              "Cannot read " + (root / "packages/acme/hardware/arm").string());

    fs::create_directory(platform_folder() / "boards.local.txt");  // present but unreadable
    EXPECT_EQ(resolve("acme:avr:uno").error().message,
              "Failed to read " + (platform_folder() / "boards.local.txt").string());
    fs::remove(platform_folder() / "boards.local.txt");

    testing::write_file(platform_folder() / "platform.txt", "bad=\xff\n");
    EXPECT_EQ(resolve("acme:avr:uno").error().message,
              "Failed to read " + (platform_folder() / "platform.txt").string());
}

TEST(AddEsp32ToolchainPaths, SdkAndCompilerFolders) {
    const struct {
        PlatformPropertyMap input;
        std::optional<std::string> sdk;
        std::optional<std::string> compiler;
    } cases[] = {
        {{{"build.chip_variant", " esp32s3 "},
          {"build.mcu", "esp32"},
          {"runtime.tools.esp32s3-libs.path", "/s3"},
          {"runtime.tools.esp32-libs.path", "/plain"}},
         "/s3",
         std::nullopt},
        {{{"build.chip_variant", "{build.mcu}"},
          {"build.mcu", "esp32"},
          {"runtime.tools.esp32-libs.path", "/plain"}},
         "/plain",
         std::nullopt},
        {{{"build.tarch", "xtensa"}, {"runtime.tools.esp-x32.path", "/x32"}}, std::nullopt, "/x32"},
        {{{"build.tarch", "riscv32"}, {"runtime.tools.esp-rv32.path", "/rv"}}, std::nullopt, "/rv"},
    };
    for (const auto& c : cases) {
        PlatformPropertyMap properties = c.input;
        add_esp32_toolchain_paths(properties);
        const auto sdk = properties.find("compiler.sdk.path");
        EXPECT_EQ(sdk == properties.end() ? std::nullopt : std::optional(sdk->second), c.sdk);
        if (c.sdk) {
            EXPECT_EQ(properties.at("tools.esp32-arduino-libs.path"), *c.sdk);
        }
        if (c.compiler) {
            EXPECT_EQ(properties.at("tools." + c.input.at("build.tarch") + "-esp-elf-gcc.path"), *c.compiler);
        }
    }
}

TEST(ParsePropertiesLines, KeepsValueBlanksAndTheByteOrderMark) {
    const auto lines = parse_properties_lines("\xEF\xBB\xBFkey=1\n a = b \r\n#x=y\n=empty key\nlast=z");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"\xEF\xBB\xBFkey", "1"}, {"a", " b"}, {"", "empty key"}, {"last", "z"}};
    EXPECT_EQ(lines, expected);
}

TEST(ApplyPropertyVariantOverrides, CopiesSuffixedKeys) {
    PlatformPropertyMap properties = {{"cmd.windows", "w"}, {"cmd", "plain"}, {".windows", "bare"}};
    apply_windows_property_overrides(properties);
    EXPECT_EQ(properties, (PlatformPropertyMap{{"cmd.windows", "w"}, {"cmd", "w"}, {".windows", "bare"}}));
}

}  // namespace
}  // namespace zarn::engine::platform_config
