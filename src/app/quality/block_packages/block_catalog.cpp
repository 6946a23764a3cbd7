/*
 * Checks a block package's manifest against itself and against the files it points to, and writes
 * every outcome into one quality report. The manifest is loaded first, then its entrypoints are
 * discovered, and the findings of both steps are carried over to the report. Without a manifest or
 * without blocks the work ends there, because later steps compare everything with the set of
 * declared block types. That set is matched in turn with the toolbox, the JSON block definitions
 * and the generator rules. A problem in one document does not keep the others from being checked,
 * so one run can report several causes.
 */
#include "app/quality/block_packages/block_catalog.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/quality/block_packages/block_documents.hpp"
#include "app/quality/block_packages/block_entrypoints.hpp"
#include "app/quality/block_packages/block_manifest.hpp"
#include "app/quality/block_packages/block_toolbox.hpp"
#include "app/quality/block_packages/parameter_contract.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/members.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
using records::PackageQualityReport;

// Findings with these codes count as errors in the report whatever status they came with.
constexpr std::array<std::string_view, 8> k_promoted_codes{
    "id-mismatch",       "missing-blocks",    "missing-toolbox",      "invalid-manifest",
    "unsafe-entrypoint", "missing-generator", "duplicate-block-type", "missing-block-catalog"};

// Translates loader findings into report checks. The code is looked at before the status, so a
// promoted code marked "info" still becomes an error, while any other "info" is raised to a
// warning.
void take_over_findings(const BlockFindings& findings, PackageQualityReport& report) {
    for (const BlockPackageFinding& finding : findings) {
        std::string_view status;
        if (std::find(k_promoted_codes.begin(), k_promoted_codes.end(), finding.code) !=
            k_promoted_codes.end()) {
            status = "error";
        } else if (finding.status == "warning" || finding.status == "info") {
            status = "warning";
        } else if (finding.status == "error") {
            status = "error";
        } else {
            // A finding with any other status, such as "passed", leaves no trace in the report
            // unless its code is promoted.
            continue;
        }
        push_quality_check(report, finding.code, status, finding.message);
    }
}

// Checks the fields of one block. The set of names starts empty for each block, so two blocks may
// use the same field name, but one block may not use it twice.
void check_fields(const records::BlockManifestEntry& block, PackageQualityReport& report) {
    TypeSet names;
    for (const json::Value& value : block.fields) {
        if (value.kind() != json::Kind::object) {
            push_quality_check_owned(report, "invalid-block-field", "error",
                                     fmt::format("Block '{}' contains a non-object field.", block.type));
            continue;
        }
        const json::Object& field = value.as_object();
        const std::string* given = json::find_string(field, "name");
        // When no name is found, empty text goes through the identifier test, and the message then
        // shows a pair of empty quotes.
        const std::string name = given != nullptr ? *given : "";
        // The name is stored only after it passes the identifier test. There is no skip after this
        // finding, so a dropdown with a bad name still has its options checked and can add a
        // second finding.
        if (!is_c_identifier(name) || !names.insert(name).second) {
            push_quality_check_owned(
                report, "invalid-block-field", "error",
                fmt::format("Block '{}' has an invalid or duplicate field name '{}'.", block.type, name));
        }
        const std::string* kind = json::find_string(field, "kind");
        if (kind == nullptr || *kind != "dropdown") {
            continue;
        }
        const json::Value* options = field.find("options");
        // An absent, non-array or empty list ends the work on this field, since a default could
        // not be compared with anything.
        if (options == nullptr || options->kind() != json::Kind::array || options->as_array().empty()) {
            push_quality_check_owned(
                report, "invalid-dropdown-field", "error",
                fmt::format("Dropdown field '{}.{}' requires non-empty options.", block.type, name));
            continue;
        }
        // The default is optional. When given, it must equal the "value" member of at least one
        // option: with options "a" and "b", a default of "c" is reported. Whole JSON values are
        // compared, not their text, and an option without a "value" member never matches.
        const json::Value* fallback = field.find("default");
        if (fallback != nullptr && std::none_of(options->as_array().begin(), options->as_array().end(),
                                                [&](const json::Value& option) {
                                                    const json::Value* value =
                                                        json::find_member(option, "value");
                                                    return value != nullptr && *value == *fallback;
                                                })) {
            push_quality_check_owned(
                report, "invalid-dropdown-default", "error",
                fmt::format("Dropdown default for '{}.{}' is not present in options.", block.type, name));
        }
    }
}

