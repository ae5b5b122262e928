/*
 * Takes one JPEG of each recorded camera place, and loads finished picture banks for use as a
 * material. The records are read from the database in Init, changed from the panel and written
 * back by Save, at the latest in Release. A run is a state machine stepped by Update: place the
 * camera, wait for the world, capture, wait for the save, then the next record. BeginRun hides the
 * car, labels and papers and EndRun brings them back, so both must stay in step. MapScreenshotBank
 * is separate from the run and shares no state with it.
 */
#include "game/map/map_screenshot.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "core/matrix44.h"
#include "filesystem/gs_file.h"
#include "flash/gs_flash.h"
#include "ai/gs_ai.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_label_settings.h"
#include "world/details/gs_details.h"
#include "world/mng_world.h"
#include "game/scenaric/spots.h"
#include "krv_instance.h"
#include "platform/thread.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/material.h"
#include "world/gs_world.h"
#include "world/mng_sector_name.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Indexed by a record's category, so MakeMapScreenshotPath checks for 0 to 2 before it reads here.
constexpr const char* kMapShotCategoryFolders[3] = {"FrontEnd/AllRes", "IGE", "Scenarics/Missions"};
constexpr const char* kMapShotPad = "PAD!";
constexpr int32_t kMapShotRenderType = 1;
constexpr int32_t kMapShotMaterialSubtype = 2;
constexpr int32_t kMapShotBitmapSubtype = 3;
constexpr uint32_t kMapShotSide = 256;
constexpr uint32_t kMapShotCaptureWidth = 1280;
constexpr uint32_t kMapShotCaptureHeight = 720;
constexpr uint32_t kMapShotHideBit = 1u << 6;

// Turns host order into the file's big-endian order and back; it swaps without asking, so it
// counts on a little-endian host.
uint32_t MapShotSwap(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Copies the bytes because a word in a file buffer need not be aligned for a direct read.
uint32_t MapShotWord(const uint8_t* at, bool little)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return little ? v : MapShotSwap(v);
}

// The bits stay an integer until they are in host order; only then are they taken as a float.
float MapShotFloat(const uint8_t* at, bool little)
{
    const uint32_t v = MapShotWord(at, little);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Output is big-endian whatever the input was, so a little-endian database turns big-endian with
// the next save.
void MapShotPutWord(std::vector<uint8_t>& out, uint32_t v)
{
    const uint32_t be = MapShotSwap(v);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&be);
    out.insert(out.end(), bytes, bytes + 4);
}

void MapShotPutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    MapShotPutWord(out, v);
}

// Writes four bytes per repeat, the pad letters without their terminator or zeros; 3 repeats give
// 12 bytes.
void MapShotPutPadding(std::vector<uint8_t>& out, bool stored, size_t repeats)
{
    for (size_t i = 0; i < repeats; ++i)
        for (int c = 0; c < 4; ++c)
            out.push_back(stored ? uint8_t(kMapShotPad[c]) : 0);
}

CarState* MapShotPlayerCar()
{
    return gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
}

void MapShotPapers(bool on)
{
    if (gpDetails)
        if (KRVDetail* papers = gpDetails->FindDetail(DetailId("papr")))
            papers->SetEnabled(on);
}

void MapShotMarkers(bool shown)
{
    if (gpScenaric)
        gpScenaric->GetSpotTables().sectors.ShowMarkers(shown);
}

} // namespace

