// The scenario side of the resident sectors: the entities moving between the cells of their
// sector, their drawing, the proximity sounds of the objects near the listener, and the
// scenario service's passes over the sectors (spot placement, the count of active entities,
// the refresh of the actor managers).
#include "world/streaming_manager.h"

#include "core/name_hash.h"
#include "render/render_instance.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/sector_actor.h"
#include "world/sector_cells.h"
#include "world/world_scenario_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kEntityCellSize = 48.0f;
constexpr uint32_t kCellsPerRow = 18;
constexpr uint8_t kSoundActive = 1u << 0;
constexpr uint8_t kSoundWasActive = 1u << 1;
constexpr uint8_t kEmptyTile = 255;

uint32_t FourCC(const char* text)
{
    uint32_t v;
    std::memcpy(&v, text, 4);
    return v;
}

// The entity types whose proximity sound plays on their own.
bool HasEntitySound(const SectorActor* entity)
{
    const uint32_t type = entity->TypeCode();
    return type == FourCC("STCA") || type == FourCC("ILRT") || type == FourCC("TCA_");
}

// Whether the leaf node (0 to 323) is empty: its tile holds 255 in this frame's detail levels.
bool IsEmptyLeaf(const Sector& sector, uint32_t node)
{
    return node < kCellsPerRow * kCellsPerRow && sector.content.terrain.heightMapTables[1][node] == kEmptyTile;
}

// Whether a scenario service takes the sectors' proximity sounds.
bool HasWooshScenario()
{
    return gWorldScenarioHooks.present && gWorldScenarioHooks.present();
}

void RemoveWoosh(const void* owner)
{
    if (gWorldScenarioHooks.removeWooshEmitter)
        gWorldScenarioHooks.removeWooshEmitter(owner);
}

void AddWoosh(const Vec4& position, const void* owner)
{
    if (gWorldScenarioHooks.addWooshEmitter)
        gWorldScenarioHooks.addWooshEmitter(position, owner);
}

} // namespace

bool Sector::IsCellVisible(uint32_t cell) const
{
    return cell < kCellsPerRow * kCellsPerRow && content.terrain.heightMapTables[1][cell] != kEmptyTile;
}

namespace {

// The model name of a placed instance's first level (its scene object's hashcode).
uint64_t PlacedModelName(const PlacedInstance& placed)
{
    return placed.instance ? placed.instance->hashcode : 0;
}

// The model name's 8 bytes read as the object's name against the whoosh list of the layer.
bool IsWooshModel(uint32_t list, uint64_t modelName)
{
    char name[9] = {};
    std::memcpy(name, &modelName, 8);
    return gWorldScenarioHooks.isWooshProp && gWorldScenarioHooks.isWooshProp(name, list);
}

void StopNodeSounds(Sector& sector, uint32_t node)
{
    for (InstanceLayer& layer : sector.content.layers)
        for (PlacedInstance* placed : layer.nodes[node])
            RemoveWoosh(placed);
    for (SectorActor* entity : sector.content.nodeEntities[node])
        RemoveWoosh(entity);
}

void StartNodeSounds(Sector& sector, uint32_t node)
{
    for (uint32_t kind = 0; kind < 2; ++kind)
        for (PlacedInstance* placed : sector.content.layers[kind].nodes[node])
            if (IsWooshModel(kind, PlacedModelName(*placed)))
                AddWoosh(placed->worldCentre, placed);
    for (SectorActor* entity : sector.content.nodeEntities[node])
        if (HasEntitySound(entity))
            AddWoosh(entity->Position(), entity);
}

} // namespace

void StreamingManager::UpdateSectorEntities(Sector& sector, float time, float delta)
{
    SectorContent& content = sector.content;
    if (!content.nodeEntitiesBuilt)
        return;
    std::vector<SectorActor*>& moving = content.movingEntities;
    std::vector<SectorActor*> movedOut;
    // The sector's cells: 48 units from its corner, numbered with a one-cell border. The
    // entity's test truncates toward zero, so its grid starts at the border ring (one cell
    // before the corner), where every offset of the tree is positive; the node numbers then
    // lie one row and one column (19) below the numbers of that grid.
    const EntitySectorGrid grid{float(sector.cornerX) - kEntityCellSize, float(sector.cornerZ) - kEntityCellSize,
                                kEntityCellSize};
    for (uint32_t node = 0; node < kSectorCellNodes; ++node) {
        std::vector<SectorActor*>& list = content.nodeEntities[node];
        for (size_t i = 0; i < list.size();) {
            SectorActor* entity = list[i];
            entity->Update(nullptr, delta, time);
            if (entity->IsInSectorCell(grid, node + kCellsPerRow + 1)) {
                ++i;
                continue;
            }
            list[i] = list.back();
            list.pop_back();
            entity->state &= ~SectorActor::kStateInCell;
            entity->placementFlags |= SectorActor::kStateMoving;
            movedOut.push_back(entity);
        }
    }
    const uint32_t notTheGround = FourCC("TNE_");
    for (size_t i = 0; i < moving.size();) {
        SectorActor* entity = moving[i];
        entity->Update(nullptr, delta, time);
        const Vec4 p = entity->Position();
        const int32_t column = int32_t(std::floor((p.x - float(sector.cornerX)) / kEntityCellSize));
        const int32_t row = int32_t(std::floor((p.z - float(sector.cornerZ)) / kEntityCellSize));
        const bool inSector = column >= 0 && column < 16 && row >= 0 && row < 16;
        const bool inTree = column >= -1 && column <= 16 && row >= -1 && row <= 16;
        const uint32_t node = inTree ? uint32_t(column + 1) + uint32_t(row + 1) * kCellsPerRow : kSectorCellNodes;
        if (entity->TypeCode() != notTheGround) {
            const bool outside = !inSector || !IsEmptyLeaf(sector, node);
            entity->state = outside ? entity->state | SectorActor::kStateOutside : entity->state & ~SectorActor::kStateOutside;
        }
        if (inTree) {
            entity->node = node;
            entity->state |= SectorActor::kStateInCell;
            entity->placementFlags &= uint8_t(~SectorActor::kStateMoving);
            content.nodeEntities[node].push_back(entity);
            if (HasWooshScenario() && !(content.soundNodes[node] & kSoundActive))
                RemoveWoosh(entity);
        }
        // An entity taken into a cell, or beyond the tree, leaves the moving list.
        moving[i] = moving.back();
        moving.pop_back();
    }
    moving.insert(moving.end(), movedOut.begin(), movedOut.end());
}

