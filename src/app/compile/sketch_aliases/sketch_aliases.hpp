#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/compile_sketch_alias.hpp"
#include "arduino_client/streaming/output_pumps.hpp"
#include "base/runtime/poison_mutex.hpp"

// Which file in the build cache is a faithful copy of the sketch a run compiles, found in the
// compiler's diagnostics, so that the UI may map diagnostics naming it back onto blocks.
namespace zarn::app::compile {

inline constexpr std::string_view k_compile_sketch_alias_event = "compile-sketch-alias";
// Largest sketch source and candidate file that are compared.
inline constexpr std::uint64_t k_sketch_alias_max_bytes = 8'388'608;

// Trust of one run: none, then one trusted file, then revoked for good.
struct SketchAliasTracker {
    std::string run_id;
    std::string source;
    std::string source_sha256;
    std::filesystem::path build_root;  // the build cache every trusted file lies in
    std::optional<std::string> trusted_path_sha256;
    bool revoked = false;
};

using SharedSketchAliasTracker = std::shared_ptr<runtime::PoisonMutex<SketchAliasTracker>>;

// A tracker for a run's source with nothing trusted yet.
SketchAliasTracker new_sketch_alias_tracker(std::string run_id, std::string source,
                                            std::filesystem::path build_root);

// One diagnostic line: a "trusted" record when it names, for the first time, a sketch copy below the
// build root whose content is the run's source; a "revoked" record when it names a second, different
// one. Anything else (no diagnostic, a link, a different layout or content) yields nothing.
std::optional<records::CompileSketchAlias> parse_compile_alias_lines(SketchAliasTracker& tracker,
                                                                     std::string_view line);

// Runs each line of `text` through the tracker and emits "compile-sketch-alias" for each record.
// Without a tracker, or with a damaged one, nothing happens.
void collect_build_output_lines(const arduino_client::streaming::EventEmitter& emit,
                                const SharedSketchAliasTracker& tracker, std::string_view text);

// The components after "v9" of a session sketch: ["sessions", key, "source", "sketch", "sketch.ino"],
// optionally preceded by an identifier of 1 to 64 letters, digits or "-"; the key is 64 hex digits.
bool is_v9_session_sketch_path(const std::vector<std::string>& components);

// The source without leading byte-order marks and with CR LF as LF equals the content.
bool matches_normalised_source(std::string_view content, std::string_view source);

}  // namespace zarn::app::compile
