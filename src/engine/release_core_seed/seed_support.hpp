#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "base/error/error.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"
#include "platform/fs/file_access.hpp"

// Shared by the seed's own sources only.
namespace zarn::engine::release_core_seed {

using text::is_valid_utf8;

// A NativeRelink guard's refusal as the plain "<code>: <detail>" error the seed passes on.
template <class T>
Result<T> plain(native_relink::avr::GateResult<T> result) {
    if (!result) {
        return std::unexpected(native_relink::gate_error_to_error(std::move(result).error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The digests one seed operation already took, by canonical path and file version: the compiler and
// the Core headers every object names are hashed once per operation, not once per object.
class DigestMemo {
public:
    Result<std::string> digest(const std::filesystem::path& canonical);

private:
    struct Entry {
        platform::fs::FileIdentity version;
        std::string digest;
    };
    std::map<std::string, Entry> m_entries;
};

Result<ExternalFileIdentity> external_file_identity(const std::filesystem::path& path, const Paths& roots,
                                                    DigestMemo& memo);
Result<ExternalFileIdentity> executable_identity(const std::filesystem::path& path, DigestMemo& memo);
Result<CoreObjectIdentity> bind_core_object(const CoreCompileCommand& command,
                                            const std::filesystem::path& canonical_build,
                                            const std::filesystem::path& canonical_platform_root,
                                            const Paths& process_roots, DigestMemo& memo);

}  // namespace zarn::engine::release_core_seed
