/*
 * Exercises the result memory through its public calls and compares the host receipt in its two
 * forms. The memory tests record small entries made by one helper and watch the counts, which
 * shows when a map was emptied. No worker and no files are needed, as the paths are only stored.
 */
#include "engine/backends/linux_worker/worker_reuse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

// The digest is spliced into JSON text as it is, so it must not hold quotes or backslashes.
LinuxReuseEntry entry(const std::string& core_digest) {
    LinuxReuseEntry entry;
    entry.source_sha256 = "5e";
    entry.artifacts_folder = "/stage/artifacts/sketch";
    entry.request = *json::parse(R"({"requestId":"r1","coreFiles":{"platform.txt":")" + core_digest +
                                 R"("},"sdkFiles":{}})");
    entry.receipt = *json::parse(R"({"success":true})");
    return entry;
}

TEST(WorkerResultMemory, ATakenEntryIsGoneUntilItIsPutBack) {
    WorkerResultMemory memory;
    ASSERT_TRUE(memory.record("toolchain", "key", entry("aa")));
    EXPECT_EQ(memory.find_worker_inventory("toolchain")->core_files, (Inventory{{"platform.txt", "aa"}}));
    EXPECT_FALSE(memory.find_worker_inventory("other toolchain"));

    auto taken = memory.take_reuse_entry("key");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->artifacts_folder, "/stage/artifacts/sketch");
    // The first take emptied the slot, so a second run finds nothing while the first still holds
    // the entry.
    EXPECT_FALSE(memory.take_reuse_entry("key"));
    memory.put_back("key", std::move(*taken));
    EXPECT_TRUE(memory.take_reuse_entry("key"));
}

TEST(WorkerResultMemory, GrowsPastItsBoundsOnlyByStartingAfresh) {
    WorkerResultMemory memory;
    // The eight keys differ while the toolchain names repeat after four. Inventories reach 4 at i
    // = 3, are emptied at i = 4 and reach 4 again at i = 7; entries simply grow to 8.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(
            memory.record("toolchain " + std::to_string(i % 4), "key " + std::to_string(i), entry("aa")));
    }
    EXPECT_EQ(memory.reuse_entries(), 8u);
    EXPECT_EQ(memory.inventories(), 4u);
    // Both maps are now past their bounds (8 > 7 and 4 > 3), so each is emptied and keeps just
    // this record.
    ASSERT_TRUE(memory.record("toolchain 9", "key 9", entry("aa")));
    EXPECT_EQ(memory.reuse_entries(), 1u);
    EXPECT_EQ(memory.inventories(), 1u);

    LinuxReuseEntry broken = entry("aa");
    // An array in place of the object makes `record` fail before it touches a map, so the count
    // below stays at 1.
    broken.request.as_object().set("sdkFiles", json::Array{});
    auto refused = memory.record("toolchain 10", "key 10", std::move(broken));
    ASSERT_FALSE(refused);
    EXPECT_EQ(memory.reuse_entries(), 1u);
}

TEST(WorkerHostReceipt, TheReuseFormNamesTheReusedRequestAndHasNoPhases) {
    WorkerHostReceipt receipt;
    receipt.compile_invoked = false;
    receipt.end_to_end_ms = 12;
    receipt.request = *json::parse(R"({"requestId":"first"})");
    receipt.request_id = "second";
    receipt.reuse_of_request_id = json::Value("first");
    receipt.transport = documents::linux_backend::LinuxWorkerTransport::sandbox;
    receipt.worker = *json::parse(R"({"success":true})");
    EXPECT_EQ(
        json::write(worker_host_receipt_document(receipt)),
        R"({"compileInvoked":false,"directMappedExchange":false,"endToEndMs":12,"nativeCacheUsed":false,)"
        R"("request":{"requestId":"first"},"requestId":"second","reuseOfRequestId":"first",)"
        R"("transport":"sandbox","uploadTransportChanged":false,"worker":{"success":true}})");

    // Turns the same receipt into the compile form: the flag brings the phases in, and the reset
    // optional drops the reused id.
    receipt.compile_invoked = true;
    receipt.reuse_of_request_id.reset();
    receipt.host_phases = {{"readinessMs", 3}};
    const std::string compiled = json::write(worker_host_receipt_document(receipt));
    EXPECT_NE(compiled.find(R"("hostPhases":{"readinessMs":3})"), std::string::npos) << compiled;
    EXPECT_EQ(compiled.find("reuseOfRequestId"), std::string::npos);
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