// Works like the field check, with its own set of names, so an input may share its name with a
// field of the same block.
void check_inputs(const records::BlockManifestEntry& block, PackageQualityReport& report) {
    TypeSet names;
    for (const json::Value& value : block.inputs) {
        if (value.kind() != json::Kind::object) {
            push_quality_check_owned(report, "invalid-block-input", "error",
                                     fmt::format("Block '{}' contains a non-object input.", block.type));
            continue;
        }
        const std::string* given = json::find_string(value.as_object(), "name");
        const std::string name = given != nullptr ? *given : "";
        const std::string* kind = json::find_string(value.as_object(), "kind");
        // The name is stored before the kind is judged. An input with a good name and a bad kind
        // therefore still takes the name, and a later input using it counts as a duplicate.
        const bool joined = is_c_identifier(name) && names.insert(name).second;
        // The kind may be left out; if present it must be "statement" or "value". A bad name and a
        // bad kind give one finding together, not two.
        if (!joined || (kind != nullptr && *kind != "statement" && *kind != "value")) {
            push_quality_check_owned(
                report, "invalid-block-input", "error",
                fmt::format("Block '{}' has an invalid or duplicate input '{}'.", block.type, name));
        }
    }
}

// Checks that each block's kind and output agree, then its fields and inputs. Every block is
// examined, even after errors in earlier ones.
void check_block_semantics(const records::BlockPackageManifest& manifest, PackageQualityReport& report) {
    for (const records::BlockManifestEntry& block : manifest.blocks) {
        // A block without a kind is treated as a statement, so it must not declare an output.
        const std::string kind = block.kind ? *block.kind : "statement";
        if (kind != "hat" && kind != "value" && kind != "statement" && kind != "terminal") {
            push_quality_check_owned(report, "invalid-block-kind", "error",
                                     fmt::format("Block '{}' has unsupported kind '{}'.", block.type, kind));
        }
        bool has_output = false;
        // Schema version 2 describes an output as an object and counts it only when its
        // "connection" is "value". In other versions any output other than null counts, so a plain
        // string is an output there but not in version 2.
        if (manifest.schema_version == 2) {
            const std::string* connection = block.output && block.output->kind() == json::Kind::object
                                                ? json::find_string(block.output->as_object(), "connection")
                                                : nullptr;
            has_output = connection != nullptr && *connection == "value";
        } else {
            has_output = block.output && !block.output->is_null();
        }
        // The rule runs both ways: a value block needs an output and every other kind must not
        // have one. An unsupported kind falls on the second side, so it can be reported for its
        // output as well.
        if (kind == "value" && !has_output) {
            push_quality_check_owned(report, "missing-block-output", "error",
                                     fmt::format("Value block '{}' must declare output.", block.type));
        } else if (kind != "value" && has_output) {
            push_quality_check_owned(
                report, "unexpected-block-output", "error",
                fmt::format("Non-value block '{}' must not declare output.", block.type));
        }
        check_fields(block, report);
        check_inputs(block, report);
    }
}

// Accepts a lone "*" or exactly three parts separated by colons, the last of which may be "*".
// "a:b" fails for having two parts and "a:b:c:d" for having four.
bool is_board_pattern(std::string_view pattern) {
    if (pattern == "*") {
        return true;
    }
    const std::vector<std::string_view> parts = text::split_all(pattern, ':');
    return parts.size() == 3 && is_valid_package_identifier(parts[0], false) &&
           is_valid_package_identifier(parts[1], false) &&
           (parts[2] == "*" || is_valid_package_identifier(parts[2], false));
}