uint32_t StreamingManager::DrawSectorEntities(Sector& sector, RenderScene* scene, const Vec4& cameraWorld)
{
    if (!scene || !sector.content.nodeEntitiesBuilt)
        return 0;
    // Kept from frame to frame, so that a sector's draw allocates nothing.
    thread_local std::vector<uint32_t> order;
    order.clear();
    for (uint32_t node = 0; node < kSectorCellNodes; ++node)
        if (!sector.content.nodeEntities[node].empty())
            order.push_back(node);
    SortNodesNearestFirst(float(sector.cornerX), float(sector.cornerZ), cameraWorld.x, cameraWorld.z, order);
    uint32_t drawn = 0;
    for (uint32_t node : order)
        for (SectorActor* entity : sector.content.nodeEntities[node])
            if (entity->IsVisible()) {
                entity->Draw(scene);
                ++drawn;
            }
    return drawn;
}

void StreamingManager::UpdateProximitySounds(const Vec4& listener, float speed)
{
    if (speed != -1.0f && proximitySounds && HasWooshScenario())
        for (uint32_t s = 0; s < kSectorSlots; ++s) {
            Sector& sector = sectors[s];
            if (sector.state != Sector::kResident)
                continue;
            uint8_t* nodes = sector.content.soundNodes;
            for (uint32_t n = 0; n < kSectorCellNodes; ++n)
                nodes[n] = uint8_t((nodes[n] & kSoundActive) ? kSoundWasActive : 0);
            // The listener's cell and its neighbour toward the nearer x border, in the
            // listener's row and the next.
            const float fx = (listener.x - float(sector.cornerX)) / kEntityCellSize;
            const float fz = (listener.z - float(sector.cornerZ)) / kEntityCellSize;
            const int32_t column = int32_t(std::floor(fx)), row = int32_t(std::floor(fz));
            const int32_t side = fx - float(column) < 0.5f ? -1 : 1;
            for (int32_t dz = 0; dz < 2; ++dz)
                for (int32_t c : {column, column + side}) {
                    const int32_t r = row + dz;
                    if (c >= 0 && c < 16 && r >= 0 && r < 16)
                        nodes[uint32_t(c + 1) + uint32_t(r + 1) * kCellsPerRow] |= kSoundActive;
                }
            for (uint32_t n = 0; n < kSectorCellNodes; ++n) {
                const bool now = nodes[n] & kSoundActive, before = nodes[n] & kSoundWasActive;
                if (before && !now)
                    StopNodeSounds(sector, n);
                else if (now && !before)
                    StartNodeSounds(sector, n);
            }
        }
    if (HasWooshScenario() && gWorldScenarioHooks.updateWoosh)
        gWorldScenarioHooks.updateWoosh(speed);
}

void StreamingManager::StopSectorSounds(Sector& sector)
{
    uint8_t* nodes = sector.content.soundNodes;
    for (uint32_t n = 0; n < kSectorCellNodes; ++n) {
        if (HasWooshScenario() && (nodes[n] & kSoundActive))
            StopNodeSounds(sector, n);
        nodes[n] = 0;
    }
    if (HasWooshScenario())
        for (SectorActor* entity : sector.content.movingEntities)
            RemoveWoosh(entity);
}

void StreamingManager::PlaceSectorSpots()
{
    if (!gWorldScenarioHooks.installSectorSpots)
        return;
    // Every resident sector takes its table of the island spot bank; the scenario service
    // then completes the placement of the spots with its own records.
    for (uint32_t s = 0; s < kSectorSlots; ++s) {
        Sector& sector = sectors[s];
        if (sector.state == Sector::kResident && !sector.spotTable)
            sector.spotTable = gWorldScenarioHooks.installSectorSpots(&sector, IslandSpotBank(), false);
    }
}

uint32_t StreamingManager::CountSectorEntities() const
{
    uint32_t active = 0;
    for (uint32_t s = 0; s < kSectorSlots; ++s) {
        const Sector& sector = sectors[s];
        if (sector.state == Sector::kResident && sector.content.actors)
            active += sector.content.actors->CountActiveActors();
    }
    return active;
}

void StreamingManager::RefreshSectorResources()
{
    for (uint32_t s = 0; s < kSectorSlots; ++s)
        if (SectorActors* actors = sectors[s].content.actors.get()) {
            actors->StopActors();
            actors->StopActors();
        }
}
