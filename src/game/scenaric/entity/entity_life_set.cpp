/*
 * Populates a place with a random handful of looping scenes cloned from the candidates of its
 * record, and removes them again. Reading fills fixed tables of groups and candidates, and
 * resolving links each candidate to its source entity. SpawnScenes then draws one candidate per
 * group and clones those that suit the current period, within a budget from its caller. The clones
 * belong to this set until ReleaseScenes destroys them. The life set manager is told when an
 * automatic set starts and when a manual one goes.
 */
#include "game/scenaric/entity/entity_life_set.h"

#include "core/record_cursor.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cstring>

namespace {

// A draw in [0, n) from the scenario's generator (0 without the service or for n = 0).
uint32_t LifeSetDraw(uint32_t n)
{
    if (n == 0 || !gpScenaric)
        return 0;
    // The clamp keeps the result usable as an index even if the generator answers n itself.
    return std::min(gpScenaric->RandomInt(n), n - 1);
}

float LifeSetDrawUnit()
{
    // Scales a 32-bit draw by 2^-32, so 0x80000000 gives 0.5. Rounding to float can lift the very
    // highest draws to exactly 1.
    return gpScenaric ? float(double(gpScenaric->NextRandom()) * (1.0 / 4294967296.0)) : 0.0f;
}

} // namespace

EntityLifeSet::~EntityLifeSet()
{
    // The clones are owned here, so they go with the set.
    ReleaseScenes();
}

void EntityLifeSet::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    // Formats above 33 carry one more word per candidate. A wrong choice here would shift every
    // field read after the first candidate.
    const bool withSpareValue = ScenaricFormatVersion() > 33;
    automatic = cursor.ReadU32() != 0;
    minimumScenes = cursor.ReadI32();
    maximumScenes = cursor.ReadI32();
    const uint32_t storedGroups = cursor.ReadU32();
    groupCount = 0;
    // Testing the cursor on each pass ends the loop at the first failed read, so a corrupt count
    // cannot keep it running.
    for (uint32_t g = 0; g < storedGroups && !cursor.Failed(); ++g) {
        // Groups beyond the tenth are read past: their candidates' bytes are skipped.
        Group* group = g < kMaxGroups ? &groups[groupCount++] : nullptr;
        if (group)
            group->candidateCount = 0;
        const uint32_t storedCandidates = cursor.ReadU32();
        for (uint32_t e = 0; e < storedCandidates && !cursor.Failed(); ++e) {
            // Candidates without a place in the table are parsed into this throwaway, so the
            // cursor advances exactly as for a kept one.
            Candidate scratch;
            Candidate* candidate =
                group && group->candidateCount < kMaxCandidates ? &group->candidates[group->candidateCount] : &scratch;
            *candidate = Candidate{};
            candidate->mandatory = cursor.ReadU32() != 0;
            candidate->randomStart = cursor.ReadU32() != 0;
            candidate->spareFlag = cursor.ReadU32() != 0;
            candidate->periodMask = cursor.ReadU32();
            const uint32_t storedPlacements = cursor.ReadU32();
            for (uint32_t p = 0; p < storedPlacements && !cursor.Failed(); ++p) {
                // Placements are kept as pointers into the record, which must therefore stay in
                // memory. Those beyond kMaxPlacements are skipped over.
                const uint8_t* placement = cursor.Current();
                if (!cursor.Skip(kPlacementSize))
                    break;
                if (candidate->placementCount < kMaxPlacements)
                    candidate->placements[candidate->placementCount++] = placement;
            }
            candidate->cinematicSlot = ReadRecordReference(cursor);
            if (withSpareValue)
                candidate->spareValue = cursor.ReadU32();
            // Counted only once fully read, so a truncated candidate stays outside the table's
            // valid range.
            if (candidate != &scratch && !cursor.Failed())
                ++group->candidateCount;
        }
    }
    currentPeriod = cursor.ReadU32();
}

