/*
 * Decides which files and folders of an installed toolchain count as inputs, by walking tool trees
 * on disk and filtering what is met. The collectors go through walk_tool_tree, whose rules choose
 * between a strict walk that fails on links and unlisted folders and a lenient one that passes
 * over them. A selected tool is first checked to lie below the toolchain root, then gathered whole
 * or, for a compiler, folder by folder. Collectors that fill the caller's sets report success
 * separately, so a false result can leave a partial collection behind. The remaining helpers
 * compare or rewrite path text.
 */
#include "engine/toolchain_identity/input_collection.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

// The deepest level of a tools tree that is looked at.
constexpr std::size_t k_max_tool_depth = 7;
// Compared with the whole last word of a lower-cased file name, so entries must be lower case:
// xtensa-esp32-elf-gcc matches through gcc, while gcc-12 ends in 12 and does not.
constexpr std::array<std::string_view, 14> k_critical_tool_words = {
    "cc",  "as",   "ar",    "ld",     "gcc",     "g++",     "c++",
    "cc1", "size", "clang", "ranlib", "clang++", "cc1plus", "objcopy"};

bool is_bin_or_libexec(const fs::path& folder) {
    const std::string name = text::to_ascii_lowercase(folder.filename().string());
    return name == "bin" || name == "libexec";
}

// The folder of the compiler inside an ESP toolchain package for a chip's library folder.
std::optional<std::string_view> compiler_folder_of(std::string_view target) {
    // Names starting with rv32 share one folder, so rv32imc_zicsr gives riscv32-esp-elf, whereas
    // the chip names below have to match exactly. A name such as esp32c3 fits neither and yields
    // none, which makes collect_selected_tool_inputs fail.
    if (target.size() > 3 && target.starts_with("rv32")) {
        return "riscv32-esp-elf";
    }
    if (target == "esp32" || target == "esp32s2" || target == "esp32s3") {
        return "xtensa-esp-elf";
    }
    return std::nullopt;
}

// The compiler-family folders of a tools tree: its first three levels, and every folder in or named bin
// or libexec.
bool is_tool_folder(const platform::fs::EntryIdentity& folder) {
    const fs::path path(folder.path);
    // The name test helps only folders the walk reaches: a/b/c/bin at level 4 is entered and so is
    // a/b/c/bin/x at level 5, but not a/b/c/bin/x/y. A bin below the unentered a/b/c/d is not
    // seen.
    return folder.level <= 3 || is_bin_or_libexec(path) || is_bin_or_libexec(path.parent_path());
}

bool collect_listed_files(const fs::path& folder, PathSet& files, PathSet& directories) {
    // A depth of 1 keeps the files directly in the folder and enters no subfolder, so the only
    // directory added is the folder itself. What was found is inserted even when the walk is
    // incomplete.
    const ToolTree tree = walk_tool_tree(folder, {.strict = true, .depth = 1});
    files.insert(tree.files.begin(), tree.files.end());
    directories.insert(tree.folders.begin(), tree.folders.end());
    return tree.complete;
}

}  // namespace

ToolTree walk_tool_tree(const fs::path& root, const ToolTreeRules& rules) {
    using platform::fs::WalkKind;
    using platform::fs::WalkStep;
    ToolTree tree;
    tree.folders.push_back(root);
    // A lenient walk follows links so that a root reached through one is entered; it enters none below it.
    const platform::fs::WalkLinks links =
        rules.strict ? platform::fs::WalkLinks::record : platform::fs::WalkLinks::follow;
    const std::vector<platform::fs::EntryIdentity> entries = platform::fs::walk_tree(
        root, {.depth = rules.depth, .links = links}, [&](const platform::fs::EntryIdentity& entry) {
            // A strict walk ends at the first link or vanished entry, since the result is already
            // a failure; a lenient one steps past it and leaves complete true.
            if (entry.link || entry.kind == WalkKind::missing) {
                tree.complete = tree.complete && !rules.strict;
                return rules.strict ? WalkStep::stop : WalkStep::stay_out;
            }
            if (entry.kind == WalkKind::folder) {
                // With a depth of 7 a folder at level 6 can be entered, while one at level 7 is
                // neither entered nor listed, though files at level 7 can still be kept.
                if (entry.level >= rules.depth || (rules.enters && !rules.enters(entry))) {
                    return WalkStep::stay_out;
                }
                tree.folders.emplace_back(entry.path);
                return WalkStep::enter;
            }
            if (!rules.keeps || rules.keeps(fs::path(entry.path))) {
                tree.files.emplace_back(entry.path);
            }
            return WalkStep::stay_out;
        });
    if (rules.strict) {
        // The first entry stands for the root, so a root that is not a folder fails here. The
        // visitor does not look at unlisted, so folders that could not be listed are caught here,
        // over all the entries.
        tree.complete = tree.complete && entries.front().kind == WalkKind::folder &&
                        std::ranges::none_of(entries, &platform::fs::EntryIdentity::unlisted);
    }
    return tree;
}

