/*
 * Turns what a finished compile left behind into text. The library functions run in a fixed order:
 * `arduino_library_texts` gives a sorted list, which `custom_library_texts` searches to tell the
 * remaining folders apart. Those lists and the paths from `list_firmware_artifacts` are the kind
 * of input `foreground_report_text` lays out through a `ForegroundReport`.
 * `summarize_compile_route` stands apart and works from a build log observation alone. The
 * functions share no state.
 */
#include "app/compile/compile_command/compile_report.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;

// Judges by the name alone, and by its last extension: "b.ino.ELF" counts through ".elf", while
// "b.ino.cpp.o" is seen as ".o" and does not. Whether the path is a file at all is for the caller
// to check.
bool is_firmware_file(const fs::path& path) {
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    return extension == ".hex" || extension == ".bin" || extension == ".uf2" || extension == ".elf";
}

// "<heading> (<n>):" and one "<prefix><item>" line per item, or "<heading>: (none)".
void append_list(std::string& out, std::string_view heading, std::string_view prefix,
                 const std::vector<std::string>& items) {
    if (items.empty()) {
        out += fmt::format("{}: (none)\n", heading);
        return;
    }
    out += fmt::format("{} ({}):\n", heading, items.size());
    for (const std::string& item : items) {
        out += fmt::format("{}{}\n", prefix, item);
    }
}

}  // namespace

std::string summarize_compile_route(const BuildLogObservation& observation) {
    std::string facts;
    // Writes into `facts` by reference and ends each line itself, so callers pass text without a
    // newline. The order of the calls is the order of the lines in the summary, whatever order the
    // log had them in.
    const auto fact = [&facts](bool noted, std::string_view line) {
        if (noted) {
            facts += line;
            facts += '\n';
        }
    };
    fact(observation.exact_match_reused, "Cached build (Exact Match)");
    fact(observation.fast_relink_path, "[INFO] Fast Relink path: retained structured evidence");
    fact(observation.native_relink_compile_only, "[ZARN_BUILD_MODE] native-relink-compile-only");
    fact(observation.native_relink_graph_transition, "[ZARN_BUILD_MODE] native-relink-graph-transition");
    fact(observation.core_seeded, "[ZARN_BUILD_MODE] arduino-cli-core-seeded");
    fact(observation.full_build, "[DIAG] Compile route evidence: full-build");
    fact(observation.cli_incremental, "[DIAG] Compile route evidence: arduino-cli-incremental");
    fact(observation.fast_relink_fallback, "[INFO] Fast Relink fallback: retained structured evidence");
    if (observation.fast_relink_fallback_code) {
        fact(true, "[ZARN_DIAG] fast_relink_fallback_code=" + *observation.fast_relink_fallback_code);
    }
    fact(observation.core_cache_injected, "[INFO] Core cache injected directly");
    fact(observation.ccache_enabled, "[INFO] ccache compile acceleration enabled");
    fact(observation.forced_rebuild, "[INFO] Forced rebuild retained structured evidence");
    fact(observation.reused_warmup, "[INFO] Reusing compatible same-board warmup");
    // The loop runs over pointers so that no optional is copied: `*line` is the optional being
    // tested and `**line` the text inside it.
    for (const auto* line : {&observation.exact_match_miss_line, &observation.sketch_uses_line,
                             &observation.global_variables_line, &observation.compile_evidence_line}) {
        if (*line) {
            fact(true, **line);
        }
    }
    for (const std::optional<std::string>& line : observation.timing_lines) {
        if (line) {
            fact(true, *line);
        }
    }
    for (const std::string& line : observation.esp32_library_evidence) {
        fact(true, line);
    }
    // The facts are joined on after the log has been bounded, since text added before that could
    // be cut with it. An observation with no facts gives the bounded log alone, without the
    // heading.
    std::string rendered = engine::build_services::render_bounded_log(observation.log);
    if (!facts.empty()) {
        rendered += "\n[ZARN STRUCTURED COMPILE EVIDENCE]\n" + facts;
    }
    return rendered;
}

std::vector<std::string> arduino_library_texts(const engine::libraries::LibraryResolution& libraries) {
    // The set does two jobs: several headers resolved to one folder leave a single entry, and the
    // result comes out sorted, which the binary search in `custom_library_texts` depends on.
    std::set<std::string> folders;
    for (const std::string& line : libraries.installed_report) {
        // A report line without an arrow target adds nothing and is not an error.
        if (auto target = path_text::arrow_target(line)) {
            folders.insert(std::move(*target));
        }
    }
    return {folders.begin(), folders.end()};
}

