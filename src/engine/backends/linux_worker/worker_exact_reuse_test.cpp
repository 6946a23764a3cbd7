/*
 * Plays one compile through publish_worker_result and then asks try_worker_exact_reuse for it
 * under new request ids. SetUp leaves one entry in m_memory under the cache key "key", backed by
 * files in the "first" folder. The tests then change nothing, the sketch text or a file on disk,
 * and look at the result, the logged lines or the number of entries left.
 */
#include "engine/backends/linux_worker/worker_exact_reuse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
constexpr std::string_view k_sketch = "void setup() {}\nvoid loop() {}\n";

class Sink final : public orchestrator::BuildEventSink {
public:
    // Copies the text, since the characters behind a string_view may be gone after the call.
    void log_line(std::string_view line) override { lines.emplace_back(line); }
    void progress(float, std::string_view) override {}
    std::vector<std::string> lines;
};

// Size and hash come from the same content that SetUp writes to disk, so the receipt fits the
// files until a test changes one.
json::Value artifact(const std::string& name, const std::string& content) {
    json::Object object;
    object.set("name", name);
    object.set("bytes", static_cast<std::uint64_t>(content.size()));
    object.set("sha256", hash::sha256_hex(content));
    return json::Value(std::move(object));
}

class WorkerExactReuse : public ::testing::Test {
protected:
    void SetUp() override {
        testing::toolchain_trees::make_avr_like_root(m_temp / "root");
        // The lease is taken for the same root and board that offer() passes on, because the
        // managed CLI check gets all three together.
        auto lease = pipeline::start_toolchain_identity_lease(m_temp / "root",
                                                              fqbn::BoardTarget::decode(k_fqbn).value());
        ASSERT_TRUE(lease) << lease.error().message;
        m_lease = *lease;
        m_config.transport = documents::linux_backend::LinuxWorkerTransport::sandbox;
        // A proven compile of an earlier run, as the worker exported it.
        const fs::path folder = m_temp / "first" / "artifacts" / "sketch";
        write_tree_file(folder / "sketch.ino.bin", "firmware");
        write_tree_file(folder / "sketch.ino.elf", "elf");
        write_tree_file(folder / "compile.log", "compiled\n");
        const json::Value request = *json::parse(
            R"({"protocol":1,"requestId":"first","fqbn":"arduino:avr:uno","sourceSha256":"s","buildSignature":"b",)"
            R"("resolvedIdentity":{"build.mcu":"esp32"},"coreFiles":{},"sdkFiles":{}})");
        // The receipt starts as a copy of the request, so the fields they share agree, and
        // build.mcu is esp32 in both resolvedIdentity and resolvedProperties. The additions
        // describe a successful compile that left no child process.
        json::Object receipt = request.as_object();
        receipt.set("success", true);
        receipt.set("compileStarted", true);
        receipt.set("fallbackAllowed", false);
        receipt.set("resolvedProperties", *json::parse(R"({"build.mcu":"esp32"})"));
        receipt.set("processCleanup", *json::parse(R"({"remainingChildren":[]})"));
        receipt.set("artifacts",
                    json::Array{artifact("sketch.ino.bin", "firmware"), artifact("sketch.ino.elf", "elf")});
        // Written before the receipt is moved into the compile below; json::Value(receipt) makes a
        // copy here.
        write_tree_file(folder / "backend-receipt.json", json::write(json::Value(receipt)));
        PublishedCompile compile{folder,
                                 request,
                                 json::Value(std::move(receipt)),
                                 {{"readinessMs", 2}},
                                 "first",
                                 "key",
                                 "toolchain",
                                 std::string(k_sketch),
                                 std::chrono::steady_clock::now(),
                                 &m_config};
        ASSERT_TRUE(publish_worker_result(m_memory, compile));
        const json::Value host = *json::parse(read_file(folder / "backend-host-receipt.json"));
        EXPECT_EQ(*host.as_object().find("compileInvoked"), json::Value(true));
        EXPECT_EQ(*host.as_object().find("transport"), json::Value("sandbox"));
    }

