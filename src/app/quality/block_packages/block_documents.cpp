/*
 * Reads package files under a size cap and checks the two declarative JSON documents, handing back
 * either the set of block types or the first fault as an error. Both document checks go from size
 * limit to strict parse to shape, and a type set filled along the way exposes duplicates. For
 * generator rules the work descends from document to rule to section, while byte counts travel
 * back up so that one loop enforces the aggregate limit. Template text goes through
 * `check_template_placeholders`, which shares its scanner with the function that collects
 * placeholder names. Nothing is kept between calls.
 */
#include "app/quality/block_packages/block_documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "app/quality/block_packages/block_findings.hpp"
#include "app/quality/block_packages/declarative_limits.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::quality {

namespace disk = platform::fs::disk;

namespace {

// Applies to a rule's template and to each section value alike. The aggregate limit is the tighter
// one for large documents: 24 full templates of 16384 bytes come to exactly 393216 bytes and still
// pass, and one more byte fails.
constexpr std::size_t k_max_template_bytes = 16384;
constexpr std::size_t k_max_aggregate_template_bytes = 384 * 1024;
constexpr std::size_t k_max_blocks = 256;
constexpr std::size_t k_max_rules = 128;
constexpr std::size_t k_max_section_entries = 16;
constexpr std::size_t k_max_section_key_bytes = 96;

struct Placeholder {
    std::string_view prefix;
    std::string_view name;
};

// Scans the placeholders of a template in order; the first malformed one is the error.
template <class Visit>
Result<void> scan_placeholders(std::string_view text, std::string_view label, Visit visit) {
    // `visit` runs as soon as each placeholder is recognised, so it may already have seen earlier
    // ones when a later one turns out malformed. A visitor that stores anything needs text that
    // was checked beforehand.
    std::size_t at = 0;
    while ((at = text.find("{{", at)) != std::string_view::npos) {
        const std::size_t close = text.find("}}", at + 2);
        if (close == std::string_view::npos) {
            return fail("{} contains an unterminated placeholder.", label);
        }
        // For "{{field:PIN}}" at offset 0 the close is found at 11, so the body is the 9 bytes
        // "field:PIN", the colon sits at 5 and the name is "PIN".
        const std::string_view body = text.substr(at + 2, close - at - 2);
        const std::size_t colon = body.find(':');
        const std::string_view prefix = body.substr(0, colon);
        const std::string_view name = colon == std::string_view::npos ? "" : body.substr(colon + 1);
        // Nothing is trimmed or case-folded, so "{{ field:PIN }}" and "{{Field:PIN}}" are both
        // refused. The identifier test also rejects an empty name and a second colon.
        if (colon == std::string_view::npos ||
            (prefix != "field" && prefix != "value" && prefix != "statement" && prefix != "field_json") ||
            !is_c_identifier(name)) {
            return fail("{} contains an invalid placeholder.", label);
        }
        visit(Placeholder{prefix, name});
        at = close + 2;
    }
    return {};
}

std::size_t count_occurrences(std::string_view text, std::string_view pair) {
    std::size_t count = 0;
    // Advancing by one byte counts overlapping pairs, so "}}}" counts as two. Stepping by two
    // would let a stray brace directly after a placeholder go unnoticed.
    for (std::size_t at = text.find(pair); at != std::string_view::npos; at = text.find(pair, at + 1)) {
        ++count;
    }
    return count;
}

bool is_section_key(std::string_view key) {
    return !key.empty() && key.size() <= k_max_section_key_bytes &&
           std::all_of(key.begin(), key.end(), [](char c) {
               return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_';
           });
}

// A missing value yields false, so callers with an optional member must test for its presence
// first. The bound is exclusive: with 100, the value 99 passes and 100 does not.
bool is_small_unsigned(const json::Value* value, std::uint64_t below) {
    return value != nullptr && value->kind() == json::Kind::u64 && value->as_u64() < below;
}

// The byte length of a rule's section values, or the first fault of the section.
Result<std::size_t> check_section(const json::Value& section, std::string_view rule_label,
                                  std::string_view name) {
    if (section.kind() != json::Kind::object) {
        return fail("{}.{} must be an object.", rule_label, name);
    }
    const json::Object& entries = section.as_object();
    if (entries.size() > k_max_section_entries) {
        return fail("{}.{} contains too many entries.", rule_label, name);
    }
    std::size_t bytes = 0;
    // Sorted order makes the reported fault independent of how the members are ordered in the
    // document. The lookup below can be dereferenced because each key was taken from this same
    // object.
    for (const std::string_view key : sorted_keys(entries)) {
        if (!is_section_key(key)) {
            return fail("{}.{} has an invalid key.", rule_label, name);
        }
        const json::Value& value = *entries.find(key);
        if (value.kind() != json::Kind::string) {
            return fail("{}.{}.{} must be a string.", rule_label, name, key);
        }
        ZARN_TRY(
            check_template_placeholders(value.as_string(), fmt::format("{}.{}.{}", rule_label, name, key)));
        // Only the values count towards the aggregate limit; the keys are bounded by their own
        // length rule.
        bytes += value.as_string().size();
    }
    return bytes;
}

// The byte length of a rule's templates, or the rule's first fault.
Result<std::size_t> check_rule(const json::Value& rule, std::size_t index, TypeSet& types) {
    const std::string label = fmt::format("zarn-generator rule {}", index);
    if (rule.kind() != json::Kind::object) {
        return fail("{} must be an object.", label);
    }
    const json::Object& object = rule.as_object();
    // Unknown members are an error rather than being ignored, so a misspelt "order" or "setup"
    // cannot silently lose its effect. A new rule member has to be added to this list before it
    // can be used.
    for (const json::Member& member : object) {
        constexpr std::array<std::string_view, 7> k_members{"type",     "kind",         "template", "order",
                                                            "includes", "declarations", "setup"};
        if (std::find(k_members.begin(), k_members.end(), member.key) == k_members.end()) {
            return fail("{} contains unsupported fields.", label);
        }
    }
    const std::string* type = json::find_string(object, "type");
    // The insertion stands last in the condition, so only well-formed types enter the set. `types`
    // is shared by all rules of the document, and a failed insertion means an earlier rule already
    // claimed the type.
    if (type == nullptr || !is_valid_block_type(*type) || !types.insert(*type).second) {
        return fail("{} has an invalid or duplicate block type.", label);
    }
    const std::string* kind = json::find_string(object, "kind");
    if (kind == nullptr || (*kind != "expression" && *kind != "statement")) {
        return fail("{} has an invalid kind.", label);
    }
    const std::string* code = json::find_string(object, "template");
    if (code == nullptr) {
        return fail("{} requires a template.", label);
    }
    ZARN_TRY(check_template_placeholders(*code, label + ".template"));
    // The order may be left out, but once present it must be an unsigned integer from 0 to 99; an
    // explicit null is refused as well.
    if (const json::Value* order = object.find("order"); order != nullptr && !is_small_unsigned(order, 100)) {
        return fail("{} has an invalid order.", label);
    }
    // The sum covers the template and all section values: a template of 100 bytes with section
    // values of 20 and 30 bytes returns 150.
    std::size_t bytes = code->size();
    for (const std::string_view name : {"includes", "declarations", "setup"}) {
        if (const json::Value* section = object.find(name)) {
            bytes += ZARN_TRY(check_section(*section, label, name));
        }
    }
    return bytes;
}

}  // namespace

