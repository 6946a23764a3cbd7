#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/state_files.hpp"

// Proves that a sketch compiles the same without the Arduino CLI's generated prototypes: a restricted
// C++ subset, one literal Arduino.h include, setup and loop defined, no call before its callee.
namespace zarn::engine::native_relink::avr {

struct SketchTranslationAnalysis {
    std::string source_sha256;
    std::vector<std::string> defined_functions;  // ascending byte order
    std::string analyzer_id;                     // "direct-cpp-no-auto-prototypes-v1"
};

struct SketchTranslationMode {
    std::string contract;  // the manifest's translationContract
    bool prepend_arduino_header = false;
};

GateResult<SketchTranslationAnalysis> analyze_sketch_translation(std::string_view text);

// The translation contract of the sketch; `library_mode` when the baseline admits library roots.
GateResult<SketchTranslationMode> select_sketch_translation_mode(
    std::string_view sketch, const documents::NativeRelinkIncludeManifest& includes, bool library_mode);

// A library graph transition admits a conditional include graph only as the audited MsTimer2
// scaffold of an exact MsTimer2.h include set, followed by plain sketch code without further
// preprocessing that translates without generated prototypes.
GateResult<void> check_mstimer2_scaffold(std::string_view sketch,
                                         const documents::NativeRelinkIncludeManifest& includes);

// The text the direct compile receives: the optional Arduino.h include, a #line directive naming the
// root sketch, then the sketch unchanged.
GateResult<std::string> build_sketch_translation_unit(std::string_view sketch,
                                                      const std::filesystem::path& canonical_root_sketch,
                                                      const documents::NativeRelinkIncludeManifest& includes,
                                                      bool library_mode);

}  // namespace zarn::engine::native_relink::avr
