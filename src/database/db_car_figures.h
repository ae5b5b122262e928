#pragma once
// The car details panel's figures of a car, read from its database row.

#include <cstdint>

struct FlashCarFigures;

// The figures of the car of that id (null when the database has no such car). Kept per row
// for the whole run, so the pointer stays valid across reloads.
const FlashCarFigures* DatabaseCarFiguresOf(uint32_t carId);