void EntityLifeSet::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    for (uint32_t g = 0; g < groupCount; ++g)
        for (uint32_t e = 0; e < groups[g].candidateCount; ++e) {
            Candidate& candidate = groups[g].candidates[e];
            // The slot is resolved first and then read back as a pointer. If that is null,
            // SpawnCandidate refuses the candidate.
            ResolveEntityReferenceIn(candidate.cinematicSlot, bank);
            candidate.cinematic = ResolvedReference<const Entity>(candidate.cinematicSlot);
        }
}

void EntityLifeSet::SetIntValue(const uint8_t* data, uint32_t size)
{
    // Data shorter than four bytes is ignored. The new period affects the next SpawnScenes; scenes
    // already running stay.
    if (data && size >= 4)
        std::memcpy(&currentPeriod, data, 4);
}

void EntityLifeSet::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* lifeSet = dynamic_cast<EntityLifeSet*>(&copy);
    if (!lifeSet)
        return;
    lifeSet->automatic = automatic;
    lifeSet->minimumScenes = minimumScenes;
    lifeSet->maximumScenes = maximumScenes;
    // The copied candidates point to the same record bytes and source entities. The spawned list
    // is left out, since two owners would destroy the same clones twice.
    for (uint32_t g = 0; g < kMaxGroups; ++g)
        lifeSet->groups[g] = groups[g];
    lifeSet->groupCount = groupCount;
    lifeSet->currentPeriod = currentPeriod;
}

void EntityLifeSet::ReleaseSpawned()
{
    MngLifeSet* manager = gpMngLifeSet;
    if (!manager)
        return;
    // A manual set is withdrawn from the manager, while an automatic one works through the
    // manager's current set.
    if (!automatic)
        manager->RemoveLifeSet(this);
    else if (manager->GetCurrent())
        manager->ReleaseCurrent();
}

void EntityLifeSet::Deactivate()
{
    if (!automatic && gpMngLifeSet)
        gpMngLifeSet->RemoveLifeSet(this);
    Entity::Deactivate();
}

void EntityLifeSet::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    // The request is made once: started is set even when there is no manager, so it is not
    // repeated on later updates.
    if (automatic && !started) {
        if (gpMngLifeSet)
            gpMngLifeSet->MakeCurrent(this);
        started = 1;
    }
}

bool EntityLifeSet::SpawnCandidate(const Candidate& candidate)
{
    // The count test also guards the write to spawned at the end.
    if (!candidate.cinematic || spawnedCount >= kMaxScenes)
        return false;
    // Without placements the index is -1, which makes PlacementMatrix answer the life set's own
    // frame.
    const Matrix44 placed =
        PlacementMatrix(candidate, candidate.placementCount > 0 ? int32_t(LifeSetDraw(candidate.placementCount)) : -1);
    Entity* copy = candidate.cinematic->Clone();
    if (!copy)
        return false;
    copy->Register(nullptr);
    copy->Instantiate();
    // A clone that is not a cinematic gets no placement or playback, yet it is still stored and
    // counted. For a cinematic, the settings come before Play.
    if (auto* cinematic = dynamic_cast<EntityCinematic*>(copy)) {
        cinematic->SetRootPlacement(placed);
        cinematic->loop = true;
        cinematic->SetRelative(true);
        // A random start value keeps clones of the same scene from running in step.
        if (candidate.randomStart)
            cinematic->startValue = LifeSetDrawUnit();
        cinematic->Play(true);
    }
    spawned[spawnedCount++] = copy;
    return true;
}

