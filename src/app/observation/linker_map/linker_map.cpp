/*
 * Turns the GNU linker map of a build folder into a summary of the program and RAM bytes that
 * libraries, sketch, core and platform archives take up. summarize_linker_map finds and reads the
 * single map and hands its text to classify_linker_map, which passes it line by line to
 * read_map_line. Output-section lines raise the totals and set what the input sections below them
 * count for, so lines must be read in file order with one shared MapReading. Input-section lines
 * go through classify_linker_map_object into the groups. linker_map_log_line wraps the outcome, or
 * the reason there is none, as log text.
 */
#include "app/observation/linker_map/linker_map.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/target_platform.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::observation {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// The output sections a platform's Arduino size recipe counts as program (flash) and RAM bytes.
struct OutputSectionTable {
    std::string_view classifier_id;
    std::string_view platform;
    // Names in these lists must be lower case, since the lookup lowers the map's name and then
    // compares whole names.
    std::vector<std::string_view> program_only;
    // Initialised data is stored in flash and copied to RAM at start, so its size counts on both
    // sides.
    std::vector<std::string_view> both;
    std::vector<std::string_view> ram_only;
};

const OutputSectionTable k_esp32_sections{"esp32-arduino-size-recipe-v2",
                                          "ESP32",
                                          {".iram0.text", ".iram0.vectors", ".flash.text", ".flash.rodata",
                                           ".flash.appdesc", ".flash.init_array", ".eh_frame"},
                                          {".dram0.data", ".dram1.data"},
                                          {".dram0.bss", ".dram1.bss", ".noinit"}};

// Flash is .text, .data and .bootloader; RAM is .data, .bss and .noinit, as the AVR size recipe sums them.
const OutputSectionTable k_avr_sections{
    "avr-arduino-size-recipe-v1", "AVR", {".text", ".bootloader"}, {".data"}, {".bss", ".noinit"}};

// A name in no list yields {false, false}, which also drops the input sections below it. On AVR,
// ".data" gives {true, true} and ".text" gives {true, false}.
SectionCounts classify_output_section(std::string_view name, const OutputSectionTable& sections) {
    const std::string lower = text::to_ascii_lowercase(name);
    const auto listed = [&lower](const std::vector<std::string_view>& names) {
        return std::ranges::find(names, lower) != names.end();
    };
    if (listed(sections.both)) {
        return {true, true};
    }
    return {listed(sections.program_only), listed(sections.ram_only)};
}

// AVR boards have their own table; every other map is read as an ESP32 one.
const OutputSectionTable& output_sections_of(const engine::fqbn::BoardTarget& board) {
    return engine::fqbn::is_avr_architecture_ignoring_case(board) ? k_avr_sections : k_esp32_sections;
}

constexpr std::uint64_t k_max_map_bytes = 64ull * 1024 * 1024;
// A fifth map ends the search with an error; two to four are still refused later, with their
// number in the message.
constexpr std::size_t k_max_candidates = 4;
constexpr std::size_t k_max_walk_depth = 3;
// Includes the overflow group that ordered_groups adds.
constexpr std::size_t k_max_groups = 512;
constexpr std::size_t k_max_label_characters = 200;

// Compares before adding, because an unsigned sum would wrap to a small number. Sizes come from
// the map's text and may be as large as 16 hex digits allow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Counts decoded characters rather than bytes and cuts between them, so a shortened label stays
// valid UTF-8: "é" uses two bytes but only one of `count`.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    for (std::size_t taken = 0; offset < text.size() && taken < count; ++taken) {
        offset += text::decode_utf8(text, offset).length;
    }
    return std::string(text.substr(0, offset));
}

// `build` must already be canonical, because the candidates are compared with it in canonical
// form.
Result<std::vector<fs::path>> map_candidates(const fs::path& build) {
    std::vector<fs::path> candidates;
    for (const platform::fs::EntryIdentity& entry :
         platform::fs::walk_tree(build, {.depth = k_max_walk_depth, .links = platform::fs::WalkLinks::record})) {
        // A folder that cannot be listed might hold another map, so the search fails instead of
        // returning an incomplete list.
        if (entry.unlisted) {
            return fail("cannot inspect build directory: {}: {}", entry.path, entry.error.text());
        }
        if (entry.level == 0 || entry.kind != platform::fs::WalkKind::file ||
            text::to_ascii_lowercase(fs::path(entry.path).extension().string()) != ".map") {
            continue;
        }
        std::error_code resolve_error;
        const fs::path canonical = fs::canonical(entry.path, resolve_error);
        if (resolve_error) {
            return fail("cannot resolve map evidence: " + resolve_error.message());
        }
        // The canonical path is the file's real place once links are resolved. A map lying outside
        // the build folder fails the whole search rather than being skipped.
        if (!path_text::is_same_or_below(canonical, build)) {
            return fail("linker map escaped the trusted build directory");
        }
        candidates.push_back(canonical);
        if (candidates.size() > k_max_candidates) {
            return fail("build directory contains too many linker-map candidates");
        }
    }
    return candidates;
}

