/*
 * Runs the ESP32 relink against temporary trees and shell-script tools, checking exact error texts
 * as well as results. One plain test covers how a recorded compiler token is resolved; the others
 * share a fixture holding a small retained build with one library, A. Replay tests first snapshot
 * evidence of that build, then derive a plan from the snapshot, run it with new sketch code and
 * look at the files left behind. The snapshot has to come before the edit under test, because it
 * is the baseline that the replay compares with. The last two tests call the evidence collectors
 * directly, without running a relink.
 */
#include "engine/native_relink/esp32/sketch_only_relink.hpp"

#include <gtest/gtest.h>

#include "engine/native_relink/esp32/evidence_inputs.hpp"
#include "engine/native_relink/esp32/evidence_summary.hpp"
#include "engine/native_relink/esp32/release_build_fixture_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;

// A recorded compile command whose compiler is a ccache shim runs the real compiler it stands for.
TEST(ResolveEsp32CompileArgv, AShimBelowTheToolchainBecomesTheRealCompilerAndAnyOtherTokenStays) {
    const testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    // The trailing slash matters: the property value is joined directly with the tool name, so a
    // missing one would give "binriscv32-g++".
    const std::string real = (dir.path() / "xtensa" / "bin").string() + "/";
    testing::write_tree_file(real + "riscv32-g++", "");
    // Only the .exe name exists for this tool, so resolving the shim has to try the plain name and
    // then the suffixed one.
    testing::write_tree_file(real + "only-exe-g++.exe", "");
    // The value carries its own quotes, yet the expected paths have none: they must be stripped
    // before the value serves as a directory.
    const platform_config::PlatformPropertyMap properties = {{"compiler.path", "\"" + real + "\""}};
    const std::string shims = (root / "bin" / "ccache").string();
    struct Case {
        std::string token;
        std::string expected;  // the first argument afterwards, or the error text
        bool resolves;
    };
    // No file is ever created below root, so a shim is recognised by its path alone. The third
    // token lies outside the shim folder and must come back unchanged, quotes included.
    const std::vector<Case> cases = {
        {shims + "/riscv32-g++", real + "riscv32-g++", true},
        {shims + "/only-exe-g++", real + "only-exe-g++.exe", true},
        {"\"" + real + "riscv32-g++\"", "\"" + real + "riscv32-g++\"", true},
        {shims + "/missing-g++",
         "ESP32 NativeRelink cannot resolve the real compiler behind shim " + shims +
             "/missing-g++: " + real + "missing-g++",
         false},
        {"\"\"", "ESP32 NativeRelink sketch entry has no argv-form compile command", false},
    };
    for (const Case& c : cases) {
        // The two trailing arguments show that only the first token is rewritten and the rest keep
        // their order.
        const auto resolved = resolve_esp32_compile_argv(root, properties, {c.token, "-c", "unit.cpp"});
        ASSERT_EQ(resolved.has_value(), c.resolves) << c.token;
        if (c.resolves) {
            EXPECT_EQ(*resolved, (std::vector<std::string>{c.expected, "-c", "unit.cpp"})) << c.token;
        } else {
            EXPECT_EQ(resolved.error().message, c.expected);
        }
    }
}

// The image and size tools of the fixture platform, writing the ESP32 layout from the ELF.
constexpr std::string_view k_image_tool = R"sh(#!/bin/sh
case "$1" in
  bootloader) printf 'regenerated-bootloader\n' > "$2" ;;
  partitions) { echo standin-partitions; cat "$2"; } > "$3" ;;
  app) { head -c 176 /dev/zero; sha256sum "$2" | cut -c1-64; } > "$3" ;;
  merged) cat "$2/$3.bootloader.bin" "$2/$3.partitions.bin" "$4" "$2/$3.bin" > "$2/$3.merged.bin" ;;
  flash_args) printf -- '0x0 %s.bootloader.bin\n0x8000 %s.partitions.bin\n0xe000 %s\n0x10000 %s.bin\n' "$3" "$3" "$4" "$3" > "$2/flash_args" ;;
