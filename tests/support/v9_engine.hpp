#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/hash/sha256.hpp"
#include "base/json/value.hpp"
#include "base/version/version.hpp"

// What a stand-in V9 engine answers: tests and benches build the result document the same way.
namespace zarn::testing {

// The result document of a successful Uno build whose uploader files lie in `build`: the request's
// identity echoed, the engine's versions, and every file by its path, size and SHA-256.
inline json::Value v9_uno_result(const json::Value& request, const std::filesystem::path& build) {
    json::Object result;
    for (const char* key : {"requestId", "sourceSha256", "fqbn"}) {
        result.set(key, *request.as_object().find(key));
    }
    result.set("protocolVersion", 1);
    result.set("engineVersion", json::Value{version::k_application_version});
    result.set("success", true);
    json::Array artifacts;
    for (const char* name : {"sketch.ino.elf", "sketch.ino.hex", "sketch.ino.eep", "build.options.json"}) {
        std::ifstream stream(build / name, std::ios::binary);
        std::ostringstream content;
        content << stream.rdbuf();
        json::Object artifact;
        artifact.set("name", name);
        artifact.set("file", (build / name).string());
        artifact.set("bytes", static_cast<std::uint64_t>(content.str().size()));
        artifact.set("sha256", hash::sha256_hex(content.str()));
        artifacts.push_back(json::Value(std::move(artifact)));
    }
    result.set("artifacts", std::move(artifacts));
    return json::Value(std::move(result));
}

}  // namespace zarn::testing
