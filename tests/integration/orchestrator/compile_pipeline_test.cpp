// Whole compiles of a real Uno sketch through the orchestrator, our arduino-cli and the packaged AVR
// core. Fault cases put a small script in front of the real CLI that misbehaves on request.

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/cache_clearing/compile_cache_reset.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/pipeline/warm_up/warm_up_build.hpp"
#include "engine/pipeline/warm_up/warm_up_stages.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/process/process_tree.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using pipeline::BuildScope;
using pipeline::CompileWorkerContext;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

constexpr std::string_view k_uno = "arduino:avr:uno";
// Decoded during static initialisation, where value() throws on a malformed name, so a typo in
// k_uno stops the program before a test runs.
const zarn::engine::fqbn::BoardTarget k_uno_board = zarn::engine::fqbn::BoardTarget::decode(k_uno).value();
// The CRLF line ends matter: the first test expects the committed backup of this code with plain
// LF ends.
constexpr std::string_view k_blink =
    "void setup() { pinMode(13, OUTPUT); }\r\n"
    "void loop() { digitalWrite(13, !digitalRead(13)); delay(250); }\r\n";

// Includes nothing, so a baseline built from it has no library. The graph tests put includes in
// front of it to change the library set.
constexpr std::string_view k_graph_sketch =
    "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(\"graph\"); delay(50); }\n";

// What one compile reported, in order of arrival. The sink appends under the mutex. Tests that
// look while the worker is still running must lock it too; the helpers that read without it belong
// after the compile has ended.
struct Events {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::pair<float, std::string>> progress;
};

// Passed to the worker by value. It holds only the shared pointer, so the test's m_events sees
// what the worker's sink writes.
class TestSink final : public BuildEventSink {
public:
    explicit TestSink(std::shared_ptr<Events> events) : m_events(std::move(events)) {}
    void log_line(std::string_view line) override {
        std::lock_guard lock(m_events->mutex);
        m_events->lines.emplace_back(line);
    }
    void progress(float percent, std::string_view text) override {
        std::lock_guard lock(m_events->mutex);
        // Text and percentage are stored as one pair, so a check can demand that they arrived
        // together.
        m_events->progress.emplace_back(percent, std::string(text));
    }

private:
    std::shared_ptr<Events> m_events;
};

// One toolchain root for the whole suite: the packaged platform and a managed CLI that runs our
// arduino-cli unless the fault file names a misbehaviour for its compiles. The CLI runs unboxed: the
// script reports to the test's folder and names its processes by their pids on this host, which a box
// hides (the box has tests of its own).
class Toolchain {
public:
    // Sets up what a compile needs from the toolchain root: the packages, an executable at the
    // CLI's place and a recorded restore helper. Doing this once per suite saves copying the
    // packages for each test, at the price that changes made inside the root stay for later tests.
    Toolchain() {
        auto sysroot = sysroot::initialize_sysroot(m_temp / "sysroot", "zarn");
        EXPECT_TRUE(sysroot.has_value());
        m_sysroot = *sysroot;
        fs::copy(testing::avr_fixture_root() / "packages", m_sysroot.root / "packages",
                 fs::copy_options::recursive);
        // The script sits where the managed CLI is looked up, so compiles and warm-ups start it
        // without knowing about it.
        const fs::path script = m_sysroot.root / "bin" / "arduino-cli";
        // The script notes its pid on every start, before it looks at the fault, so cli_runs
        // counts starts of other subcommands too. The fault file is read afresh each time and
        // ignored unless "compile" is among the arguments. The build folder is whatever follows
        // --build-path. The final exec keeps the pid, so the pid noted is that of the real CLI,
        // which the warm-up test relies on. Modes that neither exit nor kill the shell fall
        // through to that exec.
        write_tree_file(
            script,
            fmt::format(R"(#!/bin/sh
echo "$$" >> '{spawns}'
mode=$(cat '{fault}' 2>/dev/null)
case " $* " in *" compile "*) ;; *) mode="" ;; esac
build=""; previous=""
for argument in "$@"; do
  if [ "$previous" = "--build-path" ]; then build="$argument"; fi
  previous="$argument"
done
case "$mode" in
  corrupt) if [ -e "$build/garbage.o" ]; then echo "$build/garbage.o:1: error: invalid character in object"; exit 1; fi ;;
  die) echo "Compiling sketch..."; kill -9 $$ ;;
  flood) yes "flooding the build log with one more line of compiler output 0123456789" | head -c 3000000; exit 1 ;;
  hang) echo $$ >> '{pids}'; sleep 60 & echo $! >> '{pids}'; wait; exit 0 ;;
  work-after-answer) TMPDIR='{cli_temp}' '{real}' "$@"; status=$?
    echo $$ >> '{pids}'; sleep 60 & echo $! >> '{pids}'; wait; exit $status ;;
  touch-core) touch "$build/core/wiring.c.o" ;;
  keep-manifest) cp "$build/.zarn-prebuild-restore-v1.json" '{kept}' ;;
  helper-missing) rm -f '{fault}'
    echo "sh: 1: '/gone/corvane' --zarn-prebuild-restore '$build/.zarn-prebuild-restore-v1.json': No such file or directory" >&2
    exit 1 ;;
esac
TMPDIR='{cli_temp}' exec '{real}' "$@"
)",
                        fmt::arg("spawns", spawn_file().string()), fmt::arg("fault", fault_file().string()),
                        fmt::arg("pids", pid_file().string()), fmt::arg("kept", kept_manifest().string()),
                        fmt::arg("cli_temp", cli_temp().string()),
                        fmt::arg("real", ::zarn::testing::program_path("arduino-cli").string())));
        // TMPDIR points here in the script, so the folder has to exist before the first run.
        fs::create_directories(cli_temp());
        // write_tree_file only writes the text; without the execute bit the CLI could not be
        // started.
        fs::permissions(script, fs::perms::owner_all);
        // A helper that restores nothing: these tests watch the manifest, not the restore.
        write_tree_file(helper(), "#!/bin/sh\n");
        fs::permissions(helper(), fs::perms::owner_all);
        // The helper must exist and be executable before it is recorded. Recording it also gives
        // the Release check its meaning: no manifest is written although a helper is known.
        EXPECT_TRUE(prebuild_restore::record_prebuild_helper_executable(helper()));
    }

    const sysroot::Sysroot& sysroot() const { return m_sysroot; }
    // Holds the mode's name. An absent or empty file matches no case in the script, so the real
    // CLI runs.
    fs::path fault_file() const { return m_temp / "fault-mode"; }
    // Gets two lines from the modes that linger: first the script's shell, then the sleep it
    // started. Tests wait for both and use that order.
    fs::path pid_file() const { return m_temp / "pids"; }
    // Grows by one line per start and is not cleared between tests, so counts taken from it mean
    // something only as differences.
    fs::path spawn_file() const { return m_temp / "spawns"; }
    fs::path helper() const { return m_temp / "helper" / "corvane"; }
    // The restore manifest as the CLI found it when it started.
    fs::path kept_manifest() const { return m_temp / "kept-manifest.json"; }
    // The CLI's temporary folder, which holds its cache of compiled Cores: the suite's own.
    fs::path cli_temp() const { return m_temp / "cli-temp"; }

private:
    ::zarn::testing::ScopedEnvironment m_unboxed{build_services::k_build_box_setting.data(), "off"};
    // Holds the toolchain root and the script's control files alike, which is why the script can
    // write its reports with absolute paths.
    TempDir m_temp;
    sysroot::Sysroot m_sysroot;
};

// Each test has its own m_temp and so starts with no build folder and no metadata, while the
// toolchain root and the CLI's temporary folder are shared. A test that alters the shared root has
// to put it back.
class CompilePipeline : public ::testing::Test {
protected:
    // Created here and not as a static object, so its environment setting and its folder last no
    // longer than the suite.
    static void SetUpTestSuite() { s_toolchain = new Toolchain(); }
    static void TearDownTestSuite() {
        delete s_toolchain;
        s_toolchain = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        std::error_code ignored;
        // A mode left by an earlier test would misdirect this one, and old pids would satisfy
        // wait_for_pids too early. Both files are usually absent, so errors are ignored. The spawn
        // file is left to grow.
        fs::remove(s_toolchain->fault_file(), ignored);
        fs::remove(s_toolchain->pid_file(), ignored);
    }

    // Stays in force for later compiles until it is changed or removed; the script itself removes
    // it in helper-missing. An empty mode means no fault.
    void fault(std::string_view mode) const { write_tree_file(s_toolchain->fault_file(), mode); }

    // The argument shapes the lease alone; the board is always the Uno. That is how the
    // bad-request test gets a lease that does not belong to its board: request("arduino:avr:nano")
    // still asks for an Uno build.
    CompileRequest request(std::string_view fqbn = k_uno) const {
        CompileRequest request;
        request.code = std::string(k_blink);
        request.board = *zarn::engine::fqbn::BoardTarget::decode(std::string(k_uno));
        request.build_signature = hash::sha256_hex("blink build signature");
        request.jobs = 3;
        request.sysroot = s_toolchain->sysroot();
        auto lease = pipeline::start_toolchain_identity_lease(
            request.sysroot.root, zarn::engine::fqbn::BoardTarget::decode(fqbn).value());
        EXPECT_TRUE(lease.has_value()) << (lease ? "" : lease.error().message);
        if (lease) {
            request.toolchain_lease = *lease;
        }
        return request;
    }

    // A request whose NativeRelink access is certified, as a Forge certificate would grant it.
    CompileRequest certified_request() const {
        CompileRequest certified = request();
        const toolchain_identity::ToolchainIdentityLease& lease = certified.toolchain_lease;
        // Pairs the lease's identity with a callback that checks the lease again for a given
        // sysroot and board, so the access is tied to this toolchain and not merely to a name.
        const pipeline::LeaseBinding binding{
            lease.toolchain_identity,
            [&lease](const fs::path& sysroot, const zarn::engine::fqbn::BoardTarget& board) {
                return pipeline::check_toolchain_identity_lease(lease, sysroot, board);
            }};
        auto access = pipeline::native_relink_certificate_id(&pipeline::validate_lease_root,
                                                             certified.sysroot.root, k_uno_board, binding,
                                                             hash::sha256_hex("certificate evidence"));
        EXPECT_TRUE(access.has_value()) << (access ? "" : access.error().message);
        // On failure the request goes back without access. The recorded failure explains why the
        // compile that follows takes another route.
        if (access) {
            certified.native_relink_access = *access;
        }
        return certified;
    }

