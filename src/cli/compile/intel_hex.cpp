#include "cli/compile/intel_hex.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "base/hex/hex.hpp"

namespace zarn::cli::compile {

namespace {

constexpr std::size_t k_bytes_per_record = 16;

Result<std::uint8_t> hex_byte(std::string_view line, std::size_t offset) {
    if (offset + 2 > line.size()) {
        return fail("invalid Intel HEX record: " + std::string(line));
    }
    const int high = hex::digit_value(line[offset]);
    const int low = hex::digit_value(line[offset + 1]);
    if (high < 0 || low < 0) {
        return fail("invalid Intel HEX record: " + std::string(line));
    }
    return static_cast<std::uint8_t>(high * 16 + low);
}

void append_byte(std::string& text, std::uint8_t byte) {
    constexpr std::string_view k_digits = "0123456789ABCDEF";
    text.push_back(k_digits[byte >> 4U]);
    text.push_back(k_digits[byte & 0xFU]);
}

// Written digit by digit: a merged image has tens of thousands of bytes.
void append_record(std::string& text, std::uint8_t type, std::uint16_t address, std::string_view data) {
    const auto count = static_cast<std::uint8_t>(data.size());
    const auto high = static_cast<std::uint8_t>(address >> 8U);
    const auto low = static_cast<std::uint8_t>(address & 0xFFU);
    unsigned sum = count + high + low + type;
    text.push_back(':');
    for (const std::uint8_t byte : {count, high, low, type}) {
        append_byte(text, byte);
    }
    for (const char byte : data) {
        sum += static_cast<std::uint8_t>(byte);
        append_byte(text, static_cast<std::uint8_t>(byte));
    }
    append_byte(text, static_cast<std::uint8_t>((0x100U - (sum & 0xFFU)) & 0xFFU));
    text.push_back('\n');
}

// The run of `runs` holding `address`, or the end.
template <typename Runs>
auto run_holding(Runs& runs, std::uint32_t address) -> decltype(runs.begin()) {
    auto run = runs.upper_bound(address);
    if (run == runs.begin()) {
        return runs.end();
    }
    --run;
    return address - run->first < run->second.size() ? run : runs.end();
}

}  // namespace

MemoryImage::MemoryImage(std::initializer_list<std::pair<const std::uint32_t, std::uint8_t>> bytes) {
    for (const auto& [address, byte] : bytes) {
        assign(address, byte);
    }
}

// Extends the run that ends at `address`, else starts one; a run that now touches the next takes it in.
void MemoryImage::insert(std::uint32_t address, std::uint8_t byte) {
    auto run = m_runs.upper_bound(address);
    if (run != m_runs.begin() && std::prev(run)->first + std::prev(run)->second.size() == address) {
        --run;
        run->second.push_back(static_cast<char>(byte));
    } else {
        run = m_runs.emplace_hint(run, address, std::string(1, static_cast<char>(byte)));
    }
    const auto next = std::next(run);
    if (next != m_runs.end() && run->first + run->second.size() == next->first) {
        run->second += next->second;
        m_runs.erase(next);
    }
}

void MemoryImage::assign(std::uint32_t address, std::uint8_t byte) {
    if (const auto run = run_holding(m_runs, address); run != m_runs.end()) {
        run->second[address - run->first] = static_cast<char>(byte);
        return;
    }
    insert(address, byte);
}

void MemoryImage::add(std::uint32_t address, std::uint8_t byte) {
    if (run_holding(m_runs, address) == m_runs.end()) {
        insert(address, byte);
    }
}

std::uint8_t MemoryImage::at(std::uint32_t address) const {
    const auto run = run_holding(m_runs, address);
    if (run == m_runs.end()) {
        throw std::out_of_range("no byte at the address");
    }
    return static_cast<std::uint8_t>(run->second[address - run->first]);
}

std::size_t MemoryImage::size() const {
    std::size_t total = 0;
    for (const auto& [start, bytes] : m_runs) {
        total += bytes.size();
    }
    return total;
}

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
        if (line.front() != ':') {
            return fail("invalid Intel HEX record: " + std::string(line));
        }
        const std::uint8_t count = ZARN_TRY(hex_byte(line, 1));
        if (line.size() != 11 + 2 * std::size_t{count}) {
            return fail("invalid Intel HEX record: " + std::string(line));
        }
        unsigned sum = 0;
        for (std::size_t offset = 1; offset < line.size(); offset += 2) {
            sum += ZARN_TRY(hex_byte(line, offset));
        }
        if ((sum & 0xFFU) != 0) {
            return fail("Intel HEX checksum mismatch: " + std::string(line));
        }
        const std::uint32_t address = ZARN_TRY(hex_byte(line, 3)) * 256U + ZARN_TRY(hex_byte(line, 5));
        const std::uint8_t type = ZARN_TRY(hex_byte(line, 7));
        if (type == 0x00) {
            for (std::size_t index = 0; index < count; ++index) {
                image.assign(static_cast<std::uint32_t>(base + address + index),
                             ZARN_TRY(hex_byte(line, 9 + 2 * index)));
            }
        } else if (type == 0x01) {
            break;
        } else if (type == 0x02 || type == 0x04) {
            const std::uint32_t value = ZARN_TRY(hex_byte(line, 9)) * 256U + ZARN_TRY(hex_byte(line, 11));
            base = type == 0x02 ? value << 4U : value << 16U;
        }
    }
    return image;
}

void merge_memory(MemoryImage& image, const MemoryImage& bytes) {
    for (const auto& [start, run] : bytes.runs()) {
        for (std::size_t offset = 0; offset < run.size(); ++offset) {
            image.add(static_cast<std::uint32_t>(start + offset), static_cast<std::uint8_t>(run[offset]));
        }
    }
}

std::string intel_hex_text(const MemoryImage& image) {
    std::string text;
    // 16 bytes in 44 characters per record.
    text.reserve(image.size() * 3 + 64);
    std::uint32_t upper = 0;
    for (const auto& [first, run] : image.runs()) {
        for (std::size_t offset = 0; offset < run.size();) {
            const auto start = static_cast<std::uint32_t>(first + offset);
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
    return text + ":00000001FF\n";
}

std::string binary_image(const MemoryImage& image, std::size_t size) {
    std::string bytes(size, static_cast<char>(0xFF));
    for (const auto& [start, run] : image.runs()) {
        if (start < size) {
            const std::size_t count = std::min(run.size(), size - start);
            bytes.replace(start, count, run, 0, count);
        }
    }
    return bytes;
}

}  // namespace zarn::cli::compile
