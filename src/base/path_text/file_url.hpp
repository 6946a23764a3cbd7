#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::path_text {

// "%XX" decoded; with `plus_is_space` also "+" as a space (form encoding). A malformed escape stays as
// written.
std::string percent_decoded(std::string_view text, bool plus_is_space);

// The scheme of an absolute URL, lower-cased; none when the text does not start with one.
std::optional<std::string> url_scheme(std::string_view text);

// Whether the text is a file: URL, whatever the case of its scheme.
bool is_file_url(std::string_view text);

// A file: URL's local path, escapes decoded, query and fragment dropped: only URLs of this machine (no
// host, or "localhost") with an absolute path name one.
std::optional<std::string> file_url_path(std::string_view url);

// The file: URL of an absolute path, keeping the bytes a URL's path may hold as they are and escaping
// every other one.
std::string file_url(const std::filesystem::path& path);

}  // namespace zarn::path_text
