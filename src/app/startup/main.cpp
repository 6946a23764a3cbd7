#include <cstdio>
#include <memory>

#include "base/log/app_logger.hpp"

int main() {
    if (!zarn::log::install_logger(std::make_unique<zarn::log::AppLogger>(nullptr))) {
        return 1;
    }
    zarn::log::info("Zarn LAB · V1.0.76: the desktop window arrives in a later step.");
    return 0;
}
