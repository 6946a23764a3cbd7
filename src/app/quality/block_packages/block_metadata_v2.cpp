/*
 * Checks one version 2 block of a package manifest and hands every problem it meets to a findings
 * list instead of stopping at the first. One short-lived object holds the block, its context
 * string and the name sets, and runs the checks in a fixed order. Field names, input names and
 * include headers are gathered by the early checks; the hardware, generation and constraint checks
 * then use them to resolve references. Messages carry the context, extended by a path such as
 * ".fields[2]" for unknown members, so a finding can be traced to its entry.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/observation/resource_claims/resource_claims.hpp"
#include "app/quality/block_packages/block_manifest.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "base/json/members.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
using NameSet = std::set<std::string, std::less<>>;

// A null pointer (member absent) and a value that is not a string both give false, so callers can
// pass the result of find() directly. The kind test must come before as_string().
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& values, const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string &&
           std::find(values.begin(), values.end(), value->as_string()) != values.end();
}

// The tables here hold the accepted spellings, compared exactly, so "Value" does not match
// "value". When adding an entry, raise the array size with it: a size larger than the list would
// leave empty views at the end, and an empty string would then be accepted.
constexpr std::array<std::string_view, 4> k_block_kinds{"statement", "value", "hat", "terminal"};
constexpr std::array<std::string_view, 2> k_input_kinds{"value", "statement"};
// Sections are where an emission goes, not the block's shape: "statement" and "expression" occur
// in both vocabularies, but the shape "event" is not a section.
constexpr std::array<std::string_view, 6> k_emission_sections{"include", "global",    "setup",
                                                              "loop",    "statement", "expression"};
constexpr std::array<std::string_view, 13> k_resource_kinds{
    "gpio",      "adc",     "pwm",        "i2c",   "spi", "uart", "timer",
    "interrupt", "network", "filesystem", "flash", "ram", "other"};
constexpr std::array<std::string_view, 4> k_access_values{"read", "write", "read-write", "reserve"};
constexpr std::array<std::string_view, 3> k_sharing_values{"exclusive", "shared", "board-defined"};
// Shared by constraints and errors, so a new severity becomes valid for both.
constexpr std::array<std::string_view, 3> k_severities{"info", "warning", "error"};
constexpr std::array<std::string_view, 8> k_operators{
    "equals", "not-equals", "one-of", "range", "matches", "requires", "conflicts-with", "board-capability"};

// One block's validation: the block, its context and the name sets built on the way.
class BlockValidation {
public:
    // Keeps references and a view, not copies, of its arguments, so all of them must outlive the
    // object.
    BlockValidation(const stdfs::path& root, const records::BlockManifestEntry& block, const NameSet& headers,
                    std::string_view context, BlockFindings& findings)
        : m_root(root), m_block(block), m_headers(headers), m_context(context), m_findings(findings) {}

    // The order matters. Fields and inputs must come before hardware and constraints, which look
    // names up in the sets those two fill, and dependencies must come before generation, which
    // looks up headers. Moved earlier, the later checks would report valid references as unknown.
    // Run it once per object: on a second run each name would already be in its set and count as a
    // duplicate.
    void run() {
        check_category_and_kind();
        check_fields();
        check_inputs();
        check_semantics();
        check_output();
        check_dependencies();
        check_hardware();
        check_generation();
        check_constraints();
        check_examples();
        check_errors();
    }

private:
    void report(std::string_view text) { push_quality_finding(m_findings, m_context, text); }
    void unknown(const json::Object& object, std::initializer_list<std::string_view> allowed,
                 std::string_view path) {
        // The path is appended straight to the context, so it has to bring its own leading dot, as
        // in ".semantics".
        join_validation_messages(object, allowed, fmt::format("{}{}", m_context, path), m_findings);
    }
    // Adds a well-formed unique name; false when it is not one.
    static bool take_name(const json::Object& object, std::string_view key, NameSet& names) {
        // The tests short-circuit, so a missing or malformed name never enters the set. A second
        // use of a name fails at insert, while the first stays recorded.
        const std::string* name = json::find_string(object, key);
        return name != nullptr && is_c_identifier(*name) && names.insert(*name).second;
    }
    // The view points into the block's own string, or is empty when the manifest gives no kind.
    std::string_view kind() const { return m_block.kind ? std::string_view(*m_block.kind) : ""; }
    std::string_view shape() const {
        // Maps the block kind to the shape that generation must declare. "value" gives
        // "expression" and "hat" gives "event"; "statement", "terminal", an absent kind and an
        // unsupported kind all fall through to "statement".
        return kind() == "value" ? "expression" : kind() == "hat" ? "event" : "statement";
    }

    void check_category_and_kind() {
        // The optional is tested first because the search dereferences it.
        const bool kind_ok = m_block.kind && std::find(k_block_kinds.begin(), k_block_kinds.end(),
                                                       *m_block.kind) != k_block_kinds.end();
        if (!m_block.category || is_blank(*m_block.category) || !kind_ok) {
            report("v2 block requires category and a supported kind");
        }
    }

    void check_fields() {
        for (std::size_t i = 0; i < m_block.fields.size(); ++i) {
            // An entry that is not an object is reported and skipped, since as_object() below
            // needs one; the remaining entries are still checked.
            if (m_block.fields[i].kind() != json::Kind::object) {
                report(fmt::format("field {} must be an object", i));
                continue;
            }
            const json::Object& field = m_block.fields[i].as_object();
            unknown(field, {"name", "kind", "description", "required", "default", "options"},
                    fmt::format(".fields[{}]", i));
            // The name is recorded even when kind or description turns out to be bad, so a later
            // reference to this field does not cause a second, misleading finding.
            const bool named = take_name(field, "name", m_field_names);
            if (!named || !is_non_blank_text(field.find("kind")) ||
                !is_non_blank_text(field.find("description"))) {
                report(fmt::format("field {} requires unique name, kind and description", i));
            }
            // Options are optional; only a present but malformed value is reported.
            if (const json::Value* options = field.find("options");
                options != nullptr && !are_options(*options)) {
                report(fmt::format("field {} options must contain only string label/value pairs", i));
            }
        }
    }

    static bool are_options(const json::Value& options) {
        if (options.kind() != json::Kind::array) {
            return false;
        }
        return std::all_of(options.as_array().begin(), options.as_array().end(), [](const json::Value& item) {
            // With exactly two members, and both label and value found, no other key can be
            // present. {"label": "On", "value": "1"} passes, while adding a third key or using the
            // number 1 as value fails. An empty array passes, because all_of is true for no
            // elements.
            return item.kind() == json::Kind::object && item.as_object().size() == 2 &&
                   json::find_string(item.as_object(), "label") != nullptr &&
                   json::find_string(item.as_object(), "value") != nullptr;
        });
    }

    void check_inputs() {
        for (std::size_t i = 0; i < m_block.inputs.size(); ++i) {
            if (m_block.inputs[i].kind() != json::Kind::object) {
                report(fmt::format("input {} must be an object", i));
                continue;
            }
            const json::Object& input = m_block.inputs[i].as_object();
            unknown(input, {"name", "kind", "description", "required", "check", "default"},
                    fmt::format(".inputs[{}]", i));
            // Inputs have their own set, so a field and an input may share a name; references tell
            // them apart by a "field"/"input" kind or prefix.
            const bool named = take_name(input, "name", m_input_names);
            if (!named || !is_one_of(k_input_kinds, input.find("kind")) ||
                !is_non_blank_text(input.find("description"))) {
                report(fmt::format("input {} requires unique name, kind and description", i));
            }
            // The type check may be absent, a single text or a list of texts. It is reported only
            // when it is present and fits neither form.
            if (const json::Value* check = input.find("check");
                check != nullptr && !is_non_blank_text(check) && !is_unique_text_list(check)) {
                report(fmt::format("input {} check must be a type string or unique type array", i));
            }
        }
    }

    void check_semantics() {
        // Points into the optional held by the block, or is null when semantics is absent, so both
        // cases can go through one test below.
        const json::Value* semantics = m_block.semantics ? &*m_block.semantics : nullptr;
        const bool is_object = semantics != nullptr && semantics->kind() == json::Kind::object;
        if (is_object) {
            unknown(semantics->as_object(), {"purpose", "behavior", "side_effects", "concepts"},
                    ".semantics");
        }
        // The is_object test must stay first, since it protects the as_object() calls after it.
        // All four members are mandatory and share one finding, however many of them are wrong.
        if (!is_object || !is_non_blank_text(semantics->as_object().find("purpose")) ||
            !is_non_blank_text(semantics->as_object().find("behavior")) ||
            !is_unique_text_list(semantics->as_object().find("side_effects")) ||
            !is_unique_text_list(semantics->as_object().find("concepts"))) {
            report("semantics requires purpose, behavior, side_effects and concepts");
        }
    }

    // Returns null both for an absent output and for one that is not an object, so the caller has
    // a single failure case.
    const json::Object* output_object() const {
        return m_block.output && m_block.output->kind() == json::Kind::object ? &m_block.output->as_object()
                                                                              : nullptr;
    }

    void check_output() {
        const json::Object* output = output_object();
        if (output == nullptr) {
            report("output contract is invalid");
        } else {
            unknown(*output, {"connection", "types", "description", "unit", "nullable"}, ".output");
            const std::string* connection = json::find_string(*output, "connection");
            const json::Value* types = output->find("types");
            const bool is_list = types != nullptr && types->kind() == json::Kind::array;
            // Two forms are valid: connection "none" with an empty types array, or "value" with at
            // least one type, each non-blank. So "none" with ["Number"] fails, and so does "value"
            // with []. The null tests run before the dereferences and must keep that order.
            const bool none =
                connection != nullptr && *connection == "none" && is_list && types->as_array().empty();
            const bool value = connection != nullptr && *connection == "value" && is_list &&
                               !types->as_array().empty() &&
                               std::all_of(types->as_array().begin(), types->as_array().end(),
                                           [](const json::Value& type) { return is_non_blank_text(&type); });
            if (!none && !value) {
                report("output contract is invalid");
            }
        }
        // Read again at this level because the earlier variable ends with its branch. It stays
        // null when output is missing, so a value block without output gets two findings: the
        // invalid contract and the missing value.
        const std::string* connection =
            output != nullptr ? json::find_string(*output, "connection") : nullptr;
        // The rule runs one way only: a value block must have the "value" connection, but other
        // kinds are not barred from it here.
        if (kind() == "value" && (connection == nullptr || *connection != "value")) {
            report("value block must return a value");
        }
    }

    void check_dependencies() {
        // Starts from a copy of the package's headers and adds those of the block's dependencies.
        // The package set is const and stays unchanged, so headers declared by one block do not
        // become valid for another.
        m_block_headers = m_headers;
        for (std::size_t i = 0; i < m_block.dependencies.size(); ++i) {
            for (std::string& header : validate_dependency_record(
                     m_block.dependencies[i], fmt::format("{}.dependencies[{}]", m_context, i), m_findings)) {
                m_block_headers.insert(std::move(header));
            }
        }
    }

    void check_hardware() {
        if (!m_block.hardware || m_block.hardware->kind() != json::Kind::object) {
            report("hardware.resources is required");
            return;
        }
        const json::Object& hardware = m_block.hardware->as_object();
        unknown(hardware, {"resources", "boards", "architectures", "notes", "claims"}, ".hardware");
        // Claims are checked before resources, so their problems are still reported when a missing
        // resources array ends the method early. The name sets must already be filled at this
        // point.
        if (const json::Value* claims = hardware.find("claims")) {
            if (std::optional<std::string> fault =
                    observation::validate_resource_templates(*claims, m_field_names, m_input_names)) {
                report(*fault);
            }
        }
        const json::Value* resources = hardware.find("resources");
        // Absent and not an array get the same finding, but an empty array is accepted and simply
        // leaves the loop nothing to do.
        if (resources == nullptr || resources->kind() != json::Kind::array) {
            report("hardware.resources must be an array");
            return;
        }
        for (std::size_t i = 0; i < resources->as_array().size(); ++i) {
            check_resource(resources->as_array()[i], i);
        }
    }

    void check_resource(const json::Value& value, std::size_t i) {
        if (value.kind() != json::Kind::object) {
            report(fmt::format("hardware resource {} must be an object", i));
            return;
        }
        const json::Object& resource = value.as_object();
        unknown(resource,
                {"kind", "id", "source", "access", "sharing", "quantity", "capabilities", "description"},
                fmt::format(".hardware.resources[{}]", i));
        if (!is_one_of(k_resource_kinds, resource.find("kind")) ||
            !is_non_blank_text(resource.find("description"))) {
            report(fmt::format("hardware resource {} has invalid kind or description", i));
        }
        // True only for a string that is not in the given table, so an absent member is not
        // reported.
        const auto string_outside = [&](std::string_view key, const auto& values) {
            const json::Value* member = resource.find(key);
            return member != nullptr && member->kind() == json::Kind::string && !is_one_of(values, member);
        };
        const json::Value* quantity = resource.find("quantity");
        const json::Value* capabilities = resource.find("capabilities");
        // These members are all optional and share one finding. A quantity must be an unsigned
        // integer of at least 1: 1 passes, while 0 or a text such as "2" fails.
        if (string_outside("access", k_access_values) || string_outside("sharing", k_sharing_values) ||
            (quantity != nullptr && !(quantity->kind() == json::Kind::u64 && quantity->as_u64() >= 1)) ||
            (capabilities != nullptr && !is_unique_text_list(capabilities))) {
            report(
                fmt::format("hardware resource {} access, sharing, quantity or capabilities is invalid", i));
        }
        // A source is optional, so a resource without one is finished here.
        const json::Value* source = resource.find("source");
        if (source == nullptr) {
            return;
        }
        if (source->kind() != json::Kind::object) {
            report(fmt::format("hardware resource {} source must be an object", i));
            return;
        }
        const json::Object& from = source->as_object();
        unknown(from, {"kind", "name", "value"}, fmt::format(".hardware.resources[{}].source", i));
        const std::string* kind = json::find_string(from, "kind");
        const std::string* name = json::find_string(from, "name");
        // Each kind has its own need: "field" and "input" need a name declared in the matching
        // set, "fixed" needs a value member of any type, and "board-default" needs nothing more.
        // For example, kind "field" with name "pin" is valid only if the block has a well-formed
        // field called "pin".
        const bool valid = kind != nullptr &&
                           ((*kind == "field" && name != nullptr && m_field_names.contains(*name)) ||
                            (*kind == "input" && name != nullptr && m_input_names.contains(*name)) ||
                            (*kind == "fixed" && from.find("value") != nullptr) || *kind == "board-default");
        if (!valid) {
            report(fmt::format(
                "hardware resource {} source does not reference a declared field/input or fixed value", i));
        }
    }

    void check_generation() {
        if (!m_block.generation || m_block.generation->kind() != json::Kind::object) {
            report("generation contract is required");
            return;
        }
        const json::Object& generation = m_block.generation->as_object();
        unknown(generation, {"language", "shape", "deterministic", "includes", "calls", "emissions", "notes"},
                ".generation");
        const std::string* language = json::find_string(generation, "language");
        const std::string* shape = json::find_string(generation, "shape");
        const json::Value* deterministic = generation.find("deterministic");
        const json::Value* emissions = generation.find("emissions");
        // Kept as a flag because it is needed twice: for the combined test below, and to decide
        // whether emissions may be walked at the end.
        const bool emits = emissions != nullptr && emissions->kind() == json::Kind::array;
        // The local variable hides the method of the same name, hence this->shape(). For a hat
        // block the expected shape is "event", so "statement" is reported, and the message names
        // the expected shape.
        if (language == nullptr || *language != "arduino-cpp" || shape == nullptr ||
            *shape != this->shape() || deterministic == nullptr ||
            deterministic->kind() != json::Kind::boolean || !emits || emissions->as_array().empty()) {
            report(fmt::format(
                "generation requires arduino-cpp, deterministic flag, non-empty emissions and shape '{}'",
                this->shape()));
        }
        for (const std::string_view member : {"includes", "calls", "notes"}) {
            if (const json::Value* list = generation.find(member);
                list != nullptr && !is_unique_text_list(list)) {
                report(fmt::format("generation.{} is invalid", member));
            }
        }
        // Each included header must match an entry of the combined package and block set exactly.
        // Elements that are not strings are passed over, since only text can be looked up.
        if (const json::Value* includes = generation.find("includes");
            includes != nullptr && includes->kind() == json::Kind::array) {
            for (const json::Value& include : includes->as_array()) {
                if (include.kind() == json::Kind::string && !m_block_headers.contains(include.as_string())) {
                    report(
                        fmt::format("generated include '{}' is not declared by package or block dependencies",
                                    include.as_string()));
                }
            }
        }
        // The failure was already reported above; returning here keeps the loop from dereferencing
        // a null or non-array value.
        if (!emits) {
            return;
        }
        for (std::size_t i = 0; i < emissions->as_array().size(); ++i) {
            const json::Value& emission = emissions->as_array()[i];
            if (emission.kind() != json::Kind::object) {
                report(fmt::format("generation emission {} must be an object", i));
                continue;
            }
            unknown(emission.as_object(), {"section", "description", "template"},
                    fmt::format(".generation.emissions[{}]", i));
            if (!is_one_of(k_emission_sections, emission.as_object().find("section")) ||
                !is_non_blank_text(emission.as_object().find("description"))) {
                report(fmt::format("generation emission {} is invalid", i));
            }
        }
    }

    static bool take_identifier(const json::Object& object, std::string_view key, NameSet& names) {
        const std::string* id = json::find_string(object, key);
        // Like the name helper for fields and inputs, but applies the package identifier rule
        // instead of the C identifier rule. Ids that break the rule are not recorded.
        return id != nullptr && is_valid_package_identifier(*id, true) && names.insert(*id).second;
    }

    void check_constraints() {
        // Local to this call, so constraint ids need to be unique only within one block and may
        // equal an example id.
        NameSet ids;
        for (std::size_t i = 0; i < m_block.constraints.size(); ++i) {
            if (m_block.constraints[i].kind() != json::Kind::object) {
                report(fmt::format("constraint {} must be an object", i));
                continue;
            }
            const json::Object& constraint = m_block.constraints[i].as_object();
            unknown(constraint, {"id", "severity", "description", "check", "message", "recovery"},
                    fmt::format(".constraints[{}]", i));
            if (!take_identifier(constraint, "id", ids) ||
                !is_one_of(k_severities, constraint.find("severity")) ||
                !is_non_blank_text(constraint.find("description")) ||
                !is_non_blank_text(constraint.find("message"))) {
                report(fmt::format("constraint {} requires unique id, severity and messages", i));
            }
            // The constraint's machine-readable check is optional; without an object here, the
            // descriptive part is all there is to test.
            const json::Value* check = constraint.find("check");
            if (check == nullptr || check->kind() != json::Kind::object) {
                continue;
            }
            unknown(check->as_object(), {"target", "operator", "value"},
                    fmt::format(".constraints[{}].check", i));
            const std::string* target = json::find_string(check->as_object(), "target");
            if (target == nullptr || is_blank(*target) ||
                !is_one_of(k_operators, check->as_object().find("operator"))) {
                report(fmt::format("constraint {} check target/operator is invalid", i));
            }
            // Both prefixes, "field." and "input.", are six characters long, which is why
            // substr(6) serves both: "field.pin" looks up "pin" among the fields. A new prefix of
            // another length needs its own offset. Targets with neither prefix are not resolved
            // against the sets.
            if (target != nullptr && target->starts_with("field.") &&
                !m_field_names.contains(target->substr(6))) {
                report(fmt::format("constraint {} references unknown field '{}'", i, target->substr(6)));
            } else if (target != nullptr && target->starts_with("input.") &&
                       !m_input_names.contains(target->substr(6))) {
                report(fmt::format("constraint {} references unknown input '{}'", i, target->substr(6)));
            }
        }
    }

    void check_examples() {
        // Unlike constraints and errors, which may be empty, a block needs at least one example.
        if (m_block.examples.empty()) {
            report("v2 requires at least one example");
            return;
        }
        NameSet ids;
        for (std::size_t i = 0; i < m_block.examples.size(); ++i) {
            if (m_block.examples[i].kind() != json::Kind::object) {
                report(fmt::format("example {} must be a structured object", i));
                continue;
            }
            const json::Object& example = m_block.examples[i].as_object();
            unknown(example,
                    {"id", "title", "description", "field_values", "input_values", "project",
                     "generated_code", "expected_code_contains", "expected_behavior", "boards"},
                    fmt::format(".examples[{}]", i));
            if (!take_identifier(example, "id", ids) || !is_non_blank_text(example.find("title")) ||
                !is_non_blank_text(example.find("description")) ||
                !is_non_blank_text(example.find("expected_behavior"))) {
                report(fmt::format("example {} requires unique id, title, description and expected_behavior",
                                   i));
            }
            // Both lists are optional, and each gets its own finding that names the member.
            for (const std::string_view member : {"expected_code_contains", "boards"}) {
                if (const json::Value* list = example.find(member);
                    list != nullptr && !is_unique_text_list(list)) {
                    report(fmt::format("example {} {} must contain unique non-empty strings", i, member));
                }
            }
            for (const std::string_view member : {"project", "generated_code"}) {
                const std::string* path = json::find_string(example, member);
                if (path == nullptr) {
                    continue;
                }
                // The declared path is relative to the package root. No result from the
                // normalization is reported as a path that leaves the package; otherwise the
                // normalized form, not the raw text, is joined to the root and looked up on disk.
                // These lookups are the only file access made directly in this class.
                const std::optional<std::string> relative = engine::libraries::normalize_slashes(*path);
                std::error_code error;
                if (!relative) {
                    report(fmt::format("example {} {} path escapes the package", i, member));
                } else if (!disk::exists(m_root / *relative)) {
                    report(fmt::format("example {} {} file does not exist", i, member));
                }
            }
        }
    }

    static bool is_error_code(const std::string* code) {
        // The empty test must come before front(). The first character must be a capital letter,
        // and the rest capitals, digits or underscores: "PIN_2" passes, while "2PIN", "_PIN" and
        // "Pin" fail.
        return code != nullptr && !code->empty() && code->front() >= 'A' && code->front() <= 'Z' &&
               std::all_of(code->begin(), code->end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
               });
    }

    void check_errors() {
        NameSet codes;
        for (std::size_t i = 0; i < m_block.errors.size(); ++i) {
            if (m_block.errors[i].kind() != json::Kind::object) {
                report(fmt::format("error {} must be an object", i));
                continue;
            }
            const json::Object& error = m_block.errors[i].as_object();
            unknown(error, {"code", "severity", "message", "cause", "recovery"},
                    fmt::format(".errors[{}]", i));
            const std::string* code = json::find_string(error, "code");
            // The format test comes first because it also rejects null, which makes the
            // dereference in insert valid. A well-formed code is recorded even if another member
            // of the entry is bad, so a later entry with the same code still counts as a
            // duplicate.
            if (!is_error_code(code) || !codes.insert(*code).second ||
                !is_one_of(k_severities, error.find("severity")) ||
                !is_non_blank_text(error.find("message")) || !is_non_blank_text(error.find("cause")) ||
                !is_non_blank_text(error.find("recovery"))) {
                report(
                    fmt::format("error {} requires unique code, severity, message, cause and recovery", i));
            }
        }
    }

    const stdfs::path& m_root;
    const records::BlockManifestEntry& m_block;
    const NameSet& m_headers;
    // Prefix for all findings of this block. It is a view, so the text behind it must stay alive
    // until run() returns.
    std::string_view m_context;
    BlockFindings& m_findings;
    // Filled by the field check and the input check respectively, then only read. They hold just
    // the well-formed names, so a reference to a malformed name is reported too.
    NameSet m_field_names;
    NameSet m_input_names;
    // Package headers plus those from the block's dependencies; empty until the dependency check
    // has run.
    NameSet m_block_headers;
};

}  // namespace

// Findings are delivered through the last parameter, with no return value. The validation object
// is a temporary that ends with this statement, so its references and view to the arguments do not
// outlive the call, and each block starts with empty name sets.
void validate_v2_block_metadata(const stdfs::path& package_root, const records::BlockManifestEntry& block,
                                const NameSet& declared_headers, std::string_view context,
                                BlockFindings& findings) {
    BlockValidation(package_root, block, declared_headers, context, findings).run();
}

}  // namespace zarn::app::quality
