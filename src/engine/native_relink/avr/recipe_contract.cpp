/*
 * Turns the link, image and size command lines of a Release build into token lists, checks that
 * they name this build's files, and derives an id from each list. check_release_recipe_contract
 * drives the work: it resolves the build folder and its files first, because the recipes are then
 * compared with those resolved paths. The link pattern has its placeholders filled in by
 * materialize_combine_recipe, while the other commands go straight to split_recipe_command.
 * Nothing is shared between the steps but their arguments, and the first refusal ends the check.
 */
#include "engine/native_relink/avr/recipe_contract.hpp"

#include <algorithm>

#include <set>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/platform_config/recipe_values.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

namespace {

// Files are compared by this key and not by their text, so two spellings with one key count as the
// same file.
std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

// Tokens that start with a dash are skipped, so `-L<build>` is no reference, while the path after
// a separate `-o` is a token of its own and counts. A path named twice gives 2 and is refused just
// as an absent one with 0 is.
GateResult<void> count_recipe_path_references(const Arguments& arguments, const fs::path& expected,
                                              const fs::path& build, std::string_view label) {
    const std::string expected_key = key_of(expected);
    const auto count = std::ranges::count_if(arguments, [&](const std::string& token) {
        return !token.starts_with('-') && key_of(unquote_absolute_path(token, build)) == expected_key;
    });
    if (count != 1) {
        return refuse(Code::RecipeMismatch,
                      fmt::format("{} recipe must reference {} exactly once (observed {})", label,
                                  expected.string(), count));
    }
    return {};
}

GateResult<void> require_final_recipe_token(const Arguments& arguments, const fs::path& expected,
                                            const fs::path& build, std::string_view label) {
    // back() on an empty list is undefined, so the empty case has to be answered first.
    if (arguments.empty()) {
        return refuse(Code::RecipeMismatch, fmt::format("{} recipe has no path tokens", label));
    }
    if (key_of(unquote_absolute_path(arguments.back(), build)) != key_of(expected)) {
        return refuse(Code::RecipeMismatch, fmt::format("{} is not the final recipe token", label));
    }
    return {};
}

// `length` is written even when the answer is false; the caller uses it only for white space. A
// white space character may take several bytes, such as U+3000 with three. An invalid byte is no
// white space and so stays part of its token.
bool is_white_space_at(std::string_view text, std::size_t position, std::size_t& length) {
    const text::Utf8Step step = text::decode_utf8(text, position);
    length = step.length;
    return step.valid && text::is_unicode_white_space(step.code_point);
}

// `elf` once as input and `output` once and last.
GateResult<Arguments> check_image_recipe(std::string_view command, const ReleaseRecipeInputs& inputs,
                                         const fs::path& build, const fs::path& output,
                                         std::string_view input_label, std::string_view output_label) {
    Arguments arguments = ZARN_TRY(split_recipe_command(command, inputs.tool_roots));
    ZARN_TRY(count_recipe_path_references(arguments, inputs.project_elf, build, input_label));
    // The count alone would accept the output anywhere in the command, and the last-token test
    // alone would accept a second mention of it. Together they leave one place for it.
    ZARN_TRY(count_recipe_path_references(arguments, output, build, output_label));
    ZARN_TRY(require_final_recipe_token(arguments, output, build, output_label));
    return arguments;
}

// The link reads exactly the declared objects and the Core archive of this build, each once.
GateResult<void> check_graph_transition_combine_inputs(const Arguments& arguments, const fs::path& build,
                                                       const fs::path& sketch_object,
                                                       const std::vector<fs::path>& library_objects,
                                                       const fs::path& archive) {
    // The keys form a set, so a library object declared twice adds one key here, while naming it
    // twice in the link adds two to `inputs` and the sizes differ.
    std::set<std::string> declared{key_of(sketch_object), key_of(archive)};
    for (const fs::path& object : library_objects) {
        declared.insert(key_of(object));
    }
    // The closing slash keeps a sibling such as /b/build2/x.o from counting as a file below
    // /b/build.
    const std::string build_prefix = key_of(build) + "/";
    std::multiset<std::string> inputs;
    for (const std::string& token : arguments) {
        if (token.starts_with('-')) {
            continue;
        }
        const std::string key = key_of(unquote_absolute_path(token, build));
        // The extension is compared in lower case, so x.O counts as an object too. Objects and
        // archives outside the build folder are left out of the comparison.
        const std::string extension = text::to_ascii_lowercase(fs::path(key).extension().string());
        if (key.starts_with(build_prefix) && (extension == ".o" || extension == ".a")) {
            inputs.insert(key);
        }
    }
    // Both tests are needed. With three declared files, a fourth input fails on size, 4 against 3;
    // one file named twice with another absent has size 3 but only two different keys, and fails
    // on the comparison of the sets.
    if (inputs.size() != declared.size() ||
        !std::ranges::equal(std::set<std::string>(inputs.begin(), inputs.end()), declared)) {
        return refuse(
            Code::RecipeMismatch,
            "graph-transition combine recipe contains a missing, duplicated, or undeclared build-local "
            ".o/.a input");
    }
    return {};
}

// `build`, `elf` and `archive` must already be resolved by the caller. The flags are judged on the
// filled-in tokens, so what the pattern expands to is checked and not the pattern itself.
GateResult<Arguments> check_combine_recipe(const ReleaseRecipeInputs& inputs, const fs::path& build,
                                           const fs::path& elf, const fs::path& archive) {
    Arguments arguments =
        ZARN_TRY(materialize_combine_recipe(inputs.combine_pattern, build, inputs.sketch_object,
                                            inputs.library_objects, archive, inputs.tool_roots));
    if (!keeps_avr_release_contract(arguments) ||
        std::ranges::find(arguments, std::string_view("-fuse-linker-plugin")) == arguments.end()) {
        return refuse(Code::LtoMismatch,
                      "combine recipe does not preserve AVR -Os/-flto linker-plugin semantics");
    }
    auto output = find_single_output_option(arguments, build);
    if (!output) {
        return refuse(Code::RecipeMismatch,
                      fmt::format("combine output is ambiguous: {}", output.error().detail));
    }
    // The path after -o is resolved by the same function that gave `elf`, so both sides of the
    // comparison have the same form.
    if (key_of(ZARN_TRY(resolve_output_within_build(*output, build))) != key_of(elf)) {
        return refuse(Code::RecipeMismatch, "combine -o does not name the expected project ELF");
    }
    // The value of -o is already one mention of the ELF, so a count of one also means that the
    // link does not read it as an input.
    ZARN_TRY(count_recipe_path_references(arguments, elf, build, "combine output"));
    ZARN_TRY(count_recipe_path_references(arguments, archive, build, "combine archive"));
    ZARN_TRY(count_recipe_path_references(arguments, inputs.sketch_object, build, "combine sketch object"));
    const bool transition = inputs.mode == ReleaseCcdbGraphMode::graph_transition;
    for (const fs::path& object : inputs.library_objects) {
        // A planned object may not exist yet, so only its place below build/libraries is checked;
        // a baseline object must be a file that is there.
        if (transition) {
            ZARN_TRY(check_planned_library_output(object, build, build));
        } else {
            ZARN_TRY(require_within_managed_roots(object, {build}));
        }
        ZARN_TRY(count_recipe_path_references(arguments, object, build, "combine library object"));
    }
    // The counts above have found each declared file once, so what this step chiefly adds is the
    // refusal of build-local objects that nobody declared.
    if (transition) {
        ZARN_TRY(check_graph_transition_combine_inputs(arguments, build, inputs.sketch_object,
                                                       inputs.library_objects, archive));
    }
    return arguments;
}

}  // namespace

