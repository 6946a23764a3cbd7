/*
 * Turns the avrdude upload recipe of an installed AVR core into a program and separate argument
 * words, for the boards direct_avr_board_id admits. resolve_direct_avr_upload drives the rest: it
 * checks the port, finds the single application HEX, expands the recipe with markers in place of
 * outside values, splits it, and only then puts the real values in. The finished words are
 * compared with the resolved properties and canonical paths before they are returned. An empty
 * optional means that this kind of upload does not apply to the board; an error means that it
 * applies but cannot be done.
 */
#include "engine/uploader/direct_avr_upload.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/uploader/error_context.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/shell_words/shell_words.hpp"

namespace zarn::engine::uploader {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_max_port_bytes = 128;

// Outside values stand in the properties as markers while the recipe is expanded and split, and replace
// them in the finished words: a quote or blank in a port name can never add or split a word.
constexpr std::string_view k_port_marker = "\037serial.port\037";
// \037 is the control character 0x1F, which is no blank, quote or brace, so a marker does not set
// off the check for leftover braces.
constexpr std::string_view k_build_marker = "\037build.path\037";
constexpr std::string_view k_project_marker = "\037build.project_name\037";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a value that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, because an empty text
    // is found everywhere and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Only a missing key fails; a key with an empty value is returned as it is.
Result<std::string> required(const platform_config::PlatformPropertyMap& properties, const std::string& key,
                             std::string_view missing) {
    const auto found = properties.find(key);
    if (found == properties.end()) {
        return fail(std::string(missing));
    }
    return found->second;
}

// Compares whole path components, so /tools/avrdude2/x is not inside /tools/avrdude, as it would
// be with a text prefix. Nothing is normalised here: both paths must be canonical already, or a
// ".." would count as an ordinary component.
bool is_inside(const fs::path& path, const fs::path& root) {
    const auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

bool is_avrdude_stem(const fs::path& path) {
    // The stem drops the extension, so avrdude and avrdude.exe both match.
    return text::to_ascii_lowercase(path.stem().string()) == "avrdude";
}

// The path of the first "-C<path>" word.
Result<std::string> avrdude_config_argument(const std::vector<std::string>& words) {
    const auto word = std::ranges::find_if(words, [](const std::string& w) { return w.starts_with("-C"); });
    // A bare "-C" with its path in the next word is refused, since only the joined form is read.
    if (word == words.end() || *word == "-C") {
        return fail("AVR upload recipe has no avrdude configuration");
    }
    return word->substr(2);
}

// The HEX of the first "-Uflash:w:<path>:i" word.
Result<std::string> avrdude_flash_argument(const std::vector<std::string>& words) {
    const auto word = std::ranges::find_if(words, [](const std::string& w) {
        // The prefix takes 10 characters and the suffix 2. Without the length check "-Uflash:w:i",
        // 11 long, would match both through a shared colon, and the subtraction below would wrap
        // around. "-Uflash:w:/b/x.hex:i" has 20 characters and gives the 8 of "/b/x.hex"; colons
        // inside the path are kept.
        return w.size() >= 12 && w.starts_with("-Uflash:w:") && w.ends_with(":i");
    });
    if (word == words.end()) {
        return fail("AVR upload recipe has no Intel HEX flash argument");
    }
    return word->substr(10, word->size() - 12);
}

}  // namespace

std::optional<std::string> direct_avr_board_id(const fqbn::BoardTarget& board) {
    const std::string& id = board.board_id();
    if (!board.is_avr() || (id != "uno" && id != "nano" && id != "mega")) {
        return std::nullopt;
    }
    return id;
}

bool is_plain_hex_file(const fs::path& path) {
    if (!platform::fs::disk::is_file(path)) {
        return false;
    }
    const std::string name = text::to_ascii_lowercase(text::to_valid_utf8(path.filename().string()));
    // "Blink.ino.hex" passes while "Blink.ino.with_bootloader.hex" does not, so an image that
    // includes the bootloader is not taken for the application.
    return name.ends_with(".hex") && !name.ends_with(".with_bootloader.hex") &&
           !name.ends_with(".bootloader.hex");
}

Result<fs::path> find_avr_application_hex(const fs::path& build_folder) {
    const auto entries = platform::fs::folder_entries(build_folder);
    if (!entries) {
        return std::unexpected(read_upload_build_dir_error(build_folder, Error{entries.error().text()}));
    }
    std::vector<fs::path> candidates;
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (is_plain_hex_file(entry.path)) {
            candidates.push_back(entry.path);
        }
    }
    // With several candidates nothing here tells which one belongs to the sketch, so the search
    // fails rather than choosing one.
    if (candidates.size() != 1) {
        return fail("Expected one AVR application HEX in {}, found {}", build_folder.string(),
                    candidates.size());
    }
    // Links are followed so that the size is that of the file behind a link.
    const platform::fs::disk::Entry hex =
        platform::fs::disk::entry(candidates.front(), platform::fs::disk::Links::follow);
    if (hex.kind != platform::fs::disk::Kind::file || hex.size == 0) {
        return fail("AVR application HEX is empty: {}", candidates.front().string());
    }
    return candidates.front();
}

