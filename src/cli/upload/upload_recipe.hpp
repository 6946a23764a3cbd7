#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::cli {

// The project name of a build folder from its file names: the "<name>.ino" (or ".pde") of artifacts such
// as "Blink.ino.hex"; a folder named after its sketch wins. Several different names are refused.
Result<std::string> detect_project_name(std::string_view folder_name,
                                        std::span<const std::string> file_names);

enum class UploadVerbosity { quiet, verbose };
enum class UploadVerification { skip, verify };

// The upload command line of resolved platform properties: the upload tool's own properties
// ("tools.<tool>.*") over the board's, "upload.verbose" and "upload.verify" from the tool's
// parameters, then the tool's "upload.pattern" expanded.
Result<std::string> upload_recipe(engine::platform_config::PlatformPropertyMap properties,
                                  UploadVerbosity verbosity, UploadVerification verification);

}  // namespace zarn::cli
