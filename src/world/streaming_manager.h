#pragma once
// The world's streaming manager: the island's grid arithmetic (sectors of 768 units, 8 x 8 per
// area, 11 x 9 areas, odd sector rows shifted by 384 units in x, so that every sector has six
// neighbours), the level banks with their content groups, the four area slots, and, as the
// render managers read them, its seven sector slots, its three spot records, its request
// flags, the terrain detail thresholds and the game camera it streams with. Deciding what is
// resident (requesting and evicting banks) is still to come. Object lists are the depth-first
// node arrays of the loaded scenes, each node knowing how many descendants follow it.

#include "core/logger.h"
#include "core/vec4.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <memory>
#include <vector>

class AreaBank;
class Bank;
class BankBootSource;
class BankFileSource;
class Camera;
class ContentGroup;
class FileCollection2D;
class FileCollection3D;
class ObjectBoundsTable;
struct TerrainDesc;
class TerrainSet;
class HierarchyNode;
class RenderInstance;
class RenderScene;

// A sector of the grid: its area cell and its sector cell within the area; all -1 names none.
struct GridCell {
    int32_t areaX = -1, areaZ = -1, sectorX = -1, sectorZ = -1;

    bool operator==(const GridCell& other) const
    {
        return areaX == other.areaX && areaZ == other.areaZ && sectorX == other.sectorX && sectorZ == other.sectorZ;
    }
};

struct StreamingSectorSlot {
    static constexpr int32_t kResident = 1;

    int32_t state = 0;
    GridCell cell;
    Vec4 origin;
    Vec4 size;
    RenderInstance* heightMap = nullptr;
    RenderInstance* coarser[2] = {};
    // The height-map detail thresholds of the instance and of its two coarser ones.
    float detailThreshold[3] = {0.00005f, 0.00005f, 0.00005f};
    std::vector<HierarchyNode*> objects;
    std::vector<RenderInstance*> instances;
};

struct StreamingSpot {
    int32_t state = 0;
    std::vector<HierarchyNode*> objects;
};

struct StreamingArea {
    int32_t state = 0;
    float detailThreshold = 0.00005f;
};

class StreamingManager {
public:
    static constexpr int32_t kSectorsPerArea = 8; // along x and along z
    static constexpr int32_t kAreasX = 11;
    static constexpr int32_t kAreasZ = 9;
    static constexpr float kSectorSize = 768.0f;
    static constexpr float kRowShift = 384.0f; // of every odd sector row, in x
    static constexpr float kAreaSize = 6144.0f;
    // Sector neighbour directions (2 and 3 exist for areas only: south and north).
    enum Direction : uint32_t { kEast = 0, kWest = 1, kSouth = 2, kNorth = 3, kNorthEast = 4, kNorthWest = 5,
                                kSouthEast = 6, kSouthWest = 7 };
    static constexpr uint32_t kAreaSlots = 4;
    static constexpr uint32_t kSectorSlots = 7;
    static constexpr uint32_t kSpots = 3;
    static constexpr uint32_t kForceSectors = 1;
    static constexpr uint32_t kForceAreas = 2;
    static constexpr uint32_t kForceGlobal = 4;

    StreamingManager();
    ~StreamingManager();
    StreamingManager(const StreamingManager&) = delete;
    StreamingManager& operator=(const StreamingManager&) = delete;

    // Grid arithmetic; positions are absolute world positions (x and z count).
    // The cells of a position; false when it lies off the grid.
    static bool WorldToCell(const Vec4& position, GridCell* cell);
    // The sector's corner (smallest x and z) as (x, 0, z, 1).
    static Vec4 CellToWorld(const GridCell& cell);
    // Whether the position lies in the sector the slot names (edges included), whatever its state.
    bool PositionInSector(uint32_t slot, const Vec4& position) const;
    // The first slot, in slot order, whose sector holds the position, or null (states not looked at).
    StreamingSectorSlot* FindSectorAt(const Vec4& position);
    // The neighbour in a direction (0, 1, 4 to 7); false, with every cell -1, when there is none.
    static bool SectorNeighbour(uint32_t direction, const GridCell& from, GridCell* neighbour);
    // The neighbouring area in a direction 0 to 7; off the grid it is (-1, -1) and still a
    // success; only a direction above 7 fails.
    static bool AreaNeighbour(uint32_t direction, int32_t areaX, int32_t areaZ, int32_t* outX, int32_t* outZ);

    // After the floating origin moved: the terrain of every resident area and of the level.
    void ShiftOrigin(const Vec4& origin);

