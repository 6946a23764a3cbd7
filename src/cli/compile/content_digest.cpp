#include "cli/compile/content_digest.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "engine/libraries/library_fs.hpp"

namespace zarn::cli::compile {

namespace {

constexpr std::size_t k_file_limit = 512 * 1024 * 1024;

}  // namespace

std::optional<std::string> file_digest(const std::filesystem::path& file) {
    const auto content = engine::libraries::read_file_bounded(file, k_file_limit);
    if (!content) {
        return std::nullopt;
    }
    return hash::sha256_hex(*content);
}

std::string file_stamp(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return "missing";
    }
    return fmt::format("{} {}.{:09}", status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

FileVersion file_version(const std::filesystem::path& file, const FileVersion* known) {
    std::string stamp = file_stamp(file);
    if (known && stamp != "missing" && known->stamp == stamp) {
        return {std::move(stamp), known->digest};
    }
    return {std::move(stamp), file_digest(file).value_or("missing")};
}

std::string fields_digest(const std::vector<std::string>& fields) {
    hash::Sha256 hasher;
    for (const std::string& field : fields) {
        hasher.update(fmt::format("{}:", field.size()));
        hasher.update(field);
    }
    return hasher.finish_hex();
}

}  // namespace zarn::cli::compile
