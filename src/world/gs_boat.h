#pragma once
// The boat service as the ocean sees it: how many boats there are and each one's render
// instance (null for a boat without one). The service itself is still to come; until it
// exists the pointer stays null and the ocean reflects no boats.

#include <cstdint>
#include <vector>

class RenderInstance;

class GSBoat {
public:
    uint32_t GetBoatCount() const { return uint32_t(boats.size()); }
    RenderInstance* GetBoatInstance(uint32_t n) const { return n < boats.size() ? boats[n] : nullptr; }

    std::vector<RenderInstance*> boats;
};

inline GSBoat* gpBoat = nullptr;