// Yields an empty list for null data, a size below the header or an unknown magic. The padding is
// not read back, so `stored` keeps the type's default.
std::vector<MapScreenshotRecord> ReadMapScreenshotDatabase(const uint8_t* data, size_t size, size_t capacity)
{
    std::vector<MapScreenshotRecord> records;
    if (!data || size < kMapScreenshotHeaderSize)
        return records;
    // The magic itself tells the byte order: whichever reading of the word at offset 12 matches
    // decides how every later word and float is read.
    bool little = MapShotWord(data + 12, true) == kMapScreenshotMagic;
    if (!little && MapShotWord(data + 12, false) != kMapScreenshotMagic)
        return records;
    // A count beyond the capacity or beyond the records present is not trusted.
    const size_t present = (size - kMapScreenshotHeaderSize) / kMapScreenshotRecordSize;
    // With 500 in the header, a capacity of 300 and bytes for 200 records, 200 are read. Records
    // cut off here are also absent from the next save.
    const size_t count = std::min({size_t(MapShotWord(data + 16, little)), capacity, present});
    records.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = data + kMapScreenshotHeaderSize + i * kMapScreenshotRecordSize;
        MapScreenshotRecord& out = records[i];
        out.category = int32_t(MapShotWord(r, little));
        std::memcpy(out.name, r + 16, kMapScreenshotNameSize);
        // A name in the file may fill its field to the last byte, and later code treats it as a C
        // string.
        out.name[kMapScreenshotNameSize - 1] = '\0';
        for (int k = 0; k < 16; ++k)
            out.matrix[k] = MapShotFloat(r + 80 + 4 * k, little);
        out.fov = MapShotFloat(r + 144, little);
        out.nearPlane = MapShotFloat(r + 148, little);
        out.farPlane = MapShotFloat(r + 152, little);
    }
    return records;
}

// Must mirror the offsets of ReadMapScreenshotDatabase: category at 0, 12 bytes of padding, name
// at 16, matrix at 80, field of view at 144, the planes at 148 and 152, then 4 bytes of padding. A
// field moved here has to move there too.
std::vector<uint8_t> WriteMapScreenshotDatabase(const std::vector<MapScreenshotRecord>& records)
{
    std::vector<uint8_t> out;
    out.reserve(kMapScreenshotHeaderSize + records.size() * kMapScreenshotRecordSize);
    MapShotPutWord(out, 1);
    MapShotPutWord(out, 0);
    // The reader does not look at this word; it takes the count from the word at offset 16.
    MapShotPutWord(out, uint32_t(20 + kMapScreenshotRecordSize * records.size()));
    MapShotPutWord(out, kMapScreenshotMagic);
    MapShotPutWord(out, uint32_t(records.size()));
    MapShotPutPadding(out, true, 3);
    for (const MapScreenshotRecord& r : records) {
        MapShotPutWord(out, uint32_t(r.category));
        MapShotPutPadding(out, r.stored, 3);
        // The zeroed buffer keeps whatever follows the terminator in the record's name out of the
        // file, and the limit of size - 1 leaves room for a final zero.
        char name[kMapScreenshotNameSize] = {};
        std::memcpy(name, r.name, strnlen(r.name, kMapScreenshotNameSize - 1));
        out.insert(out.end(), name, name + kMapScreenshotNameSize);
        for (float f : r.matrix)
            MapShotPutFloat(out, f);
        MapShotPutFloat(out, r.fov);
        MapShotPutFloat(out, r.nearPlane);
        MapShotPutFloat(out, r.farPlane);
        MapShotPutPadding(out, r.stored, 1);
    }
    return out;
}

// Category and name, without regard to case, identify a record: "Tower" replaces "tower" of the
// same category but not of another. Replacing works even when the list is full; only a new record
// can be refused, with false.
bool StoreMapScreenshotRecord(std::vector<MapScreenshotRecord>& records, size_t capacity,
                              const MapScreenshotRecord& record)
{
    // Works on a copy, so the caller's record keeps its own name bytes and `stored` flag.
    MapScreenshotRecord stored = record;
    stored.name[kMapScreenshotNameSize - 1] = '\0';
    stored.stored = true;
    for (MapScreenshotRecord& r : records)
        if (r.category == stored.category && strcasecmp(r.name, stored.name) == 0) {
            r = stored;
            return true;
        }
    if (records.size() >= capacity)
        return false;
    records.push_back(stored);
    return true;
}

