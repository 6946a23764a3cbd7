/*
 * Tests the manifest check on JSON alone and the export on real files in a temporary folder. The
 * manifest rows carry little more than names, since nothing else is read at that stage. The export
 * rows start from a complete AVR build that passes, spoil one thing and expect the message of the
 * one check concerned. Because the messages are compared exactly, the rows also fix the order in
 * which the checks run.
 */
#include "engine/backends/v9/exported_artifacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::backends::v9 {
namespace {

using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

// The order matters to the export rows: index 1 is the hex file they replace, and the last name is
// the file that must be absent after a failure.
const std::vector<std::string> k_avr_names = {"sketch.ino.elf", "sketch.ino.hex", "sketch.ino.eep",
                                              "build.options.json"};

// Size and digest come from the given content, not from the disk, so an entry can describe a file
// that differs, or a folder.
json::Object artifact(const std::filesystem::path& file, std::string_view content) {
    json::Object entry;
    entry.set("name", file.filename().string());
    entry.set("file", file.string());
    entry.set("bytes", static_cast<std::uint64_t>(content.size()));
    entry.set("sha256", hash::sha256_hex(content));
    return entry;
}

// Entries hold just a name, so a list that passes the manifest check would still fail the export.
json::Value result_of(std::string_view fqbn, const std::vector<std::string>& names) {
    json::Array artifacts;
    for (const std::string& name : names) {
        json::Object entry;
        entry.set("name", name);
        artifacts.emplace_back(std::move(entry));
    }
    json::Object result;
    result.set("fqbn", fqbn);
    result.set("artifacts", std::move(artifacts));
    return json::Value(std::move(result));
}

TEST(V9ArtifactManifest, ListsEveryUploaderFileOfItsTargetOnce) {
    std::vector<std::string> esp32 =
        *v9_exported_artifact_names(fqbn::BoardTarget::decode("esp32:esp32:esp32").value());
    // Guards the iterator arithmetic below as well as the size of the list.
    ASSERT_EQ(esp32.size(), 10u);
    const std::vector<std::string> nine(esp32.begin(), esp32.end() - 1);
    struct Row {
        std::string name;
        json::Value result;
        std::string error;
    };
    // The AVR row lists its files in reverse, which is allowed. The rows with a wrong or repeated
    // name keep four entries, and "nameless" has four numbers, so the count check passes and the
    // loop is reached. "sketch.ino.bin" is a known name, but for the other family. An unsupported
    // target is refused before its empty list is counted.
    const std::vector<Row> rows = {
        {"avr",
         result_of("arduino:avr:uno",
                   {"build.options.json", "sketch.ino.eep", "sketch.ino.hex", "sketch.ino.elf"}),
         ""},
        {"esp32", result_of("esp32:esp32:esp32", esp32), ""},
        {"nine of ten", result_of("esp32:esp32:esp32", nine), "V9 target artifact count mismatch"},
        {"bin for eep",
         result_of("arduino:avr:uno",
                   {"sketch.ino.elf", "sketch.ino.hex", "sketch.ino.bin", "build.options.json"}),
         "Unknown or duplicate V9 artifact"},
        {"twice",
         result_of("arduino:avr:uno",
                   {"sketch.ino.elf", "sketch.ino.hex", "sketch.ino.hex", "build.options.json"}),
         "Unknown or duplicate V9 artifact"},
        {"other family", result_of("arduino:samd:mkr1000", {}), "Invalid V9 artifact target"},
        {"no target", *json::parse(R"j({"artifacts":[]})j"), "Missing V9 manifest target"},
        {"no manifest", *json::parse(R"j({"fqbn":"arduino:avr:uno","artifacts":{}})j"),
         "Missing V9 artifact manifest"},
        {"nameless", *json::parse(R"j({"fqbn":"arduino:avr:uno","artifacts":[1,2,3,4]})j"),
         "Missing artifact name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto checked = check_v9_artifact_manifest(row.result);
        // Success is mapped to an empty text, so one comparison covers both outcomes.
        EXPECT_EQ(checked ? std::string() : checked.error().message, row.error);
    }
}

// A complete AVR build in its own temporary folder, with entries that match the files. Edit the
// entries or the files first and call run() afterwards, since run() reads both as they stand at
// that moment.
struct Export {
    TempDir temp;
    json::Array artifacts;

    Export() {
        for (const std::string& name : k_avr_names) {
            write_tree_file(temp / "build" / name, "content of " + name);
            artifacts.emplace_back(artifact(temp / "build" / name, "content of " + name));
        }
    }

    Result<void> run() const {
        return export_v9_artifacts(artifacts, fqbn::BoardTarget::decode("arduino:avr:uno").value(),
                                   temp / "build", temp / "export");
    }
};

TEST(V9ArtifactExport, CopiesOnlyFilesItProvedItself) {
    // Proves that the unchanged fixture passes; without it the failures below could come from the
    // fixture itself.
    Export good;
    ASSERT_TRUE(good.run());
    for (const std::string& name : k_avr_names) {
        EXPECT_EQ(read_file(good.temp / "export" / name), "content of " + name);
    }

    struct Row {
        std::string name;
        std::function<void(Export&)> edit;
        std::string error;
    };
    // Most edits touch index 1, so the first file is still exported before the failure. The last
    // row drops the final entry instead: each remaining copy succeeds, and the closing check for
    // uploader files reports the gap.
    const std::vector<Row> rows = {
        {"outside the build folder",
         [](Export& e) {
             write_tree_file(e.temp / "elsewhere/sketch.ino.hex", "x");
             // Size and digest are right for this file, so its place is the only reason to refuse
             // it.
             e.artifacts[1] = artifact(e.temp / "elsewhere/sketch.ino.hex", "x");
         },
         "Artifact outside native build root"},
        {"climbing out",
         [](Export& e) {
             write_file(e.temp / "sketch.ino.hex", "x");
             // The text of this path begins with the build folder, but it resolves to a file
             // beside it.
             e.artifacts[1] = artifact(e.temp / "build/../sketch.ino.hex", "x");
         },
         "Artifact outside native build root"},
        {"through a linked folder",
         [](Export& e) {
             // The link leads back into the build folder and the content matches, so the file is
             // refused for the link alone.
             std::filesystem::create_directory_symlink(e.temp / "build", e.temp / "build/linked");
             e.artifacts[1] = artifact(e.temp / "build/linked/sketch.ino.hex", "content of sketch.ino.hex");
         },
         "Reparse artifact path rejected"},
        {"a link itself",
         [](Export& e) {
             write_file(e.temp / "secret", "x");
             // The link needs the name "sketch.ino.hex" to pass the name check, and that name is
             // already taken in the build folder itself.
             std::filesystem::create_directory(e.temp / "build/sub");
             std::filesystem::create_symlink(e.temp / "secret", e.temp / "build/sub/sketch.ino.hex");
             e.artifacts[1] = artifact(e.temp / "build/sub/sketch.ino.hex", "x");
         },
         "Reparse artifact path rejected"},
        {"a folder",
         [](Export& e) {
             // A folder with the right file name passes the name and link checks and is stopped by
             // the test for a regular file.
             std::filesystem::create_directories(e.temp / "build/sub/sketch.ino.hex");
             e.artifacts[1] = artifact(e.temp / "build/sub/sketch.ino.hex", "");
         },
         "Linked artifact rejected"},
        {"changed content",
         [](Export& e) { write_file(e.temp / "build/sketch.ino.hex", "content of sketch.ino.hex!"); },
         "Native artifact content mismatch"},
        {"size as a float",
         [](Export& e) {
             // The value is the correct 25, but it is stored as a floating-point number, and only
             // an unsigned integer is accepted.
             e.artifacts[1].as_object().set(
                 "bytes", static_cast<double>(std::string("content of sketch.ino.hex").size()));
         },
         "Native artifact content mismatch"},
        {"upper-case digest",
         [](Export& e) {
             std::string digest = hash::sha256_hex("content of sketch.ino.hex");
             std::transform(digest.begin(), digest.end(), digest.begin(),
                            [](unsigned char c) { return std::toupper(c); });
             e.artifacts[1].as_object().set("sha256", digest);
         },
         "Native artifact content mismatch"},
        {"renamed", [](Export& e) { e.artifacts[1].as_object().set("name", "sketch.ino.eep"); },
         "Artifact name differs from path"},
        {"no path", [](Export& e) { e.artifacts[1].as_object().set("file", 5); }, "Missing artifact path"},
        {"missing uploader file", [](Export& e) { e.artifacts.pop_back(); },
         "Native result missing uploader artifact build.options.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new fixture, so links and files left by one edit cannot affect the next.
        Export bad;
        row.edit(bad);
        auto exported = bad.run();
        // Ends the test before error() is read from an export that succeeded.
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error().message, row.error);
        // The export stops at the first failure, before the last listed file.
        EXPECT_FALSE(std::filesystem::exists(bad.temp / "export/build.options.json"));
    }
}

}  // namespace
}  // namespace zarn::engine::backends::v9
