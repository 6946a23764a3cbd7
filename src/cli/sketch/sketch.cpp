#include "cli/sketch/sketch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "cli/sketch/line_diff.hpp"
#include "cli/sketch/prototypes.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/fs/tree_walk.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::cli::sketch {
namespace {

namespace fs = std::filesystem;

// 64 MiB, applied to each file by itself in read_source, so it bounds tabs and copied sources but
// not the merged text as a whole.
constexpr std::size_t k_max_source_bytes = 64 * 1024 * 1024;
// The order counts: find_main_file tries .ino first, so its message about two main files names the
// .ino one before the .pde one.
constexpr std::array<std::string_view, 2> k_main_extensions{".ino", ".pde"};
// Compared with case, so "boot.S" is a source while "boot.s" and "MAIN.CPP" are passed over.
constexpr std::array<std::string_view, 11> k_source_extensions{".c",   ".cpp", ".cc",  ".cxx", ".S",  ".h",
                                                               ".hpp", ".hh",  ".hxx", ".tpp", ".ipp"};

template <std::size_t N>
bool has_extension(const fs::path& file, const std::array<std::string_view, N>& extensions) {
    // The extension carries its dot and is the last suffix alone: "a.cpp.bak" gives ".bak" and
    // matches nothing.
    const std::string extension = file.extension().string();
    return std::ranges::find(extensions, extension) != extensions.end();
}

// Version-control and hidden folders are no part of a sketch, as in the Arduino CLI.
bool skipped_entry(const fs::path& entry) {
    const std::string name = entry.filename().string();
    return name.starts_with('.') || name == "CVS" || name == "RCS";
}

// Follows links, as sketch tabs may be links into another folder.
Result<std::string> read_source(const fs::path& file) {
    std::error_code error;
    // Resolving the whole path first hands the bounded reader a real file instead of a link. It
    // also makes a missing file or a dangling link fail here, with the system's own message.
    const fs::path target = fs::canonical(file, error);
    if (error) {
        return fail("{}: {}", file.string(), error.message());
    }
    return platform::fs::read_regular_file_bounded(target, k_max_source_bytes);
}

// The main file must carry the folder's name: folder Blink needs Blink.ino or Blink.pde. Neither
// is an error, and so are both together, as nothing would tell which one leads the merged unit.
Result<fs::path> find_main_file(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    for (const std::string_view extension : k_main_extensions) {
        const fs::path candidate = folder / (name + std::string(extension));
        if (platform::fs::disk::exists(candidate)) {
            found.push_back(candidate);
        }
    }
    if (found.empty()) {
        return fail("Can't open sketch: main file missing from sketch: {}",
                    (folder / (name + ".ino")).string());
    }
    if (found.size() > 1) {
        return fail("Can't open sketch: multiple main sketch files found ({}, {})", found[0].string(),
                    found[1].string());
    }
    return found.front();
}

fs::path sketch_folder_of(const fs::path& path) {
    std::error_code error;
    // Resolves links too, so the sketch takes its name from the real folder: given a link Demo to
    // /x/Blink, the main file looked for is Blink.ino. The weak form accepts a last part that does
    // not exist.
    fs::path absolute = fs::weakly_canonical(fs::absolute(path, error), error);
    // A path given with a trailing slash, such as "/x/Blink/", has an empty file name. Dropping it
    // gives "/x/Blink", whose file name can then serve as the sketch name.
    if (absolute.filename().empty()) {
        absolute = absolute.parent_path();
    }
    return platform::fs::disk::is_folder(absolute) ? absolute : absolute.parent_path();
}

// The folder an entry is or leads to, as the file system names it.
std::pair<dev_t, ino_t> folder_key(const platform::fs::EntryIdentity& folder) {
    // Two links to one folder have different inodes of their own, so the target's identity comes
    // first; the entry's own is used when it has no target.
    const platform::fs::FileIdentity& identity = folder.version->target.value_or(folder.version->own);
    return {identity.device, identity.inode};
}

// The sketch's files, links followed (tabs and folders may be links into another folder), each folder
// listed once however many links lead to it. Root-level files: the other tabs and the sources compiled
// with the sketch; subfolders: src/ compiled, the rest only copied (a tab may include "sub/x.h").
Result<void> collect_files(Sketch& sketch) {
    namespace pfs = platform::fs;
    std::set<std::pair<dev_t, ino_t>> listed;
    struct stat own {};
    // The sketch folder itself counts as listed from the start; otherwise a link inside the sketch
    // that leads back to it would be entered and its files listed again under longer paths.
    if (platform::fs::disk::look_following(sketch.folder.c_str(), own) == 0) {
        listed.emplace(own.st_dev, own.st_ino);
    }
    const std::vector<pfs::EntryIdentity> entries = pfs::walk_tree(
        sketch.folder, {.links = pfs::WalkLinks::follow}, [&listed](const pfs::EntryIdentity& entry) {
            // Tested before the key is recorded: a hidden link to a folder must not use up that
            // folder's one listing and shut out a visible link to it.
            if (skipped_entry(entry.path)) {
                return pfs::WalkStep::stay_out;
            }
            // The insert is both the test and the record, and the short circuit keeps files out of
            // the set. A folder seen for the second time gives false and is not entered.
            const bool fresh = entry.kind != pfs::WalkKind::folder || listed.insert(folder_key(entry)).second;
            return fresh ? pfs::WalkStep::enter : pfs::WalkStep::stay_out;
        });
    const std::string root = sketch.folder.native();
    for (const pfs::EntryIdentity& entry : entries) {
        // A folder that cannot be listed fails the whole load, as going on would build a sketch
        // with some of its files silently absent.
        if (entry.unlisted) {
            return fail("Can't open sketch: {}: {}", entry.path, entry.error.text());
        }
        const fs::path path = entry.path;
        // Level 0 is the sketch folder, level 1 what lies directly in it, and higher levels what
        // lies in subfolders.
        if (entry.level == 0 || entry.kind != pfs::WalkKind::file || skipped_entry(path)) {
            continue;
        }
        // Below the root, "src/a.cpp" goes into both lists and "sub/x.h" just into the copied
        // ones. An .ino file in a subfolder goes into none, so it never becomes a tab.
        if (entry.level > 1) {
            if (has_extension(path, k_source_extensions)) {
                sketch.additional_files.push_back(path);
                // The slash is part of the test, so a folder "src2" does not count as src.
                if (entry.relative_to(root).starts_with("src/")) {
                    sketch.source_files.push_back(path);
                }
            }
        } else if (has_extension(path, k_main_extensions)) {
            // The main file is left out because merge_sketch puts it first by itself; listed here
            // as well, its functions would be defined twice.
            if (path != sketch.main_file) {
                sketch.other_ino_files.push_back(path);
            }
        } else if (has_extension(path, k_source_extensions)) {
            sketch.source_files.push_back(path);
            sketch.additional_files.push_back(path);
        }
    }
    // Sorting makes the results independent of the order the walk gives. For the tabs it also
    // fixes their order in the merged unit, and it must happen before load_sketch reads their
    // contents in parallel to this list.
    std::ranges::sort(sketch.other_ino_files);
    std::ranges::sort(sketch.source_files);
    std::ranges::sort(sketch.additional_files);
    return {};
}

// The compiler skips a byte-order mark only at the very start of a file; in the merged sketch an .ino
// file's mark would come after other lines and be an error.
std::string without_byte_order_mark(std::string source) {
    // The length difference is the size of the mark: 3 bytes when the source starts with one, 0
    // otherwise, where the erase does nothing.
    const std::size_t mark = source.size() - text::strip_utf8_bom(source).size();
    source.erase(0, mark);
    return source;
}

std::string_view skip_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\f\v");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// Leaves the text untouched when the prefix does not match, so a caller can try one alternative
// after another, as with the two opening quotes of an include.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// A line "#include <Arduino.h>" or "#include "Arduino.h"", blanks allowed around '#' and "include".
bool includes_arduino_header_line(std::string_view line) {
    line = skip_blanks(line);
    if (!consume(line, "#")) {
        return false;
    }
    line = skip_blanks(line);
    if (!consume(line, "include")) {
        return false;
    }
    line = skip_blanks(line);
    if (!consume(line, "<") && !consume(line, "\"")) {
        return false;
    }
    // The closing sign must follow the name at once, so "Arduino.hpp" does not pass. Whatever
    // stands after it, such as a comment, is ignored.
    return consume(line, "Arduino.h") && (line.starts_with('>') || line.starts_with('"'));
}

bool includes_arduino_header(std::string_view source) {
    while (!source.empty()) {
        // On a last line without a line feed, end is npos: substr then takes the whole rest, and
        // the step below removes all of it, which ends the loop.
        const auto end = source.find('\n');
        if (includes_arduino_header_line(source.substr(0, end))) {
            return true;
        }
        source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    }
    return false;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The options the Arduino CLI gives ctags: prototypes and definitions with signatures, types and the file
// each line came from.
Result<std::string> run_ctags(const fs::path& ctags_program, const fs::path& source) {
    // With -u the tags keep the order of the source instead of being sorted by name, and "-f -"
    // sends them to standard output, from where they are returned.
    const auto command = platform::process::make_command(
        ctags_program.string(), {"-u", "--language-force=c++", "-f", "-", "--c++-kinds=svpf",
                                 "--fields=KSTtzns", "--line-directives", source.string()});
    auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    // No result means ctags could not be run; a result with a nonzero status means it ran and
    // failed, and then its error output is part of the message.
    if (!output) {
        return fail("Error running ctags: {}", output.error().message);
    }
    if (output->status != 0) {
        return fail("Error running ctags: exit status {}: {}", output->status, trimmed(output->stderr_bytes));
    }
    return std::move(output->stdout_bytes);
}

// A prototype block's "#line N" of the previous unit for the new one: it points to the same line of the
// same tab, wherever the edit moved it.
std::string moved_line_marker(std::string_view line, const std::vector<std::string_view>& old_lines,
                              const std::vector<std::string_view>& new_lines,
                              const std::vector<std::ptrdiff_t>& kept) {
    // Lines of the block that are not markers, such as the prototypes themselves, pass through
    // unchanged.
    if (!line.starts_with("#line ")) {
        return std::string(line);
    }
    const std::string_view rest = line.substr(6);
    const std::size_t space = rest.find(' ');
    std::size_t number = 0;
    const auto parsed = std::from_chars(rest.data(), rest.data() + std::min(space, rest.size()), number);
    if (space == std::string_view::npos || parsed.ptr != rest.data() + space || parsed.ec != std::errc()) {
        return std::string(line);
    }
    // The rest still ends in its line feed, as text_lines keeps it, so this equals a whole line of
    // the merged text and can be searched for as one.
    const std::string file_start = fmt::format("#line 1 {}", rest.substr(space + 1));
    const auto old_start = std::find(old_lines.begin(), old_lines.end(), file_start);
    const auto new_start = std::find(new_lines.begin(), new_lines.end(), file_start);
    if (old_start == old_lines.end() || new_start == new_lines.end()) {
        return std::string(line);
    }
    const std::size_t target = static_cast<std::size_t>(old_start - old_lines.begin()) + number;
    const std::ptrdiff_t new_target = target < kept.size() ? kept[target] : -1;
    // Covers a line the edit removed, whose entry is negative, and one that now lies before its
    // tab's start. Neither has a number in that tab, so the old marker stays.
    if (new_target < new_start - new_lines.begin()) {
        return std::string(line);
    }
    return fmt::format("#line {} {}", new_target - (new_start - new_lines.begin()), rest.substr(space + 1));
}

// The file of a merged sketch that holds its lines [first, end).
Result<MergedFiles::const_iterator> file_holding(const MergedFiles& files, std::size_t first, std::size_t end) {
    // The range must lie wholly inside one file's own lines. One that touches a "#line" marker or
    // runs into the next tab finds none, and an empty range is refused below.
    const auto file = std::ranges::find_if(files, [first, end](const auto& entry) {
        return entry.second.first_line <= first && end <= entry.second.first_line + entry.second.lines.size();
    });
    if (file == files.end() || end <= first) {
        return fail("no file holds the lines {} to {}", first, end);
    }
    return file;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // For "a\nb" the first end is 2, giving "a\n". Then find returns npos, which the minimum
        // turns into 0, so end is 1 and gives "b". The views point into the caller's text, which
        // must outlive them.
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

std::string quote_cpp_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // A path with a quote or backslash would otherwise end the string early or be read as an
        // escape in the "#line" it is put in.
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

Result<Sketch> load_sketch(const fs::path& path) {
    Sketch sketch;
    sketch.folder = sketch_folder_of(path);
    sketch.name = sketch.folder.filename().string();
    // Must be set before collect_files, which compares against it to keep the main file out of the
    // other tabs.
    sketch.main_file = ZARN_TRY(find_main_file(sketch.folder, sketch.name));
    ZARN_TRY(collect_files(sketch));
    auto main_source = read_source(sketch.main_file);
    if (!main_source) {
        return fail_with_cause("Can't open sketch: reading " + sketch.main_file.string(),
                               main_source.error());
    }
    sketch.main_source = without_byte_order_mark(std::move(*main_source));
    for (const fs::path& file : sketch.other_ino_files) {
        auto source = read_source(file);
        if (!source) {
            return fail_with_cause("Can't open sketch: reading " + file.string(), source.error());
        }
        // Each source gets the index of its path; merge_sketch reads both lists with one index, so
        // a tab that cannot be read has to end the load instead of being skipped.
        sketch.other_ino_sources.push_back(without_byte_order_mark(std::move(*source)));
    }
    return sketch;
}

std::optional<std::string> pde_deprecation_warning(const Sketch& sketch) {
    std::vector<fs::path> tabs{sketch.main_file};
    tabs.insert(tabs.end(), sketch.other_ino_files.begin(), sketch.other_ino_files.end());
    std::string files;
    for (const fs::path& file : tabs) {
        if (file.extension() == ".pde") {
            files += file.string() + "\n";
        }
    }
    if (files.empty()) {
        return std::nullopt;
    }
    return "Sketches with .pde extension are deprecated, please rename the following files to .ino:\n" +
           files;
}

std::string merge_sketch(const Sketch& sketch) {
    std::string merged;
    // Looks at the main file alone: an include in another tab would come after the main file's
    // code, too late for it.
    if (!includes_arduino_header(sketch.main_source)) {
        merged += "#include <Arduino.h>\n";
    }
    merged += "#line 1 " + quote_cpp_string(sketch.main_file.string()) + "\n" + sketch.main_source + "\n";
    for (std::size_t i = 0; i < sketch.other_ino_files.size(); ++i) {
        merged += "#line 1 " + quote_cpp_string(sketch.other_ino_files[i].string()) + "\n";
        merged += sketch.other_ino_sources[i] + "\n";
    }
    return merged;
}

Result<std::string> add_prototypes(const std::string& merged, std::string_view preprocessed,
                                   const fs::path& ctags_program, const fs::path& ctags_target) {
    const MergedFiles files = split_merged_files(merged);
    std::error_code error;
    // A bare file name has an empty parent path, and the writer has to create the parent folder;
    // an absolute path has one.
    const fs::path target = fs::absolute(ctags_target, error);
    ZARN_TRY(write_if_changed(target, keep_sketch_lines(preprocessed, files)));
    const std::string tags = ZARN_TRY(run_ctags(ctags_program, target));
    std::vector<CtagsTag> parsed = parse_ctags_output(tags);
    // Comes before planning, which matches the tags with the sketch's files by name.
    restore_file_names(parsed, files);
    return insert_prototypes(merged, plan_prototypes(parsed, files), files);
}

std::optional<std::string> unit_with_previous_prototypes(std::string_view previous_merged,
                                                         std::string_view previous_unit,
                                                         std::string_view merged) {
    const std::vector<std::string_view> old_lines = text_lines(previous_merged);
    const std::vector<std::string_view> unit_lines = text_lines(previous_unit);
    const std::vector<std::string_view> new_lines = text_lines(merged);
    std::size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < unit_lines.size() &&
           old_lines[prefix] == unit_lines[prefix]) {
        ++prefix;
    }
    const std::size_t suffix = old_lines.size() - prefix;
    const auto kept = kept_lines(old_lines, new_lines);
    // The size test comes before the comparison because it guarantees that the unit has at least
    // suffix lines to step back over from its end.
    if (!kept || unit_lines.size() < old_lines.size() ||
        !std::equal(old_lines.begin() + static_cast<std::ptrdiff_t>(prefix), old_lines.end(),
                    unit_lines.end() - static_cast<std::ptrdiff_t>(suffix))) {
        return std::nullopt;
    }
    // The block goes before the line that followed it, else after the line before it, where they stayed.
    std::ptrdiff_t insertion = -1;
    if (prefix < kept->size() && (*kept)[prefix] >= 0) {
        insertion = (*kept)[prefix];
    } else if (prefix == 0) {
        insertion = 0;
    } else if ((*kept)[prefix - 1] >= 0) {
        insertion = (*kept)[prefix - 1] + 1;
    }
    if (insertion < 0) {
        return std::nullopt;
    }
    const auto place = static_cast<std::size_t>(insertion);
    std::string unit;
    for (std::size_t line = 0; line < place; ++line) {
        unit.append(new_lines[line]);
    }
    for (std::size_t line = prefix; line < unit_lines.size() - suffix; ++line) {
        unit.append(moved_line_marker(unit_lines[line], old_lines, new_lines, *kept));
    }
    for (std::size_t line = place; line < new_lines.size(); ++line) {
        unit.append(new_lines[line]);
    }
    return unit;
}

Result<std::vector<CtagsTag>> tags_of_lines(std::string_view merged, std::size_t first, std::size_t end,
                                            const fs::path& ctags_program, const fs::path& ctags_target) {
    const MergedFiles files = split_merged_files(merged);
    const auto file = ZARN_TRY(file_holding(files, first, end));
    // Gives ctags the tab's own numbering: with the tab's first line at merged index 2, a range
    // from 13 starts with marker number 12, so the tags need no shifting afterwards.
    std::string lines = fmt::format("# {} \"{}\"\n", first - file->second.first_line + 1, file->second.alias);
    for (std::size_t line = first; line < end; ++line) {
        lines.append(file->second.lines[line - file->second.first_line]) += '\n';
    }
    std::error_code error;
    const fs::path target = fs::absolute(ctags_target, error);
    ZARN_TRY(write_if_changed(target, lines));
    std::vector<CtagsTag> tags = parse_ctags_output(ZARN_TRY(run_ctags(ctags_program, target)));
    restore_file_names(tags, files);
    return tags;
}

Result<std::vector<CtagsTag>> tags_of_heads(std::string_view merged, const FunctionEdit& edit) {
    if (!edit.heads) {
        return fail("the edit's heads are not plain");
    }
    const MergedFiles files = split_merged_files(merged);
    const auto file = ZARN_TRY(file_holding(files, edit.first, edit.current_end));
    std::vector<CtagsTag> tags;
    for (const FunctionHead& head : *edit.heads) {
        const std::size_t line = head.line - file->second.first_line;
        tags.push_back(CtagsTag{head.name, file->first, file->second.lines[line], "function", static_cast<int>(line) + 1,
                                head.signature, head.return_type, false});
    }
    return tags;
}

std::optional<std::string> unit_with_edited_functions(std::string_view previous_merged, std::string_view previous_unit,
                                                      std::string_view merged, const FunctionEdit& edit,
                                                      const std::vector<CtagsTag>& tags) {
    const std::vector<std::string_view> old_lines = text_lines(previous_merged);
    const std::vector<std::string_view> unit_lines = text_lines(previous_unit);
    const std::vector<std::string_view> new_lines = text_lines(merged);
    std::size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < unit_lines.size() && old_lines[prefix] == unit_lines[prefix]) {
        ++prefix;
    }
    const std::string merged_text(merged);
    const MergedFiles files = split_merged_files(merged_text);
    const PrototypePlan plan = plan_prototypes(tags, files);
    // A unit without prototypes gets the edit's where the full steps put them: before its first function,
    // the sketch's first when the code before the edit holds none.
    if (previous_unit == previous_merged) {
        // New prototypes need a known place before the sketch's first function. An edit that plans
        // none has no such need and goes on.
        if (!plan.prototypes.empty() && !edit.words_before) {
            return std::nullopt;
        }
        return insert_prototypes(merged_text, plan, files);
    }
    const std::size_t suffix = old_lines.size() - prefix;
    // At least one extra line is required, since the block's last line is used below. The block
    // must also start no later than the edit, so that the lines before it are the same in the old
    // and new text.
    if (unit_lines.size() < old_lines.size() + 1 || prefix > edit.first ||
        !std::equal(old_lines.begin() + static_cast<std::ptrdiff_t>(prefix), old_lines.end(),
                    unit_lines.end() - static_cast<std::ptrdiff_t>(suffix))) {
        return std::nullopt;
    }
    const std::vector<std::string_view> block(unit_lines.begin() + static_cast<std::ptrdiff_t>(prefix),
                                              unit_lines.end() - static_cast<std::ptrdiff_t>(suffix));
    // A line outside the edit moves by what the edit added; a file's "#line 1" is found once.
    const auto moved = [&edit](std::size_t line) { return line < edit.first ? line : line - edit.previous_end + edit.current_end; };
    // The transparent comparison lets a quoted name be looked up as a view, without building a
    // string for each marker.
    std::map<std::string, std::size_t, std::less<>> file_starts;
    const auto file_start = [&](std::string_view quoted) -> std::optional<std::size_t> {
        auto found = file_starts.find(quoted);
        if (found == file_starts.end()) {
            const std::string marker = fmt::format("#line 1 {}\n", quoted);
            const auto at = std::find(old_lines.begin(), old_lines.end(), marker);
            if (at == old_lines.end()) {
                return std::nullopt;
            }
            found = file_starts.emplace(std::string(quoted), static_cast<std::size_t>(at - old_lines.begin())).first;
        }
        return found->second;
    };
    // Each prototype's "#line" and text, by the merged line it names: those of the edit's lines are left out.
    std::vector<std::pair<std::size_t, std::string>> prototypes;
    // The block is pairs of a marker and its prototype, then one marker leading back to the code.
    // Stopping one short leaves that last one out: with 7 lines, the pairs start at 0, 2 and 4.
    for (std::size_t at = 0; at + 1 < block.size(); at += 2) {
        const std::string_view marker = block[at];
        // The search starts at 6, past the space inside "#line " itself, and so finds the one
        // after the number.
        const std::size_t space = marker.find(' ', 6);
        std::size_t number = 0;
        const auto parsed = std::from_chars(marker.data() + std::min<std::size_t>(6, marker.size()),
                                            marker.data() + std::min(space, marker.size()), number);
        if (!marker.starts_with("#line ") || space == std::string_view::npos || parsed.ec != std::errc() ||
            parsed.ptr != marker.data() + space || !marker.ends_with("\n")) {
            return std::nullopt;
        }
        const std::string_view quoted = marker.substr(space + 1, marker.size() - space - 2);
        const auto start = file_start(quoted);
        if (!start) {
            return std::nullopt;
        }
        const std::size_t target = *start + number;
        // Prototypes of the replaced lines are dropped here, as the plan made from the edit's tags
        // supplies their successors.
        if (target >= edit.first && target < edit.previous_end) {
            continue;
        }
        prototypes.emplace_back(moved(target), fmt::format("#line {} {}\n{}", moved(target) - moved(*start), quoted,
                                                           block[at + 1]));
    }
    // Without prototypes the full steps leave the sketch as it is.
    if (prototypes.empty() && plan.prototypes.empty()) {
        return merged_text;
    }
    // Prototypes that went before the edit's first line stay there while the edit's own go there too: the
    // lines before it hold no function.
    if (prefix == edit.first &&
        (!plan.insertion || merged_position(files, plan.insertion->file, plan.insertion->line) != edit.first)) {
        return std::nullopt;
    }
    for (const Prototype& prototype : plan.prototypes) {
        // A position in the new text, like the moved ones above, so both kinds can be sorted
        // together. A planned prototype from outside the edit would mean that the tags do not
        // belong to these lines.
        const std::optional<std::size_t> line = merged_position(files, prototype.file, prototype.line);
        if (!line || *line < edit.first || *line >= edit.current_end) {
            return std::nullopt;
        }
        prototypes.emplace_back(*line, fmt::format("#line {} {}\n{}\n", prototype.line, quote_cpp_string(prototype.file),
                                                  prototype.text));
    }
    // Stable, so several functions defined on one line keep the order in which their prototypes
    // were added.
    std::ranges::stable_sort(prototypes, {}, &std::pair<std::size_t, std::string>::first);
    std::string unit;
    for (std::size_t line = 0; line < prefix; ++line) {
        unit.append(new_lines[line]);
    }
    for (const auto& prototype : prototypes) {
        unit.append(prototype.second);
    }
    // Back to the line the prototypes go before, which the edit does not move.
    unit.append(block.back());
    for (std::size_t line = prefix; line < new_lines.size(); ++line) {
        unit.append(new_lines[line]);
    }
    return unit;
}

Result<void> write_if_changed(const fs::path& file, std::string_view content) {
    return write_if_changed(file, std::span<const std::string_view>(&content, 1));
}

Result<void> write_if_changed(const fs::path& file, std::span<const std::string_view> pieces) {
    // Returning before anything is touched keeps the modification time, so tools that compare
    // times see no change.
    if (platform::fs::holds_exactly(file, pieces)) {
        return {};
    }
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return fail("Cannot create folder {}: {}", file.parent_path().string(), error.message());
    }
    // What a build can make again skips the flushes that stored documents get; the rename still never
    // shows a half-written file under the name.
    // The name is this process's alone; one that exists was left by a process that died with our id.
    const std::string name = fmt::format(".{}.{}.tmp", file.filename().string(), ::getpid());
    // The error is not read: usually there is nothing to remove.
    fs::remove(file.parent_path() / name, error);
    // Created in the target's own folder, because a rename cannot cross from one file system to
    // another.
    auto temporary = platform::fs::TempFile::create(file.parent_path(), name);
    if (!temporary) {
        return fail("Cannot write {}: {}", file.string(), temporary.error().text());
    }
    for (const std::string_view piece : pieces) {
        if (auto written = platform::fs::write_all(temporary->file(), piece); !written) {
            return fail("Cannot write {}: {}", file.string(), written.error().text());
        }
    }
    if (auto moved = temporary->move_into_place(file.filename().string(), platform::fs::ExistingFile::replace,
                                                platform::fs::Durability::rebuildable);
        !moved) {
        return fail("Cannot write {}: {}", file.string(), moved.error().text());
    }
    return {};
}

Result<void> copy_sketch_sources(const Sketch& sketch, const fs::path& sketch_build_folder) {
    for (const fs::path& file : sketch.additional_files) {
        const std::string content = ZARN_TRY(read_source(file));
        // The relative path is taken from the text of the paths, without following links, so a
        // file reached through a linked folder lands where the sketch shows it: src/a.cpp goes to
        // src/a.cpp in the build. The bytes are copied as read, a byte-order mark included.
        ZARN_TRY(write_if_changed(sketch_build_folder / file.lexically_relative(sketch.folder), content));
    }
    return {};
}

}  // namespace zarn::cli::sketch
