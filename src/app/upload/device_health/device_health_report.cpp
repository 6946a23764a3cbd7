/*
 * Reads what the board configuration promises, cleans text that comes from outside, and assembles
 * device health reports. A request is trimmed first, then the board properties are read once from
 * the resolved target, and each report passes through `build_device_health_report`, which adds the
 * timestamp and duration. The three ready-made reports below cover checks that ended without a
 * usable probe result, so they name the device by its port alone and carry no memory sizes. The
 * functions share no mutable state; the caller passes the start time and the board values from
 * step to step.
 */
#include "app/upload/device_health/device_health_report.hpp"

#include <charconv>
#include <limits>

#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::upload {

namespace disk = platform::fs::disk;

namespace {

// Counted in characters, not bytes: UTF-8 evidence can therefore take up to 1200 bytes.
constexpr std::size_t k_evidence_characters = 300;

// Works on decoded code points because bytes 0x80 to 0x9F also occur inside ordinary multi-byte
// UTF-8 characters; testing single bytes would tear those apart.
bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Accepts the whole text or nothing: trailing characters, an empty text and a value beyond 64 bits
// all give nothing. One leading plus is removed first because `std::from_chars` does not accept
// it, so "+4" reads as 4 while "++4" and "-4" fail.
std::optional<std::uint64_t> parse_digits(std::string_view digits, int base) {
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Folds an option value so that its spelling does not matter: "Off", "OFF" and "off" all become
// "off".
std::string letters_and_digits_lower(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (text::is_ascii_alphanumeric(c)) {
            kept.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return kept;
}

// The PSRAM option of the target's menu options, when one with a value is present.
std::optional<PsramIntent> psram_option(const engine::fqbn::BoardTarget& board) {
    for (const engine::fqbn::MenuOption& option : engine::fqbn::menu_options(board)) {
        // A "psram" option without a value is passed over and does not end the search, so the
        // caller falls back to build.defines when no later option decides.
        if (text::to_ascii_lowercase(option.key) != "psram" || !option.value || option.value->empty()) {
            continue;
        }
        const std::string word = letters_and_digits_lower(*option.value);
        // Only these four words mean off; other values, such as "opi", name a PSRAM mode and so
        // count as enabled.
        const bool off = word == "off" || word == "none" || word == "disable" || word == "disabled";
        return off ? PsramIntent::disabled : PsramIntent::enabled;
    }
    return std::nullopt;
}

DeviceMemory no_memory() {
    return {};
}

}  // namespace

std::optional<std::string> sanitize_device_text(std::string_view text, std::size_t max_characters) {
    // The first pass filters and the second cuts. Trimming waits until the control characters are
    // gone, because dropping them can leave white space at either end.
    std::string kept;
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        if (!step.valid) {
            // A malformed sequence leaves a visible replacement character, so damaged device
            // output does not silently close up into different text.
            text::append_utf8(kept, U'\uFFFD');
        } else if (!is_control(step.code_point)) {
            kept.append(text.substr(offset, step.length));
        }
        offset += step.length;
    }
    const std::string_view trimmed = text::trim_white_space(kept);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Advances by whole decoded characters so that the cut cannot split a multi-byte sequence: 130
    // three-byte characters with a limit of 120 end at byte 360.
    std::size_t offset = 0;
    for (std::size_t characters = 0; offset < trimmed.size() && characters < max_characters; ++characters) {
        offset += text::decode_utf8(trimmed, offset).length;
    }
    return std::string(trimmed.substr(0, offset));
}

std::optional<std::string> sanitized_board_property(
    const engine::platform_config::PlatformPropertyMap& properties, std::string_view key,
    std::size_t max_characters) {
    // A missing key and a value that is blank after sanitizing both give nothing, so callers
    // cannot tell the two apart.
    const auto found = properties.find(std::string(key));
    if (found == properties.end()) {
        return std::nullopt;
    }
    return sanitize_device_text(found->second, max_characters);
}

std::optional<std::uint64_t> parse_board_flash_size(std::string_view text) {
    // Upper case and the removal of inner spaces and underscores reduce the spellings to one form:
    // "4 mb", "4_MB" and "4MB" all become "4MB", and "0x" becomes "0X".
    std::string compact;
    for (const char c : text::trim_white_space(text)) {
        if (c != '_' && c != ' ') {
            compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    std::optional<std::uint64_t> size;
    // A hexadecimal size is a plain byte count without a unit: 0x400000 is 4194304 bytes, the same
    // as 4 MB.
    if (compact.starts_with("0X")) {
        size = parse_digits(std::string_view(compact).substr(2), 16);
    } else {
        struct Unit {
            std::string_view suffix;
            std::uint64_t multiplier;
        };
        // No suffix is the ending of another ("MIB" does not end with "MB"), so at most one entry
        // matches. A lone "B" is not listed and makes the number unreadable.
        constexpr Unit k_units[] = {{"GIB", 1ull << 30}, {"GB", 1ull << 30}, {"G", 1ull << 30},
                                    {"MIB", 1ull << 20}, {"MB", 1ull << 20}, {"M", 1ull << 20},
                                    {"KIB", 1ull << 10}, {"KB", 1ull << 10}, {"K", 1ull << 10}};
        std::string_view number = compact;
        std::uint64_t multiplier = 1;
        for (const Unit& unit : k_units) {
            if (number.ends_with(unit.suffix)) {
                number.remove_suffix(unit.suffix.size());
                multiplier = unit.multiplier;
                break;
            }
        }
        size = parse_digits(number, 10);
        // Divides before multiplying, since unsigned overflow would wrap to a small, plausible
        // size. For "G" the largest number allowed is 17179869183; one more would be exactly 2^64.
        if (size && *size > std::numeric_limits<std::uint64_t>::max() / multiplier) {
            return std::nullopt;
        }
        if (size) {
            *size *= multiplier;
        }
    }
    // Zero is treated as no promise, so later comparisons need not handle an empty Flash.
    if (!size || *size == 0) {
        return std::nullopt;
    }
    return size;
}

DeviceBoardProperties read_device_board_properties(
    const engine::fqbn::BoardTarget& resolved,
    const engine::platform_config::PlatformPropertyMap& properties) {
    DeviceBoardProperties board;
    // The text is kept even when it cannot be parsed, so that evidence can quote what the
    // configuration said.
    board.raw_flash_size = sanitized_board_property(properties, "build.flash_size", 80);
    board.configured_flash_bytes =
        board.raw_flash_size ? parse_board_flash_size(*board.raw_flash_size) : std::nullopt;
    board.build_mcu = sanitized_board_property(properties, "build.mcu", 100);
    board.partition_scheme = sanitized_board_property(properties, "build.partitions", 160);
    // The search is case sensitive. A missing define leaves the intent undetermined and not
    // disabled, because its absence promises nothing either way.
    const auto defines = properties.find("build.defines");
    board.psram_intent =
        defines != properties.end() && defines->second.find("BOARD_HAS_PSRAM") != std::string::npos
            ? PsramIntent::enabled
            : PsramIntent::undetermined;
    // Must follow the build.defines lookup, since the option chosen in the FQBN takes precedence
    // over it.
    if (const std::optional<PsramIntent> option = psram_option(resolved)) {
        board.psram_intent = *option;
    }
    // Depends on the final intent: a disabled PSRAM hides build.psram_type, which the properties
    // may still contain. An undetermined intent still shows that type.
    board.psram_mode = board.psram_intent == PsramIntent::disabled
                           ? std::optional<std::string>("disabled")
                           : sanitized_board_property(properties, "build.psram_type", 100);
    return board;
}

InspectDeviceRequest trim_inspect_request(InspectDeviceRequest request) {
    request.fqbn = std::string(text::trim_white_space(request.fqbn));
    request.port = std::string(text::trim_white_space(request.port));
    return request;
}

// Stores title and evidence as given, so text from a device or tool must go through
// `sanitize_device_text` before it gets here.
DeviceHealthCheck new_health_check(std::string id, CheckState state, CheckCertainty certainty,
                                   std::string title, std::optional<std::string> evidence,
                                   std::optional<CheckAction> action) {
    return DeviceHealthCheck{std::move(id), state, certainty, std::move(title), std::move(evidence), action};
}

ObservedDevice port_only_device(const std::string& port) {
    ObservedDevice device;
    device.port_before = port;
    device.port_after = port;
    return device;
}

// Call this last, as the duration runs from `start` until this call. The raw Flash text and the
// PSRAM intent of `board` are not copied to the target; they matter only while checks are judged.
// The checks keep the order given.
DeviceHealthReport build_device_health_report(const InspectDeviceRequest& request, std::string resolved_fqbn,
                                              DeviceHealthOutcome outcome, InspectionClock::time_point start,
                                              const DeviceBoardProperties& board, ObservedDevice device,
                                              DeviceMemory memory, std::vector<DeviceHealthCheck> checks) {
    DeviceHealthReport report;
    report.request_id = request.request_id;
    report.outcome = outcome;
    // The wall clock dates the report, while the steady clock below measures the duration, so a
    // clock adjustment during the check cannot distort it.
    report.observed_at = time::format_utc_rfc3339_millis(disk::wall_now());
    // Milliseconds of a steady clock fit 64 bits for hundreds of millions of years; negative never occurs.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(InspectionClock::now() - start);
    // The clamp comes before the cast because a negative count, such as -5, would turn into a huge
    // unsigned duration.
    report.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    report.target = records::DeviceHealthTarget{request.fqbn,           std::move(resolved_fqbn),
                                                board.build_mcu,        board.configured_flash_bytes,
                                                board.partition_scheme, board.psram_mode};
    report.device = std::move(device);
    report.memory = memory;
    report.checks = std::move(checks);
    return report;
}

DeviceHealthReport device_error_report(const InspectDeviceRequest& request,
                                       std::optional<std::string> resolved_fqbn,
                                       InspectionClock::time_point start, std::string check_id,
                                       std::string title, std::string_view evidence,
                                       std::optional<CheckAction> action) {
    // Blank evidence becomes absent here and not an empty string.
    std::vector<DeviceHealthCheck> checks{
        new_health_check(std::move(check_id), CheckState::error, CheckCertainty::certain, std::move(title),
                         sanitize_device_text(evidence, k_evidence_characters), action)};
    // Without a resolved FQBN the requested one stands in for it, so the target has both fields
    // filled.
    return build_device_health_report(request, resolved_fqbn.value_or(request.fqbn),
                                      DeviceHealthOutcome::failed, start, {}, port_only_device(request.port),
                                      no_memory(), std::move(checks));
}

DeviceHealthReport unsupported_target_report(const InspectDeviceRequest& request, std::string resolved_fqbn,
                                             InspectionClock::time_point start) {
    // Unknown with a hint, not an error: nothing was tested, so nothing is said to be wrong with
    // the device.
    std::vector<DeviceHealthCheck> checks{new_health_check(
        "target-support", CheckState::unknown, CheckCertainty::hint, "当前编译目标暂不支持真机体检",
        "首版仅支持解析为 esp32:esp32:* 的板卡目标", std::nullopt)};
    return build_device_health_report(request, std::move(resolved_fqbn), DeviceHealthOutcome::unsupported,
                                      start, {}, port_only_device(request.port), no_memory(),
                                      std::move(checks));
}

DeviceHealthReport unconfirmed_checks_report(const InspectDeviceRequest& request, std::string resolved_fqbn,
                                             const DeviceBoardProperties& board,
                                             InspectionClock::time_point start, std::string check_id,
                                             std::string title, std::string_view evidence,
                                             std::optional<CheckAction> action) {
    // The known cause comes first and is the only certain entry; the checks added after it depend
    // on the probe that did not succeed.
    std::vector<DeviceHealthCheck> checks{
        new_health_check(std::move(check_id), CheckState::error, CheckCertainty::certain, std::move(title),
                         sanitize_device_text(evidence, k_evidence_characters), action)};
    // These ids are the same ones a successful probe reports, so a reader finds the same rows in
    // both cases. `std::pair` deduces plain character pointers here, which gives the entries one
    // type despite their different text lengths.
    for (const auto& [id, unconfirmed] : {std::pair{"chip-match", "未能确认芯片型号与编译目标"},
                                          std::pair{"flash-capacity", "未能确认实体 Flash 容量"},
                                          std::pair{"psram", "未能确认 PSRAM 状态"}}) {
        checks.push_back(new_health_check(id, CheckState::unknown, CheckCertainty::hint, unconfirmed,
                                          std::nullopt, std::nullopt));
    }
    return build_device_health_report(request, std::move(resolved_fqbn), DeviceHealthOutcome::failed, start,
                                      board, port_only_device(request.port), no_memory(), std::move(checks));
}

}  // namespace zarn::app::upload
