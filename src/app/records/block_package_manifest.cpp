/*
 * Describes the block manifest and its nested parts as JSON tables, one overload per struct,
 * selected by the tag type. The manifest's license, compatibility, entrypoints and blocks use the
 * struct types that the other four tables describe. The options follow the field types:
 * std::optional fields carry k_optional or k_optional_omitted, vectors and nested structs carry
 * k_defaulted, and the remaining plain fields carry none. A field added to a struct without a row
 * here is neither read nor written through its table.
 */
#include "app/records/block_package_manifest.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<BlockPackageLicense>& json_record(json::Tag<BlockPackageLicense>) {
    // Neither member has an option, in contrast to the license itself, which is k_optional in the
    // manifest table.
    static const json::Record<BlockPackageLicense> record{
        "BlockPackageLicense",
        {member<&BlockPackageLicense::spdx_id>("spdx_id"), member<&BlockPackageLicense::file>("file")}};
    return record;
}

const json::Record<BlockPackageEntrypoints>& json_record(json::Tag<BlockPackageEntrypoints>) {
    using Entrypoints = BlockPackageEntrypoints;
    static const json::Record<Entrypoints> record{"BlockPackageEntrypoints",
                                                  {member<&Entrypoints::blocks>("blocks", k_optional),
                                                   member<&Entrypoints::generator>("generator", k_optional),
                                                   member<&Entrypoints::toolbox>("toolbox", k_optional)}};
    return record;
}

const json::Record<BlockPackageCompatibility>& json_record(json::Tag<BlockPackageCompatibility>) {
    using Compatibility = BlockPackageCompatibility;
    static const json::Record<Compatibility> record{
        "BlockPackageCompatibility",
        {member<&Compatibility::boards>("boards", k_defaulted),
         member<&Compatibility::architectures>("architectures", k_defaulted)}};
    return record;
}

const json::Record<BlockManifestEntry>& json_record(json::Tag<BlockManifestEntry>) {
    using Entry = BlockManifestEntry;
    // The JSON name "requires" is a C++20 keyword, hence the trailing underscore on the field
    // alone. Members held as json::Value, such as "fields" or "semantics", are not matched against
    // a struct, so a change in their inner shape needs no change here.
    static const json::Record<Entry> record{
        "BlockManifestEntry",
        {member<&Entry::type>("type"), member<&Entry::display_name>("display_name"),
         member<&Entry::description>("description"), member<&Entry::category>("category", k_optional),
         member<&Entry::kind>("kind", k_optional), member<&Entry::keywords>("keywords", k_defaulted),
         member<&Entry::fields>("fields", k_defaulted), member<&Entry::inputs>("inputs", k_defaulted),
         member<&Entry::output>("output", k_optional), member<&Entry::requires_>("requires", k_defaulted),
         member<&Entry::examples>("examples", k_defaulted),
         member<&Entry::semantics>("semantics", k_optional),
         member<&Entry::dependencies>("dependencies", k_defaulted),
         member<&Entry::hardware>("hardware", k_optional),
         member<&Entry::generation>("generation", k_optional),
         member<&Entry::constraints>("constraints", k_defaulted),
         member<&Entry::errors>("errors", k_defaulted)}};
    return record;
}

const json::Record<BlockPackageManifest>& json_record(json::Tag<BlockPackageManifest>) {
    using Manifest = BlockPackageManifest;
    // "defaultLocale" is the one camelCase name among snake_case ones; the spelling is part of the
    // file format and must stay as it is. It is also the one member with k_optional_omitted: when
    // empty it disappears from the output, unlike the k_optional members next to it.
    static const json::Record<Manifest> record{
        "BlockPackageManifest",
        {member<&Manifest::schema_version>("schema_version"), member<&Manifest::id>("id"),
         member<&Manifest::default_locale>("defaultLocale", k_optional_omitted),
         member<&Manifest::display_name>("display_name", k_optional),
         member<&Manifest::description>("description", k_optional),
         member<&Manifest::keywords>("keywords", k_defaulted),
         member<&Manifest::license>("license", k_optional),
         member<&Manifest::compatibility>("compatibility", k_defaulted),
         member<&Manifest::dependencies>("dependencies", k_defaulted),
         member<&Manifest::entrypoints>("entrypoints", k_defaulted),
         member<&Manifest::blocks>("blocks", k_defaulted)}};
    return record;
}

}  // namespace zarn::app::records
