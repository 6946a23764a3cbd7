#pragma once

#include <string>
#include <string_view>

#include "app/dispatch/command_context.hpp"
#include "base/error/error.hpp"

// Where the code-hosting services live. Each address is a setting (an environment variable) with the
// public service as its default; plain http is accepted for loopback hosts only.
namespace zarn::app::libraries {

struct ServiceAddresses {
    // ZARN_GITHUB_WEB_BASE: repository pages and "/<owner>/<repo>/archive/refs/heads/<ref>.zip"
    std::string github_web;
    std::string github_api;  // ZARN_GITHUB_API_BASE
    std::string github_raw;  // ZARN_GITHUB_RAW_BASE: raw file content
    // ZARN_GITHUB_ARCHIVE_BASE: branch archives, "/<owner>/<repo>/zip/refs/heads/<branch>"
    std::string github_archive;
    std::string gitee;  // ZARN_GITEE_BASE: pages, raw files, archives and API v5
};

// The addresses from `environment`, trailing '/' removed. A value that is not an https address, or
// an http address of 127.0.0.1 or [::1], is refused with the variable's name.
Result<ServiceAddresses> read_service_addresses(const dispatch::EnvironmentLookup& environment);

// "host[:port]" of an address; empty when it has none.
std::string address_host(std::string_view address);

}  // namespace zarn::app::libraries