// The group an attributed input section lands in, created on first use.
LinkerMapGroup& group_for(LinkerMapGroups& groups, std::string id, std::string_view label,
                          std::string_view kind) {
    // The first caller's label and kind stay with the group; later calls with the same id only get
    // it back.
    auto found = groups.find(id);
    if (found == groups.end()) {
        found = groups.emplace(id, LinkerMapGroup{id, std::string(label), std::string(kind), 0, 0}).first;
    }
    return found->second;
}

// Removes every trailing copy, so "x.a.a" becomes "x". `suffix` must not be empty, or the loop
// would not end; the same holds for the prefix version below.
std::string strip_repeated_suffix(std::string text, std::string_view suffix) {
    while (text.ends_with(suffix)) {
        text.resize(text.size() - suffix.size());
    }
    return text;
}

std::string strip_repeated_prefix(std::string text, std::string_view prefix) {
    while (text.starts_with(prefix)) {
        text.erase(0, prefix.size());
    }
    return text;
}

// Matches an archive name at the start or after a slash, in any letter case, with an optional
// member in parentheses: "/sdk/libnet.a(tcp.o)" gives "libnet.a". It is compiled once, on first
// use.
const regex::Regex& archive_pattern() {
    static const regex::Regex pattern = *regex::Regex::compile(R"((?i)(?:^|/)(lib[^/()]+\.a)(?:\([^)]*\))?)");
    return pattern;
}

// The group of one object path (slashes only): a library, the sketch, the core, a platform archive or
// anything else. Names keep their letter case; the tests search the lower-case copy.
LinkerMapGroup& attributed_group(LinkerMapGroups& groups, const std::string& path) {
    // Lowering only ASCII letters keeps every byte in its place, so an offset found in `lower` is
    // also right for `path`. The order of the tests matters: an archive inside a library's build
    // folder belongs to that library, not to the platform.
    const std::string lower = text::to_ascii_lowercase(path);
    constexpr std::string_view k_libraries = "/build/libraries/";
    if (const std::size_t at = lower.find(k_libraries); at != std::string::npos) {
        const std::size_t begin = at + k_libraries.size();
        // "/tmp/build/libraries/Servo/avr/Servo.cpp.o" gives "Servo". Without a further slash the
        // rest of the path is taken; an empty name falls through to the later tests.
        const std::string folder = path.substr(begin, path.find('/', begin) - begin);
        if (!folder.empty()) {
            // The id hashes the whole trimmed name while the label is cut, so two long names with
            // the same first 200 characters still get separate groups.
            return group_for(groups, "library:" + hash::sha256_hex(text::trim_white_space(folder)),
                             first_characters(folder, k_max_label_characters), "library");
        }
    }
    if (lower.find("/build/sketch/") != std::string::npos || lower.find(".ino.cpp.o") != std::string::npos) {
        return group_for(groups, "generated-code", "生成代码", "generated-code");
    }
    if (lower.find("/build/core/core.a") != std::string::npos) {
        return group_for(groups, "arduino-core", "Arduino Core", "core");
    }
    // The last archive in the path decides. A failed search is not reported: the object then lands
    // in the group for other inputs.
    if (const auto archives = archive_pattern().find_all(path); archives && !archives->empty()) {
        // "libnet.a" becomes "net".
        const std::string name = strip_repeated_prefix(
            strip_repeated_suffix(std::string(*archives->back().group(1)), ".a"), "lib");
        return group_for(groups, "platform:" + hash::sha256_hex(text::trim_white_space(name)),
                         first_characters(name, k_max_label_characters), "platform-library");
    }
    return group_for(groups, "other-linker-input", "其他链接对象", "other");
}

// Output sections start in the first column, input sections are indented. The linker puts a long
// name on a line of its own with the numbers on the next, which is why both kinds have a one-line,
// a name-only and a continuation pattern.
struct MapPatterns {
    regex::Regex output_line;
    regex::Regex input_line;
    regex::Regex input_name;
    regex::Regex output_name;
    regex::Regex output_continuation;
    regex::Regex input_continuation;
};

