// tarvo: prints the Windows code page number that matches the current locale's codeset.

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "probe/code_page.hpp"

namespace {

int refuse_output(int error_number) {
    std::fprintf(stderr, "tarvo: cannot write to standard output: %s\n", std::strerror(error_number));
    return 1;
}

}  // namespace

int main() {
    // Checked before setlocale, which opens files that would otherwise take a closed descriptor 1.
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        return refuse_output(errno);
    }
    // A closed pipe should end in an error message, not a silent death by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "");
    const std::string line =
        std::to_string(zarn::probe::code_page_for_codeset(::nl_langinfo(CODESET))) + "\n";

    // One write of a few bytes: it lands whole or not at all.
    ssize_t written = -1;
    do {
        written = ::write(STDOUT_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return refuse_output(errno);
    }
    if (static_cast<std::size_t>(written) != line.size()) {
        return refuse_output(EIO);
    }
    return 0;
}
