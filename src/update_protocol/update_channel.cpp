/*
 * Supplies the channel that verification works with, either built from the build's settings or
 * read from a document named by the caller. A document passes through a bounded read, a strict
 * parse and an address check, and a failure at any step is returned with the path in its message;
 * there is no fallback to the built-in channel.
 */
#include "update_protocol/update_channel.hpp"

#include <fmt/format.h>

#include "platform/fs/file_access.hpp"

namespace zarn::update_protocol {

namespace {

using json::member;

constexpr std::size_t k_channel_document_limit = 64 * 1024;

bool is_loopback_http(std::string_view url, std::string_view host) {
    const std::string prefix = fmt::format("http://{}", host);
    if (!url.starts_with(prefix)) {
        return false;
    }
    const std::string_view rest = url.substr(prefix.size());
    return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

}  // namespace

const json::Record<Channel>& json_record(json::Tag<Channel>) {
    // Built once on first use and kept for the life of the program, so the returned reference
    // stays valid.
    static const json::Record<Channel> record{
        "Channel",
        {member<&Channel::endpoint>("endpoint"), member<&Channel::download_prefix>("downloadPrefix"),
         member<&Channel::public_key>("publicKey"), member<&Channel::channel>("channel")},
        {.unknown = json::UnknownMembers::reject, .forms = json::RecordForms::object_only}};
    return record;
}

bool is_allowed_update_address(std::string_view url) {
    return url.starts_with("https://") || is_loopback_http(url, "127.0.0.1") ||
           is_loopback_http(url, "[::1]");
}

// Checks the shape only; the addresses are judged in configured_update_channel.
Result<Channel> read_update_channel(std::string_view text) {
    return json::read_document<Channel>(text, json::Utf8Check::strings_taken);
}

// The publisher's host and key are settings of the build: only envelopes signed with the private half of
// the key verify.
Result<Channel> default_update_channel() {
    constexpr std::string_view host = ZARN_UPDATE_HOST;
    return Channel{.endpoint = fmt::format("https://{}/zarn-updates/v1/{}/latest.json", host, k_update_target),
                   .download_prefix = fmt::format("https://{}/zarn-updates/releases/", host),
                   .public_key = ZARN_UPDATE_PUBLIC_KEY,
                   .channel = "v1"};
}

Result<Channel> configured_update_channel(const std::optional<std::string>& channel_path) {
    if (!channel_path) {
        return default_update_channel();
    }
    // Dereferences channel_path, so it may be called only after the absent case has returned.
    const auto invalid = [&](std::string_view reason) {
        return fail("更新通道设置无效（{}）：{}", *channel_path, reason);
    };
    Result<std::string> text =
        platform::fs::read_regular_file_bounded(*channel_path, k_channel_document_limit);
    if (!text) {
        return invalid(text.error().message);
    }
    Result<Channel> channel = read_update_channel(*text);
    if (!channel) {
        return invalid(channel.error().message);
    }
    // Both addresses must pass, as they may name different hosts. The public key is not decoded
    // here; a malformed one first shows up in verify_signed_manifest.
    if (!is_allowed_update_address(channel->endpoint) ||
        !is_allowed_update_address(channel->download_prefix)) {
        return invalid("only https addresses, or http on 127.0.0.1 and [::1], are allowed");
    }
    return channel;
}

}  // namespace zarn::update_protocol
