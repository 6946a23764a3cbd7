/*
 * Cross-checks three descriptions of each block: its Blockly definition, its generator rule and,
 * under schema 2, its manifest metadata. Both documents are reduced to tables keyed by block type,
 * holding a shape or kind plus the parameter names split into fields, value inputs and statement
 * inputs. Each manifest block found in both tables is then compared by set differences, and every
 * disagreement becomes an error check in the caller's report. A passed check is added only when
 * the comparison raised no error. If a document can't be read or a table can't be built, the
 * report stays untouched.
 */
#include "app/quality/block_packages/parameter_contract.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/quality/block_packages/block_documents.hpp"
#include "app/quality/block_packages/block_findings.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/members.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;

// What one Blockly definition contributes: the shape derived by connection_shape and the argument
// names from its args lists.
struct Definition {
    std::string shape;
    PlaceholderNames names;
};

// What one generator rule contributes: its declared kind and the placeholder names gathered from
// all its templates.
struct Rule {
    std::string kind;
    PlaceholderNames names;
};

// Pairs the word used in messages with a pointer to the matching set member, so one loop can
// compare the same category in two different PlaceholderNames objects.
struct Category {
    std::string_view word;
    TypeSet PlaceholderNames::*set;
};

// The order here is the order in which findings appear in the report.
constexpr std::array<Category, 3> k_categories{{{"field", &PlaceholderNames::fields},
                                                {"value input", &PlaceholderNames::values},
                                                {"statement input", &PlaceholderNames::statements}}};

// Only the presence of a connection key counts, since Blockly writes "previousStatement": null for
// an untyped connection. An output together with either statement connection, or no connection at
// all, gives "unknown", which check_block reports as ambiguous. For example, previous without next
// is "terminal", and next without previous is "hat".
std::string connection_shape(const json::Object& definition) {
    const bool output = definition.find("output") != nullptr;
    const bool previous = definition.find("previousStatement") != nullptr;
    const bool next = definition.find("nextStatement") != nullptr;
    if (output) {
        return previous || next ? "unknown" : "value";
    }
    if (previous && next) {
        return "statement";
    }
    return previous ? "terminal" : next ? "hat" : "unknown";
}

