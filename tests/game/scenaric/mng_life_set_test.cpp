// The life-set manager: which life sets around the camera start and stay, the shared budget
// of ten scenes with the release of the farthest ones, stop, the forced life set and its
// cinematic registrations, and the inert scenario debug view.
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_life_set.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/entity_record_writer.h"
#include "support/scenario_bank_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Life sets that each want `scenes` scenes (one plain scene template per group), placed on
// the x axis at the given distances from the origin, where the camera stands.
struct LifeSetField {
    GSScenaric service;
    ScenaricBank bank;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::unique_ptr<Entity>> templates;
    std::vector<std::unique_ptr<Entity>> lifeSets;

    LifeSetField(const std::vector<float>& distances, int32_t scenes)
    {
        service.formatVersion = 34;
        bytes.reserve(distances.size() + 1);
        testsupport::EntityRecordSpec scene;
        scene.name = "Scene";
        bytes.push_back(testsupport::WriteEntityRecord(scene, 34));
        templates.emplace_back(ReadEntityRecord(bytes.back().data(), bytes.back().size()));
        testsupport::AddArrayElement(bank.entities, 1, templates.back().get());
        testsupport::LifeSetSpec spec;
        spec.minimum = spec.maximum = scenes;
        testsupport::LifeSetCandidateSpec candidate;
        candidate.cinematicKey = 1;
        candidate.mandatory = 1;
        candidate.periodMask = 0xFFFFFFFFu;
        spec.groups.assign(size_t(scenes), {candidate});
        for (float d : distances) {
            testsupport::EntityRecordSpec record;
            record.name = "Life";
            record.typeCode = testsupport::EntityTypeCode("LSET");
            bytes.push_back(testsupport::WriteEntityRecordWith(record, testsupport::WriteLifeSetPayload(spec, 34), 34));
            lifeSets.emplace_back(ReadEntityRecord(bytes.back().data(), bytes.back().size()));
            lifeSets.back()->ResolveReferences(&bank, 0);
            lifeSets.back()->Instantiate();
            lifeSets.back()->world.row[3] = {d, 0.0f, 0.0f, 1.0f};
        }
    }
    EntityLifeSet* At(size_t n) const { return dynamic_cast<EntityLifeSet*>(lifeSets[n].get()); }
    std::vector<Entity*> All() const
    {
        std::vector<Entity*> all;
        for (const auto& e : lifeSets)
            all.push_back(e.get());
        return all;
    }
};

const Vec4 kCamera{0, 0, 0, 1};

} // namespace

TEST(MngLifeSet, StartsNearKeepsUpTo210AndReleasesBeyond)
{
    LifeSetField field({100.0f, 150.0f}, 2);
    ASSERT_NE(field.At(0), nullptr);
    MngLifeSet manager;
    std::vector<Entity*> all = field.All();
    manager.RefreshFrom(kCamera, all.data(), uint32_t(all.size()));
    // Only the one within 140 starts; the one at 150 is not started.
    EXPECT_EQ(manager.GetActiveCount(), 1u);
    EXPECT_EQ(field.At(0)->spawnedCount, 2u);
    EXPECT_EQ(field.At(1)->spawnedCount, 0u);
    EXPECT_EQ(manager.GetRunningScenes(), 2);
    // The active one moves to 150: it stays.
    field.At(0)->world.row[3].x = 150.0f;
    manager.RefreshFrom(kCamera, all.data(), uint32_t(all.size()));
    EXPECT_EQ(manager.GetActiveCount(), 1u);
    EXPECT_EQ(field.At(0)->spawnedCount, 2u);
    // Beyond 210, or no longer found around the camera, it goes.
    field.At(0)->world.row[3].x = 211.0f;
    manager.RefreshFrom(kCamera, all.data(), uint32_t(all.size()));
    EXPECT_EQ(manager.GetActiveCount(), 0u);
    EXPECT_EQ(field.At(0)->spawnedCount, 0u);
    EXPECT_EQ(manager.GetRunningScenes(), 0);
    field.At(0)->world.row[3].x = 10.0f;
    manager.RefreshFrom(kCamera, all.data(), uint32_t(all.size()));
    EXPECT_EQ(manager.GetActiveCount(), 1u);
    manager.RefreshFrom(kCamera, nullptr, 0);
    EXPECT_EQ(manager.GetActiveCount(), 0u);
    EXPECT_EQ(manager.GetRunningScenes(), 0);
}

