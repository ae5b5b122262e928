#pragma once
// MngCarTireSkid ("CarTireSkid"): the tyre marks on the ground. For up to four cars and four
// wheels each it keeps a ring of strip points laid while the tyre slides; every frame all
// rings are rebuilt into one dynamic draw list of triangle strips (joined by degenerate
// triangles) that goes to the main view. In practice the marks follow the local player's car:
// only that car and unsimulated cars lay marks.

#include "core/vec4.h"
#include "game_system.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <memory>

class DrawList;
struct Material;

// One point of a strip: its two edges on the ground.
struct SkidPoint {
    Vec4 left, right;
    uint32_t colour = 0;   // bytes R, G, B, A in memory order; alpha 0: the wheel does not mark
    uint8_t startByte = 0; // cleared when a strip starts
    uint8_t end = 0;       // 1: the strip ends after this point
    uint8_t offRoad = 0;
};

// The ring of one wheel's marks.
struct SkidTrail {
    static constexpr uint32_t kCapacity = 255;

    struct Pending {
        Vec4 left, right;
        uint32_t colour = 0;
        uint8_t valid = 0;
        uint8_t offRoad = 0;
    };

    uint32_t count = 0; // points held
    uint32_t ends = 0;  // held points that end a strip
    uint32_t capacity = kCapacity;
    uint32_t readIndex = 0;  // the oldest point
    uint32_t writeIndex = 0; // the next point
    SkidPoint points[kCapacity];
    SkidPoint* current = nullptr;  // the last point of the strip being laid
    SkidPoint* previous = nullptr; // the one before it
    Pending pending;
    const void* car = nullptr; // the car state the trail follows

    // The strip being laid ends after its last point; nothing when there is none.
    void EndStrip();
    void Clear();
};

// What one wheel tells the skid marks in a frame: the car state's wheel record and the
// physics vehicle's wheel information, with the two car values the rear-wheel rule reads.
struct SkidWheelInput {
    uint32_t wheelCount = 4;
    bool contact = false; // the wheel record's contact bit
    bool onRoad = false;  // its on-road bit
    float spinSpeed = 0.0f;
    float longitudinalSpeed = 0.0f;
    float longitudinalSlip = 0.0f;
    float lateralSlip = 0.0f;
    Vec4 lighting{1, 1, 1, 1}; // the colour sampled from the world at the wheel
    Vec4 contactPoint{0, 0, 0, 1};
    float load = 0.0f;
    float tyreWidth = 0.0f;
    Vec4 contactVelocity;
    Vec4 bodyUp{0, 1, 0, 0};
    Vec4 heading{0, 0, 1, 0};
    bool riderMarks = false; // the car's signal bit 6
    float riderShift = 0.0f; // the physics vehicle's (0 without one)
};

// The streams the strips are written into (positions 3 floats a vertex, BGRA colours, two
// texture channels of 2 floats, 16-bit indices), each with room for what the counts ask.
struct SkidStripStreams {
    float* positions = nullptr;
    uint32_t* colours = nullptr;
    float* texCoords0 = nullptr;
    float* texCoords1 = nullptr;
    uint16_t* indices = nullptr;
};

class MngCarTireSkid : public Manager, public StreamingCallback {
public:
    static constexpr uint32_t kCarGroups = 4;
    static constexpr uint32_t kTrailsPerCar = 4;
    static constexpr uint32_t kTrails = kCarGroups * kTrailsPerCar;
    static constexpr uint32_t kMaxVertices = 8192;
    static constexpr uint32_t kMaxIndices = 16384;
    static constexpr uint32_t kScene = 43;

    MngCarTireSkid();
    ~MngCarTireSkid() override;

    const char* GetName() const override { return "CarTireSkid"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    // The post-update: the list goes to the opaque car scene.
    void Draw() override;
    void Release() override;
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;

    // Both empty every trail (replays clear, missions reset).
    void ClearTrails();
    void ResetTrails();

    // One wheel's mark of this frame into its trail; `car` is the car the trail follows.
    void LayWheelMark(const void* car, uint32_t wheel, const SkidWheelInput& input, SkidTrail& trail) const;
    // The vertex and index counts of this frame's strips (V and V + 2X).
    void CountStrips(uint32_t& vertices, uint32_t& indices) const;
    // Writes every drawn trail; the streams have room for CountStrips' numbers.
    void WriteStrips(const SkidStripStreams& streams) const;

    // The trail table (null before Init); group g, wheel w is trail g * 4 + w.
    SkidTrail* GetTrail(uint32_t group, uint32_t wheel) const
    {
        return trails && group < kCarGroups && wheel < kTrailsPerCar ? &trails[group * kTrailsPerCar + wheel] : nullptr;
    }
    DrawList* GetDrawList() const { return drawList.get(); }
    bool IsEnabled() const { return enabled != 0; }
    // The trail table alone, for callers that lay marks without a draw list.
    void AllocateTrails();
    // The wheels of the cars that mark this frame, under the physics lock: the local player's
    // car and unsimulated cars whose physics vehicle is in the world, the first four of them.
    void LayCarMarks();

    uint8_t enabled = 0;
    Material* material = nullptr;
    int32_t offroadRedScale = 80, offroadGreenScale = 60, offroadBlueScale = 60;
    float spinThreshold = 0.1f;
    float rollSpeedThreshold = 1.0f;
    float lateralSlipThreshold = 1.99f;
    float longitudinalSlipThreshold = 3.5f;
    float slipMin = 1.0f, slipMax = 5.0f;
    float loadMin = 100.0f, loadMax = 1000.0f;

private:
    void BuildSkidStrips();

    std::unique_ptr<SkidTrail[]> trails;
    std::unique_ptr<DrawList> drawList;
};

// The skid-mark manager of the running world mode (null without one); the replay clears it.
inline MngCarTireSkid* gpMngCarTireSkid = nullptr;

