#pragma once
// Papers: sheets of paper thrown into the view as cloth pieces, blown by the wind and pushed
// away by passing cars, and one flying-leaf effect hopping in front of the camera.

#include "core/vec4.h"
#include "world/details/gs_details.h"

#include <cstdint>
#include <memory>

class ClothInstance;
class ParticleEmitter;
class Render2DB;
class Render2DM;
struct Material;

class Papers : public KRVDetail {
public:
    static constexpr uint32_t kSlots = 8;
    static constexpr int32_t kFlyingLeafIndex = 9; // "PRT_FLYING_LEAF"

    struct Kind {
        const char* materialName;
        int32_t columns, rows;
        float width, height;
    };
    static const Kind kKindTable[kSlots];

    struct Paper {
        float life = -1.0f;
        int32_t kind = -1;
        ClothInstance* cloth = nullptr; // the cloth service's piece, null when none
    };

    Papers();
    ~Papers() override;

    bool Load() override;
    void Update(float dt) override;
    void Draw() override {}
    void Unload() override;
    void SetEnabled(bool on) override;

    // The push of the first active car within 5 units of a paper's centre (zero without one).
    static Vec4 CarPush(const Vec4& centre);
    // The weather's wind on the papers (zero without a weather service).
    static Vec4 WindForce();

    ParticleEmitter* GetFlyingLeaf() const { return flyingLeaf; }
    Material* GetKindMaterial(uint32_t slot) const { return kindMaterials[slot]; }
    const Paper& GetPaper(uint32_t slot) const { return papers[slot]; }

private:
    // One slot of the paper update: ageing out of view, a new sheet of the wave, its force.
    void UpdatePaper(uint32_t slot, float s, const Vec4& wind);
    void ThrowSheet(Paper& paper);
    // Whether the paper's cloth is still its own: the cloth service frees a piece on its own
    // (a sector-lit sheet without a loaded sector under it), and another owner may take it.
    bool HoldsCloth(const Paper& paper) const;
    void GiveBackCloth(Paper& paper);
    void UpdateFlyingLeaf();

    std::unique_ptr<Render2DB[]> bitmapFiles;
    std::unique_ptr<Render2DM> materialFile;
    Material* kindMaterials[kSlots] = {};
    Paper papers[kSlots];
    int32_t waveSize = 2;
    float spawnCountdown = 0.0f;
    ParticleEmitter* flyingLeaf = nullptr;
};