TEST(MngLifeSet, TheBudgetOfTenIsSharedAndStopStartsAfresh)
{
    LifeSetField field({10.0f, 20.0f}, 8);
    MngLifeSet manager;
    std::vector<Entity*> all = field.All();
    manager.RefreshFrom(kCamera, all.data(), uint32_t(all.size()));
    EXPECT_EQ(field.At(0)->spawnedCount, 8u);
    EXPECT_EQ(field.At(1)->spawnedCount, 2u) << "no life set beyond 210 to release";
    EXPECT_EQ(manager.GetRunningScenes(), 10);
    manager.Stop();
    EXPECT_EQ(manager.GetActiveCount(), 0u);
    EXPECT_EQ(manager.GetRunningScenes(), 0);
    EXPECT_EQ(field.At(0)->spawnedCount + field.At(1)->spawnedCount, 0u);
    // Reversed order after the stop: the budget is 10 again.
    std::vector<Entity*> reversed = {all[1], all[0]};
    manager.RefreshFrom(kCamera, reversed.data(), 2);
    EXPECT_EQ(field.At(1)->spawnedCount, 8u);
    EXPECT_EQ(field.At(0)->spawnedCount, 2u);
}

TEST(MngLifeSet, ReleaseFarthestTakesOnlyThoseBeyondKeepFarthestFirst)
{
    LifeSetField field({10.0f, 20.0f, 30.0f}, 3);
    MngLifeSet manager;
    std::vector<Entity*> all = field.All();
    manager.RefreshFrom(kCamera, all.data(), uint32_t(all.size()));
    ASSERT_EQ(manager.GetRunningScenes(), 9);
    EXPECT_EQ(manager.ReleaseFarthest(5), 0) << "none lies beyond 210";
    // Two move out (not refreshed yet): 300 is released first, and it is enough for 2.
    field.At(0)->world.row[3].x = 250.0f;
    field.At(1)->world.row[3].x = 300.0f;
    EXPECT_EQ(manager.ReleaseFarthest(2), 2);
    EXPECT_EQ(field.At(1)->spawnedCount, 0u);
    EXPECT_EQ(field.At(0)->spawnedCount, 3u);
    EXPECT_EQ(manager.GetActiveCount(), 2u);
    // Wanting more than is left: all beyond 210 go and the count released answers.
    EXPECT_EQ(manager.ReleaseFarthest(7), 3);
    EXPECT_EQ(manager.GetActiveCount(), 1u);
    EXPECT_EQ(manager.GetRunningScenes(), 3);
}

TEST(MngLifeSet, ForcedLifeSetAndCinematicRegistrations)
{
    LifeSetField field({10.0f, 20.0f}, 4);
    MngLifeSet manager;
    EXPECT_EQ(gpMngLifeSet, &manager);
    EntityCinematic cinematics[11];
    for (uint64_t k = 0; k < 11; ++k)
        EXPECT_EQ(manager.AddCinematicKey(k + 1, &cinematics[k]), k < 10) << k;
    EXPECT_EQ(manager.GetKeyCount(), 10u);
    EXPECT_EQ(manager.FindCinematicByKey(10), &cinematics[9]);
    EXPECT_EQ(manager.FindCinematicByKey(11), nullptr) << "the eleventh is ignored";
    EXPECT_EQ(manager.FindCinematicByKey(0), nullptr);
    manager.SetForcedLifeSet(field.At(0));
    EXPECT_EQ(manager.GetKeyCount(), 10u) << "no forced life set was released";
    EXPECT_EQ(manager.GetRunningScenes(), 4);
    manager.SetForcedLifeSet(field.At(1));
    EXPECT_EQ(field.At(0)->spawnedCount, 0u);
    EXPECT_EQ(manager.GetRunningScenes(), 4);
    EXPECT_EQ(manager.GetKeyCount(), 0u) << "releasing the forced life set drops the registrations";
    manager.AddCinematicKey(5, &cinematics[0]);
    manager.ClearForcedLifeSet();
    EXPECT_EQ(manager.GetKeyCount(), 0u);
    EXPECT_EQ(manager.GetCurrent(), nullptr);
    EXPECT_EQ(manager.GetRunningScenes(), 0);
}

TEST(MngDebugScenaric, DrawsNothingAndIsPublished)
{
    {
        MngDebugScenaric debug;
        EXPECT_STREQ(debug.GetName(), "DbgScnrc");
        EXPECT_EQ(gpMngDebugScenaric, &debug);
        debug.Draw();
        debug.Release();
        EXPECT_FALSE(debug.drawListCreated);
    }
    EXPECT_EQ(gpMngDebugScenaric, nullptr);
}
