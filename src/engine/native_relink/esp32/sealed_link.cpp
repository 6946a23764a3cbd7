/*
 * Runs a recorded link command in three steps that the caller takes in order: binding resolves the
 * command's ELF and MAP inside the build folder and deletes them, sealing starts the linker, and
 * verifying resolves the same two paths again. The binding value carries the resolved paths from
 * the first step to the last. Since the old outputs are gone before the linker starts, a file
 * found afterwards is not a leftover of the previous build. Nothing here puts removed outputs back
 * after a failure.
 */
#include "engine/native_relink/esp32/sealed_link.hpp"

#include <system_error>

#include "base/path_text/path_text.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/fast_relink/command_runners.hpp"
#include "engine/native_relink/esp32/evidence_text.hpp"
#include "engine/native_relink/esp32/file_identity.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;

// Keeps two failures apart for the caller: nullopt when "-o" occurs zero or several times, an
// empty string when it is the last token. For {"ld", "-o", "s.elf"} the position is 1 and 1 + 1 <
// 3, so the result is "s.elf".
std::optional<std::string> output_text(const std::vector<std::string>& arguments) {
    const auto positions = token_positions(arguments, k_output_token);
    if (positions.size() != 1) {
        return std::nullopt;
    }
    return positions.front() + 1 < arguments.size() ? std::optional(arguments[positions.front() + 1])
                                                    : std::optional(std::string());
}

// The linker will run in the command's folder, so a relative output has to be resolved there and
// not against this process's own folder.
fs::path against(const fs::path& working_directory, const std::string& text) {
    const fs::path path(text);
    return path.is_absolute() ? path : working_directory / path;
}

Result<void> remove_output(const fs::path& path, std::string_view kind) {
    std::error_code error;
    // remove returns false without setting an error when the file is absent. Absence counts as a
    // failure here, because the path was resolved as an existing file just before, and the fixed
    // text fills in for the missing system message.
    if (!fs::remove(path, error) || error) {
        return fail_with_cause(
            fmt::format("failed to remove authenticated stale ESP32 {} output {}", kind, path_text::path_to_text(path)),
            Error{error ? error.message() : "No such file or directory"});
    }
    return {};
}

}  // namespace

Result<SealedLinkOutputBinding> bind_sealed_link_outputs(const Esp32SealedLinkCommand& command,
                                                         const fs::path& build_dir, std::string_view project_name) {
    const auto build = build_services::canonicalize_real_dir_utf8(build_dir);
    if (!build) {
        return fail("ESP32 sealed-link build directory is missing or reparse-backed");
    }
    const auto elf_text = output_text(command.arguments);
    if (!elf_text) {
        return fail("ESP32 sealed link must contain exactly one ELF output binding");
    }
    if (elf_text->empty()) {
        return fail("ESP32 sealed link ELF output binding is incomplete");
    }
    const std::vector<std::string> maps = map_outputs(command.arguments);
    if (maps.size() != 1 || maps.front().empty()) {
        return fail("ESP32 sealed link must contain exactly one MAP output binding");
    }
    const auto elf = build_services::canonicalize_contained_file(*build, against(command.working_directory, *elf_text));
    if (!elf) {
        return fail("ESP32 sealed-link ELF output is absent, unsafe, or outside the build directory");
    }
    const auto map = build_services::canonicalize_contained_file(*build, against(command.working_directory, maps.front()));
    if (!map) {
        return fail("ESP32 sealed-link MAP output is absent, unsafe, or outside the build directory");
    }
    if (path_text::path_to_text(elf->filename()) != std::string(project_name) + ".elf" ||
        path_text::path_to_text(map->filename()) != std::string(project_name) + ".map" || *elf == *map) {
        return fail("ESP32 sealed-link outputs do not match the active project artifact names");
    }
    // Removal starts only after all the checks above have passed, so a refused command leaves both
    // files in place. If the MAP cannot be removed, the ELF is already gone.
    ZARN_TRY(remove_output(*elf, "ELF"));
    ZARN_TRY(remove_output(*map, "MAP"));
    return SealedLinkOutputBinding{*build, *elf, *map};
}

Result<build_services::ManagedOutput> seal_esp32_native_link(const Esp32SealedLinkCommand& command,
                                                             const build_services::BuildContext& context) {
    // Element 0 is replaced below, so a usable command needs at least one more element; the check
    // also keeps begin() + 1 within the list.
    if (command.arguments.size() < 2) {
        return fail("sealed ESP32 native link command is incomplete");
    }
    if (!platform::fs::disk::is_plain_file(command.executable)) {
        return fail("sealed ESP32 native link executable is missing or unsafe: {}",
                    path_text::path_to_text(command.executable));
    }
    // The process is started from these spellings, not from the recorded paths, and a spelling can
    // name something else. Both forms are therefore made canonical and compared, first for the
    // executable and then for the folder, before anything is started.
    const std::string executable_spelling = fast_relink::to_command_line_path(command.executable);
    const std::string directory_spelling = fast_relink::to_command_line_path(command.working_directory);
    const fs::path executable =
        ZARN_TRY(canonical_with_cause(command.executable, "sealed ESP32 native link executable identity is unavailable"));
    const fs::path spawned = ZARN_TRY(
        canonical_with_cause(executable_spelling, "sealed ESP32 native link spawn executable identity is unavailable"));
    if (executable != spawned) {
        return fail("sealed ESP32 native link spawn executable spelling resolved to a different file");
    }
    const fs::path directory = ZARN_TRY(canonical_with_cause(
        command.working_directory, "sealed ESP32 native link working directory identity is unavailable"));
    const fs::path spawned_directory = ZARN_TRY(canonical_with_cause(
        directory_spelling, "sealed ESP32 native link spawn working directory identity is unavailable"));
    if (directory != spawned_directory) {
        return fail("sealed ESP32 native link spawn working directory spelling resolved to a different root");
    }
    // The program token gives way to the executable's checked spelling and the rest is passed on
    // unchanged: {"ld", "-o", "s.elf"} becomes the executable followed by "-o" and "s.elf".
    std::vector<std::string> argv{executable_spelling};
    argv.insert(argv.end(), command.arguments.begin() + 1, command.arguments.end());
    const fast_relink::RunPlace place{fs::path(directory_spelling), {}};
    return fast_relink::run_compile_command_line(argv, place, context);
}

Result<void> verify_sealed_link_outputs(const SealedLinkOutputBinding& binding, const fs::path& build_dir) {
    const auto build = build_services::canonicalize_real_dir_utf8(build_dir);
    if (!build) {
        return fail("ESP32 sealed-link build directory changed after link");
    }
    if (*build != binding.build_directory) {
        return fail("ESP32 sealed-link build directory identity changed after link");
    }
    // The bound paths were resolved once already, so resolving them again must give the same path;
    // another result means that the name now leads elsewhere. Contents are not compared. The ELF
    // comes first, so it is the one reported when both are missing.
    for (const auto& [kind, bound] : {std::pair{"ELF", &binding.elf_output}, std::pair{"MAP", &binding.map_output}}) {
        const auto current = build_services::canonicalize_contained_file(*build, *bound);
        if (!current) {
            return fail("ESP32 sealed-link {} output is absent, unsafe, or outside the build directory", kind);
        }
        if (*current != *bound) {
            return fail("ESP32 sealed-link {} output identity changed after link", kind);
        }
    }
    return {};
}

}  // namespace zarn::engine::native_relink::esp32
