/*
 * Keeps three belts of grass and bush cells around the camera and draws the ones in view. Init
 * builds one material per belt and clones it into nine cells, whose blade pattern is generated at
 * once. Each Update places or shifts the belts, queues changed cells for the worker, tests
 * visibility and writes shader values, and Draw then submits what is built and visible. The worker
 * enters through instanciate, which fits the blades to the ground. A cell's state and rebuild flag
 * link both sides, so a cell's job must be cancelled before the cell is moved, requeued or
 * deleted.
 */
#include "world/mng_tall_grass.h"

#include "core/name_hash.h"
#include "core/rand15.h"
#include "krv_instance.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"
#include "world/draw_list_streams.h"
#include "world/environment_settings.h"
#include "world/gs_world.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world_streaming.h"
#include "world/mng_ocean.h"
#include "world/rvn_lights.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// The fit calls vegetation, height and terrainBitmap from the worker's job, Update calls
// terrainOrigin, and sectorAt is reached from both, so a function installed here must suit the
// thread it runs on. Without vegetation or height no cell becomes built.
GrassGround gGrassGround;

namespace {

// Offsets of the cells of a belt around its centre, by index.
constexpr int32_t kGrassCellOffset[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                            {1, 0},  {-1, 1},  {0, 1},  {1, 1}};

// New cell j takes old cell kGrassRecentre[k - 1][j] when the camera moves into neighbour k.
constexpr int32_t kGrassRecentre[8][9] = {{1, 3, 5, 6, 7, 2, 8, 4, 0}, {2, 6, 7, 8, 1, 3, 4, 0, 5},
                                          {3, 1, 4, 6, 2, 7, 0, 5, 8}, {4, 3, 1, 2, 5, 0, 8, 6, 7},
                                          {5, 2, 3, 1, 0, 4, 7, 8, 6}, {6, 1, 4, 0, 2, 7, 3, 5, 8},
                                          {7, 4, 0, 5, 6, 8, 1, 2, 3}, {8, 0, 5, 1, 7, 2, 3, 4, 6}};

// The new cells that get new ground, as bits of j, by k.
constexpr uint16_t kGrassNewCells[8] = {
    (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 6), (1 << 1) | (1 << 2) | (1 << 3),
    (1 << 1) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 8), (1 << 1) | (1 << 4) | (1 << 6),
    (1 << 3) | (1 << 5) | (1 << 8),                       (1 << 1) | (1 << 4) | (1 << 6) | (1 << 7) | (1 << 8),
    (1 << 6) | (1 << 7) | (1 << 8),                       (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 8)};

constexpr float kGrassCellSize[3] = {32.0f, 96.0f, 384.0f};

constexpr uint64_t kGrassMaterialHashcode = 0xCAFE8DECA8C8CACAull;
constexpr uint32_t kGrassMaterialBytes = 992;
constexpr uint32_t kGrassParameterIds[3] = {122, 123, 210};
constexpr uint8_t kGrassStrip = 4;

// Blades: no vector channel, one colour, one texture coordinate, 16-bit indices.
DrawListFormat GrassBladeFormat()
{
    return DrawListFormat::PositionsWith(1, 1);
}

// Returns zeroed memory, or null when the allocation fails. The 16-byte alignment goes through the
// aligned operator new, so the block must be released with GrassFreeBlock and not a plain delete.
uint8_t* GrassAlignedBlock(size_t bytes)
{
    auto* block = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(16), std::nothrow));
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

// Takes the pointer by reference and nulls it, so releasing twice does nothing the second time.
void GrassFreeBlock(uint8_t*& block)
{
    if (block)
        ::operator delete(block, std::align_val_t(16));
    block = nullptr;
}

