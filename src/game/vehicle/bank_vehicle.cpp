/*
 * Loads a vehicle's resource bank into a buffer lent by the caller and binds the entries found in
 * it. Load reads and parses on the calling thread; loadContent then optionally duplicates the raw
 * image into a second bank and has instanciate do the binding, at once or on the resource worker.
 * The atomic loadState records the progress, and Unload waits for unfinished work before it
 * releases anything. Bindings point into the image, so ReleaseContent has to run before the base
 * bank drops it.
 */
#include "game/vehicle/bank_vehicle.h"

#include "core/logger.h"
#include "filesystem/block_decipher.h"
#include "filesystem/file_map.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "filesystem/relative_name.h"
#include "filesystem/virtual_file_system.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"

#include <cstring>
#include <new>

namespace {

VehicleBankFiles gDefaultVehicleBankFiles;
VehicleBankFiles* gVehicleBankFiles = nullptr;

// Default banks by slot capacity: car name, bike name (bike rims: front and rear).
struct VehicleFallback {
    // The lookup key: ResolveName compares it for equality, so a slot kind's capacity must stay
    // distinct from the others.
    uint32_t capacity;
    const char* car;
    const char* bike;
    const char* bikeRear;
};
constexpr VehicleFallback kVehicleFallbacks[] = {
    {kTrafficBankCapacity, "Traffic/SUV1", "Traffic/SUV1", "Traffic/SUV1"},
    {kExteriorBankCapacity, "Default", "Default_Bike", "Default_Bike"},
    {kInteriorBankCapacity, "Default_I", "Default_Bike_I", "Default_Bike_I"},
    {kRimBankCapacity, "rim/Default/Default_F_01", "rim/Mv-Agusta/Brutal_F_01", "rim/Mv-Agusta/Brutal_R_01"},
};

// Entry types and subtypes of a vehicle bank.
constexpr int32_t kRenderEntryType = 9;
constexpr int32_t kBitmapSubtype = 3;
constexpr int32_t kUvAnimationSubtype = 15;
constexpr int32_t kGeometrySubtype = 1;
constexpr int32_t kCollisionSubtype = 4;
constexpr int32_t kCarDataType = 11;
constexpr int32_t kCarDataSubtype = 1;

} // namespace

// ---- file access ----------------------------------------------------------------------------

BankFileSource* VehicleBankFiles::Source()
{
    return gpFile;
}

BankBootSource* VehicleBankFiles::Boot()
{
    return gpBootDatas;
}

bool VehicleBankFiles::BootFirst()
{
    return GetFileServiceSettings().searchInBootFirst;
}

std::string VehicleBankFiles::Root()
{
    return GetFileServiceSettings().ResourceRoot();
}

bool VehicleBankFiles::Exists(const std::string& path)
{
    return gpFile && gpFile->Exists(path.c_str());
}

// The mounted maps are asked first, and a hit there answers without resolving the file. On false,
// size is left untouched.
bool VehicleBankFiles::FileSize(const std::string& path, uint32_t* size)
{
    if (gpFile && gpFile->AreMapsMounted()) {
        FileMapRecord record;
        if (gpFile->FindInMaps(path.c_str(), &record, nullptr)) {
            *size = record.size;
            return true;
        }
    }
    VfsFile file;
    if (!file.Resolve(path.c_str()))
        return false;
    *size = uint32_t(file.GetSize());
    return true;
}

void VehicleBankFiles::WaitAllRequests()
{
    if (gpFile)
        gpFile->WaitAllRequests();
}

VehicleBankFiles& GetVehicleBankFiles()
{
    return gVehicleBankFiles ? *gVehicleBankFiles : gDefaultVehicleBankFiles;
}

void SetVehicleBankFiles(VehicleBankFiles* files)
{
    gVehicleBankFiles = files;
}

// With the root "EURO/BNK/" and the name "Default" this gives "EURO/BNK/Vehicules/Default.bnk".
// The name is not checked here; callers test it with IsSafeVehicleBankName before the path reaches
// the file access.
std::string BuildVehicleBankPath(const char* name)
{
    return GetVehicleBankFiles().Root() + "Vehicules/" + (name ? name : "") + ".bnk";
}

bool IsSafeVehicleBankName(const char* name)
{
    return IsRelativeNameInsideFolder(name);
}

bool VehicleBankFileSize(const char* bankName, uint32_t* size)
{
    if (!IsSafeVehicleBankName(bankName))
        return false;
    return GetVehicleBankFiles().FileSize(BuildVehicleBankPath(bankName), size);
}

// ---- BankVehicle ----------------------------------------------------------------------------

