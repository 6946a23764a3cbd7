/*
 * Pins the order, error kind and exact message of each refusal the table provokes in
 * check_samd_manifest. Each row takes a new valid sample, breaks it in one respect and compares
 * the whole error, so a reworded message fails the test just as a wrong kind does. A last part
 * covers path spellings that must still be accepted.
 */
#include "engine/native_relink/samd/manifest_check.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "engine/native_relink/samd/manifest_samples_for_tests.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

using documents::SamdNativeRelinkManifest;
using Kind = SamdNativeRelinkErrorKind;

TEST(SamdManifestContract, FirstViolationWins) {
    // The untouched sample has to pass first; otherwise a row could be refused for a fault it did
    // not introduce.
    const auto valid = check_samd_manifest(sample_samd_manifest());
    ASSERT_TRUE(valid) << valid.error().message;

    const std::string contract = "manifest does not name the isolated SAMD Release Phase 1 contract";
    const std::string shape = "manifest is not single sketch + fixed variant + core.a + CMSIS";
    struct Case {
        std::string name;
        std::function<void(SamdNativeRelinkManifest&)> change;
        SamdNativeRelinkError error;
    };
    // The rows follow the order of the checks, from access binding to resource evidence. Rows that
    // share a kind are told apart by their message.
    const std::vector<Case> cases{
        {"foreign board",
         [](auto& m) { m.access.canonical_fqbn = "arduino:avr:uno"; },
         {Kind::InvalidAccessKey, "SAMD access binding is incomplete or outside the Release capability"}},
        {"schema 2", [](auto& m) { m.schema_version = 2; }, {Kind::InvalidManifest, contract}},
        {"upper-case project suffix",
         [](auto& m) { m.project_name = "Blink.INO"; },
         {Kind::InvalidManifest, contract}},
        {"upper-case digest",
         [](auto& m) { m.source.raw_sha256 = std::string(64, 'B'); },
         {Kind::InvalidManifest, contract}},
        {"relative build dir",
         [](auto& m) { m.canonical_build_dir = "b"; },
         {Kind::InvalidPath, "path is not absolute: b"}},
        {"one entry",
         [](auto& m) {
             // Both counts change so that the sum still holds, 1 == 0 + 1; it is the lower bound
             // of two entries that refuses this row.
             m.graph.ccdb_entry_count = 1;
             m.graph.ccdb_core_entry_count = 0;
         },
         {Kind::UnsupportedCapabilityGraph, shape}},
        {"empty identity",
         [](auto& m) { m.outputs.map.size = 0; },
         {Kind::InvalidManifest, "malformed build file identity"}},
        {"slash-direction repeat",
         [](auto& m) { m.outputs.bin.relative_path = "core\\core.a"; },
         {Kind::InvalidManifest, "manifest repeats a build file identity"}},
        {"external traversal",
         [](auto& m) { m.graph.linker_script.canonical_path = "/t/../x.ld"; },
         {Kind::InvalidPath, "path contains parent traversal: /t/../x.ld"}},
        {"external digest",
         [](auto& m) { m.graph.cmsis_archive.sha256 = "x"; },
         {Kind::InvalidManifest, "malformed external file identity"}},
        {"repeated role",
         [](auto& m) { m.graph.commands[1].role = m.graph.commands[0].role; },
         {Kind::InvalidManifest, "manifest command identities are duplicated or malformed"}},
        {"resource evidence",
         [](auto& m) { m.outputs.resource.evidence_sha256 = ""; },
         {Kind::ExecutionFailed, "resource evidence is not a SHA-256"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new sample for each row keeps one row's damage out of the next.
        SamdNativeRelinkManifest manifest = sample_samd_manifest();
        row.change(manifest);
        const auto checked = check_samd_manifest(manifest);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), row.error);
    }
    // The variant object written with a backslash is the same path; letter case makes another one.
    SamdNativeRelinkManifest variant = sample_samd_manifest();
    // This passes two comparisons that use the slash form: the fixed object's expected path and
    // the search for repeated build files.
    variant.graph.fixed_objects[0].relative_path = "core\\variant.cpp.o";
    // The sample's core archive is "core/core.a", so this row would be a repeat if letter case
    // were folded.
    variant.outputs.bin.relative_path = "CORE/core.a";
    EXPECT_TRUE(check_samd_manifest(variant));
    EXPECT_EQ(display_text({Kind::InvalidManifest, "x"}), "InvalidManifest: x");
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
