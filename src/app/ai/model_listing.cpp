/*
 * Asks an AI service for its models with one GET to the base address's path plus "/models", and
 * returns their ids sorted and without duplicates. The address and the key are checked before a
 * connection is opened, because the key travels in the request header. The body is collected chunk
 * by chunk under a size cap and parsed once it is complete. Each failure comes back as a message
 * for the user, and a list with no usable id counts as one.
 */
#include <algorithm>

#include "app/ai/chat_commands.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/http/http_stream.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::ai {

namespace {

using platform::http::StreamStep;

constexpr std::uint64_t k_max_listing_bytes = 1048576;
constexpr std::size_t k_max_models = 500;

// The length limit is in bytes. Control characters are looked for by code point, because the bytes
// 0x80 to 0x9F also occur inside ordinary characters: "À" is C3 80 in UTF-8 and must pass.
bool usable_model_id(const json::Value& id) {
    if (id.kind() != json::Kind::string || id.as_string().empty() || id.as_string().size() > 256) {
        return false;
    }
    const std::string& text = id.as_string();
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, offset);
        if (step.code_point <= 0x1F || (step.code_point >= 0x7F && step.code_point <= 0x9F)) {
            return false;
        }
        offset += step.length;
    }
    return true;
}

}  // namespace

Result<std::vector<std::string>> ai_list_models(std::string_view base_url, std::string_view api_key) {
    const std::string_view base = text::trim_white_space(base_url);
    const auto parts = platform::http::parse_url(base);
    if (!parts) {
        return fail("API 地址无效");
    }
    // Plain HTTP is accepted for these three spellings of the local host and for no other.
    const bool loopback = parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "[::1]";
    if (parts->has_user || parts->has_password || parts->has_query || parts->has_fragment ||
        !(parts->scheme == "https" || (parts->scheme == "http" && loopback))) {
        return fail("请使用 HTTPS API 地址，本机服务可用 HTTP");
    }
    const std::string_view key = text::trim_white_space(api_key);
    if (key.empty()) {
        return fail("请先填写 API 密钥");
    }
    std::string_view path = parts->path;
    // Keeps the joined path free of double slashes: "/v1/" becomes "/v1/models", and "/" becomes
    // "/models".
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const auto url = platform::http::replace_url_path(base, fmt::format("{}/models", path));
    if (!url) {
        return fail("API 地址无效");
    }
    auto stream = platform::http::HttpStream::open({platform::http::HttpMethod::get,
                                                    *url,
                                                    {fmt::format("Authorization: Bearer {}", key)},
                                                    {},
                                                    std::chrono::seconds(20)});
    if (!stream) {
        return fail("无法初始化模型连接");
    }
    if (stream->wait_head(nullptr).kind != StreamStep::Kind::end) {
        return fail("无法获取模型列表，请检查地址、网络和密钥；也可手动填写模型");
    }
    if (const long status = stream->status(); status < 200 || status > 299) {
        return fail("模型列表请求失败（HTTP {}）；可手动填写模型名称", status);
    }
    std::string body;
    for (StreamStep step = stream->next_chunk(nullptr); step.kind != StreamStep::Kind::end;
         step = stream->next_chunk(nullptr)) {
        if (step.kind != StreamStep::Kind::data) {
            return fail("模型列表读取失败");
        }
        // Tested before the chunk is appended, so the body never grows past the limit.
        if (body.size() + step.bytes.size() > k_max_listing_bytes) {
            return fail("模型列表过大");
        }
        body += step.bytes;
    }
    const auto listing = json::parse(body);
    if (!listing) {
        return fail("服务商没有返回有效的模型列表");
    }
    const json::Value* data = json::find_member(*listing, "data");
    if (data == nullptr || data->kind() != json::Kind::array) {
        return fail("模型列表格式不支持；请手动填写模型");
    }
    std::vector<std::string> ids;
    for (const json::Value& model : data->as_array()) {
        // Counts accepted ids before duplicates are removed, so the final list can be shorter than
        // the limit.
        if (ids.size() == k_max_models) {
            break;
        }
        const json::Value* id = json::find_member(model, "id");
        if (id != nullptr && usable_model_id(*id)) {
            ids.push_back(id->as_string());
        }
    }
    std::sort(ids.begin(), ids.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) {
        return fail("模型列表为空；请手动填写模型名称");
    }
    return ids;
}

}  // namespace zarn::app::ai
