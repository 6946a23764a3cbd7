/*
 * Runs both receipt checks over tables of JSON texts, most rows being a valid document with one
 * detail altered. Each row gives the expected error, with an empty string standing for acceptance,
 * so a row that fails for another reason is noticed too. The artifact table works against real
 * files in a temporary folder, and a link is tried at the end.
 */
#include "engine/backends/linux_worker/worker_receipt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_file;

// The identity lists build.mcu before build.f_cpu and the receipt below has them the other way
// round, so the success row also proves that member order is ignored.
const std::string k_request =
    R"j({"protocol":1,"requestId":"r","fqbn":"esp32:esp32:esp32:x=1","sourceSha256":"s","buildSignature":"b",)j"
    R"j("resolvedIdentity":{"build.mcu":"esp32","build.f_cpu":"240000000L"}})j";

const std::string k_success =
    R"j({"protocol":1,"requestId":"r","fqbn":"esp32:esp32:esp32:x=1","sourceSha256":"s","buildSignature":"b",)j"
    R"j("success":true,"fallbackAllowed":false,"compileStarted":true,)j"
    R"j("resolvedProperties":{"build.f_cpu":"240000000L","build.mcu":"esp32"},)j"
    R"j("processCleanup":{"reapedChildren":[5],"terminatedChildren":[],"remainingChildren":[]}})j";

// Takes the text by value, so the shared constant stays whole for the next row. Replacing text
// that does not occur would leave a valid receipt, and the row's expected error would then be
// missed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    return text::replace_all(std::move(text), from, to);
}

TEST(LinuxWorkerReceipt, AcceptsOnlyAnAnswerToTheRequestFromAnAuthoritativeCleanCompile) {
    struct Row {
        std::string name;
        std::string receipt;
        std::string error;
    };
    // The float row pins 1.0 as different from 1, and the "not started" row pins the number 1 as
    // different from true. The failed receipt carries another clock value and still passes,
    // because properties are compared only after a success. In "child left" one entry in the list
    // is enough to refuse.
    const std::vector<Row> rows = {
        {"success", k_success, ""},
        {"protocol as a float", replaced(k_success, R"j("protocol":1,)j", R"j("protocol":1.0,)j"),
         "Linux receipt request mismatch: protocol"},
        {"other request", replaced(k_success, R"j("requestId":"r")j", R"j("requestId":"q")j"),
         "Linux receipt request mismatch: requestId"},
        {"no signature", replaced(k_success, R"j("buildSignature":"b",)j", ""),
         "Linux receipt request mismatch: buildSignature"},
        {"failed with other properties",
         replaced(replaced(k_success, R"j("success":true)j", R"j("success":false)j"), "240000000L",
                  "80000000L"),
         ""},
        {"other properties", replaced(k_success, R"j("build.mcu":"esp32")j", R"j("build.mcu":"esp32s3")j"),
         "Linux resolved target mismatch"},
        {"fallback absent", replaced(k_success, R"j("fallbackAllowed":false,)j", ""),
         "Linux success without an authoritative compile"},
        {"not started", replaced(k_success, R"j("compileStarted":true)j", R"j("compileStarted":1)j"),
         "Linux success without an authoritative compile"},
        {"no cleanup",
         replaced(
             k_success,
             R"j(,"processCleanup":{"reapedChildren":[5],"terminatedChildren":[],"remainingChildren":[]})j",
             ""),
         "Linux compiler cleanup incomplete"},
        {"child left",
         replaced(k_success, R"j("remainingChildren":[])j", R"j("remainingChildren":[{"pid":9}])j"),
         "Linux compiler cleanup incomplete"},
    };
    const json::Value request = *json::parse(k_request);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto receipt = json::parse(row.receipt);
        ASSERT_TRUE(receipt) << receipt.error().message;
        auto checked = check_worker_receipt(*receipt, request);
        // Comparing whole messages, not just failure, shows which check refused the receipt.
        EXPECT_EQ(checked ? std::string() : checked.error().message, row.error);
    }
}

// Size and digest come from the content passed in, not from a file, so a row can describe a file
// that differs from the one on disk. The name goes in unescaped and must need no JSON escaping.
std::string entry(std::string_view name, std::string_view content) {
    return "{\"name\":\"" + std::string(name) + "\",\"bytes\":" + std::to_string(content.size()) +
           ",\"sha256\":\"" + hash::sha256_hex(content) + "\"}";
}

TEST(LinuxWorkerReceipt, VerifiesEveryListedExportedFile) {
    TempDir temp;
    write_file(temp / "sketch.ino.bin", "bin");
    write_file(temp / "sketch.ino.elf", "elf");
    // Named in no manifest, and the first row still passes: only listed files are read.
    write_file(temp / "unlisted.txt", "anything");
    const std::string bin = entry("sketch.ino.bin", "bin");
    const std::string elf = entry("sketch.ino.elf", "elf");
    struct Row {
        std::string name;
        std::string artifacts;
        std::string error;
    };
    // "changed file" claims 4 bytes where the disk has 3. The "folder part" and "dot" rows must
    // fail on the name, before a file is opened, and "elf only" has a valid entry yet lacks the
    // second required output.
    const std::vector<Row> rows = {
        {"both", "[" + bin + "," + elf + "]", ""},
        {"changed file", "[" + entry("sketch.ino.bin", "bin!") + "," + elf + "]",
         "Exported artifact hash mismatch: sketch.ino.bin"},
        {"size as a float", "[" + replaced(bin, "\"bytes\":3", "\"bytes\":3.0") + "," + elf + "]",
         "Exported artifact hash mismatch: sketch.ino.bin"},
        {"twice", "[" + bin + "," + bin + "," + elf + "]", "Unsafe or duplicate artifact name"},
        {"folder part", "[" + entry("../sketch.ino.bin", "bin") + "]", "Unsafe or duplicate artifact name"},
        {"dot", "[" + entry(".", "") + "]", "Unsafe or duplicate artifact name"},
        {"nameless", R"j([{"bytes":3}])j", "Invalid artifact name"},
        {"elf only", "[" + elf + "]", "Missing firmware outputs"},
        {"no manifest", "{}", "Missing exported artifact manifest"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row supplies the value of "artifacts", so "no manifest" tests an object where an
        // array is needed, not an absent member.
        auto receipt = json::parse(R"j({"artifacts":)j" + row.artifacts + "}");
        ASSERT_TRUE(receipt) << receipt.error().message;
        auto verified = verify_worker_artifacts(temp.path(), *receipt);
        EXPECT_EQ(verified ? std::string() : verified.error().message, row.error);
    }
    std::filesystem::remove(temp / "sketch.ino.elf");
    // The old file has to go first, as create_symlink fails on an existing path.
    std::filesystem::create_symlink(temp / "unlisted.txt", temp / "sketch.ino.elf");
    // The entry gives the size and digest of the link's target, so they would match if the link
    // were followed; only refusing the link makes this fail.
    auto receipt =
        json::parse(R"j({"artifacts":[)j" + bin + "," + entry("sketch.ino.elf", "anything") + "]}");
    EXPECT_FALSE(verify_worker_artifacts(temp.path(), *receipt));
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