// No separator is added after the root, so it must bring its own: root "data/", category 1 and
// name "a1" give "data/IGE/a1.jpg". On false `out` is empty.
bool MakeMapScreenshotPath(const char* root, const MapScreenshotRecord& record, std::string& out)
{
    out.clear();
    if (record.category < 0 || record.category > 2)
        return false;
    // Two dots are refused anywhere, "a..b" included, while "a.b" passes and becomes "a.b.jpg".
    const std::string name = record.name;
    // Names come from the database file: one that climbs out of its folder writes nothing.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos) {
        LOG_WARN("Map screenshot '%s' skipped: its name is not a plain file name\n", name.c_str());
        return false;
    }
    out = std::string(root ? root : "") + kMapShotCategoryFolders[record.category] + "/" + name + ".jpg";
    return true;
}

// The four numbers follow each other without separators: key "spot" with 1, 2, 3, 4 gives
// "spot_1234". Text beyond 95 characters is cut, and a null key leaves the name starting with the
// underscore.
std::string MakeMapSpotName(const char* key, int32_t areaX, int32_t areaZ, int32_t sectorX, int32_t sectorZ)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s_%d%d%d%d", key ? key : "", areaX, areaZ, sectorX, sectorZ);
    return text;
}

// ---------------------------------------------------------------------------------------------
// MapScreenshotBank

MapScreenshotBank::MapScreenshotBank() = default;

MapScreenshotBank::~MapScreenshotBank()
{
    Unload();
}

// Brings a running load to rest so that neither the file source nor the engine's worker still uses
// this bank. The state stays at loading; the caller resets it through Unload.
void MapScreenshotBank::WaitForLoad()
{
    if (state != kStateLoading)
        return;
    // The reads come first because loadContent is what queues the bank with the engine; cancelling
    // before that could miss a job queued afterwards.
    if (BankFileSource* source = files ? files : gpFile)
        source->WaitAllLoads();
    // When the cancel returns false the worker may already be on this bank, so this yields until
    // it has another job or is idle.
    if (gpEngineInstance && !gpEngineInstance->CancelResource(this))
        while (gpEngineInstance->GetWorkerCurrentJob() == this && !gpEngineInstance->IsWorkerIdle())
            platform::YieldThread();
}

// True means only that the load has begun. The callback runs on success alone, from instanciate,
// so a caller that must notice a failure has to poll GetState.
bool MapScreenshotBank::Load(const char* name, int32_t kind, Callback done, void* user)
{
    WaitForLoad();
    // A bank that ended empty for want of a picture still holds the file it read.
    if (state != kStateEmpty || IsLoaded())
        Unload();
    // Checked after the unload above, so a null name or a bad kind still drops the previous
    // contents.
    if (!name || kind < 0 || kind > 2)
        return false;
    const std::string root = gpConfig ? gpConfig->resPath : "";
    char path[512];
    std::snprintf(path, sizeof path, "%sFrontEnd/AllRes/MapScreens/%s/%s.bnk", root.c_str(), kKindFolders[kind], name);
    std::snprintf(label, sizeof label, "%s/%s", kKindFolders[kind], name);
    callback = done;
    callbackUser = user;
    // Callback and state are set before the read starts, because instanciate ignores a bank that
    // is not in the loading state.
    state = kStateLoading;
    BankFileSource* source = files ? files : gpFile;
    // An external bank starts no read here and stays in the loading state until instanciate finds
    // its contents loaded.
    if (IsExternal())
        return true;
    if (!source || !Bank::Load(source, path, nullptr, 0, true)) {
        state = kStateEmpty;
        return false;
    }
    return true;
}

