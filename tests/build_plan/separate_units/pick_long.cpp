#include "pick_long.hpp"

int pick(long) {
    return 2;
}

// Only pick(long) is declared here: seeing pick(int) as well would make this call take it.
int picked() {
    return pick(1);
}
