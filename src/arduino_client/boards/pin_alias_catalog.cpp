/*
 * Finds the pins_arduino.h that belongs to a board, scans it for pin aliases and attaches the
 * result to the board details document. The platform path and the variant come from the document's
 * own build properties, so each path is made canonical and compared with its parent folder before
 * the next step builds on it. The file is then checked for kind, size and encoding. The document
 * is changed only by the last step, after all the others have succeeded.
 */
#include "arduino_client/boards/pin_alias_catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "arduino_client/boards/pin_alias_scan.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::arduino_client::boards {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_variant_length = 128;
constexpr std::string_view k_pins_file_name = "pins_arduino.h";

bool is_variant_character(char c) {
    return text::is_ascii_alphanumeric(c) || c == '_' || c == '.' || c == '-';
}

// The name becomes one path component below the variants folder, so separators are excluded by the
// character set and ".." is refused anywhere, even inside "a..b". A name of 128 characters passes
// and one of 129 does not.
bool is_safe_variant(std::string_view variant) {
    return variant != "." && variant != ".." && variant.find("..") == std::string_view::npos &&
           !variant.empty() && variant.size() <= k_max_variant_length &&
           std::ranges::all_of(variant, is_variant_character);
}

// The real absolute path, or "<context><the system's text>".
Result<fs::path> resolve_real_path(const fs::path& path, std::string_view context) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) {
        return fail("{}{}", context, error.message());
    }
    return real;
}

// True when `path` is `root` or lies below it, compared by whole components.
bool is_within(const fs::path& path, const fs::path& root) {
    // Mismatch stops at the first differing component, and reaching the end of root means that all
    // of root is a prefix. With root "/p/variants" the path "/p/variants/uno" is within, while
    // "/p/variants2" is not, which a plain text prefix would accept. Both paths must already be
    // canonical, because ".." and links are not resolved here.
    return std::ranges::mismatch(root, path).in1 == root.end();
}

std::optional<std::string> installed_platform_path(const json::Value& details) {
    // The order is the precedence. A key with an empty value counts as absent, so the next one is
    // tried.
    for (std::string_view key :
         {"runtime.platform.path", "build.board.platform.path", "build.core.platform.path"}) {
        if (auto path = board_details_build_property(details, key)) {
            return path;
        }
    }
    return std::nullopt;
}

// A text member of `object`, "" when it is missing or no text.
std::string text_of(const json::Value* object, std::string_view key) {
    return object != nullptr ? json::string_or(*object, key, "") : std::string();
}

// The pins header of the variant, every step resolved and kept inside the folder it must lie in.
Result<fs::path> locate_pins_header(const json::Value& details, const std::string& variant) {
    const auto platform_path = installed_platform_path(details);
    if (!platform_path) {
        return fail("board details did not expose an installed platform path");
    }
    const fs::path platform = ZARN_TRY(
        resolve_real_path(fs::path(*platform_path), "cannot resolve installed Core platform path: "));
    const fs::path variants =
        ZARN_TRY(resolve_real_path(platform / "variants", "cannot resolve installed Core variants path: "));
    // The variants folder may be a link; after resolving it the real folder has to lie in the
    // platform.
    if (!is_within(variants, platform)) {
        return fail("Core variants directory escaped the installed platform");
    }
    // A declared variant path takes precedence over the folder named by build.variant, but it has
    // to lie in the same variants folder.
    const auto declared_variant = board_details_build_property(details, "build.variant.path");
    const fs::path variant_folder =
        ZARN_TRY(resolve_real_path(declared_variant ? fs::path(*declared_variant) : variants / variant,
                                   "cannot resolve Core variant path: "));
    if (!is_within(variant_folder, variants)) {
        return fail("Core variant path escaped the installed variants directory");
    }
    const fs::path header =
        ZARN_TRY(resolve_real_path(variant_folder / k_pins_file_name, "cannot resolve pins_arduino.h: "));
    // Equality is stricter than is_within: the resolved header must sit directly in the variant
    // folder, so a link to a file in another folder is refused even when that folder is part of
    // the platform.
    if (header.parent_path() != variant_folder) {
        return fail("pins_arduino.h escaped the resolved Core variant directory");
    }
    return header;
}

