#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error/error.hpp"
#include "tools/zarn_forge_qualify/qualification_folder.hpp"

namespace zarn::tools::forge_qualify {

// One NativeRelink qualification run against a corvane started with the qualification token.
struct NativeRelinkRunOptions {
    std::filesystem::path corvane;  // the program file of the corvane that serves `url`
    std::string url;                // its "Listening on" address
    std::string token;              // the qualification token it was started with
    std::string fqbn;
    std::size_t trials = 5;
};

// Measures both lanes of the probe sequence in every trial and writes the run record and its report
// into the toolchain root's qualification folder of the target; the certificate only when the store's
// own evaluation accepts the record.
Result<NativeRelinkRunOutcome> run_native_relink_qualification(const NativeRelinkRunOptions& options);

}  // namespace zarn::tools::forge_qualify
