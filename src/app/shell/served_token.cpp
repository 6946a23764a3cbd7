/*
 * Keeps a single "port token" line on disk between two runs of the program. Recording writes it
 * through an atomic file in a private folder; taking it opens the file, removes its name, checks
 * the open descriptor and then parses the text. Because the name goes before any check, a record
 * serves for one start at most.
 */
#include "app/shell/served_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace zarn::app::shell {

namespace disk = platform::fs::disk;

namespace {

// "<port> <token>\n" is far shorter; anything longer is not a record.
constexpr std::size_t k_max_record_bytes = 64;
constexpr std::size_t k_token_digits = 32;

// Asks the open descriptor, not the path, so the file checked is the file read. Mode 0640 leaves
// 040 under the mask and is refused; 0600 leaves 0.
bool is_private_file_of_user(const platform::fs::Fd& file) {
    struct stat status {};
    return disk::look(file.get(), status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & 077) == 0;
}

std::optional<ServedToken> parse_record(std::string_view text) {
    if (!text.ends_with('\n')) {
        return std::nullopt;
    }
    text.remove_suffix(1);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view port_text = text.substr(0, space);
    const std::string_view token = text.substr(space + 1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Parsing stops at the first non-digit, so the end must be reached too: "12x" fails there, and
    // "70000" fails as out of range for 16 bits.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
        token.size() != k_token_digits || token.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return std::nullopt;
    }
    return ServedToken{port, std::string(token)};
}

}  // namespace

std::optional<ServedToken> take_served_token(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO from blocking the
    // start. Opening comes before the removal because the descriptor stays readable without the
    // name.
    const platform::fs::Fd opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Whatever is there is used up now: a link or a foreign file goes too, and is never read.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!opened.valid() || !is_private_file_of_user(opened)) {
        return std::nullopt;
    }
    const auto text = platform::fs::read_bounded(opened, k_max_record_bytes, file);
    if (!text) {
        return std::nullopt;
    }
    return parse_record(*text);
}

Result<void> record_served_token(const std::filesystem::path& file, const ServedToken& served) {
    std::error_code missing;
    std::filesystem::create_directories(file.parent_path().parent_path(), missing);
    ZARN_TRY(platform::fs::ensure_private_folder(file.parent_path(), ::getuid()));
    auto record = ZARN_TRY(platform::fs::AtomicFile::create(file, 0600));
    ZARN_TRY(record.write(fmt::format("{} {}\n", served.port, served.token)));
    return record.commit();
}

}  // namespace zarn::app::shell