    // The cache key is the same in each offer, so a changed sketch still finds the entry and is
    // turned down by its hash. The offer points into the fixture and must not outlive it; clean
    // and exact_reuse_disallowed stay false.
    ReuseOffer offer(const std::string& request_id, std::string_view sketch = k_sketch) {
        ReuseOffer offer;
        offer.cache_key = "key";
        offer.sketch = std::string(sketch);
        offer.lease = &m_lease;
        offer.toolchain_root = m_temp / "root";
        offer.board = fqbn::BoardTarget::decode(k_fqbn).value();
        offer.stage_folder = m_temp / request_id;
        offer.request_id = request_id;
        offer.start = std::chrono::steady_clock::now();
        offer.config = &m_config;
        offer.scope = &m_scope;
        return offer;
    }

    testing::TempDir m_temp;
    toolchain_identity::ToolchainIdentityLease m_lease;
    documents::linux_backend::Config m_config;
    pipeline::BuildScope m_scope;
    WorkerResultMemory m_memory;
    Sink m_sink;
};

TEST_F(WorkerExactReuse, TheSameSketchIsReturnedAgainAfterItsProofAndStaysReusable) {
    // The third request can succeed only if the second put the entry back, since taking an entry
    // removes it from the memory.
    for (const std::string id : {"second", "third"}) {
        SCOPED_TRACE(id);
        auto reused = try_worker_exact_reuse(m_sink, m_memory, offer(id));
        ASSERT_TRUE(reused) << reused.error().message;
        ASSERT_TRUE(*reused);
        EXPECT_EQ((*reused)->build_path, m_temp / id / "artifacts" / "sketch");
        EXPECT_TRUE((*reused)->log.starts_with(
            "[INFO] Build backend: linux-worker-v1 (authenticated exact reuse)\n"));
        EXPECT_EQ(read_file((*reused)->build_path / "sketch.ino.bin"), "firmware");
        const json::Value host = *json::parse(read_file((*reused)->build_path / "backend-host-receipt.json"));
        EXPECT_EQ(*host.as_object().find("compileInvoked"), json::Value(false));
        // Stays "first" for the third request too: the id comes from the stored request, not from
        // the latest reuse.
        EXPECT_EQ(*host.as_object().find("reuseOfRequestId"), json::Value("first"));
        EXPECT_EQ(*host.as_object().find("requestId"), json::Value(id));
    }
}

TEST_F(WorkerExactReuse, AChangedSketchDropsTheEntrySilently) {
    auto changed = try_worker_exact_reuse(m_sink, m_memory, offer("second", "void loop() {}\n"));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
    // The entry was taken out and not put back. This refusal comes before the proof, so no line is
    // logged either.
    EXPECT_EQ(m_memory.reuse_entries(), 0u);
    EXPECT_TRUE(m_sink.lines.empty());
}

TEST_F(WorkerExactReuse, AnExportedFileChangedOnDiskFailsItsProofAndARealCompileFollows) {
    // "tampered" and "firmware" both have eight bytes, so the size still matches the receipt and
    // only the hash gives the change away.
    write_tree_file(m_temp / "first" / "artifacts" / "sketch" / "sketch.ino.bin", "tampered");
    auto rejected = try_worker_exact_reuse(m_sink, m_memory, offer("second"));
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(*rejected);
    EXPECT_EQ(m_sink.lines,
              (std::vector<std::string>{"[LinuxBackend] Exact proof rejected; real compilation "
                                        "required: Exported artifact hash mismatch: sketch.ino.bin\n"}));
    EXPECT_EQ(m_memory.reuse_entries(), 0u);
    // The proof runs before the output folder is made, so the rejected reuse leaves none.
    EXPECT_FALSE(fs::exists(m_temp / "second" / "artifacts"));
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
