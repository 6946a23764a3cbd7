#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn::cli::compile {

// SHA-256 of an ordinary file's content (links followed); none when it cannot be read.
std::optional<std::string> file_digest(const std::filesystem::path& file);

// Tells one version of a program from another without reading it: its size and modification time.
std::string program_identity(const std::filesystem::path& program);

// One SHA-256 of a list of texts, where the boundaries between them count.
std::string fields_digest(const std::vector<std::string>& fields);

}  // namespace zarn::cli::compile
