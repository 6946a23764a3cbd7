// The prebuild restore guard end to end: corvane's restore mode on real files, and a fixture platform
// whose own prebuild hook rewrites a response file, compiled through our arduino-cli with and without
// the guard's hook.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/prebuild_restore/manifest_writer/manifest_writer.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using engine::build_services::CcacheAvailability;
using engine::build_services::CompileProfileKind;
using engine::documents::PrebuildRestoreManifest;

const fs::path k_corvane = ::zarn::testing::program_path("corvane");
const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");
constexpr std::string_view k_fqbn = "zfix:zarch:zb";
// 2020-01-01T00:00:00Z: far from any time a rewrite gives the file.
constexpr time_t k_recorded_seconds = 1'577'836'800;

// A failed stat is reported but does not stop the caller, which then gets the zeroed time.
// Comparisons against k_recorded_seconds stay harmless in that case, since the test has already
// failed.
timespec modified(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim;
}

// Sets access and write time to a whole second with no nanoseconds. The ASSERT returns from this
// helper alone, so the calling test runs on after a failure.
void set_modified(const fs::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The private temporary folder of the runs is "zarn" in `runtime`, so builds lie in its "ZARN_Builds".
std::vector<platform::process::EnvironmentEdit> runtime_folder(const fs::path& runtime) {
    return {{"XDG_RUNTIME_DIR", runtime.string()}};
}

// For runtime "/t" and name "build" this gives "/t/zarn/ZARN_Builds/build". The restore mode
// accepts a build root only in that place, so tests must pass the same runtime folder here and to
// the run.
fs::path build_cache_folder(const fs::path& runtime, std::string_view name) {
    return runtime / "zarn" / "ZARN_Builds" / name;
}

FinishedRun restore(const fs::path& manifest, const fs::path& runtime) {
    return run_to_end(k_corvane, {"--zarn-prebuild-restore", manifest.string()}, runtime_folder(runtime));
}

// The stages build on each other: each later manifest is read back from the file the stage before
// left, changed in one respect and written again. Moving a stage changes what the next one starts
// from.
TEST(PrebuildRestoreHelper, RestoresExactlyTheRecordedFilesAndRefusesWhatLeavesTheBuildFolder) {
    TempDir temp;
    const fs::path build = build_cache_folder(temp.path(), "build");
    const fs::path manifest = build / ".zarn-prebuild-restore-v1.json";
    write_tree_file(build / "a.rsp", "-DA");
    write_tree_file(build / "b.rsp", "-DB");
    write_file(build / "other.rsp", "-DO");
    write_file(temp / "outside.rsp", "-DX");
    // The command names a.rsp and b.rsp but not other.rsp, although all three lie in the build
    // folder. That is why the writer below reports 2 recorded files.
    write_file(
        build / "compile_commands.json",
        fmt::format(R"([{{"directory":"{}","command":"gcc @a.rsp @b.rsp -c x.cpp"}}])", build.string()));
    // The old dates must be in place before the manifest is written, because it records the write
    // times found then. Any later rewrite gives the current time, which cannot be confused with
    // 2020.
    for (const char* name : {"a.rsp", "b.rsp", "other.rsp"}) {
        set_modified(build / name, k_recorded_seconds);
    }
    set_modified(temp / "outside.rsp", k_recorded_seconds);
    ASSERT_EQ(engine::prebuild_restore::write_prebuild_restore_manifest(
                  manifest, build, engine::fqbn::BoardTarget::decode("zfix:zarch:zb").value(), "sig"),
              2u);

    // A hook writes a.rsp again with its bytes and touches a file nobody recorded.
    write_file(build / "a.rsp", "-DA");
    // The bytes stay the same, so the fresh write time that survives below comes from the file
    // being absent from the manifest, not from changed content.
    write_file(build / "other.rsp", "-DO");
    const FinishedRun run = restore(manifest, temp.path());
    EXPECT_EQ(run.exit_code, 0);
    // a.rsp has its recorded bytes but a new time and counts as restored; b.rsp was never touched
    // and counts as unchanged; other.rsp appears in no count.
    EXPECT_EQ(run.standard_error, "Zarn prebuild restore: restored=1, unchanged=1, skipped=0\n");
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(modified(build / "a.rsp").tv_sec, k_recorded_seconds);
    EXPECT_NE(modified(build / "other.rsp").tv_sec, k_recorded_seconds);

    // A manifest that names files outside the build folder, or links, touches none of them.
    auto hostile = json::read_document<PrebuildRestoreManifest>(read_file(manifest)).value();
    // Entry 0 is a.rsp and entry 1 was b.rsp. After these edits the list reads a.rsp,
    // ../outside.rsp, link.rsp, up/outside.rsp, where the last two are copies of entry 0 and so
    // carry the digest of "-DA".
    hostile.entries[1].relative_path = "../outside.rsp";
    hostile.entries.push_back(hostile.entries[0]);
    hostile.entries.back().relative_path = "link.rsp";
    fs::create_symlink(temp / "outside.rsp", build / "link.rsp");
    hostile.entries.push_back(hostile.entries[0]);
    hostile.entries.back().relative_path = "up/outside.rsp";
    fs::create_directory_symlink(temp.path(), build / "up");
    write_file(temp / "outside.rsp", "-DA");  // the recorded bytes of a.rsp, so only the path refuses it
    write_file(manifest, json::serialize(hostile));
    const FinishedRun refused = restore(manifest, temp.path());
    EXPECT_EQ(refused.exit_code, 0);
    // a.rsp already has its recorded time from the first run, hence unchanged=1. The other three
    // fail for different reasons: a ".." in the path itself, a link as the final component, and a
    // regular file that is reached through a linked folder and resolves outside the root.
    EXPECT_EQ(refused.standard_error,
              "Zarn prebuild restore: restored=0, unchanged=1, skipped=3\n"
              "- ../outside.rsp: unsafe relative path\n"
              "- link.rsp: target is missing or not a regular file\n"
              "- up/outside.rsp: target escapes build root\n");
    // The rewrite above gave outside.rsp a current time, so finding the recorded one here would
    // mean that one of the three paths was followed.
    EXPECT_NE(modified(temp / "outside.rsp").tv_sec, k_recorded_seconds);

    // Changed digests and a cut-off manifest restore nothing and say why.
    auto changed = json::read_document<PrebuildRestoreManifest>(read_file(manifest)).value();
    changed.entries.resize(1);
    // 64 hex digits is the length of a SHA-256 digest, so the entry is well formed and is turned
    // down on comparison with the file.
    changed.entries[0].sha256 = std::string(64, '0');
    // Gives a.rsp a fresh time again, so there is something to restore. Without it the later check
    // that the time differs from the recorded one could not hold, since the first run had put that
    // time back.
    write_file(build / "a.rsp", "-DA");
    write_file(manifest, json::serialize(changed));
    const FinishedRun mismatch = restore(manifest, temp.path());
    EXPECT_EQ(mismatch.standard_error,
              "Zarn prebuild restore: restored=0, unchanged=0, skipped=1\n- a.rsp: content hash changed\n");
    const std::string text = read_file(manifest);
    // Losing the last five characters removes the closing of the JSON document. The full text
    // stays in `text`, because the loop below parses it again.
    write_file(manifest, text.substr(0, text.size() - 5));
    const FinishedRun truncated = restore(manifest, temp.path());
    // A manifest that cannot be read still ends with exit code 0: the helper runs as a build hook,
    // and a failing hook would stop the compile.
    EXPECT_EQ(truncated.exit_code, 0);
    // Only the beginning is compared, as the rest of the line is the parser's own description of
    // the error.
    EXPECT_TRUE(truncated.standard_error.starts_with(
        "Zarn prebuild restore: restored=0, unchanged=0, skipped=0\n- manifest JSON rejected: "))
        << truncated.standard_error;
    EXPECT_NE(modified(build / "a.rsp").tv_sec, k_recorded_seconds);

    // A build root that is no build folder of this user is refused whole, "/" included.
    for (const fs::path& root : {fs::path("/"), temp.path()}) {
        SCOPED_TRACE(root.string());
        auto elsewhere = json::read_document<PrebuildRestoreManifest>(text).value();
        elsewhere.canonical_build_path = fs::canonical(root).string();
        elsewhere.entries.resize(1);
        elsewhere.entries[0].relative_path = "outside.rsp";
        write_file(manifest, json::serialize(elsewhere));
        EXPECT_EQ(restore(manifest, temp.path()).standard_error,
                  fmt::format("Zarn prebuild restore: restored=0, unchanged=0, skipped=0\n- manifest rejected: "
                              "manifest build root {} is not a build folder of this user\n",
                              fs::canonical(root).string()));
    }
    EXPECT_NE(modified(temp / "outside.rsp").tv_sec, k_recorded_seconds);
}

// A platform whose tools are scripts: the compiler logs the write time of the response file it reads,
// and the platform's own prebuild hook writes that response file again on every build.
void make_fixture_platform(const fs::path& root) {
    // The folder names supply the first two parts of the board name: packages/zfix/hardware/zarch
    // matches "zfix:zarch" in k_fqbn, and the "zb." keys in boards.txt supply the third.
    const fs::path platform = root / "packages" / "zfix" / "hardware" / "zarch" / "1.0.0";
    write_tree_file(platform / "boards.txt",
                    "zb.name=Zarn fixture board\nzb.build.core=zcore\nzb.build.board=ZB\n");
    write_tree_file(platform / "cores" / "zcore" / "main.cpp", "int main() { return 0; }\n");
    // Every compile and preprocess recipe passes @{build.path}/zfix.rsp, the file the prebuild
    // hook writes, so each compiler call can log its time. The tool gets the build folder as an
    // extra first argument, which cc.sh takes off before it reads the real ones.
    write_tree_file(platform / "platform.txt", R"(name=Zarn prebuild fixture
version=1.0.0
tools.zfix.cc=/bin/sh "{runtime.platform.path}/tools/cc.sh" "{build.path}"
recipe.hooks.prebuild.1.pattern=/bin/sh "{runtime.platform.path}/tools/hook.sh" "{build.path}/zfix.rsp"
recipe.preproc.macros={tools.zfix.cc} @{build.path}/zfix.rsp -E {includes} "{source_file}" -o "{preprocessed_file_path}"
recipe.c.o.pattern={tools.zfix.cc} @{build.path}/zfix.rsp -c {includes} "{source_file}" -o "{object_file}"
recipe.cpp.o.pattern={tools.zfix.cc} @{build.path}/zfix.rsp -c {includes} "{source_file}" -o "{object_file}"
recipe.S.o.pattern={tools.zfix.cc} @{build.path}/zfix.rsp -c {includes} "{source_file}" -o "{object_file}"
recipe.ar.pattern=/bin/sh "{runtime.platform.path}/tools/touch.sh" "{archive_file_path}" "{object_file}"
recipe.c.combine.pattern=/bin/sh "{runtime.platform.path}/tools/touch.sh" "{build.path}/{build.project_name}.elf" {object_files}
recipe.objcopy.hex.pattern=/bin/sh "{runtime.platform.path}/tools/touch.sh" "{build.path}/{build.project_name}.hex"
recipe.size.pattern=/bin/sh "{runtime.platform.path}/tools/size.sh"
recipe.size.regex=^text\s+([0-9]+)
)");
    // Writing the same bytes each time changes nothing but the write time, which is the case the
    // guard can undo: with other content the digest would no longer match.
    write_tree_file(platform / "tools" / "hook.sh", "printf '%s' '-DZFIX=1' > \"$1\"\n");
    // Creates or empties its first argument and ignores the rest, which is enough for the archive,
    // link and hex steps to leave their output files.
    write_tree_file(platform / "tools" / "touch.sh", ": > \"$1\"\n");
    // Has to match recipe.size.regex in platform.txt, which reads the size 10 out of this line.
    write_tree_file(platform / "tools" / "size.sh", "echo 'text 10'\n");
    // Logs the write time in whole seconds of each @file, one per line, to the parent of the build
    // folder. It then picks out the -o target and the source, the last word that is no option.
    // With -E the source is copied through as its own preprocessed form; otherwise an empty object
    // file is made.
    write_tree_file(platform / "tools" / "cc.sh", R"(build=$1; shift
out=; src=; preprocess=
for argument in "$@"; do
  case "$argument" in
    @*) stat -c %Y "${argument#@}" >> "$build/../compiler-saw.log" ;;
  esac
done
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    -E) preprocess=1 ;;
    -*|@*) ;;
    *) src=$1 ;;
  esac
  shift
