// Runs one unchanged compile or scan recipe for the Linux build worker:
//   zarn-compile-through scan|compile <object folder> -- <recipe command...>
// It keeps no objects of its own, so it behaves exactly as the recipe command does.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
    const bool known_mode =
        argc > 1 && (std::string_view(argv[1]) == "scan" || std::string_view(argv[1]) == "compile");
    if (argc < 5 || !known_mode || std::string_view(argv[3]) != "--") {
        std::fputs("usage: zarn-compile-through scan|compile <object folder> -- <command...>\n", stderr);
        return 2;
    }
    ::execvp(argv[4], argv + 4);
    std::fprintf(stderr, "zarn-compile-through: cannot run %s: %s\n", argv[4], std::strerror(errno));
    return 127;
}