void SetupGrassMaterial(Material* m, const char* name)
{
    m->depthWriteMode = 1;
    m->cullMode = 3;
    m->alphaTestMode = 0;
    // Only the low byte is kept, so 300 would become 44. SetGrassParameters writes the same value
    // again into each built cell's clone, which lets the setting change while running.
    m->alphaRef = uint8_t(gTallGrassParams.alphaRef & 0xFF);
    m->blendSrc = 5;
    m->blendDst = 6;
    m->blendOp = 1;
    MaterialLayer* layer = m->GetLayer(0);
    layer->Byte(20) = 3;
    layer->Byte(36) = 1;
    const uint16_t one = 1;
    std::memcpy(&layer->Byte(38), &one, 2);
    for (uint32_t i = 0; i < 3; ++i)
        layer->GetParameterEntry(i)->Set(kGrassParameterIds[i], 16, 1);
    TextureSlotSet* set = layer->GetTextureSlot(0);
    // All three slots start with the same name key. In a cell's clone the fit later puts the
    // terrain bitmaps into slots 1 and 2, and slot 0 keeps the plant's own.
    const uint64_t key = ComputeNameKey(name);
    for (uint32_t i = 0; i < 3; ++i) {
        TextureSlot& slot = set->slots[i];
        slot.hashcode = key;
        slot.settings[2] = 2;
        slot.settings[3] = i == 0 ? 2 : 1;
        slot.settings[4] = 2;
        slot.settings[5] = 2;
    }
}

Camera* GrassCullingCamera()
{
    return CurrentCameraViews() ? &CurrentCameraViews()->renderCamera : nullptr;
}

// The range is half open, so a point on a shared edge belongs to one cell only: with a corner at 0
// and a size of 32, x = 0 is inside and x = 32 falls to the next cell.
bool GrassCellContains(const TallGrassInstance& cell, float x, float z)
{
    return cell.minX <= x && x < cell.minX + cell.size && cell.minZ <= z && z < cell.minZ + cell.size;
}

Sector* ResidentSectorAt(float x, float z)
{
    // An installed sectorAt replaces the whole lookup, including the resident test below, so it
    // must itself return null for a sector that is not ready.
    if (gGrassGround.sectorAt)
        return gGrassGround.sectorAt(x, z);
    StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    Sector* sector = manager ? manager->FindSectorAt({x, 0.0f, z, 1.0f}) : nullptr;
    return sector && sector->state == Sector::kResident ? sector : nullptr;
}

// The side of the square grid that fits in count. The lower bound of 2 keeps the division by r - 1
// in GenerateGrassBlades away from zero. The upper bound of 50 gives at most 2500 blades, whose
// 10000 vertices fit 16-bit indices.
int32_t SquareRootSide(int32_t count)
{
    return std::clamp(int32_t(std::floor(std::sqrt(double(std::max(count, 0))))), 2, 50);
}

} // namespace

// A count of 1000 has a root of 31.6, so the side is 31 and the budget 961. Zero and negative
// counts give 4.
int32_t GrassBladeBudget(int32_t count)
{
    const int32_t r = SquareRootSide(count);
    return r * r;
}

int32_t GrassDensityBlades(int32_t budget, int32_t kind)
{
    // The division comes first and drops the remainder: a budget of 961 gives 320 * 2 = 640 for
    // kind 1, rounded down to 25 * 25 = 625, and 320 for kind 2, rounded down to 17 * 17 = 289.
    const int32_t b = kind == 1 ? budget / 3 * 2 : kind == 2 ? budget / 3 : budget;
    const int32_t r = int32_t(std::floor(std::sqrt(double(b))));
    return r * r;
}

int32_t GrassDensityKind(int32_t detailLevel)
{
    return detailLevel == 0 ? 2 : detailLevel == 1 ? 1 : 0;
}

// Each table row is a permutation of 0 to 8, so recentring neither loses nor doubles a cell. For k
// = 5, a move towards +x, new cell 0 takes old 5 and new cell 4 takes old 0. An index out of range
// returns j unchanged.
int32_t GrassRecentredCell(int32_t k, int32_t j)
{
    return k >= 1 && k <= 8 && j >= 0 && j < 9 ? kGrassRecentre[k - 1][j] : j;
}

bool GrassCellIsNew(int32_t k, int32_t j)
{
    return k >= 1 && k <= 8 && j >= 0 && j < 9 && (kGrassNewCells[k - 1] >> j & 1) != 0;
}

TallGrassInstance::TallGrassInstance() = default;

TallGrassInstance::~TallGrassInstance()
{
    ReleaseGeometry();
}

