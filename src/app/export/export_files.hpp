#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::exports {

// The entry's own metadata; a final link is reported, not followed.
platform::fs::SystemResult<struct stat> lstat_path(const std::string& path);

// Opens an ordinary file for reading, refusing a final link and special files (EINVAL).
platform::fs::SystemResult<platform::fs::Fd> open_ordinary(const std::string& path);

// The rest of the open file, reading at most `cap` + 1 bytes so a file that grew past the cap shows
// as larger than it without being read whole.
platform::fs::SystemResult<std::string> read_capped(const platform::fs::Fd& file, std::uint64_t cap);

// A new private file beside `output`, named `prefix` followed by a random UUID. `failure` is the
// message format; the system error text fills it.
Result<platform::fs::TempFile> create_export_temp(const std::string& output, const std::string& prefix,
                                                  std::string_view failure);

// The message formats of the three steps of an install.
struct InstallTexts {
    std::string_view write;
    std::string_view sync;
    std::string_view install;
};

// Writes the archive into the temporary file, flushes it and moves it onto `output`, never
// replacing what appeared there meanwhile. On failure the temporary file goes with `temp`.
Result<void> install_export(platform::fs::TempFile& temp, std::string_view bytes, const std::string& output,
                            const InstallTexts& texts);

}  // namespace zarn::app::exports