esac
)sh";

// The output has the shape the plan's size regexes expect: an ELF of 300 bytes prints "text 300",
// from which the first regex captures 300. The data figure is fixed.
constexpr std::string_view k_size_tool = R"sh(#!/bin/sh
echo "text $(wc -c < "$1")"
echo "data 16"
)sh";

// The library replay route on a fixture Release build of stand-in tools: they prove the route, not a
// toolchain.
class FixtureLibraryReplayRoute : public testing::Esp32FixtureReleaseBuild {
protected:
    // The meta folder is created without a manifest in it, so a manifest found there later can
    // only come from a relink that committed one.
    FixtureLibraryReplayRoute() {
        testing::write_tool(m_root / "tools/bin/standin-image", k_image_tool);
        testing::write_tool(m_root / "tools/bin/standin-size", k_size_tool);
        testing::write_tree_file(m_root / "platform/boot_app0.bin", "boot\n");
        testing::write_tree_file(m_root / "project/s.ino", "void setup() {}\n");
        fs::create_directories(m_root / "meta");
    }

    fs::path manifest_path() const { return m_root / "meta/esp32_library_relink.json"; }

    // Assembles a library replay plan by hand, bypassing the checks that normally produce one. The
    // argument supplies both the evidence baseline and the link command, so the two cannot
    // disagree.
    Esp32NativeRelinkPlan plan(const documents::Esp32LibraryRelinkManifest& committed) const {
        const std::string b = build().string();
        const std::string tools = (m_root / "tools/bin").string();
        Esp32NativeRelinkPlan plan;
        // These two figures reappear in the outcome's log as prepareTotal=1ms and
        // prepareCapture=0ms.
        plan.prepare_total_ms = 1;
        plan.prepare_capture_ms = 0;
        plan.root_sketch = m_root / "project/s.ino";
        plan.library_evidence = Esp32LibraryEvidenceInputs{identity(), manifest_path()};
        plan.library_manifest = committed;
        // The merged recipe concatenates the bootloader, partitions and app images, so those must
        // exist before it runs. The app image embeds the ELF's SHA-256, so it changes whenever the
        // ELF does. No link recipe is listed, which leaves the sealed command as the only source
        // for the link.
        plan.release_properties = {
            {"recipe.hooks.prebuild.4.pattern", tools + "/standin-image bootloader " + b + "/s.bootloader.bin"},
            {"recipe.objcopy.partitions.bin.pattern", tools + "/standin-image partitions " + b + "/partitions.csv " + b + "/s.partitions.bin"},
            {"recipe.objcopy.bin.pattern", tools + "/standin-image app " + b + "/s.elf " + b + "/s.bin"},
            {"recipe.hooks.objcopy.postobjcopy.3.pattern", tools + "/standin-image merged " + b + " s " + (m_root / "platform/boot_app0.bin").string()},
            {"recipe.hooks.objcopy.postobjcopy.4.pattern", tools + "/standin-image flash_args " + b + " s boot_app0.bin"},
            {"recipe.size.pattern", tools + "/standin-size " + b + "/s.elf"},
            {"recipe.size.regex", "^text\\s+([0-9]+)"},
            {"recipe.size.regex.data", "^data\\s+([0-9]+)"},
        };
        plan.project_name = "s";
        // The response file and the source are given relative to the build directory, which is
        // therefore the entry's directory; the object path is absolute.
        plan.sketch_entry = {b, {tools + "/standin-g++", "@flags.rsp", "-c", "sketch/s.ino.cpp", "-o", b + "/sketch/s.ino.cpp.o"},
                             "", "sketch/s.ino.cpp", std::nullopt};
        // The compiler here is no ccache shim, so the recorded arguments serve as they are.
        plan.compile_argv = plan.sketch_entry.arguments;
        plan.link_order = identity().ordered_link_inputs;
        const auto& link = committed.native_link;
        plan.sealed_link = Esp32SealedLinkCommand{fs::path(link.working_directory), fs::path(link.executable.path), link.argv};
        return plan;
    }