// Hands the second half of the load to the engine's queue, or does it on the spot when there is no
// engine or the queue refuses.
void MapScreenshotBank::loadContent()
{
    if (gpEngineInstance) {
        // Raised before queueing, since the worker could take the job at once, and taken back if
        // the queue refuses it.
        flags |= kFlagPending;
        if (gpEngineInstance->QueueResource(this))
            return;
        flags = uint8_t(flags & ~kFlagPending);
    }
    instanciate();
}

// Builds the material from the bank's contents. Without a usable material the state falls back to
// empty and the callback does not run, though the bank's bytes remain held until the next Load or
// Unload.
void MapScreenshotBank::instanciate()
{
    if (!IsLoaded() || state != kStateLoading)
        return;
    uint32_t size = 0;
    uint8_t* entry = FindFirst(kMapShotRenderType, kMapShotMaterialSubtype, &size);
    if (!entry || !material.Load(entry, size)) {
        state = kStateEmpty;
        return;
    }
    // Record 0 is used below and by GetMaterial, so a file with no records counts as a failed
    // load.
    if (material.GetMaterialCount() == 0) {
        material.Unload();
        state = kStateEmpty;
        return;
    }
    materialLoaded = true;
    // A missing bitmap does not fail the load: bitmapCount stays 0 and Unload skips that part.
    if (uint8_t* first = FindFirst(kMapShotRenderType, kMapShotBitmapSubtype, &size))
        if (bitmap.Load(first, size)) {
            bitmapCount = 1;
            collection.AddBitmapFile(&bitmap);
        }
    SetPictureMaterialRecord(material.GetMaterial(0), 0);
    collection.AddMaterialFile(&material);
    state = kStateLoaded;
    // The callback is cleared before the call, so it can start another Load with a new callback
    // without that one being wiped on return. The state is already loaded, so GetMaterial works
    // inside it.
    if (Callback done = callback) {
        callback = nullptr;
        done(this, callbackUser);
    }
}

// Reports empty for a load that left nothing behind: state still loading, yet nothing pending and
// nothing loaded. The member itself is not changed. External banks are exempt, as no read of
// theirs was started here.
int32_t MapScreenshotBank::GetState() const
{
    if (state == kStateLoading && !IsExternal() && !IsLoadPending() && !IsLoaded())
        return kStateEmpty;
    return state;
}

Material* MapScreenshotBank::GetMaterial() const
{
    return state == kStateLoaded && materialLoaded ? material.GetMaterial(0) : nullptr;
}

// Tears down in reverse of use: each file leaves the collection before it is unloaded, and the
// bank goes last because both files were loaded from pointers into it. Calling it on an empty bank
// is harmless.
void MapScreenshotBank::Unload()
{
    WaitForLoad();
    if (state == kStateLoaded || materialLoaded || bitmapCount) {
        if (bitmapCount) {
            collection.RemoveBitmapFile(&bitmap);
            bitmap.Unload();
            bitmapCount = 0;
        }
        if (materialLoaded) {
            collection.RemoveMaterialFile(&material);
            material.Unload();
            materialLoaded = false;
        }
    }
    Bank::Unload();
    label[0] = '\0';
    callback = nullptr;
    state = kStateEmpty;
}

// ---------------------------------------------------------------------------------------------
// MngMapScreenshot

MngMapScreenshot::MngMapScreenshot()
{
    // One picture per spot of the scenario service's spot table at the most.
    items.capacity = [] { return gpScenaric ? size_t(gpScenaric->GetSpotTables().world.count) : size_t(0); };
    // The first instance becomes the global one; a later instance leaves it alone, and the
    // destructor clears the pointer only if it is its own.
    if (!gpMngMapScreenshot)
        gpMngMapScreenshot = this;
}

MngMapScreenshot::~MngMapScreenshot()
{
    if (gpMngMapScreenshot == this)
        gpMngMapScreenshot = nullptr;
}

const char* MngMapScreenshot::StateName(int32_t s)
{
    static constexpr const char* kNames[5] = {"Idle", "Take screenshots", "Wait streaming", "Screenshot",
                                              "Wait save end"};
    return s >= 0 && s < 5 ? kNames[s] : "Idle";
}

