#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a failed compile says about missing libraries.
namespace zarn::engine::libraries {

// Headers the compiler reported as "No such file or directory", in order, each once (ASCII case
// ignored), quotes removed.
std::vector<std::string> parse_missing_header(std::string_view text);

// The Arduino libraries (and the libraries they need) that provide one missing header: a fixed
// table of Adafruit and DHT sensor headers, and a naming rule for other Adafruit headers.
std::vector<std::string> map_header_to_adafruit_libraries(std::string_view header);

// Shared Adafruit libraries whose identifiers the failure text mentions (link errors).
std::vector<std::string> map_library_dependency_names(std::string_view text);

}  // namespace zarn::engine::libraries
