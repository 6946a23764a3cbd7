#pragma once

#include <filesystem>

#include "base/hash/sha256.hpp"
#include "engine/toolchain_identity/paths.hpp"

namespace zarn::engine::toolchain_identity {

struct ToolContent {
    hash::Sha256Digest digest{};
    bool complete = false;  // every file was read completely and unchanged
};

// The digest of the records `content_identity` gives the files of one tool root, one digest per file.
// A tool root is shared by every board whose recipes use it, so its digest is kept for the process and
// reused while every file keeps its device, inode, size, write and change times and no managed package
// changed; a replaced or rewritten file changes its change time and is read again. Files changed too
// recently for their times to tell are never reused.
ToolContent selected_tool_content(const std::filesystem::path& tool_root, const PathSet& files);

}  // namespace zarn::engine::toolchain_identity
