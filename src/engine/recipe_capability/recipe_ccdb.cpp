/*
 * Turns the text of a compile database into a CcdbAnalysis, then checks captured response-file
 * texts against the references that analysis collected. Analysis goes row by row and stops at the
 * first row it cannot use, while the evidence check gathers blocker messages and carries on past a
 * bad item. A failed analysis may be passed straight to the evidence check, which answers with one
 * blocker carrying the error. References and evidence are matched by normalized path keys, and
 * nested references are followed depth first.
 */
#include "engine/recipe_capability/recipe_ccdb.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/recipe_capability/recipe_text.hpp"

namespace zarn::engine::recipe_capability {
namespace {

using documents::recipe_capability::CcdbEntry;

// Either brace alone is enough, so half a placeholder such as "{build.path" also counts as
// unresolved.
bool has_brace(std::string_view text) {
    return text.find_first_of("{}") != std::string_view::npos;
}

Result<std::string> sketch_unit_name(const platform_config::PlatformPropertyMap& properties) {
    const auto found = properties.find("build.project_name");
    if (found == properties.end()) {
        return fail("expanded build.project_name is missing");
    }
    const std::string_view name = text::trim_byte(trim_white_space(found->second), '"');
    if (name.empty() || has_brace(name)) {
        return fail("expanded build.project_name is unresolved");
    }
    // Lower-cased because analyze_row compares it with a lower-cased source name; a project name
    // of Blink.ino gives blink.ino.cpp.
    return ascii_lower(recipe_file_name(name) + ".cpp");
}

// Every check that can fail comes before the first write to `analysis`, so a refused row leaves it
// as it was.
Result<void> analyze_row(const CcdbEntry& row, std::string_view sketch_unit, CcdbAnalysis& analysis) {
    const std::string file(trim_white_space(row.file));
    if (file.empty() || has_brace(file)) {
        return fail("CCDB entry has a missing or unresolved source path");
    }
    std::vector<std::string> arguments = row.arguments;
    // The argument list wins when the row has one; the command string is split only as a fallback.
    if (arguments.empty()) {
        if (is_blank(row.command)) {
            return fail(fmt::format("CCDB command for {} is missing", file));
        }
        arguments = ZARN_TRY(tokenize_command_line(trim_white_space(row.command), false));
    }
    if (std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return has_brace(a); })) {
        return fail(fmt::format("CCDB command for {} contains unresolved placeholders", file));
    }
    std::optional<std::string> output;
    if (row.output && !is_blank(*row.output)) {
        output = std::string(trim_white_space(*row.output));
    } else {
        // Searches backwards so that the last -o wins. With four arguments the body sees indexes
        // 2, 1 and 0, which keeps arguments[i + 1] in range; with fewer than two it never runs.
        for (std::size_t i = arguments.size() >= 2 ? arguments.size() - 1 : 0; i-- > 0;) {
            if (arguments[i] == "-o") {
                output = arguments[i + 1];
                break;
            }
        }
    }
    // The brace test is repeated here because a row's own output field is not covered by the check
    // on its arguments.
    if (!output || has_brace(*output)) {
        return fail(fmt::format("CCDB command for {} has no concrete output", file));
    }
    const auto normalized = normalize_recipe_path(row.directory, *output);
    if (!normalized) {
        return fail(fmt::format("CCDB command for {} has an invalid output path", file));
    }
    analysis.outputs.insert(ascii_lower(*normalized));
    std::string source = row.file;
    std::replace(source.begin(), source.end(), '\\', '/');
    source = ascii_lower(source);
    // The sketch test comes first, so a sketch unit that lies below a libraries folder counts as a
    // sketch entry and not as a library source.
    if (recipe_file_name(source) == sketch_unit) {
        ++analysis.sketch_entry_count;
    } else if (source.find("/libraries/") != std::string::npos) {
        analysis.library_sources.insert(source);
    }
    for (const std::string& argument : arguments) {
        if (auto path = response_file_reference(argument)) {
            // The directory travels with the path because a relative reference can only be
            // resolved against the row it came from, which check_response_file_evidence does
            // later.
            analysis.response_files.push_back({row.directory, std::move(*path)});
        }
    }
    return {};
}

// The hash is recomputed from the captured text, so a text edited under its old hash fails, as
// does a malformed hash.
bool evidence_hash_holds(const ResponseFileEvidence& item) {
    return hash::is_sha256_hex(item.sha256) && item.sha256 == hash::sha256_hex(item.text);
}

// "a/b/c.rsp" gives "a/b"; a key without a slash gives an empty string.
std::string parent_of(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(key.substr(0, slash));
}

// Walks one response file and all it refers to. The map is held by reference and must outlive the
// verifier, which is reused for all top-level references so that shared files are checked once.
struct ResponseFileVerifier {
    const std::map<std::string, const ResponseFileEvidence*>& evidence;
    // A key enters only after its own text and everything nested in it has passed; failed files
    // stay out.
    std::set<std::string> verified;

