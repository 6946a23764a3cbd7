#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/records/diagnostic_bundle.hpp"
#include "base/error/error.hpp"

namespace zarn::app::exports {

// What a diagnostic bundle must not carry unasked: MAC addresses (always masked), Wi-Fi credentials,
// the account name as a path component and local paths (each as the privacy options say).

std::string redact_bundle_mac_addresses(std::string_view text);
// Reads USERNAME and USER at each call, so a test can set them.
std::string redact_bundle_user_name(std::string_view text);
std::string redact_bundle_text(std::string_view text, const records::DiagnosticPrivacyOptions& privacy);
// A file record's `sourcePath`: none when paths are redacted.
std::optional<std::string> redact_bundle_source_path(std::string_view path,
                                                     const records::DiagnosticPrivacyOptions& privacy);

// The archive path inside a bundle: slashes only, no empty or "." steps; absolute, drive-prefixed,
// "./"-led and ".." paths are refused.
Result<std::string> normalize_archive_path(std::string_view path);

}  // namespace zarn::app::exports
