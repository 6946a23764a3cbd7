#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The records of AI-generated library installs and of extension import and repair. Members that
// are not listed are skipped on reading. The results mix snake_case and camelCase names as the UI
// and the stored files know them.

// An installed AI library awaiting the UI's confirmation: state/ai-libraries-v1/pending/<token>.json.
struct Pending {
    std::string id;       // "zarn_ai_" and 12 hex digits
    std::string scope;    // the library scope folder
    std::string content;  // SHA-256 of the installed tree

    friend bool operator==(const Pending&, const Pending&) = default;
};

struct AiGeneratorReplacement {
    std::string from;
    std::string to;

    friend bool operator==(const AiGeneratorReplacement&, const AiGeneratorReplacement&) = default;
};

// The model's answer to an extension repair; every member may be left out.
struct AiRepairPlan {
    std::optional<std::string> diagnosis;
    std::vector<std::string> drop_block_extensions;
    std::vector<std::string> drop_block_mutators;
    std::vector<AiGeneratorReplacement> generator_replacements;

    friend bool operator==(const AiRepairPlan&, const AiRepairPlan&) = default;
};

struct ExtensionImportItem {
    std::string source_path;
    std::string status;  // "ok" or "failed"
    std::optional<std::string> extension_id;
    std::optional<std::string> error;

    friend bool operator==(const ExtensionImportItem&, const ExtensionImportItem&) = default;
};

struct ExtensionImportBatchResult {
    std::string requested_path;
    std::uint64_t total = 0;
    std::uint64_t success = 0;
    std::uint64_t failed = 0;
    std::vector<ExtensionImportItem> items;

    friend bool operator==(const ExtensionImportBatchResult&, const ExtensionImportBatchResult&) = default;
};

struct TranspileReport {
    std::uint64_t placeholder_replacements = 0;
    std::uint64_t dropdown_options_normalized = 0;
    std::vector<std::string> unresolved_placeholders;  // byte order, each once
    std::uint64_t generator_rewrites = 0;
    bool generator_prelude_injected = false;
    bool package_tagged = false;
    std::vector<std::string> notes;

    friend bool operator==(const TranspileReport&, const TranspileReport&) = default;
};

struct HookCleanupReport {
    std::uint64_t removed_extensions = 0;
    std::uint64_t removed_mutators = 0;
    std::vector<std::string> unresolved_extensions;
    std::vector<std::string> unresolved_mutators;
    std::vector<std::string> notes;

    friend bool operator==(const HookCleanupReport&, const HookCleanupReport&) = default;
};

struct AiRepairReport {
    bool attempted = false;
    bool applied = false;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> diagnosis;
    std::optional<std::string> error;
    std::uint64_t generator_replacements_applied = 0;
    std::uint64_t drop_extensions_applied = 0;
    std::uint64_t drop_mutators_applied = 0;
    std::vector<std::string> notes;

    friend bool operator==(const AiRepairReport&, const AiRepairReport&) = default;
};

struct ExtensionRepairResult {
    std::string extension_id;
    std::string extension_dir;
    std::string mode;  // "offline", "online" or "hybrid"
    TranspileReport transpile;
    HookCleanupReport hook_cleanup;
    AiRepairReport ai;  // written also when no AI step ran
    std::vector<std::string> notes;

    friend bool operator==(const ExtensionRepairResult&, const ExtensionRepairResult&) = default;
};

const json::Record<Pending>& json_record(json::Tag<Pending>);
const json::Record<AiGeneratorReplacement>& json_record(json::Tag<AiGeneratorReplacement>);
const json::Record<AiRepairPlan>& json_record(json::Tag<AiRepairPlan>);
const json::Record<ExtensionImportItem>& json_record(json::Tag<ExtensionImportItem>);
const json::Record<ExtensionImportBatchResult>& json_record(json::Tag<ExtensionImportBatchResult>);
const json::Record<TranspileReport>& json_record(json::Tag<TranspileReport>);
const json::Record<HookCleanupReport>& json_record(json::Tag<HookCleanupReport>);
const json::Record<AiRepairReport>& json_record(json::Tag<AiRepairReport>);
const json::Record<ExtensionRepairResult>& json_record(json::Tag<ExtensionRepairResult>);

}  // namespace zarn::app::records
