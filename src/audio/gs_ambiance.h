#pragma once
// The ambiance service as far as the world details read it: which sound ambiance zone types
// (0 to 6: town, park, port, forest, sea, country, street...) are active around the listener.
// The zones themselves are not streamed yet; whoever knows sets the types.

#include <cstdint>

class GSAmbiance {
public:
    static constexpr int32_t kZoneTypes = 7;

    GSAmbiance();
    ~GSAmbiance();
    GSAmbiance(const GSAmbiance&) = delete;
    GSAmbiance& operator=(const GSAmbiance&) = delete;

    bool IsZoneTypeActive(int32_t type) const { return type >= 0 && type < kZoneTypes && active[type]; }
    void SetZoneTypeActive(int32_t type, bool on)
    {
        if (type >= 0 && type < kZoneTypes)
            active[type] = on;
    }

private:
    bool active[kZoneTypes] = {};
};

extern GSAmbiance* gpAmbiance;