void collect_critical_tool_inputs(const fs::path& folder, std::vector<fs::path>& files,
                                  std::vector<fs::path>& directories) {
    ToolTree tree = walk_tool_tree(folder, {.strict = false,
                                            .depth = k_max_tool_depth,
                                            .enters = is_tool_folder,
                                            .keeps = is_critical_tool_file});
    // Both vectors are replaced, not extended, and complete is dropped because a lenient walk
    // never clears it.
    files = std::move(tree.files);
    directories = std::move(tree.folders);
}

// Unlike the lenient collection, this hands back complete with the lists, and the caller has to
// check it before taking them as whole.
ToolTree collect_generic_tool_tree(const fs::path& folder) {
    return walk_tool_tree(folder, {.strict = true,
                                   .depth = k_max_tool_depth,
                                   .enters = is_tool_folder,
                                   .keeps = [](const fs::path& file) {
                                       return is_critical_tool_file(file) ||
                                              text::to_ascii_lowercase(file.filename().string()) ==
                                                  "installed.json";
                                   }});
}

bool is_critical_tool_file(const fs::path& path) {
    std::string name = path.filename().string();
    if (!text::is_valid_utf8(name)) {
        return false;
    }
    while (name.ends_with(".exe")) {
        name.resize(name.size() - 4);
    }
    name = text::to_ascii_lowercase(name);
    const std::size_t separator = name.find_last_of("-/");
    const std::string_view word = separator == std::string::npos
                                      ? std::string_view(name)
                                      : std::string_view(name).substr(separator + 1);
    for (const std::string_view critical : k_critical_tool_words) {
        if (word == critical) {
            return true;
        }
    }
    return false;
}

bool tool_root_inside_sysroot(const fs::path& root, const fs::path& tool_root) {
    // The first pass refuses the root itself and any dot or dot-dot component, so the walk below
    // can only go downwards.
    const auto relative = path_text::path_below(tool_root, root);
    if (!relative || relative->empty()) {
        return false;
    }
    for (const fs::path& component : *relative) {
        const std::string text = component.string();
        if (text.empty() || text == "." || text == "..") {
            return false;
        }
    }
    const auto canonical_root = canonical_path(root);
    if (!canonical_root) {
        return false;
    }
    // Starting from the canonical root accepts links that lead to the root, while each component
    // under it is examined itself and not its target. For root /opt/tc and tool root
    // /opt/tc/tools/gcc, tools and then tools/gcc must exist and be no link.
    fs::path walked = *canonical_root;
    for (const fs::path& component : *relative) {
        walked /= component;
        const platform::fs::disk::Kind kind =
            platform::fs::disk::kind(walked, platform::fs::disk::Links::own);
        if (kind == platform::fs::disk::Kind::missing || kind == platform::fs::disk::Kind::link) {
            return false;
        }
    }
    const auto canonical_tool = canonical_path(tool_root);
    return canonical_tool && path_text::is_same_or_below(*canonical_tool, *canonical_root) &&
           platform::fs::disk::is_folder(*canonical_tool);
}

bool collect_plain_directory_tree(const fs::path& folder, PathSet& files, PathSet& directories) {
    // The default rules set no depth limit and no filters, and strictness makes a missing or
    // linked folder fail.
    const ToolTree tree = walk_tool_tree(folder, {.strict = true});
    files.insert(tree.files.begin(), tree.files.end());
    directories.insert(tree.folders.begin(), tree.folders.end());
    return tree.complete;
}