done
if [ -n "$preprocess" ]; then cat "$src" > "${out:-/dev/stdout}"; else : > "$out"; fi
)");
}

class GuardedCompile : public ::testing::Test {
protected:
    void SetUp() override {
        make_fixture_platform(m_root);
        write_tree_file(m_temp / "sketch" / "sketch.ino", "void setup() {}\nvoid loop() {}\n");
        // The data folder is the fixture root, so arduino-cli finds the platform there as an
        // installed one. User folder and build cache also lie in the temporary folder, which keeps
        // the test apart from other settings and caches.
        write_file(m_temp / "cli.yaml",
                   fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                               m_root.string(), (m_temp / "user").string(), (m_temp / "cache").string()));
    }

    // One compile of the sketch with the portable-fast profile's build properties, as the pipeline runs it.
    FinishedRun compile(const fs::path& build) {
        std::vector<std::string> arguments{"--config-file",     (m_temp / "cli.yaml").string(),
                                           "compile",           "-b",
                                           std::string(k_fqbn), "--build-path",
                                           build.string()};
        // The properties are asked for anew on each compile, so a helper recorded between two
        // compiles takes effect in the next one.
        for (const auto& [key, value] : engine::build_services::prepare_fast_build_profile(
                 m_root, engine::fqbn::BoardTarget::decode(k_fqbn).value(), CompileProfileKind::portable_fast,
                 CcacheAvailability::unavailable)) {
            arguments.push_back("--build-property");
            arguments.push_back(key + "=" + value);
        }
        arguments.push_back((m_temp / "sketch").string());
        return run_to_end(k_cli, arguments, runtime_folder(m_temp.path()));
    }

    // Builds once, dates the response file back, prepares the guard and builds again: the write times of
    // the response file that the compiler saw in the second build.
    std::vector<std::string> second_build_times(const fs::path& build) {
        const FinishedRun first = compile(build);
        EXPECT_EQ(first.exit_code, 0) << first.standard_output << first.standard_error;
        // The first build had to create the file, and the guard must see the old date to record
        // it. Since the log holds whole seconds, two builds within one second could otherwise look
        // alike.
        set_modified(build / "zfix.rsp", k_recorded_seconds);
        const auto guard = engine::pipeline::prepare_prebuild_restore_guard(
            CompileProfileKind::portable_fast, build, engine::fqbn::BoardTarget::decode(k_fqbn).value(),
            "signature");
        EXPECT_TRUE(guard);
        m_guarded_files = guard ? *guard : std::nullopt;
        // The first build logged to the same file, and its fresh times would mix with those of the
        // second.
        fs::remove(build.parent_path() / "compiler-saw.log");
        m_second = compile(build);
        EXPECT_EQ(m_second.exit_code, 0) << m_second.standard_output << m_second.standard_error;
        std::vector<std::string> times;
        std::string log = read_file(build.parent_path() / "compiler-saw.log");
        // Splits at line feeds: "1577836800\n1577836800\n" gives two entries, with start moving
        // from 0 to 11 to 22. Text after the last line feed would be dropped, but the script ends
        // each entry with one.
        for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
             start = end + 1) {
            times.push_back(log.substr(start, end - start));
        }
        return times;
    }

    // Must stay ahead of m_root, whose initializer uses it.
    TempDir m_temp;
    fs::path m_root = m_temp / "root";
    // Number of files the guard recorded before the second build, or nullopt if it set up nothing.
    std::optional<std::size_t> m_guarded_files;
    FinishedRun m_second;
};

