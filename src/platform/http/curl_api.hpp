#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/shared_library/shared_library.hpp"

namespace zarn::platform::http {

// libcurl is loaded on the first transfer: it brings TLS, IDN, LDAP and Kerberos libraries with it,
// which programs that link this client but download nothing should not spend their start-up on.
struct Curl {
    SharedLibrary library;
    decltype(&(curl_global_init)) global_init = nullptr;
    decltype(&(curl_easy_init)) easy_init = nullptr;
    decltype(&(curl_easy_setopt)) easy_setopt = nullptr;
    decltype(&(curl_easy_perform)) easy_perform = nullptr;
    decltype(&(curl_easy_getinfo)) easy_getinfo = nullptr;
    decltype(&(curl_easy_strerror)) easy_strerror = nullptr;
    decltype(&(curl_easy_cleanup)) easy_cleanup = nullptr;
    decltype(&(curl_slist_append)) slist_append = nullptr;
    decltype(&(curl_slist_free_all)) slist_free_all = nullptr;
    decltype(&(curl_multi_init)) multi_init = nullptr;
    decltype(&(curl_multi_add_handle)) multi_add_handle = nullptr;
    decltype(&(curl_multi_remove_handle)) multi_remove_handle = nullptr;
    decltype(&(curl_multi_perform)) multi_perform = nullptr;
    decltype(&(curl_multi_poll)) multi_poll = nullptr;
    decltype(&(curl_multi_info_read)) multi_info_read = nullptr;
    decltype(&(curl_multi_cleanup)) multi_cleanup = nullptr;
    decltype(&(curl_url)) url = nullptr;
    decltype(&(curl_url_set)) url_set = nullptr;
    decltype(&(curl_url_get)) url_get = nullptr;
    decltype(&(curl_url_cleanup)) url_cleanup = nullptr;
    decltype(&(curl_free)) free = nullptr;
};

// The loaded library; null when it cannot be loaded or set up.
const Curl* curl_library();

struct CurlDeleter {
    const Curl* api = nullptr;
    void operator()(CURL* handle) const { api->easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

}  // namespace zarn::platform::http