Matrix44 EntityLifeSet::PlacementMatrix(const Candidate& candidate, int32_t placement) const
{
    Matrix44 local;
    GetWorldTransform(local);
    const Vec4 origin = WorldOrigin();
    // Makes the position relative to the world origin: x = 1050 with an origin at 1000 becomes 50.
    // Rotation and w stay as they are.
    local.row[3] = {local.row[3].x - origin.x, local.row[3].y - origin.y, local.row[3].z - origin.z, local.row[3].w};
    if (placement < 0 || uint32_t(placement) >= candidate.placementCount)
        return local;
    float q[4], p[3];
    // A placement begins with a 16-byte quaternion followed by a 12-byte position. Copying the
    // bytes avoids any need for the record to be aligned.
    std::memcpy(q, candidate.placements[placement], sizeof q);
    std::memcpy(p, candidate.placements[placement] + 16, sizeof p);
    // The placement is given in the life set's frame.
    return MatrixMultiply(EntityQuaternionMatrix(q, p), local);
}

int32_t EntityLifeSet::SpawnScenes(MngLifeSet* manager, int32_t budget)
{
    const int32_t low = minimumScenes;
    const int32_t high = maximumScenes;
    // With limits 2 and 5 the draw is 0 to 3, giving 2 to 5 scenes. If the maximum lies below the
    // minimum the draw is 0 and the next line lowers n to the maximum.
    int32_t n = low + int32_t(LifeSetDraw(uint32_t(std::max(high - low + 1, 0))));
    n = std::min(std::max(n, low), high);
    // With a budget of 2 and n = 5 the manager is asked to free 3; if it frees 1, n becomes 3.
    if (budget < n) {
        const int32_t freed = manager ? manager->FreeBudget(n - budget, this) : 0;
        n = budget + freed;
    }
    n = std::min(n, int32_t(kMaxScenes - spawnedCount));
    if (n <= 0)
        return 0;

    // One pick per group that has candidates, so the number of groups also limits the scenes,
    // whatever n says.
    const Candidate* picks[kMaxGroups];
    uint32_t pickCount = 0;
    for (uint32_t g = 0; g < groupCount; ++g)
        if (groups[g].candidateCount > 0)
            picks[pickCount++] = &groups[g].candidates[LifeSetDraw(groups[g].candidateCount)];

    // The modulo keeps the shift within 32 bits: period 33 tests bit 1.
    const uint32_t periodBit = 1u << (currentPeriod % 32);
    int32_t spawnedNow = 0;
    const Candidate* later[kMaxGroups];
    uint32_t laterCount = 0;
    // Mandatory picks are spawned at once and optional ones wait for the remaining room. A pick
    // outside the period is dropped, with no second draw from its group.
    for (uint32_t i = 0; i < pickCount; ++i) {
        const Candidate* candidate = picks[i];
        if (!(candidate->periodMask & periodBit))
            continue;
        if (!candidate->mandatory) {
            later[laterCount++] = candidate;
            continue;
        }
        // A failed spawn does not use up any of n.
        if (SpawnCandidate(*candidate) && ++spawnedNow == n)
            return spawnedNow;
    }
    // Each pass removes its candidate whether or not it spawns, so the loop ends even if every
    // spawn fails.
    while (spawnedNow < n && laterCount > 0) {
        const uint32_t k = LifeSetDraw(laterCount);
        const Candidate* candidate = later[k];
        // Closes the gap: drawing index 1 of A, B, C leaves A, C.
        std::copy(later + k + 1, later + laterCount, later + k);
        --laterCount;
        if (SpawnCandidate(*candidate))
            ++spawnedNow;
    }
    return spawnedNow;
}

int32_t EntityLifeSet::ReleaseScenes()
{
    const int32_t count = int32_t(spawnedCount);
    for (uint32_t i = 0; i < spawnedCount; ++i) {
        // Playback is stopped while the clone still exists; the next step destroys it.
        if (auto* cinematic = dynamic_cast<EntityCinematic*>(spawned[i]))
            cinematic->Stop(false);
        MngActor::DestroyEntity(nullptr, spawned[i]);
        spawned[i] = nullptr;
    }
    // Emptying the list makes a second call harmless: it destroys nothing and returns 0.
    spawnedCount = 0;
    return count;
}
