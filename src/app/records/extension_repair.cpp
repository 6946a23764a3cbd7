/*
 * Ties the structs for pending AI library installs and for extension import and repair to their
 * JSON member names. Each function returns one fixed table pairing member pointers with names, and
 * its tag argument carries no data: it only selects the overload, which argument-dependent lookup
 * can find through the struct's namespace. Nested structs such as the three reports in the repair
 * result are described by their own tables here. The tables only describe shape, so rules between
 * members stay with the code that fills the structs.
 */
#include "app/records/extension_repair.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// Marks list members that may be absent; the list then stays empty. Only the repair plan uses it,
// because a model may leave parts of its answer out.
constexpr json::Presence k_defaulted = json::Presence::defaulted;

}  // namespace

const json::Record<Pending>& json_record(json::Tag<Pending>) {
    // Built on the first call, which C++ makes thread-safe for a local static, and then shared, so
    // callers get a reference to the same table each time and never own it.
    static const json::Record<Pending> record{
        "Pending",
        {member<&Pending::id>("id"), member<&Pending::scope>("scope"), member<&Pending::content>("content")}};
    return record;
}

const json::Record<AiGeneratorReplacement>& json_record(json::Tag<AiGeneratorReplacement>) {
    using Replacement = AiGeneratorReplacement;
    static const json::Record<Replacement> record{
        "AiGeneratorReplacement", {member<&Replacement::from>("from"), member<&Replacement::to>("to")}};
    return record;
}

const json::Record<AiRepairPlan>& json_record(json::Tag<AiRepairPlan>) {
    using Plan = AiRepairPlan;
    // Each list accepts two spellings, so {"drop_block_mutators": ["a"]} fills the same vector as
    // {"dropBlockMutators": ["a"]}. The diagnosis needs no default marking because it is an
    // optional.
    static const json::Record<Plan> record{
        "AiRepairPlan",
        {member<&Plan::diagnosis>("diagnosis"),
         member<&Plan::drop_block_extensions>(
             "dropBlockExtensions", {.presence = k_defaulted, .aliases = {"drop_block_extensions"}}),
         member<&Plan::drop_block_mutators>("dropBlockMutators",
                                            {.presence = k_defaulted, .aliases = {"drop_block_mutators"}}),
         member<&Plan::generator_replacements>(
             "generatorReplacements", {.presence = k_defaulted, .aliases = {"generator_replacements"}})}};
    return record;
}

const json::Record<ExtensionImportItem>& json_record(json::Tag<ExtensionImportItem>) {
    using Item = ExtensionImportItem;
    // The status is mapped as plain text, so this table does not hold it to the two values the
    // struct names.
    static const json::Record<Item> record{
        "ExtensionImportItem",
        {member<&Item::source_path>("source_path"), member<&Item::status>("status"),
         member<&Item::extension_id>("extension_id"), member<&Item::error>("error")}};
    return record;
}

const json::Record<ExtensionImportBatchResult>& json_record(json::Tag<ExtensionImportBatchResult>) {
    using Batch = ExtensionImportBatchResult;
    // The three counts are mapped as independent numbers; nothing here derives them from the items
    // or checks that success and failed add up to total.
    static const json::Record<Batch> record{
        "ExtensionImportBatchResult",
        {member<&Batch::requested_path>("requested_path"), member<&Batch::total>("total"),
         member<&Batch::success>("success"), member<&Batch::failed>("failed"),
         member<&Batch::items>("items")}};
    return record;
}

const json::Record<TranspileReport>& json_record(json::Tag<TranspileReport>) {
    using Report = TranspileReport;
    static const json::Record<Report> record{
        "TranspileReport",
        {member<&Report::placeholder_replacements>("placeholder_replacements"),
         member<&Report::dropdown_options_normalized>("dropdown_options_normalized"),
         member<&Report::unresolved_placeholders>("unresolved_placeholders"),
         member<&Report::generator_rewrites>("generator_rewrites"),
         member<&Report::generator_prelude_injected>("generator_prelude_injected"),
         member<&Report::package_tagged>("package_tagged"), member<&Report::notes>("notes")}};
    return record;
}

const json::Record<HookCleanupReport>& json_record(json::Tag<HookCleanupReport>) {
    using Report = HookCleanupReport;
    // Removed hooks are mapped as counts but unresolved ones as lists of strings, so only the
    // latter can be named from the report.
    static const json::Record<Report> record{
        "HookCleanupReport",
        {member<&Report::removed_extensions>("removedExtensions"),
         member<&Report::removed_mutators>("removedMutators"),
         member<&Report::unresolved_extensions>("unresolvedExtensions"),
         member<&Report::unresolved_mutators>("unresolvedMutators"), member<&Report::notes>("notes")}};
    return record;
}

const json::Record<AiRepairReport>& json_record(json::Tag<AiRepairReport>) {
    using Report = AiRepairReport;
    static const json::Record<Report> record{
        "AiRepairReport",
        {member<&Report::attempted>("attempted"), member<&Report::applied>("applied"),
         member<&Report::provider>("provider"), member<&Report::model>("model"),
         member<&Report::diagnosis>("diagnosis"), member<&Report::error>("error"),
         member<&Report::generator_replacements_applied>("generatorReplacementsApplied"),
         member<&Report::drop_extensions_applied>("dropExtensionsApplied"),
         member<&Report::drop_mutators_applied>("dropMutatorsApplied"), member<&Report::notes>("notes")}};
    return record;
}

const json::Record<ExtensionRepairResult>& json_record(json::Tag<ExtensionRepairResult>) {
    using Result = ExtensionRepairResult;
    // Naming styles meet in one document: "hookCleanup" holds "removedExtensions", while
    // "transpile" holds "generator_rewrites". Making them uniform would change the JSON that
    // readers know.
    static const json::Record<Result> record{
        "ExtensionRepairResult",
        {member<&Result::extension_id>("extensionId"), member<&Result::extension_dir>("extensionDir"),
         member<&Result::mode>("mode"), member<&Result::transpile>("transpile"),
         member<&Result::hook_cleanup>("hookCleanup"), member<&Result::ai>("ai"),
         member<&Result::notes>("notes")}};
    return record;
}

}  // namespace zarn::app::records