// The six initialisers must follow the field order of MapPatterns: all fields have the same type,
// so a swap would still compile.
Result<MapPatterns> map_patterns() {
    return MapPatterns{
        ZARN_TRY(
            regex::Regex::compile(R"(^(\.[A-Za-z0-9_.-]+)\s+0x[0-9A-Fa-f]+\s+0x([0-9A-Fa-f]+)(?:\s|$))")),
        ZARN_TRY(regex::Regex::compile(R"(^\s+(\.[^\s]+)\s+0x[0-9A-Fa-f]+\s+0x([0-9A-Fa-f]+)\s+(.+)$)")),
        ZARN_TRY(regex::Regex::compile(R"(^\s+(\.[^\s]+)\s*$)")),
        ZARN_TRY(regex::Regex::compile(R"(^(\.[^\s]+)\s*$)")),
        ZARN_TRY(regex::Regex::compile(R"(^\s+0x[0-9A-Fa-f]+\s+0x([0-9A-Fa-f]+)\s*$)")),
        ZARN_TRY(regex::Regex::compile(R"(^\s+0x[0-9A-Fa-f]+\s+0x([0-9A-Fa-f]+)\s+(.+)$)")),
    };
}

// A missing or unreadable size becomes 0, which adds nothing to totals or groups.
std::uint64_t size_of(const regex::Match& match, std::size_t group) {
    return parse_map_hex_size(match.group(group).value_or("")).value_or(0);
}

// The parser's state between lines.
struct MapReading {
    const OutputSectionTable& sections;
    bool in_memory_map = false;
    // An output name seen alone, waiting for its address and size on the next line.
    std::optional<std::string> pending_output{};
    // A flag is enough here: an input section counts by its output section, so its own name is not
    // needed.
    bool pending_input = false;
    // What input sections count for, as set by the latest output section that came with a size.
    SectionCounts current{};
    std::uint64_t program = 0;
    std::uint64_t ram = 0;
    LinkerMapGroups groups{};

    void count_output(std::string_view name, std::uint64_t size) {
        current = classify_output_section(name, sections);
        if (current.program) {
            program = saturating_add(program, size);
        }
        if (current.ram) {
            ram = saturating_add(ram, size);
        }
    }
};

Result<void> read_map_line(MapReading& state, const MapPatterns& patterns, std::string_view line) {
    // Everything up to and including this heading is ignored. Once seen, the flag stays set for
    // the rest of the map.
    if (!state.in_memory_map) {
        state.in_memory_map = text::trim_white_space(line) == "Linker script and memory map";
        return {};
    }
    if (const auto output = ZARN_TRY(patterns.output_line.search(line))) {
        state.count_output(*output->group(1), size_of(*output, 2));
        state.pending_input = false;
        return {};
    }
    if (state.pending_output) {
        // The name is taken out before the search, so it is tried against this one line only. If
        // the line is no continuation, it goes on to the tests below as an ordinary line.
        const std::string name = std::move(*state.pending_output);
        state.pending_output.reset();
        if (const auto continuation = ZARN_TRY(patterns.output_continuation.search(line))) {
            state.count_output(name, size_of(*continuation, 1));
            state.pending_input = false;
            return {};
        }
    }
    if (const auto name = ZARN_TRY(patterns.output_name.search(line))) {
        state.pending_output = std::string(*name->group(1));
        state.pending_input = false;
        return {};
    }
    if (const auto input = ZARN_TRY(patterns.input_line.search(line))) {
        classify_linker_map_object(state.groups, size_of(*input, 2), *input->group(3), state.current);
        state.pending_input = false;
        return {};
    }
    if (ZARN_TRY(patterns.input_name.search(line))) {
        state.pending_input = true;
        return {};
    }
    // Only the line straight after a lone input name may be its continuation; the reset below
    // drops the flag whether or not this one matched.
    if (state.pending_input) {
        if (const auto continuation = ZARN_TRY(patterns.input_continuation.search(line))) {
            classify_linker_map_object(state.groups, size_of(*continuation, 1), *continuation->group(2),
                                       state.current);
        }
    }
    state.pending_input = false;
    return {};
}

