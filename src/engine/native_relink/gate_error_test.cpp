/*
 * Pins the exact text that a NativeRelink gate error turns into. One test walks a table of codes
 * through gate_error_to_error and expects the name of the code, a colon, a space and the detail.
 * The other covers an empty detail and the quoted form that diagnostic_text gives.
 */
#include "engine/native_relink/gate_error.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace zarn::engine::native_relink {
namespace {

using Code = NativeRelinkGateCode;

TEST(NativeRelinkGateError, EveryCodePrintsUnderItsName) {
    // The table is written by hand, so a code added to the enum is not checked until it gets a row
    // here.
    const std::pair<Code, const char*> cases[] = {
        {Code::InvalidManifest, "InvalidManifest"},
        {Code::InvalidPath, "InvalidPath"},
        {Code::UnsafeFilesystemEntry, "UnsafeFilesystemEntry"},
        {Code::MissingFile, "MissingFile"},
        {Code::EmptyFile, "EmptyFile"},
        {Code::UnsupportedCommand, "UnsupportedCommand"},
        {Code::UnresolvedProperty, "UnresolvedProperty"},
        {Code::ToolOutsideManagedRoot, "ToolOutsideManagedRoot"},
        {Code::CcdbEmpty, "CcdbEmpty"},
        {Code::CcdbAmbiguous, "CcdbAmbiguous"},
        {Code::CcdbUnsupportedEntry, "CcdbUnsupportedEntry"},
        {Code::CcdbResponseFileUnsupported, "CcdbResponseFileUnsupported"},
        {Code::CcdbOutputOutsideBuild, "CcdbOutputOutsideBuild"},
        {Code::MissingSketchEntry, "MissingSketchEntry"},
        {Code::MultipleSketchEntries, "MultipleSketchEntries"},
        {Code::NonCoreObject, "NonCoreObject"},
        {Code::OptimizationMismatch, "OptimizationMismatch"},
        {Code::LtoMismatch, "LtoMismatch"},
        {Code::RecipeMismatch, "RecipeMismatch"},
        {Code::Cancelled, "Cancelled"},
        {Code::ExecutionFailed, "ExecutionFailed"},
        {Code::DirtyBuild, "DirtyBuild"},
        {Code::TranslationUnsupported, "TranslationUnsupported"},
        {Code::TranslationMalformed, "TranslationMalformed"},
        {Code::AutomaticPrototypeRequired, "AutomaticPrototypeRequired"},
    };
    for (const auto& [code, name] : cases) {
        // With the detail "x", Code::LtoMismatch has to read "LtoMismatch: x".
        EXPECT_EQ(gate_error_to_error({code, "x"}).message, std::string(name) + ": x");
    }
}

TEST(NativeRelinkGateError, PlainAndDiagnosticTexts) {
    // An empty detail still keeps the colon and the space after the name.
    EXPECT_EQ(gate_error_to_error({Code::CcdbAmbiguous, ""}).message, "CcdbAmbiguous: ");
    EXPECT_EQ(gate_error_to_error({Code::CcdbAmbiguous, "2 entries for sketch.ino.cpp"}).message,
              "CcdbAmbiguous: 2 entries for sketch.ino.cpp");
    // The expected text is a raw string, so its backslashes are real characters: each quote in the
    // detail gains a backslash, and the one newline byte becomes a backslash and an n.
    EXPECT_EQ(diagnostic_text({Code::MissingFile, "core \"a.o\"\n"}),
              R"(NativeRelinkGateError { code: MissingFile, detail: "core \"a.o\"\n" })");
}

}  // namespace
}  // namespace zarn::engine::native_relink
