/*
 * Turns a finished Arduino build folder into the list of files to upload, and stops with an error
 * as soon as something is missing or ambiguous. collect_upload_artifacts first makes sure that
 * build.options.json was written for the selected board, then takes the AVR or the ESP32 path. AVR
 * needs a single application HEX. ESP32 reads flash_args, splits it into tokens, pairs addresses
 * with images, gives each image a role by its file name and resolves it to a file on disk.
 * boot_app0.bin may also come from the hardware folders named in build.options.json. Nothing is
 * kept between calls.
 */
#include "app/observation/upload_artifacts/upload_artifact_collection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::observation {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::string_view k_build_options_label = "Arduino build options";
constexpr std::string_view k_boot_app0 = "boot_app0.bin";
// collect_esp32 spells this role out again in its list of required roles. Changing the text only
// here would make that list report the role as missing.
constexpr std::string_view k_boot_app0_role = "esp32-boot-app0";

// Only the text is lowercased, so the suffix must be given in lower case: "app.BIN" matches
// ".bin", but no text can match ".BIN".
bool ends_with_ascii_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text::to_ascii_lowercase(text.substr(text.size() - suffix.size())) == suffix;
}

Result<void> check_avr_candidate_count(const fs::path& build_folder, std::size_t count) {
    if (count != 1) {
        return fail("{}expected exactly one AVR application HEX in {}, found {}", k_blocked,
                    build_folder.string(), count);
    }
    return {};
}

Result<CollectedUploadArtifacts> collect_avr(const fs::path& build_folder) {
    const auto entries = platform::fs::folder_entries(build_folder);
    if (!entries) {
        return fail("{}cannot read AVR build directory {}: {}", k_blocked, build_folder.string(),
                    entries.error().text());
    }
    std::vector<fs::path> candidates;
    for (const platform::fs::FolderEntry& entry : *entries) {
        const std::string name = entry.path.filename().string();
        // A name that is not UTF-8 is passed over without an error and does not count as a
        // candidate.
        if (!text::is_valid_utf8(name)) {
            continue;
        }
        const std::string lower = text::to_ascii_lowercase(name);
        // The variants that carry a bootloader are left out, so a folder with blink.ino.hex and
        // blink.ino.with_bootloader.hex still has one candidate.
        if (lower.ends_with(".hex") && !lower.ends_with(".with_bootloader.hex") &&
            !lower.ends_with(".bootloader.hex")) {
            candidates.push_back(entry.path);
        }
    }
    // Must run before candidates.front() below, which is undefined on an empty vector.
    ZARN_TRY(check_avr_candidate_count(build_folder, candidates.size()));
    CollectedUploadArtifacts collected;
    // The last argument is the burn address, which an AVR record does not have.
    collected.artifacts.push_back(ZARN_TRY(
        make_upload_artifact_record(build_folder, candidates.front(), "avr-application", std::nullopt)));
    return collected;
}

// Accepts either one comma-separated string or an array of strings; "/a, ,/b" gives "/a" and "/b".
// Array elements are not split at commas, and elements that are not strings are skipped. Any other
// kind of value gives an empty list, which locate_selected_boot_app0 reports as an error.
std::vector<std::string> hardware_folder_entries(const json::Value& folders) {
    std::vector<std::string> entries;
    const auto add = [&](std::string_view entry) {
        if (const std::string_view trimmed = text::trim_white_space(entry); !trimmed.empty()) {
            entries.emplace_back(trimmed);
        }
    };
    if (folders.kind() == json::Kind::string) {
        for (const std::string_view piece : text::split_all(folders.as_string(), ',')) {
            add(piece);
        }
    } else if (folders.kind() == json::Kind::array) {
        for (const json::Value& element : folders.as_array()) {
            if (element.kind() == json::Kind::string) {
                add(element.as_string());
            }
        }
    }
    return entries;
}

// The role of an image by its file name, compared ignoring ASCII case.
std::optional<std::string_view> esp32_role(std::string_view name, std::string_view identity) {
    const std::string lower = text::to_ascii_lowercase(name);
    const std::string stem = text::to_ascii_lowercase(identity);
    // The whole name must match, not just its ending. With the identity "Blink.ino",
    // "blink.ino.bin" is the application and "other.bin" has no role, which collect_esp32 treats
    // as a failure.
    if (lower == stem + ".bootloader.bin") {
        return "esp32-bootloader";
    }
    if (lower == stem + ".partitions.bin") {
        return "esp32-partition-table";
    }
    if (lower == k_boot_app0) {
        return k_boot_app0_role;
    }
    if (lower == stem + ".bin") {
        return "esp32-application";
    }
    return std::nullopt;
}

