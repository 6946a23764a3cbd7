#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/route_decision/native_relink_adapter.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::tools::forge_qualify {

// A JSON object of the given members.
json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members);

struct NativeRelinkRunOutcome {
    bool qualified = false;
    std::filesystem::path folder;  // the qualification folder the run wrote
};

// Writes the run record and its report into <toolchain root>/state/qualifications/<binding digest>/,
// and certificate.json only when the store's own evaluation accepts the record for exactly that
// binding; a certificate left by an earlier run is removed first. `binding` names what was measured.
Result<NativeRelinkRunOutcome> write_native_relink_qualification_folder(
    const std::filesystem::path& toolchain_root, const json::Value& evidence,
    const app::forge::NativeRelinkBinding& binding, const app::forge::NativeRelinkAdapter& adapter);

}  // namespace zarn::tools::forge_qualify
