#pragma once

#include <filesystem>
#include <string>

#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

// The SystemError code (not an errno) of an entry that exists but is no ordinary file: a folder,
// device, FIFO or socket.
inline constexpr int k_not_ordinary_file = -1;

// `refuse_any_link` also refuses a link in a folder on the way: for a path resolved earlier, where any
// link is one put in place since it was checked.
enum class FinalLink { refuse, follow, refuse_any_link };

// Opens an ordinary file for reading without ever blocking on what lies at the path: a FIFO or device
// is opened non-blocking and then refused, like a folder or socket, with k_not_ordinary_file. With
// FinalLink::refuse a final link fails with ELOOP, with FinalLink::refuse_any_link any link.
SystemResult<Fd> open_ordinary_file(const std::filesystem::path& path, FinalLink final_link);

// The same for `path` resolved from the folder descriptor `folder` (or AT_FDCWD) as openat resolves it,
// for a reader that takes the whole file with read_bounded: the file stays non-blocking, which the
// reads of an ordinary file ignore, and read_bounded clears the flag should a read answer that it would
// block.
SystemResult<Fd> open_ordinary_file_at(int folder, const std::filesystem::path& path, FinalLink final_link);

// The error's text; for k_not_ordinary_file "not an ordinary file (a folder, device, FIFO or socket)".
std::string open_error_text(const SystemError& error);

}  // namespace zarn::platform::fs