// Undoes Create from the outside in: the node leaves the list's setup list before either goes,
// then the bindings the node points to, and last the block that the bindings and the material
// point into. Safe to repeat, since every pointer ends up null.
void TallGrassInstance::ReleaseGeometry()
{
    if (list) {
        if (setupNode)
            list->GetSetupList().Remove(setupNode.get());
        if (list->IsCreated())
            list->Destroy();
        list.reset();
    }
    setupNode.reset();
    parameterBindings.reset();
    GrassFreeBlock(materialMemory);
    material = nullptr;
}

void TallGrassInstance::Create(bool isGrass, Material* beltMaterial, float cellSize, int32_t count, int32_t kind)
{
    ReleaseGeometry();
    grass = isGrass;
    size = cellSize;
    // Half the diagonal, the radius of the circle around the square cell: about 22.6 for a size of
    // 32. The visibility test uses it for its sphere.
    radius = std::sqrt(2.0f * cellSize * cellSize) * 0.5f;
    budget = GrassBladeBudget(count);
    kindInUse = kindWanted = kind;
    if (beltMaterial) {
        // Each cell owns a clone of the belt material, because terrain bitmaps and parameter
        // values differ from cell to cell.
        const uint32_t bytes = beltMaterial->GetCloneSize(2);
        materialMemory = bytes ? GrassAlignedBlock(bytes) : nullptr;
        material = materialMemory ? beltMaterial->Clone(materialMemory, 2) : nullptr;
        list = std::make_unique<DrawList>();
        const DrawListFormat format = GrassBladeFormat();
        const uint32_t n = uint32_t(budget);
        // Sized for the full budget of four vertices and six indices a blade, so a later change of
        // density rewrites the same list without creating it again.
        if (!list->Create(1, 4 * n, 6 * n, false, &format, "TallGrassBlock", true))
            list->Destroy();
    }
    // Must follow the creation of the list, since it also writes the geometry, and come before the
    // test below, which binds parameters only once a primitive exists.
    GenerateGrassBlades(kind);
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    if (layer && list && list->GetNumPrimitives() > 0) {
        parameterBindings = std::make_unique<ShaderParameter[]>(3);
        for (uint32_t i = 0; i < 3; ++i) {
            const MaterialParameterEntry* entry = layer->GetParameterEntry(i);
            // The binding points at the storage that Parameter returns, so values copied there by
            // SetGrassParameters need no new binding.
            parameterBindings[i] = {layer, material, entry->id,
                                    reinterpret_cast<const float*>(layer->GetParameterData(i)), 1, entry->stage};
        }
        setupNode = std::make_unique<ShaderParameterSetupNode>();
        setupNode->flags = 0x103;
        setupNode->parameters = parameterBindings.get();
        setupNode->count = 3;
        list->GetSetupList().Add(setupNode.get());
    }
}

float* TallGrassInstance::Parameter(uint32_t n) const
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    return layer && n < 3 ? reinterpret_cast<float*>(layer->GetParameterData(n)) : nullptr;
}

// The seed is fixed, so equal size, budget, kind and plant type give the same pattern every time.
// The random draws run in the order x, z, height, variant, and adding or moving one changes every
// blade after it.
void TallGrassInstance::GenerateGrassBlades(int32_t kind)
{
    const int32_t a = GrassDensityBlades(budget, kind);
    // A budget of 4 at a lower density gives a = 1 while the side stays at 2, so the loops below
    // also stop on the number of blades.
    const int32_t r = SquareRootSide(a);
    // A generator of the cell's own: the worker must not share one with the main thread.
    Rand15 random(5873);
    auto unit = [&random] { return float(random.Next()) / 32767.0f; };
    const float jitter = 0.01f * size;
    const float spacing = (size - 2.0f * jitter) / float(r - 1);
    const float delta = grass ? gTallGrassParams.grassSizeDelta : gTallGrassParams.bushSizeDelta;
    blades.clear();
    blades.reserve(size_t(a));
    for (int32_t i = 0; i < r && int32_t(blades.size()) < a; ++i)
        for (int32_t n = 0; n < r && int32_t(blades.size()) < a; ++n) {
            const float x = float(n + 1) * spacing, z = float(i + 1) * spacing;
            Blade b;
            // The jitter is at most one hundredth of the cell size either way, 0.32 for a cell of
            // 32. The clamp keeps the foot within the cell, whatever the grid position and jitter
            // add up to.
            b.x = std::clamp(x + jitter * (2.0f * unit() - 1.0f), 0.0f, size);
            b.z = std::clamp(z + jitter * (2.0f * unit() - 1.0f), 0.0f, size);
            b.y = unit() * delta / 2.0f;
            b.variant = int32_t(unit() * 255.0f) < 128 ? 0u : 255u;
            // A new blade starts hidden and stays so until FitGrassBlades has read the ground
            // under it.
            b.band = 0.0f;
            b.height = -90000.0f;
            blades.push_back(b);
        }
    WriteBladeGeometry();
}