// The half without the guard has to come first, because recording the helper is what switches the
// guard on. The two halves use separate build folders under one parent, so they share the log file
// that is removed before each second build.
TEST_F(GuardedCompile, TheRestoreHookPutsTheResponseFileBackBeforeTheCompilerReadsIt) {
    ZARN_REQUIRE_TOOL("arduino-ctags");
    // Without the guard the platform's hook leaves a fresh write time for the compiler to see.
    const std::vector<std::string> unguarded = second_build_times(build_cache_folder(m_temp.path(), "build"));
    EXPECT_EQ(m_guarded_files, std::nullopt);
    // With an empty list the loop below would pass without having checked a single compiler call.
    ASSERT_FALSE(unguarded.empty());
    for (const std::string& seen : unguarded) {
        EXPECT_NE(seen, std::to_string(k_recorded_seconds));
    }

    // corvane records itself as the helper when it starts; here the test does.
    ASSERT_TRUE(engine::prebuild_restore::record_prebuild_helper_executable(fs::canonical(k_corvane)));
    const fs::path build = build_cache_folder(m_temp.path(), "guarded");
    const std::vector<std::string> guarded = second_build_times(build);
    EXPECT_EQ(m_guarded_files, std::optional<std::size_t>(1));
    ASSERT_FALSE(guarded.empty());
    for (const std::string& seen : guarded) {
        EXPECT_EQ(seen, std::to_string(k_recorded_seconds));
    }
    // The restore puts back the time and leaves the content the hook wrote.
    EXPECT_EQ(read_file(build / "zfix.rsp"), "-DZFIX=1");
    // Both streams are searched together, so it does not matter on which of them arduino-cli
    // passes the hook's line on.
    EXPECT_NE((m_second.standard_output + m_second.standard_error).find("restored=1, unchanged=0, skipped=0"),
              std::string::npos)
        << m_second.standard_output << m_second.standard_error;
}

}  // namespace
}  // namespace zarn::testing