// Paths set beforehand win over the defaults. The data root is settled first because the default
// database path is built from it.
bool MngMapScreenshot::Init(EngineInstance*)
{
    if (dataRoot.empty() && gpConfig)
        dataRoot = gpConfig->resPath;
    if (databasePath.empty())
        databasePath = dataRoot + "DataBase/MSSDB.bin";
    // Taken once, before the read it limits; a spot table that grows later counts only after
    // another Init.
    capacity = items.capacity ? items.capacity() : 0;
    records.clear();
    void* data = nullptr;
    uint32_t size = 0;
    if (gpFile && gpFile->LoadFile(databasePath.c_str(), &data, &size))
        records = ReadMapScreenshotDatabase(static_cast<const uint8_t*>(data), size, capacity);
    // The loaded buffer is released here on both paths; after a failed load the pointer may still
    // be null, which free accepts.
    std::free(data);
    changed = false;
    return true;
}

void MngMapScreenshot::Start()
{
    state = kIdle;
    currentIndex = -1;
}

// Saves before clearing, since Save writes from the very list that is emptied next.
void MngMapScreenshot::Release()
{
    if (changed)
        Save();
    records.clear();
    holder.FreeCapture();
}

void MngMapScreenshot::Save()
{
    if (!changed)
        return;
    const std::vector<uint8_t> bytes = WriteMapScreenshotDatabase(records);
    if (!GSFile::WriteFileReplacing(databasePath, bytes.data(), uint32_t(bytes.size())))
        LOG_WARN("Could not write '%s'\n", databasePath.c_str());
    changed = false;
}

// Keeps only records that items.exists confirms; without that function none are kept. This touches
// the list in memory, and the file follows with the next Save or Release.
void MngMapScreenshot::Clean()
{
    std::vector<MapScreenshotRecord> kept;
    for (const MapScreenshotRecord& r : records)
        if (items.exists && items.exists(r.category, r.name))
            kept.push_back(r);
    records.swap(kept);
    changed = true;
}

void MngMapScreenshot::SearchCurrentSpot()
{
    Camera* camera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    if (!camera || !items.nearest)
        return;
    char name[kMapScreenshotNameSize] = {};
    const Matrix44& world = camera->world;
    // The panel's text changes only when a spot was found. The copy takes the full size of
    // currentSpot, so `name` must not be smaller.
    if (items.nearest(panelCategory, world.row[3], name))
        std::memcpy(currentSpot, name, sizeof currentSpot);
}

// Needs a spot name and an active camera, else nothing is stored. A new spot is also dropped,
// leaving `changed` as it was, when the list is at capacity.
void MngMapScreenshot::StoreCurrentCamera()
{
    Camera* camera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    if (!currentSpot[0] || !camera)
        return;
    MapScreenshotRecord r;
    r.category = panelCategory;
    std::memcpy(r.name, currentSpot, strnlen(currentSpot, kMapScreenshotNameSize - 1));
    std::memcpy(r.matrix, camera->world.Data(), sizeof r.matrix);
    r.fov = camera->fov;
    const bool planes = (gpCamera->serviceFlags & GSCamera::kOverrideOutdoorPlanes) != 0;
    // -1 marks planes that were not overridden; PlaceCamera tests for it and then leaves the
    // camera's own planes alone.
    r.nearPlane = planes ? gpCamera->nearPlane : -1.0f;
    r.farPlane = planes ? gpCamera->farPlane : -1.0f;
    if (StoreMapScreenshotRecord(records, capacity, r))
        changed = true;
}

// Only notes the wish; Update starts the run once idle. A request made during a run waits for its
// end, and a second one replaces the first.
void MngMapScreenshot::RequestRun(int32_t first, int32_t last, int32_t category)
{
    runRequest = true;
    requestedFirst = first;
    requestedLast = last;
    requestedCategory = category;
}

