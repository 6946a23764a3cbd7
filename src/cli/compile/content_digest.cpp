#include "cli/compile/content_digest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::cli::compile {

std::optional<std::string> stream_digest(const platform::fs::Fd& file, const platform::fs::Fd* copy) {
    // Blocks instead of the whole file: no large buffers to allocate and fault in.
    std::array<char, 64 * 1024> block;
    hash::Sha256 hasher;
    while (true) {
        const ssize_t count = ::read(file.get(), block.data(), block.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return hasher.finish_hex();
        }
        const std::string_view bytes(block.data(), static_cast<std::size_t>(count));
        hasher.update(bytes);
        if (copy && !platform::fs::write_all(*copy, bytes)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> file_digest(const std::filesystem::path& file) {
    const auto handle = platform::fs::open_ordinary_file(file, platform::fs::FinalLink::follow);
    if (!handle) {
        return std::nullopt;
    }
    return stream_digest(*handle);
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