// Judges the text of the path alone, without looking at the disk. A ".." is refused even where it
// would cancel out, as in "sub/../app.bin".
bool escapes_build_folder(const fs::path& relative) {
    return relative.has_root_path() ||
           std::ranges::any_of(relative, [](const fs::path& component) { return component == ".."; });
}

// Finds the file behind an image path from flash_args. Images must lie inside the build folder,
// with one exception: boot_app0.bin may be the copy in the selected hardware folders, whether it
// is given by absolute path or is absent from the build folder.
Result<fs::path> resolve_esp32_image(const fs::path& build_folder, const std::string& token,
                                     std::string_view role) {
    const fs::path image(token);
    if (image.is_absolute()) {
        const fs::path canonical = ZARN_TRY(check_required_build_file(image, role));
        if (role != k_boot_app0_role) {
            ZARN_TRY(ensure_inside_build_directory(build_folder, canonical, role));
            return canonical;
        }
        // An absolute boot_app0.bin is accepted only if it is the very file that the selected
        // hardware folders lead to. Both paths come from check_required_build_file, so they are
        // compared in the same form.
        const fs::path expected = ZARN_TRY(locate_selected_boot_app0(build_folder));
        if (canonical != expected) {
            return fail("{}boot_app0.bin is outside the selected ESP32 core (expected {}, got {})", k_blocked,
                        expected.string(), canonical.string());
        }
        return canonical;
    }
    // Tested before the path is joined to the build folder, so a path with ".." is never looked up
    // on disk.
    if (escapes_build_folder(image)) {
        return fail("{}ESP32 artifact path escapes the build directory: {}", k_blocked, token);
    }
    const fs::path candidate = build_folder / image;
    if (!disk::exists(candidate)) {
        // The role was assigned ignoring case, but this fallback needs the exact spelling: a
        // missing "BOOT_APP0.BIN" is reported as missing.
        if (role == k_boot_app0_role && image.filename() == k_boot_app0) {
            return locate_selected_boot_app0(build_folder);
        }
        return fail("{}{} referenced by flash_args is missing: {}", k_blocked, role, candidate.string());
    }
    const fs::path canonical = ZARN_TRY(check_required_build_file(candidate, role));
    ZARN_TRY(ensure_inside_build_directory(build_folder, canonical, role));
    return canonical;
}

Result<CollectedUploadArtifacts> collect_esp32(const fs::path& build_folder) {
    const fs::path flash_args = build_folder / "flash_args";
    const std::string bytes = ZARN_TRY(read_required_build_file(flash_args, "ESP32 flash_args"));
    // The tokenizer decodes the text code point by code point, so the encoding is checked before
    // parsing.
    if (!text::is_valid_utf8(bytes)) {
        return fail("{}ESP32 flash_args is not UTF-8 at {}: invalid UTF-8 sequence", k_blocked,
                    flash_args.string());
    }
    const std::vector<UploadFlashPair> pairs = ZARN_TRY(parse_flash_args(bytes)).pairs;
    if (pairs.empty()) {
        return fail("{}ESP32 flash_args contains no address/binary pairs", k_blocked);
    }
    const std::string identity = ZARN_TRY(build_directory_identity(build_folder));

    CollectedUploadArtifacts collected;
    std::set<std::string> addresses;
    std::set<std::string, std::less<>> roles;
    for (const UploadFlashPair& pair : pairs) {
        // parse_flash_args has already rewritten the addresses in one form, so "0x1000" and
        // "0X01000" count as a repeat here.
        if (!addresses.insert(pair.address).second) {
            return fail("{}ESP32 flash_args repeats burn address {}", k_blocked, pair.address);
        }
        const std::string name = fs::path(pair.image).filename().string();
        if (name.empty() || !text::is_valid_utf8(name)) {
            return fail("{}invalid ESP32 artifact path '{}'", k_blocked, pair.image);
        }
        const std::optional<std::string_view> role = esp32_role(name, identity);
        if (!role) {
            return fail("{}cannot reliably assign a role to ESP32 upload artifact '{}'", k_blocked,
                        pair.image);
        }
        // A role may appear once, so boot_app0.bin listed at two addresses is refused.
        if (!roles.emplace(*role).second) {
            return fail("{}ESP32 flash_args contains multiple artifacts for role {}", k_blocked, *role);
        }
        const fs::path image = ZARN_TRY(resolve_esp32_image(build_folder, pair.image, *role));
        collected.artifacts.push_back(
            ZARN_TRY(make_upload_artifact_record(build_folder, image, *role, pair.address)));
    }
    // esp32_role knows only these four roles and repeats were refused above, so a list that passes
    // holds exactly four images.
    for (const std::string_view required :
         {"esp32-bootloader", "esp32-partition-table", "esp32-boot-app0", "esp32-application"}) {
        if (!roles.contains(required)) {
            return fail("{}ESP32 flash_args is missing required artifact role {}", k_blocked, required);
        }
    }
    // The flash_args file is recorded too, without an address. It is added before the sort so that
    // it takes its place among the images.
    collected.artifacts.push_back(ZARN_TRY(
        make_upload_artifact_record(build_folder, flash_args, "esp32-flash-arguments", std::nullopt)));
    sort_upload_artifact_records(collected.artifacts);

    const fs::path partitions = build_folder / "partitions.csv";
    // The bytes are dropped; only a failure matters, and it ends the collection before the path
    // and digest are taken.
    ZARN_TRY(read_required_build_file(partitions, "ESP32 selected partition definition"));
    std::string path_text = ZARN_TRY(canonical_artifact_path(build_folder, partitions));
    std::string digest = ZARN_TRY(hash_upload_artifact(partitions));
    collected.partition_definition = PartitionDefinitionRecord{std::move(path_text), std::move(digest)};
    return collected;
}

}  // namespace

