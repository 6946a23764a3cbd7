/*
 * Turns the "hardware_validation" value of a library manifest into typed records, or into the text
 * of the first fault found. The JSON is decoded first, then the number of targets is bounded, and
 * then each target goes through check_target and a search for duplicates before the next one is
 * looked at. The small predicates above check_target work on single texts; only the example of a
 * target is looked up on disk.
 */
#include "app/quality/gate/hardware_validation.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "engine/fqbn/written_fqbn.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using records::LibraryHardwareValidationLevel;
using records::LibraryHardwareValidationTarget;

// The error text in validate_hardware_validation spells out the 64, so the two have to change
// together.
constexpr std::size_t k_max_targets = 64;
constexpr std::size_t k_max_example_bytes = 512;

bool is_token_character(char c) {
    return text::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-';
}

bool is_safe_fqbn(std::string_view fqbn) {
    // Five characters are the shortest possible form, three one-letter fields with two colons as
    // in "a:b:c".
    if (fqbn.size() < 5 || fqbn.size() > 512) {
        return false;
    }
    const engine::fqbn::WrittenFqbn written(fqbn);
    if (!written.has_board_fields()) {
        return false;
    }
    for (std::size_t index = 0; index < 3; ++index) {
        const std::string_view token = written.field(index);
        if (token.empty() || !std::all_of(token.begin(), token.end(), is_token_character)) {
            return false;
        }
    }
    const std::optional<std::string_view> options = written.options();
    // Leaving the options out is fine, but present and empty options are refused. The allowed
    // characters cover lists such as "PSRAM=opi,FlashSize=16M".
    return !options || (!options->empty() && std::all_of(options->begin(), options->end(), [](char c) {
        return text::is_ascii_alphanumeric(c) || c == ',' || c == '-' || c == '.' || c == '=' || c == '_' ||
               c == '~';
    }));
}

bool is_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    // The digits are proven here because number() below subtracts '0' without looking. Positions 4
    // and 7 are the dashes.
    for (const std::size_t index : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[index] < '0' || text[index] > '9') {
            return false;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t index = at; index < at + length; ++index) {
            value = value * 10 + (text[index] - '0');
        }
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    // Refuses dates that have the right shape but do not exist: 2025-02-30 passes the digit test
    // and fails here.
    return date.ok();
}

bool is_tested_at(std::string_view text) {
    // The length picks the format: ten characters can only be a plain date. Anything else must end
    // in 'Z', so "2025-01-31T08:09:10+08:00" is refused although its offset is valid RFC 3339.
    if (text.size() == 10) {
        return is_calendar_date(text);
    }
    return !text.empty() && text.back() == 'Z' && time::parse_rfc3339(text).has_value();
}

bool has_level(const LibraryHardwareValidationTarget& target, LibraryHardwareValidationLevel level) {
    return std::find(target.levels.begin(), target.levels.end(), level) != target.levels.end();
}

std::optional<std::string> check_target(const stdfs::path& root,
                                        const LibraryHardwareValidationTarget& target, std::size_t i) {
    const std::string at = fmt::format("hardware_validation.tested_targets[{}]", i);
    if (!is_safe_fqbn(target.fqbn)) {
        return at + ".fqbn is not a complete safe FQBN";
    }
    if (target.levels.empty() || target.levels.size() > 3) {
        return at + ".levels must contain 1 to 3 levels";
    }
    // With at most three levels and no repeats, the set has as many elements as the list;
    // ["compile","compile"] gives 1 against 2.
    if (std::set(target.levels.begin(), target.levels.end()).size() != target.levels.size()) {
        return at + ".levels contains duplicates";
    }
    // Each level needs the one below it. Runtime is tested first, so ["runtime"] alone is reported
    // as lacking upload, and ["upload"] as lacking compile.
    const bool upload = has_level(target, LibraryHardwareValidationLevel::upload);
    if (!upload && has_level(target, LibraryHardwareValidationLevel::runtime)) {
        return at + " must include upload before runtime";
    }
    if (upload && !has_level(target, LibraryHardwareValidationLevel::compile)) {
        return at + " must include compile before upload";
    }
    if (!is_tested_at(target.tested_at)) {
        return at + ".tested_at must be YYYY-MM-DD or a UTC RFC 3339 timestamp";
    }
    // Pairs each optional text with its name and its limit in bytes. Pointers avoid copying the
    // texts; they refer to `target`, which outlives the loop.
    const std::pair<const std::optional<std::string>*, std::pair<std::string_view, std::size_t>> texts[] = {
        {&target.board_name, {"board_name", 160}},
        {&target.core_version, {"core_version", 64}},
        {&target.zarn_version, {"zarn_version", 64}},
        {&target.notes, {"notes", 2000}},
    };
    for (const auto& [text, rule] : texts) {
        // An absent text is accepted, a present but blank one is not. The limit applies to the
        // untrimmed text and includes its end: a board_name of 160 bytes passes, 161 fails.
        if (*text && (text::trim_white_space(**text).empty() || (*text)->size() > rule.second)) {
            return fmt::format("hardware_validation {} must be non-empty and no longer than {} bytes",
                               rule.first, rule.second);
        }
    }
    if (target.example) {
        if (target.example->size() > k_max_example_bytes) {
            return at + ".example is too long";
        }
        const std::optional<std::string> relative = engine::libraries::normalize_slashes(*target.example);
        if (!relative) {
            return at + ".example must be a safe package-relative path";
        }
        // Looks up the normalised path, so an example written with backslashes is found too. A
        // folder such as "examples/Blink" is refused, because only a file counts.
        if (!disk::is_file(root / *relative)) {
            return at + ".example does not exist in the package";
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<LibraryHardwareValidationTarget>, std::string> validate_hardware_validation(
    const stdfs::path& package_root, const json::Value& value) {
    Result<records::LibraryHardwareValidation> read =
        json::from_value<records::LibraryHardwareValidation>(value);
    if (!read) {
        return std::unexpected("hardware_validation is invalid: " + read.error().message);
    }
    std::vector<LibraryHardwareValidationTarget>& targets = read->tested_targets;
    if (targets.empty() || targets.size() > k_max_targets) {
        return std::unexpected("hardware_validation.tested_targets must contain between 1 and 64 records");
    }
    // A missing core version is a value of its own: two records for one FQBN without a core clash,
    // while cores 2.0.0 and 2.0.1 may both be listed. The texts are compared as written.
    std::set<std::pair<std::string, std::optional<std::string>>> seen;
    for (std::size_t index = 0; index < targets.size(); ++index) {
        if (auto fault = check_target(package_root, targets[index], index)) {
            return std::unexpected(std::move(*fault));
        }
        if (!seen.emplace(targets[index].fqbn, targets[index].core_version).second) {
            return std::unexpected(
                fmt::format("hardware_validation.tested_targets[{}] duplicates an FQBN/Core record", index));
        }
    }
    // `targets` is a reference into `read`, so without the move the vector would be copied.
    return std::move(targets);
}

}  // namespace zarn::app::quality