void TallGrassInstance::WriteBladeGeometry()
{
    if (!list || !list->IsCreated())
        return;
    // The list is emptied first, so a change of density replaces the old primitive. The blade
    // count never exceeds the budget the list was created for.
    list->Reset();
    list->SetMaterial(material);
    list->ResetMatrix();
    const uint32_t a = uint32_t(blades.size());
    const int32_t primitive = list->ReservePrimitive(kGrassStrip, 4 * a, 6 * a);
    if (primitive < 0)
        return;
    const DrawListStreams streams = GetDrawListStreams(*list, uint32_t(primitive));
    if (!streams.positions || !streams.colours || !streams.texCoords || !streams.indices16)
        return;
    // Every vertex of a blade at its foot; red and green mark the corner, blue the variant.
    static constexpr uint32_t kCorner[4] = {0x000000u, 0xFF0000u, 0x00FF00u, 0xFFFF00u};
    for (uint32_t i = 0; i < a; ++i) {
        const Blade& b = blades[i];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t v = 4 * i + k;
            streams.positions[3 * v] = b.x;
            streams.positions[3 * v + 1] = b.y;
            streams.positions[3 * v + 2] = b.z;
            streams.colours[v] = b.variant | kCorner[k];
            streams.texCoords[2 * v] = b.band;
            streams.texCoords[2 * v + 1] = b.height;
        }
        const uint32_t u = 4 * i;
        // Four corners and two joining indices make one strip of all blades. The first blade
        // writes 0, 1, 2, 3, 3, 4 and the next starts at 4, so the triangles between them have no
        // area. The last blade repeats its own last corner, as no vertex follows it.
        const uint16_t indices[6] = {uint16_t(u), uint16_t(u + 1), uint16_t(u + 2), uint16_t(u + 3), uint16_t(u + 3),
                                     uint16_t(i + 1 < a ? u + 4 : u + 3)};
        std::memcpy(streams.indices16 + 6 * i, indices, sizeof indices);
    }
}

// Takes absolute world coordinates and changes nothing else. The caller must also set the rebuild
// flag, or the blades keep the fit of the old place.
void TallGrassInstance::SetCorner(float x, float z)
{
    minX = x;
    minZ = z;
}

void TallGrassInstance::instanciate()
{
    if (kindWanted != kindInUse) {
        kindInUse = kindWanted;
        GenerateGrassBlades(kindInUse);
    }
    FitGrassBlades();
}

