/*
 * Loads libcurl at run time and hands out one shared table of its functions. The first call to
 * `curl_library` opens the library, fills each pointer and sets up curl's global state; later
 * calls return the same result. The table is complete or absent, so callers check one pointer
 * only.
 */
#include "platform/http/curl_api.hpp"

#include <optional>
#include <utility>

#include "base/error/error.hpp"

namespace zarn::platform::http {

namespace {

// `F` is deduced from the field, so the symbol gets the type that curl's own header declares. An
// unknown symbol is returned as an error.
template <class F>
Result<void> bind(const SharedLibrary& library, F& function, const char* name) {
    function = ZARN_TRY(library.function<F>(name));
    return {};
}

// The first step that fails ends the loading. The library object travels in the same struct as the
// pointers, which are valid only while it stays loaded.
Result<Curl> load_curl() {
    Curl curl{ZARN_TRY(SharedLibrary::open("libcurl.so.4"))};
    const SharedLibrary& library = curl.library;
    ZARN_TRY(bind(library, curl.global_init, "curl_global_init"));
    ZARN_TRY(bind(library, curl.easy_init, "curl_easy_init"));
    ZARN_TRY(bind(library, curl.easy_setopt, "curl_easy_setopt"));
    ZARN_TRY(bind(library, curl.easy_perform, "curl_easy_perform"));
    ZARN_TRY(bind(library, curl.easy_getinfo, "curl_easy_getinfo"));
    ZARN_TRY(bind(library, curl.easy_strerror, "curl_easy_strerror"));
    ZARN_TRY(bind(library, curl.easy_cleanup, "curl_easy_cleanup"));
    ZARN_TRY(bind(library, curl.slist_append, "curl_slist_append"));
    ZARN_TRY(bind(library, curl.slist_free_all, "curl_slist_free_all"));
    ZARN_TRY(bind(library, curl.multi_init, "curl_multi_init"));
    ZARN_TRY(bind(library, curl.multi_add_handle, "curl_multi_add_handle"));
    ZARN_TRY(bind(library, curl.multi_remove_handle, "curl_multi_remove_handle"));
    ZARN_TRY(bind(library, curl.multi_perform, "curl_multi_perform"));
    ZARN_TRY(bind(library, curl.multi_poll, "curl_multi_poll"));
    ZARN_TRY(bind(library, curl.multi_info_read, "curl_multi_info_read"));
    ZARN_TRY(bind(library, curl.multi_cleanup, "curl_multi_cleanup"));
    ZARN_TRY(bind(library, curl.url, "curl_url"));
    ZARN_TRY(bind(library, curl.url_set, "curl_url_set"));
    ZARN_TRY(bind(library, curl.url_get, "curl_url_get"));
    ZARN_TRY(bind(library, curl.url_cleanup, "curl_url_cleanup"));
    ZARN_TRY(bind(library, curl.free, "curl_free"));
    // curl's global state is set up once per process, before the first handle.
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return fail("curl_global_init failed");
    }
    return curl;
}

}  // namespace

// The static is initialised once, even when several threads call at the same time. A failure is
// kept too: it is not tried again in this process.
const Curl* curl_library() {
    static const std::optional<Curl> loaded = [] {
        auto curl = load_curl();
        return curl ? std::optional<Curl>(std::move(*curl)) : std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace zarn::platform::http
