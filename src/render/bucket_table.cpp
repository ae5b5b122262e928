/*
 * Holds the fixed list of render buckets, a parallel array with one float per bucket, and a lookup
 * from name to id. Both arrays are indexed by bucket id, so an id found by name can be used
 * directly on either.
 */
#include "render/bucket_table.h"

#include <cstring>

// Each id equals its row's position, which indexing by id depends on; a bucket inserted in the
// middle means renumbering the rows after it and raising the count.
const RenderBucketDefinition kRenderServiceBuckets[kNumRenderServiceBuckets] = {
    {0, "CAR", 0},
    {1, "CAR_ALPHATEST", 0},
    {2, "AVATAR", 0},
    {3, "AVATAR_ALPHATEST", 0},
    {4, "BUILDING", 0},
    {5, "BUILDING_ALPHATEST", 0},
    {6, "VEGETATION", kBucketFlagVegetation},
    {7, "VEGETATION_ALPHATEST", kBucketFlagVegetation},
    {8, "OPAQUE", 0},
    {9, "ALPHATEST", 0},
    {10, "ROAD", 0},
    {11, "HEIGHTMAP", 0},
    {12, "HEIGHTMAP_ALPHATEST", 0},
    {13, "HEIGHTMAP_ALPHA", 0},
    {14, "WATER_SEA", 0},
    {15, "WATER", 0},
    {16, "WATER_FULLALPHA", 0},
    {17, "CLOUD", 0},
    {18, "CLOUD_FULLALPHA", 0},
    {19, "ROAD_PATCH", 0},
    {20, "SHADOW", 0},
    {21, "HARDINST", 0},
    {22, "FULLALPHA_FAR", 0},
    {23, "IMPOSTOR", 0},
    {24, "IMPOSTOR_FAR", 0},
    {25, "TALLGRASS", 0},
    {26, "ELECTRICAL", 0},
    {27, "AVATAR_ALPHA", 0},
    {28, "BUILDING_ALPHA", 0},
    {29, "BUILDING_FULLALPHA", 0},
    {30, "AVATAR_FULLALPHA_0", 0},
    {31, "AVATAR_FULLALPHA_1", 0},
    {32, "AVATAR_FULLALPHA_2", 0},
    {33, "AVATAR_FULLALPHA_3", 0},
    {34, "CAR_ALPHA", 0},
    {35, "VEGETATION_ALPHA", kBucketFlagVegetation},
    {36, "VEGETATION_FULLALPHA", kBucketFlagVegetation},
    {37, "SHADOW_PLANE", 0},
    {38, "ALPHA", 0},
    {39, "SHADOW_INT", 0},
    {40, "FULLALPHA", 0},
    {41, "SUN", 0},
    {42, "FRONTEND", kBucketFlagInterface},
    {43, "VIDEO", kBucketFlagInterface},
    {44, "PROFILE", kBucketFlagInterface},
};

float gRenderServiceBucketParameters[kNumRenderServiceBuckets] = {};

// Compares whole names, case included: "ALPHA" gives 38 and does not match "CAR_ALPHA". A null
// name fails the test on each row and ends in -1.
int32_t FindRenderServiceBucket(const char* name)
{
    for (const RenderBucketDefinition& bucket : kRenderServiceBuckets)
        if (name && std::strcmp(bucket.name, name) == 0)
            return int32_t(bucket.id);
    return -1;
}
