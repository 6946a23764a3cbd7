/*
 * Turns the outcome of an ESP32 probe into a device health report. A probe without a report
 * becomes a report of unconfirmed checks that carries the failure text. Otherwise the raw values
 * are first normalized into facts, each check compares these facts with the board configuration,
 * and the overall outcome is derived from the states of the checks. Values the device did not
 * clearly report lead to an unknown state, not to an error. Nothing here talks to the device.
 */
#include "app/upload/device_health/device_health_evaluation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::upload {

namespace {

using engine::uploader::Esp32ProbeCanceled;
using engine::uploader::Esp32ProbeFailed;
using engine::uploader::Esp32ProbeReport;
using engine::uploader::Esp32ProbeTimedOut;

// The normalized values of one probe report. An empty field means that the device gave no usable
// value, and the checks treat it as unknown.
struct DeviceFacts {
    std::optional<std::string> chip;
    std::optional<std::string> revision;
    std::optional<std::string> mac;  // "aa:bb:cc:dd:ee:ff"
    std::optional<std::uint64_t> flash;
    std::optional<std::uint64_t> psram;
};

// Zero bytes counts as not reported, so the checks below never compare a configured size with a
// capacity of 0.
std::optional<std::uint64_t> reported(std::optional<std::uint64_t> bytes) {
    return bytes && *bytes != 0 ? bytes : std::nullopt;
}

// Accepts any separators and letter case: "AA-BB-CC-DD-EE-FF" becomes "aa:bb:cc:dd:ee:ff". The
// fixed form matters because the device id is a hash over it, and another spelling would give
// another id.
std::optional<std::string> mac_of(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string digits;
    for (const char c : *text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    // Six bytes make exactly 12 digits. A longer or shorter text is dropped as a whole rather than
    // cut or padded.
    if (digits.size() != 12) {
        return std::nullopt;
    }
    std::string mac;
    for (std::size_t pair = 0; pair < 6; ++pair) {
        mac += (pair == 0 ? "" : ":") + digits.substr(pair * 2, 2);
    }
    return mac;
}

// Text that the sanitizer rejects ends up empty, just like a value that was never reported.
DeviceFacts facts_of(const Esp32ProbeReport& report) {
    DeviceFacts facts;
    facts.chip = report.chip ? sanitize_device_text(*report.chip, 120) : std::nullopt;
    facts.revision = report.revision ? sanitize_device_text(*report.revision, 80) : std::nullopt;
    facts.mac = mac_of(report.mac);
    facts.flash = reported(report.flash_bytes);
    facts.psram = reported(report.psram_bytes);
    return facts;
}

ObservedDevice device_of(const DeviceFacts& facts, const std::string& port) {
    ObservedDevice device = port_only_device(port);
    device.chip = facts.chip;
    device.revision = facts.revision;
    device.mac = facts.mac;
    if (facts.mac) {
        // Index 9 is the start of the fourth byte, so "aa:bb:cc:dd:ee:ff" gives "dd:ee:ff" and
        // then "DDEEFF".
        std::string suffix = facts.mac->substr(9);
        std::erase(suffix, ':');
        std::ranges::transform(suffix, suffix.begin(),
                               [](char c) { return static_cast<char>(std::toupper(c)); });
        device.mac_suffix = suffix;
    }
    // The id needs both values. With one of them missing, the device keeps the identity that the
    // port-only device started with.
    if (facts.chip && facts.mac) {
        // The prefix, the order and the lower-case address are all part of the hashed text.
        // Changing any of them gives known devices a new id.
        device.device_id = hash::sha256_hex(
            fmt::format("zarn-device-v1|{}|{}", text::trim_white_space(*facts.chip), *facts.mac));
        device.identity_source = records::DeviceIdentitySource::chip_mac;
    }
    return device;
}

// Runs only when the probe returned a report, so the handshake itself has passed; missing chip or
// revision text only shortens the evidence.
DeviceHealthCheck handshake_check(const DeviceFacts& facts) {
    std::string evidence = !facts.chip       ? "esptool 已响应，但没有明确报告芯片型号"
                           : !facts.revision ? fmt::format("芯片报告：{}", *facts.chip)
                                             : fmt::format("芯片报告：{} · {}", *facts.chip, *facts.revision);
    return new_health_check("device-handshake", CheckState::pass, CheckCertainty::certain,
                            "ESP32 真机握手成功", std::move(evidence), std::nullopt);
}

// Compares chip families, not full names, so a board MCU of "esp32s3" matches a device that
// reports "ESP32-S3 (QFN56)".
DeviceHealthCheck chip_check(const DeviceFacts& facts, const DeviceBoardProperties& board) {
    const auto target = board.build_mcu ? esp32_chip_family(*board.build_mcu) : std::nullopt;
    const auto device = facts.chip ? esp32_chip_family(*facts.chip) : std::nullopt;
    // An unrecognized name on either side proves no mismatch, so the check stays unknown instead
    // of blaming the configuration.
    if (!target || !device) {
        return new_health_check("chip-match", CheckState::unknown, CheckCertainty::hint,
                                "芯片型号匹配关系尚不明确", std::nullopt, std::nullopt);
    }
    std::string evidence = fmt::format("编译目标 {} · 真机 {}", *target, *device);
    if (*target == *device) {
        return new_health_check("chip-match", CheckState::pass, CheckCertainty::certain,
                                "芯片型号与编译目标匹配", std::move(evidence), std::nullopt);
    }
    return new_health_check("chip-match", CheckState::error, CheckCertainty::certain,
                            "芯片型号与编译目标不匹配", std::move(evidence), CheckAction::open_board_config);
}

DeviceHealthCheck flash_check(const DeviceFacts& facts, const DeviceBoardProperties& board) {
    const auto configured = board.configured_flash_bytes;
    const auto physical = facts.flash;
    const std::string id = "flash-capacity";
    if (configured && physical) {
        if (*configured == *physical) {
            return new_health_check(
                id, CheckState::pass, CheckCertainty::certain, "实体 Flash 与板卡配置匹配",
                fmt::format("配置与实测均为 {}", format_byte_size(*physical)), std::nullopt);
        }
        // More configured than present is an error: with 8 MB configured and 4 MB measured, writes
        // could go past the end of the chip. The opposite case, 4 MB configured and 16 MB
        // measured, only leaves space unused and is a warning.
        if (*configured > *physical) {
            return new_health_check(id, CheckState::error, CheckCertainty::certain,
                                    "板卡配置的 Flash 大于实体容量",
                                    fmt::format("配置 {} · 实测 {}；继续烧录可能越界",
                                                format_byte_size(*configured), format_byte_size(*physical)),
                                    CheckAction::open_board_config);
        }
        return new_health_check(
            id, CheckState::warning, CheckCertainty::certain, "当前配置只使用了部分实体 Flash",
            fmt::format("配置 {} · 实测 {}", format_byte_size(*configured), format_byte_size(*physical)),
            CheckAction::open_board_config);
    }
    if (configured) {
        return new_health_check(id, CheckState::unknown, CheckCertainty::hint,
                                "实体 Flash 容量未被真机明确报告",
                                fmt::format("当前配置为 {}", format_byte_size(*configured)), std::nullopt);
    }
    if (physical) {
        // Shows the property text when there is one, so the user can see which setting could not
        // be turned into a size.
        const std::string unparsed =
            board.raw_flash_size ? fmt::format(" · build.flash_size={} 无法可靠解析", *board.raw_flash_size)
                                 : "";
        return new_health_check(
            id, CheckState::unknown, CheckCertainty::hint, "已读取实体 Flash，但配置容量不明确",
            fmt::format("实测 {}{}", format_byte_size(*physical), unparsed), CheckAction::open_board_config);
    }
    return new_health_check(id, CheckState::unknown, CheckCertainty::hint, "Flash 容量关系尚不明确",
                            std::nullopt, std::nullopt);
}

// The configured intent selects the case and the device report refines it. A missing report is
// never taken as proof that the hardware is absent, so no branch here returns an error.
DeviceHealthCheck psram_check(const DeviceFacts& facts, const DeviceBoardProperties& board) {
    const std::string id = "psram";
    const auto psram = facts.psram;
    const std::string mode = board.psram_mode.value_or("已启用");
    switch (board.psram_intent) {
        case PsramIntent::undetermined:
            if (psram) {
                return new_health_check(
                    id, CheckState::unknown, CheckCertainty::hint, "真机报告了 PSRAM，但配置意图不明确",
                    fmt::format("实测 {}", format_byte_size(*psram)), CheckAction::open_board_config);
            }
            return new_health_check(id, CheckState::unknown, CheckCertainty::hint,
                                    "PSRAM 未被明确报告，保持未知", std::nullopt, std::nullopt);
        case PsramIntent::enabled:
            if (psram) {
                return new_health_check(
                    id, CheckState::pass, CheckCertainty::certain, "已启用的 PSRAM 获得真机报告",
                    fmt::format("模式 {} · 实测 {}", mode, format_byte_size(*psram)), std::nullopt);
            }
            return new_health_check(id, CheckState::unknown, CheckCertainty::hint,
                                    "已配置 PSRAM，但真机未明确报告容量",
                                    fmt::format("模式 {}；未报告不等于不存在", mode), std::nullopt);
        // Leaves the switch for the code below, which therefore handles only the disabled case.
        case PsramIntent::disabled:
            break;
    }
    if (psram) {
        return new_health_check(
            id, CheckState::warning, CheckCertainty::certain, "真机报告了 PSRAM，但当前配置未启用",
            fmt::format("实测 {} · 配置 disabled", format_byte_size(*psram)), CheckAction::open_board_config);
    }
    return new_health_check(id, CheckState::pass, CheckCertainty::certain, "当前板卡配置明确未启用 PSRAM",
                            "未把“未报告容量”推断为硬件不存在", std::nullopt);
}

// The worst state wins. One unknown check is enough for a partial outcome, so a board whose PSRAM
// intent is undetermined is never complete, even if the other checks pass.
DeviceHealthOutcome outcome_of(const std::vector<DeviceHealthCheck>& checks) {
    const auto any = [&](CheckState state) {
        return std::ranges::any_of(checks,
                                   [state](const DeviceHealthCheck& check) { return check.state == state; });
    };
    if (any(CheckState::error)) {
        return DeviceHealthOutcome::failed;
    }
    return any(CheckState::warning) || any(CheckState::unknown) ? DeviceHealthOutcome::partial
                                                                : DeviceHealthOutcome::complete;
}

// The texts for a probe that ended without a report, and the help to offer, if any.
struct HandshakeFailure {
    std::string title;
    std::string evidence;
    std::optional<CheckAction> action;
};

// Expects an outcome that holds no report. What is neither failed nor timed out falls through to
// the cancellation text, so a new kind of outcome would be shown as cancelled until it gets its
// own branch.
HandshakeFailure handshake_failure(const engine::uploader::Esp32ProbeOutcome& outcome) {
    if (const auto* failed = std::get_if<Esp32ProbeFailed>(&outcome)) {
        // Only the classified message is passed on; the raw probe text stays out of the report.
        return {"未能与 ESP32 建立可靠握手", std::string(classify_serial_error(failed->text)),
                CheckAction::show_boot_help};
    }
    if (std::holds_alternative<Esp32ProbeTimedOut>(outcome)) {
        return {"ESP32 真机握手超时", "在安全时限内未收到芯片响应；请检查端口、数据线与 BOOT 操作",
                CheckAction::show_boot_help};
    }
    return {"ESP32 真机体检已取消", "探测在完成握手前被取消，未写入 Flash", std::nullopt};
}

}  // namespace

// Drops punctuation and case first, so "ESP32-S3", "esp32s3" and "ESP32 S3" give the same family.
// Text without "esp32" gives no family at all.
std::optional<std::string> esp32_chip_family(std::string_view chip) {
    const std::string kept = [&] {
        std::string letters;
        for (const char c : chip) {
            if (text::is_ascii_alphanumeric(c)) {
                letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            }
        }
        return letters;
    }();
    const std::size_t at = kept.find("esp32");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(kept).substr(at + 5);
    // A series letter counts only with a digit right after it. "ESP32-C61" leaves "c61" and gives
    // "esp32c61", while "ESP32-PICO-D4" leaves "picod4" and "ESP32-D0WD" leaves "d0wd", which both
    // give plain "esp32".
    if (rest.size() >= 2 && std::string_view("chps").find(rest[0]) != std::string_view::npos &&
        std::isdigit(static_cast<unsigned char>(rest[1]))) {
        std::size_t digits = 1;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
            ++digits;
        }
        return "esp32" + std::string(rest.substr(0, digits));
    }
    return "esp32";
}

