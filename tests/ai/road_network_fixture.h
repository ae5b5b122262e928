#pragma once
// The AI service with a network of the road network writer bound, for the road tests.

#include "ai/gs_ai.h"
#include "support/road_network_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// 8-byte aligned copies of the two images, kept alive while the map is bound.
struct BoundRoadImages {
    std::vector<uint64_t> roadMap;
    std::vector<uint64_t> details;
    uint32_t roadMapSize = 0;
    uint32_t detailsSize = 0;

    explicit BoundRoadImages(const testsupport::RoadNetworkImages& images)
    {
        roadMapSize = uint32_t(images.roadMap.size());
        detailsSize = uint32_t(images.details.size());
        roadMap.resize((images.roadMap.size() + 7) / 8 + 1);
        details.resize((images.details.size() + 7) / 8 + 1);
        std::memcpy(roadMap.data(), images.roadMap.data(), images.roadMap.size());
        std::memcpy(details.data(), images.details.data(), images.details.size());
    }
};

class RoadNetworkTest : public testing::Test {
protected:
    RoadNetworkTest() { ai_->Install(); }

    // Binds the network; the test fails when either image is refused.
    AiRoadMap& Bind(const testsupport::RoadNetworkSpec& spec)
    {
        // The images of the previous map stay alive until the new map replaces it.
        auto next = std::make_unique<BoundRoadImages>(testsupport::WriteRoadNetwork(spec));
        EXPECT_TRUE(ai_->BindRoadMap(next->roadMap.data(), next->roadMapSize, next->details.data(), next->detailsSize));
        images_ = std::move(next);
        return ai_->roadMap;
    }
    AiRoadMap& Map() { return ai_->roadMap; }
    GSAI& Ai() { return *ai_; }
    AiRoad* Road(uint32_t id) { return ai_->roadMap.GetRoad(id); }
    AiJunction* Junction(uint32_t id) { return ai_->roadMap.GetJunction(id); }

    // Declared first: the service unbinds before the images go.
    std::unique_ptr<BoundRoadImages> images_;
    std::unique_ptr<GSAI> ai_ = std::make_unique<GSAI>();
};
