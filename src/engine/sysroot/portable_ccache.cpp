#include "engine/sysroot/portable_ccache.hpp"

#include "base/hash/sha256.hpp"

namespace zarn::engine::sysroot {

namespace {

constexpr std::string_view k_fast_contract =
    "zarn-fast-ccache-namespace-v3:no-basedir,no-system-headers,no-time-macros";

}  // namespace

std::map<std::string, std::string> set_portable_ccache_env(const std::filesystem::path& root,
                                                           std::string_view cache_namespace,
                                                           CcacheLinks links) {
    return {
        {"CCACHE_DIR", (root / "cache" / "ccache").string()},
        {"CCACHE_NAMESPACE", std::string(cache_namespace)},
        {"CCACHE_MAXSIZE", "5G"},
        {"CCACHE_DEPEND", "true"},
        {"CCACHE_NOHASHDIR", "true"},
        {"CCACHE_COMPILERCHECK", "mtime"},
        {links == CcacheLinks::hard_links ? "CCACHE_HARDLINK" : "CCACHE_NOHARDLINK", "true"},
        {"CCACHE_INODECACHE", "true"},
        {"CCACHE_SLOPPINESS", "pch_defines,include_file_mtime,include_file_ctime,locale"},
    };
}

std::string fast_cache_key_text(std::string_view t1, std::string_view t2, std::string_view t3,
                                std::string_view t4) {
    hash::Sha256 hasher;
    hasher.update(k_fast_contract);
    hasher.update(std::string_view("\0", 1));
    for (const std::string_view text : {t1, t2, t3, t4}) {
        hasher.update_u64_le(text.size());
        hasher.update(text);
    }
    return "zarn-fast-v1-" + hasher.finish_hex();
}

}  // namespace zarn::engine::sysroot
