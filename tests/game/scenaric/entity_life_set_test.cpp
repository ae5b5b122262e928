// Life sets: their record (with groups, candidates and placements beyond what they hold),
// the number of scenes they spawn, the order of mandatory and optional candidates, the day
// periods, and the scene budget of the life-set manager.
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

using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;
using testsupport::LifeSetCandidateSpec;
using testsupport::LifeSetSpec;

namespace {

// A bank of scene templates (plain entities named Scene<key>, keyed 1 to 12) and the life
// set read from a record, resolved against it.
struct LifeSetRig {
    // Declared first, so it exists before any record is read and is destroyed after the entities.
    GSScenaric service;
    ScenaricBank bank;
    std::vector<std::vector<uint8_t>> templateBytes;
    // Owns the templates; the bank only receives their raw pointers.
    std::vector<std::unique_ptr<Entity>> templates;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;

    LifeSetRig(const LifeSetSpec& spec, uint32_t version = 34)
    {
        // Must precede the reads below, and matches the version every record here is written with.
        service.formatVersion = version;
        // Reserves all twelve slots up front, so the outer vector does not reallocate while
        // entities are being read from its buffers.
        templateBytes.reserve(12);
        for (uint64_t key = 1; key <= 12; ++key) {
            EntityRecordSpec scene;
            scene.name = "Scene" + std::to_string(key);
            templateBytes.push_back(testsupport::WriteEntityRecord(scene, version));
            templates.emplace_back(ReadEntityRecord(templateBytes.back().data(), templateBytes.back().size()));
            // Key k ends up at templates[k - 1], so templates[9] is the scene with key 10. Later
            // expectations depend on this offset.
            testsupport::AddArrayElement(bank.entities, key, templates.back().get());
        }
        EntityRecordSpec record;
        record.name = "Life01";
        record.typeCode = EntityTypeCode("LSET");
        bytes = testsupport::WriteEntityRecordWith(record, testsupport::WriteLifeSetPayload(spec, version), version);
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
        if (entity) {
            // Turns the candidates' keys into pointers to the bank's templates, and comes before
            // Instantiate. A refused record skips both steps and leaves the entity null.
            entity->ResolveReferences(&bank, 0);
            entity->Instantiate();
        }
    }
    EntityLifeSet* LifeSet() const { return dynamic_cast<EntityLifeSet*>(entity.get()); }
    // Names come in the order the scenes were started. It dereferences the life set unchecked, so
    // call it only when the record was read.
    std::vector<std::string> SpawnedNames() const
    {
        std::vector<std::string> names;
        // Bounded by spawnedCount, which is the number of valid entries.
        for (uint32_t i = 0; i < LifeSet()->spawnedCount; ++i)
            names.push_back(LifeSet()->spawned[i]->name);
        return names;
    }
};

// By default a candidate is optional and its mask has every bit set, so no period excludes it.
LifeSetCandidateSpec LifeSetCandidate(uint64_t key, uint32_t mandatory = 0, uint32_t mask = 0xFFFFFFFFu)
{
    LifeSetCandidateSpec c;
    c.cinematicKey = key;
    c.mandatory = mandatory;
    c.periodMask = mask;
    return c;
}

} // namespace

TEST(EntityLifeSet, SpawnsBetweenItsCountsWithOnePickPerGroup)
{
    LifeSetSpec spec;
    // Equal bounds take the randomness out of the count, leaving only the choice of scenes to the
    // seed.
    spec.minimum = spec.maximum = 2;
    // Three groups compete for two places, and the first also has to choose between two
    // candidates.
    spec.groups = {{LifeSetCandidate(1), LifeSetCandidate(2)}, {LifeSetCandidate(3)}, {LifeSetCandidate(4)}};
    // The picks are random, so the rules are checked under several seeds.
    for (uint32_t seed : {1u, 77u, 12345u, 99999u}) {
        LifeSetRig rig(spec);
        ASSERT_NE(rig.LifeSet(), nullptr);
        // Seeded after the rig is complete and just before spawning, so the draws start from this
        // value.
        rig.service.randomState = seed;
        // The second argument is the scene budget; 10 is well above the wanted 2 and does not
        // limit it.
        EXPECT_EQ(rig.LifeSet()->SpawnScenes(nullptr, 10), 2) << seed;
        const std::vector<std::string> names = rig.SpawnedNames();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(names[0], names[1]);
        // A copy of a template, which the release destroys.
        EXPECT_NE(rig.LifeSet()->spawned[0]->templateEntity, nullptr);
        // The release returns how many scenes it ended and resets the count.
        EXPECT_EQ(rig.LifeSet()->ReleaseScenes(), 2);
        EXPECT_EQ(rig.LifeSet()->spawnedCount, 0u);
    }
    // The budget caps the count; no groups spawn nothing.
    LifeSetRig capped(spec);
    // The set wants 2 but the budget allows 1, so the budget wins even over the minimum.
    EXPECT_EQ(capped.LifeSet()->SpawnScenes(nullptr, 1), 1);
    LifeSetSpec empty;
    // A minimum of 3 is no guarantee: with no group to pick from, the result is 0.
    empty.minimum = empty.maximum = 3;
    LifeSetRig none(empty);
    EXPECT_EQ(none.LifeSet()->SpawnScenes(nullptr, 10), 0);
}

