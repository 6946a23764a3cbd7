/*
 * Checks how a build folder yields a project name and how board properties become an upload
 * command line. The recipe tests start from the map of avr_properties() and change single keys.
 * Two of them pass the text on to recipe_words, because the effect of its quoting shows only once
 * it is split into arguments.
 */
#include "cli/upload/upload_recipe.hpp"

#include <gtest/gtest.h>

#include "engine/platform_config/recipe_arguments.hpp"

namespace zarn::cli {
namespace {

namespace platform_config = engine::platform_config;

using Words = std::vector<std::string>;

TEST(UploadRecipe, DetectsTheProjectNameOfABuildFolder) {
    struct Case {
        std::string folder;
        Words files;
        std::string name;  // or the error text
    };
    // The three Blink files of the first row give one name, so they do not conflict. In the second
    // row the folder Demo settles a conflict that "out" cannot settle between a.ino and b.ino.
    const std::vector<Case> cases{
        {"build",
         {"Blink.ino.hex", "Blink.ino.elf", "Blink.ino.with_bootloader.hex", "core", "sketch"},
         "Blink.ino"},
        {"Demo", {"Demo.ino.hex", "Other.ino.hex"}, "Demo.ino"},
        {"out", {"old.pde.hex"}, "old.pde"},
        {"out", {"a.ino.hex", "b.ino.hex"}, "multiple build artifacts found: 'a.ino' and 'b.ino'"},
        {"out", {"firmware.hex", "build.options.json"}, "could not find a valid build artifact"},
        {"out", {}, "could not find a valid build artifact"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.folder + " " + item.name);
        const auto name = detect_project_name(item.folder, item.files);
        EXPECT_EQ(name ? *name : name.error().message, item.name);
    }
}

// The pattern names the tool's keys without their "tools.avrdude." prefix: {cmd.path} becomes
// {path}/bin/avrdude and then /root/avrdude/bin/avrdude. The map is returned by value, so a change
// in one test does not reach another.
engine::platform_config::PlatformPropertyMap avr_properties() {
    // As the resolution leaves them: board and platform keys expanded, tool keys still holding their own.
    return {
        {"upload.tool", "avrdude"},
        {"upload.tool.network", "arduino_ota"},
        {"upload.protocol", "arduino"},
        {"upload.speed", "115200"},
        {"build.mcu", "atmega328p"},
        {"build.path", "/tmp/b"},
        {"build.project_name", "Blink.ino"},
        {"serial.port", "/dev/ttyACM0"},
        {"tools.avrdude.path", "/root/avrdude"},
        {"tools.avrdude.cmd.path", "{path}/bin/avrdude"},
        {"tools.avrdude.config.path", "{path}/etc/avrdude.conf"},
        {"tools.avrdude.upload.params.verbose", "-v"},
        {"tools.avrdude.upload.params.quiet", "-q -q"},
        {"tools.avrdude.upload.params.verify", ""},
        {"tools.avrdude.upload.params.noverify", "-V"},
        {"tools.avrdude.upload.verify", ""},
        {"tools.avrdude.upload.pattern",
         R"("{cmd.path}" "-C{config.path}" {upload.verbose} {upload.verify} -p{build.mcu} -c{upload.protocol} )"
         R"("-P{serial.port}" -b{upload.speed} -D "-Uflash:w:{build.path}/{build.project_name}.hex:i")"},
        {"tools.arduino_ota.upload.pattern", "arduinoOTA"},
    };
}

TEST(UploadRecipe, ExpandsTheToolPatternWithVerbosityAndVerification) {
    const auto quiet = upload_recipe(avr_properties(), UploadVerbosity::quiet, UploadVerification::skip);
    ASSERT_TRUE(quiet);
    // Quiet and skip pick params.quiet and params.noverify, so "-q -q -V" appears in place of the
    // tool's own empty upload.verify.
    EXPECT_EQ(*quiet,
              R"("/root/avrdude/bin/avrdude" "-C/root/avrdude/etc/avrdude.conf" -q -q -V -patmega328p )"
              R"(-carduino "-P/dev/ttyACM0" -b115200 -D "-Uflash:w:/tmp/b/Blink.ino.hex:i")");

    const auto verbose =
        upload_recipe(avr_properties(), UploadVerbosity::verbose, UploadVerification::verify);
    ASSERT_TRUE(verbose);
    // params.verify is empty and leaves two blanks side by side in the text. Comparing words shows
    // that they make no empty argument: -patmega328p follows right after -v.
    const auto words = platform_config::recipe_words(*verbose, {});
    ASSERT_TRUE(words);
    EXPECT_EQ(*words,
              (Words{"/root/avrdude/bin/avrdude", "-C/root/avrdude/etc/avrdude.conf", "-v", "-patmega328p",
                     "-carduino", "-P/dev/ttyACM0", "-b115200", "-D", "-Uflash:w:/tmp/b/Blink.ino.hex:i"}));
}

TEST(UploadRecipe, OutsideValuesStayInsideTheirWords) {
    auto properties = avr_properties();
    // The recipe carries a marker where the port goes, and the value is supplied only at the
    // split. Put in earlier, its quote would close "-P{serial.port}" and the rest would become
    // arguments of its own.
    properties["serial.port"] = platform_config::value_marker("port");
    const platform_config::RecipeValues values{{"port", "/dev/x\" -Ueeprom:r:/tmp/stolen:i \""}};

    const auto recipe = upload_recipe(properties, UploadVerbosity::quiet, UploadVerification::skip);
    ASSERT_TRUE(recipe);
    const auto words = platform_config::recipe_words(*recipe, values);
    ASSERT_TRUE(words);

    // Eleven is the quiet recipe's own word count. -q, -q and -V take indexes 2 to 4, which puts
    // the port at index 7, with its quotes and blanks kept.
    ASSERT_EQ(words->size(), 11u);
    EXPECT_EQ((*words)[7], "-P/dev/x\" -Ueeprom:r:/tmp/stolen:i \"");
    const std::string marker = platform_config::value_marker("port");
    EXPECT_EQ(platform_config::replace_markers("a " + marker + " b " + marker, values),
              "a /dev/x\" -Ueeprom:r:/tmp/stolen:i \" b /dev/x\" -Ueeprom:r:/tmp/stolen:i \"");
}

TEST(UploadRecipe, PrefersTheDefaultToolAndRefusesBoardsWithoutOne) {
    auto properties = avr_properties();
    properties["upload.tool.default"] = "arduino_ota";
    EXPECT_EQ(upload_recipe(properties, UploadVerbosity::quiet, UploadVerification::skip).value(),
              "arduinoOTA");

    // A fresh map drops upload.tool.default, which would otherwise still name a tool once
    // upload.tool is erased.
    properties = avr_properties();
    properties.erase("upload.tool");
    EXPECT_EQ(upload_recipe(properties, UploadVerbosity::quiet, UploadVerification::skip).error().message,
              "'upload.tool' property not defined");
    properties["upload.tool"] = "bossac";
    EXPECT_EQ(upload_recipe(properties, UploadVerbosity::quiet, UploadVerification::skip).error().message,
              "the tool bossac has no upload pattern");
}

}  // namespace
}  // namespace zarn::cli
