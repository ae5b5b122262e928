#pragma once
// The environment managers as the render managers read them: the ocean (its parameter
// record, map flag, levels and scene), the sky dome (its cloud node and fade) and the
// district-name display. The managers themselves are still to come; until they exist their
// pointers stay null and the GPS map look skips them.

#include "core/logger.h"
#include "game_system.h"
#include "world/mng_sector_name.h"

#include <cstdint>

class HierarchyNode;
class RenderScene;

class MngOcean : public Manager {
public:
    const char* GetName() const override { return "MngOcean"; }
    static constexpr uint32_t kRecordFloats = 18;

    // Renders with its own default record again.
    void UseDefaultRecord() { parameters = defaultRecord; }

    float defaultRecord[kRecordFloats] = {0.25f, 64.0f, 0.01f, 0.001f, 0.001f, 0.001f, 0.01f, 1.0f, 1.0f,
                                          0.1f,  0.0f,  0.0f,  0.25f,  0.25f,  0.8f,   1.0f,  0.1f, 2.0f};
    const float* parameters = defaultRecord;
    uint8_t mapFlag = 0;
    float levels[2] = {};
    RenderScene* scene = nullptr;
};

class MngBackground : public Manager {
public:
    const char* GetName() const override { return "MngBackground"; }
    static constexpr uint32_t kFlagHidden = 1u << 2;

    HierarchyNode* cloudNode = nullptr; // hierarchy node 1
    uint32_t cloudFlags = 0;            // bit 2 hides the clouds
    float fade = 1.0f;
};

inline MngOcean* gpMngOcean = nullptr;
inline MngBackground* gpMngBackground = nullptr;