    // `temp` names the host's temporary folder, which holds the build folders and their records.
    Result<CompileOutcome> compile(const CompileRequest& request, const BuildScope& scope = {},
                                   std::string_view temp = "tmp") {
        // Fresh events for each compile, so the helpers below never mix two runs. A reference to
        // the old lines does not survive this.
        m_events = std::make_shared<Events>();
        // Compiles with the same temp find each other's build folders and records; another name
        // starts from nothing. The tests use that for their comparison builds.
        const CompileHost host{m_temp / temp, nullptr};
        return pipeline::spawn_compile_worker(
            TestSink(m_events), request, scope,
            [host](TestSink& sink, const CompileRequest& run, const CompileWorkerContext& worker) {
                return run_compile_pipeline(sink, run, worker, host);
            });
    }

    // Whole-line comparison, trailing newline included. Lines with durations or paths in them need
    // logged_prefix.
    bool logged(std::string_view line) const {
        return std::find(m_events->lines.begin(), m_events->lines.end(), line) != m_events->lines.end();
    }
    bool logged_prefix(std::string_view prefix) const {
        return std::any_of(m_events->lines.begin(), m_events->lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
    std::vector<std::string> progress_texts() const {
        std::vector<std::string> texts;
        for (const auto& [percent, text] : m_events->progress) {
            texts.push_back(text);
        }
        return texts;
    }
    // Comparing floats for equality works because the values used, such as 3, 5 and 100, are exact
    // and are passed through without arithmetic.
    bool progressed(float percent, std::string_view text) const {
        return std::find(m_events->progress.begin(), m_events->progress.end(),
                         std::pair<float, std::string>{percent, std::string(text)}) !=
               m_events->progress.end();
    }

    // The run's reuse decisions, for failure messages.
    std::string diagnostics() const {
        std::string text;
        // The stored lines bring their own newlines, so they are joined without adding any.
        for (const std::string& line : m_events->lines) {
            if (line.starts_with("[DIAG]") || line.starts_with("[WARN]") ||
                line.starts_with("[Timing DIAG] Exact")) {
                text += line;
            }
        }
        return text;
    }

    // What the run said about the build options before and after the Arduino CLI.
    std::string options_report() const {
        std::string text;
        for (const std::string& line : m_events->lines) {
            if (line.find("build.options.json") != std::string::npos ||
                line.starts_with("[DIAG] Pre-build")) {
                text += line;
            }
        }
        return text;
    }

    // Counts the newlines the script has written. Take it before and after a compile and compare:
    // equal means no child started, one more means one run.
    static std::size_t cli_runs() {
        const std::string runs = testing::read_file(s_toolchain->spawn_file());
        return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
    }

    // Belongs to the default "tmp" host. A compile given another temp keeps its folders elsewhere,
    // out of reach of this and of metadata_file.
    fs::path builds_root() const { return m_temp / "tmp" / "ZARN_Builds"; }
    // Builds names such as meta_<board key>_rel.json. The "rel" is fixed, so it finds the records
    // of Release builds and not those of portable_fast.
    fs::path metadata_file(std::string_view prefix, std::string_view extension) const {
        return builds_root() / "metadata" /
               fmt::format("{}_{}_rel.{}", prefix, pipeline::build_cache::fqbn_cache_key_of(k_uno_board),
                           extension);
    }

    // Owned by the suite hooks: created before the first test, deleted and reset to null after the
    // last.
    static Toolchain* s_toolchain;
    TempDir m_temp;
    std::shared_ptr<Events> m_events;
};

Toolchain* CompilePipeline::s_toolchain = nullptr;

// The reference case without faults: it fixes what a first compile logs, what it commits and what
// it returns, which the other tests build on when they look for one of those things to be missing.
TEST_F(CompilePipeline, AReleaseCompileStreamsItsLogCommitsItsMetadataAndReturnsTheFirmware) {
    const CompileRequest blink = request();
    const auto outcome = compile(blink);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;

    const fs::path build = outcome->build_path;
    // The folder is computed from the root, the board and the profile alone, so tests can find it
    // without a compile's outcome.
    EXPECT_EQ(build, pipeline::build_cache::build_folder_path(builds_root(), k_uno_board,
                                                              CompileProfileKind::release));
    // The CLI names its output after the sketch folder, so the folder's name plus .ino.hex is the
    // application image.
    const std::string sketch = build.filename().string();  // the sketch folder's name
    EXPECT_TRUE(fs::is_regular_file(build / (sketch + ".ino.hex"))) << sketch;
    EXPECT_TRUE(fs::is_regular_file(build / (sketch + ".ino.elf")));

    // Lines with fixed text are compared whole. Those that carry times or sizes are checked by
    // prefix in the next loop, so a slower machine does not fail the test.
    for (const std::string_view line :
         {"[INFO] Target Board: arduino:avr:uno\n", "[INFO] Using Libraries: (none)\n",
          "[INFO] Compile Profile: release\n",
          "[INFO] Full Build: First-time compilation, building all dependencies...\n",
          "[INFO] Native Release: Arduino CLI owns the configured sketchbook library root.\n",
          "[DIAG] Sketch file updated (content changed).\n", "[DIAG] Compile evidence: warning_count=0\n"}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    for (const std::string_view prefix :
         {"[Timing DIAG] Arduino CLI child wall: ", "\n[DIAG] Build completed in ",
          "[Timing DIAG] BuildMeta dependency proof: source=fresh-scan duration=",
          "[Timing DIAG] BuildMeta/core snapshot: ", "Sketch uses "}) {
        EXPECT_TRUE(logged_prefix(prefix)) << prefix;
    }
    EXPECT_TRUE(progressed(3.0F, "First build: compiling all dependencies"));
    EXPECT_TRUE(progressed(5.0F, "Compiling..."));
    EXPECT_TRUE(progressed(100.0F, "Build success"));
    const std::vector<std::string> texts = progress_texts();
    // A build that succeeded only after the self-healing retry would pass the checks above; this
    // one rules that out.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Cache cleaned. Retrying build automatically..."), 0);

    // The commit: the normalised code, the metadata document and the Core identity.
    EXPECT_EQ(read_file(metadata_file("backup", "ino")),
              "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); "
              "delay(250); }\n");
    // Parsed with the product's own reader, so the document must be readable again and not merely
    // present.
    const auto meta = documents::deserialize_build_meta(read_file(metadata_file("meta", "json")));
    ASSERT_TRUE(meta.has_value()) << meta.error().message;
    EXPECT_TRUE(meta->success);
    EXPECT_EQ(meta->build_signature, blink.build_signature);
    EXPECT_EQ(meta->warning_count, 0u);
    ASSERT_TRUE(meta->artifact_manifest.has_value());
    // The manifest's main file is the ELF, given relative to the build folder.
    EXPECT_EQ(meta->artifact_manifest->primary_relative_path, sketch + ".ino.elf");
    EXPECT_TRUE(meta->dependency_content_signature.has_value());
    EXPECT_TRUE(std::any_of(meta->summary_lines.begin(), meta->summary_lines.end(),
                            [](const std::string& line) { return line.starts_with("Sketch uses "); }));
    EXPECT_TRUE(fs::is_regular_file(build / ".zarn-core-cache.json"));
    EXPECT_NE(outcome->log.find("[ZARN] Compile target: arduino:avr:uno | profile: rel\n"),
              std::string::npos);
    EXPECT_NE(outcome->log.find("Sketch uses "), std::string::npos);
}

// An exact reuse must start no child, and a miss must say why. The library is a real one on disk
// because one of the changes concerns its content and not the request.
TEST_F(CompilePipeline, AnUnchangedRequestIsReusedWithoutAChildAndEachChangeNamesItsMissReason) {
    write_tree_file(m_temp / "libs" / "Blinker" / "library.properties",
                    "name=Blinker\nversion=1.0.0\narchitectures=*\n");
    write_tree_file(m_temp / "libs" / "Blinker" / "src" / "Blinker.h", "#define BLINK_MS 250\n");
    CompileRequest blink = request();
    blink.libraries = {m_temp / "libs" / "Blinker"};
    // The sketch includes the header, so the library takes part in the build and its sources
    // matter to the reuse decision.
    blink.code = "#include <Blinker.h>\n" + blink.code;
    const auto first = compile(blink);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // Taken after the first compile, so any later start of the CLI shows as a difference.
    const std::size_t runs = cli_runs();
    const auto reused = compile(blink);
    ASSERT_TRUE(reused.has_value()) << reused.error().message;
    EXPECT_TRUE(reused->log.starts_with("Cached build (Exact Match)")) << diagnostics();
    EXPECT_EQ(reused->build_path, first->build_path);
    EXPECT_EQ(cli_runs(), runs) << "an Exact Match starts no child";
    EXPECT_FALSE(logged_prefix("[INFO] Full Build")) << "nothing compiled";

    // One way to lose the exact match: apply alters the request or the disk, and reason is the
    // word expected in the miss line.
    struct Change {
        std::string name;
        std::function<void(CompileRequest&)> apply;
        std::string_view reason;
    };
    // Each row starts from a copy of blink, so its change to the code does not reach the next. The
    // library edit goes to disk and would, which is why it comes last.
    const Change changes[] = {
        {"one changed line", [](CompileRequest& r) { r.code += "int counter = 1;\n"; }, "code_changed"},
        {"a new header", [](CompileRequest& r) { r.code = "#include <avr/io.h>\n" + r.code; },
         "include_headers_changed"},
        {"a changed library",
         [this](CompileRequest&) {
             write_tree_file(m_temp / "libs" / "Blinker" / "src" / "Blinker.h", "#define BLINK_MS 500\n");
         },
         "library_sources_changed"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        CompileRequest changed = blink;
        change.apply(changed);
        const auto rebuilt = compile(changed);
        ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
        EXPECT_FALSE(rebuilt->log.starts_with("Cached build (Exact Match)"));
        // The build being compared with is the one the row before left behind, so a line may name
        // further reasons. The check asks only that the expected one is among them.
        const auto miss =
            std::find_if(m_events->lines.begin(), m_events->lines.end(), [](const std::string& line) {
                return line.starts_with("[Timing DIAG] Exact-match cache MISS: ");
            });
        // Must stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(miss, m_events->lines.end());
        EXPECT_NE(miss->find(change.reason), std::string::npos) << *miss;
    }
}

// The same leftover marker is treated in two ways. If it matches the manifest beside it, the build
// can be thrown away and made anew; if it does not, nothing shows what it belongs to, so the
// compile stops and leaves the evidence in place.
TEST_F(CompilePipeline, AMarkerLeftByAGraphTransitionIsCleanedOnceOrBlocksTheCompileWhenUnbound) {
    CompileRequest certified = certified_request();
    certified.code = std::string(k_graph_sketch);
    ASSERT_TRUE(compile(certified).has_value());
    const fs::path manifest = metadata_file("native_relink", "json");
    const auto marker = native_relink::avr::dirty_marker_path(manifest);
    ASSERT_TRUE(marker.has_value());
    // Adds a library to the certified baseline, which is the kind of change the graph transition
    // handles.
    certified.code = "#include <EEPROM.h>\n" + std::string(k_graph_sketch);

    // Bound to the manifest beside it, as an interrupted transition leaves it: cleaned, then exactly
    // one Arduino CLI compile.
    const auto committed = native_relink::avr::read_native_relink_manifest(manifest);
    // The second value of the read result goes into the marker below and ties it to exactly this
    // manifest. A marker written without reading the manifest would be the unbound case.
    ASSERT_TRUE(committed.has_value()) << committed.error().detail;
    ASSERT_TRUE(native_relink::avr::write_dirty_marker(
                    *marker, native_relink::avr::prepared_dirty_marker(
                                 native_relink::avr::new_native_relink_run_id(), committed->second))
                    .has_value());
    // Read after the baseline compile and before the rebuild, so the difference counts the rebuild
    // alone.
    std::size_t runs = cli_runs();
    const auto rebuilt = compile(certified);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
    EXPECT_TRUE(
        logged("[INFO] Fast dependency change could not be reused safely; rebuilding once with Arduino "
               "CLI to establish a complete dependency baseline.\n"))
        << diagnostics();
    // This message belongs to a transition that gave up before touching anything. A standing
    // marker means the folder was already in doubt, so it must not be reported that way.
    EXPECT_FALSE(logged_prefix("[DIAG] NativeRelinkGraphTransition clean miss")) << diagnostics();
    EXPECT_EQ(cli_runs(), runs + 1);
    EXPECT_FALSE(fs::exists(*marker));
    EXPECT_TRUE(
        fs::is_regular_file(rebuilt->build_path / (rebuilt->build_path.filename().string() + ".ino.hex")));

    // Not bound to it: nothing is deleted and no fallback starts.
    ASSERT_TRUE(fs::is_regular_file(manifest)) << "the rebuild committed the next baseline";
    // Dropping the include again makes another change of the library set, so the compile comes to
    // the marker once more.
    certified.code = std::string(k_graph_sketch);
    write_tree_file(*marker, "{}");
    // Reassigned, as the rebuild above has added a run. The blocked compile must leave the count
    // unchanged.
    runs = cli_runs();
    const auto blocked = compile(certified);
    ASSERT_FALSE(blocked.has_value()) << diagnostics();
    EXPECT_TRUE(
        blocked.error().message.starts_with("NativeRelink graph transition blocked by untrusted marker ("))
        << blocked.error().message;
    EXPECT_NE(
        blocked.error().message.find(fmt::format("; marker={}. Use explicit cache reset.", marker->string())),
        std::string::npos)
        << blocked.error().message;
    // The marker's bytes and the manifest are both still there, so a user can look at them before
    // choosing the cache reset.
    EXPECT_EQ(read_file(*marker), "{}");
    EXPECT_TRUE(fs::is_regular_file(manifest));
    EXPECT_EQ(cli_runs(), runs);
}

// The added newline leaves the JSON's meaning as it was, so the refusal rests on the file's bytes
// and not on its parsed content.
TEST_F(CompilePipeline, ACompileDatabaseEditedAfterTheCertifiedBaselineIsNeverTransitionedFrom) {
    CompileRequest certified = certified_request();
    certified.code = std::string(k_graph_sketch);
    const auto built = compile(certified);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    const fs::path database = built->build_path / "compile_commands.json";
    // The temporary stream is closed at the end of the statement, so the newline is on disk before
    // the next compile looks.
    std::ofstream(database, std::ios::app) << "\n";

    certified.code = "#include <EEPROM.h>\n" + std::string(k_graph_sketch);
    const std::size_t runs = cli_runs();
    const auto rebuilt = compile(certified);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
    EXPECT_TRUE(
        logged("[DIAG] NativeRelinkGraphTransition clean miss (DirtyBuild): compile_commands.json changed "
               "after baseline capture; using certified CoreSeed/native CLI fallback.\n"))
        << diagnostics();
    // The refused transition costs no additional attempt: one CLI run builds the changed sketch.
    EXPECT_EQ(cli_runs(), runs + 1);
}

// The three parts share one toolchain and build on each other: Release without a manifest,
// portable_fast with one, then a helper that fails to start. The last switches the guard off for
// this process, so it has to come last.
TEST_F(CompilePipeline, TheRestoreGuardIsPreparedOnlyForPortableFastAndDroppedWhenItsHelperCannotStart) {
    // Release never writes a manifest, even with a helper recorded.
    fault("keep-manifest");
    ASSERT_TRUE(compile(request()).has_value());
    const fs::path release =
        pipeline::build_cache::build_folder_path(builds_root(), k_uno_board, CompileProfileKind::release);
    EXPECT_FALSE(fs::exists(pipeline::prebuild_restore_manifest_name(release)));
    // In keep-manifest mode the script copies the manifest if it finds one and then runs the real
    // CLI anyway. No copy means that none was there when the CLI started, which the state after
    // the build could not show.
    EXPECT_FALSE(fs::exists(s_toolchain->kept_manifest()));
    EXPECT_FALSE(logged_prefix("[INFO] Portable prebuild response guard"));

    // The same sketch and signature as before; the profile alone decides whether a guard is
    // prepared.
    CompileRequest portable = request();
    portable.profile = CompileProfileKind::portable_fast;
    const fs::path build = pipeline::build_cache::build_folder_path(builds_root(), k_uno_board,
                                                                    CompileProfileKind::portable_fast);
    const auto guarded = compile(portable);
    ASSERT_TRUE(guarded.has_value()) << guarded.error().message;
    EXPECT_TRUE(logged_prefix("[INFO] Portable prebuild response guard prepared ")) << diagnostics();
    // The manifest was in place before the CLI started, naming this build.
    const std::string manifest = read_file(s_toolchain->kept_manifest());
    EXPECT_NE(manifest.find(portable.build_signature), std::string::npos) << manifest;

    // A hook whose helper cannot start costs one attempt; the guard then stays off for the session.
    fault("helper-missing");
    // A changed line keeps the earlier build from being reused, so the CLI, and with it the fault,
    // really runs.
    portable.code += "int counter = 1;\n";
    const std::size_t runs_before = cli_runs();
    const auto retried = compile(portable);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    // Two runs: the one that fails with the missing helper and the retry. The script deletes the
    // fault file before failing, so the second run reaches the real CLI.
    EXPECT_EQ(cli_runs(), runs_before + 2);
    // The position is kept because the next check covers the lines from the warning onwards. The
    // first attempt may well have prepared a guard; the retry must not.
    const auto warning = std::find(
        m_events->lines.begin(), m_events->lines.end(),
        "[WARN] Portable prebuild helper could not start; disabled the optional guard for this Zarn session "
        "and retrying with the Core's native hooks.\n");
    ASSERT_NE(warning, m_events->lines.end()) << diagnostics();
    EXPECT_TRUE(std::none_of(warning, m_events->lines.end(), [](const std::string& line) {
        return line.starts_with("[INFO] Portable prebuild response guard prepared ");
    }));
    // This state takes no argument and so belongs to the process. A later portable_fast compile in
    // the same process finds the guard switched off.
    EXPECT_TRUE(prebuild_restore::prebuild_guard_disabled());
    EXPECT_FALSE(fs::exists(pipeline::prebuild_restore_manifest_name(build)));
}

// The fault complains only while garbage.o exists and is never lifted by the test, so the retry
// can succeed only if the folder was really emptied in between.
TEST_F(CompilePipeline, ACorruptedBuildFolderIsHealedByOneCleanRetry) {
    const CompileRequest blink = request();
    ASSERT_TRUE(compile(blink).has_value());
    const fs::path build =
        pipeline::build_cache::build_folder_path(builds_root(), k_uno_board, CompileProfileKind::release);
    // The bytes are not a valid object file. The hex escape ends before the g, which is no hex
    // digit.
    write_tree_file(build / "garbage.o", "\x7f\x01garbage");
    fault("corrupt");

    // A changed line, so the Arduino CLI runs on the damaged folder instead of the earlier build being
    // reused.
    CompileRequest edited = blink;
    // An addition that still compiles, so the planted file is the one reason for the first attempt
    // to fail.
    edited.code += "int counter = 1;\n";
    const auto outcome = compile(edited);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    const std::vector<std::string> texts = progress_texts();
    const auto corruption =
        std::find(texts.begin(), texts.end(), "Corruption detected. Cleaning self-healing...");
    const auto retry =
        std::find(texts.begin(), texts.end(), "Cache cleaned. Retrying build automatically...");
    ASSERT_NE(corruption, texts.end());
    ASSERT_NE(retry, texts.end());
    // The iterators point into the same vector, so comparing them compares the order in which the
    // two texts were reported.
    EXPECT_LT(corruption, retry);
    EXPECT_FALSE(fs::exists(build / "garbage.o"));
    EXPECT_TRUE(fs::is_regular_file(metadata_file("meta", "json")));
}

// Uses start_compile_worker, which returns while the compile runs, so the test can look at the
// processes and cancel before it waits for the result.
TEST_F(CompilePipeline, ACancelEndsTheRunWithTheCancelTextAndLeavesNoProcess) {
    fault("hang");
    testing::ProcessSweeper sweeper;
    const auto handle = build_services::new_build_cancel_handle();
    const BuildScope scope{handle, nullptr, nullptr, std::nullopt};
    // Set by hand because compile is not used here; otherwise the helpers would read an earlier
    // run or none.
    m_events = std::make_shared<Events>();
    const CompileHost host{m_temp / "tmp", nullptr};
    auto worker = pipeline::start_compile_worker(
        TestSink(m_events), request(), scope,
        [host](TestSink& sink, const CompileRequest& run, const CompileWorkerContext& context) {
            return run_compile_pipeline(sink, run, context, host);
        });
    ASSERT_TRUE(worker.has_value());
    // In hang mode the script writes its own pid and that of its sleep. Waiting for both shows
    // that the child has a descendant, which a cancel aimed at the direct child alone would miss.
    const std::vector<pid_t> pids = testing::wait_for_pids(s_toolchain->pid_file(), 2);
    sweeper.add(pids);
    ASSERT_EQ(pids.size(), 2u);
    // Once the output is streamed, the child is registered with the build.
    ASSERT_TRUE(testing::eventually([&] {
        // The worker is still appending, so this look at the progress list needs the lock.
        std::lock_guard lock(m_events->mutex);
        return std::find(m_events->progress.begin(), m_events->progress.end(),
                         std::pair<float, std::string>{5.0F, "Compiling..."}) != m_events->progress.end();
    }));
    // The return value counts what the cancel reached: the one registered child. Asked before the
    // registration it would not be 1, hence the wait above.
    EXPECT_EQ(build_services::request_build_cancel(*handle), 1u);

    const auto result = worker->wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "ZARN_BUILD_CANCELED: build cancelled by user");
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::wait_until_gone(pid)) << "process " << pid << " survived the cancel";
    }
    // This test made no earlier build, so a metadata file could only come from the cancelled one.
    EXPECT_FALSE(fs::exists(metadata_file("meta", "json")));
}

TEST_F(CompilePipeline, TheCompileAnswersAtTheClisAnswerLineAndTheNextCompileInTheFolderEndsWhatRunsOn) {
    // The CLI's answer line gives the compile its answer while the CLI goes on with work of its own;
    // the toolchain root owns that process, and the next compile in the folder, even one the last build
    // answers, ends its whole tree before anything else: no process of it remains, none unreaped.
    fault("work-after-answer");
    testing::ProcessSweeper sweeper;
    const CompileRequest blink = request();
    const auto answered = compile(blink);
    ASSERT_TRUE(answered.has_value()) << answered.error().message;
    // Looked up after the compile has already answered. The sleep lasts 60 seconds, so a compile
    // that waited for the CLI to exit would leave neither process to be found alive.
    const std::vector<pid_t> pids = testing::wait_for_pids(s_toolchain->pid_file(), 2);
    sweeper.add(pids);
    ASSERT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::process_alive(pid)) << "process " << pid << " was not left to run on";
    }
    // The result is committed on the CLI's answer, while its process still runs.
    EXPECT_TRUE(fs::is_regular_file(metadata_file("meta", "json")));

    // Clears the mode, so if the next compile started a CLI, it would not linger as well and
    // confuse the picture.
    fault("");
    // The same request as before, which the last build can answer. Ending the old process must
    // therefore not depend on a new CLI being started.
    const auto next = compile(blink);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::wait_until_gone(pid)) << "process " << pid << " survived the next compile";
    }
    // pids[0] is the script's shell, the direct child. Killed but not reaped it would remain as a
    // zombie entry, so the entry itself has to be gone.
    EXPECT_FALSE(platform::process::process_entry(pids[0]).has_value()) << "left unreaped";
}

