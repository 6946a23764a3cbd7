/*
 * Builds in memory the files of a small one-block LED library, as a map from relative path to
 * text. One id ties the parts together: the library name file, the block manifest, the block
 * definition, the generator rules and the toolbox all carry it. The block parts come from the
 * shared quality fixture and are renamed to that id on the way in.
 */
#pragma once

// Test fixture: the file set of an AI-drafted library that passes every check and the quality gate,
// with properties and one header "src/ZarnAiLed.h" that its compile-check sketch includes.

#include <string>

#include "app/ai/library_candidates/candidate_files.hpp"
#include "app/quality/block_packages/block_library_fixture.hpp"
#include "base/text/split.hpp"

namespace zarn::app::ai::library_candidates::testing {

inline constexpr std::string_view k_fixture_id = "zarn_ai_0123456789ab";
// Includes the header by name and uses its ZARN_AI_LED_PIN macro, so a change to either name must
// be made in the header text below too.
inline constexpr std::string_view k_fixture_sketch =
    "#include <ZarnAiLed.h>\nvoid setup() { pinMode(ZARN_AI_LED_PIN, OUTPUT); }\nvoid loop() {}\n";

// Turns "led_on_0" into "zarn_ai_0123456789ab_led_on_0", the type the toolbox entry below spells
// out. Apply it once per text: the result still contains "led_on_", so a second pass would add the
// prefix again.
inline std::string own_types(std::string text) {
    return text::replace_all(text, "led_on_", std::string(k_fixture_id) + "_led_on_");
}

inline LibraryFiles ai_library_files() {
    namespace q = quality::testing;
    const std::string id(k_fixture_id);
    LibraryFiles files;
    files["library.json"] = R"({"id":")" + id +
                            R"(","name":"AI LED","version":"1.0.0","description":"LED blocks",)"
                            R"("author":{"name":"Zarn AI"}})";
    // Arduino finds the headers below "src" only in a library with properties.
    files["library.properties"] =
        "name=AI LED\nversion=1.0.0\nauthor=Zarn AI\nmaintainer=Zarn AI\nsentence=LED blocks\n"
        "paragraph=LED blocks\ncategory=Other\nurl=https://example.invalid\narchitectures=*\n";
    files["LICENSE"] = "MIT License\n";
    files["README.md"] = "# AI LED\n";
    // The entrypoints and the license entry name other keys of this map, so renaming one of those
    // files means editing this text as well.
    files["zarn-blocks.json"] =
        R"({"schema_version":2,"id":")" + id +
        R"(","defaultLocale":"en","display_name":"AI LED",)"
        R"("description":"LED blocks","keywords":["led"],"license":{"spdx_id":"MIT","file":"LICENSE"},)"
        R"("compatibility":{"architectures":["avr"],"boards":["arduino:avr:*"]},)"
        R"("dependencies":[{"kind":"header","id":"Arduino","headers":["Arduino.h"]}],)"
        R"("entrypoints":{"blocks":"blocks/blocks.json","generator":"blocks/zarn-generator.json",)"
        R"("toolbox":"blocks/toolbox.json"},"blocks":[)" +
        own_types(q::fixture_manifest_block(0)) + "]}";
    files["blocks/blocks.json"] = "[" + own_types(q::fixture_definition(0)) + "]";
    files["blocks/zarn-generator.json"] =
        R"({"schema":"zarn-generator","version":1,"rules":[)" + own_types(q::fixture_rule(0)) + "]}";
    files["blocks/toolbox.json"] =
        R"({"kind":"categoryToolbox","contents":[{"kind":"category","name":"AI LED","contents":[)"
        R"({"kind":"block","type":")" +
        id + R"(_led_on_0"}]}]})";
    files["src/ZarnAiLed.h"] = "#pragma once\n#define ZARN_AI_LED_PIN 13\n";
    // Stored unchanged, so the SHA-256 of k_fixture_sketch is also the hash of this file.
    files[std::string(k_compile_check_path)] = std::string(k_fixture_sketch);
    return files;
}

}  // namespace zarn::app::ai::library_candidates::testing
