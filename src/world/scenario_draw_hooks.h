#pragma once
// What the scenario service above asks of the world when it draws its spot banks: whether a
// visibility cell of a sector is visible. The world service fills it while it is installed;
// without it no spot bank draws.

#include <cstdint>

class Sector;

struct ScenaricDrawHooks {
    bool (*cellVisible)(const Sector* sector, uint16_t cell) = nullptr;
};
extern ScenaricDrawHooks gScenaricDrawHooks;
