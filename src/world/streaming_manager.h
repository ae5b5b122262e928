#pragma once
// The world's streaming manager: the island's grid arithmetic (sectors of 768 units, 8 x 8 per
// area, 11 x 9 areas, odd sector rows shifted by 384 units in x, so that every sector has six
// neighbours), the level banks with their content groups, the four area slots, and, as the
// render managers read them, its seven sector slots, its three spot records, its request
// flags and the game camera it streams with; and the residency: which of them hold what,
// when banks are requested and released, and when it waits for the file service. Object
// lists are the depth-first node arrays of the loaded scenes, each node knowing how many
// descendants follow it.

#include "core/logger.h"
#include "core/vec4.h"
#include "world/grid_cell.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <memory>
#include <string>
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

// Whom the streaming manager tells when the level's banks are in. Unset: nobody listens.
struct LevelBankHooks {
    // The island bank, from which the AI reads its road map and paths.
    void (*islandBankLoaded)(Bank& islandBank) = nullptr;
};
extern LevelBankHooks gLevelBankHooks;
class TerrainSet;
class HierarchyNode;
class RenderInstance;
class RenderScene;
class Sector;
class SpotStreamer;

struct StreamingSpot {
    int32_t state = 0;
    std::vector<HierarchyNode*> objects;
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
    Sector* FindSectorAt(const Vec4& position);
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
        uint32_t roadPanelBitmapsSize = 0;
        uint32_t roadPanelPlacementsSize = 0;
        uint32_t powerLinesIslandSize = 0;
        uint32_t powerLinesSize = 0;
        uint32_t districtNamesSize = 0;
    } levelEntries;
    // The level's bounds of placed objects (of group 14).
    ObjectBoundsTable& ObjectBounds();
    AreaBank& Area(uint32_t slot);

    // Whether the sector's centre lies within radius + 550 of the (origin-relative) centre.
    bool SectorMeetsSphere(uint32_t slot, float radius, const Vec4& centre) const;
    // Full detail for the map views: resident sectors (1) and areas (2) at 6e-6, the level (4)
    // at 1e-6, each height map with its two mirrors.
    void ForceTerrainDetail(uint32_t flags);
    void ScaleTerrainDetail(uint32_t flags, float factor);

    // ---- residency
    // The synchronous entry: the level at the first call, then the sets (see Start).
    bool Refresh(const Vec4& position);
    void Update(const Vec4& position, float delta, float time);
    // Areas, then (unless a spot bank loads) sectors, synchronously.
    void ForceUpdate(const Vec4& position);
    void RequestJump(const Vec4& position)
    {
        jumpPosition = position;
        jumpPending = true;
    }
    // Builds the area block and the sector set at the last cells (each only when not valid).
    void Start();
    void Stop();
    void Release();
    bool UpdateAreas(const Vec4& position, bool sync);
    bool UpdateSectors(const Vec4& position, bool sync);
    void UnloadAreas();
    void UnloadSectors();
    // Whether the sector under the position is ready (resident or empty), and the centre area
    // resident, and every other sector slot ready, as asked.
    bool IsAreaLoaded(const Vec4& position, bool withArea, bool withAllSectors) const;
    // The sectors' per-frame edge bookkeeping: this frame's markers cleared and the last
    // levels kept, seams between resident sectors stitched where their details differ, and
    // sides toward missing sectors sealed.
    void UpdateSectorEdges();
    bool EdgeInputsUnchanged();
    // Waits until the file service has served every request.
    void WaitAllRequests();
    SpotStreamer& Spots();
    Sector& GetSector(uint32_t slot);
    const Sector& GetSector(uint32_t slot) const;
    // The slot's index, or kSectorSlots for none.
    uint32_t SlotOf(const Sector* sector) const;
    // Raised while the active mode shows a cinematic: the delay rule holds streaming back.
    bool (*cinematicViewerActive)() = nullptr;

    // ---- objects of the resident sectors
    static constexpr uint32_t kMaxDrawnPerSector = 1000;
    // Shows the placed instances within their distance of the camera (absolute position).
    void CullSector(Sector& sector, const Vec4& cameraWorld, float detailScale);
    // Adds the shown instances, nearest node first, at most 1000; returns how many.
    uint32_t DrawSector(Sector& sector, RenderScene* scene, const Camera& camera, float detailScale);
    // The objects the environment-map pass takes from a sector, and handing them (or the
    // height map: 0, or a mirror: 1, 2) to its scene.
    void GatherSector(uint32_t slot, RenderScene* scene, float cullScale);
    void SubmitSectorObjects(uint32_t slot, RenderScene* scene);
    void SubmitSectorHeightMap(uint32_t slot, RenderScene* scene, int32_t variant);
    // The resident sectors drawn into the scene with the camera (from the world's draw).
    void Draw(RenderScene* scene);
    // The detail distance scale of the culling ((detail factor x camera factor)^2).
    float detailScale = 1.0f;

    // ---- entities and sounds of the resident sectors
    // Updates the entities of the sector's cells and moves those that left their cell.
    void UpdateSectorEntities(Sector& sector, float time, float delta);
    // Asks the visible entities to draw themselves, nearest node first; returns how many.
    uint32_t DrawSectorEntities(Sector& sector, RenderScene* scene, const Vec4& cameraWorld);
    // The proximity sounds of the objects in the cells around the listener (absolute
    // position); the value goes on to the scenario service's own sound update.
    void UpdateProximitySounds(const Vec4& listener, float speed);
    // Stops the sounds of the sector's active cells and moving entities.
    void StopSectorSounds(Sector& sector);
    bool proximitySounds = true;
    // The scenario service's passes over the sectors after it built its spot table.
    void PlaceSectorSpots();
    uint32_t CountSectorEntities() const;
    // The actor managers of all seven slots are stopped (twice, as the world manager asks).
    void RefreshSectorResources();

    std::unique_ptr<Sector[]> sectors;
    StreamingSpot spots[kSpots];
    // Request flags.
    int32_t farMode = 0;
    bool sectorRefresh = false;
    bool fullRefresh = false; // with an update of the floating origin
    Camera* camera = nullptr;

    bool bStreamSector = true;
    bool bField5 = false;
    bool drawSectors = true, drawSectorsOnce = false;
    Sector* pCurrentSector = nullptr;
    bool areasEnabled = true, areasValid = false;
    bool drawAreas = true, drawAreasOnce = false;
    int32_t areaConfig = 0;
    AreaBank* centreArea = nullptr;
    GridCell lastCell;
    Vec4 lastPosition;
    bool started = false;
    bool drawLevelTerrain = true;
    bool syncUpdates = false;
    bool jumpPending = false;
    Vec4 jumpPosition;

private:
    void BuildAreaBlock(const GridCell& cell);
    void BuildSectorSet(const GridCell& cell);
    void RearrangeAreas(int32_t config);
    void RequestArea(AreaBank& area, int32_t x, int32_t z);
    void RequestSector(Sector& sector, const GridCell& cell);
    void ShiftSectors(uint32_t direction, const GridCell& newCentre);
    bool AnySectorLoading() const;
    std::string LevelFolder() const;
    BankFileSource* Files() const;

    struct Parts;
    std::unique_ptr<Parts> parts;
    BankFileSource* files = nullptr;
    BankBootSource* boot = nullptr;
    bool searchInBootFirst = false;
    bool levelLoaded = false;
};

inline StreamingManager* gpStreamingManager = nullptr;