// The first compile gives the marker something to clear. The same request would otherwise be an
// exact reuse, so the full build that follows is due to the marker.
TEST_F(CompilePipeline, AForcedRebuildClearsTheBoardsCachesAndEndsWithItsMarkerGone) {
    const CompileRequest blink = request();
    ASSERT_TRUE(compile(blink).has_value());
    const fs::path marker = pipeline::build_cache::force_rebuild_marker_path(builds_root(), k_uno_board);
    write_tree_file(marker, "force-rebuild-v1");

    const auto outcome = compile(blink);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_TRUE(logged_prefix("[INFO] Forced rebuild requested: cleared "));
    // A first-time build is reported although this board was built a moment ago, which can only be
    // if its folder no longer exists.
    EXPECT_TRUE(logged("[INFO] Full Build: First-time compilation, building all dependencies...\n"))
        << "the board's build folder was cleared";
    EXPECT_TRUE(logged_prefix("[Timing DIAG] Runtime tool preflight: "));
    EXPECT_TRUE(logged("[INFO] Forced rebuild completed; subsequent builds may use the refreshed cache.\n"));
    // A marker that stayed would force a full rebuild on the next compile too.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_regular_file(metadata_file("meta", "json")));
}

// The order of the cases counts: the missing builds root is checked after the two early refusals
// and before the test itself creates that folder for the third.
TEST_F(CompilePipeline, BadRequestsEndWithTheirTextsBeforeAnythingIsBuilt) {
    // The lease is for the Nano and the request's board is the Uno, so the compile must refuse to
    // use one board's toolchain identity for another.
    CompileRequest other_board = request("arduino:avr:nano");
    const auto mismatch = compile(other_board);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message,
              "toolchain identity lease target mismatch; refusing cross-sysroot or cross-FQBN reuse");

    CompileRequest locked = request();
    // Asks for a locked build without giving its key, which has to fail before a folder is
    // created.
    locked.locked = true;
    const auto keyless = compile(locked);
    ASSERT_FALSE(keyless.has_value());
    EXPECT_EQ(keyless.error().message, "Locked build cache key was not provided");
    EXPECT_FALSE(fs::exists(builds_root())) << "no folder before the key check";

    // A file where the build folders belong.
    write_tree_file(builds_root() / "build", "not a folder");
    // A plain file named "build" makes it impossible to create the folders below it. The compile
    // fails before it reports a target board.
    const auto unusable = compile(request());
    ASSERT_FALSE(unusable.has_value());
    EXPECT_FALSE(logged_prefix("[INFO] Target Board: "));
}