void MngMapScreenshot::BeginRun()
{
    runRequest = false;
    currentIndex = requestedFirst;
    // A negative last index means the end of the list: with 40 records it becomes 39. An empty
    // list gives -1, and the run ends at its first step.
    lastIndex = requestedLast >= 0 ? requestedLast : int32_t(records.size()) - 1;
    categoryFilter = requestedCategory;
    // Must be read before SetView below changes the view, or EndRun would have the wrong camera to
    // return to.
    savedCamera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    if (gpCamera)
        gpCamera->SetView(10, 0, 1.0f);
    // Nothing of the player, the labels, the traffic or the papers shows in the pictures.
    ShowPlayerCar(false);
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kHidden, kMapShotHideBit, false);
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(false);
    if (gpPlayerLabelSettings) {
        savedLabels = gpPlayerLabelSettings->labels;
        gpPlayerLabelSettings->labels = false;
    }
    if (gpAI)
        gpAI->ResetAI(false, GSAI::kKeepParked);
    MapShotPapers(false);
    holder.CreateCapture(kMapShotSide, kMapShotSide, MngScreenshots::kFormatCapture);
    if (gpCamera)
        gpCamera->viewFlags |= GSCamera::kViewKeepRadialBlur;
    state = kTake;
}

// Called again and again during a run, so the physics request and the driver change happen only
// when the shown flag really flips.
void MngMapScreenshot::ShowPlayerCar(bool shown)
{
    CarState* car = MapShotPlayerCar();
    if (gpMngWorld)
        gpMngWorld->mapView = shown ? 0 : 1;
    if (!car || !car->display)
        return;
    // Without this test a second hide would overwrite hiddenDriver from a car whose driver has
    // already been detached, and EndRun could not seat him again.
    const bool wasShown = (car->display->displayFlags & VehicleBase::kDisplayShown) != 0;
    if (shown)
        car->display->displayFlags |= VehicleBase::kDisplayShown;
    else
        car->display->displayFlags &= uint8_t(~VehicleBase::kDisplayShown);
    if (!shown && wasShown) {
        // The car's bodies leave the physics world and its driver gets off.
        if (car->physicsVehicle) {
            PhysicsLock lock;
            car->physicsVehicle->holdRequest = 1;
        }
        hiddenDriver = car->driver;
        car->DetachDriver();
    } else if (shown && !wasShown) {
        if (car->physicsVehicle) {
            PhysicsLock lock;
            car->physicsVehicle->holdRequest = 2;
        }
        // The driver returns only if the seat is still free; the note is cleared in either case.
        if (hiddenDriver && gpScenaric && !car->driver)
            gpScenaric->SeatDriver(car, hiddenDriver);
        hiddenDriver = nullptr;
    }
}

// Undoes BeginRun and the hiding done while waiting. The traffic is reset once more because it was
// last rebuilt around a photographed place.
void MngMapScreenshot::EndRun()
{
    ShowPlayerCar(true);
    if (gpPlayerLabelSettings)
        gpPlayerLabelSettings->labels = savedLabels;
    if (gpCamera)
        gpCamera->viewFlags &= uint8_t(~GSCamera::kViewKeepRadialBlur);
    MapShotMarkers(true);
    if (gpAI) {
        gpAI->ResetAI(false, GSAI::kKeepParked);
        gpAI->ResumeAI();
    }
    MapShotPapers(true);
    holder.FreeCapture();
    if (gpCamera) {
        // A null pointer or a camera that is not a CameraGame fails the cast, and the view is
        // reset instead.
        if (auto* saved = dynamic_cast<CameraGame*>(savedCamera))
            gpCamera->Activate(saved, 0, 1.0f);
        else
            gpCamera->ResetView();
    }
    savedCamera = nullptr;
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kHidden, kMapShotHideBit, true);
    if (gpMngSectorName)
        gpMngSectorName->SetEnabled(true);
    state = kIdle;
    currentIndex = -1;
}

