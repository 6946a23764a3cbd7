#include "pick_int.hpp"

int pick(int) {
    return 1;
}