BankVehicle::BankVehicle()
{
    // Queued only while its post-load waits on the resource worker.
    ClearPending();
    SetName("NoCar");
}

BankVehicle::~BankVehicle()
{
    ReleaseContent();
}

// strncpy leaves no terminator when the name fills the 31 characters it may copy, hence the
// explicit last byte. Load builds its path from this copy, so a bank name has to fit in 31
// characters.
void BankVehicle::SetName(const char* name)
{
    std::strncpy(bankName, name, kNameCapacity - 1);
    bankName[kNameCapacity - 1] = '\0';
}

// True only when the given name is kept. For kRimBankCapacity with bike set and front clear, a
// missing bank becomes "rim/Mv-Agusta/Brutal_R_01" and the result is false. An unknown capacity
// also gives false, but with the fallback bit clear. The replacement itself is not checked for
// existence.
bool BankVehicle::ResolveName(bool bike, bool front, std::string& name, uint32_t capacity)
{
    bankFlags = uint8_t(bankFlags & ~kFlagFallback);
    if (IsSafeVehicleBankName(name.c_str()) && GetVehicleBankFiles().Exists(BuildVehicleBankPath(name.c_str())))
        return true;
    for (const VehicleFallback& f : kVehicleFallbacks) {
        if (f.capacity != capacity)
            continue;
        bankFlags |= kFlagFallback;
        name = !bike ? f.car : front ? f.bike : f.bikeRear;
        return false;
    }
    return false;
}

bool BankVehicle::Load(bool async, void* buffer, uint32_t capacity, const char* name)
{
    VehicleBankFiles& files = GetVehicleBankFiles();
    // A bank still loading completes its requests (and a post-load waiting on the worker
    // runs) before it is unloaded, so that nothing writes into the bank while it is reused.
    if (loadState != kStateEmpty) {
        files.WaitAllRequests();
        Unload();
    }
    // Unload can return early without releasing the bindings, so they are dropped here as well. A
    // second ReleaseContent does nothing, as the first one zeroed the counts and pointers.
    loadState = kStateEmpty;
    ReleaseContent();
    Bank::Unload();
    SetName(name ? name : "NoName");
    const bool safe = IsSafeVehicleBankName(bankName);
    const std::string path = BuildVehicleBankPath(bankName);
    // The path is already built from the requested name, so this renaming does not change what is
    // read below.
    if (!safe || !files.Exists(path))
        SetName("NoCar");
    // Set before the read because loadContent looks at it. It only decides where the binding runs;
    // the read itself stays on this thread.
    bankFlags = uint8_t(async ? bankFlags | kFlagAsync : bankFlags & ~kFlagAsync);
    // Has to precede the read: the post-load sets kStateLoaded, possibly from the worker, and a
    // later write here could overwrite it.
    loadState = kStateLoading;
    const bool read = safe && Bank::Load(files.Source(), path.c_str(), buffer, capacity, false);
    // A bank that is read but does not parse never binds: it is refused like one that cannot
    // be read, so that no display takes it for a loaded bank.
    if (!read || !IsLoaded()) {
        Bank::Unload();
        loadState = kStateEmpty;
        SetName("NoCar");
        return false;
    }
    // For an asynchronous bank the binding may still be queued at this point, with the state at
    // kStateLoading.
    return true;
}

// Call it before Load. The pointers are only borrowed, and instanciate clears them, so one request
// serves one load.
void BankVehicle::SetCopyTarget(BankVehicle* target, void* buffer, uint32_t capacity)
{
    copyTarget = target;
    copyBuffer = buffer;
    copyCapacity = capacity;
}

void BankVehicle::loadContent()
{
    if (BankVehicle* target = copyTarget) {
        std::memcpy(target->bankName, bankName, kNameCapacity);
        // Only the async bit is taken over: a target with just the fallback bit (2) and a source
        // with the async bit (1) give 3.
        target->bankFlags = uint8_t((target->bankFlags & ~kFlagAsync) | (bankFlags & kFlagAsync));
        target->loadState = kStateLoaded;
        const bool wasParsed = target->IsLoaded();
        bool copied = false;
        if (!wasParsed) {
            target->external_ = true;
            // A copy larger than the target's buffer is not made: the target stays empty.
            if (image_ && copyBuffer && imageSize_ <= copyCapacity) {
                // The copy has to be made before this bank's own instanciate, which deciphers the
                // car data in place; otherwise the target would decipher bytes that are already
                // plain.
                std::memcpy(copyBuffer, image_, imageSize_);
                target->image_ = static_cast<uint8_t*>(copyBuffer);
                target->imageSize_ = imageSize_;
                copied = true;
            } else {
                LOG_WARN("Vehicle bank '%s' (%u bytes) does not fit its copy target (%u bytes)\n", bankName,
                         unsigned(imageSize_), unsigned(copyCapacity));
                target->loadState = kStateEmpty;
                target->SetName("NoCar");
            }
        }
        if (copied)
            target->Parse();
    }
    if ((bankFlags & kFlagAsync) && gpEngineInstance) {
        // Marked before queueing, since the worker may finish the bank before QueueResource
        // returns.
        flags |= kFlagPending;
        if (gpEngineInstance->QueueResource(this))
            return;
        // Nothing will pick the bank up from a full queue, so the mark is taken back and the
        // binding runs on this thread instead.
        flags = uint8_t(flags & ~kFlagPending);
        LOG_WARN("Resource worker queue is full; binding vehicle bank '%s' now\n", bankName);
    }
    instanciate();
}