// Reads a hexadecimal address with a required 0x or 0X prefix; one plus sign may follow the
// prefix. "0x10000" gives 65536 and "0x+10" gives 16, while "4096", "0x" and "0x10g" give none. To
// parse_flash_args, none means that the token is an option and not an address.
std::optional<std::uint64_t> flash_address_value(std::string_view token) {
    token = text::trim_white_space(token);
    if (token.size() <= 2 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) {
        return std::nullopt;
    }
    std::string_view digits = token.substr(2);
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars reports an error when the value does not fit 64 bits, so "0x10000000000000000"
    // gives none and not a truncated address.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Walks the tokens once: an address takes the next token as its image, and everything else is kept
// as an option. "--flash_mode dio 0x1000 boot.bin" gives two options and one pair.
Result<FlashArgs> parse_flash_args(std::string_view text) {
    const std::vector<std::string> tokens = split_flash_args_tokens(text);
    FlashArgs parsed;
    std::set<std::string> images;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const std::optional<std::uint64_t> address = flash_address_value(tokens[index]);
        // An address in last place has nothing to pair with, so it is kept as an option and does
        // not fail.
        if (!address || index + 1 == tokens.size()) {
            parsed.options.push_back(tokens[index]);
            continue;
        }
        // A hexadecimal token anywhere but in last place is taken as an address, even after an
        // option, so the token behind it must be an image.
        if (!ends_with_ascii_case(tokens[index + 1], ".bin")) {
            return fail("{}ESP32 flash_args address 0x{:x} is not followed by a .bin artifact", k_blocked,
                        *address);
        }
        // The address is written anew in lower case without leading zeros: "0X08000" becomes
        // "0x8000". The repeat check in collect_esp32 relies on this.
        parsed.pairs.push_back({fmt::format("0x{:x}", *address), tokens[index + 1]});
        images.insert(tokens[index + 1]);
        // Skips the image just paired, which would otherwise be read again as an option.
        ++index;
    }
    // Runs after the pairing is complete, because an image named among the options may get its
    // address later in the text. The match is on the exact token text.
    for (const std::string& token : parsed.options) {
        if (ends_with_ascii_case(token, ".bin") && !images.contains(token)) {
            return fail("{}ESP32 flash_args binary '{}' has no reliable burn address", k_blocked, token);
        }
    }
    return parsed;
}

// Splits at white space outside quotes. Quotes are dropped and join what they touch: a"b c"d gives
// the one token ab cd. Inside one kind of quote the other kind is plain text, and a backslash has
// no special meaning.
std::vector<std::string> split_flash_args_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    std::optional<char> quote;
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Steps by whole code points, so white space that takes several bytes in UTF-8 also
        // separates tokens.
        const text::Utf8Step step = text::decode_utf8(text, offset);
        const std::string_view piece = text.substr(offset, step.length);
        offset += step.length;
        if (quote) {
            if (piece.size() == 1 && piece[0] == *quote) {
                quote.reset();
            } else {
                current += piece;
            }
        } else if (piece == "'" || piece == "\"") {
            quote = piece[0];
        } else if (text::is_unicode_white_space(step.code_point)) {
            // Runs of white space give no empty tokens, and neither does an empty pair of quotes.
            // The exchange leaves current empty for the next token.
            if (!current.empty()) {
                tokens.push_back(std::exchange(current, {}));
            }
        } else {
            current += piece;
        }
    }
    // Stores a token that ends with the text. An unclosed quote also ends here, with all that
    // followed it in one token.
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

// Serves both the board check and the search for boot_app0.bin; the file is read and parsed afresh
// on each call.
Result<json::Value> read_arduino_build_options(const fs::path& build_folder) {
    const fs::path path = build_folder / "build.options.json";
    const std::string bytes = ZARN_TRY(read_required_build_file(path, k_build_options_label));
    auto parsed = json::parse(bytes);
    if (!parsed) {
        return fail("{}invalid Arduino build options JSON at {}: {}", k_blocked, path.string(),
                    parsed.error().message);
    }
    return std::move(*parsed);
}

