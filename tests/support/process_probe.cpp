#include "tests/support/process_probe.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace zarn::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Generous: these waits end as soon as their condition holds and only bound a failing test.
constexpr auto k_patience = std::chrono::seconds(10);
constexpr auto k_poll = std::chrono::milliseconds(5);

}  // namespace

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
        return false;
    }
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

std::string command_line_of(pid_t pid) {
    try {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

bool wait_until_gone(pid_t pid) {
    const auto deadline = Clock::now() + k_patience;
    while (process_alive(pid)) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(k_poll);
    }
    return true;
}

std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count) {
    const auto deadline = Clock::now() + k_patience;
    while (true) {
        std::vector<pid_t> pids;
        std::ifstream input(file);
        std::string line;
        while (std::getline(input, line)) {
            if (!line.empty()) {
                pids.push_back(static_cast<pid_t>(std::stol(line)));
            }
        }
        if (pids.size() >= count || Clock::now() >= deadline) {
            return pids;
        }
        std::this_thread::sleep_for(k_poll);
    }
}

std::string tree_script(const std::filesystem::path& file) {
    const std::string f = "'" + file.string() + "'";
    return "sleep 60 & echo $! >> " + f + "; " +         // background child
           "setsid sleep 60 & echo $! >> " + f + "; " +  // child in a new session
           "setsid sh -c 'echo $$ >> \"$0\"; sleep 60 & echo $! >> \"$0\"; wait' " +
           f +  // new session with a child
           " & echo $$ >> " + f + "; sleep 60";
}

ProcessSweeper::~ProcessSweeper() {
    for (const pid_t pid : m_pids) {
        if (process_alive(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace zarn::testing
