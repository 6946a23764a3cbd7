/*
 * Computes content digests and cheap stamps of files, and keeps a digest together with the file
 * version it belongs to so that an unchanged file need not be read again. `kept_digest` compares
 * versions first and falls back to `file_digest`, which streams the file through `stream_digest`.
 * The version text functions carry a version through a record file and back.
 */
#include "cli/compile/content_digest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::cli::compile {

std::optional<std::string> stream_digest(const platform::fs::Fd& file, const platform::fs::Fd* copy) {
    // Blocks instead of the whole file: no large buffers to allocate and fault in.
    std::array<char, 64 * 1024> block;
    hash::Sha256 hasher;
    while (true) {
        const ssize_t count = ::read(file.get(), block.data(), block.size());
        // A signal can interrupt a read before it delivers anything; the read is simply repeated.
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
        // The copy receives the very bytes that were hashed, so the digest describes the copy even
        // if the source changes meanwhile.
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
    if (platform::fs::disk::look_following(file.c_str(), status) != 0) {
        return "missing";
    }
    return file_stamp(platform::fs::FileVersion{platform::fs::identity_of(status), std::nullopt});
}

std::string file_stamp(const platform::fs::FileVersion& version) {
    const platform::fs::FileIdentity& file = version.target ? *version.target : version.own;
    // A file of 1200 bytes modified at 5 s and 7 ns gives "1200 5.000000007"; the padding to nine
    // digits keeps 7 ns apart from 700000000 ns.
    return fmt::format("{} {}.{:09}", file.size, file.modified.tv_sec, file.modified.tv_nsec);
}

KeptDigest kept_digest(const std::filesystem::path& file, const KeptDigest* known) {
    namespace pfs = platform::fs;
    // The clock is read before the version, and the version before the content: a change made
    // during the read then shows up in the second look below.
    const std::timespec started = pfs::file_clock_now();
    std::optional<pfs::FileVersion> version = pfs::file_version(file, pfs::FinalLink::follow);
    // A digest kept without a version never matches here, so its file is read again.
    if (known != nullptr && version && known->version == version) {
        return *known;
    }
    std::string digest = file_digest(file).value_or("missing");
    if (!version || !pfs::settled_for_reuse(*version, started) ||
        pfs::file_version(file, pfs::FinalLink::follow) != version || !pfs::on_dated_file_system(file)) {
        // The digest is still answered, but without a version it serves this call only.
        version.reset();
    }
    return {std::move(version), std::move(digest)};
}

KeptDigest written_digest(const platform::fs::Fd& file, const std::filesystem::path& path,
                          std::string digest) {
    namespace pfs = platform::fs;
    struct stat status {};
    if (pfs::disk::look(file.get(), status) != 0 || !pfs::on_dated_file_system(path)) {
        return {std::nullopt, std::move(digest)};
    }
    return {pfs::FileVersion{pfs::identity_of(status), std::nullopt}, std::move(digest)};
}

std::string version_text(const std::optional<platform::fs::FileVersion>& version) {
    return version ? fmt::format("{}", fmt::join(platform::fs::version_words(*version), " ")) : std::string();
}

// The outer optional is empty for a damaged text, the inner one for a valid text that holds no
// version.
std::optional<std::optional<platform::fs::FileVersion>> parse_version_text(std::string_view text) {
    if (text.empty()) {
        return std::optional<platform::fs::FileVersion>();
    }
    std::vector<std::uint64_t> words;
    for (const std::string_view word : text::split_all(text, ' ')) {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be a number: "12x" stops at the x and is refused, as are "-1" and
        // the empty word between two spaces.
        if (error != std::errc{} || end != word.data() + word.size() || word.empty()) {
            return std::nullopt;
        }
        words.push_back(value);
    }
    auto version = platform::fs::version_from_words(words);
    if (!version) {
        return std::nullopt;
    }
    return std::optional<platform::fs::FileVersion>(std::move(version));
}

std::string fields_digest(const std::vector<std::string>& fields) {
    hash::Sha256 hasher;
    for (const std::string& field : fields) {
        // The length before each field marks the boundaries: "ab", "c" is hashed as "2:ab1:c", but
        // "a", "bc" as "1:a2:bc".
        hasher.update(fmt::format("{}:", field.size()));
        hasher.update(field);
    }
    return hasher.finish_hex();
}

}  // namespace zarn::cli::compile
