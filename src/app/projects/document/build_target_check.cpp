/*
 * Checks a project's build target against the board, package id and options saved beside it.
 * Starting from a document, the target is written out as sorted text and passed on with the saved
 * fields as text. Both JSON texts are then parsed, the plain fields compared, and last the FQBN,
 * so an FQBN mismatch is reported only when the other fields already agree.
 */
#include "app/projects/document/build_target_check.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "app/projects/state_documents/build_target.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/fqbn/written_fqbn.hpp"

namespace zarn::app::projects {

namespace {

using Options = std::map<std::string, std::string>;
using state_documents::ProjectBuildTarget;

constexpr std::string_view k_board_mismatch = "Project build target does not match the saved board/options";
constexpr std::string_view k_fqbn_mismatch = "Project build target FQBN does not match its options";

// The empty text needs its own test because all_of is true for an empty range.
bool is_identifier_text(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
    });
}

bool matches_saved_fields(const ProjectBuildTarget& target, std::string_view saved_board,
                          std::string_view saved_board_package_id, const Options& saved_options) {
    // Both boards read leniently, so a malformed one is refused below with the mismatch text.
    const Result<engine::fqbn::Fqbn> board = engine::fqbn::parse_fqbn_lenient(target.board);
    // The board must equal its own base, so a board text that carries options as well is refused.
    // The identifier tests then apply to each of its three parts.
    const bool board_well_formed =
        board && board->base() == target.board && is_identifier_text(board->package) &&
        is_identifier_text(board->architecture) && is_identifier_text(board->board_id);
    const Result<engine::fqbn::Fqbn> saved = engine::fqbn::parse_fqbn_lenient(saved_board);
    // Without a saved package id the saved board stands in for it, as written and not cut down to
    // its base.
    const std::string_view expected_package =
        saved_board_package_id.empty() ? saved_board : saved_board_package_id;
    const bool options_well_formed = std::ranges::all_of(target.options, [](const auto& entry) {
        return is_identifier_text(entry.first) && is_identifier_text(entry.second);
    });
    // The order matters: board and saved are dereferenced only after the terms that prove they
    // parsed. For the board "arduino:avr:nano" the core id must be "arduino:avr". A core version
    // may be missing, but not blank.
    return target.schema_version == 1 && board_well_formed && saved && saved->base() == target.board &&
           target.core_id == board->package + ":" + board->architecture &&
           target.board_package_id == expected_package &&
           (!target.core_version || !text::trim_white_space(*target.core_version).empty()) &&
           target.options == saved_options && options_well_formed;
}

// Boards whose single option the FQBN must carry even when the options are empty.
Options implied_options(const ProjectBuildTarget& target) {
    if (!target.options.empty()) {
        return target.options;
    }
    // With empty options, "arduino:avr:nano" still expects cpu=atmega328 in the FQBN, so
    // "arduino:avr:nano:cpu=atmega328" matches and the bare "arduino:avr:nano" does not.
    if (target.board == "arduino:avr:nano" || target.board == "arduino:avr:diecimila") {
        return {{"cpu", "atmega328"}};
    }
    if (target.board == "arduino:avr:mega") {
        return {{"cpu", "atmega2560"}};
    }
    // For other boards empty options mean that the FQBN must carry no option either.
    return {};
}

// Reads the options out of the FQBN and requires the same set as the target's own, in whatever
// order they are written.
bool fqbn_matches_options(const ProjectBuildTarget& target) {
    const engine::fqbn::WrittenFqbn fqbn(target.fqbn);
    if (fqbn.fields().size() > 4 || fqbn.base() != target.board) {
        return false;
    }
    Options pairs;
    // Counts the options as written, since the map folds repeated keys together: a key given twice
    // leaves one entry but a count of 2, which fails against an expected size of 1.
    std::size_t pair_count = 0;
    if (const std::optional<std::string_view> options = fqbn.options()) {
        for (const engine::fqbn::MenuOption& option : engine::fqbn::menu_options_of(*options)) {
            // An option without a value cannot equal a stored key and value pair, so it ends the
            // check.
            if (!option.value) {
                return false;
            }
            pairs[std::string(option.key)] = std::string(*option.value);
            ++pair_count;
        }
    }
    const Options expected = implied_options(target);
    return pairs == expected && pair_count == expected.size();
}

// A member of another kind is treated like a missing one and yields the fallback, so callers need
// not have checked the document's member types before.
std::string string_member_or(const json::Object& document, std::string_view key, std::string_view fallback) {
    const json::Value* value = document.find(key);
    return value != nullptr && value->kind() == json::Kind::string ? value->as_string()
                                                                   : std::string(fallback);
}

}  // namespace

json::Value with_sorted_members(const json::Value& value) {
    if (value.kind() == json::Kind::array) {
        json::Array elements;
        for (const json::Value& element : value.as_array()) {
            // Elements keep their places, since order carries meaning in an array; only the
            // objects inside them are sorted.
            elements.push_back(with_sorted_members(element));
        }
        return json::Value(std::move(elements));
    }
    if (value.kind() != json::Kind::object) {
        return value;
    }
    // Pointers are sorted in place of members, which leaves the input untouched and copies no
    // values for the sort.
    std::vector<const json::Member*> members;
    for (const json::Member& member : value.as_object()) {
        members.push_back(&member);
    }
    std::ranges::sort(members, {}, [](const json::Member* member) { return std::string_view(member->key); });
    json::Object sorted;
    for (const json::Member* member : members) {
        sorted.set(member->key, with_sorted_members(member->value));
    }
    return json::Value(std::move(sorted));
}

Result<void> validate_project_build_target(std::string_view target_text, std::string_view saved_board,
                                           std::string_view saved_board_package_id,
                                           std::string_view saved_options_text) {
    // The target is parsed before the options, so when both texts are broken the target's error is
    // the one returned.
    auto target = json::read_document<ProjectBuildTarget>(target_text);
    if (!target) {
        return fail("Invalid project build target: {}", target.error().message);
    }
    auto saved_options = json::read_document<Options>(saved_options_text);
    if (!saved_options) {
        return fail("Invalid project board options: {}", saved_options.error().message);
    }
    if (!matches_saved_fields(*target, saved_board, saved_board_package_id, *saved_options)) {
        return fail(std::string(k_board_mismatch));
    }
    if (!fqbn_matches_options(*target)) {
        return fail(std::string(k_fqbn_mismatch));
    }
    return {};
}

Result<std::optional<std::string>> parse_project_build_target(const json::Object& document) {
    const json::Value* member = document.find("build_target");
    // An explicit null means the same as no member: success with no text, and the board fields are
    // not looked at.
    if (member == nullptr || member->is_null()) {
        return std::optional<std::string>{};
    }
    std::string canonical = json::write(with_sorted_members(*member));
    // Missing options are read as "{}", an empty map, so a target with empty options can still
    // match a document that has no such member.
    ZARN_TRY(validate_project_build_target(canonical, string_member_or(document, "board", ""),
                                           string_member_or(document, "board_package_id", ""),
                                           string_member_or(document, "options", "{}")));
    return std::optional<std::string>(std::move(canonical));
}

}  // namespace zarn::app::projects
