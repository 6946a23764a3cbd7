#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zarn::engine::sysroot {

enum class CcacheLinks { hard_links, copies };

// The ccache environment of a compiler child: one store in the toolchain root's "cache/ccache", the
// given namespace, depend mode, and the sloppiness that lets a result serve another build folder.
std::map<std::string, std::string> set_portable_ccache_env(const std::filesystem::path& root,
                                                           std::string_view cache_namespace,
                                                           CcacheLinks links);

// "zarn-fast-v1-" and the SHA-256 of the fast build contract and the four texts, each length-prefixed.
std::string fast_cache_key_text(std::string_view t1, std::string_view t2, std::string_view t3,
                                std::string_view t4);

}  // namespace zarn::engine::sysroot
