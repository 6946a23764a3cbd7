/*
 * Turns the AI chat and store operations into the command bodies the dispatcher runs. Each body
 * reads its arguments, calls the matching operation and converts the Result into a CommandOutcome:
 * a JSON value on success, the bare error message on failure. Store commands pass through
 * store_body, which opens access to the store afresh for each call while holding the shared lock.
 * A streamed chat and its cancellation meet in one AgentLlmCancelState, which the bodies hold by
 * reference.
 */
#include "app/ai/ai_commands.hpp"

#include <memory>

#include "app/ai/ai_store.hpp"
#include "app/ai/chat_commands.hpp"
#include "app/ai/provider.hpp"
#include "base/json/codec.hpp"
#include "platform/secrets/user_secret.hpp"

namespace zarn::app::ai {

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// Only the error's message crosses to the caller; anything else the error carries is dropped here.
// The value type must be one that json::to_value can convert, which is why Result<void> goes
// through void_outcome.
template <class T>
CommandOutcome outcome(const Result<T>& result) {
    if (!result) {
        return std::unexpected(json::Value(result.error().message));
    }
    return json::to_value(*result);
}

// The optional `language` argument, the page's interface language, names the marks of what was hidden.
Result<ChatEnvironment> chat_environment(const BodyInput& input) {
    return ChatEnvironment{
        ZARN_TRY(input.context.paths.data_root()), input.context.environment,
        privacy::interface_language(input.arguments.find("language") ? input.arguments.text("language") : "")};
}

// The request is returned by reference, so it must not be used after `input` is gone.
const records::GlmChatRequest& chat_request(const BodyInput& input) {
    return input.arguments.record<records::GlmChatRequest>("req");
}

CommandOutcome one_shot_chat(const BodyInput& input) {
    const auto environment = chat_environment(input);
    if (!environment) {
        return std::unexpected(json::Value(environment.error().message));
    }
    return outcome(chat_with_glm(chat_request(input), *environment));
}

CommandOutcome streamed_chat(const BodyInput& input, AgentLlmCancelState& cancel_state) {
    const auto environment = chat_environment(input);
    if (!environment) {
        return std::unexpected(json::Value(environment.error().message));
    }
    // The sink captures `input` by reference and lives on this stack frame, so the streaming call
    // must be finished with it by the time it returns. Each delta goes out as an event, while the
    // final result comes back as the command's own outcome.
    const DeltaSink emit = [&](const records::AgentLlmDeltaPayload& payload) {
        input.context.emit_event("agent-llm-delta", json::to_value(payload));
    };
    return outcome(chat_with_glm_stream(chat_request(input), *environment, cancel_state, emit));
}

// Success is answered with a null JSON value, since there is nothing to convert.
CommandOutcome void_outcome(const Result<void>& result) {
    if (!result) {
        return std::unexpected(json::Value(result.error().message));
    }
    return json::Value();
}

// The store of this application's paths; its secrets sealed with the user's key.
Result<AiStoreAccess> store_access(const dispatch::ApplicationPaths& paths) {
    const std::filesystem::path data_root = ZARN_TRY(paths.data_root());
    // Copied so that the protector can outlive the `paths` reference it was built from.
    const dispatch::PathResolver key_folder = paths.secrets_folder;
    // The key folder is resolved and the box opened on each call, not when the access is made.
    // Commands that seal nothing, such as listing chats, therefore never touch the key.
    Protector protect = [key_folder](std::span<const std::uint8_t> bytes,
                                     Sealing direction) -> Result<SecretBytes> {
        const auto folder = key_folder();
        auto box = folder ? platform::secrets::UserSecretBox::open(*folder)
                          : Result<platform::secrets::UserSecretBox>(std::unexpected(folder.error()));
        auto sealed = !box                            ? Result<SecretBytes>(std::unexpected(box.error()))
                      : direction == Sealing::protect ? box->protect(bytes)
                                                      : box->unprotect(bytes);
        // A failed folder lookup, a box that will not open and a failed seal all arrive here as
        // one error, and the caller sees the same message for the three.
        if (!sealed) {
            return fail("{}", k_protection_failed);
        }
        return sealed;
    };
    return AiStoreAccess{ai_assistant_store_dir(data_root), std::move(protect)};
}

// A store command under the store lock.
template <class F>
dispatch::CommandBody store_body(AiStoreLock* lock, F command) {
    return [lock, command](const BodyInput& input) -> CommandOutcome {
        // Access is set up and the command run inside the lock, so a read, a revision check and
        // the write that follows cannot interleave with another holder's. The command itself must
        // not take the same lock again.
        return lock->run([&]() -> CommandOutcome {
            const auto store = store_access(input.context.paths);
            if (!store) {
                return std::unexpected(json::Value(store.error().message));
            }
            return command(*store, input);
        });
    };
}

std::uint64_t revision_argument(const BodyInput& input) {
    // Needs a `revision` argument to be present, because the pointer is followed without a test.
    return input.arguments.find("revision")->as_u64();
}

}  // namespace

