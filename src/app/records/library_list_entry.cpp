/*
 * Lays out the JSON form of one library in the list sent to the UI. The entry table is the root:
 * through its members it draws in the manifest, block search, diagnostic and runtime state tables
 * defined here, and the block package and quality records that other headers declare. Each table
 * is built on first use and shared from then on. The tables fix names and the treatment of none;
 * they check no relation between members.
 */
#include "app/records/library_list_entry.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<LibraryManifest>& json_record(json::Tag<LibraryManifest>) {
    using Manifest = LibraryManifest;
    // The choice of k_optional over k_optional_omitted matters to the reader of the answer: a
    // manifest without an author is written with "author": null, so the UI finds the same keys in
    // every manifest. Switching an option here would make a key vanish.
    static const json::Record<Manifest> record{
        "LibraryManifest",
        {member<&Manifest::name>("name"), member<&Manifest::version>("version"),
         member<&Manifest::author>("author", k_optional),
         member<&Manifest::maintainer>("maintainer", k_optional),
         member<&Manifest::vendor>("vendor", k_optional),
         member<&Manifest::vendor_logo>("vendor_logo", k_optional),
         member<&Manifest::vendor_category>("vendor_category", k_optional),
         member<&Manifest::vendor_category_en>("vendor_category_en", k_optional),
         member<&Manifest::vendor_category_order>("vendor_category_order", k_optional),
         member<&Manifest::icon>("icon", k_optional), member<&Manifest::sentence>("sentence", k_optional),
         member<&Manifest::paragraph>("paragraph", k_optional),
         member<&Manifest::website>("website", k_optional),
         member<&Manifest::category>("category", k_optional),
         member<&Manifest::architectures>("architectures", k_optional),
         member<&Manifest::includes>("includes", k_optional), member<&Manifest::id>("id", k_optional),
         member<&Manifest::hardware_validation>("hardware_validation", k_optional)}};
    return record;
}

const json::Record<BlockSearchEntry>& json_record(json::Tag<BlockSearchEntry>) {
    using Entry = BlockSearchEntry;
    // The lists, such as keywords, fields and errors, carry no option and are written as [] when
    // empty, whereas single values such as semantics or hardware become null when none. A consumer
    // can therefore loop over the lists without a null test but must test the single values.
    static const json::Record<Entry> record{
        "BlockSearchEntry",
        {member<&Entry::type>("type"),
         member<&Entry::category>("category", k_optional),
         member<&Entry::display_name>("display_name"),
         member<&Entry::description>("description"),
         member<&Entry::kind>("kind", k_optional),
         member<&Entry::keywords>("keywords"),
         member<&Entry::fields>("fields"),
         member<&Entry::inputs>("inputs"),
         member<&Entry::output>("output", k_optional),
         member<&Entry::requires_>("requires"),
         member<&Entry::metadata_schema_version>("metadata_schema_version"),
         member<&Entry::metadata_source>("metadata_source"),
         member<&Entry::metadata_completeness>("metadata_completeness"),
         member<&Entry::semantics>("semantics", k_optional),
         member<&Entry::dependencies>("dependencies"),
         member<&Entry::output_contract>("output_contract", k_optional),
         member<&Entry::hardware>("hardware", k_optional),
         member<&Entry::generation>("generation", k_optional),
         member<&Entry::constraints>("constraints"),
         member<&Entry::examples>("examples"),
         member<&Entry::errors>("errors"),
         member<&Entry::package_license>("package_license", k_optional),
         member<&Entry::library_id>("library_id"),
         member<&Entry::source>("source")}};
    return record;
}

const json::Record<LibraryDiagnostic>& json_record(json::Tag<LibraryDiagnostic>) {
    // severity is plain text here and is not compared with a set of words, so whatever the
    // producer stored reaches the UI unchanged.
    static const json::Record<LibraryDiagnostic> record{
        "LibraryDiagnostic",
        {member<&LibraryDiagnostic::code>("code"), member<&LibraryDiagnostic::message>("message"),
         member<&LibraryDiagnostic::severity>("severity")}};
    return record;
}

const json::Record<BlockRuntimeTrustState>& json_record(json::Tag<BlockRuntimeTrustState>) {
    using State = BlockRuntimeTrustState;
    // The names are camelCase although the entry around this record uses snake_case, so the UI
    // reads runtime_activation.packageId. The names are part of the answer's format: aligning them
    // with the other tables would break its readers.
    static const json::Record<State> record{
        "BlockRuntimeTrustState",
        {member<&State::state>("state"), member<&State::executable_present>("executablePresent"),
         member<&State::package_id>("packageId"), member<&State::content_sha256>("contentSha256", k_optional),
         member<&State::approved_at>("approvedAt", k_optional), member<&State::reason>("reason")}};
    return record;
}

const json::Record<LibraryListEntry>& json_record(json::Tag<LibraryListEntry>) {
    using Entry = LibraryListEntry;
    // None can appear on two levels. An entry without a manifest has "manifest": null, while an
    // entry whose manifest names no vendor has an object there with "vendor": null inside.
    // block_entrypoints and runtime_activation carry no option, so they are written as objects for
    // a library without blocks too.
    static const json::Record<Entry> record{
        "LibraryListEntry",
        {member<&Entry::id>("id"),
         member<&Entry::entry_key>("entry_key"),
         member<&Entry::folder_name>("folder_name"),
         member<&Entry::name>("name"),
         member<&Entry::version>("version"),
         member<&Entry::vendor>("vendor", k_optional),
         member<&Entry::vendor_logo_path>("vendor_logo_path", k_optional),
         member<&Entry::vendor_category>("vendor_category", k_optional),
         member<&Entry::vendor_category_en>("vendor_category_en", k_optional),
         member<&Entry::vendor_category_order>("vendor_category_order", k_optional),
         member<&Entry::icon_path>("icon_path", k_optional),
         member<&Entry::path>("path"),
         member<&Entry::location>("location"),
         member<&Entry::scope_detail>("scope_detail", k_optional),
         member<&Entry::manifest>("manifest", k_optional),
         member<&Entry::assets_path>("assets_path", k_optional),
         member<&Entry::has_blocks>("has_blocks"),
         member<&Entry::has_toolbox>("has_toolbox"),
         member<&Entry::has_generator>("has_generator"),
         member<&Entry::block_manifest>("block_manifest", k_optional),
         member<&Entry::block_search_entries>("block_search_entries"),
         member<&Entry::block_entrypoints>("block_entrypoints"),
         member<&Entry::diagnostics>("diagnostics"),
         member<&Entry::user_installed>("user_installed"),
         member<&Entry::quality_report>("quality_report", k_optional),
         member<&Entry::runtime_activation>("runtime_activation")}};
    return record;
}

}  // namespace zarn::app::records
