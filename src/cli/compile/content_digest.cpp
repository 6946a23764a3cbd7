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

std::string program_identity(const std::filesystem::path& program) {
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0) {
        return "missing";
    }
    return fmt::format("{} {}.{:09}", status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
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