// Failures shrink the list instead of stopping it: whatever goes wrong with the store, the keys
// from the environment are still returned.
std::vector<std::string> held_ai_secrets(const dispatch::ApplicationPaths& paths,
                                         const dispatch::EnvironmentLookup& environment) {
    std::vector<std::string> secrets = environment_ai_keys(environment);
    const Result<AiStoreAccess> store = store_access(paths);
    // When the store could not be set up, the default Result holds a value that is not an object,
    // so the test below finds no key, just as it does for the null that stands for no saved
    // preferences.
    const Result<json::Value> preferences = store ? load_ai_preferences(*store) : Result<json::Value>();
    const json::Value* key = preferences && preferences->kind() == json::Kind::object
                                 ? preferences->as_object().find("apiKey")
                                 : nullptr;
    // An empty key is left out; load_ai_preferences sets `apiKey` to empty text when none was
    // saved.
    if (key != nullptr && key->kind() == json::Kind::string && !key->as_string().empty()) {
        secrets.push_back(key->as_string());
    }
    return secrets;
}

dispatch::CommandBodies ai_command_bodies(AgentLlmCancelState& cancel_state, AiStoreLock& store_lock) {
    // The bodies copy this pointer, not the lock, so they all contend for the same one.
    AiStoreLock* const lock = &store_lock;
    return dispatch::CommandBodies{
        {"ai_load_preferences",
         store_body(lock, [](const AiStoreAccess& store,
                             const BodyInput&) { return outcome(load_ai_preferences(store)); })},
        {"ai_save_preferences", store_body(lock,
                                           [](const AiStoreAccess& store, const BodyInput& input) {
                                               return void_outcome(save_ai_preferences(
                                                   store, *input.arguments.find("value")));
                                           })},
        {"ai_list_chats", store_body(lock,
                                     [](const AiStoreAccess& store, const BodyInput& input) {
                                         return outcome(
                                             list_ai_chats(store, input.arguments.text("projectKey")));
                                     })},
        {"ai_load_chat", store_body(lock,
                                    [](const AiStoreAccess& store, const BodyInput& input) {
                                        return outcome(load_ai_chat(store, input.arguments.text("id"),
                                                                    input.arguments.text("projectKey")));
                                    })},
        {"ai_save_chat", store_body(lock,
                                    [](const AiStoreAccess& store, const BodyInput& input) {
                                        return outcome(save_ai_chat(store, *input.arguments.find("value")));
                                    })},
        {"ai_delete_chat", store_body(lock,
                                      [](const AiStoreAccess& store, const BodyInput& input) {
                                          return void_outcome(delete_ai_chat(
                                              store, input.arguments.text("id"),
                                              input.arguments.text("projectKey"), revision_argument(input)));
                                      })},
        {"chat_with_glm", dispatch::blocking_body(one_shot_chat)},
        {"chat_with_glm_stream", dispatch::blocking_body([&cancel_state](const BodyInput& input) {
             return streamed_chat(input, cancel_state);
         })},
        {"cancel_glm_stream",
         [&cancel_state](const BodyInput& input) {
             // This body is registered without blocking_body, unlike the chats. It reaches a
             // running stream through the same cancel_state that chat_with_glm_stream was given,
             // using the run id as the link.
             return outcome(cancel_state.cancel_glm_stream(input.arguments.text("runId")));
         }},
        {"ai_list_models", dispatch::blocking_body([](const BodyInput& input) {
             return outcome(ai_list_models(input.arguments.text("baseUrl"), input.arguments.text("apiKey")));
         })},
    };
}

}  // namespace zarn::app::ai
