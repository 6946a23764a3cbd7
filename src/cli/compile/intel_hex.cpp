/*
 * Turns Intel HEX text into a sparse memory image, merges images, and writes them out as HEX text
 * or as the pieces of a flat binary. Parsing checks one record per line and sets its data into the
 * image under the base address of the last extended address record. Every change to an image goes
 * through `place`, which keeps the runs sorted, non-empty and at least one address apart, so
 * images with equal bytes compare equal and the writers can walk the runs in order. Parsing lets
 * later bytes win, while merging keeps those already there, so the order of merges matters.
 */
#include "cli/compile/intel_hex.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "base/hex/hex.hpp"

namespace zarn::cli::compile {

namespace {

constexpr std::size_t k_bytes_per_record = 16;
constexpr std::uint64_t k_address_space = 0x1'0000'0000ULL;

std::unexpected<Error> invalid_record(std::string_view line) {
    return fail("invalid Intel HEX record: " + std::string(line));
}

// The bytes of the record `line` (count, address, type, data, checksum), its checksum checked.
Result<std::string> record_bytes(std::string_view line) {
    // `front` needs a non-empty line; the parser skips empty ones before it calls this.
    if (line.front() != ':') {
        return invalid_record(line);
    }
    auto bytes = hex::decode(line.substr(1));
    // Five bytes are the least a record has, and that test must come before the count is read. The
    // count then has to fit the line: a colon and those five bytes take 11 characters, each data
    // byte two more, so ":0400000001020304F2" needs 11 + 8 = 19.
    if (!bytes || bytes->size() < 5 ||
        line.size() != 11 + 2 * std::size_t{static_cast<std::uint8_t>((*bytes)[0])}) {
        return invalid_record(line);
    }
    unsigned sum = 0;
    for (const char byte : *bytes) {
        sum += static_cast<std::uint8_t>(byte);
    }
    // The checksum byte brings the sum of all bytes to a multiple of 256: 04+01+02+03+04 is 0x0E,
    // and F2 makes it 0x100.
    if ((sum & 0xFFU) != 0) {
        return fail("Intel HEX checksum mismatch: " + std::string(line));
    }
    return std::move(*bytes);
}

// Returns the position behind the two digits, so that calls can follow one another; the caller
// provides the room.
char* put_byte(char* out, std::uint8_t byte) {
    constexpr std::string_view k_digits = "0123456789ABCDEF";
    *out++ = k_digits[byte >> 4U];
    *out++ = k_digits[byte & 0xFU];
    return out;
}

// One record of at most 16 data bytes, made whole before it is appended: a merged image has thousands.
void append_record(std::string& text, std::uint8_t type, std::uint16_t address, std::string_view data) {
    // The colon, two digits for each of the 4 header bytes, 16 data bytes and the checksum, and
    // the newline: 44 characters. Longer data would run past the array.
    std::array<char, 1 + 2 * (4 + k_bytes_per_record + 1) + 1> record{};
    const auto count = static_cast<std::uint8_t>(data.size());
    const auto high = static_cast<std::uint8_t>(address >> 8U);
    const auto low = static_cast<std::uint8_t>(address & 0xFFU);
    unsigned sum = count + high + low + type;
    char* out = record.data();
    *out++ = ':';
    for (const std::uint8_t byte : {count, high, low, type}) {
        out = put_byte(out, byte);
    }
    for (const char byte : data) {
        sum += static_cast<std::uint8_t>(byte);
        out = put_byte(out, static_cast<std::uint8_t>(byte));
    }
    // The outer mask turns 0x100 into 0 when the sum is already a multiple of 256.
    out = put_byte(out, static_cast<std::uint8_t>((0x100U - (sum & 0xFFU)) & 0xFFU));
    *out++ = '\n';
    text.append(record.data(), static_cast<std::size_t>(out - record.data()));
}

// The address just past the run, in 64 bits because a run may end exactly at 4 GiB.
std::uint64_t run_end(const MemoryImage::Runs::value_type& run) {
    return std::uint64_t{run.first} + run.second.size();
}

}  // namespace

MemoryImage::MemoryImage(std::initializer_list<std::pair<const std::uint32_t, std::uint8_t>> bytes) {
    for (const auto& [address, byte] : bytes) {
        const char value = static_cast<char>(byte);
        assign(address, std::string_view(&value, 1));
    }
}

void MemoryImage::assign(std::uint32_t address, std::string_view bytes) {
    place(address, bytes, Overlap::replace);
}

void MemoryImage::add(std::uint32_t address, std::string_view bytes) {
    place(address, bytes, Overlap::keep);
}

// The bytes and every run they overlap or touch become one run. The first of those runs grows in place
// when it starts that run, so bytes that come in address order only append to it.
void MemoryImage::place(std::uint32_t address, std::string_view bytes, Overlap overlap) {
    if (bytes.empty()) {
        return;
    }
    // Bytes past the last address go on from 0: five bytes at 0xFFFFFFFE have room for two, and
    // the other three land at 0 to 2.
    if (const std::uint64_t room = k_address_space - address; bytes.size() > room) {
        place(address, bytes.substr(0, room), overlap);
        place(0, bytes.substr(room), overlap);
        return;
    }
    const std::uint64_t end = address + std::uint64_t{bytes.size()};
    auto first = m_runs.upper_bound(address);
    // The run before may reach into the bytes or end right at them; equality counts, so a run over
    // 0 to 3 takes in bytes set at 4.
    if (first != m_runs.begin() && run_end(*std::prev(first)) >= address) {
        --first;
    }
    auto last = first;
    // From here `first` to `last` are the runs to join, including one that starts right behind the
    // bytes.
    while (last != m_runs.end() && last->first <= end) {
        ++last;
    }
    if (first == last) {
        m_runs.emplace_hint(last, address, bytes);
        return;
    }
    const std::uint32_t origin = std::min(address, first->first);
    // Taken before the resize below, which changes the first run's length when it is the one that
    // grows.
    const std::uint64_t first_end = run_end(*first);
    const std::uint64_t stop = std::max(end, run_end(*std::prev(last)));
    const bool extend = first->first == origin;
    std::string joined;
    std::string& target = extend ? first->second : joined;
    // The added room needs no other filler: each address from `origin` to `stop` lies in one of
    // the joined runs or in the new bytes.
    target.resize(stop - origin);
    for (auto run = extend ? std::next(first) : first; run != last; ++run) {
        target.replace(run->first - origin, run->second.size(), run->second);
    }
    if (overlap == Overlap::replace) {
        target.replace(address - origin, bytes.size(), bytes);
    } else {
        // Only the gaps between the runs take bytes.
        std::uint64_t cursor = address;
        // With runs at 0 to 3 and 8 to 11 and bytes for 2 to 9, the cursor goes from 2 to 4, the
        // gap 4 to 7 is filled, and the cursor then stands at 12, past the end, so nothing is left
        // to add.
        for (auto run = first; run != last; ++run) {
            if (run->first > cursor) {
                target.replace(cursor - origin, run->first - cursor,
                               bytes.substr(cursor - address, run->first - cursor));
            }
            cursor = std::max(cursor, run == first ? first_end : run_end(*run));
        }
        if (cursor < end) {
            target.replace(cursor - origin, end - cursor, bytes.substr(cursor - address));
        }
    }
    if (extend) {
        m_runs.erase(std::next(first), last);
    } else {
        // A map key cannot change, so bytes that start before the first run need a new entry in
        // place of the old ones.
        m_runs.emplace_hint(m_runs.erase(first, last), origin, std::move(joined));
    }
}

std::uint8_t MemoryImage::at(std::uint32_t address) const {
    auto run = m_runs.upper_bound(address);
    // The test for `begin` comes first, so the subtraction only sees a run that starts at or
    // before the address and cannot wrap.
    if (run == m_runs.begin() || address - std::prev(run)->first >= std::prev(run)->second.size()) {
        throw std::out_of_range("no byte at the address");
    }
    --run;
    return static_cast<std::uint8_t>(run->second[address - run->first]);
}

// Counts the bytes held, not the span of addresses: gaps add nothing.
std::size_t MemoryImage::size() const {
    std::size_t total = 0;
    for (const auto& [start, bytes] : m_runs) {
        total += bytes.size();
    }
    return total;
}

// The first bad record fails the whole parse. Record types not handled below are passed over once
// their checksum is verified, and text that ends without an end-of-file record is accepted.
Result<MemoryImage> parse_intel_hex(std::string_view text) {
    MemoryImage image;
    std::uint32_t base = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::string record = ZARN_TRY(record_bytes(line));
        const auto byte = [&record](std::size_t index) -> std::uint32_t {
            return static_cast<std::uint8_t>(record[index]);
        };
        const std::uint32_t address = byte(1) * 256U + byte(2);
        const std::uint32_t type = byte(3);
        if (type == 0x00) {
            // The data lies between the 4 header bytes and the checksum, hence 5 less than the
            // record.
            image.assign(base + address, std::string_view(record).substr(4, record.size() - 5));
        } else if (type == 0x01) {
            break;
        } else if (type == 0x02 || type == 0x04) {
            if (record.size() < 6) {
                return invalid_record(line);
            }
            const std::uint32_t value = byte(4) * 256U + byte(5);
            // The base holds until the next such record. Type 0x02 gives it in units of 16 bytes,
            // type 0x04 as the upper 16 bits: 0x1000 in the first and 0x0001 in the second both
            // mean 0x10000.
            base = type == 0x02 ? value << 4U : value << 16U;
        }
    }
    return image;
}