// Looks for tools/partitions/boot_app0.bin under the hardware folders that the build used, and
// succeeds only if they lead to a single file.
Result<fs::path> locate_selected_boot_app0(const fs::path& build_folder) {
    const json::Value options = ZARN_TRY(read_arduino_build_options(build_folder));
    const json::Value* folders = json::find_member(options, "hardwareFolders");
    if (folders == nullptr) {
        return fail("{}Arduino build options does not identify selected hardware folders: {}", k_blocked,
                    (build_folder / "build.options.json").string());
    }
    // Holds canonical paths, so a folder listed twice, or reached through a link as well, is
    // searched once.
    std::set<fs::path> roots;
    for (const std::string& entry : hardware_folder_entries(*folders)) {
        struct stat status {};
        // One folder that cannot be reached fails the whole search, even if another folder holds
        // the file.
        if (disk::look(entry.c_str(), status) != 0) {
            return fail("{}selected hardware folder is unavailable at {}: {}", k_blocked, entry,
                        platform::fs::SystemError{errno}.text());
        }
        if (!S_ISDIR(status.st_mode)) {
            return fail("{}selected hardware folder is not a regular directory: {}", k_blocked, entry);
        }
        std::error_code error;
        fs::path canonical = fs::canonical(entry, error);
        if (error) {
            return fail("{}cannot canonicalize selected hardware folder {}: {}", k_blocked, entry,
                        error.message());
        }
        roots.insert(std::move(canonical));
    }
    // Reached when hardwareFolders has no usable entry, including when it is neither a string nor
    // an array.
    if (roots.empty()) {
        return fail("{}selected hardware folder list is empty", k_blocked);
    }
    std::set<fs::path> found;
    for (const fs::path& root : roots) {
        const fs::path candidate = root / "tools" / "partitions" / k_boot_app0;
        // A folder without the file is no error by itself; the total is judged after the loop.
        if (!disk::exists(candidate)) {
            continue;
        }
        found.insert(ZARN_TRY(check_required_build_file(candidate, k_boot_app0_role)));
    }
    // None and several are both refused, since nothing here could tell which of several files the
    // build meant.
    if (found.size() != 1) {
        return fail("{}expected one boot_app0.bin in selected ESP32 hardware roots, found {}", k_blocked,
                    found.size());
    }
    return *found.begin();
}

Result<CollectedUploadArtifacts> collect_upload_artifacts(const fs::path& build_folder,
                                                          const engine::fqbn::BoardTarget& board) {
    // The selected board is checked first, before anything is read from disk.
    const std::string canonical_fqbn = ZARN_TRY(canonical_upload_fqbn(board));
    struct stat status {};
    if (disk::look(build_folder.c_str(), status) != 0) {
        return fail("{}build directory is missing at {}: {}", k_blocked, build_folder.string(),
                    platform::fs::SystemError{errno}.text());
    }
    if (!S_ISDIR(status.st_mode)) {
        return fail("{}build path is not a regular directory: {}", k_blocked, build_folder.string());
    }
    const json::Value options = ZARN_TRY(read_arduino_build_options(build_folder));
    const json::Value* fqbn = json::find_member(options, "fqbn");
    if (fqbn == nullptr || fqbn->kind() != json::Kind::string) {
        return fail("{}Arduino build options does not contain the full FQBN: {}", k_blocked,
                    (build_folder / "build.options.json").string());
    }
    // The board the build was made for, decoded where the build's own document is read.
    const auto built_board = engine::fqbn::BoardTarget::decode(fqbn->as_string());
    if (!built_board) {
        return fail("{}{}", k_blocked, built_board.error().message);
    }
    // Both boards go through canonical_upload_fqbn, so the comparison is between canonical forms
    // and not the raw text of the options file. It comes before any artifact is collected, which
    // keeps a build for another board out of the result.
    const std::string built = ZARN_TRY(canonical_upload_fqbn(*built_board));
    if (built != canonical_fqbn) {
        return fail("{}build.options.json FQBN mismatch (built for '{}', selected '{}')", k_blocked, built,
                    canonical_fqbn);
    }
    switch (classify_upload_target(board)) {
        case UploadTargetClass::avr:
            return collect_avr(build_folder);
        case UploadTargetClass::esp32:
            return collect_esp32(build_folder);
        // Leaves the switch for the error below, which names the target.
        case UploadTargetClass::unsupported:
            break;
    }
    return fail("{}artifact manifests do not support target '{}'", k_blocked, canonical_fqbn);
}

}  // namespace zarn::app::observation