TEST(EntityLifeSet, MandatoryCandidatesStartFirstAndPeriodsGateThem)
{
    LifeSetSpec spec;
    spec.minimum = spec.maximum = 3;
    // Only three of the four groups can play, because the last has an empty mask. With a count of
    // 3 all of those must appear, and only their order is open. The mandatory third group has to
    // come first whatever the seed.
    spec.groups = {{LifeSetCandidate(1)}, {LifeSetCandidate(2)}, {LifeSetCandidate(3, 1)}, {LifeSetCandidate(4, 0, 0)}};
    for (uint32_t seed : {3u, 8u, 4242u}) {
        LifeSetRig rig(spec);
        rig.service.randomState = seed;
        EXPECT_EQ(rig.LifeSet()->SpawnScenes(nullptr, 10), 3);
        const std::vector<std::string> names = rig.SpawnedNames();
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], "Scene3") << seed; // the mandatory one of the third group
        for (const std::string& n : names)
            EXPECT_NE(n, "Scene4"); // mask 0 never plays
    }
    // Period 33 tests bit 1 of the masks.
    LifeSetSpec periods;
    periods.minimum = periods.maximum = 2;
    periods.period = 33;
    // Both candidates are mandatory and two scenes are wanted, yet only the one whose mask has bit
    // 1 starts. Being mandatory does not override the period.
    periods.groups = {{LifeSetCandidate(1, 1, 1u << 1)}, {LifeSetCandidate(2, 1, 1u << 0)}};
    LifeSetRig rig(periods);
    EXPECT_EQ(rig.LifeSet()->currentPeriod, 33u);
    EXPECT_EQ(rig.LifeSet()->SpawnScenes(nullptr, 10), 1);
    EXPECT_EQ(rig.SpawnedNames(), std::vector<std::string>{"Scene1"});
    // Ends the first scene, so the next spawn starts from an empty list.
    rig.LifeSet()->ReleaseScenes();
    // The period a placement hands over.
    const uint32_t period = 32;
    // The value is passed as raw bytes with its length. It replaces the period read from the
    // record: 32 tests bit 0, so the other candidate now plays.
    rig.LifeSet()->SetIntValue(reinterpret_cast<const uint8_t*>(&period), 4);
    EXPECT_EQ(rig.LifeSet()->SpawnScenes(nullptr, 10), 1);
    EXPECT_EQ(rig.SpawnedNames(), std::vector<std::string>{"Scene2"});
}

TEST(EntityLifeSet, PlacementsAreInTheLifeSetsFrame)
{
    LifeSetSpec spec;
    spec.minimum = spec.maximum = 1;
    LifeSetCandidateSpec c = LifeSetCandidate(5, 1);
    // Has an offset on x and on z, so a mistaken axis or sign shows up in the result.
    c.placements = {{{3.0f, 0.0f, -2.0f}}};
    spec.groups = {{c}};
    LifeSetRig rig(spec);
    Matrix44 at;
    // A quarter turn about y: the placement's x axis becomes the life set's -z.
    at.row[0] = {0.0f, 0.0f, -1.0f, 0.0f};
    at.row[2] = {1.0f, 0.0f, 0.0f, 0.0f};
    at.row[3] = {100.0f, 5.0f, 200.0f, 1.0f};
    // The life set is moved after its record was read, so the placement must be combined with the
    // current transform.
    rig.entity->SetTransform(at, true);
    const EntityLifeSet::Candidate& candidate = rig.LifeSet()->groups[0].candidates[0];
    // The offset (3, 0, -2) is multiplied by the rows: 3 times row 0 gives (0, 0, -3) and -2 times
    // row 2 gives (-2, 0, 0). Added to the position (100, 5, 200), that makes (98, 5, 197). Row 1
    // plays no part since the offset's y is 0.
    const Vec4 placed = rig.LifeSet()->PlacementMatrix(candidate, 0).row[3];
    EXPECT_FLOAT_EQ(placed.x, 100.0f - 2.0f);
    EXPECT_FLOAT_EQ(placed.y, 5.0f);
    EXPECT_FLOAT_EQ(placed.z, 200.0f - 3.0f);
    // An index of -1 means no placement, and the life set's own position comes back.
    const Vec4 none = rig.LifeSet()->PlacementMatrix(candidate, -1).row[3];
    EXPECT_FLOAT_EQ(none.x, 100.0f);
}

