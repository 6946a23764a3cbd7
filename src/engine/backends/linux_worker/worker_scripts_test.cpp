#include "engine/backends/linux_worker/worker_scripts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/backends/linux_worker/worker_inputs.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/esp32_fixture_core.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

// The worker script run by python3 on this machine against a fixture installation, outside any sandbox:
// what it refuses, and how its receipt tells the host whether a native compile may still follow.
namespace zarn::engine::backends::linux_worker {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;

constexpr std::string_view k_sketch = "void setup() {}\nvoid loop() {}\n";

struct WorkerRun {
    int exit_code = -1;
    std::optional<json::Value> receipt;
};

class WorkerScript : public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("python3");
        m_installation = zarn::testing::write_esp32_worker_installation(m_temp / "lab", m_temp / "calls.log");
        fs::create_directories(m_temp / "stage");
        ASSERT_TRUE(write_worker_scripts(m_temp / "stage"));
        ASSERT_TRUE(write_worker_inputs(m_temp / "stage" / "inputs.tar", k_sketch, {}, {}));
    }

    json::Object request() const {
        const fs::path packages = m_installation.root / "data/packages/esp32";
        json::Object request;
        request.set("protocol", 1);
        request.set("requestId", std::string(64, 'a'));
        request.set("cacheKey", std::string(64, 'b'));
        request.set("fqbn", zarn::testing::k_classic_esp32_fqbn);
        request.set("coreVersion", "3.3.6");
        request.set("workerRoot", m_installation.root.string());
        request.set("sourceSha256", hash::sha256_hex(k_sketch));
        request.set("buildSignature", std::string(64, 'c'));
        request.set("coreFiles", inventory(packages / "hardware/esp32/3.3.6"));
        request.set("sdkFiles", inventory(packages / "tools/esp32-libs/3.3.6"));
        request.set("compilerVersion", zarn::testing::k_fixture_compiler_version);
        json::Object files;
        files.set("source/sketch/sketch.ino", hash::sha256_hex(k_sketch));
        request.set("files", std::move(files));
        request.set("libraries", json::Array{});
        request.set("jobs", 1);
        request.set("timeoutSeconds", 600);
        request.set("clean", false);
        request.set("sourceDateEpoch", nullptr);
        request.set("resolvedIdentity", json::Object{});
        return request;
    }

    static json::Value inventory(const fs::path& folder) {
        json::Object object;
        const auto files = hash_resource_tree(folder, true);
        EXPECT_TRUE(files) << files.error().message;
        for (const auto& [path, digest] : *files) {
            object.set(path, digest);
        }
        return json::Value(std::move(object));
    }

    // Runs the worker with its heartbeat pipe held open until it ends.
    WorkerRun run(const json::Object& request) const {
        const fs::path stage = m_temp / "stage";
        zarn::testing::write_file(stage / "request.json", json::write(json::Value(request)));
        platform::process::ProcessCommand command = platform::process::make_command(
            "/usr/bin/python3", {(stage / "product_worker.py").string(), stage.string()});
        command.stdin_mode = platform::process::StreamMode::pipe;
        command.stderr_mode = platform::process::StreamMode::discard;
        auto child = platform::process::ChildProcess::spawn(command);
        EXPECT_TRUE(child);
        const platform::process::Fd heartbeat = child->take_stdin();
        WorkerRun result;
        result.exit_code = child->wait()->code;
        if (fs::exists(stage / "export" / "backend-receipt.json")) {
            result.receipt =
                *json::parse(zarn::testing::read_file(stage / "export" / "backend-receipt.json"));
        }
        return result;
    }

    // Replaces the archive by one python's tarfile writes with an extra member: `kind` "file" or "link".
    void add_archive_member(const std::string& name, const std::string& kind) const {
        const std::string script =
            "import io, sys, tarfile\n"
            "archive = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
            "sketch = sys.argv[4].encode()\n"
            "info = tarfile.TarInfo('source/sketch/sketch.ino'); info.size = len(sketch)\n"
            "archive.addfile(info, io.BytesIO(sketch))\n"
            "extra = tarfile.TarInfo(sys.argv[2])\n"
            "if sys.argv[3] == 'link':\n"
            "    extra.type = tarfile.SYMTYPE; extra.linkname = '/etc/passwd'; archive.addfile(extra)\n"
            "else:\n"
            "    extra.size = 1; archive.addfile(extra, io.BytesIO(b'x'))\n"
            "archive.close()\n";
        const auto written = zarn::testing::run_to_end(
            "/usr/bin/python3",
            {"-c", script, (m_temp / "stage" / "inputs.tar").string(), name, kind, std::string(k_sketch)},
            {});
        ASSERT_EQ(written.exit_code, 0) << written.standard_error;
    }

    static const json::Value& member(const json::Value& object, std::string_view key) {
        static const json::Value null;
        const json::Value* value = object.as_object().find(key);
        return value != nullptr ? *value : null;
    }

    TempDir m_temp;
    zarn::testing::Esp32WorkerInstallation m_installation;
};

TEST_F(WorkerScript, RefusesBuildLimitsOutOfRangeBeforeAnyReceipt) {
    for (const auto& [key, value] : {std::pair{"jobs", 0}, std::pair{"timeoutSeconds", 601}}) {
        SCOPED_TRACE(key);
        json::Object limits = request();
        limits.set(key, value);
        const WorkerRun refused = run(limits);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_FALSE(fs::exists(m_temp / "stage" / "export"));
    }
}

TEST_F(WorkerScript, AnUnqualifiedInstallationOrArchiveIsRefusedBeforeTheCompileAndAllowsTheNativeOne) {
    struct Row {
        std::string name;
        std::function<void()> spoil;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"helper changed",
         [&] {
             zarn::testing::write_file(
                 m_installation.root / "bin/zarn-compile-through",
                 zarn::testing::read_file(m_installation.root / "bin/zarn-compile-through") + "x");
         },
         "Compile-through helper is not the qualified executable"},
        {"member climbing out", [&] { add_archive_member("libraries/0/../../../escape", "file"); },
         "Unsafe request file path"},
        {"link member", [&] { add_archive_member("source/sketch/link.h", "link"); },
         "Unexpected or duplicate library/source archive member"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.spoil();
        const WorkerRun refused = run(request());
        EXPECT_EQ(refused.exit_code, 0);
        ASSERT_TRUE(refused.receipt);
        EXPECT_EQ(member(*refused.receipt, "error"), json::Value(row.error));
        EXPECT_EQ(member(*refused.receipt, "fallbackAllowed"), json::Value(true));
        EXPECT_EQ(member(*refused.receipt, "compileStarted"), json::Value(false));
        EXPECT_FALSE(fs::exists(m_temp / "escape"));
        fs::remove_all(m_temp / "stage");
        fs::remove_all(m_temp / "lab");
    }
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