// A successful build comes first, so there is metadata to lose. A failed build must take it away,
// as it describes a folder whose content is no longer known.
TEST_F(CompilePipeline, AChildThatDiesOrFloodsFailsTheBuildWithABoundedLogAndNoTrustedMetadata) {
    const CompileRequest blink = request();
    ASSERT_TRUE(compile(blink).has_value());
    ASSERT_TRUE(fs::is_regular_file(metadata_file("meta", "json")));

    // An edited sketch, so the CLI runs instead of the earlier build being reused.
    CompileRequest edited = blink;
    edited.code += "int counter = 1;\n";
    fault("die");
    const auto died = compile(edited);
    ASSERT_FALSE(died.has_value());
    EXPECT_TRUE(died.error().message.starts_with("Build failed:\n")) << died.error().message;
    // The script prints this and then kills itself with SIGKILL, so output written before an
    // abrupt end must still reach the error text.
    EXPECT_NE(died.error().message.find("Compiling sketch..."), std::string::npos);
    EXPECT_FALSE(fs::exists(metadata_file("meta", "json"))) << "a failed build leaves no commit marker";

    fault("flood");
    const auto flooded = compile(edited);
    ASSERT_FALSE(flooded.has_value());
    // The script writes 3,000,000 bytes, and the log part may hold 2,097,152. With the 14
    // characters of "Build failed:" and its newline the limit is 2,097,166.
    EXPECT_LE(flooded.error().message.size(), std::string_view("Build failed:\n").size() + 2'097'152);
    // The cut has to be visible, so a reader of the log knows that lines are missing.
    EXPECT_NE(flooded.error().message.find(build_services::LOG_TRUNCATION_MARKER), std::string::npos);
    EXPECT_FALSE(fs::exists(metadata_file("meta", "json")));
}

// A warm-up through the suite's toolchain into this test's build cache; the cell cancels it.
pipeline::warm_up::WarmupRequest warm_up_request(const sysroot::Sysroot& sysroot, const fs::path& cache,
                                                 std::optional<std::string> source,
                                                 std::optional<std::string> signature,
                                                 runtime::WatchReceiver<bool> cancel) {
    // The fields are given by position, so the order has to follow the struct's declaration. An
    // empty source and signature ask for a board-only warm-up. The profile and the cache are those
    // of request() and builds_root(), without which the foreground compile would look elsewhere.
    return {std::move(source),
            std::move(signature),
            sysroot,
            *zarn::engine::fqbn::BoardTarget::decode(k_uno),
            std::move(cancel),
            3,
            CompileProfileKind::release,
            cache};
}

// Joins what was logged since the previous take. The warm-up tests call take once before they
// begin, so records from earlier work are left out.
std::string warm_up_log() {
    std::string text;
    for (const auto& record : testing::LogCapture::installed().take()) {
        text += testing::level_and_message(record) + "\n";
    }
    return text;
}

// Keeps this process to the first processor it may run on.
void keep_to_one_processor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the mask cannot be read it is left as it is, since a guess could name a processor this
    // process may not use.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    // Takes the lowest permitted number: with processors 2 and 3 allowed, it settles on 2. The
    // setting applies to the calling thread and is inherited by threads it starts later, so it
    // must be made before the compile.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            (void)::sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }
}

// The process tree of `root`, itself included.
std::set<pid_t> process_tree(pid_t root) {
    // The members come from one snapshot of the process list. The root is added separately and
    // only while it is alive, so a finished CLI is not put on the list of processes to watch.
    std::set<pid_t> members = platform::process::tree_members(platform::process::list_processes(), root);
    if (testing::process_alive(root)) {
        members.insert(root);
    }
    return members;
}

