#pragma once
// The render service's 45 render buckets, in draw order, as it hands them to the render module
// (with Material::GetBucket as the selector), and the per-bucket parameter into which the
// render service writes the wind phase of the vegetation buckets every frame.

#include "render/render_buckets.h"

#include <cstdint>

constexpr uint32_t kNumRenderServiceBuckets = 45;
// Bucket flags.
constexpr uint32_t kBucketFlagInterface = 4;  // interface layers
constexpr uint32_t kBucketFlagVegetation = 8; // wind-animated vegetation

extern const RenderBucketDefinition kRenderServiceBuckets[kNumRenderServiceBuckets];
// The parameter of each bucket (the wind phase of the vegetation buckets).
extern float gRenderServiceBucketParameters[kNumRenderServiceBuckets];

// The bucket of that name, -1 when none.
int32_t FindRenderServiceBucket(const char* name);
