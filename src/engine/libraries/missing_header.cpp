/*
 * Works out from build output which headers were missing and which Arduino libraries might supply
 * them. `parse_missing_header` pulls the header names from error lines.
 * `map_header_to_adafruit_libraries` turns one header into library names, first from a fixed table
 * and then by building names from an `adafruit_` prefix. `map_library_dependency_names` instead
 * searches a whole text for known identifiers. Each function keeps its results in order of
 * discovery and uses a set to drop repeats that differ only in case.
 */
#include "engine/libraries/missing_header.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/fixed_data/fixed_data.hpp"
#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/busio.hpp"
#include "engine/libraries/include_directives.hpp"

namespace zarn::engine::libraries {

namespace {

// The views point at string literals, which live as long as the program, so a row owns no text.
struct HeaderLibraries {
    std::string_view header_key;
    std::vector<std::string_view> libraries;
};

// Header keys must be written in lower case, because the lookup compares them with a lower-cased
// key. The first library of a row is the one named first in the advice.
const std::vector<HeaderLibraries>& header_table() {
    static const std::vector<HeaderLibraries> table = {
        {"dht.h", {"DHT sensor library", "Adafruit Unified Sensor"}},
        {"dht_u.h", {"DHT sensor library", "Adafruit Unified Sensor"}},
        {"adafruit_i2cdevice.h", {"Adafruit BusIO"}},
        {"adafruit_spidevice.h", {"Adafruit BusIO"}},
        {"adafruit_genericdevice.h", {"Adafruit BusIO"}},
        {"adafruit_busio_register.h", {"Adafruit BusIO"}},
        {"adafruit_sensor.h", {"Adafruit Unified Sensor"}},
        {"adafruit_bme280.h", {"Adafruit BME280 Library", "Adafruit Unified Sensor", "Adafruit BusIO"}},
        {"adafruit_bmp280.h", {"Adafruit BMP280 Library", "Adafruit Unified Sensor", "Adafruit BusIO"}},
        {"adafruit_sht31.h", {"Adafruit SHT31 Library", "Adafruit BusIO"}},
        {"adafruit_shtc3.h", {"Adafruit SHTC3 Library", "Adafruit BusIO", "Adafruit Unified Sensor"}},
        {"adafruit_sht4x.h", {"Adafruit SHT4x Library", "Adafruit BusIO"}},
        {"adafruit_sgp30.h", {"Adafruit SGP30 Sensor", "Adafruit BusIO", "Adafruit Unified Sensor"}},
        {"adafruit_pn532.h", {"Adafruit PN532", "Adafruit BusIO"}},
        {"adafruit_mpr121.h", {"Adafruit MPR121", "Adafruit BusIO"}},
        {"adafruit_ina219.h", {"Adafruit INA219", "Adafruit BusIO"}},
    };
    return table;
}

// Compiled once on first use. The group takes what stands between `error:` and the next colon and
// cannot cross a line break, so `fatal error: DHT.h: No such file or directory` yields `DHT.h`.
const regex::Regex& missing_header_pattern() {
    static const regex::Regex pattern = fixed_data::require_fixed_data(
        regex::Regex::compile(
            R"re((?i)(?:fatal\s+error|error):\s*([^:\r\n]+):\s*no such file or directory)re"),
        "missing header pattern");
    return pattern;
}

std::string_view strip_all(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == quote) {
        text.remove_suffix(1);
    }
    return text;
}

// "bme280" gives "Bme280"; segments split at "_" and "-" become capitalised words.
std::string adafruit_words(std::string_view rest) {
    std::string joined;
    std::size_t start = 0;
    // Running to `i == rest.size()` lets the end of the text close the last segment. Doubled
    // separators give empty segments, which are skipped, so `a__b` becomes `A B` with one blank.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '_' && rest[i] != '-') {
            continue;
        }
        std::string segment(text::trim_white_space(rest.substr(start, i - start)));
        start = i + 1;
        if (segment.empty()) {
            continue;
        }
        if (segment[0] >= 'a' && segment[0] <= 'z') {
            segment[0] = static_cast<char>(segment[0] - 'a' + 'A');
        }
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += segment;
    }
    return joined;
}

}  // namespace

