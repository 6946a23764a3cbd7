/*
 * Checks the document that build_linux_worker_request returns and one input it refuses. Each test
 * starts from a Request fixture that is complete and valid, then changes single inputs, rebuilds
 * the document and compares its members as JSON text. The builder works on real files, so the
 * fixture keeps a stage folder and a small library in a temporary tree.
 */
#include "engine/backends/linux_worker/worker_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// `inputs.config` points at this object's own `config`, so a Request has to stay where it was
// constructed; a copy would still point at the first one's config.
struct Request {
    TempDir temp;
    documents::linux_backend::Config config;
    WorkerRequestInputs inputs;

    Request() {
        write_tree_file(temp / "stage/.keep", "");
        write_tree_file(temp / "libs/Servo/Servo.h", "servo");
        config.container = "zarn-worker";
        config.worker_root = "/lab";
        inputs.config = &config;
        inputs.core_files = {{"platform.txt", "c1"}};
        inputs.sdk_files = {{"lib/a.a", "s1"}};
        inputs.sketch = "void setup(){}";
        inputs.stage_folder = temp / "stage";
        inputs.library_folders = {temp / "libs/Servo"};
        // "build.board" is not an identity property: the first test expects `resolvedIdentity` to
        // hold the other four and leave this one out.
        inputs.resolved_properties = {{"build.f_cpu", "240000000L"},
                                      {"build.fqbn", "esp32:esp32:esp32"},
                                      {"build.mcu", "esp32"},
                                      {"build.variant", "esp32"},
                                      {"build.board", "ESP32_DEV"}};
        inputs.board = fqbn::BoardTarget::decode("esp32:esp32:esp32:PSRAM=disabled").value();
        inputs.request_id = std::string(64, 'a');
        inputs.worker_script_sha256 = std::string(64, 'b');
    }

    // Builds afresh on each call, so a change to `inputs` shows in the next `member`.
    json::Value build() const {
        auto request = build_linux_worker_request(inputs);
        EXPECT_TRUE(request) << request.error().message;
        return request ? *request : json::Value();
    }

    // The temporary document lives until the full expression ends, so the pointer from `find` is
    // still valid while `write` runs.
    std::string member(std::string_view key) const { return json::write(*build().as_object().find(key)); }
};

TEST(LinuxWorkerRequest, DescribesTheBuildAndSealsItsInputs) {
    Request request;
    request.inputs.jobs = 0;
    const json::Value document = request.build();
    // Pins the number of members: adding or dropping one in the builder has to be matched here.
    EXPECT_EQ(document.as_object().size(), 19u);
    // `jobs` is clamped: 0 becomes 1 here, and 12 becomes 8 below.
    EXPECT_EQ(request.member("jobs"), "1");
    EXPECT_EQ(request.member("sourceDateEpoch"), "null");
    // A library is listed under its index and its folder name, so "libs/Servo" in first place
    // gives "libraries/0/Servo".
    EXPECT_EQ(request.member("libraries"), R"j(["libraries/0/Servo"])j");
    EXPECT_EQ(
        request.member("resolvedIdentity"),
        R"j({"build.f_cpu":"240000000L","build.fqbn":"esp32:esp32:esp32","build.mcu":"esp32","build.variant":"esp32"})j");
    EXPECT_TRUE(std::filesystem::is_regular_file(request.temp / "stage/inputs.tar"));
    request.inputs.jobs = 12;
    EXPECT_EQ(request.member("jobs"), "8");
}

TEST(LinuxWorkerRequest, TheCacheKeyIgnoresOnlyTheSketch) {
    Request request;
    const std::string key = request.member("cacheKey");
    const std::string source = request.member("sourceSha256");
    request.inputs.sketch = "void setup(){ }";
    EXPECT_EQ(request.member("cacheKey"), key);
    EXPECT_NE(request.member("sourceSha256"), source);
    const std::vector<std::function<void(Request&)>> changes = {
        [](Request& r) { r.inputs.source_date_epoch = "0"; },
        [](Request& r) { r.inputs.worker_script_sha256 = std::string(64, 'c'); },
        [](Request& r) { r.inputs.core_files["platform.txt"] = "c2"; },
        [](Request& r) { r.config.direct_mapped_exchange = true; },
        [](Request& r) { r.config.transport = documents::linux_backend::LinuxWorkerTransport::wsl; },
        [](Request& r) { write_tree_file(r.temp / "libs/Servo/Servo.h", "servo 2"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // Each change starts from a fresh fixture, so a differing key is due to that change and
        // not to an earlier one.
        Request changed;
        changes[i](changed);
        EXPECT_NE(changed.member("cacheKey"), key);
    }
}

TEST(LinuxWorkerRequest, NeedsEveryResolvedIdentityProperty) {
    Request request;
    request.inputs.resolved_properties.erase("build.f_cpu");
    auto document = build_linux_worker_request(request.inputs);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message, "Missing identity build.f_cpu");
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
