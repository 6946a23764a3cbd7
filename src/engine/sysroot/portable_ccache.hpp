#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace zarn::engine::sysroot {

enum class CcacheLinks { hard_links, copies };

// The ccache environment of a compiler child: the board's store (`board_ccache_store`), the given
// namespace, depend mode, and the sloppiness that lets a result serve another build folder.
std::map<std::string, std::string> set_portable_ccache_env(const std::filesystem::path& store,
                                                           std::string_view cache_namespace,
                                                           CcacheLinks links);

// "zarn-fast-v1-" and the SHA-256 of the fast build contract and the four texts, each length-prefixed.
std::string fast_cache_key_text(std::string_view t1, std::string_view t2, std::string_view t3,
                                std::string_view t4);

enum class PortableDepfileErrorKind {
    multiple_rules,
    malformed_target,
    not_absolute,
    escapes_drive_root,
    escapes_trusted_root,
    unsupported_character,
};

// Why a Windows ccache depfile cannot be made portable; `path` is the offending text where the kind has one.
struct PortableDepfileError {
    PortableDepfileErrorKind kind;
    std::string path;

    std::string text() const;
    friend bool operator==(const PortableDepfileError&, const PortableDepfileError&) = default;
};

struct PortableDepfile {
    std::string text;
    std::size_t paths = 0;  // the target and every dependency

    friend bool operator==(const PortableDepfile&, const PortableDepfile&) = default;
};

// Not a Windows ccache depfile: the caller keeps the file as it is.
struct DepfileNotApplicable {
    friend bool operator==(const DepfileNotApplicable&, const DepfileNotApplicable&) = default;
};

using PortableDepfileResult = std::variant<DepfileNotApplicable, PortableDepfile, PortableDepfileError>;

// Rewrites the single Make rule a compiler wrote for one object so that every path in it is an absolute,
// normalised Windows path, and relative dependencies (joined to `base`) provably lie inside `trusted_root`.
PortableDepfileResult make_depfile_portable(std::string_view depfile, std::string_view trusted_root,
                                            std::string_view base);

}  // namespace zarn::engine::sysroot