// Writes exactly one check: a warning when nothing is declared, otherwise a pass or a single error
// that lists all the bad selectors.
void check_compatibility(const records::BlockPackageCompatibility& compatibility,
                         PackageQualityReport& report) {
    if (compatibility.boards.empty() && compatibility.architectures.empty()) {
        push_quality_check(
            report, "missing-compatibility", "warning",
            "Declare compatible boards or architectures so incompatible blocks can be filtered.");
        return;
    }
    // The views point into the strings of the manifest, which outlive this call, so nothing is
    // copied before the message is built.
    std::vector<std::string_view> boards;
    std::copy_if(compatibility.boards.begin(), compatibility.boards.end(), std::back_inserter(boards),
                 [](const std::string& pattern) { return !is_board_pattern(pattern); });
    std::vector<std::string_view> architectures;
    std::copy_if(compatibility.architectures.begin(), compatibility.architectures.end(),
                 std::back_inserter(architectures), [](const std::string& architecture) {
                     return architecture != "*" && !is_valid_package_identifier(architecture, false);
                 });
    if (boards.empty() && architectures.empty()) {
        push_quality_check(report, "compatibility", "passed", "Compatibility selectors are well-formed.");
        return;
    }
    // Both lists are always printed, so one without bad entries shows as empty brackets.
    push_quality_check_owned(report, "invalid-compatibility", "error",
                             fmt::format("Invalid board patterns [{}] or architectures [{}].",
                                         fmt::join(boards, ", "), fmt::join(architectures, ", ")));
}

// Case is ignored, so "blocks.JSON" is read as JSON too.
bool has_json_extension(const stdfs::path& path) {
    return text::to_ascii_lowercase(path.extension().string()) == ".json";
}

// The types a document defines after the read and blank checks; none after a check was written.
template <class Check>
std::optional<TypeSet> read_declared_document(const stdfs::path& path, std::string_view noun,
                                              std::string_view unreadable_code, std::string_view empty_code,
                                              std::string_view empty_message, std::string_view invalid_code,
                                              Check check, PackageQualityReport& report) {
    // Reading, the blank test and the content check each stop the function with their own code, so
    // a faulty document gives one finding here and not a chain of them. The caller only has to
    // test for a value.
    Result<std::string> text = read_package_document(path, k_max_declarative_document_bytes);
    if (!text) {
        push_quality_check_owned(report, unreadable_code, "error",
                                 fmt::format("Cannot read {}: {}", noun, text.error().message));
        return std::nullopt;
    }
    if (is_blank(*text)) {
        push_quality_check(report, empty_code, "error", empty_message);
        return std::nullopt;
    }
    Result<TypeSet> types = check(*text);
    if (!types) {
        push_quality_check_owned(report, invalid_code, "error", std::move(types.error().message));
        return std::nullopt;
    }
    return std::move(*types);
}

// The codes and texts for one comparison, so that definitions and generator rules can share the
// same logic. The missing and undeclared texts are openings to which the type names and a full
// stop are added, while the passed text is a complete sentence.
struct Registrations {
    std::string_view missing_code;
    std::string_view missing_text;
    std::string_view passed_code;
    std::string_view passed_text;
    std::string_view undeclared_code;
    std::string_view undeclared_text;
};

// Compares the two sets in both directions. With declared {a, b} and found {b, c}, a is reported
// as missing and c as undeclared.
void compare_registrations(const TypeSet& declared, const TypeSet& found, const Registrations& words,
                           PackageQualityReport& report) {
    std::vector<std::string> missing;
    std::vector<std::string> undeclared;
    // This algorithm needs both ranges sorted in the same order, so TypeSet has to stay an ordered
    // set.
    std::set_difference(declared.begin(), declared.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), declared.begin(), declared.end(),
                        std::back_inserter(undeclared));
    if (!missing.empty()) {
        push_quality_check_owned(report, words.missing_code, "error",
                                 fmt::format("{}{}.", words.missing_text, fmt::join(missing, ", ")));
    } else {
        // The pass speaks only for the declared types. With declared {a} and found {a, c} the
        // report gets this pass and also the error below.
        push_quality_check(report, words.passed_code, "passed", words.passed_text);
    }
    if (!undeclared.empty()) {
        push_quality_check_owned(report, words.undeclared_code, "error",
                                 fmt::format("{}{}.", words.undeclared_text, fmt::join(undeclared, ", ")));
    }
}

}  // namespace

