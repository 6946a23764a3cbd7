#include "engine/backends/v9/result_acceptance.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"

namespace zarn::engine::backends::v9 {

namespace {

bool is_text(const json::Value* value, std::string_view expected) {
    return value != nullptr && value->kind() == json::Kind::string && value->as_string() == expected;
}

bool is_true(const json::Value* value) {
    return value != nullptr && *value == json::Value(true);
}

// The engine turned the build down before building anything, so the ordinary routes may take it.
bool is_safe_fallback(const json::Value& result) {
    const json::Value* error = json::find_member(result, "error");
    if (error == nullptr || is_true(json::find_member(result, "success"))) {
        return false;
    }
    const json::Value* code = json::find_member(*error, "code");
    return is_true(json::find_member(*error, "fallbackSafe")) &&
           (is_text(code, "NOT_QUALIFIED") || is_text(code, "ENGINE_UNAVAILABLE"));
}

bool proves_file(const json::Array& proofs, const std::string& name, const std::string& content) {
    const std::string digest = hash::sha256_hex(content);
    return std::any_of(proofs.begin(), proofs.end(), [&](const json::Value& proof) {
        return is_text(json::find_member(proof, "name"), name) &&
               is_text(json::find_member(proof, "sha256"), digest);
    });
}

Result<void> check_project_proof(const json::Value& result, const std::map<std::string, std::string>& files) {
    const json::Value* proofs = json::find_member(result, "projectFiles");
    if (proofs == nullptr || proofs->kind() != json::Kind::array) {
        return fail("Missing project snapshot proof");
    }
    if (proofs->as_array().size() != files.size()) {
        return fail("Project source identity mismatch");
    }
    for (const auto& [name, content] : files) {
        if (!proves_file(proofs->as_array(), name, content)) {
            return fail("Project source identity mismatch");
        }
    }
    return {};
}

}  // namespace

Result<void> check_v9_result(const json::Value& result) {
    if (is_true(json::find_member(result, "success"))) {
        return {};
    }
    const json::Value* error = json::find_member(result, "error");
    const json::Value* code = error != nullptr ? json::find_member(*error, "code") : nullptr;
    const json::Value* message = error != nullptr ? json::find_member(*error, "message") : nullptr;
    const std::string code_text =
        code != nullptr && code->kind() == json::Kind::string ? code->as_string() : "BUILD_FAILED";
    std::string message_text = "V9 returned no error details";
    if (message != nullptr && message->kind() == json::Kind::string) {
        message_text = message->as_string();
    } else if (error != nullptr && error->kind() == json::Kind::string) {
        message_text = error->as_string();
    }
    return fail("V9 build failed [{}]:\n{}", code_text, message_text);
}

Result<std::optional<V9Decline>> accept_v9_result(
    const json::Value& result, const V9RunIdentity& run,
    const std::optional<std::map<std::string, std::string>>& project_files) {
    if (!is_text(json::find_member(result, "requestId"), run.request_id) ||
        !is_text(json::find_member(result, "sourceSha256"), run.source_sha256) ||
        !is_text(json::find_member(result, "fqbn"), run.board.text())) {
        return fail("V9 response identity mismatch");
    }
    const json::Value* protocol = json::find_member(result, "protocolVersion");
    if (protocol == nullptr || *protocol != json::Value(1) ||
        !is_text(json::find_member(result, "engineVersion"), version::k_application_version)) {
        return fail("V9 response version mismatch");
    }
    if (is_safe_fallback(result)) {
        const json::Value* error = json::find_member(result, "error");
        const json::Value* message = error != nullptr ? json::find_member(*error, "message") : nullptr;
        return V9Decline{fmt::format("[V9] Safe fallback to v6: {}\n",
                                     json::write(message != nullptr ? *message : json::Value()))};
    }
    ZARN_TRY(check_v9_result(result));
    if (project_files) {
        ZARN_TRY(check_project_proof(result, *project_files));
    }
    return std::nullopt;
}

}  // namespace zarn::engine::backends::v9