Result<std::string> read_package_document(const std::filesystem::path& path, std::size_t max_bytes) {
    // Non-blocking, so that a pipe in a package folder is refused instead of waited on.
    const platform::fs::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || disk::look(file.get(), status) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    // The status was taken from the open descriptor, not from the path, so the file judged here is
    // the same one that is read below, even if the path is replaced meanwhile.
    if (!S_ISREG(status.st_mode)) {
        return fail("not a regular file");
    }
    std::string text;
    char buffer[65536];
    // The loop also runs when the text has exactly `max_bytes` bytes, because only another read
    // tells a file that ends there from a longer one. The last chunk may overshoot the limit and
    // is cut back below.
    while (text.size() <= max_bytes) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            return fail(platform::fs::SystemError{errno}.text());
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    if (text.size() > max_bytes) {
        // One byte over the limit is enough for the caller's size test. This returns before the
        // UTF-8 check because the cut may split a multi-byte character, which would otherwise be
        // reported as bad encoding instead of excessive size.
        text.resize(max_bytes + 1);
        return text;
    }
    if (!text::is_valid_utf8(text)) {
        return fail("stream did not contain valid UTF-8");
    }
    return text;
}

Result<json::Value> parse_strict_json(std::string_view text) {
    return json::parse(text::strip_utf8_bom(text));
}