// A definition's argument names; none on a malformed argument list.
std::optional<PlaceholderNames> argument_names(const json::Object& definition) {
    PlaceholderNames names;
    for (const std::string_view key : sorted_keys(definition)) {
        // Accepts "args" followed by digits only, such as "args0" or "args12". The length test is
        // needed because all_of is true for an empty range, so a bare "args" would otherwise pass.
        if (!key.starts_with("args") || key.size() == 4 ||
            !std::all_of(key.begin() + 4, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const json::Value& list = *definition.find(key);
        if (list.kind() != json::Kind::array) {
            return std::nullopt;
        }
        for (const json::Value& argument : list.as_array()) {
            if (argument.kind() != json::Kind::object) {
                return std::nullopt;
            }
            const std::string* type = json::find_string(argument.as_object(), "type");
            const std::string* name = json::find_string(argument.as_object(), "name");
            const std::string given = name != nullptr ? *name : "";
            TypeSet* set = nullptr;
            // Arguments of other types leave the set null and are ignored. A field without a name
            // is ignored too, while a nameless input still has a set and so must face the
            // identifier check below.
            if (type != nullptr && type->starts_with("field_")) {
                set = given.empty() ? nullptr : &names.fields;
            } else if (type != nullptr && (*type == "input_value" || *type == "input_statement")) {
                set = *type == "input_value" ? &names.values : &names.statements;
            }
            // A name must be unique within its category across all args lists of the block,
            // because they share one PlaceholderNames. A field and an input may carry the same
            // name here.
            if (set != nullptr && (!is_c_identifier(given) || !set->insert(given).second)) {
                return std::nullopt;
            }
        }
    }
    return names;
}

// Builds the table by block type, or nothing if the document fails its own check or one definition
// has malformed arguments. One bad definition drops the whole table, so no block is compared
// against partial data.
std::optional<std::map<std::string, Definition>> definitions_table(std::string_view text) {
    if (!check_block_definitions(text)) {
        return std::nullopt;
    }
    // The unchecked value() and as_object() calls from here on rest on check_block_definitions
    // having accepted the same text.
    const json::Value document = parse_strict_json(text).value();
    json::Array single;
    // Three layouts end in one list: a bare array, an object with a "blocks" array, or a single
    // definition, which is wrapped in the local array. The pointer refers into document or single,
    // so both must outlive the loop.
    const json::Array* list = &single;
    if (document.kind() == json::Kind::array) {
        list = &document.as_array();
    } else if (const json::Value* blocks = document.as_object().find("blocks");
               blocks != nullptr && blocks->kind() == json::Kind::array) {
        list = &blocks->as_array();
    } else {
        single.push_back(document);
    }
    std::map<std::string, Definition> table;
    for (const json::Value& item : *list) {
        const json::Object& definition = item.as_object();
        std::optional<PlaceholderNames> names = argument_names(definition);
        if (!names) {
            return std::nullopt;
        }
        const std::string* type = json::find_string(definition, "type");
        table[type != nullptr ? *type : ""] = Definition{connection_shape(definition), std::move(*names)};
    }
    return table;
}

// Like definitions_table, all or nothing: one template that check_generator_templates refuses
// discards the rules of every block.
std::optional<std::map<std::string, Rule>> rules_table(std::string_view text) {
    if (!check_generator_document(text)) {
        return std::nullopt;
    }
    const json::Value document = parse_strict_json(text).value();
    // Dereferencing "rules" without a null test relies on check_generator_document having passed.
    const json::Array& rules = document.as_object().find("rules")->as_array();
    std::map<std::string, Rule> table;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const json::Object& rule = rules[index].as_object();
        Rule entry{json::string_or(rule, "kind", ""), {}};
        const std::string* code = json::find_string(rule, "template");
        // The main template and the section entries below all add to the same entry.names, so a
        // placeholder used only in "setup" is compared just like one in the template. The label
        // tells which template is meant, by rule index.
        if (!check_generator_templates(code != nullptr ? *code : "",
                                       fmt::format("zarn-generator rule {}.template", index), entry.names)) {
            return std::nullopt;
        }
        for (const std::string_view section : {"includes", "declarations", "setup"}) {
            const json::Value* entries = rule.find(section);
            if (entries == nullptr || entries->kind() != json::Kind::object) {
                continue;
            }
            for (const std::string_view key : sorted_keys(entries->as_object())) {
                const std::string* value = json::find_string(entries->as_object(), key);
                if (value == nullptr ||
                    !check_generator_templates(
                        *value, fmt::format("zarn-generator rule {}.{}.{}", index, section, key),
                        entry.names)) {
                    return std::nullopt;
                }
            }
        }
        const std::string* type = json::find_string(rule, "type");
        table[type != nullptr ? *type : ""] = std::move(entry);
    }
    return table;
}

// Gives the names not in known, in set order. set_difference needs both ranges sorted the same
// way, which two TypeSet objects provide; an unsorted container here would give wrong results.
std::vector<std::string> missing_from(const TypeSet& names, const TypeSet& known) {
    std::vector<std::string> missing;
    std::set_difference(names.begin(), names.end(), known.begin(), known.end(), std::back_inserter(missing));
    return missing;
}

std::string joined(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

// The metadata names of a schema 2 block, or the text of its "invalid-v2-parameter-contract" check.
std::expected<PlaceholderNames, std::string> metadata_names(const records::BlockManifestEntry& block,
                                                            std::size_t index) {
    PlaceholderNames names;
    for (std::size_t j = 0; j < block.fields.size(); ++j) {
        const std::string* name = block.fields[j].kind() == json::Kind::object
                                      ? json::find_string(block.fields[j].as_object(), "name")
                                      : nullptr;
        if (name == nullptr || !is_c_identifier(*name) || !names.fields.insert(*name).second) {
            return std::unexpected(
                fmt::format("blocks[{}].fields.{} has an invalid or duplicate name.", index, j));
        }
    }
    // Value and statement inputs share this one set for the duplicate test, so a value input "A"
    // and a statement input "A" clash although they end up in different result sets.
    TypeSet inputs;
    for (std::size_t j = 0; j < block.inputs.size(); ++j) {
        const json::Object* input =
            block.inputs[j].kind() == json::Kind::object ? &block.inputs[j].as_object() : nullptr;
        const std::string* name = input != nullptr ? json::find_string(*input, "name") : nullptr;
        if (name == nullptr || !is_c_identifier(*name) || !inputs.insert(*name).second) {
            return std::unexpected(
                fmt::format("blocks[{}].inputs.{} has an invalid or duplicate name.", index, j));
        }
        const std::string* kind = json::find_string(*input, "kind");
        // The comparison is exact, so "Value" with a capital is refused.
        if (kind == nullptr || (*kind != "value" && *kind != "statement")) {
            return std::unexpected(fmt::format("blocks[{}].inputs.{} has an invalid kind.", index, j));
        }
        (*kind == "value" ? names.values : names.statements).insert(*name);
    }
    return names;
}

// Adds one error per disagreement and keeps going, so a block can collect several. The first
// comparisons apply to every schema; those against metadata names run for schema 2 only.
void check_block(const records::BlockPackageManifest& manifest, std::size_t index,
                 const Definition& definition, const Rule& rule, records::PackageQualityReport& report) {
    const records::BlockManifestEntry& block = manifest.blocks[index];
    const std::string& type = block.type;
    // The metadata kind takes precedence over the definition's shape when choosing the generator
    // kind. Only "value" asks for "expression"; "terminal", "hat" and even "unknown" ask for
    // "statement".
    const std::string shape = block.kind ? *block.kind : definition.shape;
    const std::string_view expected_kind = shape == "value" ? "expression" : "statement";
    if (rule.kind != expected_kind) {
        push_quality_check_owned(
            report, "generator-kind-mismatch", "error",
            fmt::format("Block '{}' is '{}' in {} but its generator kind is '{}'.", type, shape,
                        block.kind ? "metadata" : "Blockly definition", rule.kind));
    }
    // An ambiguous shape is reported by itself, without also comparing it to the metadata kind,
    // which would yield a second finding for the same cause.
    if (definition.shape == "unknown") {
        push_quality_check_owned(report, "block-shape-mismatch", "error",
                                 fmt::format("Block '{}' has an ambiguous Blockly connection shape.", type));
    } else if (block.kind && *block.kind != definition.shape) {
        push_quality_check_owned(
            report, "block-shape-mismatch", "error",
            fmt::format("Block '{}' is '{}' metadata but its Blockly connection shape is '{}'.", type,
                        *block.kind, definition.shape));
    }
    for (const Category& category : k_categories) {
        // Checked in one direction only: a template may leave a declared argument unused, but may
        // not name one the definition lacks.
        if (const auto undeclared = missing_from(rule.names.*category.set, definition.names.*category.set);
            !undeclared.empty()) {
            push_quality_check_owned(report, "generator-placeholder-mismatch", "error",
                                     fmt::format("Block '{}' generator references undeclared {} name(s): {}.",
                                                 type, category.word, joined(undeclared)));
        }
    }
    if (manifest.schema_version != 2) {
        return;
    }
    const auto metadata = metadata_names(block, index);
    if (!metadata) {
        push_quality_check_owned(report, "invalid-v2-parameter-contract", "error", metadata.error());
        // Without a complete set of metadata names, the comparisons below would report mismatches
        // that merely follow from this error.
        return;
    }
    for (const Category& category : k_categories) {
        // Both directions count here. With metadata {PIN} and a definition {MODE, PIN}, the first
        // list is empty and the second is [MODE], which is enough for an error.
        const auto metadata_only = missing_from((*metadata).*category.set, definition.names.*category.set);
        const auto definition_only = missing_from(definition.names.*category.set, (*metadata).*category.set);
        if (!metadata_only.empty() || !definition_only.empty()) {
            push_quality_check_owned(
                report, "block-definition-parameter-mismatch", "error",
                fmt::format("Block '{}' {} metadata/definition mismatch (metadata only: [{}], definition "
                            "only: [{}]).",
                            type, category.word, joined(metadata_only), joined(definition_only)));
        }
    }
    for (const Category& category : k_categories) {
        if (const auto absent = missing_from(rule.names.*category.set, (*metadata).*category.set);
            !absent.empty()) {
            push_quality_check_owned(
                report, "generator-metadata-parameter-mismatch", "error",
                fmt::format("Block '{}' generator references {} name(s) absent from v2 metadata: {}.", type,
                            category.word, joined(absent)));
        }
    }
}

}  // namespace

void check_parameter_contract_consistency(const records::BlockPackageManifest& manifest,
                                          const stdfs::path& blocks_path, const stdfs::path& generator_path,
                                          records::PackageQualityReport& report) {
    const Result<std::string> blocks_text =
        read_package_document(blocks_path, k_max_declarative_document_bytes);
    const Result<std::string> generator_text =
        read_package_document(generator_path, k_max_declarative_document_bytes);
    // Silent by contract: the header leaves unreadable or malformed documents to the block catalog
    // checks.
    if (!blocks_text || !generator_text) {
        return;
    }
    const auto definitions = definitions_table(*blocks_text);
    const auto rules = definitions ? rules_table(*generator_text) : std::nullopt;
    if (!definitions || !rules) {
        return;
    }
    // The report may already hold errors from earlier checks. Comparing the count before and after
    // the loop lets those stand without suppressing the passed check.
    const std::uint64_t errors_before = count_error_checks(report);
    for (std::size_t index = 0; index < manifest.blocks.size(); ++index) {
        const auto definition = definitions->find(manifest.blocks[index].type);
        const auto rule = rules->find(manifest.blocks[index].type);
        // A block type absent from either table is skipped without a finding, as there is nothing
        // to compare.
        if (definition != definitions->end() && rule != rules->end()) {
            check_block(manifest, index, definition->second, rule->second, report);
        }
    }
    if (count_error_checks(report) == errors_before) {
        push_quality_check(
            report, "parameter-contract-consistency", "passed",
            "Blockly arguments, v2 metadata, generator placeholders, and connection shapes agree.");
    }
}

}  // namespace zarn::app::quality
