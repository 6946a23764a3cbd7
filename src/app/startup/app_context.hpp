#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::app::startup {

// A window the application declares: the shell opens it with these settings.
struct WindowConfig {
    std::string label;
    std::string page;  // the asset table's page the window shows
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool centered = false;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The fixed description of the application that the shell needs before it opens a window.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;  // the per-user application folders derive from it
    std::vector<WindowConfig> windows;
    PackageInfo package;
};

// The application's own context. Every value is a constant of the program.
AppContext make_app_context();

}  // namespace zarn::app::startup