// A warm-up is worth its time only if the foreground compile accepts what it left. The first case
// checks that the Core archive survives, the second that a whole build does.
TEST_F(CompilePipeline, AForegroundCompileAfterAWarmUpReusesWhatTheWarmUpPrepared) {
    const CompileRequest blank = [this] {
        CompileRequest made = request();
        made.code = std::string(pipeline::warm_up::k_blank_sketch);
        return made;
    }();
    struct Case {
        // One warm-up and the compile after it. exact_match says whether that compile is answered
        // without a CLI run or still has to build the sketch.
        std::string_view label;
        std::optional<std::string> warm_source;
        std::optional<std::string> warm_signature;
        std::string code;
        bool exact_match;
    };
    // The extra comment line makes this source differ from the blank sketch, so the reuse cannot
    // come from a board-only warm-up.
    const std::string known = "// zarn_canonical_prewarm=1\n" + blank.code;
    // The known sketch is warmed with the signature the foreground request will carry. Without it
    // the later compile could not recognise the build as its own.
    const Case cases[] = {
        // Board-only: the board's Core is ready, the sketch itself still compiles.
        {"board-only warm-up, blank sketch", std::nullopt, std::nullopt, blank.code, false},
        // A known sketch with the coming compile's signature: its first compile is reused whole.
        {"known sketch warm-up, same sketch", known, blank.build_signature, known, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        // Each case starts with no build folders, so the second cannot profit from the first.
        fs::remove_all(builds_root(), ignored);
        runtime::WatchSender<bool> cancel{false};
        testing::LogCapture::installed().take();
        ASSERT_TRUE(pipeline::warm_up::run_warmup_build(warm_up_request(
            s_toolchain->sysroot(), builds_root(), c.warm_source, c.warm_signature, cancel.subscribe())));
        // Taken once and kept, since the text is needed for both the check and its failure
        // message.
        const std::string warm_log = warm_up_log();
        ASSERT_NE(warm_log.find("[INFO] [Warmup:rel] SUCCESS for arduino:avr:uno"), std::string::npos)
            << warm_log;
        const fs::path archive = pipeline::build_cache::build_folder_path(builds_root(), k_uno_board,
                                                                          CompileProfileKind::release) /
                                 "core" / "core.a";
        struct stat warmed {};
        // The archive's state before the foreground compile. A missing Core stops the test here,
        // because there would be nothing to compare with.
        ASSERT_EQ(::stat(archive.c_str(), &warmed), 0);
        // Counted after the warm-up, whose own CLI runs are not at issue.
        const std::size_t runs = cli_runs();

        CompileRequest foreground = blank;
        foreground.code = c.code;
        const auto outcome = compile(foreground);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        if (c.exact_match) {
            EXPECT_TRUE(outcome->log.starts_with("Cached build (Exact Match)")) << diagnostics();
            EXPECT_EQ(cli_runs(), runs);
            // An exact reuse compiles nothing, so the checks on the build that follow do not
            // apply.
            continue;
        }
        EXPECT_EQ(cli_runs(), runs + 1);
        EXPECT_TRUE(
            logged("[INFO] Build cache directory detected; arduino-cli may still rebuild based on "
                   "inputs.\n"));
        EXPECT_TRUE(logged("[DIAG] build.options.json unchanged - incremental build SHOULD work\n"))
            << "the warm-up built with other options, so its Core is of no use: " << options_report();
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        // A new inode would mean that the archive was replaced, a new time that it was written in
        // place. Both unchanged, to the nanosecond, means it was not rebuilt.
        EXPECT_EQ(after.st_ino, warmed.st_ino) << "the Core archive was built again";
        EXPECT_EQ(after.st_mtim.tv_sec, warmed.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, warmed.st_mtim.tv_nsec);
        // And the compile it did is itself reusable.
        const auto again = compile(foreground);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_TRUE(again->log.starts_with("Cached build (Exact Match)")) << diagnostics();
    }
}

// Waits until the warm-up has a compiler running, so the cancel has a whole tree to stop: the CLI,
// and below it the compiler drivers and what they start. The checks come after the join, since the
// warm-up thread writes to locals of this test.
TEST_F(CompilePipeline, AForegroundCompileDuringAWarmUpStopsTheWarmUpsWholeProcessTree) {
    runtime::WatchSender<bool> cancel{false};
    testing::LogCapture::installed().take();
    // Marks where this test's pids begin in the spawn file, which still holds those of earlier
    // tests.
    const std::size_t runs = cli_runs();
    // Written by the warm-up thread and read after the join, so it needs no lock.
    Result<void> warmed;
    std::jthread warm_up([&] {
        warmed = pipeline::warm_up::run_warmup_build(warm_up_request(
            s_toolchain->sysroot(), builds_root(), std::nullopt, std::nullopt, cancel.subscribe()));
    });
    // The warm-up's Arduino CLI compile, once it runs a compiler of its own.
    pid_t cli = 0;
    std::set<pid_t> tree;
    const bool compiling = testing::eventually([&] {
        const std::vector<pid_t> spawned = testing::wait_for_pids(s_toolchain->spawn_file(), runs);
        // Skips the pids of earlier runs and stops at the first compile. cli keeps its value
        // between polls, so one found earlier is not searched for again.
        for (auto pid = spawned.begin() + static_cast<std::ptrdiff_t>(runs); cli == 0 && pid != spawned.end();
             ++pid) {
            // Arguments in a command line are separated by NUL bytes, so this matches the argument
            // "compile" as a whole and not a path that contains the word. The length, 1 + 7 + 1 =
            // 9, must be given, because the literal would otherwise end at its first NUL.
            if (testing::command_line_of(*pid).find(std::string("\0compile\0", 9)) != std::string::npos) {
                cli = *pid;
            }
        }
        // Taken anew on each poll, so the set kept at the end is the one in which the compiler was
        // seen.
        tree = cli == 0 ? std::set<pid_t>{} : process_tree(cli);
        return std::any_of(tree.begin(), tree.end(), [](pid_t pid) {
            const std::string line = testing::command_line_of(pid);
            // The text before the first NUL is the program. avr-gcc and avr-g++ both contain this
            // piece, while an argument that merely mentions a compiler does not count.
            return line.substr(0, line.find('\0')).find("avr-g") != std::string::npos;
        });
    });
    testing::ProcessSweeper sweeper;
    sweeper.add({tree.begin(), tree.end()});

    // What the application does for a foreground compile: tell the warm-up to stop, then compile.
    cancel.send(true);
    const auto outcome = compile(request());
    // Joined before the assertions, the one on compiling included, so a failure cannot leave the
    // test with the warm-up still using its locals.
    warm_up.join();
    ASSERT_TRUE(compiling) << "the warm-up never ran a compiler: " << warm_up_log();
    ASSERT_TRUE(warmed) << warmed.error().message;
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_TRUE(
        fs::is_regular_file(outcome->build_path / (outcome->build_path.filename().string() + ".ino.hex")));

    const std::string warm_log = warm_up_log();
    EXPECT_NE(warm_log.find("[INFO] [Warmup] Canceled and stopped for arduino:avr:uno\n"), std::string::npos)
        << warm_log;
    // A stopped warm-up is an expected end and must not be logged as a failure.
    EXPECT_EQ(warm_log.find("FAILED"), std::string::npos) << warm_log;
    // The processes seen before the cancel are checked by pid. The loop after it looks by process
    // group and so also finds members started later.
    for (const pid_t pid : tree) {
        EXPECT_TRUE(testing::wait_until_gone(pid)) << "warm-up process " << pid << " survived";
    }
    // A member started just before the stop is killed with its group but may take a moment to end; one
    // that has ended and waits for its parent to reap it is no longer alive.
    std::vector<pid_t> left;
    EXPECT_TRUE(testing::eventually([&] {
        left.clear();
        for (const platform::process::ProcessEntry& entry : platform::process::list_processes()) {
            // The CLI's pid serves as the group's number. State Z is a process that has ended and
            // waits to be reaped.
            if (entry.group == cli && entry.state != 'Z') {
                left.push_back(entry.pid);
            }
        }
        return left.empty();
    })) << "process "
        << left.front() << " is still in the warm-up's group";
}

}  // namespace
}  // namespace zarn::engine::orchestrator

