/*
 * Builds an ESP32 platform tree on disk from fixture templates, and computes the witness record
 * expected for an image. The board name decides where the tools go, how the compilers are prefixed
 * and which compiler text enters platform.txt. Every tool script gets the path of one shared log
 * written into it, and the returned object counts calls by reading that log. The worker
 * installation adds programs and working folders around the same tree.
 */
#include "tests/support/esp32_fixture_core.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/hash/sha256.hpp"
#include "base/hex/hex.hpp"
#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// The platform's files and its stand-in tools live in tests/fixtures/esp32_platform, where
// scripts/make-esp32-fixture-package packages them too.
std::string fixture_text(std::string_view name) {
    return read_file(source_dir() / "tests/fixtures/esp32_platform" / name);
}

// Pairs are applied in order, each to the result of the one before, so a value is itself searched
// for the placeholders that follow it but not for earlier ones.
std::string substituted(std::string text,
                        std::initializer_list<std::pair<std::string_view, std::string>> values) {
    for (const auto& [placeholder, value] : values) {
        text = text::replace_all(text, placeholder, value);
    }
    return text;
}

// One stand-in tool that logs its calls to `calls_log` (named right after the interpreter line).
void write_tool(const fs::path& path, const fs::path& calls_log, std::string_view standin) {
    std::string script = fixture_text("standin/" + std::string(standin));
    // The interpreter line has to stay first for the script to run, so the assignment goes in just
    // after the first newline, ahead of the code that uses it.
    script.insert(script.find('\n') + 1, "ZARN_FIXTURE_CALLS_LOG='" + calls_log.string() + "'\n");
    write_tree_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

void copy_fixture_file(std::string_view name, const fs::path& target) {
    write_tree_file(target, fixture_text(name));
}

}  // namespace

std::size_t Esp32FixtureCore::calls_of(const std::string& tool) const {
    // A log that does not exist yet leaves the stream failed, so the loop reads nothing and the
    // count is 0.
    std::ifstream in(calls_log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        // The added space makes the whole name match: asking for "standin-g" does not count lines
        // of "standin-gcc".
        count += line.starts_with(tool + " ") ? 1 : 0;
    }
    return count;
}

void Esp32FixtureCore::fail_next_link() const {
    // The marker is an empty file beside the log, named from it: calls.log gives
    // calls.log.fail-link.
    write_tree_file(calls_log.string() + ".fail-link", "");
}

Esp32FixtureCore write_esp32_fixture_core(const fs::path& data_folder, const fs::path& calls_log,
                                          const Esp32FixtureShape& shape) {
    const fs::path packages = data_folder / "packages/esp32";
    const fs::path platform = packages / "hardware/esp32" / shape.version;
    // Only the board name selects the classic layout; the version merely names folders and fills
    // the template.
    const bool classic = shape.board == "esp32";
    const fs::path tools = classic ? packages / "tools/esp-x32/2511/bin" : packages / "tools/standin/1.0.0";
    const std::string prefix = classic ? "xtensa-esp32-elf-" : "standin-";
    // The compiler placeholder is matched together with its newline, so the inserted text supplies
    // its own line endings. It comes after the version, so a version placeholder inside the
    // compiler text would stay unreplaced.
    write_tree_file(platform / "platform.txt",
                    substituted(fixture_text("platform.txt"),
                                {{"@VERSION@", shape.version},
                                 {"@COMPILER@\n",
                                  fixture_text(classic ? "compiler-esp-x32.txt" : "compiler-standin.txt")}}));
    std::string upper = shape.board;
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF. For "esp32c6" this gives the name ESP32C6 and the macro ESP32C6_DEV.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    write_tree_file(platform / "boards.txt",
                    substituted(fixture_text("boards.txt"), {{"@BOARD@", shape.board},
                                                             {"@MCU@", shape.board},
                                                             {"@NAME@", upper},
                                                             {"@MACRO@", upper + "_DEV"}}));
    for (const char* file : {"cores/esp32/Arduino.h", "cores/esp32/main.cpp", "cores/esp32/wiring.c",
                             "tools/partitions/default.csv", "tools/partitions/boot_app0.bin"}) {
        copy_fixture_file(file, platform / file);
    }
    copy_fixture_file("variant/pins_arduino.h", platform / "variants" / shape.board / "pins_arduino.h");
    if (classic) {
        copy_fixture_file("esp32-libs/include/sdkconfig.h",
                          packages / "tools/esp32-libs" / shape.version / "include/sdkconfig.h");
    }
    // Both compiler names run the same script; only the prefix differs, as in xtensa-esp32-elf-gcc
    // and standin-gcc.
    for (const std::string& compiler : {prefix + "gcc", prefix + "g++"}) {
        write_tool(tools / compiler, calls_log, "standin-gcc");
    }
    // These keep their plain names in both shapes and sit in the same folder as the compilers.
    for (const char* tool : {"standin-ar", "standin-ld", "standin-image", "standin-size"}) {
        write_tool(tools / tool, calls_log, tool);
    }
    return Esp32FixtureCore{platform, calls_log};
}

