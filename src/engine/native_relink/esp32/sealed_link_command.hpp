#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::engine::native_relink::esp32 {

// The recorded native link command: the folder it runs in, its linker and its whole argument list.
struct Esp32SealedLinkCommand {
    std::filesystem::path working_directory;
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // element 0 is the program token and is not passed

    friend bool operator==(const Esp32SealedLinkCommand&, const Esp32SealedLinkCommand&) = default;
};

}  // namespace zarn::engine::native_relink::esp32