// Quotes are dropped and what they enclose is kept as it stands, so `-DX="a b"` becomes the one
// token `-DX=a b`. A backslash has no special meaning in this loop, and a pair of quotes with
// nothing beside or between them yields no token.
GateResult<Arguments> split_recipe_command(std::string_view command, const Paths& tool_roots) {
    if (text::trim_white_space(command).empty() || contains_shell_token(command)) {
        return refuse(Code::UnsupportedCommand, "command is empty or contains shell metacharacters");
    }
    // Braces are looked for in the whole text, quoted parts included. A caller with placeholders
    // to fill must therefore replace them with marks before calling.
    if (command.find_first_of("{}") != std::string_view::npos) {
        return refuse(Code::UnresolvedProperty, "command contains an unresolved property placeholder");
    }
    Arguments tokens;
    std::string token;
    char quote = 0;
    // The loop header has no step because white space advances by its full length and everything
    // else by one byte. A longer character that is not white space is copied byte by byte.
    for (std::size_t position = 0; position < command.size();) {
        const char c = command[position];
        std::size_t length = 1;
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                token.push_back(c);
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (is_white_space_at(command, position, length)) {
            if (!token.empty()) {
                tokens.push_back(std::move(token));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // token is gathered.
                token.clear();
            }
            position += length;
            continue;
        } else {
            token.push_back(c);
        }
        ++position;
    }
    if (quote != 0) {
        return refuse(Code::UnsupportedCommand, "command contains an unterminated quote");
    }
    if (!token.empty()) {
        tokens.push_back(std::move(token));
    }
    // A command made only of empty quotes is not blank, yet it gives no token, and front() below
    // needs one.
    if (tokens.empty()) {
        return refuse(Code::UnsupportedCommand, "command has no executable token");
    }
    // The resolved program path is dropped: the call serves as a check, and the tokens keep the
    // text of the command.
    ZARN_TRY(resolve_direct_tool_executable(tokens.front(), ManagedRoots(tool_roots)));
    return tokens;
}

