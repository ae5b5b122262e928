#include "audio/audio_clustering.h"

#include <cmath>
#include <cstring>

namespace {

// Unit direction, distance and inverse distance of a position (zero at the origin).
void ClusterNormalise(const float p[4], float direction[4], float& distance, float& inverse)
{
    distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    inverse = distance > 0.0f ? 1.0f / distance : 0.0f;
    for (int i = 0; i < 3; ++i)
        direction[i] = p[i] * inverse;
    direction[3] = 0.0f;
}

void SeedCluster(AudioClusterSet::Cluster& k, const AudioClusterSet::Point& p)
{
    std::memset(&k, 0, sizeof k);
    std::memcpy(k.centroid, p.position, sizeof k.centroid);
    std::memcpy(k.direction, p.direction, sizeof k.direction);
    k.distance = p.distance;
    k.inverseDistance = p.inverseDistance;
}

} // namespace

void AudioClusterSet::Reset()
{
    pointCount = 0;
    clusterCount = 0;
    std::memset(clusters, 0, sizeof clusters);
}

bool AudioClusterSet::AddPoint(const float position[3], float weight, AudioDispatcherPlaybackSoundInstance* instance)
{
    if (pointCount >= kMaxPoints)
        return false;
    Point& p = points[pointCount];
    p.position[0] = position[0];
    p.position[1] = position[1];
    p.position[2] = position[2];
    p.position[3] = 0.0f;
    ClusterNormalise(p.position, p.direction, p.distance, p.inverseDistance);
    p.weight = weight;
    p.index = pointCount;
    p.next = nullptr;
    instances[pointCount] = instance;
    ++pointCount;
    return true;
}

namespace {

// The angular part of the measure: one minus the cosine between the directions.
inline float ClusterAngle(const AudioClusterSet::Point& p, const AudioClusterSet::Cluster& k)
{
    const float dot = p.direction[0] * k.direction[0] + p.direction[1] * k.direction[1] +
                      p.direction[2] * k.direction[2];
    return 1.0f - dot;
}

} // namespace

float AudioClusterSet::Measure(const Point& p, const Cluster& k)
{
    const float r = p.distance * k.inverseDistance;
    const float v = r > 0.0f ? 0.5f * std::fabs(std::log10(r)) : 0.0f;
    return (ClusterAngle(p, k) + v) * p.weight;
}

void AudioClusterSet::Build(float threshold)
{
    clusterCount = 0;
    if (pointCount == 0)
        return;
    SeedCluster(clusters[0], points[0]);
    clusterCount = 1;
    bool seeded[kMaxPoints] = {};
    seeded[0] = true;
    if (maxClusters <= 0)
        maxClusters = kMaxClusters;
    const int32_t limit = maxClusters < kMaxClusters ? maxClusters : kMaxClusters;

    // Each point's measure to its nearest cluster so far, and that cluster (the first of
    // equal ones). Seeds do not move until every point is assigned, so a new seed only has
    // to be measured against each point once.
    float nearest[kMaxPoints];
    int32_t nearestCluster[kMaxPoints];
    for (int32_t i = 0; i < pointCount; ++i) {
        nearest[i] = Measure(points[i], clusters[0]);
        nearestCluster[i] = 0;
    }
    while (clusterCount < limit) {
        int32_t best = -1;
        float bestValue = threshold;
        for (int32_t i = 0; i < pointCount; ++i) {
            if (!seeded[i] && nearest[i] > bestValue) {
                bestValue = nearest[i];
                best = i;
            }
        }
        if (best < 0)
            break;
        seeded[best] = true;
        const int32_t added = clusterCount++;
        SeedCluster(clusters[added], points[best]);
        for (int32_t i = 0; i < pointCount; ++i) {
            // The distance term is never negative, so for a weight that is not either the
            // angle alone bounds the measure from below: a point that angle cannot bring
            // nearer keeps its cluster without the logarithm (the comparison would fail).
            if (points[i].weight >= 0.0f && ClusterAngle(points[i], clusters[added]) * points[i].weight >= nearest[i])
                continue;
            const float m = Measure(points[i], clusters[added]);
            if (m < nearest[i]) {
                nearest[i] = m;
                nearestCluster[i] = added;
            }
        }
    }

    for (int32_t i = 0; i < pointCount; ++i) {
        Cluster& k = clusters[nearestCluster[i]];
        points[i].next = k.head;
        k.head = &points[i];
        ++k.memberCount;
    }

    for (int32_t c = 0; c < clusterCount; ++c) {
        Cluster& k = clusters[c];
        float sum[3] = {0.0f, 0.0f, 0.0f};
        k.totalWeight = 0.0f;
        int32_t left = k.memberCount;
        for (const Point* p = k.head; p && left > 0; p = p->next, --left) {
            k.totalWeight += p->weight;
            for (int i = 0; i < 3; ++i)
                sum[i] += p->position[i] * p->weight;
        }
        if (k.totalWeight > 0.0f) {
            for (int i = 0; i < 3; ++i)
                k.centroid[i] = sum[i] / k.totalWeight;
            k.centroid[3] = 0.0f;
            ClusterNormalise(k.centroid, k.direction, k.distance, k.inverseDistance);
        }
    }
}