Result<TypeSet> check_block_definitions(std::string_view text) {
    if (text.size() > k_max_declarative_document_bytes) {
        return fail("Block definitions exceed the 512 KiB limit.");
    }
    Result<json::Value> document = parse_strict_json(text);
    if (!document) {
        return fail("Block definitions must be strict JSON: {}", document.error().message);
    }
    std::size_t nodes = 0;
    // The whole parsed value is handed over before its shape is examined, including members that
    // the rest of this function never looks at.
    ZARN_TRY(check_declarative_data_limits(*document, "declarative data", 0, nodes));
    const json::Array* list = nullptr;
    // Holds the lone block of a one-object document. It is declared out here because `list` points
    // into it until the function returns.
    json::Array single;
    if (document->kind() == json::Kind::array) {
        list = &document->as_array();
    } else if (document->kind() == json::Kind::object) {
        const json::Object& object = document->as_object();
        const json::Value* blocks = object.find("blocks");
        // A "blocks" member that is not an array does not fail by itself: an object that also has
        // "type" is then taken as a single block.
        if (blocks != nullptr && blocks->kind() == json::Kind::array) {
            list = &blocks->as_array();
        } else if (object.find("type") != nullptr) {
            single.push_back(*document);
            list = &single;
        } else {
            return fail(
                R"(Block definitions must be an array, a {"blocks": [...]} object, or one block object.)");
        }
    } else {
        return fail("Block definitions must be a JSON array or object containing block definitions.");
    }
    if (list->empty() || list->size() > k_max_blocks) {
        return fail("Block definitions must contain between 1 and 256 blocks.");
    }
    TypeSet types;
    for (std::size_t index = 0; index < list->size(); ++index) {
        const json::Value& block = (*list)[index];
        if (block.kind() != json::Kind::object) {
            return fail("Block definition {} must be an object.", index);
        }
        const std::string* type = json::find_string(block.as_object(), "type");
        // The type is the only member examined in a block here. A block without a type, with a
        // malformed one or with one seen earlier ends the check, so a returned set has exactly one
        // entry per block.
        if (type == nullptr || !is_valid_block_type(*type) || !types.insert(*type).second) {
            return fail("Block definition {} has an invalid or duplicate type.", index);
        }
    }
    return types;
}

Result<TypeSet> check_generator_document(std::string_view text) {
    if (text.size() > k_max_declarative_document_bytes) {
        return fail("zarn-generator document exceeds the 512 KiB limit.");
    }
    Result<json::Value> document = parse_strict_json(text);
    if (!document) {
        return fail("zarn-generator must be strict JSON: {}", document.error().message);
    }
    if (document->kind() != json::Kind::object) {
        return fail("zarn-generator root must be an object.");
    }
    const json::Object& root = document->as_object();
    for (const json::Member& member : root) {
        if (member.key != "schema" && member.key != "version" && member.key != "rules") {
            return fail("zarn-generator root contains unsupported fields.");
        }
    }
    const std::string* schema = json::find_string(root, "schema");
    const json::Value* version = root.find("version");
    // The version must be the unsigned integer 1; the string "1" is refused. Schema and version
    // are settled before the rules are examined, so a document of another format gets this error
    // and not one about its rules.
    if (schema == nullptr || *schema != "zarn-generator" || version == nullptr ||
        version->kind() != json::Kind::u64 || version->as_u64() != 1) {
        return fail("Unsupported zarn-generator schema or version.");
    }
    const json::Value* rules = root.find("rules");
    if (rules == nullptr || rules->kind() != json::Kind::array) {
        return fail("zarn-generator rules must be an array.");
    }
    if (rules->as_array().empty() || rules->as_array().size() > k_max_rules) {
        return fail("zarn-generator rules must contain between 1 and 128 rules.");
    }
    TypeSet types;
    std::size_t aggregate = 0;
    for (std::size_t index = 0; index < rules->as_array().size(); ++index) {
        // A rule contributes at most 49 strings of 16384 bytes, its template and three sections of
        // 16 values, which is 802816 bytes. Testing after every rule therefore keeps the sum small
        // and stops at the first rule that crosses the limit.
        aggregate += ZARN_TRY(check_rule(rules->as_array()[index], index, types));
        if (aggregate > k_max_aggregate_template_bytes) {
            return fail("zarn-generator templates exceed the 384 KiB aggregate limit.");
        }
    }
    return types;
}

Result<void> check_template_placeholders(std::string_view text, std::string_view label) {
    if (text.empty() || text.size() > k_max_template_bytes || text.find('\0') != std::string_view::npos) {
        return fail("{} must be a non-empty bounded string.", label);
    }
    // The visitor does nothing because only the verdict matters here. Passing proves that each
    // "{{" is closed and well formed, but says nothing about a "}}" without an opening.
    ZARN_TRY(scan_placeholders(text, label, [](const Placeholder&) {}));
    // Catches the leftover closings: "{{field:A}} }}" has one opening and two closings and fails.
    // Plain code ending in "}}" fails too, so nested closing braces in a template need a space or
    // line break between them.
    if (text.find("}}") != std::string_view::npos &&
        count_occurrences(text, "}}") != count_occurrences(text, "{{")) {
        return fail("{} contains an unmatched placeholder.", label);
    }
    return {};
}

Result<void> check_generator_templates(std::string_view text, std::string_view label,
                                       PlaceholderNames& names) {
    // The full check comes first so that a bad template adds nothing to `names`; the scan below
    // then meets only well-formed placeholders.
    ZARN_TRY(check_template_placeholders(text, label));
    return scan_placeholders(text, label, [&](const Placeholder& placeholder) {
        // The scanner admits four prefixes, so the last branch can only be "field" or
        // "field_json". Names are copied into the sets, repeats collapse, and the sets may gather
        // names over several templates.
        TypeSet& set = placeholder.prefix == "value"       ? names.values
                       : placeholder.prefix == "statement" ? names.statements
                                                           : names.fields;
        set.emplace(placeholder.name);
    });
}

}  // namespace zarn::app::quality
