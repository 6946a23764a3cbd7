#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/tree_identity.hpp"

namespace zarn::engine::libraries {

struct LibraryContext;
struct LibraryRequest;
struct LibraryResolution;

// Where a line of the library stage went.
enum class LineTarget { build_log, standard_output, standard_error };

// A finished resolution and the lines it wrote, in order.
struct RecordedResolution {
    std::shared_ptr<const LibraryResolution> result;
    std::vector<std::pair<LineTarget, std::string>> lines;
};

// Everything of a request the library stage depends on besides the folders it reads: the command, the
// board texts and keys, the roots, the extra folder and the sketch's include set.
std::string resolution_reuse_key(const LibraryContext& context, const LibraryRequest& request,
                                 const std::vector<std::string>& headers);

// The identities of every entry the library stage can read for `request`: the candidate roots, the
// fallback and user library folders, the Arduino CLI configuration, the board's platform folders with
// its properties and its libraries.
platform::fs::TreeIdentities resolution_input_identities(const LibraryContext& context,
                                                         const LibraryRequest& request);

// The identities of the folders a resolution handed on (library and shim folders).
platform::fs::TreeIdentities resolution_output_identities(const std::vector<std::filesystem::path>& folders);

}  // namespace zarn::engine::libraries
