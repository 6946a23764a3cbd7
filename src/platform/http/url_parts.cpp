/*
 * Splits an absolute URL into its parts, or swaps its path, by handing the text to libcurl's URL
 * parser through the function table that curl_library() returns. Both public functions give none
 * when that table is null or the text does not parse. A parse handle lives for one call, and each
 * part is copied out of it, so no result points into curl's memory.
 */
#include "platform/http/url_parts.hpp"

#include <memory>

#include "base/text/utf8.hpp"
#include "platform/http/curl_api.hpp"

namespace zarn::platform::http {

namespace {

// unique_ptr calls this only for a non-null handle, so the null `api` of the empty handle that a
// failed parse returns is never followed.
struct UrlDeleter {
    const Curl* api = nullptr;
    void operator()(CURLU* url) const { api->url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The parsed URL; any scheme is accepted, nothing is guessed.
UrlHandle parse_handle(const Curl& api, std::string_view text) {
    UrlHandle url(api.url(), UrlDeleter{&api});
    // curl needs a terminated string, which a string_view does not promise; the temporary copy
    // lives until the call returns.
    if (!url || api.url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        return nullptr;
    }
    return url;
}

// The part's text and whether the URL has it.
std::optional<std::string> part(const Curl& api, CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (api.url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    // curl allocated the string for the caller, so it is released here, after the copy.
    api.free(value);
    return text;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
    const Curl* api = curl_library();
    if (api == nullptr) {
        return std::nullopt;
    }
    UrlHandle url = parse_handle(*api, text);
    if (!url) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = text::to_ascii_lowercase(part(*api, url.get(), CURLUPART_SCHEME).value_or(""));
    parts.host = text::to_ascii_lowercase(part(*api, url.get(), CURLUPART_HOST).value_or(""));
    parts.port = part(*api, url.get(), CURLUPART_PORT).value_or("");
    parts.path = part(*api, url.get(), CURLUPART_PATH).value_or("");
    parts.has_user = part(*api, url.get(), CURLUPART_USER).has_value();
    parts.has_password = part(*api, url.get(), CURLUPART_PASSWORD).has_value();
    // The client drops an empty query or fragment; a bare "?" or "#" still counts as one.
    const std::string_view before_fragment = text.substr(0, text.find('#'));
    parts.has_query = before_fragment.find('?') != std::string_view::npos;
    parts.has_fragment = text.find('#') != std::string_view::npos;
    return parts;
}

std::optional<std::string> replace_url_path(std::string_view text, std::string_view path) {
    const Curl* api = curl_library();
    if (api == nullptr) {
        return std::nullopt;
    }
    UrlHandle url = parse_handle(*api, text);
    if (!url || api->url_set(url.get(), CURLUPART_PATH, std::string(path).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return part(*api, url.get(), CURLUPART_URL);
}

}  // namespace zarn::platform::http
