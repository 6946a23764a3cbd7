#pragma once

#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::exports {

// The rest of the open file, reading at most `cap` + 1 bytes so a file that grew past the cap shows
// as larger than it without being read whole.
platform::fs::SystemResult<std::string> read_capped(const platform::fs::Fd& file, std::uint64_t cap);

// A new private file beside `output` (a path the page's scope resolved: a link on the way to its folder
// is refused), named `prefix` followed by a random UUID. `failure` is the
// message format; the system error text fills it.
Result<platform::fs::TempFile> create_export_temp(const std::string& output, const std::string& prefix,
                                                  std::string_view failure);

// The message formats of the three steps of an install.
struct InstallTexts {
    std::string_view write;
    std::string_view sync;
    std::string_view install;
};

// True when nothing, not even a dangling link, is at `path`.
bool nothing_at(const std::string& path);

// Writes the archive into the temporary file, flushes it and moves it onto `output`, never
// replacing what appeared there meanwhile. On failure the temporary file goes with `temp`.
Result<void> install_export(platform::fs::TempFile& temp, std::string_view bytes, const std::string& output,
                            const InstallTexts& texts);

// Takes back an installed export that failed its checks: removes `output` only while it is still the
// file `installed` holds open, so whatever replaced it meanwhile stays.
void withdraw_export(const platform::fs::TempFile& installed, const std::string& output);

}  // namespace zarn::app::exports
