/*
 * Decides whether five planned commands form the accepted build and, if so, returns who runs them
 * and with what arguments. Control first settles each command's program and directory, then reads
 * the distinct programs in parallel, and last judges the arguments of compile, link, images and
 * size; the first refusal ends the check. Paths are compared by samd_path_key after being resolved
 * against the command's working directory, so spelling does not matter. No command is run here.
 * samd_command_graph_sha256 condenses the returned identities into one digest.
 */
#include "engine/native_relink/samd/command_graph.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/samd/file_identities.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using documents::SamdCommandIdentity;
using documents::SamdCommandRole;
using Kind = SamdNativeRelinkErrorKind;

namespace {

constexpr std::string_view k_cmsis_library = "-larm_cortexM0l_math";

// The key comparison admits the root itself beside the paths below it. With no roots the answer is
// false.
bool is_inside(const fs::path& path, const Paths& roots) {
    return std::ranges::any_of(roots, [&](const fs::path& root) {
        return avr::path_below(path, root).has_value() || samd_path_key(path) == samd_path_key(root);
    });
}

// Relative tokens are read as the tool would read them, from its working directory: "core/core.a"
// in /b means /b/core/core.a.
fs::path resolve_token(std::string_view token, const fs::path& directory) {
    const fs::path path(token);
    return path.is_absolute() ? path : directory / path;
}

// The test for an empty token matters: joining "" to /b gives "/b/", whose key is that of /b, so
// an empty token would otherwise name the directory.
bool names(std::string_view token, const fs::path& directory, const fs::path& target) {
    return !token.empty() && samd_path_key(resolve_token(token, directory)) == samd_path_key(target);
}

// Takes options with the path joined on: "-T/p/flash.ld" with prefix "-T" compares /p/flash.ld. A
// bare prefix matches nothing.
bool names_with_prefix(std::string_view token, std::string_view prefix, const fs::path& directory,
                       const fs::path& target) {
    return token.size() > prefix.size() && token.starts_with(prefix) &&
           names(token.substr(prefix.size()), directory, target);
}

// Counts whole tokens only, so a path joined to an option is not counted. Callers compare the
// result with 1, which refuses both a missing and a repeated path.
std::size_t count_naming(const std::vector<std::string>& argv, const fs::path& directory,
                         const fs::path& target) {
    return static_cast<std::size_t>(std::ranges::count_if(
        argv, [&](const std::string& token) { return names(token, directory, target); }));
}

// Uses the role as an index without a bounds check. That holds only after check_samd_link_graph
// has found five commands and checked_program has matched each role to its position.
const SamdPlannedCommand& command_of(const SamdReleaseInputs& inputs, SamdCommandRole role) {
    return inputs.commands[static_cast<std::size_t>(role)];
}

SamdResult<void> check_compile(const SamdReleaseInputs& inputs) {
    const SamdPlannedCommand& compile = command_of(inputs, SamdCommandRole::compile_sketch);
    const fs::path directory = ZARN_TRY(resolve_managed_directory(compile.working_directory));
    // Flags are compared as whole tokens, and the first one missing, in this order, is the one
    // reported.
    for (const std::string_view flag : {"-Os", "-MMD", "-mcpu=cortex-m0plus", "-mthumb"}) {
        if (std::ranges::find(compile.argv, flag) == compile.argv.end()) {
            return refuse(Kind::UnsupportedCapabilityGraph,
                          fmt::format("SAMD Release sketch command is missing {}", flag));
        }
    }
    if (std::ranges::find(compile.argv, std::string_view("-flto")) != compile.argv.end() ||
        count_naming(compile.argv, directory, inputs.generated_cpp_path) != 1 ||
        count_naming(compile.argv, directory, inputs.sketch_object_path) != 1) {
        return refuse(Kind::UnsupportedCapabilityGraph,
                      "SAMD sketch compile command is not the non-LTO single-object Release recipe");
    }
    return {};
}

// The positions and counts the link shape is judged by.
struct LinkFacts {
    // Each position is the index of the first matching token, and stays empty when no token
    // matches.
    std::optional<std::size_t> sketch, variant, core, group, group_end, cmsis, libm, cmsis_root;
    // objects and archives count by file suffix, whoever the file belongs to; linker, map and the
    // counts below count only tokens that name the expected path.
    std::size_t objects = 0, archives = 0, linker = 0, map = 0;
    std::size_t sketch_count = 0, variant_count = 0, core_count = 0, elf_count = 0;
    // Both lists keep command order and duplicates, since check_link compares them as whole
    // sequences.
    std::vector<std::string> libraries;
    std::vector<std::string> search_roots;
};

// Keeps the earliest index. A second -lm leaves the position alone and shows up in the library
// list instead.
void first(std::optional<std::size_t>& position, std::size_t index, bool match) {
    if (match && !position) {
        position = index;
    }
}

// One pass over the arguments in which a token may feed several facts: core.a sets the core
// position and raises both core_count and archives.
LinkFacts link_facts(const SamdReleaseInputs& inputs, const std::vector<std::string>& argv,
                     const fs::path& directory, const fs::path& cmsis_dir) {
    LinkFacts facts;
    for (std::size_t index = 0; index < argv.size(); ++index) {
        const std::string& token = argv[index];
        const bool sketch = names(token, directory, inputs.sketch_object_path);
        const bool variant = names(token, directory, inputs.fixed_variant_object_path);
        const bool core = names(token, directory, inputs.core_archive_path);
        first(facts.sketch, index, sketch);
        first(facts.variant, index, variant);
        first(facts.core, index, core);
        first(facts.group, index, token == "-Wl,--start-group");
        first(facts.group_end, index, token == "-Wl,--end-group");
        first(facts.cmsis, index, token == k_cmsis_library);
        first(facts.libm, index, token == "-lm");
        first(facts.cmsis_root, index, names_with_prefix(token, "-L", directory, cmsis_dir));
        facts.sketch_count += sketch ? 1 : 0;
        facts.variant_count += variant ? 1 : 0;
        facts.core_count += core ? 1 : 0;
        facts.elf_count += names(token, directory, inputs.elf_path) ? 1 : 0;
        facts.linker += names_with_prefix(token, "-T", directory, inputs.linker_script_path) ? 1 : 0;
        facts.map += names_with_prefix(token, "-Wl,-Map,", directory, inputs.map_path) ? 1 : 0;
        if (token.size() >= 2) {
            // Lowercasing makes ".O" and ".A" count as well. Because the suffix decides, an
            // unexpected extra.o raises objects to 3 and the link is refused even though nothing
            // else refers to that file.
            const std::string lower = text::to_ascii_lowercase(token);
            facts.objects += lower.ends_with(".o") ? 1 : 0;
            facts.archives += lower.ends_with(".a") ? 1 : 0;
            if (token.starts_with("-l")) {
                facts.libraries.push_back(token);
            }
            if (token.starts_with("-L")) {
                // Stored as keys, so "-L/b/" and "-L/b" give the same entry.
                facts.search_roots.push_back(samd_path_key(resolve_token(token.substr(2), directory)));
            }
        }
    }
    return facts;
}

SamdResult<void> check_link(const SamdReleaseInputs& inputs) {
    const SamdPlannedCommand& link = command_of(inputs, SamdCommandRole::link);
    const fs::path directory = ZARN_TRY(resolve_managed_directory(link.working_directory));
    const fs::path build = ZARN_TRY(resolve_managed_directory(inputs.build_dir));
    // A bare file name has no parent, and a root directory is its own parent; neither yields a
    // directory to compare the -L option with.
    if (!inputs.cmsis_archive_path.has_parent_path() ||
        inputs.cmsis_archive_path.parent_path() == inputs.cmsis_archive_path) {
        return refuse(Kind::InvalidPath, "CMSIS archive has no parent");
    }
    const fs::path cmsis_dir = inputs.cmsis_archive_path.parent_path();
    const std::vector<std::string>& argv = link.argv;
    const LinkFacts f = link_facts(inputs, argv, directory, cmsis_dir);
    bool group_exact = false;
    // The group must be five steps long: for a start at 12 the end is 17, with the CMSIS -L, the
    // CMSIS library, -lm and core.a at 13 to 16. The test on group_end also keeps the indexes
    // below inside argv.
    if (f.group && f.group_end && *f.group_end == *f.group + 5) {
        const std::size_t g = *f.group;
        group_exact = names_with_prefix(argv[g + 1], "-L", directory, cmsis_dir) &&
                      argv[g + 2] == k_cmsis_library && argv[g + 3] == "-lm" &&
                      names(argv[g + 4], directory, inputs.core_archive_path);
    }
    // The presence tests come first because the comparisons dereference the optionals. Sketch and
    // variant must both precede the group but may stand in either order between themselves.
    const bool ordered = f.group && f.sketch && f.variant && f.core && f.group_end && f.cmsis && f.libm &&
                         f.cmsis_root && *f.sketch < *f.group && *f.variant < *f.group &&
                         *f.group < *f.cmsis_root && *f.cmsis_root < *f.cmsis && *f.cmsis < *f.libm &&
                         *f.libm < *f.core && *f.core < *f.group_end;
    // Exactly two search roots, the build directory before the CMSIS one; a third, or the two
    // swapped, fails.
    const bool search_roots_match =
        f.search_roots == std::vector<std::string>{samd_path_key(build), samd_path_key(cmsis_dir)};
    const bool libraries_match = f.libraries == std::vector<std::string>{std::string(k_cmsis_library), "-lm"};
    // One archive means core.a alone: the CMSIS library arrives through -l, so naming its .a file
    // as well would make the count 2.
    if (f.archives == 1 && f.objects == 2 && ordered && libraries_match && f.map == 1 && f.linker == 1 &&
        f.elf_count == 1 && f.core_count == 1 && f.variant_count == 1 && f.sketch_count == 1 &&
        search_roots_match && group_exact) {
        return {};
    }
    std::vector<std::string> quoted;
    for (const std::string& library : f.libraries) {
        quoted.push_back(fmt::format("\"{}\"", library));
    }
    // Every fact is reported, as several may fail together. The tests compare this text, in one
    // case in full, so its wording and field order cannot change alone.
    return refuse(
        Kind::UnsupportedCapabilityGraph,
        fmt::format("link graph must be sketch + fixed variant + exact linker/CMSIS group + core.a "
                    "(ordered={}, objects={}, archives={}, libraries=[{}], search_roots_match={}, "
                    "group_exact={}, sketch={}, variant={}, core={}, elf={}, linker={}, map={})",
                    ordered, f.objects, f.archives, fmt::join(quoted, ", "), search_roots_match, group_exact,
                    f.sketch_count, f.variant_count, f.core_count, f.elf_count, f.linker, f.map));
}

// Serves both image roles. The ELF and the output must each be named by exactly one token, at
// whatever position.
SamdResult<void> check_image(const SamdReleaseInputs& inputs, SamdCommandRole role, const fs::path& output) {
    const SamdPlannedCommand& command = command_of(inputs, role);
    const fs::path directory = ZARN_TRY(resolve_managed_directory(command.working_directory));
    if (count_naming(command.argv, directory, inputs.elf_path) != 1 ||
        count_naming(command.argv, directory, output) != 1) {
        return refuse(Kind::CommandGraphMismatch, fmt::format("{} does not bind one ELF input and one output",
                                                              samd_role_display_name(role)));
    }
    return {};
}

SamdResult<void> check_size(const SamdReleaseInputs& inputs) {
    const SamdPlannedCommand& size = command_of(inputs, SamdCommandRole::size);
    const fs::path directory = ZARN_TRY(resolve_managed_directory(size.working_directory));
    if (count_naming(size.argv, directory, inputs.elf_path) != 1) {
        return refuse(Kind::CommandGraphMismatch, "size command does not bind exactly one project ELF");
    }
    return {};
}

// The programs one graph check has identified, by path: the compile and the link run the same driver,
// and both images the same objcopy.
// The program a planned command runs, resolved inside a tool root. Its working directory must lie inside
// a working root, and no token may be empty, a response file or an unresolved placeholder.
SamdResult<std::string> checked_program(const SamdPlannedCommand& command, SamdCommandRole role,
                                        const SamdReleaseInputs& inputs) {
    // Matching the role to the caller's index is what lets command_of look commands up by role
    // afterwards. Two arguments is the minimum: the program and something for it to work on.
    if (command.role != role || command.argv.size() < 2) {
        return refuse(Kind::CommandGraphMismatch, fmt::format("{} is not a planned command with arguments",
                                                              samd_role_display_name(role)));
    }
    const fs::path directory = ZARN_TRY(resolve_managed_directory(command.working_directory));
    if (!is_inside(directory, inputs.working_roots)) {
        return refuse(Kind::InvalidPath, fmt::format("{} working directory is outside the managed roots",
                                                     samd_role_display_name(role)));
    }
    for (const std::string& token : command.argv) {
        // GCC and binutils expand "@file" into further arguments, which the shape checks would not
        // see. A brace anywhere in a token is taken as a placeholder that was never filled in.
        if (token.empty() || token.starts_with('@') || token.find_first_of("{}") != std::string::npos) {
            return refuse(Kind::CommandGraphMismatch,
                          fmt::format("{} has an empty, response-file or unresolved token",
                                      samd_role_display_name(role)));
        }
    }
    auto prepared = avr::prepare_direct_command(command.argv, inputs.tool_roots);
    if (!prepared) {
        return std::unexpected(samd_error_of(prepared.error()));
    }
    // The first element of the prepared command is the program; the remaining arguments are judged
    // from the planned argv.
    return std::move(prepared->front());
}

// The NUL after each token keeps the boundaries in the digest: {"ab", "c"} and {"a", "bc"} would
// otherwise hash the same bytes.
std::string argv_sha256(const std::vector<std::string>& argv) {
    std::string bytes;
    for (const std::string& token : argv) {
        bytes.append(token).push_back('\0');
    }
    return hash::sha256_hex(bytes);
}

}  // namespace