// The values go in only after the pattern has been split. Put in earlier, a path with a space
// would break into two tokens, and one with a brace would be taken for an open placeholder.
GateResult<Arguments> materialize_combine_recipe(std::string_view pattern, const fs::path& build_folder,
                                                 const fs::path& sketch_object,
                                                 const std::vector<fs::path>& library_objects,
                                                 const fs::path& core_archive, const Paths& tool_roots) {
    const std::optional<fs::path> archive_file = path_below(core_archive, build_folder);
    if (!archive_file) {
        return refuse(Code::RecipeMismatch, "Core archive escaped build while materializing combine recipe");
    }
    // 32 objects pass and 33 are refused, the same bound that read_row sets for library entries.
    if (library_objects.size() > 32) {
        return refuse(Code::RecipeMismatch, "combine recipe exceeds the bounded library object count");
    }
    // The sketch object leads the list, and the library objects follow in the order given.
    std::vector<std::string> objects{sketch_object.string()};
    for (const fs::path& object : library_objects) {
        objects.push_back(object.string());
    }
    // Library objects are named after the library's files: each path stays one token.
    const platform_config::RecipeValues values{{"object_files", std::move(objects)},
                                               {"archive_file_path", core_archive.string()},
                                               {"archive_file", slash_form(archive_file->string())}};
    const std::string combine = platform_config::mark_placeholders(std::string(pattern), values);
    // Known placeholders have been marked by now, so a brace that is left belongs to a name with
    // no entry in `values`.
    if (combine.find_first_of("{}") != std::string::npos) {
        return refuse(Code::UnresolvedProperty,
                      "combine recipe contains an unsupported unresolved placeholder");
    }
    Arguments arguments;
    // One token can grow into several arguments: {object_files} with two library objects gives
    // three.
    for (const std::string& token : ZARN_TRY(split_recipe_command(combine, tool_roots))) {
        platform_config::append_value_words(token, values, arguments);
    }
    return arguments;
}

// All paths are resolved before a recipe is read, so a missing build folder or archive is reported
// ahead of any mismatch in the commands.
GateResult<ReleaseRecipeContract> check_release_recipe_contract(const ReleaseRecipeInputs& inputs) {
    if (text::trim_white_space(inputs.property_contract_sha256).empty()) {
        return refuse(Code::RecipeMismatch, "Release property contract hash is empty");
    }
    const fs::path build = ZARN_TRY(require_ordinary_directory(inputs.build_folder));
    const fs::path elf = ZARN_TRY(resolve_output_within_build(inputs.project_elf, build));
    const fs::path eep = ZARN_TRY(resolve_output_within_build(inputs.eep_output, build));
    const fs::path hex = ZARN_TRY(resolve_output_within_build(inputs.hex_output, build));
    // The archive has to exist, since the link reads it, whereas the ELF, EEP and HEX paths may
    // name outputs that are not there yet.
    const fs::path archive = ZARN_TRY(require_within_managed_roots(inputs.core_archive, {build}));
    if (!keeps_avr_release_contract(inputs.sketch_arguments)) {
        return refuse(Code::LtoMismatch, "sketch command is not the native AVR -Os/-flto contract");
    }
    ReleaseRecipeContract contract;
    contract.combine_arguments = ZARN_TRY(check_combine_recipe(inputs, build, elf, archive));
    contract.objcopy_eep_arguments = ZARN_TRY(
        check_image_recipe(inputs.objcopy_eep_command, inputs, build, eep, "EEP input", "EEP output"));
    contract.objcopy_hex_arguments = ZARN_TRY(
        check_image_recipe(inputs.objcopy_hex_command, inputs, build, hex, "HEX input", "HEX output"));
    contract.size_arguments = ZARN_TRY(split_recipe_command(inputs.size_command, inputs.tool_roots));
    ZARN_TRY(count_recipe_path_references(contract.size_arguments, elf, build, "size input"));
    ZARN_TRY(require_final_recipe_token(contract.size_arguments, elf, build, "size input"));
    contract.property_contract_sha256 = inputs.property_contract_sha256;
    // The ids are taken from the tokens and not from the command text, so a change of spacing or
    // quoting that leaves the tokens alike keeps the id.
    contract.combine_sha256 =
        recipe_contract_id("zarn-native-release-combine-v1", contract.combine_arguments);
    contract.objcopy_eep_sha256 =
        recipe_contract_id("zarn-native-release-objcopy-eep-v1", contract.objcopy_eep_arguments);
    contract.objcopy_hex_sha256 =
        recipe_contract_id("zarn-native-release-objcopy-hex-v1", contract.objcopy_hex_arguments);
    contract.size_sha256 = recipe_contract_id("zarn-native-release-size-v1", contract.size_arguments);
    // Both paths are resolved, so this is the relative path that {archive_file} stood for in the
    // link.
    const std::optional<fs::path> archive_file = path_below(archive, build);
    if (!archive_file) {
        return refuse(Code::RecipeMismatch, "Core archive escaped build root");
    }
    contract.archive_file = slash_form(archive_file->string());
    return contract;
}

}  // namespace zarn::engine::native_relink::avr
