#pragma once
// The render buckets: the draws of a scene sorted by material kind. So far only the bucket
// definitions and the carving of their blocks exist; the sorting and drawing come with the
// render context's draw submission.

#include <cstdint>

struct kaRenderConfig;

struct RenderBucketDefinition {
    uint32_t id;
    const char* name;
    uint32_t flags; // bit 0: sorted back to front
};

// The engine's five buckets (0 "OPAQUE" to 4 "FULLALPHA").
extern const RenderBucketDefinition kEngineRenderBuckets[5];

class RenderBuckets {
public:
    static constexpr uint32_t kBucketBytes = 80;
    static constexpr uint32_t kLightGroupBytes = 64;
    static constexpr uint32_t kMaterialGroupBytes = 64;
    static constexpr uint32_t kGeometryGroupBytes = 64;
    static constexpr uint32_t kDrawItemBytes = 112;

    // Carves the buckets and the reserved group blocks from the render pool; false when the
    // configuration names no bucket.
    bool Init(const kaRenderConfig& config);
    void Shutdown();
    uint32_t GetNumBuckets() const { return numBuckets; }
    const RenderBucketDefinition* GetDefinitions() const { return definitions; }

private:
    void* buckets = nullptr;
    const RenderBucketDefinition* definitions = nullptr;
    uint32_t numBuckets = 0;
};

extern RenderBuckets gRenderBuckets;