Result<std::optional<DirectAvrUpload>> resolve_direct_avr_upload(const fs::path& build_folder,
                                                                 const fqbn::BoardTarget& target,
                                                                 std::string_view port,
                                                                 const sysroot::Sysroot& sysroot) {
    // Decided before the port is looked at, so a bad port is no error for a board that this upload
    // does not handle.
    std::optional<std::string> board = direct_avr_board_id(target);
    if (!board) {
        return std::nullopt;
    }
    // The length 3 is needed because the set starts with a NUL: built from the plain literal, the
    // view would be empty and the search would find nothing.
    if (port.empty() || port.size() > k_max_port_bytes ||
        port.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return fail("Invalid serial port value");
    }
    const fs::path hex = ZARN_TRY(find_avr_application_hex(build_folder));
    const std::string hex_name = hex.filename().string();
    if (!text::is_valid_utf8(hex_name)) {
        return fail("AVR HEX artifact name is not valid UTF-8");
    }
    // is_plain_hex_file ignores case, so a name ending in ".HEX" gets this far and is refused
    // here. Later steps cut four characters to get the project name, "Blink.ino.hex" becoming
    // "Blink.ino".
    if (!hex_name.ends_with(".hex")) {
        return fail("AVR HEX artifact does not end in .hex");
    }

    platform_config::PropertyResolutionRequest request;
    request.root = sysroot.root;
    request.fqbn = target.text();
    request.build_path = std::string(k_build_marker);
    request.source_path = std::string(k_build_marker);
    request.project_name = std::string(k_project_marker);
    // The final check demands a "-V" word, which the recipe can obtain through upload.verify.
    request.extra_properties = {
        {"serial.port", std::string(k_port_marker)}, {"upload.verbose", "-v"}, {"upload.verify", "-V"}};
    const platform_config::PlatformPropertyMap properties =
        ZARN_TRY(platform_config::resolve_platform_properties(request, target));
    // Another upload tool is not a failure; the empty result says that this path does not apply.
    if (const auto tool = properties.find("upload.tool");
        tool == properties.end() || tool->second != "avrdude") {
        return std::nullopt;
    }
    const std::string tool_path =
        ZARN_TRY(required(properties, "runtime.tools.avrdude.path",
                          "Installed AVR core did not resolve the avrdude tool path"));
    const std::string command_path = ZARN_TRY(
        required(properties, "tools.avrdude.cmd.path", "Installed AVR core has no avrdude command path"));
    const std::string config_path = ZARN_TRY(required(
        properties, "tools.avrdude.config.path", "Installed AVR core has no avrdude configuration path"));
    std::string recipe = ZARN_TRY(required(properties, "tools.avrdude.upload.pattern",
                                           "Installed AVR core has no avrdude upload pattern"));
    // {path} comes last so that one brought in by the command or configuration path is filled in
    // too.
    recipe = replace_all(std::move(recipe), "{cmd.path}", command_path);
    recipe = replace_all(std::move(recipe), "{config.path}", config_path);
    recipe = replace_all(std::move(recipe), "{path}", tool_path);
    // Used only for the error message, which would otherwise show the markers and their control
    // characters.
    const auto unresolved_text = [&] {
        std::string shown = replace_all(recipe, k_port_marker, port);
        shown = replace_all(std::move(shown), k_build_marker, build_folder.string());
        return replace_all(std::move(shown), k_project_marker, hex_name.substr(0, hex_name.size() - 4));
    };
    // Checked while the markers are still in place, so a brace in the port or build folder is not
    // mistaken for an unresolved property.
    if (recipe.find_first_of("{}") != std::string::npos) {
        return fail("AVR upload recipe contains unresolved properties: " + unresolved_text());
    }
    auto words = platform::shell_words::split_shell_words(recipe);
    if (!words || words->empty()) {
        return fail("AVR upload recipe could not be tokenized");
    }
    for (std::string& word : *words) {
        word = replace_all(std::move(word), k_port_marker, port);
        word = replace_all(std::move(word), k_build_marker, build_folder.string());
        word = replace_all(std::move(word), k_project_marker, hex_name.substr(0, hex_name.size() - 4));
    }
    const fs::path program = words->front();
    std::vector<std::string> arguments(words->begin() + 1, words->end());

    // is_inside needs canonical paths, so the tool root and the executable are both converted
    // before they are compared.
    const fs::path tool_root = ZARN_TRY(canonicalize_with_context(tool_path, "avrdude tool root"));
    const fs::path executable = ZARN_TRY(canonicalize_with_context(program, "avrdude executable"));
    if (!is_inside(executable, tool_root) || !is_avrdude_stem(executable)) {
        return fail("Resolved upload executable is outside the installed avrdude tool: " + program.string());
    }
    const fs::path artifact = ZARN_TRY(canonicalize_with_context(hex, "AVR upload artifact"));
    const std::string mcu = ZARN_TRY(required(properties, "build.mcu", "AVR upload recipe has no build.mcu"));
    const std::string protocol =
        ZARN_TRY(required(properties, "upload.protocol", "AVR upload recipe has no upload.protocol"));
    const std::string speed =
        ZARN_TRY(required(properties, "upload.speed", "AVR upload recipe has no upload.speed"));
    const fs::path config = ZARN_TRY(
        canonicalize_with_context(ZARN_TRY(avrdude_config_argument(arguments)), "avrdude configuration"));
    if (!is_inside(config, tool_root)) {
        return fail("Resolved avrdude configuration is outside the installed tool");
    }
    const fs::path flash = ZARN_TRY(
        canonicalize_with_context(ZARN_TRY(avrdude_flash_argument(arguments)), "recipe HEX artifact"));
    // The recipe forms its HEX path from the build folder and project name, while `artifact` comes
    // from the folder listing. Both have to lead to the same file.
    if (flash != artifact) {
        return fail("AVR upload recipe selected an unexpected artifact: " + flash.string());
    }
    const auto has = [&](const std::string& word) {
        return std::ranges::find(arguments, word) != arguments.end();
    };
    // Whole words are compared, so "-patmega328p" passes for the MCU atmega328p, but "-p" and
    // "atmega328p" as two words do not. The port is the caller's own value, which the arguments
    // contain only after the markers have been replaced.
    if (!has("-p" + mcu) || !has("-c" + protocol) || !has("-P" + std::string(port)) || !has("-b" + speed) ||
        !has("-D") || !has("-V")) {
        return fail("AVR upload recipe failed strict MCU/protocol/port/speed validation");
    }
    // The program and HEX are returned as first resolved; their canonical forms serve only for the
    // checks.
    return DirectAvrUpload{program, std::move(arguments), std::move(*board), hex};
}

}  // namespace zarn::engine::uploader