    // `stack` holds the chain of files still open. If a refers to b and b back to a, the second
    // visit to a finds it in [a, b] and reports a cycle. A failure returns without popping, so
    // each top-level call needs a fresh stack.
    Result<void> verify(const std::string& key, std::vector<std::string>& stack) {
        if (verified.contains(key)) {
            return {};
        }
        if (std::find(stack.begin(), stack.end(), key) != stack.end()) {
            return fail(fmt::format("response-file cycle detected at {}", key));
        }
        const auto found = evidence.find(key);
        if (found == evidence.end()) {
            return fail(fmt::format("response-file evidence is missing for {}", key));
        }
        if (!evidence_hash_holds(*found->second)) {
            return fail(fmt::format("response-file evidence changed for {}", key));
        }
        stack.push_back(key);
        const std::string parent = parent_of(key);
        // A blank response file is valid and simply has no nested references.
        if (!is_blank(found->second->text)) {
            auto tokens = tokenize_command_line(found->second->text, true);
            if (!tokens) {
                return fail(fmt::format("response-file {} is invalid: {}", key, tokens.error().message));
            }
            for (const std::string& token : *tokens) {
                const auto nested = response_file_reference(token);
                if (!nested)
                    continue;
                // Nested paths are resolved against the folder of the file that names them, not
                // against the row's directory.
                const auto normalized = normalize_recipe_path(parent, *nested);
                if (!normalized) {
                    return fail(fmt::format("invalid nested response-file reference in {}", key));
                }
                ZARN_TRY(verify(recipe_path_key(*normalized), stack));
            }
        }
        stack.pop_back();
        verified.insert(key);
        return {};
    }
};

}  // namespace

Result<CcdbAnalysis> analyze_recipe_ccdb(std::string_view ccdb_text,
                                         const platform_config::PlatformPropertyMap& properties) {
    if (is_blank(ccdb_text)) {
        return fail("compile_commands.json evidence is missing");
    }
    auto rows = documents::read_compile_database<CcdbEntry>(ccdb_text);
    if (!rows) {
        return fail("compile_commands.json is invalid");
    }
    // An empty database is an error, so a successful analysis has processed at least one row.
    if (rows->empty()) {
        return fail("compile_commands.json has no entries");
    }
    const std::string sketch_unit = ZARN_TRY(sketch_unit_name(properties));
    CcdbAnalysis analysis;
    for (const CcdbEntry& row : *rows) {
        ZARN_TRY(analyze_row(row, sketch_unit, analysis));
    }
    return analysis;
}

// Having no references at all is itself a blocker, not a pass. Evidence that is absent gives one
// blocker, whereas an empty list goes on and gives a missing-evidence blocker for each distinct
// reference that can be normalized.
std::vector<std::string> check_response_file_evidence(
    const Result<CcdbAnalysis>& analysis, const std::optional<std::vector<ResponseFileEvidence>>& evidence) {
    if (!analysis) {
        return {fmt::format("response-file evidence cannot be bound to an invalid CCDB: {}",
                            analysis.error().message)};
    }
    if (analysis->response_files.empty()) {
        return {"the native CCDB contains no response-file references"};
    }
    if (!evidence) {
        return {"response-file contents were not captured"};
    }
    std::vector<std::string> blockers;
    std::map<std::string, const ResponseFileEvidence*> by_key;
    for (const ResponseFileEvidence& item : *evidence) {
        const auto normalized = normalize_recipe_path("", item.path);
        if (!normalized) {
            blockers.push_back(fmt::format("response-file path is invalid: {}", item.path));
            continue;
        }
        const std::string key = recipe_path_key(*normalized);
        if (!evidence_hash_holds(item)) {
            blockers.push_back(fmt::format("response-file hash is invalid for {}", item.path));
        }
        if (by_key.contains(key)) {
            blockers.push_back(fmt::format("duplicate response-file evidence for {}", key));
        }
        // The last duplicate replaces the earlier one, but its blocker is already recorded, so the
        // result cannot come out empty. The stored pointers refer to elements of `evidence`, which
        // outlives the map.
        by_key[key] = &item;
    }
    ResponseFileVerifier verifier{by_key, {}};
    // Unlike the verifier's `verified`, this also remembers keys that failed, so a broken file
    // named by many rows is reported once as a top-level reference.
    std::set<std::string> started;
    for (const ResponseFileReference& reference : analysis->response_files) {
        const auto normalized = normalize_recipe_path(reference.directory, reference.path);
        if (!normalized) {
            blockers.push_back(fmt::format("invalid response-file reference: {}", reference.path));
            continue;
        }
        const std::string key = recipe_path_key(*normalized);
        if (!started.insert(key).second)
            continue;
        std::vector<std::string> stack;
        if (auto verified = verifier.verify(key, stack); !verified) {
            blockers.push_back(verified.error().message);
        }
    }
    return blockers;
}

}  // namespace zarn::engine::recipe_capability
