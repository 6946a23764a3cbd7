#include "platform/fs/file_digest.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::platform::fs {

namespace {

constexpr std::size_t k_block_bytes = 64 * 1024;
// Copying a cached file out of the kernel takes about a third of the time of hashing it: past this
// many bytes, one thread reads the rest ahead while the caller's thread hashes.
constexpr std::uint64_t k_read_ahead_after = 1024 * 1024;
constexpr std::size_t k_read_ahead_block_bytes = 256 * 1024;
constexpr std::size_t k_read_ahead_blocks = 4;

// One read of at most `size` bytes, retried when interrupted: the byte count (0 at the end).
std::expected<std::size_t, DigestError> read_some(const Fd& file, char* into, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(file.get(), into, size);
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::unexpected(DigestError{DigestError::Kind::read_failed, SystemError{errno}});
        }
    }
}

// Adds `count` bytes to `total`; refused once the total passes `limit`.
std::expected<void, DigestError> count_bytes(std::uint64_t& total, std::size_t count,
                                             std::optional<std::uint64_t> limit) {
    total += count;
    if (limit && total > *limit) {
        return std::unexpected(DigestError{DigestError::Kind::too_large, {}});
    }
    return {};
}

// The rest of the file through a ring of blocks that a reader thread fills in order and this thread
// hashes in order; the reader stops at the end, at a failed read, or when the hashing stops.
class ReadAhead {
public:
    explicit ReadAhead(const Fd& file) : m_file(file) {
        for (Block& block : m_blocks) {
            block.bytes.resize(k_read_ahead_block_bytes);
        }
        m_reader = std::jthread([this] { read_all(); });
    }
    ~ReadAhead() {
        {
            const std::scoped_lock lock(m_lock);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::expected<void, DigestError> feed(hash::Sha256& digest, std::uint64_t& total,
                                          std::optional<std::uint64_t> limit) {
        for (std::size_t index = 0;; ++index) {
            const Block& block = m_blocks[index % m_blocks.size()];
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return m_filled > index; });
            }
            if (!block.read) {
                return std::unexpected(block.read.error());
            }
            if (*block.read == 0) {
                return {};
            }
            if (auto counted = count_bytes(total, *block.read, limit); !counted) {
                return counted;
            }
            digest.update(std::string_view(block.bytes.data(), *block.read));
            {
                const std::scoped_lock lock(m_lock);
                ++m_drained;
            }
            m_changed.notify_all();
        }
    }

private:
    struct Block {
        std::vector<char> bytes;
        std::expected<std::size_t, DigestError> read = 0;
    };

    void read_all() {
        for (std::size_t index = 0;; ++index) {
            Block& block = m_blocks[index % m_blocks.size()];
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return m_stopped || index - m_drained < m_blocks.size(); });
                if (m_stopped) {
                    return;
                }
            }
            auto read = read_some(m_file, block.bytes.data(), block.bytes.size());
            const bool last = !read || *read == 0;
            {
                const std::scoped_lock lock(m_lock);
                block.read = std::move(read);
                ++m_filled;
            }
            m_changed.notify_all();
            if (last) {
                return;
            }
        }
    }

    const Fd& m_file;
    std::array<Block, k_read_ahead_blocks> m_blocks;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_filled = 0;   // blocks the reader has filled
    std::size_t m_drained = 0;  // blocks hashed, free for the reader again
    bool m_stopped = false;
    std::jthread m_reader;  // last: joined before the blocks go
};

}  // namespace

std::expected<std::uint64_t, DigestError> feed_open_file(hash::Sha256& digest, const Fd& file,
                                                         std::optional<std::uint64_t> limit) {
    std::array<char, k_block_bytes> block{};
    std::uint64_t total = 0;
    while (total < k_read_ahead_after) {
        const std::size_t count = ZARN_TRY(read_some(file, block.data(), block.size()));
        if (count == 0) {
            return total;
        }
        ZARN_TRY(count_bytes(total, count, limit));
        digest.update(std::string_view(block.data(), count));
    }
    ReadAhead rest(file);
    ZARN_TRY(rest.feed(digest, total, limit));
    return total;
}

std::expected<std::string, DigestError> sha256_of_open_file(const Fd& file,
                                                            std::optional<std::size_t> limit) {
    hash::Sha256 hasher;
    const auto fed = feed_open_file(hasher, file, limit);
    if (!fed) {
        return std::unexpected(fed.error());
    }
    return hasher.finish_hex();
}

}  // namespace zarn::platform::fs
