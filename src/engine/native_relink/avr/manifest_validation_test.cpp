/*
 * Checks the manifest contract and the path text rules with one table of damaged manifests and two
 * lists of path texts. Each table row starts from a fresh sample, applies its own change and names
 * the exact error expected, so a row fails both when the damage is accepted and when another check
 * answers first. The library rows first turn the plain sample into a valid library manifest, which
 * leaves the row's own change as the only thing to refuse.
 */
#include "engine/native_relink/avr/manifest_validation.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "engine/native_relink/avr/manifest_samples_for_tests.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

using documents::NativeRelinkManifest;

// One library root with one object.
void add_library(NativeRelinkManifest& manifest) {
    manifest.capability_class = "avr-release-bounded-library-objects-plus-single-sketch-v1";
    // This contract must agree with the presence of libraries: the table below sets the same text
    // on a manifest without libraries and expects a refusal.
    manifest.translation_contract = "direct-cpp-explicit-library-includes-v1";
    manifest.include_analysis.headers = {"arduino.h", "servo.h"};
    // The lists are assigned, not appended to, so a second call on the same manifest gives the
    // same state again. The object count of 1 must match the single object set next; the "count
    // mismatch" row raises it to 2 and is refused.
    manifest.library_roots = {{"/libs/Servo", k_sample_sha, 1}};
    manifest.library_objects = {{0, "src/Servo.cpp", sample_file_identity("libraries/Servo/Servo.cpp.o"),
                                 sample_file_identity("libraries/Servo/Servo.cpp.d"), k_sample_sha}};
    manifest.ccdb.non_core_non_sketch_entry_count = 1;
}