// Picks the largest unit that divides the size exactly, so no text is rounded: 4194304 gives "4
// MB", 1572864 gives "1536 KB" and 1500 gives "1500 B". Two different sizes therefore never look
// equal in the evidence.
std::string format_byte_size(std::uint64_t bytes) {
    constexpr std::uint64_t k_mib = 1024 * 1024;
    if (bytes >= k_mib && bytes % k_mib == 0) {
        return fmt::format("{} MB", bytes / k_mib);
    }
    if (bytes < 1024 || bytes % 1024 != 0) {
        return fmt::format("{} B", bytes);
    }
    return fmt::format("{} KB", bytes / 1024);
}

std::string_view classify_serial_error(std::string_view failure) {
    struct Rule {
        std::array<std::string_view, 4> keywords;
        std::string_view message;
    };
    // The order matters, as the first matching rule wins. "Could not open port: access is denied"
    // fits the first two rules and is reported as a port in use. The keywords must be lower case,
    // because the text is lowered before the search.
    static constexpr Rule k_rules[] = {
        {{"access is denied", "permission denied", "busy", "占用"}, "串口被占用或当前进程没有访问权限"},
        {{"not found", "no such", "cannot open", "could not open"}, "未找到或无法打开所选串口"},
        {{"boot", "connect", "sync", ""}, "未进入可握手状态；请检查 BOOT 操作、数据线与供电"},
    };
    const std::string lower = text::to_ascii_lowercase(failure);
    for (const Rule& rule : k_rules) {
        for (const std::string_view keyword : rule.keywords) {
            // Searching for an empty text succeeds at position 0, so without this test an unused
            // slot of the array would match any failure.
            if (!keyword.empty() && lower.find(keyword) != std::string::npos) {
                return rule.message;
            }
        }
    }
    return "底层探测未成功；为保护设备隐私，原始串口输出未返回";
}