void check_block_catalog(const stdfs::path& package_root, std::string_view expected_id,
                         PackageQualityReport& report) {
    LoadedBlockManifest loaded = load_block_package_manifest(package_root, expected_id);
    // The pointer refers into the loaded manifest, so that object has to live until the end of the
    // function. It is null when loading gave no manifest, and discovery is still run in that case.
    const records::BlockPackageManifest* manifest = loaded.manifest ? &*loaded.manifest : nullptr;
    const DiscoveredBlockEntrypoints found =
        discover_block_entrypoints(package_root, manifest, loaded.findings);
    // The takeover waits until discovery has run, because discovery is handed the same list of
    // findings.
    take_over_findings(loaded.findings, report);
    if (manifest == nullptr) {
        return;
    }
    if (manifest->blocks.empty()) {
        push_quality_check(report, "missing-block-catalog", "error",
                           "zarn-blocks.json must declare every block exposed by the package.");
        return;
    }
    push_quality_check_owned(report, "block-catalog", "passed",
                             fmt::format("{} block type(s) are declared.", manifest->blocks.size()));
    // The report may already hold errors from earlier steps, so the count is compared before and
    // after instead of with zero. With 2 errors before and 2 after, the semantics pass is written;
    // with 3 after, it is not.
    const std::uint64_t errors_before = count_error_checks(report);
    check_block_semantics(*manifest, report);
    if (count_error_checks(report) == errors_before) {
        push_quality_check(report, "block-semantics", "passed",
                           "Block kinds, fields, inputs and outputs are internally consistent.");
    }
    // Compatibility is checked after the count, so a bad selector does not take away the semantics
    // pass.
    check_compatibility(manifest->compatibility, report);
    // Being a set, this keeps a type declared twice only once. The toolbox, the definitions and
    // the generator rules are all measured against it.
    TypeSet declared;
    for (const records::BlockManifestEntry& block : manifest->blocks) {
        declared.insert(block.type);
    }
    if (found.toolbox) {
        check_block_toolbox(*found.toolbox, declared, report);
    }
    // A file with another extension is reported without being opened, and the work goes on to the
    // generator.
    if (found.blocks && !has_json_extension(*found.blocks)) {
        push_quality_check(
            report, "legacy-javascript-disabled", "error",
            "Executable Blockly block definitions are disabled. Use strict JSON block definitions.");
    } else if (found.blocks) {
        // An empty result means the reader has already reported the cause. Comparing anyway would
        // list every declared type as missing on top of it.
        if (auto defined =
                read_declared_document(*found.blocks, "block definitions", "unreadable-blocks-entrypoint",
                                       "empty-blocks-entrypoint", "Block definitions file is empty.",
                                       "invalid-block-definitions", check_block_definitions, report)) {
            compare_registrations(
                declared, *defined,
                {"missing-block-registration", "Missing Blockly registrations: ", "block-registrations",
                 "Every declared block has a JSON definition.", "undeclared-block-definition",
                 "JSON definitions contain undeclared block types: "},
                report);
        }
    }
    // Without a generator there is nothing left to compare, and this line adds no check of its
    // own.
    if (!found.generator) {
        return;
    }
    if (!has_json_extension(*found.generator)) {
        push_quality_check(report, "legacy-javascript-disabled", "error",
                           "Executable Arduino generator JavaScript is disabled. Use zarn-generator JSON.");
        // Leaving here also skips the parameter contract, which needs a JSON generator.
        return;
    }
    // The same read and comparison as for the definitions, with generator codes and wording.
    if (auto rules =
            read_declared_document(*found.generator, "Arduino generator", "unreadable-generator-entrypoint",
                                   "empty-generator-entrypoint", "Arduino generator file is empty.",
                                   "invalid-declarative-generator", check_generator_document, report)) {
        compare_registrations(
            declared, *rules,
            {"missing-generator-registration", "Missing Arduino generators: ", "generator-registrations",
             "Every declared block has a zarn-generator rule.", "undeclared-generator-registration",
             "zarn-generator contains undeclared block types: "},
            report);
    }
    // The contract spans both documents, so it needs both paths. It is given the paths and not the
    // sets read above, and it runs even when those comparisons found errors.
    if (found.blocks) {
        check_parameter_contract_consistency(*manifest, *found.blocks, *found.generator, report);
    }
}

}  // namespace zarn::app::quality
