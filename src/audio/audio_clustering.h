#pragma once
// Sound clustering of a spatial audio client: every block its positioned instances are
// grouped by direction and distance, as heard from the listener, into at most 16 clusters,
// so that the cost of panning stays bounded however many sounds play. A point differs from
// a cluster by the angle between their directions and by the ratio of their distances (a
// factor of 10 counts as 0.5).

#include <cstdint>

class AudioDispatcherPlaybackSoundInstance;

struct AudioClusterSet {
    static constexpr int32_t kMaxPoints = 256;
    static constexpr int32_t kMaxClusters = 16;
    static constexpr float kThreshold = 0.05f;

    struct Point {
        float position[4];
        float direction[4];
        float distance;
        float inverseDistance;
        float weight;
        int32_t index;
        Point* next;
    };
    struct Cluster {
        Point* head;
        int32_t memberCount;
        float centroid[4];
        float direction[4];
        float distance;
        float inverseDistance;
        float totalWeight;
    };

    void Reset();
    // False when the set is full.
    bool AddPoint(const float position[3], float weight, AudioDispatcherPlaybackSoundInstance* instance);
    void Build(float threshold = kThreshold);
    // The measure between a point and a cluster (or seed).
    static float Measure(const Point& p, const Cluster& k);

    Point points[kMaxPoints];
    Cluster clusters[kMaxClusters];
    AudioDispatcherPlaybackSoundInstance* instances[kMaxPoints];
    int32_t pointCount = 0;
    int32_t clusterCount = 0;
    int32_t maxClusters = 0; // 0: 16
};
