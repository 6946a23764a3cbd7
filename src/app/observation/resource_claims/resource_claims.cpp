/*
 * Checks two JSON documents, the resource claims of a package and the resource graph of a board,
 * and answers with nothing when they pass or with an error code for the first fault. Both entry
 * points run in the same order: StructuralWalk bounds the size of the document, SchemaCheck then
 * proves its shape, and the last steps compare names across the document. Each stage leans on the
 * one before it, since the name checks read members and kinds without testing them again.
 * SchemaCheck also gathers the template ids and operand names that the claims check needs
 * afterwards.
 */
#include "app/observation/resource_claims/resource_claims.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "base/text/utf8.hpp"

namespace zarn::app::observation {

namespace {

// Limits shared with the board resource graph: declarations come from outside packages.
constexpr std::size_t k_max_nodes = 20000;
// The root is at depth 0, so 17 nested levels pass and the 18th is refused.
constexpr std::size_t k_max_depth = 16;
// Counted in code points for one string, while the next limit counts the bytes of all strings and
// member names together.
constexpr std::size_t k_max_string_code_points = 4096;
constexpr std::size_t k_max_text_bytes = 524288;
constexpr std::size_t k_max_templates = 128;
// Holds for each list in a graph, the inner ones such as aliases and pins included.
constexpr std::size_t k_max_graph_entries = 1024;
constexpr std::size_t k_max_map_entries = 32;
constexpr std::size_t k_max_value_characters = 128;
// 2^53 - 1, the end of the range in which a double holds each integer exactly.
constexpr std::int64_t k_max_safe_integer = 9007199254740991;

// Each byte that is not a UTF-8 continuation starts a code point, so a two-byte letter counts as
// one.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return !text::is_utf8_continuation(c); }));
}

// An object's members in ascending byte order of their names: the first fault met is the same
// whatever order the document wrote them in.
std::vector<std::reference_wrapper<const json::Member>> members_by_name(const json::Object& object) {
    std::vector<std::reference_wrapper<const json::Member>> members(object.begin(), object.end());
    std::ranges::sort(members, {}, [](const json::Member& member) -> std::string_view { return member.key; });
    return members;
}

// The counters add up over the whole walk, so each document needs a new object. It runs ahead of
// the shape check, which can then work on a document of bounded size.
class StructuralWalk {
public:
    std::optional<std::string> walk(const json::Value& value, std::size_t depth) {
        // Tested before going down, so the recursion ends at depth 17 at the latest, however deep
        // the document nests. The 20000th value still passes.
        if (++m_nodes > k_max_nodes || depth > k_max_depth) {
            return "resource.limit";
        }
        switch (value.kind()) {
            case json::Kind::string:
                return count_text(value.as_string());
            case json::Kind::array:
                for (const json::Value& item : value.as_array()) {
                    if (auto fault = walk(item, depth + 1)) {
                        return fault;
                    }
                }
                return std::nullopt;
            case json::Kind::object:
                for (const json::Member& member : members_by_name(value.as_object())) {
                    // These names have a special meaning on JavaScript objects. They are refused
                    // at any depth, before the member's text or value is looked at.
                    if (member.key == "__proto__" || member.key == "prototype" ||
                        member.key == "constructor") {
                        return "resource.unsafe_key";
                    }
                    if (auto fault = count_text(member.key)) {
                        return fault;
                    }
                    if (auto fault = walk(member.value, depth + 1)) {
                        return fault;
                    }
                }
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

private:
    // Both limits are needed: 4096 three-byte characters are 12288 bytes and pass as one string,
    // but the 43rd such string brings the sum to 528384 and exceeds the byte limit.
    std::optional<std::string> count_text(std::string_view text) {
        if (code_points(text) > k_max_string_code_points) {
            return "resource.string_limit";
        }
        m_bytes += text.size();
        return m_bytes > k_max_text_bytes ? std::optional<std::string>("resource.byte_limit") : std::nullopt;
    }

    std::size_t m_nodes = 0;
    std::size_t m_bytes = 0;
};

// A letter or digit, then at most 127 of letters, digits and "_.:/-".
bool is_identifier(std::string_view text) {
    const auto allowed = [](char c) {
        return text::is_ascii_alphanumeric(c) || std::string_view("_.:/-").find(c) != std::string_view::npos;
    };
    return !text.empty() && text.size() <= 128 && text::is_ascii_alphanumeric(text.front()) &&
           std::ranges::all_of(text, allowed);
}

// A missing member arrives as null and counts as no identifier, so callers can pass the result of
// find directly.
bool is_identifier_value(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string && is_identifier(value->as_string());
}

bool is_safe_integer(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::u64:
            return value.as_u64() <= static_cast<std::uint64_t>(k_max_safe_integer);
        case json::Kind::i64:
            return value.as_i64() >= -k_max_safe_integer;
        // A whole number held as a double is accepted: 5.0 passes, 5.5 does not. NaN fails because
        // it is unequal to itself, and infinity passes the first test but not the range.
        case json::Kind::f64:
            return std::trunc(value.as_f64()) == value.as_f64() &&
                   std::fabs(value.as_f64()) <= k_max_safe_integer;
        default:
            return false;
    }
}

// The comparison is exact, letter case included; null and values other than strings match no word.
bool is_one_of(const json::Value* value, std::initializer_list<std::string_view> words) {
    return value != nullptr && value->kind() == json::Kind::string &&
           std::ranges::find(words, value->as_string()) != words.end();
}

// A member name as a JSON pointer token.
std::string pointer_token(std::string_view key) {
    std::string token;
    for (const char c : key) {
        token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return token;
}

// Operands whose name must be declared by the block, collected while the shape is checked.
struct NamedSource {
    // Chooses the set the name is looked up in: true for the declared fields, false for the
    // declared inputs.
    bool field = false;
    std::string name;
};

// The shape check: each step answers whether the value passed; the first failure keeps its JSON
// pointer in `fault`.
class SchemaCheck {
public:
    std::optional<std::string> fault;
    std::vector<std::string> template_ids;
    std::vector<NamedSource> sources;

    // Once members has answered with an object, the required names are known to be there, so the
    // results of find are dereferenced without a test. Two templates with the same id pass here;
    // the caller looks for duplicates.
    bool declaration(const json::Value& value) {
        const json::Object* object = members(value, "", {"version", "coverage", "templates"}, {});
        if (object == nullptr) {
            return false;
        }
        const json::Value& version = *object->find("version");
        const json::Value& templates = *object->find("templates");
        // The order of these tests decides which pointer is reported when several members are
        // wrong. The version must be held as an unsigned integer, so a double equal to 1 is
        // refused.
        if (!require(version.kind() == json::Kind::u64 && version.as_u64() == 1, "/version") ||
            !require(is_one_of(object->find("coverage"), {"full", "partial", "unknown"}), "/coverage") ||
            !require(templates.kind() == json::Kind::array && templates.as_array().size() <= k_max_templates,
                     "/templates")) {
            return false;
        }
        for (std::size_t i = 0; i < templates.as_array().size(); ++i) {
            if (!claim_template(templates.as_array()[i], "/templates/" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }

    // Proves the shape alone. Whether parents, pins and evidence names lead anywhere is settled in
    // validate_board_resources, which relies on all five members having the kinds checked here.
    bool graph(const json::Value& value) {
        const json::Object* object =
            members(value, "", {"version", "coverage", "resources", "routes", "evidence"}, {});
        if (object == nullptr) {
            return false;
        }
        const json::Value& version = *object->find("version");
        return require(version.kind() == json::Kind::u64 && version.as_u64() == 1, "/version") &&
               require(is_one_of(object->find("coverage"), {"full", "partial", "unknown"}), "/coverage") &&
               list(*object->find("resources"), "/resources", 0, &SchemaCheck::resource) &&
               list(*object->find("routes"), "/routes", 0, &SchemaCheck::route) &&
               list(*object->find("evidence"), "/evidence", 0, &SchemaCheck::evidence);
    }

private:
    using Entry = bool (SchemaCheck::*)(const json::Value&, const std::string&);

    // Applies one member function to each entry and extends the path with its index, so the fourth
    // resource is reported under "/resources/3". It stops at the first entry that fails.
    bool list(const json::Value& value, const std::string& path, std::size_t min, Entry entry) {
        if (!require(value.kind() == json::Kind::array && value.as_array().size() >= min &&
                         value.as_array().size() <= k_max_graph_entries,
                     path)) {
            return false;
        }
        for (std::size_t i = 0; i < value.as_array().size(); ++i) {
            if (!(this->*entry)(value.as_array()[i], path + "/" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }

    bool identifier(const json::Value& value, const std::string& path) {
        return require(is_identifier_value(&value), path);
    }

    // An absent list passes. One that is present must be a proper array, so an explicit null is a
    // fault.
    bool optional_ids(const json::Object& object, std::string_view key, const std::string& path) {
        const json::Value* value = object.find(key);
        return value == nullptr || list(*value, path + "/" + std::string(key), 0, &SchemaCheck::identifier);
    }

    bool resource(const json::Value& value, const std::string& path) {
        const json::Object* object =
            members(value, path, {"id", "type", "sharing", "evidence"},
                    {"parent", "aliases", "capabilities", "configurationKeys", "reserved"});
        if (object == nullptr) {
            return false;
        }
        const json::Value* parent = object->find("parent");
        const json::Value* reserved = object->find("reserved");
        // The evidence list must be present but may be empty. The parent is checked as a name
        // here, not as a reference.
        return identifier(*object->find("id"), path + "/id") &&
               identifier(*object->find("type"), path + "/type") &&
               require(is_one_of(object->find("sharing"),
                                 {"shared", "exclusive", "configuration", "address", "selector", "unknown"}),
                       path + "/sharing") &&
               list(*object->find("evidence"), path + "/evidence", 0, &SchemaCheck::identifier) &&
               (parent == nullptr || identifier(*parent, path + "/parent")) &&
               optional_ids(*object, "aliases", path) && optional_ids(*object, "capabilities", path) &&
               optional_ids(*object, "configurationKeys", path) &&
               (reserved == nullptr || require(reserved->kind() == json::Kind::boolean, path + "/reserved"));
    }

    bool route(const json::Value& value, const std::string& path) {
        const json::Object* object = members(value, path, {"id", "resource", "signal", "mode", "pins"}, {});
        if (object == nullptr || !identifier(*object->find("id"), path + "/id") ||
            !identifier(*object->find("resource"), path + "/resource") ||
            !identifier(*object->find("signal"), path + "/signal") ||
            !require(is_one_of(object->find("mode"), {"fixed", "selectable"}), path + "/mode") ||
            !list(*object->find("pins"), path + "/pins", 1, &SchemaCheck::identifier)) {
            return false;
        }
        // The list was already required to hold at least one pin, so a fixed route has exactly
        // one, while a selectable route may have up to 1024. The early return above makes the
        // kinds certain before they are read.
        return require(
            object->find("mode")->as_string() != "fixed" || object->find("pins")->as_array().size() <= 1,
            path + "/pins");
    }

    bool evidence(const json::Value& value, const std::string& path) {
        const json::Object* object = members(value, path, {"id", "source", "confidence"}, {"locator"});
        if (object == nullptr) {
            return false;
        }
        // The minimum counts bytes and the maximum code points. A source needs some text, whereas
        // a locator may be an empty string.
        const auto text_within = [](const json::Value* text, std::size_t min) {
            return text != nullptr && text->kind() == json::Kind::string && text->as_string().size() >= min &&
                   code_points(text->as_string()) <= k_max_string_code_points;
        };
        const json::Value* locator = object->find("locator");
        return identifier(*object->find("id"), path + "/id") &&
               require(text_within(object->find("source"), 1), path + "/source") &&
               (locator == nullptr || require(text_within(locator, 0), path + "/locator")) &&
               require(is_one_of(object->find("confidence"), {"verified", "declared", "unknown"}),
                       path + "/confidence");
    }

    // Hands the condition back so that checks can be chained with && and ||. A later failure does
    // not replace a fault that is already set, so the report names the first one.
    bool require(bool condition, const std::string& path) {
        if (!condition && !fault) {
            fault = path;
        }
        return condition;
    }

    // Answers null, with the fault recorded, unless the value is an object with all required names
    // and none outside the two lists. The fault points at the object and not at the member: a
    // first template without a role gives "/templates/0". The pointer returned leads into the
    // document itself.
    const json::Object* members(const json::Value& value, const std::string& path,
                                std::initializer_list<std::string_view> required,
                                std::initializer_list<std::string_view> optional) {
        if (!require(value.kind() == json::Kind::object, path)) {
            return nullptr;
        }
        const json::Object& object = value.as_object();
        const auto known = [&](const json::Member& member) {
            return std::ranges::find(required, member.key) != required.end() ||
                   std::ranges::find(optional, member.key) != optional.end();
        };
        const bool complete =
            std::ranges::all_of(required, [&](std::string_view key) { return object.find(key) != nullptr; });
        return require(complete && std::ranges::all_of(object, known), path) ? &object : nullptr;
    }

    bool claim_template(const json::Value& value, const std::string& path) {
        const json::Object* object =
            members(value, path, {"id", "role", "resource"},
                    {"owner", "exclusive", "discriminator", "configuration", "signals"});
        // Resource, owner and signals must be operands of type "id", since they name things;
        // discriminator and configuration may be of any of the three types.
        if (object == nullptr || !require(is_identifier_value(object->find("id")), path + "/id") ||
            !require(is_identifier_value(object->find("role")), path + "/role") ||
            !operand(*object->find("resource"), path + "/resource", "id")) {
            return false;
        }
        const json::Value* owner = object->find("owner");
        const json::Value* exclusive = object->find("exclusive");
        const json::Value* discriminator = object->find("discriminator");
        const json::Value* configuration = object->find("configuration");
        const json::Value* signals = object->find("signals");
        if ((owner != nullptr && !operand(*owner, path + "/owner", "id")) ||
            (exclusive != nullptr &&
             !require(exclusive->kind() == json::Kind::boolean, path + "/exclusive")) ||
            (discriminator != nullptr && !operand(*discriminator, path + "/discriminator", {})) ||
            (configuration != nullptr && !operand_map(*configuration, path + "/configuration", {})) ||
            (signals != nullptr && !operand_map(*signals, path + "/signals", "id"))) {
            return false;
        }
        // Reached when the whole template has passed, so the list holds no id of a faulty one.
        template_ids.push_back(object->find("id")->as_string());
        return true;
    }

    bool operand_map(const json::Value& value, const std::string& path, std::string_view value_type) {
        if (!require(value.kind() == json::Kind::object && value.as_object().size() <= k_max_map_entries,
                     path)) {
            return false;
        }
        for (const json::Member& member : value.as_object()) {
            // A bad name is reported at the map, a bad operand at its own entry. Names may contain
            // a slash, hence the escaping: a signal "a/b" in the first template is found under
            // "/templates/0/signals/a~1b".
            if (!require(is_identifier(member.key), path) ||
                !operand(member.value, path + "/" + pointer_token(member.key), value_type)) {
                return false;
            }
        }
        return true;
    }

    // An operand; `value_type`, when given, is the only type it may declare.
    bool operand(const json::Value& value, const std::string& path, std::string_view value_type) {
        const json::Object* object = members(value, path, {"kind", "valueType"}, {"name", "value"});
        if (object == nullptr) {
            return false;
        }
        const json::Value* kind = object->find("kind");
        const json::Value* type = object->find("valueType");
        const json::Value* name = object->find("name");
        const json::Value* fixed = object->find("value");
        // The type is checked before the value because the value is measured against it. A "value"
        // of the wrong type is therefore reported at "/value" even for a field or input, which may
        // not have one at all.
        if (!require(is_one_of(kind, {"fixed", "field", "input"}), path + "/kind") ||
            !require(is_one_of(type, {"id", "integer", "boolean"}) &&
                         (value_type.empty() || type->as_string() == value_type),
                     path + "/valueType") ||
            (name != nullptr && !require(is_identifier_value(name), path + "/name")) ||
            (fixed != nullptr && !require(fixed_value_matches(*fixed, type->as_string()), path + "/value"))) {
            return false;
        }
        // A fixed operand carries a value and no name; a field or input carries a name and no
        // value. So {"kind":"fixed","valueType":"integer","value":5} passes where any type is
        // allowed, and adding a name to it is a fault of the whole operand.
        if (kind->as_string() == "fixed") {
            return require(fixed != nullptr && name == nullptr, path);
        }
        if (!require(name != nullptr && fixed == nullptr, path)) {
            return false;
        }
        // The kind is "field" or "input" at this point, so one flag tells them apart. A name used
        // by several operands is listed once for each.
        sources.push_back({kind->as_string() == "field", name->as_string()});
        return true;
    }

    static bool fixed_value_matches(const json::Value& value, std::string_view type) {
        if (type == "id") {
            return value.kind() == json::Kind::string &&
                   code_points(value.as_string()) <= k_max_value_characters &&
                   is_identifier(value.as_string());
        }
        if (type == "integer") {
            return is_safe_integer(value);
        }
        // The caller has limited the type to three words, so "boolean" is what remains.
        return value.kind() == json::Kind::boolean;
    }
};

}  // namespace

// Answers nothing when the claims are acceptable. Only shape faults carry a JSON pointer, after
// the colon; the other codes stand alone.
std::optional<std::string> validate_resource_templates(const json::Value& claims,
                                                       const DeclaredNames& field_names,
                                                       const DeclaredNames& input_names) {
    if (auto fault = StructuralWalk().walk(claims, 0)) {
        return fault;
    }
    SchemaCheck check;
    if (!check.declaration(claims)) {
        return "resource.claim_schema:" + check.fault.value_or("");
    }
    // Sorting puts equal ids side by side: b, a, b becomes a, b, b, and the neighbouring pair is
    // found. Ids that differ in letter case count as different.
    std::vector<std::string> ids = check.template_ids;
    std::ranges::sort(ids);
    if (std::ranges::adjacent_find(ids) != ids.end()) {
        return "resource.duplicate_claim";
    }
    for (const NamedSource& source : check.sources) {
        // The two sets are not interchangeable: an operand of kind "field" is refused when its
        // name is declared as an input alone.
        if (!(source.field ? field_names : input_names).contains(source.name)) {
            return "resource.undeclared_source";
        }
    }
    return std::nullopt;
}

// The limits and the shape come first because everything below them dereferences find and reads
// kinds untested. Adding a member to the name checks means adding it to SchemaCheck as well.
std::optional<std::string> validate_board_resources(const json::Value& graph) {
    if (auto fault = StructuralWalk().walk(graph, 0)) {
        return fault;
    }
    SchemaCheck check;
    if (!check.graph(graph)) {
        return "resource.schema:" + check.fault.value_or("");
    }
    const json::Array& resources = graph.as_object().find("resources")->as_array();
    // The maps and sets here hold views and pointers into `graph`, and so copy no names; the
    // document must not change while they are in use.
    std::map<std::string_view, const json::Object*> by_id;
    for (const json::Value& resource : resources) {
        by_id.insert_or_assign(resource.as_object().find("id")->as_string(), &resource.as_object());
    }
    std::set<std::string_view> evidence_ids;
    for (const json::Value& evidence : graph.as_object().find("evidence")->as_array()) {
        evidence_ids.insert(evidence.as_object().find("id")->as_string());
    }
    // Equal ids fall together in the map and the set, so fewer entries than array elements means a
    // duplicate. Which of the two the map kept does not matter, as the function ends here.
    if (by_id.size() < resources.size() ||
        evidence_ids.size() < graph.as_object().find("evidence")->as_array().size()) {
        return "resource.duplicate_id";
    }
    // Filled with all the ids before the first alias is tried, so an alias clashes with an id
    // declared further down too. Ids and aliases share one namespace: an alias equal to its own
    // resource's id, or given twice, is ambiguous.
    std::set<std::string_view> names;
    for (const auto& [id, resource] : by_id) {
        names.insert(id);
    }
    for (const json::Value& value : resources) {
        const json::Object& resource = value.as_object();
        if (const json::Value* aliases = resource.find("aliases")) {
            for (const json::Value& alias : aliases->as_array()) {
                if (!names.insert(alias.as_string()).second) {
                    return "resource.ambiguous_alias";
                }
            }
        }
        for (const json::Value& evidence : resource.find("evidence")->as_array()) {
            if (!evidence_ids.contains(evidence.as_string())) {
                return "resource.evidence_reference";
            }
        }
        // Starts with the resource's own id, so one that is its own parent is caught at the first
        // step.
        std::set<std::string_view> visited{resource.find("id")->as_string()};
        // Climbs until a resource has no parent. An unknown parent and a loop give the same code:
        // with A under B, B under C and C under B, the climb from A meets B a second time and
        // stops. Parents are looked up by id, so an alias does not serve. A single chain of 1024
        // resources costs 523776 steps in all, which the entry limit keeps bounded.
        for (const json::Object* current = &resource; const json::Value* parent = current->find("parent");) {
            const auto found = by_id.find(parent->as_string());
            if (found == by_id.end() || !visited.insert(parent->as_string()).second) {
                return "resource.parent";
            }
            current = found->second;
        }
    }
    std::set<std::string_view> route_ids;
    // One resource may have one route for each signal: a second route for the same pair is
    // refused, while the same signal on another resource is fine.
    std::set<std::pair<std::string_view, std::string_view>> signals;
    for (const json::Value& value : graph.as_object().find("routes")->as_array()) {
        const json::Object& route = value.as_object();
        const std::string_view resource = route.find("resource")->as_string();
        const json::Array& pins = route.find("pins")->as_array();
        // Four rules share one code: the route id is new, the pair is new, the resource exists,
        // and each pin is the id of a resource. Pins are not matched against aliases.
        if (!route_ids.insert(route.find("id")->as_string()).second ||
            !signals.emplace(resource, route.find("signal")->as_string()).second ||
            !by_id.contains(resource) || !std::ranges::all_of(pins, [&](const json::Value& pin) {
                return by_id.contains(pin.as_string());
            })) {
            return "resource.route";
        }
    }
    return std::nullopt;
}

}  // namespace zarn::app::observation