// Keeps the pattern and rewrites only band and height, so a cell can be moved and fitted any
// number of times. The sector at the cell's centre serves the whole cell.
void TallGrassInstance::FitGrassBlades()
{
    Sector* sector = ResidentSectorAt(minX + size * 0.5f, minZ + size * 0.5f);
    if (blades.empty() || !sector || !gGrassGround.vegetation || !gGrassGround.height) {
        state = kNotBuilt;
        return;
    }
    const Vec4 origin = WorldOrigin();
    Matrix44 placed;
    // The corner is absolute but the list is drawn relative to the world origin: a corner at x =
    // 1056 with the origin at 1024 is placed at 32.
    placed.row[3] = {minX - origin.x, 0.0f, minZ - origin.z, 1.0f};
    const bool drawn = list && list->IsCreated() && list->GetNumPrimitives() > 0;
    if (drawn) {
        list->SetMatrix(placed);
        *list->GetPrimitiveMatrix(0) = placed;
    }
    if (TextureSlotSet* set = material ? material->GetLayer(0)->GetTextureSlot(0) : nullptr)
        for (uint32_t n = 0; n < 2 && gGrassGround.terrainBitmap; ++n)
            set->slots[1 + n].bitmap = gGrassGround.terrainBitmap(sector, n);
    const bool ocean = gpMngOcean != nullptr;
    // Blades hide below the trough of the waves and not below the mean level: a level of 10 with
    // an amplitude of 2 gives a limit of 9.
    const float water = ocean ? gpMngOcean->waterLevel - gpMngOcean->waveAmplitude * 0.5f : 0.0f;
    for (Blade& b : blades) {
        const float x = minX + b.x, z = minZ + b.z;
        const int32_t type = gGrassGround.vegetation(sector, x, z);
        const float height = type == -1 || !ocean ? 0.0f : gGrassGround.height(sector, x, z);
        if (type == -1 || !ocean || height < water) {
            b.band = 0.0f;
            b.height = -90000.0f;
            continue;
        }
        // The type picks one of three texture bands: 63 gives 0, 64 and 127 give 0.25, and 128
        // upwards gives 0.5.
        b.band = type < 64 ? 0.0f : type < 128 ? 0.25f : 0.5f;
        b.height = height;
    }
    if (float* uv = drawn ? reinterpret_cast<float*>(list->GetTexCoordStream(0, 0)) : nullptr)
        for (size_t i = 0; i < blades.size(); ++i)
            for (size_t k = 0; k < 4; ++k) {
                // A vertex has two floats and a blade eight, with the same pair in all four
                // corners. Vertex 1 of blade 2 is written at 18 and 19.
                uv[8 * i + 2 * k] = blades[i].band;
                uv[8 * i + 2 * k + 1] = blades[i].height;
            }
    // Set last, after the stream is written, because visibility, parameters and drawing pass over
    // a cell in any other state.
    state = kBuilt;
}

MngTallGrass::MngTallGrass()
{
    gpMngTallGrass = this;
}

MngTallGrass::~MngTallGrass()
{
    Release();
    // Cleared only while it still points here, so destroying an older manager does not drop a
    // newer one.
    if (gpMngTallGrass == this)
        gpMngTallGrass = nullptr;
}

// Stops at the first failure and leaves the finished belts as they are. Init then calls
// ReleaseGrassMaterials, which copes with belts that are partly built or empty.
bool MngTallGrass::BuildGrassMaterials()
{
    static constexpr const char* kNames[kBelts] = {"SETGRASS", "SETGRASS", "SETBUSH"};
    for (uint32_t belt = 0; belt < kBelts; ++belt) {
        memory[belt] = GrassAlignedBlock(kGrassMaterialBytes);
        if (!memory[belt])
            return false;
        Material* m = Render2DM::BuildInMemory(memory[belt], kGrassMaterialHashcode, 3, 3, 48, 0);
        if (!m || !m->GetLayer(0) || !m->GetLayer(0)->GetTextureSlot(0))
            return false;
        SetupGrassMaterial(m, kNames[belt]);
        files[belt] = std::make_unique<Render2DM>();
        if (!files[belt]->LoadBuilt(memory[belt], kGrassMaterialBytes))
            return false;
        m->bucketId = 25;
        materials[belt] = m;
        // The shared resources hold the grass and bush bitmaps: they link into all three slots.
        if (gpMngResources)
            gpMngResources->tallGrass.collection.AddMaterialFile(files[belt].get());
    }
    return true;
}

void MngTallGrass::ReleaseGrassMaterials()
{
    for (uint32_t belt = 0; belt < kBelts; ++belt) {
        if (files[belt] && files[belt]->IsBound()) {
            // The file leaves the shared collection before it is unloaded and its memory freed, so
            // the collection never keeps a pointer to a freed file.
            if (gpMngResources)
                gpMngResources->tallGrass.collection.RemoveMaterialFile(files[belt].get());
            files[belt]->Unload();
        }
        files[belt].reset();
        GrassFreeBlock(memory[belt]);
        materials[belt] = nullptr;
    }
}

