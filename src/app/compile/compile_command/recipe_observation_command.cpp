/*
 * Answers a command that observes the recipes of a probe build. It reads the qualification
 * arguments, has them validated with qualification switched on, and passes the resulting profile
 * and operation to the recipe observer together with the board, the build path and the app's own
 * roots. Nothing is observed until the token and a complete probe have been accepted.
 */
#include "app/compile/compile_command/recipe_observation_command.hpp"

#include <optional>
#include <string>

#include "app/compile/compile_command/qualification_request.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/recipe_capability/recipe_observation.hpp"

namespace zarn::app::compile {
namespace {

// The token is compared exactly; operation and profile ignore surrounding white space.
std::optional<std::string> text_argument(const dispatch::Arguments& arguments, std::string_view key,
                                         bool trimmed) {
    const json::Value* value = arguments.find(key);
    // A value of another kind counts as absent, so a number given as the token is refused like a
    // missing token. A string of white space stays present: trimmed, it is an empty operation or
    // profile and fails as an unknown one.
    if (value == nullptr || value->kind() != json::Kind::string) {
        return std::nullopt;
    }
    return std::string(trimmed ? text::trim_white_space(value->as_string()) : value->as_string());
}

Result<json::Value> observe(dispatch::CommandContext& context, const dispatch::Arguments& arguments) {
    const ForgeQualificationDecision decision = ZARN_TRY(
        validate_forge_qualification_request(true, text_argument(arguments, "qualificationToken", false),
                                             text_argument(arguments, "qualificationOperation", true),
                                             text_argument(arguments, "qualificationProfile", true),
                                             engine::native_relink::qualification_token()));
    // The validator accepts a token without operation and profile, but then there is no profile to
    // judge the build against.
    if (!decision.probe) {
        return fail("Zarn Forge recipe observation requires an authorized Fast profile probe");
    }
    // Both roots come from the app's context, while the build path is the caller's text; the
    // builds root goes along with it to the observer.
    const std::filesystem::path root = ZARN_TRY(context.paths.toolchain_root());
    const std::filesystem::path temp_root = ZARN_TRY(context.paths.temp_root());
    return engine::recipe_capability::observe_recipe_capability({
        .toolchain_root = root,
        .board = engine::fqbn::decode_requested_board(arguments.text("fqbn")),
        .build_path = arguments.text("buildPath"),
        .builds_root = engine::pipeline::build_cache::build_cache_root(temp_root),
        .profile = decision.probe->profile,
        .upload_ready = decision.probe->operation == ForgeQualificationOperation::upload_ready,
    });
}

}  // namespace

dispatch::CommandOutcome observe_forge_recipe_capability(const dispatch::BodyInput& input) {
    auto candidate = observe(input.context, input.arguments);
    if (!candidate) {
        // The command's error is the bare message as a JSON string.
        return std::unexpected(json::Value{std::move(candidate.error().message)});
    }
    return std::move(*candidate);
}

}  // namespace zarn::app::compile
