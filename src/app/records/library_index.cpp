#include "app/records/library_index.hpp"

#include <sys/stat.h>

#include "app/records/member_options.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::records {

using json::member;

namespace library_index {

const json::Record<Release>& json_record(json::Tag<Release>) {
    static const json::Record<Release> record{
        "Release",
        {member<&Release::name>("name"), member<&Release::version>("version"),
         member<&Release::author>("author", k_defaulted), member<&Release::sentence>("sentence", k_defaulted),
         member<&Release::paragraph>("paragraph", k_defaulted),
         member<&Release::provides_includes>("providesIncludes", k_defaulted)}};
    return record;
}

const json::Record<Index>& json_record(json::Tag<Index>) {
    static const json::Record<Index> record{"Index", {member<&Index::libraries>("libraries")}};
    return record;
}

}  // namespace library_index

std::optional<LibraryCatalogStamp> take_library_catalog_stamp(const std::filesystem::path& path) {
    Result<struct stat> status = platform::fs::stat_no_follow(path);
    if (!status || !S_ISREG(status->st_mode) || status->st_size < 0 ||
        static_cast<std::uint64_t>(status->st_size) > k_library_index_max_bytes) {
        return std::nullopt;
    }
    const std::int64_t modified =
        static_cast<std::int64_t>(status->st_mtim.tv_sec) * 1'000'000'000 + status->st_mtim.tv_nsec;
    return LibraryCatalogStamp{path, modified, static_cast<std::uint64_t>(status->st_size)};
}

}  // namespace zarn::app::records