bool MngTallGrass::Init(EngineInstance*)
{
    // Makes a second Init start from nothing, without leaking the earlier cells and materials.
    Release();
    if (!BuildGrassMaterials()) {
        ReleaseGrassMaterials();
        return false;
    }
    const int32_t kind = GrassDensityKind(gpRender ? gpRender->detailLevel : 2);
    for (uint32_t i = 0; i < kCells; ++i)
        for (uint32_t belt = 0; belt < kBelts; ++belt) {
            auto* cell = new TallGrassInstance;
            const bool isGrass = belt < 2 || i == 0; // the centre bush cell takes the grass range
            cell->Create(isGrass, materials[belt], kGrassCellSize[belt], gTallGrassParams.belts[belt].count, kind);
            belts[belt][i] = cell;
        }
    AddConfigurationChangeListener(this);
    listening = true;
    return true;
}

void MngTallGrass::Start()
{
    // Makes the next Update lay out all belts afresh at the camera, not step them from where they
    // were.
    placed = false;
    windPhase = 0.0f;
}

void MngTallGrass::Release()
{
    if (listening) {
        RemoveConfigurationChangeListener(this);
        listening = false;
    }
    for (auto& belt : belts)
        for (TallGrassInstance*& cell : belt) {
            if (!cell)
                continue;
            // The worker may still hold or be running this cell's job, so the job has to end
            // before the cell is deleted. The belt materials follow only after every cell is gone.
            CancelGrassBuild(*cell);
            delete cell;
            cell = nullptr;
        }
    ReleaseGrassMaterials();
    placed = false;
}

// Without a resident sector at the point nothing changes. Update then tries again next frame,
// because either placed is still false or the camera is still outside the centre cell.
void MngTallGrass::PlaceGrassBelt(uint32_t belt, float x, float z)
{
    Sector* sector = ResidentSectorAt(x, z);
    if (!sector || !belts[belt][0])
        return;
    const Vec4 corner = sector->Corner();
    const float s = kGrassCellSize[belt];
    // Snaps to a grid that starts at the sector's corner: with the corner at 1000, a size of 32
    // and x = 1100, 100 / 32 truncates to 3 and the cell starts at 1096.
    const float x0 = std::trunc((x - corner.x) / s) * s + corner.x;
    const float z0 = std::trunc((z - corner.z) / s) * s + corner.z;
    for (uint32_t i = 0; i < kCells; ++i) {
        TallGrassInstance& cell = *belts[belt][i];
        cell.SetCorner(x0 + float(kGrassCellOffset[i][0]) * s, z0 + float(kGrassCellOffset[i][1]) * s);
        cell.rebuild = true;
    }
    placed = true;
}

// Does nothing while the camera stays in the centre cell. A step into a neighbour reorders the
// pointers, so cells still in the block keep their finished build, and a longer jump places the
// whole belt again.
void MngTallGrass::UpdateGrassBelt(uint32_t belt, float x, float z)
{
    TallGrassInstance** cells = belts[belt];
    if (!cells[0] || GrassCellContains(*cells[0], x, z))
        return;
    int32_t k = 0;
    for (int32_t i = 1; i < 9 && !k; ++i)
        if (GrassCellContains(*cells[i], x, z))
            k = i;
    if (!k) {
        PlaceGrassBelt(belt, x, z);
        return;
    }
    // The copy is needed because the loop overwrites the array it takes the cells from.
    TallGrassInstance* old[kCells];
    std::copy(cells, cells + kCells, old);
    const float s = kGrassCellSize[belt];
    const float x0 = old[k]->minX, z0 = old[k]->minZ;
    for (int32_t j = 0; j < 9; ++j) {
        cells[j] = old[GrassRecentredCell(k, j)];
        if (GrassCellIsNew(k, j)) {
            // The cell left behind on the far side is reused here. Moving towards +x (k = 5), old
            // cells 1, 4 and 6 become new cells 3, 5 and 8.
            cells[j]->SetCorner(x0 + float(kGrassCellOffset[j][0]) * s, z0 + float(kGrassCellOffset[j][1]) * s);
            cells[j]->rebuild = true;
        }
    }
}

