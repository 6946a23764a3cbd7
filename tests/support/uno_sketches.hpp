#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "tests/support/test_support.hpp"

namespace zarn::testing {

// The echo sketch, compiled by our arduino-cli for the Uno: at start it prints
// "vuno says hello at <baud>", then sends back every byte it receives.
class UnoSketches {
public:
    // The application HEX of the echo sketch at `baud`.
    static std::filesystem::path echo_hex(std::uint32_t baud);
    // A sketch whose flash image is about `kilobytes` KiB, printing "big sketch" at 115200.
    static std::filesystem::path sized_hex(int kilobytes);

private:
    static std::filesystem::path folder();
    static std::filesystem::path build(const std::string& name, const std::string& code);
};

}  // namespace zarn::testing