TEST(NativeRelinkManifestContract, FirstViolationWins) {
    // Both starting points have to pass before the table runs. Otherwise a refusal there could
    // come from the sample and not from the row's change.
    const auto plain = validate_native_relink_manifest(sample_native_relink_manifest());
    ASSERT_TRUE(plain) << plain.error().detail;
    NativeRelinkManifest with_library = sample_native_relink_manifest();
    add_library(with_library);
    ASSERT_TRUE(validate_native_relink_manifest(with_library));

    // Several rows share this text: it answers for the schema version, the number of roots and the
    // agreement between contract, roots and objects.
    const std::string header = "manifest header does not name the AVR Release compile-only v2 contract";
    const std::string capability = "manifest does not preserve the single-sketch AVR Release capability";
    struct Case {
        std::string name;
        std::function<void(NativeRelinkManifest&)> change;
        NativeRelinkGateError error;
    };
    const std::vector<Case> cases{
        {"object without root",
         [](auto& m) {
             add_library(m);
             m.library_roots.clear();
         },
         {NativeRelinkGateCode::InvalidManifest, header}},
        {"nine roots",
         [](auto& m) {
             add_library(m);
             // Fills the list with eight copies of the first root, nine in all. These are
             // duplicates too, yet the header refusal is expected and not the duplicate one, so
             // the number of roots must be judged before their identities.
             m.library_roots.resize(9, m.library_roots.front());
         },
         {NativeRelinkGateCode::InvalidManifest, header}},
        {"library contract without libraries",
         [](auto& m) { m.translation_contract = "direct-cpp-explicit-library-includes-v1"; },
         {NativeRelinkGateCode::InvalidManifest, header}},
        {"schema 2", [](auto& m) { m.schema_version = 2; }, {NativeRelinkGateCode::InvalidManifest, header}},
        {"blank key",
         [](auto& m) { m.authorization_key = " "; },
         {NativeRelinkGateCode::InvalidManifest, "manifest authorization key is empty"}},
        {"upper-case key",
         [](auto& m) { m.authorization_key = std::string(63, 'a') + "A"; },
         {NativeRelinkGateCode::InvalidManifest, "manifest authorization key is not a lowercase SHA-256"}},
        {"relative build dir",
         [](auto& m) { m.canonical_build_dir = "b/uno"; },
         {NativeRelinkGateCode::InvalidPath, "path is not absolute: b/uno"}},
        {"project traversal",
         [](auto& m) { m.canonical_project_dir = "/p/../x"; },
         {NativeRelinkGateCode::InvalidPath, "path contains parent traversal: /p/../x"}},
        {"project name",
         [](auto& m) { m.project_name = "Blink.INO"; },
         {NativeRelinkGateCode::InvalidManifest, "manifest project name is not a single .ino file name"}},
        {"capital Core",
         [](auto& m) { m.core_archive.relative_path = "Core/core.a"; },
         {NativeRelinkGateCode::InvalidManifest, capability}},
        {"headers",
         [](auto& m) { m.include_analysis.headers = {"wire.h"}; },
         {NativeRelinkGateCode::InvalidManifest, capability}},
        {"unsafe backup",
         [](auto& m) { m.last_source.backup_relative_path = "../backup.ino"; },
         {NativeRelinkGateCode::InvalidManifest, "manifest source backup path is not a safe relative path"}},
        {"duplicated root",
         [](auto& m) {
             add_library(m);
             // As raw text this differs from "/libs/Servo"; with the backslash turned into "/" the
             // two are equal, so the row fails if roots are compared unconverted. Its count of 0
             // is correct, since no object belongs to it, and keeps the count check from being the
             // reason.
             m.library_roots.push_back({"/libs\\Servo", k_sample_sha, 0});
         },
         {NativeRelinkGateCode::InvalidManifest, "library root identity is malformed or duplicated"}},
        {"object outside libraries",
         [](auto& m) {
             add_library(m);
             // The path is relative and safe in itself, so the refusal has to come from its place
             // outside "libraries/".
             m.library_objects[0].object.relative_path = "core/x.o";
         },
         {NativeRelinkGateCode::InvalidManifest,
          "library object identity is malformed, unsafe, or duplicated"}},
        {"count mismatch",
         [](auto& m) {
             add_library(m);
             m.library_roots[0].object_count = 2;
         },
         {NativeRelinkGateCode::InvalidManifest,
          "library root object counts do not match the ordered object graph"}},
        {"empty eep",
         [](auto& m) { m.outputs.eep.size = 0; },
         {NativeRelinkGateCode::InvalidManifest, "manifest contains an empty required file identity"}},
        {"repeated artifact",
         [](auto& m) { m.outputs.artifacts.push_back(sample_file_identity("Blink.ino.hex")); },
         {NativeRelinkGateCode::InvalidManifest,
          "manifest artifact identities are empty, unsafe, or duplicated"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new sample for each row keeps one row's damage out of the next.
        NativeRelinkManifest manifest = sample_native_relink_manifest();
        row.change(manifest);
        const auto checked = validate_native_relink_manifest(manifest);
        // Must come before the next line, because `error()` may only be read from a result that
        // holds an error. A failure here ends the whole test, and the remaining rows do not run.
        ASSERT_FALSE(checked);
        // Compares code and detail text together, so rewording a message in the validator also
        // needs a change in this table.
        EXPECT_EQ(checked.error(), row.error);
    }
    // A backslash in the core archive path is the same path; a root with no objects is accepted.
    NativeRelinkManifest backslash = sample_native_relink_manifest();
    backslash.core_archive.relative_path = "core\\core.a";
    EXPECT_TRUE(validate_native_relink_manifest(backslash));
    add_library(with_library);
    // The new root is added without objects and with a count of 0, so the counts still match the
    // object list.
    with_library.library_roots.push_back({"/libs/Other", k_sample_sha, 0});
    EXPECT_TRUE(validate_native_relink_manifest(with_library));
}

TEST(NativeRelinkPaths, SafeRelativePathsAndKeys) {
    // Empty and "." components pass in the middle of a path, and a backslash separates like a
    // slash. A leading "." is refused in the list below.
    for (const std::string_view safe : {"core/core.a", "a/./b", "a//b", "libraries\\X\\x.o", ".hidden/x"}) {
        EXPECT_TRUE(is_safe_relative_path(safe)) << safe;
    }
    // "C:x" has no slash but is relative to a drive on Windows. The last text ends in U+0085, a
    // control character that takes two bytes in UTF-8, so a test for bytes below 0x20 alone would
    // let it through.
    for (const std::string_view unsafe :
         {"", " ", "/abs", "\\abs", "C:x", "./a", "a/../b", "..", "a\tb", "a/\xc2\x85"}) {
        EXPECT_FALSE(is_safe_relative_path(unsafe)) << unsafe;
    }
    EXPECT_EQ(native_relink_path_key("\\\\?\\C:\\Work\\Build"), "C:/Work/Build");
    // The longer UNC prefix has to be recognised before the plain verbatim one; stripping only the
    // latter would leave "UNC/srv/share".
    EXPECT_EQ(native_relink_path_key("\\\\?\\UNC\\srv\\share"), "//srv/share");
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