// A job that is running cannot be taken from the queue, so it is waited for; one still waiting is
// removed. The cell ends as not built either way, and the rebuild flag is left to the caller.
void MngTallGrass::CancelGrassBuild(TallGrassInstance& cell)
{
    if (cell.state == TallGrassInstance::kQueued && gpEngineInstance) {
        if (gpEngineInstance->GetWorkerCurrentJob() == &cell)
            gpEngineInstance->FlushResources(true);
        else
            gpEngineInstance->CancelResource(&cell);
    }
    cell.state = TallGrassInstance::kNotBuilt;
}

void MngTallGrass::QueueGrassBuilds()
{
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt) {
            if (!cell || !cell->rebuild)
                continue;
            // A job queued for an earlier corner or density must be gone before the cell is queued
            // again.
            CancelGrassBuild(*cell);
            Sector* sector = ResidentSectorAt(cell->minX + cell->size * 0.5f, cell->minZ + cell->size * 0.5f);
            if (!sector)
                continue; // tried again next frame
            cell->buildSector = sector;
            // Sector and state are set before queueing because the worker may start at once.
            // Setting kQueued afterwards could overwrite the kBuilt of a job already finished.
            cell->state = TallGrassInstance::kQueued;
            // A full queue leaves the cell unbuilt with its flag, to be queued again.
            if (!gpEngineInstance || !gpEngineInstance->QueueResource(cell)) {
                cell->state = TallGrassInstance::kNotBuilt;
                continue;
            }
            cell->rebuild = false;
        }
}

// Only records the wish. The blades are generated by instanciate on the worker, after
// QueueGrassBuilds has cancelled any job in progress.
void MngTallGrass::SetDensityKind(int32_t kind)
{
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt)
            if (cell && cell->kindInUse != kind) {
                cell->kindWanted = kind;
                cell->rebuild = true;
            }
}

void MngTallGrass::Update(float delta, float)
{
    const CameraViews* views = CurrentCameraViews();
    if (!gEnvironmentSwitches.tallGrass || !belts[0][0] || !views || !views->GetActiveCamera())
        return;
    const Vec4 origin = WorldOrigin();
    const Vec4 camera = views->mainCamera.world.row[3];
    // The camera matrix is relative to the world origin and the cell corners are absolute, so the
    // origin is added before they are compared.
    const float x = camera.x + origin.x, z = camera.z + origin.z;
    if (!placed)
        for (uint32_t belt = 0; belt < kBelts; ++belt)
            PlaceGrassBelt(belt, x, z);
    for (uint32_t belt = 0; belt < kBelts; ++belt)
        UpdateGrassBelt(belt, x, z);
    QueueGrassBuilds();
    UpdateGrassVisibility();
    if (gpWeather) {
        gpWeather->RefreshIfDirty();
        // The phase is summed frame by frame, so a change of wind alters its speed without a jump.
        // Strength counts up to 50: at 80 and a delta of 0.02 the step is 50 * 0.5 * 0.02 = 0.5.
        windPhase += std::min(gpWeather->GetRandomState().GetWindStrength(), 50.0f) * 0.5f * delta;
    }
    SetGrassParameters();
}

void MngTallGrass::UpdateGrassVisibility()
{
    const Camera* culling = GrassCullingCamera();
    const Vec4 origin = WorldOrigin();
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt) {
            cell->visible = false;
            if (cell->state != TallGrassInstance::kBuilt || !culling)
                continue;
            // The sphere sits at the camera's own height, so the test does not depend on the
            // terrain height. Without a culling camera every cell stays invisible.
            const Vec4 centre{cell->minX + cell->size * 0.5f - origin.x, culling->world.row[3].y,
                              cell->minZ + cell->size * 0.5f - origin.z, 1.0f};
            cell->visible = culling->ClassifySphere(centre, cell->radius) != 0;
        }
}

