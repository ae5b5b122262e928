// The AI's shown pedestrians are copies of the scenario's pedestrian template: every other
// copy walks with the first behaviour, and each takes the first behaviour value.
#include "ai/ai_config.h"
#include "ai/ai_pedestrians.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/scenario_bank_writer.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(AiPedestrianCopies, EveryOtherCopyOfTheTemplateWalksWithTheFirstBehaviour)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    ScenaricBank bank;
    EntityPedestrian pedestrian;
    uint8_t record[EntityRecordHeader::kSize] = {};
    const uint32_t code = Entity::kTypePedestrian;
    std::memcpy(record, &code, 4);
    pedestrian.record = record;
    // A still template: each copy gets its own behaviour before it is made.
    pedestrian.behaviourWord = EntityPedestrian::kBehaviourStill;
    pedestrian.behaviourValue = 6;
    testsupport::AddArrayElement(bank.entities, 0x9E01, &pedestrian);
    scenaric.RegisterBank(&bank);
    const AiConfig savedConfig = gAiConfig;
    gAiConfig.Max2Display = 3;
    {
        AiPedestrians pedestrians;
        MngActor actors;
        pedestrians.SpawnDisplayEntities(&actors);
        for (int32_t i = 0; i < 3; ++i) {
            const auto* copy = dynamic_cast<const EntityPedestrian*>(pedestrians.displayEntities[i]);
            ASSERT_NE(copy, nullptr) << i;
            EXPECT_NE(copy, &pedestrian);
            EXPECT_EQ(copy->behaviourWord, i % 2 == 0 ? 1u : 0u) << i;
            EXPECT_EQ(copy->behaviourValue, 1u) << i;
            EXPECT_EQ(copy->state & Entity::kStateInCell, 0u) << "hidden until shown " << i;
        }
        EXPECT_EQ(pedestrians.displayEntities[3], nullptr) << "the display budget";
        pedestrians.DestroyDisplayEntities();
        actors.Release();
    }
    gAiConfig = savedConfig;
    gpScenaric = nullptr;
}
