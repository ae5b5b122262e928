// Sound clustering of spatial clients: seeding by direction and distance, assignment, the
// 256-point limit and the cluster nodes' panning.
#include "audio_service_fixture.h"

#include "audio/implementation/ka_audio_spatializer.h"

#include <array>
#include <cmath>

namespace {

int32_t ClusterCountOf(std::initializer_list<std::array<float, 3>> positions)
{
    AudioClusterSet set;
    set.Reset();
    for (const auto& p : positions)
        set.AddPoint(p.data(), 1.0f, nullptr);
    set.Build();
    return set.clusterCount;
}

TEST(AudioClusterSetTest, PointsSplitByAngleAndByDistanceRatio)
{
    const struct {
        std::initializer_list<std::array<float, 3>> points;
        int32_t clusters;
    } cases[] = {
        {{{0, 0, 5}, {0, 0, 5}}, 1},
        {{{0, 0, 10}, {0, 0, 100}}, 2},        // a factor of 10 measures 0.5
        {{{0, 0, 10}, {0, 0, 11}}, 1},         // 0.02: below the threshold
        {{{1, 0, 0}, {-1, 0, 0}}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClusterCountOf(c.points), c.clusters);

    // Twenty points straight ahead, each a factor of 10^0.2 further than the last: every
    // pair measures at least 0.1, but no more than 16 clusters are made.
    AudioClusterSet set;
    set.Reset();
    for (int i = 0; i < 20; ++i) {
        const float p[3] = {0.0f, 0.0f, std::pow(10.0f, 0.2f * float(i))};
        set.AddPoint(p, 1.0f, nullptr);
    }
    set.Build();
    EXPECT_EQ(set.clusterCount, 16);
    int32_t members = 0;
    for (int32_t k = 0; k < set.clusterCount; ++k)
        members += set.clusters[k].memberCount;
    EXPECT_EQ(members, 20);
}

using ClusteringTest = AudioServiceTest;

TEST_F(ClusteringTest, ClustersPanTheirMembersAndOnlyThe256NewestAreHeard)
{
    AddClient("World", "Spatial");
    audio->SetClientMuteMask(1);
    AudioClient* world = audio->AcquireClient("World");
    ASSERT_TRUE(world->IsSpatial());
    MixBlocks(1);
    EXPECT_EQ(world->GetRoot()->GetInputCount(), 0u); // no instances: silent

    auto sample = ConstantSample(1000);
    auto play = [&](float x, float z) {
        AudioDispatcherPlaybackSoundInstance* instance = world->NewSoundInstance();
        instance->SetSample(sample.get());
        instance->SetLoopCount(-1);
        instance->SetPosition(x, 0.0f, z, false);
        instance->Play(0.0f);
        return instance;
    };
    AudioDispatcherPlaybackSoundInstance* near = play(0.0f, 10.0f);
    AudioDispatcherPlaybackSoundInstance* far = play(0.0f, 100.0f);
    MixBlocks(1);
    EXPECT_EQ(world->GetClusterSet().clusterCount, 2);
    EXPECT_EQ(world->GetRoot()->GetInputCount(), 2u);
    EXPECT_EQ(world->GetAudibleCount(), 2);

    near->SetPosition(1.0f, 0.0f, 0.0f, false);
    far->SetPosition(1.0f, 0.0f, 0.0f, false);
    MixBlocks(1);
    ASSERT_EQ(world->GetClusterSet().clusterCount, 1);
    const kaAudioCluster* node = nullptr;
    for (int32_t i = 0; i < AudioClient::kClusterNodes; ++i)
        if (world->GetClusterNode(i)->GetParent())
            node = world->GetClusterNode(i);
    ASSERT_NE(node, nullptr);
    EXPECT_NEAR(node->GetGain(0, 1), 0.70710677f, 1e-5f); // both to the right, panned once
    EXPECT_LE(node->GetGain(0, 0), 0.0f);
    EXPECT_EQ(node->GetFirstInput()->GetInputCount(), 2u);

    for (int i = 0; i < 298; ++i)
        ASSERT_NE(play(float(i % 7) - 3.0f, float(i % 11) + 1.0f), nullptr);
    MixBlocks(1);
    EXPECT_EQ(world->GetClusterSet().pointCount, 256);
    EXPECT_EQ(world->GetAudibleCount(), 256);
    EXPECT_LE(world->GetClusterSet().clusterCount, 16);
    // The oldest two were not added this block: they are in no cluster.
    EXPECT_EQ(near->GetParent(), nullptr);
    EXPECT_EQ(far->GetParent(), nullptr);
    audio->ReleaseClient(world);
    EXPECT_EQ(AudioMemGetStats().allocatedBlocks, 2u); // the spatial chain's own two buffers
}

} // namespace
