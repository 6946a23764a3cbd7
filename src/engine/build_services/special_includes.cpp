/*
 * Stops a compile before the compiler can open a device, pipe or similar file named by an include.
 * The text overload joins spliced lines, parses each directive and tests the path it names beside
 * the including file. The list overload first tests each file itself, then reads it and passes its
 * text to the other. Both return the first refusal they meet, and names that cannot be looked up
 * are let through.
 */
#include "engine/build_services/special_includes.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/text/utf8.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace {

namespace fs = std::filesystem;

// Far above any real source; a larger one is left to the compiler and its limits.
constexpr std::size_t k_max_source_bytes = 64 * 1024 * 1024;

// The text with backslash-newline splices removed, as the preprocessor sees it, and for each of its
// lines the line number in the original text.
struct SplicedText {
    std::string text;
    std::vector<std::size_t> line_numbers;
};

// Line numbers advance on removed newlines too, but an entry is added only for a kept one. For
// "#inc\<newline>lude x<newline>int y;" the entries are 1 and 3, so entry i belongs to line i of
// the joined text.
SplicedText splice_lines(std::string_view source) {
    SplicedText spliced;
    std::size_t line = 1;
    spliced.line_numbers.push_back(line);
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\\') {
            std::size_t next = i + 1;
            if (next < source.size() && source[next] == '\r') {
                ++next;
            }
            if (next < source.size() && source[next] == '\n') {
                ++line;
                // Jumps to the newline, and the loop's own increment then steps past it.
                i = next;
                continue;
            }
        }
        spliced.text += source[i];
        if (source[i] == '\n') {
            ++line;
            spliced.line_numbers.push_back(line);
        }
    }
    return spliced;
}

bool below_system_tree(const fs::path& path) {
    // Normalising first folds "..", so a climbing name such as "/a/../dev/zero" is still
    // recognised.
    const std::string text = path.lexically_normal().string();
    for (const std::string_view root : {"/dev", "/proc", "/sys"}) {
        // The slash test keeps "/devzero" and "/device/zero" out. Indexing is in range because the
        // equal case is decided first.
        if (text == root || (text.starts_with(root) && text[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

bool is_special_file(const fs::path& target) {
    // Decided by name alone, so a path in these trees is refused even if nothing exists there.
    if (below_system_tree(target)) {
        return true;
    }
    struct stat status {};
    return platform::fs::disk::look_following(target.c_str(), status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

}  // namespace

Result<void> refuse_special_file_includes(const fs::path& file, std::string_view source) {
    const SplicedText spliced = splice_lines(source);
    std::string_view rest = spliced.text;
    // The index must advance for skipped lines as well, since it selects the original line number;
    // hence it sits in the loop header.
    for (std::size_t index = 0; !rest.empty(); ++index) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto directive = parse_preprocessor_directive(line);
        if (!directive) {
            continue;
        }
        const std::string name = text::to_ascii_lowercase(directive->first);
        if (name != "include" && name != "include_next" && name != "import") {
            continue;
        }
        const auto target = include_operand(directive->second);
        if (!target || target->name.empty()) {
            continue;
        }
        const fs::path named(target->name);
        // Names in angle brackets are resolved beside the file too; the compiler's include folders
        // are not searched.
        const fs::path resolved = named.is_absolute() ? named : file.parent_path() / named;
        if (is_special_file(resolved)) {
            return fail(
                "{}:{}: refusing to compile #{} \"{}\": it names a device or other special file, not a "
                "source file",
                file.string(), spliced.line_numbers[index], directive->first, target->name);
        }
    }
    return {};
}

Result<void> refuse_special_file_includes(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        // Has to come before the read, because opening a pipe that has no writer would block.
        if (is_special_file(file)) {
            return fail("{}: refusing to compile a device or other special file, not a source file",
                        file.string());
        }
        if (const auto source = platform::fs::read_file_following_links_bounded(file, k_max_source_bytes)) {
            ZARN_TRY(refuse_special_file_includes(file, *source));
        }
    }
    return {};
}

}  // namespace zarn::engine::build_services
