/*
 * Decides whether a build folder may be uploaded and keeps its artifact manifest in step with that
 * decision. check_upload_artifacts asks most boards only for a firmware file, but for the esp32
 * package it reads flash_args and requires the images named there to form one set that belongs to
 * this build. record_upload_artifact_manifest runs after a compile: it verifies the existing
 * manifest when the build was reused, and otherwise checks the folder and then either seals a new
 * manifest or clears the old one. Checks stop at the first failure, whose text becomes the reason
 * for the blocked upload.
 */
#include "app/compile/artifact_check/artifact_check.hpp"
#include "app/observation/upload_artifacts/upload_artifact_files.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/libraries/firmware_artifacts.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::compile {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// flash_args holds a few lines; anything near this size is not one.
constexpr std::size_t k_flash_args_max_bytes = 1'048'576;
// One of these is enough for a board that is neither AVR nor esp32.
constexpr std::array<std::string_view, 4> k_payload_suffixes = {".hex", ".bin", ".uf2", ".elf"};

std::string display(const stdfs::path& path) {
    return path.string();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return text::to_ascii_lowercase(a) == text::to_ascii_lowercase(b);
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// Strips every quote at both ends, paired or not. That matters for --flash-size="4MB": stripping
// the token removes the last quote, and stripping the value after '=' removes the one left in
// front.
std::string_view unquoted(std::string_view token) {
    while (!token.empty() && (token.front() == '"' || token.front() == '\'')) {
        token.remove_prefix(1);
    }
    while (!token.empty() && (token.back() == '"' || token.back() == '\'')) {
        token.remove_suffix(1);
    }
    return token;
}

// Tokens separated by any Unicode white space.
std::vector<std::string_view> white_space_tokens(std::string_view text) {
    // The tokens are views into text, so the string passed in must outlive them.
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, at);
        // An invalid byte counts as part of a token, not as a separator.
        const bool blank = step.valid && text::is_unicode_white_space(step.code_point);
        // start is npos between tokens. A blank closes an open token, and further blanks change
        // nothing, so runs of white space give no empty tokens.
        if (blank && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
        at += step.length;
    }
    // The last token has no blank after it when the text ends without a newline.
    if (start != std::string_view::npos) {
        tokens.push_back(text.substr(start));
    }
    return tokens;
}

// Accepts --flash_size and --flash-size in any letter case as the same option.
bool is_flash_size_option(std::string_view text) {
    std::string form = text::to_ascii_lowercase(text);
    std::ranges::replace(form, '_', '-');
    return form == "--flash-size";
}

// Handles both "--flash-size=4MB" and "--flash-size 4MB", and the first one with a value wins. An
// option with an empty value, or one that is the last token, is passed over and the search goes
// on.
std::optional<std::string_view> flash_args_flash_size(const std::vector<std::string_view>& tokens) {
    for (std::size_t at = 0; at < tokens.size(); ++at) {
        const std::string_view token = unquoted(tokens[at]);
        const std::size_t equals = token.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view value = unquoted(token.substr(equals + 1));
            if (is_flash_size_option(token.substr(0, equals)) && !value.empty()) {
                return value;
            }
        } else if (is_flash_size_option(token) && at + 1 < tokens.size() &&
                   !unquoted(tokens[at + 1]).empty()) {
            return unquoted(tokens[at + 1]);
        }
    }
    return std::nullopt;
}

// Keeps file names without their folders, in file order and with duplicates, because the caller
// counts how often each image is named. Both slash kinds are cut, so "out\a.ino.bin" gives
// "a.ino.bin".
std::vector<std::string> bin_names(const std::vector<std::string_view>& tokens) {
    std::vector<std::string> names;
    for (const std::string_view raw : tokens) {
        const std::string_view token = unquoted(raw);
        if (ends_with_ignoring_ascii_case(token, ".bin")) {
            const std::size_t slash = token.find_last_of("/\\");
            names.emplace_back(slash == std::string_view::npos ? token : token.substr(slash + 1));
        }
    }
    return names;
}

Result<void> check_payload(const stdfs::path& build_dir, const engine::fqbn::BoardTarget& board) {
    // An AVR board needs a .hex file; a .bin or .elf alone does not count for it, unlike for the
    // boards below.
    if (board.is_avr()) {
        if (!engine::libraries::dir_has_file_with_suffix(build_dir, ".hex")) {
            return fail("Upload blocked: missing *.hex firmware artifact in {}", display(build_dir));
        }
        return {};
    }
    if (std::ranges::none_of(k_payload_suffixes, [&](std::string_view suffix) {
            return engine::libraries::dir_has_file_with_suffix(build_dir, suffix);
        })) {
        return fail("Upload blocked: no firmware payload artifact found in {}", display(build_dir));
    }
    return {};
}

