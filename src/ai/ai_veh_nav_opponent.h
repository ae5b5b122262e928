#pragma once
// The navigation of race opponents and police cars, as far as its racing line uses it.

#include <cstdint>

class AiVehNavOpponent {
public:
    // The optimiser fixes only the first node of the line (else every node up to the one
    // three past the vehicle's progress).
    uint8_t fixFirstNodeOnly = 0;
};