Result<std::string> read_pins_header(const fs::path& header) {
    struct stat status {};
    if (platform::fs::disk::look(header.c_str(), status) != 0) {
        // errno has to be read right after the failed call, before another call can overwrite it.
        return fail("cannot inspect pins_arduino.h: {}", platform::fs::SystemError{errno}.text());
    }
    // The kind and size are checked before the content is read; a file of exactly the limit
    // passes.
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > k_max_pins_header_bytes) {
        return fail("pins_arduino.h is not a bounded regular file");
    }
    // The limit is given again because the file can change between the look at its size and the
    // read.
    auto content = platform::fs::read_regular_file_bounded(header, k_max_pins_header_bytes);
    if (!content) {
        return fail("cannot read pins_arduino.h as UTF-8: {}", content.error().message);
    }
    if (!text::is_valid_utf8(*content)) {
        return fail("cannot read pins_arduino.h as UTF-8: stream did not contain valid UTF-8");
    }
    return content;
}

json::Value catalog_document(const json::Value& details, std::string_view fqbn, const std::string& variant,
                             const PinAliasScan& scan, std::string sha256) {
    json::Object source;
    // Needs details to be an object. The caller ensures this, because build.variant can only have
    // been found in one.
    const json::Object& members = details.as_object();
    source.set("architecture", json::Value(text_of(members.find("platform"), "architecture")));
    source.set("core_version", json::Value(text_of(&details, "version")));
    source.set("file", json::Value(k_pins_file_name));
    source.set("fqbn", json::Value(fqbn));
    source.set("kind", json::Value("installed-arduino-core-variant"));
    source.set("package", json::Value(text_of(members.find("package"), "name")));
    source.set("sha256", json::Value(std::move(sha256)));
    source.set("variant", json::Value(variant));
    json::Object catalog;
    catalog.set("pins", json::Value(collect_pin_alias_entries(scan)));
    catalog.set("schema_version", json::Value(1));
    catalog.set("source", json::Value(std::move(source)));
    return json::Value(std::move(catalog));
}

}  // namespace

std::optional<std::string> board_details_build_property(const json::Value& board_details,
                                                        std::string_view key) {
    if (board_details.kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Value* properties = board_details.as_object().find("build_properties");
    if (!properties || properties->kind() != json::Kind::array) {
        return std::nullopt;
    }
    for (const json::Value& element : properties->as_array()) {
        if (element.kind() != json::Kind::string) {
            continue;
        }
        const std::string_view line = element.as_string();
        // The '=' must follow the key directly, so the key "build.variant" does not match
        // "build.variant.path=...". The size test comes first and keeps the index in range.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            const std::string_view value = text::trim_white_space(line.substr(key.size() + 1));
            // The first line with the key decides: an empty value ends the search with none, even
            // if a later line has a text.
            return value.empty() ? std::nullopt : std::optional<std::string>(value);
        }
    }
    return std::nullopt;
}

Result<void> build_core_pin_alias_catalog(json::Value& board_details, std::string_view fqbn) {
    const auto variant = board_details_build_property(board_details, "build.variant");
    if (!variant) {
        return fail("board details did not expose build.variant");
    }
    if (!is_safe_variant(*variant)) {
        return fail("board details exposed an unsafe build.variant");
    }
    const fs::path header = ZARN_TRY(locate_pins_header(board_details, *variant));
    const std::string content = ZARN_TRY(read_pins_header(header));
    const PinAliasScan scan = scan_pin_alias_macros(content);
    // A header without a single resolvable alias is an error, so a stored catalog has at least one
    // pin.
    if (scan.empty()) {
        return fail("pins_arduino.h contained no provable integer pin aliases");
    }
    // The digest is of the very bytes that were scanned.
    json::Value catalog = catalog_document(board_details, fqbn, *variant, scan, hash::sha256_hex(content));
    board_details.as_object().set(std::string(k_pin_alias_catalog_member), std::move(catalog));
    return {};
}

}  // namespace zarn::arduino_client::boards
