/*
 * Judges single folder entries and environment variables by name, encoding and file type. The
 * functions keep no state between calls and do not depend on each other.
 */
#include "app/records/name_filters.hpp"

#include <cstdlib>
#include <system_error>

#include "base/text/utf8.hpp"

namespace zarn::app::records {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_application_hex_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) {
        return false;
    }
    // Touches only A to Z, so the bytes of multi-byte characters stay intact and the locale has no
    // influence.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Both excluded endings also end in ".hex": "Blink.ino.hex" passes,
    // "Blink.ino.with_bootloader.hex" does not. Each needs its own test, since "_bootloader.hex"
    // does not match ".bootloader.hex".
    return ends_with(name, ".hex") && !ends_with(name, ".with_bootloader.hex") &&
           !ends_with(name, ".bootloader.hex");
}

std::optional<std::filesystem::path> list_snapshot_folder_entry(
    const std::filesystem::directory_entry& entry) {
    // Names that are not valid UTF-8 are compared in their repaired form, as the listing shows them.
    if (text::to_valid_utf8(entry.path().filename().string()).starts_with(".tmp-")) {
        return std::nullopt;
    }
    std::error_code error;
    // The overload with an error code reports a failed query here instead of throwing.
    if (!entry.is_directory(error) || error) {
        return std::nullopt;
    }
    return entry.path();
}

std::optional<std::pair<std::string, std::string>> read_host_environment_variable(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::pair{std::string(name), std::string(value)};
}

bool skip_macos_metadata_entry(const std::filesystem::directory_entry& entry) {
    return entry.path().filename() != "__MACOSX";
}

}  // namespace zarn::app::records