std::vector<LinkerMapGroup> ordered_groups(const LinkerMapGroups& groups) {
    std::vector<LinkerMapGroup> ordered;
    for (const auto& [id, group] : groups) {
        ordered.push_back(group);
    }
    // Bytes that count as both program and RAM weigh twice here.
    const auto weight = [](const LinkerMapGroup& group) {
        return saturating_add(group.program_bytes, group.ram_bytes);
    };
    // Largest first, with the id breaking ties, so the order is the same for the same groups.
    std::ranges::stable_sort(ordered, [&](const LinkerMapGroup& a, const LinkerMapGroup& b) {
        return weight(a) != weight(b) ? weight(a) > weight(b) : a.id < b.id;
    });
    // Keeps the 511 heaviest groups and folds the rest into a last one. With 600 groups, `folded`
    // is 89 and the result has 512 entries.
    if (ordered.size() > k_max_groups) {
        LinkerMapGroup overflow{"other-linker-input-overflow", {}, "other", 0, 0};
        const std::size_t folded = ordered.size() - (k_max_groups - 1);
        for (std::size_t i = k_max_groups - 1; i < ordered.size(); ++i) {
            overflow.program_bytes = saturating_add(overflow.program_bytes, ordered[i].program_bytes);
            overflow.ram_bytes = saturating_add(overflow.ram_bytes, ordered[i].ram_bytes);
        }
        overflow.label = "其他链接对象（" + std::to_string(folded) + " 组）";
        // The tail may be cut only now, after its bytes were added to the overflow group.
        ordered.resize(k_max_groups - 1);
        ordered.push_back(std::move(overflow));
    }
    return ordered;
}

}  // namespace

// output_sections_of gives the ESP32 table to any board that is not AVR, so this check is what
// tells a supported board from that default.
bool has_linker_map_classifier(const engine::fqbn::BoardTarget& board) {
    return engine::fqbn::is_esp32_ignoring_case(board) ||
           engine::fqbn::is_avr_architecture_ignoring_case(board);
}

