#include "app/startup/app_context.hpp"

namespace zarn::app::startup {

AppContext make_app_context() {
    return AppContext{
        .product_name = "Zarn LAB",
        .version = "1.0.76",
        .identifier = "com.kesto.lumbrisk.v91alpha",
        .windows = {WindowConfig{
            .label = "main",
            .page = "index.html",
            .title = "Zarn LAB \u00B7 V1.0.76",
            .width = 1024,
            .height = 768,
            .min_width = 900,
            .min_height = 600,
            .centered = false,
        }},
        .package =
            PackageInfo{
                .name = "Zarn LAB",
                .version = SemanticVersion{1, 0, 76},
                .authors = "Zarn",
                .description = "Zarn graphical programming desktop for embedded hardware",
                .package_name = "corvane",
            },
    };
}

}  // namespace zarn::app::startup
