#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarn::engine::sysroot {

// Version folder names of installed packages and tools: semantic versions where they parse, a natural
// ordering of digit and non-digit runs for anything else.

// A pre-release identifier: a number, or lower-cased ASCII letters, digits and '-'.
using PrereleaseIdentifier = std::variant<std::uint64_t, std::string>;

struct ParsedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::optional<std::vector<PrereleaseIdentifier>> prerelease;  // never an empty list

    friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};

// Which version `select_version_text` picks.
struct VersionRequest {
    enum class Kind { exact, preferred, latest };
    Kind kind = Kind::latest;
    std::string version;

    static VersionRequest exact(std::string version) { return {Kind::exact, std::move(version)}; }
    static VersionRequest preferred(std::string version) { return {Kind::preferred, std::move(version)}; }
    static VersionRequest latest() { return {Kind::latest, {}}; }
};

// Leading lower-case 'v's are dropped, build metadata ignored; none for anything not a full x.y.z.
std::optional<ParsedVersion> parse_version_text(std::string_view text);

// Equal ignoring ASCII case, or equal as parsed versions.
bool version_texts_equal(std::string_view a, std::string_view b);

// Parsed versions by semantic-version precedence, above every text that does not parse; those compare
// naturally (digit runs by value, other runs case-insensitively).
std::strong_ordering compare_version_texts(std::string_view a, std::string_view b);

// Stable ascending sort by `compare_version_texts`.
void sort_version_texts(std::vector<std::string>& texts);

// Trims the candidates, drops blank ones and picks the requested one; ties of "latest" go to the last.
std::optional<std::string> select_version_text(std::vector<std::string> candidates,
                                               const VersionRequest& request);

}  // namespace zarn::engine::sysroot
