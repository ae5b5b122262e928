#pragma once
// MngRoadNetwork ("RoadNetwork"): the world map's road network. From far above, the roads of
// the AI road map in a window around the point the camera looks at are drawn over the terrain
// as lines or as ribbons whose width follows the lanes, in three road classes whose visibility
// depends on the zoom band; discovered roads the player may use in blue tones, others in greys.

#include "core/vec4.h"
#include "game_system.h"
#include "world/road_queries.h"

#include <cstdint>
#include <memory>
#include <vector>

class DrawList;
class Render2DM;
struct Material;

class MngRoadNetwork : public Manager {
public:
    static constexpr uint32_t kMaxBuckets = 1024;
    static constexpr uint32_t kMaxRecords = 2500;
    static constexpr uint32_t kMaxVertices = 20000;
    static constexpr uint32_t kMaxIndices = 21000;
    static constexpr uint64_t kMaterialHashcode = 0x73078865CA37336Dull;
    static constexpr uint32_t kMaterialBytes = 896;
    // Draw modes.
    static constexpr int32_t kHidden = 0;
    static constexpr int32_t kLines = 1;
    static constexpr int32_t kRibbon = 2;

    struct Band {
        float upper, fadeStart, windowHalfHeight;
        int32_t modes[3];
        float nearAlpha;
    };
    static const Band kBands[4];

    MngRoadNetwork();
    ~MngRoadNetwork() override;

    const char* GetName() const override { return "RoadNetwork"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Draw() override;
    void Release() override;

    DrawList* GetDrawList() const { return drawList.get(); }
    Material* GetMaterial() const { return material; }
    // The band chosen this frame (-1: none) and the fade values.
    int32_t GetBand() const { return band; }
    uint8_t GetRibbonAlpha() const { return ribbonAlpha; }
    uint8_t GetLineAlpha(int32_t roadClass) const { return lineAlpha[roadClass]; }
    float GetWidthFactor(int32_t roadClass) const { return widthFactor[roadClass]; }
    uint32_t GetRecordCount() const { return recordCount; }
    uint8_t GetStamp() const { return stamp; }
    // The primitives of the frame (-1 when none).
    int32_t GetLinePrimitive() const { return lines.primitive; }
    int32_t GetRibbonPrimitive() const { return ribbons.primitive; }

    struct Record;
    struct Reserved {
        int32_t primitive = -1;
        float* positions = nullptr;
        uint32_t* colours = nullptr;
        uint16_t* indices = nullptr;
        uint32_t vertexCount = 0;
        uint32_t indexCount = 0;
        uint32_t vertexRoom = 0;
        uint32_t indexRoom = 0;
    };

private:
    void AdvanceStamp();
    void BuildRecord(const Record& record);

    uint8_t ready = 0;
    std::unique_ptr<DrawList> drawList;
    Reserved lines, ribbons;
    // A segment's points and their directions while its record is built.
    std::vector<Vec4> pointScratch;
    uint8_t* materialImage = nullptr;
    std::unique_ptr<Render2DM> materialFile;
    Material* material = nullptr;
    const Band* current = nullptr;
    const Band* next = nullptr;
    int32_t band = -1;
    uint8_t lineAlpha[3] = {};
    float widthFactor[3] = {};
    uint8_t ribbonAlpha = 0;
    float dist = 0.0f;
    float windowHalfWidth = 0.0f, windowHalfHeight = 0.0f;
    uint8_t far = 0;
    uint8_t stamp = 0;
    // The segments of the frame's window, as the AI's road map gives them.
    RoadMapWindow window;
    std::unique_ptr<Record[]> records;
    uint32_t recordCount = 0;
    uint32_t totalVertices = 0, totalIndices = 0;
};

inline MngRoadNetwork* gpMngRoadNetwork = nullptr;