void merge_memory(MemoryImage& image, const MemoryImage& bytes) {
    for (const auto& [start, run] : bytes.runs()) {
        image.add(start, run);
    }
}

std::string intel_hex_text(const MemoryImage& image) {
    std::string text;
    // 16 bytes in 44 characters per record.
    text.reserve(image.size() * 3 + 64);
    // Starts at 0 like the parser's base, so an image below 64 KiB gets no extended address
    // record.
    std::uint32_t upper = 0;
    for (const auto& [first, run] : image.runs()) {
        for (std::size_t offset = 0; offset < run.size();) {
            const auto start = static_cast<std::uint32_t>(first + offset);
            // Checked for each record, as a run can cross a boundary: four bytes at 0x1FFFE become
            // two at FFFE under 1 and two at 0000 under 2.
            if ((start >> 16U) != upper) {
                upper = start >> 16U;
                const char address[] = {static_cast<char>(upper >> 8U), static_cast<char>(upper & 0xFFU)};
                append_record(text, 0x04, 0, std::string_view(address, 2));
            }
            // One record: at most 16 bytes, never across a 64 KiB boundary.
            const std::size_t length = std::min(
                {k_bytes_per_record, run.size() - offset, std::size_t{0x10000U - (start & 0xFFFFU)}});
            append_record(text, 0x00, static_cast<std::uint16_t>(start & 0xFFFFU),
                          std::string_view(run).substr(offset, length));
            offset += length;
        }
    }
    text.append(":00000001FF\n");
    return text;
}

// The pieces are views, so the image and `erased` must outlive them and the image must not change
// meanwhile.
std::vector<std::string_view> binary_pieces(const MemoryImage& image, std::size_t size,
                                            std::string_view erased) {
    std::vector<std::string_view> pieces;
    std::size_t written = 0;
    // Each step moves on by the piece just added, which is why `erased` must not be empty. A gap
    // of 12 with 5 erased bytes gives pieces of 5, 5 and 2.
    const auto fill = [&](std::size_t until) {
        for (; written < until; written += pieces.back().size()) {
            pieces.push_back(erased.substr(0, until - written));
        }
    };
    for (const auto& [start, run] : image.runs()) {
        // Runs are in address order, so the later ones lie past the size too.
        if (start >= size) {
            break;
        }
        fill(start);
        pieces.push_back(std::string_view(run).substr(0, size - start));
        written += pieces.back().size();
    }
    fill(size);
    return pieces;
}

}  // namespace zarn::cli::compile