Result<std::string> read_flash_args(const stdfs::path& build_dir) {
    const stdfs::path path = build_dir / "flash_args";
    // Links are not followed, so a flash_args that is a link fails the regular file test below.
    const Result<struct stat> status = platform::fs::stat_no_follow(path);
    if (!status) {
        return fail("Upload blocked: missing required ESP32 artifact 'flash_args' in {}", display(build_dir));
    }
    if (!S_ISREG(status->st_mode) || status->st_size == 0) {
        return fail("Upload blocked: ESP32 flash_args is empty or not a regular file: {}", display(path));
    }
    Result<std::string> content = platform::fs::read_regular_file_bounded(path, k_flash_args_max_bytes);
    if (!content) {
        return fail("Upload blocked: cannot read flash_args: {}", content.error().message);
    }
    // The tokenizer would take invalid bytes as token text, so the file is refused here before it
    // is split.
    if (!text::is_valid_utf8(*content)) {
        return fail("Upload blocked: cannot read flash_args: stream did not contain valid UTF-8");
    }
    return content;
}

Result<void> check_flash_size(const engine::fqbn::BoardTarget& board,
                              const std::vector<std::string_view>& tokens) {
    const std::optional<std::string> wanted = engine::fqbn::menu_option_value(board, "FlashSize");
    // A board without a FlashSize selection has nothing to compare with, so flash_args need not
    // name a size either.
    if (!wanted) {
        return {};
    }
    const std::optional<std::string_view> found = flash_args_flash_size(tokens);
    if (!found) {
        return fail("Upload blocked: ESP32 flash_args has no resolved --flash-size");
    }
    // Compared in normalized form, so a FlashSize of "4M" matches "4MB" in flash_args; the message
    // shows both as they were written.
    if (normalize_flash_size(*found) != normalize_flash_size(*wanted)) {
        return fail("Upload blocked: flash_args flash size {} does not match selected FQBN FlashSize={}",
                    *found, *wanted);
    }
    return {};
}

Result<void> check_esp32_image_set(const stdfs::path& build_dir, const engine::fqbn::BoardTarget& board) {
    const std::string flash_args = ZARN_TRY(read_flash_args(build_dir));
    // The tokens point into flash_args, which has to stay alive and unchanged while they are in
    // use.
    const std::vector<std::string_view> tokens = white_space_tokens(flash_args);
    ZARN_TRY(check_flash_size(board, tokens));

    const std::vector<std::string> bins = bin_names(tokens);
    std::vector<std::string> bootloaders;
    std::vector<std::string> partitions;
    for (const std::string& name : bins) {
        if (ends_with_ignoring_ascii_case(name, ".bootloader.bin")) {
            bootloaders.push_back(name);
        }
        if (ends_with_ignoring_ascii_case(name, ".partitions.bin")) {
            partitions.push_back(name);
        }
    }
    // With two of either kind it would be unclear which set is current, and with none the set is
    // incomplete. Nothing below may index these lists before this test.
    if (bootloaders.size() != 1 || partitions.size() != 1) {
        return fail(
            "Upload blocked: flash_args must reference exactly one current bootloader and partition binary");
    }
    constexpr std::string_view k_bootloader_ending = ".bootloader.bin";
    // The count above ignores case but this ending must match exactly, so A.BOOTLOADER.BIN is
    // counted and then refused here.
    if (!bootloaders[0].ends_with(k_bootloader_ending)) {
        return fail("Upload blocked: invalid bootloader artifact name");
    }
    // What stands before the ending names the whole set: "blink.ino.bootloader.bin" gives
    // "blink.ino", from which the partition, application and ELF names are built.
    const std::string prefix = bootloaders[0].substr(0, bootloaders[0].size() - k_bootloader_ending.size());
    const std::string expected = ZARN_TRY(observation::build_directory_identity(build_dir));
    // Images that match each other can still come from another build, so their shared name is also
    // compared with the identity of this build folder.
    if (!equals_ignoring_ascii_case(prefix, expected)) {
        return fail(
            "Upload blocked: flash_args references stale ESP32 artifacts for {} (current build is {})",
            prefix, expected);
    }
    const std::string partition = prefix + ".partitions.bin";
    if (!equals_ignoring_ascii_case(partitions[0], partition)) {
        return fail("Upload blocked: flash_args mixes ESP32 artifact sets (expected {}, got {})", partition,
                    partitions[0]);
    }
    const std::string application = prefix + ".bin";
    // The application is matched by its full name, since ending in .bin is true of the bootloader
    // and partition images as well. Both a missing and a repeated entry are refused.
    if (std::ranges::count_if(bins, [&](const std::string& name) {
            return equals_ignoring_ascii_case(name, application);
        }) != 1) {
        return fail("Upload blocked: flash_args must reference current ESP32 application {} exactly once",
                    application);
    }
    const std::string elf = prefix + ".elf";
    // The names agree by now; these calls make sure that each one is also a non-empty regular file
    // in the build folder. The ELF is not looked up in flash_args but is needed for the age test
    // below.
    ZARN_TRY(check_esp32_flash_artifact(build_dir, bootloaders[0], "ESP32 bootloader"));
    ZARN_TRY(check_esp32_flash_artifact(build_dir, partitions[0], "ESP32 partition table"));
    const struct stat application_status =
        ZARN_TRY(check_esp32_flash_artifact(build_dir, application, "ESP32 application"));
    const struct stat elf_status = ZARN_TRY(check_esp32_flash_artifact(build_dir, elf, "ESP32 ELF"));
    // Seconds come first in the pair, so nanoseconds decide only within the same second.
    const auto modified = [](const struct stat& status) {
        return std::pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    };
    // An application older than its ELF was not produced from it. With the ELF at 100.5 s, an
    // application at 100.2 s is refused, and one at exactly 100.5 s passes.
    if (modified(application_status) < modified(elf_status)) {
        return fail("Upload blocked: stale ESP32 application {} is older than current ELF {}", application,
                    elf);
    }
    return {};
}

}  // namespace