// The layout is fixed from both ends: bytes 0 to 175, the 32-byte digest field at 176, a second
// segment from 208, then a checksum byte and a 32-byte hash. With 300 bytes the second segment is
// 59 long and ends at 267, where the 33-byte footer starts. Below 241 bytes the unsigned n - 241
// would wrap around.
json::Value esp32_image_witness_record(std::string_view image) {
    // Every image of the fixture's image tool is long enough for the layout (241 bytes at least).
    const std::size_t n = image.size();
    const auto number = [](std::size_t value) { return json::Value(std::uint64_t{value}); };
    const auto segment = [&](std::size_t offset, std::size_t length) {
        json::Object object;
        object.set("offset", number(offset));
        object.set("length", number(length));
        object.set("sha256", hash::sha256_hex(image.substr(offset, length)));
        return json::Value(std::move(object));
    };
    json::Object recipe;
    // 0xb0 is 176, the same offset given as a number below and in the mutable range; the three
    // must agree.
    recipe.set("elfSha256OffsetArgument", "--elf-sha256-offset 0xb0");
    recipe.set("elfSha256Offset", number(176));
    json::Object mutable_range;
    mutable_range.set("offset", number(176));
    mutable_range.set("length", number(32));
    json::Array segments;
    segments.push_back(segment(0, 176));
    segments.push_back(segment(208, n - 241));
    const std::string validation = hex::to_lower(image.substr(n - 32));
    json::Object footer;
    footer.set("offset", number(n - 33));
    footer.set("length", number(33));
    footer.set("checksumOffset", number(n - 33));
    footer.set("checksum", number(static_cast<unsigned char>(image[n - 33])));
    footer.set("validationHash", validation);
    // The checksum is an XOR over the second segment only, starting from 0xEF: bytes 0x01 and 0x02
    // alone would give 0xEC. It stops just before the stored checksum byte.
    unsigned char checksum = 0xEF;
    for (const char byte : image.substr(208, n - 241)) {
        checksum ^= static_cast<unsigned char>(byte);
    }
    footer.set("checksumValid", json::Value(checksum == static_cast<unsigned char>(image[n - 33])));
    // The hash covers everything before itself, including the checksum byte. Both flags are
    // computed from the image, so a damaged one yields a record with false in it instead of a
    // failure.
    footer.set("validationHashValid", json::Value(hash::sha256_hex(image.substr(0, n - 32)) == validation));
    json::Object witness;
    witness.set("schemaVersion", number(1));
    witness.set("kind", "esp-application-bin-elf-sha256-offset-v1");
    witness.set("byteLength", number(n));
    witness.set("recipe", json::Value(std::move(recipe)));
    witness.set("mutableRange", json::Value(std::move(mutable_range)));
    witness.set("immutableSegments", json::Value(std::move(segments)));
    witness.set("footer", json::Value(std::move(footer)));
    json::Object record;
    record.set("payloadEquivalenceWitness", json::Value(std::move(witness)));
    return json::Value(std::move(record));
}

Esp32WorkerInstallation write_esp32_worker_installation(const fs::path& root, const fs::path& calls_log) {
    fs::create_directories(root / "bin");
    for (const char* program : {"arduino-cli", "zarn-compile-through"}) {
        // Overwriting lets the same root be installed into again.
        fs::copy_file(program_path(program), root / "bin" / program, fs::copy_options::overwrite_existing);
    }
    for (const char* folder : {"module-esptool", "downloads", "product-builds"}) {
        fs::create_directories(root / folder);
    }
    return Esp32WorkerInstallation{root, write_esp32_fixture_core(root / "data", calls_log, k_classic_esp32)};
}

}  // namespace zarn::testing