bool collect_selected_tool_inputs(const fs::path& root, const SelectedTool& tool, PathSet& files,
                                  PathSet& directories) {
    if (!tool_root_inside_sysroot(root, tool.tool_root)) {
        return false;
    }
    const fs::path& tool_root = tool.tool_root;
    // Without a compiler target the tool is taken whole; a compiler package is narrowed to the
    // parts named below.
    if (!tool.compiler_target) {
        return collect_plain_directory_tree(tool_root, files, directories);
    }
    const auto compiler_folder = compiler_folder_of(*tool.compiler_target);
    if (!compiler_folder || !platform::fs::disk::is_folder(tool_root, platform::fs::disk::Links::own)) {
        return false;
    }
    // The tool root is not walked in this branch, so it and its manifest are added by hand.
    directories.insert(tool_root);
    const fs::path manifest = tool_root / "package.json";
    const platform::fs::disk::Kind manifest_kind =
        platform::fs::disk::kind(manifest, platform::fs::disk::Links::own);
    if (manifest_kind != platform::fs::disk::Kind::file &&
        manifest_kind != platform::fs::disk::Kind::special) {
        return false;
    }
    files.insert(manifest);
    const fs::path compiler = tool_root / *compiler_folder;
    // Each of these has to exist as a real folder, because the strict walk fails on a missing
    // root. The first failure returns with earlier finds still in the sets.
    for (const fs::path& folder : {tool_root / "bin", tool_root / "lib", tool_root / "libexec",
                                   compiler / "bin", compiler / "include"}) {
        if (!collect_plain_directory_tree(folder, files, directories)) {
            return false;
        }
    }
    // The compiler's lib is listed one level deep, and of its subfolders just ldscripts and the
    // one named after the target are walked: for esp32s3 that is xtensa-esp-elf/lib/esp32s3. Other
    // subfolders do not affect the result.
    return collect_listed_files(compiler / "lib", files, directories) &&
           collect_plain_directory_tree(compiler / "lib" / "ldscripts", files, directories) &&
           collect_plain_directory_tree(compiler / "lib" / *tool.compiler_target, files, directories);
}

std::string portable_tool_path_text(std::string_view text) {
    std::string result;
    std::size_t start = 0;
    while (true) {
        const std::size_t separator = text.find('/', start);
        // On the last part separator is npos, and substr cuts the oversized length at the end of
        // the text. Empty parts are kept, so a//b stays as it is, while tools/3.3.6-cn/bin becomes
        // tools/3.3.6/bin.
        const std::string_view part = text.substr(start, separator - start);
        result += canonical_mirror_component(part);
        if (separator == std::string_view::npos) {
            break;
        }
        result += '/';
        start = separator + 1;
    }
    return result;
}

bool is_c_family_source_file(const fs::path& path) {
    const std::string extension = path.extension().string();
    // The extension includes its dot, so one shorter than two bytes has no letters to compare.
    // main.CPP passes as cpp.
    if (extension.size() < 2 || !text::is_valid_utf8(extension)) {
        return false;
    }
    const std::string lower = text::to_ascii_lowercase(std::string_view(extension).substr(1));
    return lower == "c" || lower == "s" || lower == "cc" || lower == "cpp" || lower == "cxx";
}

bool has_parent_directory(const fs::path& directory, const fs::path& path) {
    // Only the direct parent counts: /a/b/c.c has the parent /a/b, not /a. Nothing is resolved on
    // disk, so both paths need the same spelling.
    return path.has_parent_path() && path.parent_path() == directory;
}

bool link_argument_names_path(const fs::path& working_folder, const fs::path& target,
                              std::string_view argument) {
    const fs::path named(text::trim_byte(text::trim_byte(argument, '"'), '\''));
    // An argument that names nothing on disk cannot be resolved and gives false. The target is
    // compared as given, so it must already be canonical to match.
    const auto canonical = canonical_path(named.is_absolute() ? named : working_folder / named);
    return canonical &&
           path_text::to_forward_slash_path(*canonical) == path_text::to_forward_slash_path(target);
}

}  // namespace zarn::engine::toolchain_identity