// Brings the spellings of one size to a single form: " 4m " is trimmed, raised to "4M" and
// completed to "4MB", while "4MB" stays as it is. Only ASCII letters are raised, and text that is
// not a size passes through without an error.
std::string normalize_flash_size(std::string_view value) {
    std::string form(text::trim_white_space(value));
    std::ranges::transform(form, form.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (form.ends_with('M')) {
        form += 'B';
    }
    return form;
}

// Returns the file status so that the caller can compare modification times without a second
// lookup. A link is not followed and therefore counts as not a regular file. The label only serves
// the messages.
Result<struct stat> check_esp32_flash_artifact(const stdfs::path& build_dir, std::string_view name,
                                               std::string_view label) {
    const stdfs::path path = build_dir / name;
    const Result<struct stat> status = platform::fs::stat_no_follow(path);
    if (!status) {
        return fail("Upload blocked: {} referenced by flash_args is missing: {}", label, display(path));
    }
    if (!S_ISREG(status->st_mode)) {
        return fail("Upload blocked: {} is not a regular file: {}", label, display(path));
    }
    if (status->st_size == 0) {
        return fail("Upload blocked: {} is empty: {}", label, display(path));
    }
    return *status;
}

Result<void> check_upload_artifacts(const stdfs::path& build_dir, const engine::fqbn::BoardTarget& board) {
    struct stat status {};
    // Links are followed here, so the build path itself may be a link, unlike the artifacts inside
    // it.
    if (disk::look_following(build_dir.c_str(), status) != 0) {
        return fail("Upload blocked: build path missing: {}", display(build_dir));
    }
    if (board.package() != "esp32") {
        return check_payload(build_dir, board);
    }
    return check_esp32_image_set(build_dir, board);
}

// Depends on this exact text in the compile log; a log without it is treated as a new build.
bool reused_exact_match_build(std::string_view compile_log) {
    return compile_log.find("Cached build (Exact Match)") != std::string_view::npos;
}

Result<std::optional<std::string>> record_upload_artifact_manifest(const stdfs::path& build_dir,
                                                                   const engine::fqbn::BoardTarget& board,
                                                                   std::string_view build_signature,
                                                                   std::string_view compile_log) {
    // No value means that no manifest applies to this board; it is a success, and the build folder
    // is left untouched.
    if (observation::classify_upload_target(board) == observation::UploadTargetClass::unsupported) {
        return std::nullopt;
    }
    if (reused_exact_match_build(compile_log)) {
        // Nothing was rebuilt, so the manifest already there must match the folder, board and
        // signature. It is verified and not sealed again, as a new seal would accept whatever the
        // folder holds now.
        ZARN_TRY(observation::verify_upload_artifact_manifest(build_dir, board, build_signature));
        return "validated existing exact-match manifest";
    }
    if (const Result<void> checked = check_upload_artifacts(build_dir, board); !checked) {
        // A manifest left from an earlier build must not vouch for this one.
        ZARN_TRY(observation::clear_upload_artifact_manifest(build_dir));
        return fail("build is not upload-ready: {}", checked.error().message);
    }
    // Reached only after the artifact check has passed, so a folder with missing or mixed images
    // is not sealed.
    ZARN_TRY(observation::seal_upload_artifact_manifest(build_dir, board, build_signature));
    return "sealed upload-ready artifacts";
}

}  // namespace zarn::app::compile