DeviceHealthReport check_esp32_device_health(const engine::uploader::Esp32ProbeOutcome& outcome,
                                             const InspectDeviceRequest& request,
                                             const std::string& resolved_fqbn,
                                             InspectionClock::time_point start,
                                             const DeviceBoardProperties& board) {
    const auto* report = std::get_if<Esp32ProbeReport>(&outcome);
    // Without a report there are no facts to compare, so the failure is attached to the handshake
    // check and the function ends here.
    if (report == nullptr) {
        HandshakeFailure failure = handshake_failure(outcome);
        return unconfirmed_checks_report(request, resolved_fqbn, board, start, "device-handshake",
                                         std::move(failure.title), failure.evidence, failure.action);
    }
    const DeviceFacts facts = facts_of(*report);
    std::vector<DeviceHealthCheck> checks{handshake_check(facts), chip_check(facts, board),
                                          flash_check(facts, board), psram_check(facts, board)};
    // Must be computed before the checks are moved into the report below.
    const DeviceHealthOutcome verdict = outcome_of(checks);
    return build_device_health_report(request, resolved_fqbn, verdict, start, board,
                                      device_of(facts, request.port), DeviceMemory{facts.flash, facts.psram},
                                      std::move(checks));
}

}  // namespace zarn::app::upload