std::vector<std::string> custom_library_texts(const engine::libraries::LibraryResolution& libraries,
                                              const std::vector<std::string>& arduino_libraries) {
    std::vector<std::string> custom;
    for (const fs::path& folder : libraries.libraries) {
        std::string text = path_text::to_forward_slash_path(folder);
        // `arduino_libraries` must be sorted, or folders would be missed here and reported as
        // custom. The comparison is on exact text, so both sides need the forward-slash form:
        // "C:/libs/Servo" would not match "C:\libs\Servo".
        if (!std::ranges::binary_search(arduino_libraries, text)) {
            custom.push_back(std::move(text));
        }
    }
    return custom;
}

std::vector<fs::path> list_firmware_artifacts(const fs::path& build_dir) {
    namespace pfs = platform::fs;
    std::vector<fs::path> artifacts;
    for (const pfs::EntryIdentity& entry : pfs::walk_tree(build_dir, {.links = pfs::WalkLinks::record})) {
        // The kind is checked as well as the name, because a folder may be called "folder.hex".
        // Links are recorded as entries of their own and so are not taken for files.
        if (entry.level > 0 && entry.kind == pfs::WalkKind::file && is_firmware_file(entry.path)) {
            artifacts.emplace_back(entry.path);
        }
    }
    // Makes the list independent of the order of the walk. The order is case-sensitive:
    // "b.ino.ELF" comes before "b.ino.hex", as 'E' sorts before 'h'.
    std::ranges::sort(artifacts);
    return artifacts;
}

// The report holds only references, so everything it names must live until this call returns; the
// returned string owns its text.
std::string foreground_report_text(const ForegroundReport& report) {
    std::string out = fmt::format("[INFO] Build Directory: {}\n", path_text::path_to_text(report.build_dir));
    if (!report.cli_usage_lines.empty()) {
        out += fmt::format("[INFO] Arduino CLI dependency summary ({} line(s)):\n",
                           report.cli_usage_lines.size());
        for (const std::string& line : report.cli_usage_lines) {
            out += line + "\n";
        }
    } else {
        // Without usage lines from the CLI, the header resolution stands in for them, so the two
        // kinds of dependency listing never appear together.
        out += "[INFO] Arduino CLI did not emit dependency summary lines in current output mode.\n";
        append_list(out, "[INFO] Sketch include headers",
                    "[INFO] Include Header: ", report.libraries.headers);
        // Checked here because `append_list` would print "(none)" for an empty list. The header
        // list above is left to do so, while this one and the two below vanish when empty.
        if (!report.libraries.resolved_report.empty()) {
            append_list(out, "[INFO] Include headers resolved to Zarn libraries",
                        "[INFO] Include Match: ", report.libraries.resolved_report);
        }
        if (!report.libraries.installed_report.empty()) {
            append_list(out, "[INFO] Include headers resolved to Arduino installed libraries",
                        "[INFO] Arduino Include Match: ", report.libraries.installed_report);
        }
        if (!report.libraries.unmatched_headers.empty()) {
            append_list(
                out,
                "[INFO] Include headers not matched in Zarn/Arduino user libraries (likely core/platform "
                "built-in)",
                "[INFO] Include Unmatched: ", report.libraries.unmatched_headers);
        }
    }
    if (report.custom_libraries.empty()) {
        out += "[INFO] Zarn resolved custom libraries: (none)\n";
    } else {
        out += fmt::format("[INFO] Zarn resolved custom libraries: {} path(s)\n",
                           report.custom_libraries.size());
        for (const std::string& folder : report.custom_libraries) {
            out += fmt::format("[INFO] Zarn Library Path: {}\n", folder);
        }
    }
    append_list(out, "[INFO] Arduino installed library paths used",
                "[INFO] Arduino Library Path: ", report.arduino_libraries);
    // A build without firmware files adds a warning to the text; it does not make the report fail.
    if (report.artifacts.empty()) {
        out += fmt::format("[WARN] No firmware artifact (*.hex/*.bin/*.uf2/*.elf) found in {}\n",
                           path_text::path_to_text(report.build_dir));
    } else {
        out += fmt::format("[INFO] Firmware Artifacts ({}):\n", report.artifacts.size());
        for (const fs::path& artifact : report.artifacts) {
            out += fmt::format("[INFO] Artifact: {}\n", path_text::path_to_text(artifact));
        }
    }
    return out;
}

}  // namespace zarn::app::compile
