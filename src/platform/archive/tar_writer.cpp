/*
 * Turns names and byte strings into 512-byte tar blocks written straight to one file descriptor.
 * Each entry, long-name records included, goes through write_entry, which sends a header, the
 * content and zero padding, so the file stays block-aligned after every successful entry. A caller
 * creates the writer, appends files in the wanted order and calls finish once, since nothing else
 * writes the end blocks. A failed write may leave a partial file behind.
 */
#include "platform/archive/tar_writer.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace zarn::platform::archive {

namespace {

constexpr std::size_t k_block = 512;
constexpr std::size_t k_name_field = 100;
// Eleven octal digits: the largest size the header's size field holds.
constexpr std::uint64_t k_max_member_bytes = (std::uint64_t{1} << 33) - 1;

using Header = std::array<char, k_block>;

void put(Header& header, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
}

Header header_for(std::string_view name, char type, std::uint64_t size) {
    Header header{};
    // A longer name is cut here, as the long-name record before it carries it whole. A name of
    // exactly 100 bytes fills the field without a NUL.
    put(header, 0, name.substr(0, k_name_field));
    put(header, 100, "0000644");
    put(header, 108, "0000000");
    put(header, 116, "0000000");
    put(header, 124, fmt::format("{:011o}", size));
    put(header, 136, "00000000000");
    // The checksum is summed with its own field as eight spaces, then put over them as six octal
    // digits, a NUL and a space. The largest possible sum, 512 * 255 = 130560, is 377000 in octal,
    // so six digits suffice.
    put(header, 148, "        ");
    header[156] = type;
    put(header, 257, "ustar  ");  // GNU magic and version, NUL-terminated by the zeroed block
    unsigned sum = 0;
    for (char byte : header) {
        sum += static_cast<unsigned char>(byte);
    }
    put(header, 148, fmt::format("{:06o}", sum));
    header[154] = '\0';
    header[155] = ' ';
    return header;
}

std::string_view padding_after(std::size_t bytes) {
    static constexpr std::array<char, k_block> k_zeros{};
    // The outer remainder turns a whole block into none: 513 bytes need 511 zeros, 512 and 0 need
    // none.
    return std::string_view(k_zeros.data(), (k_block - bytes % k_block) % k_block);
}

}  // namespace

Result<TarWriter> TarWriter::create(const std::filesystem::path& path) {
    // O_NOFOLLOW fails the open when the last path component is a symbolic link; links in parent
    // folders are still followed.
    fs::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.valid()) {
        return fail("Cannot write {}: {}", path.string(), fs::last_system_error().error().text());
    }
    return TarWriter(std::move(file), path);
}

TarWriter::TarWriter(fs::Fd file, std::filesystem::path path)
    : m_file(std::move(file)), m_path(std::move(path)) {}

Result<void> TarWriter::append_file(std::string_view name, std::string_view bytes) {
    if (name.size() > k_name_field) {
        // The long name is stored with its terminating NUL, as GNU tar writes it.
        std::string long_name(name);
        long_name.push_back('\0');
        ZARN_TRY(write_entry("././@LongLink", 'L', long_name));
    }
    return write_entry(name, '0', bytes);
}

Result<void> TarWriter::finish() {
    static constexpr std::array<char, 2 * k_block> k_end{};
    return write(std::string_view(k_end.data(), k_end.size()));
}

Result<void> TarWriter::write_entry(std::string_view name, char type, std::string_view content) {
    // Checked before the header, because 2^33 needs a twelfth octal digit, which would take the
    // place of the size field's closing NUL.
    if (content.size() > k_max_member_bytes) {
        return fail("Cannot write {}: {} is too large for the archive", m_path.string(), name);
    }
    const Header header = header_for(name, type, content.size());
    ZARN_TRY(write(std::string_view(header.data(), header.size())));
    ZARN_TRY(write(content));
    return write(padding_after(content.size()));
}

Result<void> TarWriter::write(std::string_view bytes) {
    if (auto written = fs::write_all(m_file, bytes); !written) {
        return fail("Cannot write {}: {}", m_path.string(), written.error().text());
    }
    return {};
}

}  // namespace zarn::platform::archive
