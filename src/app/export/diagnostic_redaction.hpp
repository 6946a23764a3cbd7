#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/records/diagnostic_bundle.hpp"
#include "base/error/error.hpp"

namespace zarn::app::exports {

// What a diagnostic bundle must not carry unasked: MAC addresses, keys and tokens (always masked),
// Wi-Fi credentials, the account name as a path component and local paths (each as the privacy
// options say).

// Stands for a whole text that could not be searched within the pattern engine's limits: such a text
// is withheld, never passed on unmasked.
inline constexpr std::string_view k_unredactable_text = "[无法可靠脱敏，内容已隐去]";

std::string redact_bundle_mac_addresses(std::string_view text);
// The MAC rule on content that is not UTF-8: each run of ASCII bytes is masked, every other byte kept.
std::string redact_bundle_binary_mac_addresses(std::string_view bytes);
// Reads USERNAME and USER at each call, so a test can set them.
std::string redact_bundle_user_name(std::string_view text);
// The one redaction of everything a bundle holds (files, entry names, the manifest, its context and
// notes). `known_secrets` are masked first, in every form the text could hold them, then every secret
// found by where it stands (app/privacy); with paths redacted, each of `local_paths` (the folders and
// files the bundle was made from) is masked whole, whatever it holds, and so is a value that is a path.
// A JSON document is masked by its values and stays JSON.
std::string redact_bundle_text(std::string_view text, const records::DiagnosticPrivacyOptions& privacy,
                               std::span<const std::string> known_secrets = {},
                               std::span<const std::string> local_paths = {});
// A file record's `sourcePath`: none when paths are redacted.
std::optional<std::string> redact_bundle_source_path(std::string_view path,
                                                     const records::DiagnosticPrivacyOptions& privacy);

// The archive path inside a bundle: slashes only, no empty or "." steps; absolute, drive-prefixed,
// "./"-led and ".." paths are refused.
Result<std::string> normalize_archive_path(std::string_view path);

}  // namespace zarn::app::exports