void MngTallGrass::SetGrassParameters()
{
    const TallGrassParams& p = gTallGrassParams;
    const Vec4 origin = WorldOrigin();
    for (uint32_t belt = 0; belt < kBelts; ++belt) {
        const GrassBelt& b = p.belts[belt];
        const bool bushes = belt == 2;
        // Bushes sway at half the rate of grass: a wind phase of 2.6 gives 2 for the grass belts
        // and 1 for the bushes.
        const float phase = windPhase / (bushes ? 2.6f : 1.3f);
        const float height = bushes ? p.bushHeight : p.grassHeight;
        const float width = bushes ? p.bushWidthRatio : p.grassWidthRatio;
        for (TallGrassInstance* cell : belts[belt]) {
            Sector* sector = cell->buildSector;
            // The sector's corner is read below, so a cell is passed over once its sector has been
            // cleared or is no longer resident.
            if (cell->state != TallGrassInstance::kBuilt || !sector || sector->state != Sector::kResident)
                continue;
            float* fade = cell->Parameter(0);
            float* scale = cell->Parameter(1);
            float* ground = cell->Parameter(2);
            if (!fade || !scale || !ground)
                continue;
            cell->GetMaterial()->alphaRef = uint8_t(p.alphaRef & 0xFF);
            const Vec4 terrain = gGrassGround.terrainOrigin ? gGrassGround.terrainOrigin(sector) : sector->Corner();
            const float a[4] = {b.alphaStart, b.alphaLength, phase, 0.025f};
            // The factor is passed as its excess over 1, so 1.5 becomes 0.5 and 1 becomes 0.
            const float c[4] = {b.scaleStart, b.scaleLength, b.scaleFactor - 1.0f, width};
            const float g[4] = {terrain.x - origin.x, 0.25f, terrain.z - origin.z, height * 0.5f};
            std::memcpy(fade, a, sizeof a);
            std::memcpy(scale, c, sizeof c);
            std::memcpy(ground, g, sizeof g);
        }
    }
}

void MngTallGrass::Draw()
{
    if (!gEnvironmentSwitches.tallGrass)
        return;
    RenderScene* view = GetManagerMainView();
    if (!view)
        return;
    // The centre cells of the three belts go in first, then their neighbours index by index.
    for (uint32_t i = 0; i < kCells; ++i)
        for (auto& belt : belts) {
            TallGrassInstance* cell = belt[i];
            DrawList* list = cell ? cell->GetDrawList() : nullptr;
            if (list && list->IsCreated() && cell->state == TallGrassInstance::kBuilt && cell->visible)
                view->AddDrawList(list);
        }
}

void MngTallGrass::OnOriginShift(const Vec4* delta, const Vec4*, const Vec4*)
{
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt) {
            DrawList* list = cell ? cell->GetDrawList() : nullptr;
            if (!list || !list->IsCreated())
                continue;
            for (uint32_t n = 0; n < list->GetNumPrimitives(); ++n) {
                Matrix44* m = list->GetPrimitiveMatrix(n);
                // Placements are relative to the origin, so they move against it: when the origin
                // advances by 1024, a primitive at 1056 goes to 32. The height needs no change,
                // since the fit places cells at y = 0.
                m->row[3].x -= delta->x;
                m->row[3].z -= delta->z;
            }
        }
}

bool MngTallGrass::OnRenderConfigurationChange(int32_t)
{
    // Uses the same fallback level as Init, so without a renderer both choose full density.
    SetDensityKind(GrassDensityKind(gpRender ? gpRender->detailLevel : 2));
    return true;
}

// Must run while the sector is still valid, since a running job reads its ground. Clearing
// buildSector afterwards leaves no cell pointing at the released slot.
void CancelSectorGrassBuilds(MngTallGrass* grass, Sector* sector)
{
    if (!grass || !sector)
        return;
    for (uint32_t belt = 0; belt < MngTallGrass::kBelts; ++belt)
        for (uint32_t i = 0; i < MngTallGrass::kCells; ++i) {
            TallGrassInstance* cell = grass->Cell(belt, i);
            if (cell && cell->buildSector == sector) {
                grass->CancelGrassBuild(*cell);
                cell->buildSector = nullptr;
            }
        }
}
