#include "tests/integration/cli_upload/intel_hex.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::testing {

namespace {

std::vector<std::uint8_t> decode_record(std::string_view line) {
    if (line.empty() || line.front() != ':' || line.size() % 2 == 0) {
        throw std::runtime_error("not a HEX record: " + std::string(line));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const auto byte = static_cast<std::uint8_t>(std::stoul(std::string(line.substr(i, 2)), nullptr, 16));
        bytes.push_back(byte);
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    if (bytes.size() < 5 || bytes.size() != bytes[0] + 5u || sum != 0) {
        throw std::runtime_error("bad HEX record: " + std::string(line));
    }
    return bytes;
}

}  // namespace

std::map<std::uint32_t, std::uint8_t> parse_intel_hex(std::string_view text) {
    std::map<std::uint32_t, std::uint8_t> image;
    std::uint32_t base = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::vector<std::uint8_t> record = decode_record(line);
        const std::uint32_t address = static_cast<std::uint32_t>(record[1] << 8 | record[2]);
        switch (record[3]) {
            case 0x00:
                for (std::size_t i = 0; i < record[0]; ++i) {
                    image[base + address + static_cast<std::uint32_t>(i)] = record[4 + i];
                }
                break;
            case 0x01:
                return image;
            case 0x02:
                base = static_cast<std::uint32_t>(record[4] << 8 | record[5]) << 4;
                break;
            case 0x04:
                base = static_cast<std::uint32_t>(record[4] << 8 | record[5]) << 16;
                break;
            default:
                break;  // start addresses
        }
    }
    throw std::runtime_error("HEX image without an end record");
}

}  // namespace zarn::testing