SamdResult<std::vector<SamdCommandIdentity>> check_samd_link_graph(const SamdReleaseInputs& inputs) {
    // Has to come first, because the code below turns indexes into roles and reads commands by
    // role.
    if (inputs.commands.size() != 5) {
        return refuse(Kind::CommandGraphMismatch, "SAMD Release graph must have five planned commands");
    }
    std::vector<std::string> programs;
    for (std::size_t index = 0; index < inputs.commands.size(); ++index) {
        // All programs are resolved before any is hashed, so a refusal here costs no file reads.
        // programs[i] belongs to role i.
        programs.push_back(
            ZARN_TRY(checked_program(inputs.commands[index], static_cast<SamdCommandRole>(index), inputs)));
    }
    // Each program is a compiler driver or binutils program of megabytes: the distinct ones are read side
    // by side, and the compile and link, or both images, share one identity when they run one program.
    std::map<std::string, std::future<SamdResult<documents::SamdExternalFileIdentity>>> reads;
    for (const std::string& program : programs) {
        if (!reads.contains(program)) {
            // The path is captured by value, since the task may outlast this iteration. inputs is
            // captured by reference, which holds because a future from std::async waits for its
            // task when destroyed, even on an early return.
            reads.emplace(program, std::async(std::launch::async, [&inputs, program] {
                              return samd_external_file_identity(fs::path(program), inputs.tool_roots);
                          }));
        }
    }
    std::map<std::string, documents::SamdExternalFileIdentity> identified;
    std::vector<SamdCommandIdentity> identities;
    // Results are collected in role order, so the error reported does not depend on which read
    // ends first. A future can be read only once, hence the identified map: five commands of which
    // both images use one objcopy need four reads, and the second image takes the stored identity.
    for (std::size_t index = 0; index < programs.size(); ++index) {
        auto known = identified.find(programs[index]);
        if (known == identified.end()) {
            known = identified.emplace(programs[index], ZARN_TRY(reads.at(programs[index]).get())).first;
        }
        identities.push_back(SamdCommandIdentity{static_cast<SamdCommandRole>(index),
                                                 argv_sha256(inputs.commands[index].argv), known->second});
    }
    // The shape checks follow the identities, so a missing or misplaced tool is reported ahead of
    // a wrong argument.
    ZARN_TRY(check_compile(inputs));
    ZARN_TRY(check_link(inputs));
    ZARN_TRY(check_image(inputs, SamdCommandRole::objcopy_bin, inputs.bin_path));
    ZARN_TRY(check_image(inputs, SamdCommandRole::objcopy_hex, inputs.hex_path));
    ZARN_TRY(check_size(inputs));
    return identities;
}

// Each identity adds its role name, its argv digest and the content digest of its program, each
// closed by a NUL. Replacing a tool's content under an unchanged path therefore changes the
// result, as does reordering the identities.
std::string samd_command_graph_sha256(const std::vector<SamdCommandIdentity>& commands) {
    std::string bytes;
    for (const SamdCommandIdentity& command : commands) {
        bytes.append(samd_role_display_name(command.role)).push_back('\0');
        bytes.append(command.argv_sha256).push_back('\0');
        bytes.append(command.executable.sha256).push_back('\0');
    }
    return hash::sha256_hex(bytes);
}

}  // namespace zarn::engine::native_relink::samd
