#pragma once
// What a resident sector drives of the scenario entities it lists: the state bits its cell
// lists keep, the sector node it files an entity under, and the operations of the entity its
// frame runs (update, cell test, draw). The scenario's entities derive from `SectorActor`; the
// sector's actor manager (spawn, release, drawing of the spawned ones) is the scenario's too,
// seen here through `SectorActors`.

#include "core/vec4.h"

#include <cstdint>

class RenderScene;

// The streaming grid an entity is tested against: its origin and its cell size; the grid is
// 18 cells wide with a one-cell border.
struct EntitySectorGrid {
    float originX = 0.0f;
    float originZ = 0.0f;
    float cellSize = 1.0f;
};

class SectorActor {
public:
    // State bits: 0 visible, 1 active, 2 drawable (in a cell list of a loaded sector), 4
    // outside its sector's open ground.
    static constexpr uint32_t kStateVisible = 1u << 0;
    static constexpr uint32_t kStateActive = 1u << 1;
    static constexpr uint32_t kStateInCell = 1u << 2;
    static constexpr uint32_t kStateOutside = 1u << 4;
    static constexpr uint32_t kInitialState = kStateVisible | kStateActive | kStateInCell;
    // Placement flag 3: moving between cells.
    static constexpr uint8_t kStateMoving = 1u << 3;
    static constexpr uint32_t kNoNode = 0xFFFFFFFFu;

    virtual ~SectorActor() = default;

    // The record's type code (0 without a record).
    virtual uint32_t TypeCode() const = 0;
    // The world position (relative to the origin when the entity is).
    virtual Vec4 Position() const = 0;
    virtual void Update(void* context, float dt, double time) = 0;
    virtual bool Draw(RenderScene* scene) = 0;
    // Whether the transform lies in that cell of the grid.
    virtual bool IsInSectorCell(const EntitySectorGrid& grid, uint32_t sectorCell) const = 0;

    bool IsActive() const { return (state & kStateActive) != 0; }
    bool IsVisible() const { return (state & kStateVisible) != 0; }

    uint32_t state = kInitialState;
    uint8_t placementFlags = 0;
    // The sector node (cell under which world streaming files the entity, 0 to 323).
    uint32_t node = kNoNode;
};

// The actors spawned for a sector, owned by the manager the scenario service made for it.
class SectorActors {
public:
    virtual ~SectorActors() = default;
    // Destroys every actor it spawned and forgets the others.
    virtual void ReleaseActors() = 0;
    // The manager's stop (the resources' refresh).
    virtual void StopActors() = 0;
    // Each live, active actor adds its model to the scene.
    virtual void DrawActors(RenderScene* scene) = 0;
    // How many of its live actors are active.
    virtual uint32_t CountActiveActors() const = 0;
};
