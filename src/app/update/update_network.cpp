/*
 * Builds the requests for update traffic and turns a failed transfer into a message for the user
 * and a JSON record for diagnosis. Both results rest on one cause text: the formatter joins the
 * causes, the classifier searches that text for keywords to pick a hint, and the recorder puts
 * hint and cause text into the file and the message. No state stays in memory between calls.
 */
#include "app/update/update_network.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/dispatch/command_bodies.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/version/version.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::update {

namespace disk = platform::fs::disk;

namespace {

constexpr std::size_t k_cause_limit = 8;
// Counts code points, not bytes, so the cut text can still take up to 6400 bytes of UTF-8. The
// separators count too.
constexpr std::size_t k_cause_text_characters = 1600;

// The first `count` Unicode scalar values of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes do not advance the count, so the cut falls on the first byte of a
        // character and never inside one. With a count of 1, "链a" is cut at index 3, after the
        // three bytes of 链.
        if (!text::is_utf8_continuation(text[i]) && seen++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (const std::string_view needle : needles) {
        if (text.find(needle) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

platform::http::StreamRequest update_request(std::string url, std::chrono::seconds timeout) {
    return platform::http::StreamRequest{
        .url = std::move(url),
        .headers = {},
        .user_agent = fmt::format("Zarn/{}", version::k_application_version),
        .connect_time = std::chrono::seconds(10),
        .total_time = timeout,
    };
}

std::string format_error_chain(const platform::http::TransferFailure& failure) {
    std::vector<std::string_view> taken;
    for (const std::string& cause : failure.error.causes) {
        if (taken.size() == k_cause_limit) {
            break;
        }
        // Looks only at the cause taken last, so a cause that returns after a different one is
        // kept. The views point into `failure`, which outlives them here.
        if (taken.empty() || taken.back() != cause) {
            taken.push_back(cause);
        }
    }
    if (taken.empty()) {
        taken.push_back(failure.error.message);
    }
    const std::string joined = fmt::format("{}", fmt::join(taken, " → "));
    return std::string(first_characters(joined, k_cause_text_characters));
}

// The order of the tests decides the hint. Certificate and DNS keywords come before the flags, so
// a name lookup that also timed out is reported as a DNS problem. The search runs over the limited
// cause text, so a keyword beyond the eighth taken cause has no effect.
std::string_view classify_update_network_error(const platform::http::TransferFailure& failure) {
    const std::string text = text::to_ascii_lowercase(format_error_chain(failure));
    if (contains_any(text, {"certificate", "cert", "证书"})) {
        return "HTTPS 证书验证失败；请检查系统日期时间及网络证书设置";
    }
    if (contains_any(text, {"dns", "resolve", "11001", "解析"})) {
        return "无法解析更新服务器域名；请检查当前网络的 DNS 设置";
    }
    if (failure.timeout) {
        return "连接更新服务器超时；请稍后重试，或检查代理连接";
    }
    if (contains_any(text, {"proxy", "tunnel"})) {
        return "无法通过当前代理连接更新服务器；请检查系统代理设置";
    }
    if (failure.connect) {
        return "无法连接更新服务器；请检查网络、代理或防火墙设置";
    }
    return "更新连接中断，请重试";
}

std::string record_last_network_error(const dispatch::ApplicationPaths& paths, std::string_view operation,
                                      const platform::http::TransferFailure& failure) {
    const std::string hint(classify_update_network_error(failure));
    const std::string details = format_error_chain(failure);
    // Without an updates folder only the record is skipped; hint and details were computed before,
    // so the message stays the same.
    if (Result<std::filesystem::path> folder = dispatch::resolve_updates_dir(paths)) {
        json::Object record;
        record.set("at", json::Value{time::format_utc_rfc3339_offset(disk::wall_now())});
        record.set("connect", json::Value{failure.connect});
        record.set("details", json::Value{details});
        record.set("hint", json::Value{hint});
        record.set("operation", json::Value{operation});
        record.set("timeout", json::Value{failure.timeout});
        record.set("tls", json::Value{platform::http::k_tls_label});
        record.set("version", json::Value{version::k_application_version});
        // The record only helps a later diagnosis; the user still gets the message.
        static_cast<void>(platform::fs::write_file_atomically(
            *folder / "last-network-error.json",
            json::write(json::Value{std::move(record)}, json::Layout::pretty)));
    }
    return fmt::format("{}：{}。\n详细原因：{}", operation, hint, details);
}

}  // namespace zarn::app::update