void MngMapScreenshot::PlaceCamera(const MapScreenshotRecord& record)
{
    // Elements 12 to 14 are the matrix's fourth row, the camera's position.
    const Vec4 at{record.matrix[12], record.matrix[13], record.matrix[14], 1.0f};
    // Done before the camera check, so the world starts streaming around the place even if there
    // is no camera to move.
    if (gpWorld)
        gpWorld->SetStreamPosition(&at);
    Camera* camera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    if (!camera)
        return;
    Matrix44 m;
    std::memcpy(m.Data(), record.matrix, sizeof record.matrix);
    camera->SetTransform(m);
    if (auto* game = dynamic_cast<CameraGame*>(camera)) {
        game->SetPosition(at);
        // The camera looks against its third row, so the target lies one such row behind the
        // position: at (100, 20, 50) with row (0, 0, 1) it is (100, 20, 49).
        const Vec4 target{at.x - m.row[2].x, at.y - m.row[2].y, at.z - m.row[2].z, 1.0f};
        game->SetTarget(target);
        if (record.farPlane >= 0.0f) {
            game->near = record.nearPlane;
            game->far = record.farPlane;
        }
    }
    camera->SetFieldOfView(record.fov);
}

void MngMapScreenshot::Update(float delta, float)
{
    // Handled ahead of the idle test, so a store request is served on the next Update in whatever
    // state.
    if (storeRequest) {
        storeRequest = false;
        StoreCurrentCamera();
    }
    if (state == kIdle) {
        if (!runRequest)
            return;
        BeginRun();
    }
    switch (state) {
    case kTake:
        while (state == kTake) {
            // The index is checked against the list as well as the range: 5 to 90 with 40 records
            // stops after 39, and a negative first index ends the run at once.
            if (currentIndex > lastIndex || currentIndex < 0 || currentIndex >= int32_t(records.size())) {
                EndRun();
                return;
            }
            const MapScreenshotRecord& r = records[size_t(currentIndex)];
            // Filtered records are passed over within the same Update; the loop ends at the first
            // match or the end of the range.
            if (categoryFilter >= 0 && r.category != categoryFilter) {
                ++currentIndex;
                continue;
            }
            PlaceCamera(r);
            settle = kSettleSeconds;
            aiCentred = false;
            state = kWaitStreaming;
        }
        break;
    case kWaitStreaming: {
        const MapScreenshotRecord& r = records[size_t(currentIndex)];
        const Vec4 at{r.matrix[12], r.matrix[13], r.matrix[14], 1.0f};
        // The hidden car waits at the place and the traffic is rebuilt around it.
        ShowPlayerCar(false);
        if (CarState* car = MapShotPlayerCar(); car && car->physicsVehicle) {
            Matrix44 m;
            std::memcpy(m.Data(), r.matrix, sizeof r.matrix);
            PhysicsLock lock;
            car->physicsVehicle->Teleport(m, true);
        }
        // Once per place: this case runs on each Update, and rebuilding every time would never let
        // the traffic settle.
        if (gpAI && !aiCentred) {
            gpAI->ResetAI(false, GSAI::kKeepParked);
            gpAI->ResumeAI(&at);
            aiCentred = true;
        }
        const bool ready = items.placeReady ? items.placeReady(r) : (gpWorld && gpWorld->IsAreaLoaded(at, false, true));
        if (!ready) {
            // The settle time has to pass without a break; one Update that finds the place not
            // ready starts it over.
            settle = kSettleSeconds;
            break;
        }
        UNIMPLEMENTED_ONCE();
        if (gpFile)
            gpFile->WaitAllRequests();
        settle -= delta;
        if (settle <= 0.0f) {
            // Hidden again right before the picture, in case something switched them on during the
            // wait. The capture follows in the next Update, leaving a frame between to be drawn
            // without them.
            MapShotMarkers(false);
            if (gpPlayerLabelSettings)
                gpPlayerLabelSettings->labels = false;
            ShowPlayerCar(false);
            state = kScreenshot;
        }
        break;
    }
    case kScreenshot: {
        const MapScreenshotRecord& r = records[size_t(currentIndex)];
        std::string path;
        // A record without a usable path is skipped and the run goes on with the next.
        if (!MakeMapScreenshotPath(dataRoot.c_str(), r, path)) {
            ++currentIndex;
            state = kTake;
            break;
        }
        // The holder still has the capture of BeginRun or of the previous record, so that is freed
        // before the 1280 x 720 one is made.
        holder.FreeCapture();
        holder.CreateCapture(kMapShotCaptureWidth, kMapShotCaptureHeight, MngScreenshots::kFormatCapture);
        holder.CaptureScreen();
        holder.SaveJpeg(path.c_str(), nullptr, nullptr, r.name, int32_t(kMapShotSide), int32_t(kMapShotSide));
        state = kWaitSave;
        break;
    }
    case kWaitSave:
        // Goes on as soon as the holder stops saving, whatever the result. Waiting matters because
        // the next picture frees the capture being saved.
        if (holder.GetState() != MngScreenshots::kStateSaving) {
            ++currentIndex;
            state = kTake;
        }
        break;
    default:
        break;
    }
}

