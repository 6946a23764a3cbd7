/*
 * Builds the constant description of the application, with its single main window, as one value
 * returned to the caller. The version enters twice, as text for the context and the window title
 * and as three numbers for the package, so both forms must change together.
 */
#include "app/startup/app_context.hpp"

#include <string>

#include "base/version/version.hpp"

namespace zarn::app::startup {

AppContext make_app_context() {
    return AppContext{
        .product_name = "Zarn LAB",
        .version = std::string(version::k_application_version),
        .identifier = "com.kesto.lumbrisk.v91alpha",
        .windows = {WindowConfig{
            .label = "main",
            .page = "index.html",
            .title = "Zarn LAB \u00B7 V" + std::string(version::k_application_version),
            .width = 1024,
            .height = 768,
            .min_width = 900,
            .min_height = 600,
            .centered = false,
        }},
        .package =
            PackageInfo{
                .name = "Zarn LAB",
                .version = SemanticVersion{version::k_version_major, version::k_version_minor,
                                           version::k_version_patch},
                .authors = "Zarn",
                .description = "Zarn graphical programming desktop for embedded hardware",
                .package_name = "corvane",
            },
    };
}

}  // namespace zarn::app::startup