TEST(EntityLifeSet, RecordsBeyondTenAreReadPastAndDropped)
{
    // Twelve groups, the first with twelve candidates of twelve placements each.
    LifeSetSpec spec;
    spec.minimum = spec.maximum = 1;
    spec.period = 6;
    std::vector<LifeSetCandidateSpec> wide;
    for (uint64_t k = 1; k <= 12; ++k) {
        LifeSetCandidateSpec c = LifeSetCandidate(k, 0, 1u << 6);
        // The two surplus placements still occupy bytes in the record. They have to be consumed,
        // or every later field would be read from the wrong offset.
        for (int p = 0; p < 12; ++p)
            c.placements.push_back({{float(p), 0.0f, 0.0f}});
        wide.push_back(c);
    }
    spec.groups.push_back(wide);
    // The remaining groups hold one candidate each, keyed by the group's number, so the tenth
    // group refers to key 10.
    for (uint64_t g = 2; g <= 12; ++g)
        spec.groups.push_back({LifeSetCandidate(g, 0, 1u << 6)});
    // Repeats the check with the writer and the reader both set to the older version, then both to
    // the newer.
    for (uint32_t version : {33u, 34u}) {
        LifeSetRig rig(spec, version);
        EntityLifeSet* lifeSet = rig.LifeSet();
        ASSERT_NE(lifeSet, nullptr) << version;
        EXPECT_EQ(lifeSet->groupCount, 10u);
        EXPECT_EQ(lifeSet->groups[0].candidateCount, 10u);
        EXPECT_EQ(lifeSet->groups[0].candidates[9].placementCount, 10u);
        // The last kept candidate has key 10. Finding its template shows that the surplus
        // placements of the nine before it were skipped correctly.
        EXPECT_EQ(lifeSet->groups[0].candidates[9].cinematic, rig.templates[9].get());
        EXPECT_EQ(lifeSet->groups[9].candidates[0].cinematic, rig.templates[9].get());
        // The current period after the dropped groups still reads.
        EXPECT_EQ(lifeSet->currentPeriod, 6u) << version;
    }
}

TEST(EntityLifeSet, TheManagerKeepsTheSceneBudget)
{
    LifeSetSpec spec;
    spec.automatic = 1;
    spec.minimum = spec.maximum = 6;
    // Each group gives at most one scene, so six groups are needed for six scenes, even though all
    // name the same template.
    spec.groups.assign(6, {LifeSetCandidate(1)});
    LifeSetRig first(spec);
    LifeSetRig second(spec);
    MngLifeSet manager;
    // An automatic life set spawns from its own update and registers with the manager as the
    // current one.
    first.entity->Update(nullptr, 0.02f, 0.0);
    EXPECT_EQ(manager.GetCurrent(), first.LifeSet());
    EXPECT_EQ(manager.GetRunningScenes(), 6);
    first.entity->Update(nullptr, 0.02f, 0.0); // once only
    EXPECT_EQ(manager.GetRunningScenes(), 6);
    // The next automatic one takes over: the previous scenes go first.
    second.entity->Update(nullptr, 0.02f, 0.0);
    // The running total stays at 6 instead of rising to 12, because the first set's scenes were
    // released.
    EXPECT_EQ(first.LifeSet()->spawnedCount, 0u);
    EXPECT_EQ(manager.GetRunningScenes(), 6);
    // Removing the current life set takes its scenes out of the total and leaves the manager
    // without a current one.
    manager.RemoveLifeSet(second.LifeSet());
    EXPECT_EQ(manager.GetRunningScenes(), 0);
    EXPECT_EQ(manager.GetCurrent(), nullptr);
}