// Store and run buttons leave requests for Update, while search, clean and save act at once.
// During a run only the progress is drawn, so the panel cannot change the records that Update is
// indexing.
void MngMapScreenshot::DrawPanel()
{
    ImGui::Text("State: %s", StateName(state));
    ImGui::Text("Screenshot count: %d", int32_t(records.size()));
    if (state != kIdle) {
        ImGui::Text("Capturing %d / %d", currentIndex, lastIndex);
        return;
    }
    const char* categories[3] = {"Spots", "Challenges", "Extra challenges"};
    ImGui::Combo("Spot Category", &panelCategory, categories, 3);
    ImGui::InputText("Current spot", currentSpot, sizeof currentSpot);
    if (ImGui::Button("Search current spot"))
        SearchCurrentSpot();
    ImGui::SameLine();
    ImGui::BeginDisabled(currentSpot[0] == '\0');
    if (ImGui::Button("Save spot params"))
        RequestStore();
    ImGui::EndDisabled();
    // Never below 0, so the sliders keep a valid range with an empty list.
    const int32_t last = std::max(0, int32_t(records.size()) - 1);
    ImGui::Separator();
    ImGui::TextUnformatted("Range");
    ImGui::SliderInt("First", &panelFirst, 0, last, "%d");
    ImGui::SliderInt("Last", &panelLast, 0, last, "%d");
    if (ImGui::Button("Reset range")) {
        panelFirst = 0;
        panelLast = last;
    }
    for (int32_t index : {panelFirst, panelLast})
        if (index >= 0 && index < int32_t(records.size()))
            ImGui::Text("%d - %s", index, records[size_t(index)].name);
    ImGui::Separator();
    ImGui::TextUnformatted("Build");
    ImGui::BeginDisabled(records.empty());
    if (ImGui::Button("All"))
        RequestRun(0, -1, -1);
    ImGui::SameLine();
    if (ImGui::Button("Category"))
        RequestRun(0, -1, panelCategory);
    ImGui::SameLine();
    // A first index above the last begins a run that ends without taking a picture.
    if (ImGui::Button("Range"))
        RequestRun(panelFirst, panelLast, -1);
    ImGui::EndDisabled();
    ImGui::Separator();
    ImGui::TextUnformatted("Database");
    if (ImGui::Button("Clean DB"))
        Clean();
    ImGui::SameLine();
    if (ImGui::Button("Save DB"))
        Save();
}