void BankVehicle::instanciate()
{
    if (IsLoaded()) {
        renderFileCount = 0;
        uint32_t size = 0;
        // The count advances only when an entry loads, so a failed one leaves its place to the
        // next. If the second of three fails, places 0 and 1 hold the first and third and the
        // count is 2. Entries beyond kMaxRenderFiles are ignored.
        for (uint8_t* data = FindFirst(kRenderEntryType, kBitmapSubtype, &size);
             data && renderFileCount < kMaxRenderFiles; data = FindNext(kRenderEntryType, kBitmapSubtype, &size))
            if (renderFiles[renderFileCount].Load(data, size))
                ++renderFileCount;
        uvAnimationCount = 0;
        for (uint8_t* data = FindFirst(kRenderEntryType, kUvAnimationSubtype, &size);
             data && uvAnimationCount < kMaxUvAnimations; data = FindNext(kRenderEntryType, kUvAnimationSubtype, &size))
            if (uvAnimations[uvAnimationCount].Load(data, size))
                ++uvAnimationCount;
        if (uint8_t* data = FindFirst(kRenderEntryType, kGeometrySubtype, &size)) {
            geometryEntry = data;
            geometryBound = geometry.Load(data, size);
        }
        if (uint8_t* data = FindFirst(kRenderEntryType, kCollisionSubtype, &size)) {
            collisionEntry = data;
            collisionSize = size;
            // Without a physics service the entry is still recorded, but the factory stays null
            // and ReleaseContent has nothing to unregister.
            if (gpPhysics)
                collisionFactory = gpPhysics->RegisterFactory(data, size);
        }
        if (uint8_t* data = FindFirst(kCarDataType, kCarDataSubtype, &size)) {
            carDataEntry = data;
            carDataSize = size;
            // Works in place on the loaded image, so it must run just once per image.
            DecipherBufferChained(data, size);
        }
    }
    copyTarget = nullptr;
    copyBuffer = nullptr;
    copyCapacity = 0;
    // Stored last, so that for a bank started by Load a thread polling the state finds the
    // bindings above complete.
    loadState = kStateLoaded;
}

void BankVehicle::ReleaseContent()
{
    if (geometryBound)
        geometry.Unload();
    geometryBound = false;
    geometryEntry = nullptr;
    for (uint32_t i = 0; i < renderFileCount; ++i)
        renderFiles[i].Unload();
    renderFileCount = 0;
    // Placement new restores the default state without running a destructor, so UvAnimation must
    // not own anything that needs one.
    for (uint32_t i = 0; i < uvAnimationCount; ++i)
        new (&uvAnimations[i]) UvAnimation();
    uvAnimationCount = 0;
    if (collisionFactory && collisionEntry && gpPhysics)
        gpPhysics->UnregisterFactory(collisionFactory);
    collisionFactory = nullptr;
    collisionEntry = nullptr;
    collisionSize = 0;
    carDataEntry = nullptr;
    carDataSize = 0;
}

void BankVehicle::Unload()
{
    if (loadState == kStateLoading) {
        const uint8_t async = bankFlags & kFlagAsync;
        // With the async bit off, a post-load reached during the wait binds on this thread instead
        // of being queued. The bit is put back afterwards.
        bankFlags = uint8_t(bankFlags & ~kFlagAsync);
        GetVehicleBankFiles().WaitAllRequests();
        bankFlags |= async;
    }
    if (loadState != kStateLoaded) {
        if (IsQueued() && gpEngineInstance)
            gpEngineInstance->FlushResources(false);
        // The state is read again because an instanciate run by the flush sets kStateLoaded; the
        // bank then goes on to the normal release below.
        if (loadState != kStateLoaded) {
            loadState = kStateEmpty;
            return;
        }
    }
    if (IsLoaded()) {
        ReleaseContent();
        Bank::Unload();
        SetName("NoCar");
    }
    loadState = kStateEmpty;
}
