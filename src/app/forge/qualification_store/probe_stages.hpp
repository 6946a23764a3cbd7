#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zarn::app::forge {

// One stage of the measured edit sequence: the sketch built and its SHA-256.
struct ProbeStage {
    std::string_view name;
    std::string_view source;
    std::string source_sha256;
};

// "simple", "complex", "medium", then "simple-return", which builds the first sketch again.
const std::array<ProbeStage, 4>& probe_stages();

}  // namespace zarn::app::forge