std::optional<std::uint64_t> parse_map_hex_size(std::string_view text) {
    while (text.starts_with("0x")) {
        text.remove_prefix(2);
    }
    // Sixteen hex digits fit exactly into 64 bits, so stoull cannot go out of range, and the digit
    // test refuses the signs and spaces it would accept. "0x1f" gives 31; "0x" alone gives none.
    if (text.empty() || text.size() > 16 || !std::ranges::all_of(text, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    return std::stoull(std::string(text), nullptr, 16);
}

void classify_linker_map_object(LinkerMapGroups& groups, std::uint64_t size, std::string_view object,
                                SectionCounts counts) {
    if (size == 0 || (!counts.program && !counts.ram)) {
        return;
    }
    object = text::trim_white_space(object);
    // Skips text that names no object, such as linker script patterns beginning with an asterisk.
    // The search is for a substring, so "libx.a(y.o)" and "y.cpp.obj" both pass.
    if (object.starts_with('*') ||
        (object.find(".o") == std::string_view::npos && object.find(".a") == std::string_view::npos)) {
        return;
    }
    std::string path = std::string(object);
    // attributed_group looks for folders between forward slashes, so Windows paths are converted
    // first.
    std::ranges::replace(path, '\\', '/');
    LinkerMapGroup* group = &attributed_group(groups, path);
    if (counts.program) {
        group->program_bytes = saturating_add(group->program_bytes, size);
    }
    if (counts.ram) {
        group->ram_bytes = saturating_add(group->ram_bytes, size);
    }
}

// File name, digest, byte count and time are copied into the summary as given; only `map` is
// parsed.
Result<LinkerMapSummary> classify_linker_map(std::string_view map, const engine::fqbn::BoardTarget& board,
                                             std::string_view map_file_name, std::string_view map_sha256,
                                             std::uint64_t map_bytes, std::string_view recorded_at) {
    const MapPatterns patterns = ZARN_TRY(map_patterns());
    MapReading state{.sections = output_sections_of(board)};
    // With `<=`, the empty text after a final newline is read as one more line. For "a\nb",
    // `begin` goes 0, 2, 4, and 4 is past the size of 3.
    for (std::size_t begin = 0; begin <= map.size();) {
        std::size_t end = map.find('\n', begin);
        if (end == std::string_view::npos) {
            end = map.size();
        }
        std::string_view line = map.substr(begin, end - begin);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        ZARN_TRY(read_map_line(state, patterns, line));
        begin = end + 1;
    }
    if (!state.in_memory_map) {
        return fail("GNU map does not contain a linker memory-map section");
    }
    // Reached when the heading was found but no section of the table had a size above zero, for
    // instance with a map of another platform.
    if (state.program == 0 && state.ram == 0) {
        return fail("GNU map did not expose supported {} output sections", state.sections.platform);
    }
    LinkerMapSummary summary{.schema_version = 1,
                             .fqbn = board.text(),
                             .classifier_id = std::string(state.sections.classifier_id),
                             .recorded_at = std::string(recorded_at),
                             .map_file_name = std::string(map_file_name),
                             .map_sha256 = std::string(map_sha256),
                             .map_bytes = map_bytes,
                             .program_output_bytes = state.program,
                             .ram_output_bytes = state.ram,
                             .groups = ordered_groups(state.groups)};
    // Runs over the final list with its overflow group, so folding loses no bytes. The sums can
    // stay below the output totals, because padding the linker inserts belongs to no object and
    // reaches no group.
    for (const LinkerMapGroup& group : summary.groups) {
        summary.accounted_program_bytes =
            saturating_add(summary.accounted_program_bytes, group.program_bytes);
        summary.accounted_ram_bytes = saturating_add(summary.accounted_ram_bytes, group.ram_bytes);
    }
    return summary;
}

Result<LinkerMapSummary> summarize_linker_map(const fs::path& build_dir,
                                              const engine::fqbn::BoardTarget& board,
                                              std::string_view recorded_at) {
    std::error_code error;
    const fs::path build = fs::canonical(build_dir, error);
    if (error) {
        return fail("cannot resolve trusted build directory: " + error.message());
    }
    if (!disk::is_folder(build)) {
        return fail("trusted build directory is not a directory");
    }
    const std::vector<fs::path> candidates = ZARN_TRY(map_candidates(build));
    // With several maps nothing here tells which one belongs to the build, so none is picked.
    if (candidates.size() != 1) {
        return fail("expected exactly one linker map in the trusted build directory, found " +
                    std::to_string(candidates.size()));
    }
    const fs::path& map_path = candidates.front();
    const disk::Entry entry = disk::entry(map_path, disk::Links::follow);
    if (entry.kind != disk::Kind::file) {
        // An entry of another kind may come without an error number; ENOENT then supplies the
        // text.
        return fail("cannot inspect linker map metadata: " +
                    platform::fs::SystemError{entry.error != 0 ? entry.error : ENOENT}.text());
    }
    const std::uint64_t size = entry.size;
    if (size < 1 || size > k_max_map_bytes) {
        return fail("linker map size " + std::to_string(size) + " is outside the accepted range");
    }
    // The limit applies again because the file may have grown since its size was looked up; the
    // comparison below catches a changed length.
    const Result<std::string> bytes =
        platform::fs::read_file_following_links_bounded(map_path, k_max_map_bytes);
    if (!bytes) {
        return fail("cannot read linker map: " + bytes.error().message);
    }
    if (bytes->size() != size) {
        return fail("linker map changed while it was being read");
    }
    const std::string digest = hash::sha256_hex(*bytes);
    // The labels are cut by decoded characters and the summary ends up as JSON, so both the map
    // and its file name must be valid UTF-8.
    if (!text::is_valid_utf8(*bytes)) {
        return fail("linker map is not UTF-8");
    }
    const std::string name = map_path.filename().string();
    if (!text::is_valid_utf8(name)) {
        return fail("linker map file name is not valid UTF-8");
    }
    return classify_linker_map(*bytes, board, name, digest, size, recorded_at);
}

// Decides whether a missing summary deserves a warning. ESP32 boards get one in every case; other
// boards only when the folder cannot be searched or does hold a map, so a build without a map
// stays silent.
bool warns_without_linker_map(const fs::path& build_dir, const engine::fqbn::BoardTarget& board) {
    if (engine::fqbn::is_esp32_ignoring_case(board)) {
        return true;
    }
    std::error_code error;
    const fs::path build = fs::canonical(build_dir, error);
    const auto candidates = error ? Result<std::vector<fs::path>>(fail("unreadable")) : map_candidates(build);
    return !candidates || !candidates->empty();
}

// Has no failure of its own to return: the result is the summary line, a warning with the reason,
// or an empty string when there is nothing worth saying.
std::string linker_map_log_line(const fs::path& build_dir, const engine::fqbn::BoardTarget& board,
                                std::string_view recorded_at) {
    const auto summary = summarize_linker_map(build_dir, board, recorded_at);
    if (!summary) {
        return warns_without_linker_map(build_dir, board)
                   ? "[WARN] Linker map resource attribution unavailable: " + summary.error().message + "\n"
                   : std::string();
    }
    return "[ZARN_LINKER_MAP_SUMMARY] " + json::serialize(*summary) + "\n";
}

}  // namespace zarn::app::observation