std::vector<std::string> parse_missing_header(std::string_view text) {
    std::vector<std::string> headers;
    std::set<std::string> seen;
    const Result<std::vector<regex::Match>> matches = missing_header_pattern().find_all(text);
    // A failed search is answered like a search without matches, with an empty list.
    if (!matches) {
        return headers;
    }
    for (const regex::Match& match : *matches) {
        std::string_view header = text::trim_white_space(match.group(1).value_or(""));
        header = strip_all(strip_all(header, '"'), '\'');
        // The set holds lower-cased names while the list keeps the spelling seen first, so `DHT.h`
        // and then `dht.h` give just `DHT.h`.
        if (!header.empty() && seen.insert(text::to_ascii_lowercase(header)).second) {
            headers.emplace_back(header);
        }
    }
    return headers;
}

std::vector<std::string> map_header_to_adafruit_libraries(std::string_view header) {
    std::vector<std::string> libraries;
    std::set<std::string> seen;
    // Advice, not a match: a header named in another case still points at the library to install.
    const std::string key = text::to_ascii_lowercase(header_basename_key(header));
    // Table names go in before the built ones. For `adafruit_bme280.h` the table's `Adafruit
    // BME280 Library` is already present when `Adafruit Bme280 Library` is built, so the table's
    // spelling is the one kept.
    for (const HeaderLibraries& row : header_table()) {
        if (row.header_key == key) {
            for (const std::string_view name : row.libraries) {
                push_unique_case_insensitive(libraries, seen, name);
            }
        }
    }
    const std::size_t dot = key.rfind('.');
    const std::string stem = dot == std::string::npos ? key : key.substr(0, dot);
    constexpr std::string_view k_prefix = "adafruit_";
    if (stem.size() >= k_prefix.size() && stem.starts_with(k_prefix)) {
        // For a header outside the table, such as `Adafruit_BMP085.h`, the stem `adafruit_bmp085`
        // leaves `bmp085`, which becomes `Bmp085` and gives the names `Adafruit Bmp085 Library`
        // and `Adafruit Bmp085`.
        const std::string words = adafruit_words(std::string_view(stem).substr(k_prefix.size()));
        if (!words.empty()) {
            push_unique_case_insensitive(libraries, seen, "Adafruit " + words + " Library");
            push_unique_case_insensitive(libraries, seen, "Adafruit " + words);
        }
        // These two are offered for any header with the prefix, even when nothing follows it, and
        // come last as the least specific advice.
        push_unique_case_insensitive(libraries, seen, "Adafruit BusIO");
        push_unique_case_insensitive(libraries, seen, "Adafruit Unified Sensor");
    }
    return libraries;
}

std::vector<std::string> map_library_dependency_names(std::string_view text) {
    // The text is lowered once, so the identifiers searched for must be in lower case. They match
    // anywhere, also inside longer words or comments.
    const std::string lower = text::to_ascii_lowercase(text);
    const auto mentions = [&](std::string_view identifier) {
        return lower.find(identifier) != std::string::npos;
    };
    std::vector<std::string> names;
    std::set<std::string> seen;
    if (mentions("adafruit_busio_register") || mentions("adafruit_i2cdevice") ||
        mentions("adafruit_spidevice") || mentions("adafruit_genericdevice")) {
        push_unique_case_insensitive(names, seen, "Adafruit BusIO");
    }
    if (mentions("adafruit_sensor") || mentions("adafruit_unifiedsensor")) {
        push_unique_case_insensitive(names, seen, "Adafruit Unified Sensor");
    }
    // This identifier calls for two libraries; the sensor library may already be listed from the
    // test above, and the shared set keeps it single.
    if (mentions("dht_unified")) {
        push_unique_case_insensitive(names, seen, "DHT sensor library");
        push_unique_case_insensitive(names, seen, "Adafruit Unified Sensor");
    }
    return names;
}

}  // namespace zarn::engine::libraries
