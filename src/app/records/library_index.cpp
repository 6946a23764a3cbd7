/*
 * Picks out the members of the library index that the catalogue uses. Neither table sets the
 * unknown-member option, which is what lets the rest of a large index pass without an error.
 */
#include "app/records/library_index.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

namespace library_index {

const json::Record<Release>& json_record(json::Tag<Release>) {
    // The four k_defaulted members become empty when missing, but a null in one of them still
    // fails the read.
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

}  // namespace zarn::app::records