namespace zarn::engine::orchestrator {
namespace {

// A NativeRelink access for the request's board, as the qualification probe or the Forge grant it.
void grant_access(CompileRequest& request, bool certified) {
    // The callback keeps its own copy of the lease, so it does not depend on the request, which is
    // changed at the end of this function.
    const pipeline::LeaseBinding binding{
        request.toolchain_lease.toolchain_identity,
        [lease = request.toolchain_lease](const fs::path& sysroot,
                                          const zarn::engine::fqbn::BoardTarget& board) {
            return pipeline::check_toolchain_identity_lease(lease, sysroot, board);
        }};
    // Both kinds of access are tied to the same root, board and lease. The certified kind also
    // needs a hash of its evidence, here that of a fixed text.
    auto access = certified
                      ? pipeline::native_relink_certificate_id(&pipeline::validate_lease_root,
                                                               request.sysroot.root, request.board, binding,
                                                               hash::sha256_hex("local Forge evidence"))
                      : pipeline::native_relink_qualification_probe_id(
                            &pipeline::validate_lease_root, request.sysroot.root, request.board, binding);
    // A failed ASSERT in a helper returns from the helper alone. The test goes on with a request
    // that has no access.
    ASSERT_TRUE(access.has_value()) << access.error().message;
    request.native_relink_access = *access;
}

// The application image's bytes, found by the rule that it carries the folder's name. Comparing
// two of these compares firmware independently of where it was built.
std::string hex_of(const fs::path& build) {
    return read_file(build / (build.filename().string() + ".ino.hex"));
}

// The identity of a file, to tell a file kept from one written again.
std::pair<ino_t, std::int64_t> file_stamp(const fs::path& file) {
    // Combines the inode with the time in nanoseconds: 5 s and 7 ns become 5,000,000,007. A file
    // replaced by a rename changes the first, one written in place the second.
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return {status.st_ino, status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// An include added without a certified seed leaves the build folder to the CLI, by the seed route's miss
// (a qualification probe's access) and by the native refresh (no NativeRelink access) alike: it keeps its
// Core, library objects and dependency files, compiles only what changed, and makes the firmware a
// build from an empty folder makes.
TEST_F(CompilePipeline, AnIncludeAddedWithoutACertifiedSeedKeepsTheFolderTheCliCanStillUse) {
    // The CLI's verbose lines say what it took from the folder.
    const testing::ScopedEnvironment verbose("ZARN_VERBOSE_COMPILE", "1");
    // A library with a .cpp file, so the build folder holds a library object whose fate can be
    // followed.
    const fs::path library = m_temp / "libs" / "Blinker";
    write_tree_file(library / "library.properties", "name=Blinker\nversion=1.0.0\narchitectures=*\n");
    write_tree_file(library / "src" / "Blinker.h", "int blink_ms();\n");
    write_tree_file(library / "src" / "Blinker.cpp", "#include \"Blinker.h\"\nint blink_ms() { return 250; }\n");
    // The name also serves as the host's temporary folder. The first kept line starts in the
    // middle of a log line, after a duration that varies, which is why it is searched for and not
    // compared.
    const struct {
        std::string_view name;
        bool probe_access;
        std::string_view kept_line;
    } modes[] = {
        {"qualification-probe", true,
         "ms): this request has no locally qualified AVR ReleaseCoreSeed capability. Kept the target build "
         "directory for the Arduino CLI's own incremental rules.\n"},
        {"no-access", false,
         "[INFO] Native CLI dependency refresh: kept the build folder for the Arduino CLI's own incremental "
         "rules; it resolves the current library graph and runs all native hooks.\n"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        CompileRequest blink = request();
        if (mode.probe_access) {
            grant_access(blink, false);
        }
        blink.libraries = {library};
        blink.code =
            "#include <Blinker.h>\nvoid setup() { pinMode(13, OUTPUT); }\n"
            "void loop() { digitalWrite(13, !digitalRead(13)); delay(blink_ms()); }\n";
        // A host folder per mode, so the second mode does not start from what the first has built.
        const auto first = compile(blink, {}, mode.name);
        ASSERT_TRUE(first.has_value()) << first.error().message;
        const fs::path build = first->build_path;
        const fs::path core = build / "core" / "core.a";
        const fs::path library_object = build / "libraries" / "Blinker" / "Blinker.cpp.o";
        // Taken once, before the additions. Both later compiles are measured against the first
        // build, so a rebuild in either would show.
        const auto core_stamp = file_stamp(core);
        const auto library_stamp = file_stamp(library_object);
        // Emptying the folder would remove this file, while a CLI that builds on the folder leaves
        // it alone. Its presence later tells the two apart.
        write_tree_file(build / "stray.o", "a file no build of the CLI names");

        const std::pair<std::string_view, std::string_view> additions[] = {
            {"core-library", "#include <EEPROM.h>\n"}, {"toolchain-header", "#include <avr/io.h>\n"}};
        for (const auto& [name, header] : additions) {
            SCOPED_TRACE(name);
            // The additions pile up: the second compile includes both headers. Each compile
            // therefore adds exactly one include to the one before.
            blink.code = std::string(header) + blink.code;
            const auto changed = compile(blink, {}, mode.name);
            ASSERT_TRUE(changed.has_value()) << changed.error().message;
            EXPECT_TRUE(std::any_of(m_events->lines.begin(), m_events->lines.end(),
                                    [&](const std::string& line) {
                                        return line.find(mode.kept_line) != std::string::npos;
                                    }))
                << diagnostics();
            // The core section took the archive and compiled nothing.
            EXPECT_NE(changed->log.find("\nUsing previously compiled file: " + core.string() + "\n"),
                      std::string::npos)
                << changed->log;
            EXPECT_EQ(file_stamp(core), core_stamp);
            // The library did not change, so its object must be the very file of the first build.
            EXPECT_EQ(file_stamp(library_object), library_stamp);
            EXPECT_EQ(changed->log.find("[INFO] Full Build"), std::string::npos) << changed->log;
            // Would show that dependency files had to be written back, which is needless when the
            // folder was kept.
            EXPECT_FALSE(logged_prefix("[INFO] Dependency evidence: materialized ")) << diagnostics();
            EXPECT_TRUE(fs::exists(build / "stray.o"));
            const std::string kept_hex = hex_of(build);
            // Two missing images read as empty would compare equal further down, so an empty one
            // is ruled out first.
            ASSERT_FALSE(kept_hex.empty());

            // The same sketch by a host whose build folders are all empty.
            const auto clean = compile(blink, {}, fmt::format("{}-{}", mode.name, name));
            // The temp is named from mode and addition, for example no-access-core-library, so no
            // two of these comparison builds share a folder.
            ASSERT_TRUE(clean.has_value()) << clean.error().message;
            EXPECT_NE(clean->build_path, build);
            // The kept folder may save work but must not alter the result: the image equals that
            // of a build from nothing.
            EXPECT_EQ(hex_of(clean->build_path), kept_hex);
        }
    }
}

// What the CLI cannot use safely goes: objects whose sources changed behind the file times it compares
// (a library header rewritten with its old time put back), and a folder that is not a plain folder,
// which stops the compile since it cannot be emptied.
TEST_F(CompilePipeline, AnIncludeChangeEmptiesOnlyAFolderTheCliCannotUseSafely) {
    const fs::path library = m_temp / "libs" / "Blinker";
    write_tree_file(library / "library.properties", "name=Blinker\nversion=1.0.0\narchitectures=*\n");
    write_tree_file(library / "src" / "Blinker.h", "#define BLINK_MS 250\nint blink_ms();\n");
    // The library's object takes its value from the header, so an object kept from before would
    // still return 250 and give a different image.
    write_tree_file(library / "src" / "Blinker.cpp", "#include \"Blinker.h\"\nint blink_ms() { return BLINK_MS; }\n");
    CompileRequest blink = request();
    grant_access(blink, false);
    blink.libraries = {library};
    blink.code =
        "#include <Blinker.h>\nvoid setup() { pinMode(13, OUTPUT); }\n"
        "void loop() { digitalWrite(13, !digitalRead(13)); delay(blink_ms()); }\n";
    const auto first = compile(blink);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const fs::path build = first->build_path;
    // Shows whether the folder was emptied: no build of this sketch makes or removes a file of
    // this name.
    write_tree_file(build / "stale-graph.o", "an object of the old graph");

    const fs::path header = library / "src" / "Blinker.h";
    // The old time is restored after the rewrite. A tool that compares times would take the object
    // for up to date, so the change can be noticed only from the content.
    const auto old_time = fs::last_write_time(header);
    write_tree_file(header, "#define BLINK_MS 500\nint blink_ms();\n");
    fs::last_write_time(header, old_time);
    // The include change is what puts the folder in question; the header edit is what makes
    // keeping it wrong.
    blink.code = "#include <EEPROM.h>\n" + blink.code;
    const auto changed = compile(blink);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    // The reason and its wording in the middle of the line are left open; the start and the end
    // name the decision and what was done.
    EXPECT_TRUE(std::any_of(m_events->lines.begin(), m_events->lines.end(), [](const std::string& line) {
        return line.starts_with("[INFO] ReleaseCoreSeed v1 clean miss (") &&
               line.ends_with(". Cleared the complete target build directory before authoritative Arduino CLI "
                              "compilation.\n");
    })) << diagnostics();
    EXPECT_FALSE(fs::exists(build / "stale-graph.o"));
    const std::string changed_hex = hex_of(build);
    // Built in a host folder of its own from the same sources, so it shows what the new header
    // must yield.
    const auto clean = compile(blink, {}, "clean");
    ASSERT_TRUE(clean.has_value()) << clean.error().message;
    EXPECT_EQ(hex_of(clean->build_path), changed_hex) << "the library object was built from the new header";

    // A build folder that is a link cannot be proven empty: the compile stops before the CLI.
    fs::rename(build, m_temp / "elsewhere");
    // The link leads to the complete build moved away above, so the folder's content is usable.
    // The refusal is about the link itself.
    fs::create_directory_symlink(m_temp / "elsewhere", build);
    // A further include, so the compile again has to decide what to do with the folder.
    blink.code = "#include <avr/interrupt.h>\n" + blink.code;
    const std::size_t runs = cli_runs();
    const auto refused = compile(blink);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "refusing to compile with object files from an unprovable dependency graph");
    EXPECT_EQ(cli_runs(), runs);
    // Removes the link itself and not the folder it leads to.
    fs::remove(build);
}

// Follows one sealed Core through three uses: restored and proven, restored but touched during the
// run, and with its certificate altered. The request without includes serves as the base, so each
// variant changes the set of includes.
TEST_F(CompilePipeline, ACertifiedBuildSealsItsCoreAndTheNextIncludeChangeStartsFromIt) {
    CompileRequest blink = request();
    grant_access(blink, true);
    const auto first = compile(blink);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_NE(first->log.find("[INFO] ReleaseCoreSeed v1 integrity sealed: files="), std::string::npos)
        << first->log;

    // A copy of blink with one header added. It is compiled again at the end, when the two
    // firmware images are compared.
    CompileRequest with_io = blink;
    with_io.code = "#include <avr/io.h>\n" + blink.code;
    const auto seeded = compile(with_io);
    ASSERT_TRUE(seeded.has_value()) << seeded.error().message;
    EXPECT_TRUE(logged_prefix(
        "[INFO] ReleaseCoreSeed v1 staged: quarantined the old dependency graph and restored only "))
        << diagnostics();
    // The proof and the build mode are expected as adjacent lines, so the seeded route is reported
    // only together with a proof that passed.
    EXPECT_NE(
        seeded->log.find("[INFO] ReleaseCoreSeed v1 post-CLI proof passed: Core/variant content and "
                         "modification times were unchanged.\n[ZARN_BUILD_MODE] arduino-cli-core-seeded\n"),
        std::string::npos)
        << seeded->log;
    // Kept for the last comparison, as later compiles reuse this build folder.
    const std::string seeded_hex = hex_of(seeded->build_path);
    // The quarantine would lie beside the build folder and not in it, hence the parent.
    for (const auto& entry : fs::directory_iterator(seeded->build_path.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zarn-release-core-quarantine-v1-"))
            << "the quarantine is removed after the CLI";
    }

    // A Core object touched while the CLI runs: the firmware stands, but it is not reported as seeded.
    fault("touch-core");
    // The script only touches the object, so its content stays the same and the changed time alone
    // makes the proof fail.
    CompileRequest with_interrupts = blink;
    with_interrupts.code = "#include <avr/interrupt.h>\n" + blink.code;
    const auto touched = compile(with_interrupts);
    ASSERT_TRUE(touched.has_value()) << touched.error().message;
    EXPECT_NE(touched->log.find(
                  "[INFO] ReleaseCoreSeed v1 post-CLI proof did not pass; compilation remains valid "
                  "but is reported as the normal Arduino CLI route: ReleaseCoreSeed build file changed: "
                  "core/wiring.c.o\n"),
              std::string::npos)
        << touched->log;
    EXPECT_EQ(touched->log.find("[ZARN_BUILD_MODE] arduino-cli-core-seeded"), std::string::npos);
    // Without this the last compile would have its Core object touched as well.
    fs::remove(s_toolchain->fault_file());

    // An edited certificate is no seed: the same change as before builds from an empty folder, to the
    // same firmware the seeded build made.
    const fs::path certificate = metadata_file("release_core_seed_certificate", "json");
    // The edit keeps the JSON well formed and changes one value. 20 is the length of the text
    // being replaced; the replacement is one character shorter.
    std::string text = read_file(certificate);
    ASSERT_NE(text.find("\"profile\": \"release\""), std::string::npos) << text;
    text.replace(text.find("\"profile\": \"release\""), 20, "\"profile\": \"relaxx\"");
    write_tree_file(certificate, text);
    // The folder was last built with the interrupt header, so going back to this source is once
    // more an include change that asks for the seed.
    const auto clean = compile(with_io);
    ASSERT_TRUE(clean.has_value()) << clean.error().message;
    EXPECT_TRUE(logged_prefix("[INFO] ReleaseCoreSeed v1 clean miss (")) << diagnostics();
    // The seed may shorten a build but not influence it, so the image made without it must be the
    // same.
    EXPECT_EQ(hex_of(clean->build_path), seeded_hex);
}

// A certified baseline whose sketch changes its library set: the transition compiles the new library
// graph without the Arduino CLI into the firmware a full build of the same source makes, or names why
// it cannot and the Arduino CLI builds the sketch from the Core seed the certified baseline sealed.
TEST_F(CompilePipeline, ACertifiedLibraryChangeIsTransitionedIntoTheFirmwareOfAFullBuild) {
    // Walks one certified baseline through several library sets, keeps the firmware of each
    // transition and, at the end, builds the same sources in full for comparison. The full builds
    // come last because they clear the caches that the transitions start from.
    CompileRequest certified = certified_request();
    // Checked first, since without certified access no step would be transitioned and the failures
    // below would mislead.
    ASSERT_EQ(certified.native_relink_access.mode, pipeline::NativeRelinkAccessMode::certified);
    const std::string sketch(k_graph_sketch);
    const fs::path manifest = metadata_file("native_relink", "json");
    const auto marker = native_relink::avr::dirty_marker_path(manifest);
    ASSERT_TRUE(marker.has_value());

    // One library set. miss holds the expected reason for giving up, or nothing if the transition
    // should succeed.
    struct Step {
        std::string includes;
        std::string miss;  // empty: transitioned
    };
    // Each step starts from the baseline the step before it committed.
    const Step steps[] = {
        {"#include <EEPROM.h>\n", ""},
        // A library with sources: its objects are compiled in the transaction.
        {"#include <EEPROM.h>\n#include <Wire.h>\n", ""},
        // No library left: the link reads no library object.
        {"", ""},
        {"#include <EEPROM.h>\n#include <avr/pgmspace.h>\n",
         "graph transition header 'avr/pgmspace.h' must have one current-Core provider (observed 0)"},
    };
    certified.code = sketch;
    // The library-free baseline for the first step.
    ASSERT_TRUE(compile(certified).has_value());
    std::vector<std::pair<std::string, std::string>> transitioned;  // source, firmware
    for (const Step& step : steps) {
        SCOPED_TRACE(step.includes);
        ASSERT_TRUE(fs::is_regular_file(manifest)) << "a certified baseline precedes the change";
        certified.code = step.includes + sketch;
        // Counted once per step. A transitioned step compares three compiles with it: the
        // transition, the repeat and the one-line edit.
        const std::size_t runs = cli_runs();
        const auto built = compile(certified);
        ASSERT_TRUE(built.has_value()) << built.error().message;
        // The header belongs to the AVR C library and not to the Core, so no provider is found in
        // the Core. The CLI takes over, and the sealed Core seed spares it the Core.
        if (!step.miss.empty()) {
            EXPECT_TRUE(
                logged(fmt::format("[DIAG] NativeRelinkGraphTransition clean miss: {}; using certified "
                                   "CoreSeed/native CLI fallback.\n",
                                   step.miss)))
                << diagnostics();
            EXPECT_TRUE(logged_prefix("[INFO] ReleaseCoreSeed v1 staged: ")) << diagnostics();
            EXPECT_EQ(cli_runs(), runs + 1) << "one Arduino CLI compile builds the new graph";
            continue;
        }
        // The route and its authorization are expected as adjacent lines, so a transition done
        // under another access would not match.
        EXPECT_NE(built->log.find("\n[ZARN_BUILD_MODE] native-relink-graph-transition\n[INFO] NativeRelink "
                                  "authorization: certified\n"),
                  std::string::npos)
            << diagnostics();
        EXPECT_TRUE(logged_prefix("[Timing DIAG] NativeRelink graph-transition wrapper prepare="));
        EXPECT_EQ(cli_runs(), runs) << "no Arduino CLI ran";
        EXPECT_FALSE(fs::exists(*marker));
        // Leftover .txn entries would mean that part of the transaction was neither committed nor
        // removed.
        for (const auto& entry : fs::directory_iterator(built->build_path)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".txn")) << entry.path();
        }
        const auto committed = native_relink::avr::read_native_relink_manifest(manifest);
        ASSERT_TRUE(committed.has_value()) << committed.error().detail;
        // The committed baseline has to describe the source just built. Otherwise the next change
        // would be measured against the wrong one.
        EXPECT_EQ(committed->first.last_source.raw_sha256, hash::sha256_hex(certified.code));
        // Stored before the edit below, which changes both the source and the folder's image.
        transitioned.emplace_back(certified.code, hex_of(built->build_path));

        // The companion metadata makes the same request an exact reuse, and the committed baseline serves
        // the next one-line change.
        ASSERT_TRUE(compile(certified).has_value());
        // The repeat must be answered from the metadata. If the transition ran again, its mode
        // line would be here.
        EXPECT_FALSE(logged("[ZARN_BUILD_MODE] native-relink-graph-transition\n")) << diagnostics();
        // Leaves the includes alone, so the library graph stays and only the sketch has to be
        // compiled and linked.
        certified.code += "// one more line\n";
        const auto edited = compile(certified);
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        EXPECT_TRUE(logged("[ZARN_BUILD_MODE] native-relink-compile-only\n")) << diagnostics();
        // Still the count from the start of the step: transition, repeat and edit together have
        // started no CLI.
        EXPECT_EQ(cli_runs(), runs);
    }

    // Under the qualification probe a library change is never transitioned.
    CompileRequest probe = request();
    grant_access(probe, false);
    // The last step's library set without its second header, so this too is a library change, this
    // time with access that does not permit a transition.
    probe.code = "#include <EEPROM.h>\n" + sketch;
    std::size_t runs = cli_runs();
    ASSERT_TRUE(compile(probe).has_value());
    EXPECT_FALSE(logged_prefix("[DIAG] NativeRelinkGraphTransition")) << diagnostics();
    EXPECT_EQ(cli_runs(), runs + 1);

    for (const auto& [source, firmware] : transitioned) {
        SCOPED_TRACE(source);
        // Cleared before each full build, so that neither an exact reuse nor an object left by a
        // transition can supply the image.
        ASSERT_TRUE(pipeline::cache_clearing::clear_board_compile_cache_dirs(
                        builds_root(), s_toolchain->sysroot(), k_uno_board)
                        .has_value());
        // request() grants no NativeRelink access, so this build goes through the CLI.
        CompileRequest full = request();
        full.code = source;
        runs = cli_runs();
        const auto built = compile(full);
        ASSERT_TRUE(built.has_value()) << built.error().message;
        EXPECT_EQ(cli_runs(), runs + 1);
        EXPECT_EQ(hex_of(built->build_path), firmware) << "the transitioned firmware is the full build's";
    }
}

// A link planted where the next graph's library objects go: the transition is refused before its
// marker and the Arduino CLI builds the change; nothing is written through the link.
TEST_F(CompilePipeline, ALinkPlantedInTheBuildFolderIsNeverTransitionedThrough) {
    // Combines a certified baseline with a folder that no longer is one. The empty target folder
    // afterwards is the proof, because a write through the link would land there.
    CompileRequest certified = certified_request();
    certified.code = std::string(k_graph_sketch);
    const auto built = compile(certified);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    const fs::path elsewhere = m_temp / "elsewhere";
    fs::create_directories(elsewhere);
    // The baseline has no library, so whatever was at this place is not needed. The link takes the
    // place of the folder that Wire's objects would go into.
    fs::remove_all(built->build_path / "libraries");
    fs::create_directory_symlink(elsewhere, built->build_path / "libraries");

    // Wire has source files, so the new graph plans objects below "libraries". A header-only
    // library would not need that path.
    certified.code = "#include <Wire.h>\n" + std::string(k_graph_sketch);
    const std::size_t runs = cli_runs();
    const auto rebuilt = compile(certified);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
    EXPECT_TRUE(
        logged("[DIAG] NativeRelinkGraphTransition clean miss (UnsafeFilesystemEntry): planned library "
               "output ancestor is not an ordinary directory; using certified CoreSeed/native CLI "
               "fallback.\n"))
        << diagnostics();
    EXPECT_EQ(cli_runs(), runs + 1);
    // Covers both stages: the refused transition and the CLI build after it.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(hex_of(rebuilt->build_path).empty());
}

// The processes compiling inside a NativeRelink transaction folder below `builds`.
std::vector<pid_t> transaction_children(const fs::path& builds) {
    // Starts from the processes that mention the builds root and keeps those whose command line
    // names a transaction folder, which leaves out a CLI at work in the same root. The list is a
    // snapshot, and a process may end at any moment after it.
    std::vector<pid_t> pids = testing::processes_naming(builds);
    std::erase_if(pids,
                  [](pid_t pid) { return !testing::command_line_of(pid).contains("/.zarn-native-relink-"); });
    return pids;
}

// A cancel while the transition's compiler runs: the child is ended, the dirty build cleaned, and the
// compile fails with the cancel text. A try whose transition finished first is repeated.
TEST_F(CompilePipeline, ACancelDuringAGraphTransitionEndsItsChildAndCleansTheBuild) {
    CompileRequest certified = certified_request();
    certified.code = std::string(k_graph_sketch);
    ASSERT_TRUE(compile(certified).has_value());
    const fs::path manifest = metadata_file("native_relink", "json");
    // Whether the compiler is caught running is a matter of timing, so the test tries again with a
    // new change. The limit turns a transition that is never caught into a failure instead of an
    // endless loop.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "no try caught the transition's compiler running";
        // The two libraries alternate, so a try that finished leaves a baseline with the other one
        // and the next is a library change again.
        certified.code = (attempt % 2 == 0 ? "#include <Wire.h>\n" : "#include <EEPROM.h>\n") +
                         std::string(k_graph_sketch);
        // A new handle for each try, as the one before has already been cancelled.
        const auto handle = build_services::new_build_cancel_handle();
        const BuildScope scope{handle, nullptr, nullptr, std::nullopt};
        m_events = std::make_shared<Events>();
        const CompileHost host{m_temp / "tmp", nullptr};
        auto worker = pipeline::start_compile_worker(
            TestSink(m_events), certified, scope,
            [host](TestSink& sink, const CompileRequest& run, const CompileWorkerContext& context) {
                return run_compile_pipeline(sink, run, context, host);
            });
        ASSERT_TRUE(worker.has_value());
        std::vector<pid_t> children;
        // The assignment inside the condition keeps the pids of the very look that found them. If
        // none turns up within 10 seconds, the cancel is sent all the same and the result decides.
        testing::eventually([&] { return !(children = transaction_children(builds_root())).empty(); },
                            std::chrono::seconds(10));
        build_services::request_build_cancel(*handle);
        const auto result = worker->wait();
        // Success means that the cancel came too late. The log must then show a finished
        // transition, since any other route would mean that the test was not exercising one.
        if (result.has_value()) {
            ASSERT_NE(result->log.find("[ZARN_BUILD_MODE] native-relink-graph-transition"), std::string::npos)
                << diagnostics();
            continue;
        }
        EXPECT_TRUE(result.error().message.starts_with(
            "ZARN_BUILD_CANCELED: NativeRelink graph transition cancelled: "))
            << result.error().message;
        EXPECT_TRUE(result.error().message.ends_with(" (cleaned=true)")) << result.error().message;
        for (const pid_t pid : children) {
            EXPECT_TRUE(testing::wait_until_gone(pid)) << "process " << pid << " survived the cancel";
        }
        // The pids seen earlier are gone; this also covers compilers that the transaction started
        // after that look.
        EXPECT_TRUE(transaction_children(builds_root()).empty());
        EXPECT_FALSE(fs::exists(manifest)) << "the cancelled transition's build was cleaned";
        break;
    }
}

// A selected library edited while the transition's compiler runs: the transaction refuses to commit
// that graph, the dirty build is cleaned and the Arduino CLI builds the change exactly once.
TEST_F(CompilePipeline, ALibraryEditedDuringAGraphTransitionEndsInOneCleanArduinoCliCompile) {
    // The edited header lies in the toolchain root shared by the suite. It is put back after each
    // try, before anything can end the test.
    CompileRequest certified = certified_request();
    certified.code = std::string(k_graph_sketch);
    ASSERT_TRUE(compile(certified).has_value());
    const fs::path platforms = s_toolchain->sysroot().root / "packages/arduino/hardware/avr";
    // Takes the first entry below the platform folder as the installed version, so no version
    // number is fixed here. This relies on there being just one.
    const fs::path header = fs::directory_iterator(platforms)->path() / "libraries/Wire/src/Wire.h";
    ASSERT_TRUE(fs::is_regular_file(header)) << header;
    // Kept in full, so the header can be restored byte for byte and later tests find the toolchain
    // they expect.
    const std::string original = read_file(header);
    // The debug switch adds the reason to the log; this test process alone reads it.
    ::setenv("ZARN_FAST_RELINK_DEBUG", "1", 1);
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "no try caught the transition's compiler running";
        // The counter makes the source of each try different, so none can be answered by an
        // earlier build.
        certified.code =
            "#include <Wire.h>\n" + std::string(k_graph_sketch) + fmt::format("// try {}\n", attempt);
        const std::size_t runs = cli_runs();
        m_events = std::make_shared<Events>();
        const CompileHost host{m_temp / "tmp", nullptr};
        auto worker = pipeline::start_compile_worker(
            TestSink(m_events), certified, BuildScope{},
            [host](TestSink& sink, const CompileRequest& run, const CompileWorkerContext& context) {
                return run_compile_pipeline(sink, run, context, host);
            });
        ASSERT_TRUE(worker.has_value());
        // Only whether a compiler was seen matters here; its pid is not needed because nothing is
        // killed.
        const bool caught = testing::eventually([&] { return !transaction_children(builds_root()).empty(); },
                                                std::chrono::seconds(10));
        if (caught) {
            // A comment line at the end changes no generated code. The tree counts as changed
            // because its content differs.
            write_tree_file(header, original + "// edited\n");
        }
        const auto result = worker->wait();
        // Done before the assertions, because a failed ASSERT would leave the edited header to the
        // rest of the suite.
        write_tree_file(header, original);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        if (logged("[ZARN_BUILD_MODE] native-relink-graph-transition\n")) {
            // Committed before the edit: start again from a library-free baseline.
            certified.code = std::string(k_graph_sketch) + fmt::format("// base {}\n", attempt);
            // Wire has to be missing from the baseline again, or the next try would not change the
            // library set.
            ASSERT_TRUE(compile(certified).has_value());
            continue;
        }
        EXPECT_TRUE(
            logged("[INFO] Fast dependency change could not be reused safely; rebuilding once with Arduino "
                   "CLI to establish a complete dependency baseline.\n"))
            << diagnostics();
        // The abandoned transition must lead to a single run and not to a failed attempt followed
        // by a second.
        EXPECT_EQ(cli_runs(), runs + 1) << "exactly one clean Arduino CLI compile";
        EXPECT_TRUE(logged_prefix(
            "[DIAG] NativeRelinkGraphTransition dirty fallback (DirtyBuild): library tree changed while "
            "graph-transition compiler tools were running: "))
            << diagnostics();
        EXPECT_FALSE(
            fs::exists(*native_relink::avr::dirty_marker_path(metadata_file("native_relink", "json"))));
        break;
    }
}

// The process that runs a compile killed while the transition's marker stands: the next compile of the
// certified graph finds the bound marker, cleans the build and compiles exactly once with the Arduino
// CLI. A try whose transition ended before the kill is repeated.
TEST_F(CompilePipeline, AProcessKilledDuringAGraphTransitionLeavesOneCleanArduinoCliCompile) {
    // The compile runs in a forked process, because killing the test's own would end the test.
    // Parent and child share the folders on disk, so the parent finds what the child left.
    CompileRequest certified = certified_request();
    certified.code = std::string(k_graph_sketch);
    ASSERT_TRUE(compile(certified).has_value());
    const fs::path manifest = metadata_file("native_relink", "json");
    const auto marker = native_relink::avr::dirty_marker_path(manifest);
    ASSERT_TRUE(marker.has_value());
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "no try caught the transition under way";
        // A copy for the child, so certified keeps the managers of the CLIs and boxes that the
        // parent still needs.
        CompileRequest changed = certified;
        changed.code = (attempt % 2 == 0 ? "#include <Wire.h>\n" : "#include <EEPROM.h>\n") +
                       std::string(k_graph_sketch);
        // The forked child has only the thread that forked: the reapers of answered CLIs, the maker of
        // held boxes and the parked helpers of parallel loops stay in this process, so the child must
        // neither join, wake nor lock what they own. The folder's answered CLI ends here, as the child's
        // compile would end it first, and no box is being made at the fork; the child takes none of this
        // process's boxes, keeps no CLI, and on one processor its loops offer no helper any work.
        certified.sysroot.answered_clis->end_all();
        certified.sysroot.held_boxes->wait_until_prepared();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child's changes stay in its own memory. It leaves through _exit, which runs no
        // destructors or exit handlers, so it does not delete the temporary folders that the
        // parent goes on using.
        if (child == 0) {
            keep_to_one_processor();
            changed.sysroot.held_boxes = nullptr;
            changed.sysroot.answered_clis = nullptr;
            (void)compile(changed);
            ::_exit(0);
        }
        // The transition under way, or the child's compile ended before a look caught it.
        const bool looked =
            testing::eventually([&] { return fs::exists(*marker) || !testing::process_alive(child); });
        ::kill(child, SIGKILL);
        // Waiting reaps the child and makes sure it writes nothing more before the marker is
        // examined.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Asserted after the kill and the wait, so a failure leaves no child behind.
        ASSERT_TRUE(looked) << "the forked compile neither began its transition nor ended";
        // Compilers outlive their killed parent for a while. The next compile starts only when
        // they are gone, so they cannot write into a folder that is being cleaned.
        for (const pid_t pid : transaction_children(builds_root())) {
            EXPECT_TRUE(testing::wait_until_gone(pid));  // compilers of the killed process run to their end
        }
        // Asks the product's own check whether the marker is there and bound to the manifest.
        // Anything else means that the kill missed the moment this test is about.
        const auto bound = native_relink::avr::check_dirty_marker(*marker, manifest);
        if (!bound || !bound->has_value()) {
            // The transition finished, or committed its manifest, before the kill landed.
            ASSERT_TRUE(pipeline::cache_clearing::clear_board_compile_cache_dirs(
                            builds_root(), s_toolchain->sysroot(), k_uno_board)
                            .has_value());
            // After a missed try the baseline is made anew without a library and with a changed
            // source, so the next try is a library change once more.
            certified.code = std::string(k_graph_sketch) + "// again\n";
            ASSERT_TRUE(compile(certified).has_value());
            continue;
        }
        CompileRequest next = certified;
        // Has no new library, only another comment line. The bound marker alone has to trigger the
        // cleaning, even where the source change is small.
        next.code = std::string(k_graph_sketch) + "// after the kill\n";
        const std::size_t runs = cli_runs();
        const auto rebuilt = compile(next);
        ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
        EXPECT_TRUE(
            logged_prefix("[WARN] NativeRelink dirty failure (DirtyBuild): an authenticated incomplete "
                          "NativeRelink transaction was found; marker="))
            << diagnostics();
        EXPECT_EQ(cli_runs(), runs + 1) << "exactly one clean Arduino CLI compile";
        // The marker goes once the rebuild has succeeded; left in place it would force another
        // cleaning on the next compile.
        EXPECT_FALSE(fs::exists(*marker));
        for (const auto& entry : fs::directory_iterator(rebuilt->build_path)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".txn")) << entry.path();
        }
        break;
    }
}

}  // namespace
}  // namespace zarn::engine::orchestrator
