/*
 * Builds the JSON and XML text of a small package from per-block string templates and writes it to
 * disk as one folder tree. write_block_library runs the three template functions once per index,
 * joins the pieces and places them in the manifest, definition and generator documents, and it
 * adds the toolbox entry itself. The documents agree only because the type led_on_<i>, the names
 * PIN and MS and the file paths are spelled the same in each, so a change to one has to be made in
 * the others.
 */
#pragma once

// Test and benchmark fixture: a declarative block library that passes the quality gate, with
// `block_count` statement blocks "led_on_<i>" described in all four documents.

#include <cstddef>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::quality::testing {

// The JSON texts in write_block_library spell this id out instead of using the constant, so the
// three places must change together.
inline constexpr std::string_view k_fixture_package_id = "acme.leds";

// Doubled braces come out of fmt::format as single ones, and {0} is used twice, so index 1 gives
// type "led_on_1" and display name "LED on 1". The include Arduino.h is covered by the
// package-level dependency, since the block's own list is empty. Tests edit this text by exact
// substring search, so member order and spacing matter to them.
inline std::string fixture_manifest_block(std::size_t index) {
    return fmt::format(
        R"({{"type":"led_on_{0}","display_name":"LED on {0}","description":"Turns an LED on","category":"LED",)"
        R"("kind":"statement","semantics":{{"purpose":"Light an LED","behavior":"Drives the pin high",)"
        R"("side_effects":["pin-write"],"concepts":["gpio"]}},)"
        R"("fields":[{{"name":"PIN","kind":"dropdown","description":"LED pin","default":"13",)"
        R"("options":[{{"label":"13","value":"13"}}]}}],)"
        R"("inputs":[{{"name":"MS","kind":"value","description":"Delay","check":"Number"}}],)"
        R"("output":{{"connection":"none","types":[]}},"dependencies":[],)"
        R"("hardware":{{"resources":[{{"kind":"gpio","description":"LED pin","access":"write",)"
        R"("source":{{"kind":"field","name":"PIN"}}}}]}},)"
        R"("generation":{{"language":"arduino-cpp","shape":"statement","deterministic":true,)"
        R"("includes":["Arduino.h"],"emissions":[{{"section":"statement","description":"Write the pin"}}]}},)"
        R"("constraints":[{{"id":"pin-range","severity":"error","description":"The pin exists","message":"Unknown pin",)"
        R"("check":{{"target":"field.PIN","operator":"one-of","value":["13"]}}}}],)"
        R"("examples":[{{"id":"blink","title":"Blink","description":"Blinks","expected_behavior":"The LED blinks"}}],)"
        R"("errors":[{{"code":"E_PIN","severity":"error","message":"Bad pin","cause":"No such pin",)"
        R"("recovery":"Pick a pin"}}]}})",
        index);
}

// %1 and %2 in message0 stand for the first and second entry of args0, so PIN has to stay ahead of
// MS. The two null connections make it a stackable block, in line with the manifest's kind
// "statement".
inline std::string fixture_definition(std::size_t index) {
    return fmt::format(
        R"({{"type":"led_on_{}","message0":"LED %1 on after %2","args0":[{{"type":"field_dropdown","name":"PIN",)"
        R"("options":[["13","13"]]}},{{"type":"input_value","name":"MS"}}],"previousStatement":null,)"
        R"("nextStatement":null}})",
        index);
}

// Four braces in the format string leave two in the file, so the generator document holds
// placeholders such as {{field:PIN}}.
inline std::string fixture_rule(std::size_t index) {
    return fmt::format(
        R"({{"type":"led_on_{}","kind":"statement","template":"digitalWrite({{{{field:PIN}}}}, HIGH); )"
        R"(delay({{{{value:MS}}}});","includes":{{"arduino":"#include <Arduino.h>"}},)"
        R"("setup":{{"pin":"pinMode({{{{field:PIN}}}}, OUTPUT);"}}}})",
        index);
}

// Writes the library into `folder`.
inline void write_block_library(const std::filesystem::path& folder, std::size_t block_count = 2) {
    std::string blocks;
    std::string definitions;
    std::string rules;
    std::string toolbox;
    for (std::size_t index = 0; index < block_count; ++index) {
        // The comma goes before each element except the first, which keeps the arrays valid JSON
        // for any count; 0 gives empty arrays. The toolbox is XML and needs no separator.
        const std::string_view comma = index == 0 ? "" : ",";
        blocks += std::string(comma) + fixture_manifest_block(index);
        definitions += std::string(comma) + fixture_definition(index);
        rules += std::string(comma) + fixture_rule(index);
        toolbox += fmt::format(R"(<block type="led_on_{}"></block>)", index);
    }
    using zarn::testing::write_tree_file;
    write_tree_file(folder / "library.json",
                    R"({"id":"acme.leds","name":"Acme LEDs","version":"1.0.0","description":"LED blocks",)"
                    R"("author":{"name":"Acme"}})");
    // The manifest names this file as its license file, and the schema 2 rules report a finding
    // when it is absent.
    write_tree_file(folder / "LICENSE", "MIT License\n");
    write_tree_file(
        folder / "zarn-blocks.json",
        R"({"schema_version":2,"id":"acme.leds","defaultLocale":"en","display_name":"Acme LEDs",)"
        R"("description":"LED blocks","keywords":["led"],"license":{"spdx_id":"MIT","file":"LICENSE"},)"
        R"("compatibility":{"architectures":["avr"],"boards":["arduino:avr:*"]},)"
        R"("dependencies":[{"kind":"header","id":"Arduino","headers":["Arduino.h"]}],)"
        R"("entrypoints":{"blocks":"blocks/blocks.json","generator":"blocks/zarn-generator.json",)"
        R"("toolbox":"toolbox.xml"},"blocks":[)" +
            blocks + "]}");
    write_tree_file(folder / "blocks/blocks.json", "[" + definitions + "]");
    write_tree_file(folder / "blocks/zarn-generator.json",
                    R"({"schema":"zarn-generator","version":1,"rules":[)" + rules + "]}");
    write_tree_file(folder / "toolbox.xml",
                    R"(<xml><category name="LED" colour="#a55">)" + toolbox + "</category></xml>");
}

}  // namespace zarn::app::quality::testing