    // The level banks of the configured level and their content, once (all synchronous).
    void LoadLevel();
    void UnloadLevel();
    bool IsLevelLoaded() const { return levelLoaded; }
    // Where the banks come from (the file service and the boot data by default).
    void SetFileSources(BankFileSource* fileSource, BankBootSource* bootSource, bool bootFirst)
    {
        files = fileSource;
        boot = bootSource;
        searchInBootFirst = bootFirst;
    }
    // The machine's physical memory, which chooses the common world bank (replaced in tests).
    uint64_t (*totalPhysicalMemory)() = nullptr;

    Bank& IslandBank();
    Bank& CommonWorldBank();
    Bank& IslandSpotBank();
    TerrainDesc& LevelTerrainDesc();
    TerrainSet& LevelTerrain();
    // Content groups 14 (index 0) and 13 (index 1).
    ContentGroup& Group14();
    ContentGroup& Group13();
    // The level entries kept for the environment managers, null when absent.
    struct LevelEntries {
        uint8_t* roadPanelBitmaps = nullptr;   // (18, 0) of the common world bank
        uint8_t* roadPanelPlacements = nullptr; // (18, 1)
        uint8_t* powerLinesIsland = nullptr;    // (5, 21) of the island bank
        uint8_t* powerLines = nullptr;          // (19, 0) of the common world bank
        uint8_t* districtNames = nullptr;       // (4, 26) of the island bank
    } levelEntries;
    // The level's bounds of placed objects (of group 14).
    ObjectBoundsTable& ObjectBounds();
    AreaBank& Area(uint32_t slot);

    // (radius + 550)^2 >= the squared x/z distance between the centre and the sector's centre
    // (origin + 384 in x and z, made absolute with the floating origin).
    bool SectorMeetsSphere(uint32_t slot, float radius, const Vec4& centre) const
    {
        const Vec4 origin = WorldOrigin();
        const StreamingSectorSlot& sector = sectors[slot];
        const float dx = centre.x - (sector.origin.x + 384.0f + origin.x);
        const float dz = centre.z - (sector.origin.z + 384.0f + origin.z);
        const float reach = radius + 550.0f;
        return reach * reach >= dx * dx + dz * dz;
    }

    void ForceTerrainDetail(uint32_t flags)
    {
        if (flags & kForceSectors)
            for (StreamingSectorSlot& sector : sectors)
                if (sector.state == StreamingSectorSlot::kResident)
                    for (float& threshold : sector.detailThreshold)
                        threshold = 0.000006f;
        if (flags & kForceAreas)
            for (StreamingArea& area : areas)
                if (area.state == StreamingSectorSlot::kResident)
                    area.detailThreshold = 0.000006f;
        if (flags & kForceGlobal)
            for (float& threshold : globalThresholds)
                threshold = 0.000001f;
    }

    void ScaleTerrainDetail(uint32_t flags, float factor)
    {
        if (flags & kForceSectors)
            for (StreamingSectorSlot& sector : sectors)
                if (sector.state == StreamingSectorSlot::kResident)
                    for (float& threshold : sector.detailThreshold)
                        threshold *= factor;
        if (flags & kForceAreas)
            for (StreamingArea& area : areas)
                if (area.state == StreamingSectorSlot::kResident)
                    area.detailThreshold *= factor;
        if (flags & kForceGlobal)
            for (float& threshold : globalThresholds)
                threshold *= factor;
    }

    // Collecting a sector's visible objects and handing them to a scene come with the
    // streaming itself.
    void GatherSector(uint32_t /*slot*/, RenderScene* /*scene*/, float /*cullScale*/) { UNIMPLEMENTED_ONCE(); }
    void SubmitSectorObjects(uint32_t /*slot*/, RenderScene* /*scene*/) { UNIMPLEMENTED_ONCE(); }
    void SubmitSectorHeightMap(uint32_t /*slot*/, RenderScene* /*scene*/, int32_t /*variant*/) { UNIMPLEMENTED_ONCE(); }

    StreamingSectorSlot sectors[kSectorSlots];
    StreamingSpot spots[kSpots];
    std::vector<StreamingArea> areas;
    float globalThresholds[2] = {0.00005f, 0.00005f};
    // Request flags.
    int32_t farMode = 0;
    bool sectorRefresh = false;
    bool fullRefresh = false; // with an update of the floating origin
    Camera* camera = nullptr;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
    BankFileSource* files = nullptr;
    BankBootSource* boot = nullptr;
    bool searchInBootFirst = false;
    bool levelLoaded = false;
};

inline StreamingManager* gpStreamingManager = nullptr;