    // Progress gets an empty lambda and not an empty std::function, since calling the latter would
    // throw.
    Result<Esp32NativeRelinkOutcome> relink(const Esp32NativeRelinkPlan& plan, std::string_view code) const {
        return run_esp32_native_relink(code, fqbn::BoardTarget::decode("esp32:esp32:esp32c6").value(),
                                       build(), plan, [](float, std::string_view) {}, {});
    }

    // Resolves the evidence of the build as it stands now and returns it in memory; nothing is
    // written to manifest_path(). Call it before changing any source, or the change becomes part
    // of the baseline.
    documents::Esp32LibraryRelinkManifest committed() const {
        auto manifest = resolve_evidence_from_ccdb(identity());
        EXPECT_TRUE(manifest.has_value()) << manifest.error().text();
        return *manifest;
    }
};

TEST_F(FixtureLibraryReplayRoute, ASketchEditLinksTheSealedLibraryObjectsAndCommitsFreshEvidence) {
    const documents::Esp32LibraryRelinkManifest before = committed();
    // Taken before the relink for the comparison at the end: a rerun of the bootloader recipe
    // would replace the content with "regenerated-bootloader".
    const std::string bootloader = zarn::testing::read_file(build() / "s.bootloader.bin");
    auto outcome = relink(plan(before), "#include <A.h>\nvoid setup() { a(); }\nvoid loop() {}\n");
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_TRUE(outcome->library_manifest_sha256.has_value());
    const std::string committed_bytes = zarn::testing::read_file(manifest_path());
    // Loading with the returned hash ties the outcome to the bytes on disk.
    auto reloaded = load_esp32_library_manifest(manifest_path(), *outcome->library_manifest_sha256);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
    // Only the sketch was edited, so its source hash must move while the library units stay equal
    // to the baseline.
    EXPECT_NE(reloaded->sketch.source.sha256, before.sketch.source.sha256);
    EXPECT_EQ(reloaded->library_units, before.library_units);
    EXPECT_NE(outcome->log.find("[DIAG] ESP32 library NativeRelink evidence: {"), std::string::npos);
    EXPECT_NE(outcome->log.find("[Timing DIAG] ESP32 NativeRelink evidence prepareTotal=1ms prepareCapture=0ms"),
              std::string::npos);
    // The ELF holds the sketch object then the library object, as the sealed group orders them.
    const std::string elf = zarn::testing::read_file(build() / "s.elf");
    EXPECT_LT(elf.find("void setup() { a(); }"), elf.find("object of A.cpp"));
    // Both images of the previous build stood, so their recipes did not run again.
    EXPECT_EQ(zarn::testing::read_file(build() / "s.bootloader.bin"), bootloader);
    // With project name s, the last line the tool writes here is "0x10000 s.bin".
    EXPECT_NE(zarn::testing::read_file(build() / "flash_args").find("s.bin"), std::string::npos);
}

TEST_F(FixtureLibraryReplayRoute, AChangedLibraryOrAnIncompletePlanCommitsNothing) {
    const documents::Esp32LibraryRelinkManifest before = committed();
    // Edited after the snapshot, so the library source no longer matches what the manifest
    // recorded.
    testing::write_tree_file(m_root / "lib/A/src/A.cpp", "int a() { return 2; }\n");
    auto changed = relink(plan(before), "void setup() {}\n");
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message,
              "EvidenceMismatch: immutable ESP32 library/Core/link evidence changed during sketch replay");
    // The manifest is committed last, so a replay that fails on evidence must leave none behind.
    EXPECT_FALSE(fs::exists(manifest_path()));

    // The library source is still the changed one, yet the error below is about the plan:
    // completeness is checked before evidence is compared.
    Esp32NativeRelinkPlan incomplete = plan(before);
    incomplete.sealed_link.reset();
    EXPECT_EQ(relink(incomplete, "void setup() {}\n").error().message,
              "ESP32 NativeRelink library evidence plan is incomplete");
}

// Each refusal isolates one rule by varying the selected folders, the headers or the library's
// properties. A selected src folder is reported as its library root, lib/A, and Arduino.h adds no
// root of its own.
TEST_F(FixtureLibraryReplayRoute, TheLibraryClosureIsWhatTheDatabaseAndTheSketchHeadersProve) {
    const std::vector<fs::path> selected{m_root / "lib/A/src"};
    auto closure = collect_esp32_library_relink_inputs(build(), m_root / "platform", selected, {"A.h", "Arduino.h"});
    ASSERT_TRUE(closure.has_value()) << closure.error().message;
    EXPECT_EQ(*closure, (std::vector<fs::path>{m_root / "lib/A"}));

    // Header names are compared in lower case, hence b.h in the message for B.h.
    EXPECT_EQ(collect_esp32_library_relink_inputs(build(), m_root / "platform", selected, {"B.h"}).error().message,
              "NativeRelink header 'b.h' must have exactly one explicit/Core library provider (observed 0)");
    // With nothing selected, A.cpp is still in the compile database but no root covers it, so the
    // call fails even though no header is asked for.
    EXPECT_EQ(collect_esp32_library_relink_inputs(build(), m_root / "platform", {}, {}).error().message,
              "NativeRelink CCDB library source is outside an explicit/Core library root: " +
                  (m_root / "lib/A/src/A.cpp").string());
    // Written last because it would make the earlier calls fail too. The version constraint is cut
    // from the dependency, leaving the name Missing to look up.
    testing::write_tree_file(m_root / "lib/A/library.properties", "name=A\ndepends=Missing (>=1.0)\n");
    EXPECT_EQ(collect_esp32_library_relink_inputs(build(), m_root / "platform", selected, {}).error().message,
              "NativeRelink declared dependency 'Missing' must have one explicit/Core provider (observed 0)");
}

TEST_F(FixtureLibraryReplayRoute, EvidenceInputsNeedTheManagedFolders) {
    const Esp32LibraryBuildFacts facts{fqbn::BoardTarget::decode("esp32:esp32:esp32c6").value(), "signature",
                                       "toolchain", std::string(64, 'c'), "s"};
    Esp32LibraryBuildFolders folders{m_root / "toolchain", m_root / "platform", build(), m_root / "project",
                                     m_root / "cli-cwd-v1"};
    // Created up front so that the tools folder is the one still absent in the first call.
    fs::create_directories(m_root / "cli-cwd-v1");
    const std::vector<fs::path> selected{m_root / "lib/A/src"};
    const Esp32NativeLinkInputs link{build(), identity().native_link_argv, identity().ordered_link_inputs};
    EXPECT_EQ(collect_esp32_library_evidence(facts, folders, selected, {"A.h"}, link, manifest_path()).error().message,
              "managed evidence directory is unavailable: " + (m_root / "toolchain/packages/esp32/tools").string());
    // The collector reports an absent folder and does not create it. This is the only change
    // between the two calls, so it alone turns the failure into success.
    fs::create_directories(m_root / "toolchain/packages/esp32/tools");
    auto inputs = collect_esp32_library_evidence(facts, folders, selected, {"A.h"}, link, manifest_path());
    ASSERT_TRUE(inputs.has_value()) << inputs.error().message;
    EXPECT_EQ(inputs->identity.library_roots, (std::vector<fs::path>{m_root / "lib/A"}));
    EXPECT_EQ(inputs->identity.working_roots.size(), 5U);
    EXPECT_EQ(inputs->identity.native_link_response_roots.size(), 4U);
    EXPECT_EQ(inputs->manifest_path, manifest_path());
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
