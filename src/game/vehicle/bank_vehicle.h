#pragma once
// BankVehicle: one loaded vehicle bank (a car's exterior, interior, rims, or a traffic car)
// read from "Vehicules/" below the data root into a bank slot's buffer. After the parse its
// post-load binds the render files, UV animations and geometry the displays use, registers
// the car's collision blob with the physics service and deciphers the car's data entry;
// an asynchronous bank runs that post-load on the resource worker.

#include "filesystem/bank.h"
#include "render/render_2db.h"
#include "render/render_3dg.h"
#include "render/uva.h"
#include "streamed_resource.h"

#include <atomic>
#include <cstdint>
#include <string>

class BankVehicle;
struct PhysicsFactory;

// A bank slot lent by the car display service: the bank object and its load buffer.
struct VehicleBankSlot {
    BankVehicle* bank = nullptr;
    uint8_t* buffer = nullptr;
    bool IsEmpty() const { return bank == nullptr; }
};

// Capacities of the four slot kinds' load buffers (bytes).
constexpr uint32_t kTrafficBankCapacity = 545259;
constexpr uint32_t kExteriorBankCapacity = 3145728;
constexpr uint32_t kRimBankCapacity = 555745;
constexpr uint32_t kInteriorBankCapacity = 6501171;

// What vehicle banks read files through. The default one is the file service with the
// configuration's resource root; tests replace it.
class VehicleBankFiles {
public:
    virtual ~VehicleBankFiles() = default;
    virtual BankFileSource* Source();
    // The boot data bank and whether it is searched first (the shared car banks).
    virtual BankBootSource* Boot();
    virtual bool BootFirst();
    // The data root put in front of "Vehicules/" ("EURO/BNK/").
    virtual std::string Root();
    virtual bool Exists(const std::string& path);
    // The size of a file of the game's data; false when it cannot be opened.
    virtual bool FileSize(const std::string& path, uint32_t* size);
    // Completes every pending file request.
    virtual void WaitAllRequests();
};
VehicleBankFiles& GetVehicleBankFiles();
// Replaces the file access (null: the default one). The object must outlive its use.
void SetVehicleBankFiles(VehicleBankFiles* files);

// The data root, "Vehicules/", the name and ".bnk".
std::string BuildVehicleBankPath(const char* name);
// A bank name from database rows (which mods extend) that has a ".." or a root component
// names no bank of the game: it counts as missing.
bool IsSafeVehicleBankName(const char* name);
// The size of "Vehicules/" + name + ".bnk"; false when it cannot be opened.
bool VehicleBankFileSize(const char* bankName, uint32_t* size);

class BankVehicle : public Bank, public StreamedResource {
public:
    static constexpr int32_t kStateEmpty = 0;
    static constexpr int32_t kStateLoaded = 1;
    static constexpr int32_t kStateLoading = 2;
    static constexpr uint8_t kFlagAsync = 1u << 0;
    static constexpr uint8_t kFlagFallback = 1u << 1;
    static constexpr uint32_t kMaxRenderFiles = 64;
    static constexpr uint32_t kMaxUvAnimations = 2;
    static constexpr uint32_t kNameCapacity = 32;

    BankVehicle();
    ~BankVehicle() override;

    // Keeps the name when its bank exists (fallback bit clear); otherwise sets the fallback
    // bit and replaces the name with the default bank of the capacity's slot kind (the front
    // flag picks the bike's front or rear rim). A capacity of no slot kind leaves the name.
    bool ResolveName(bool bike, bool front, std::string& name, uint32_t capacity);
    // Reads and parses the bank into the caller's buffer on this thread. False (state 0,
    // name "NoCar") when the file cannot be read or does not parse.
    bool Load(bool async, void* buffer, uint32_t capacity, const char* name);
    // The next image this bank loads is also copied into the target, which then parses and
    // binds it; an image larger than the target's capacity is not copied.
    void SetCopyTarget(BankVehicle* target, void* buffer, uint32_t capacity);
    void loadContent() override;
    void instanciate() override;
    void Unload();

    int32_t GetLoadState() const { return loadState; }
    const char* GetBankName() const { return bankName; }
    uint8_t GetBankFlags() const { return bankFlags; }
    bool UsedFallback() const { return (bankFlags & kFlagFallback) != 0; }
    bool IsQueued() const { return IsPending(); }
    uint32_t GetRenderFileCount() const { return renderFileCount; }
    Render2DB& GetRenderFile(uint32_t n) { return renderFiles[n % kMaxRenderFiles]; }
    uint32_t GetUvAnimationCount() const { return uvAnimationCount; }
    const UvAnimation& GetUvAnimation(uint32_t n) const { return uvAnimations[n % kMaxUvAnimations]; }
    Render3DG& GetGeometry() { return geometry; }
    bool HasGeometry() const { return geometryBound; }
    const uint8_t* GetCollisionEntry() const { return collisionEntry; }
    uint32_t GetCollisionSize() const { return collisionSize; }
    PhysicsFactory* GetCollisionFactory() const { return collisionFactory; }
    const uint8_t* GetCarDataEntry() const { return carDataEntry; }
    uint32_t GetCarDataSize() const { return carDataSize; }
    BankVehicle* GetCopyTarget() const { return copyTarget; }

private:
    void SetName(const char* name);
    void ReleaseContent();

    std::atomic<int32_t> loadState{kStateEmpty};
    char bankName[kNameCapacity] = {};
    uint8_t bankFlags = kFlagAsync;
    UvAnimation uvAnimations[kMaxUvAnimations];
    uint32_t uvAnimationCount = 0;
    Render2DB renderFiles[kMaxRenderFiles];
    uint32_t renderFileCount = 0;
    const uint8_t* geometryEntry = nullptr;
    Render3DG geometry;
    bool geometryBound = false;
    const uint8_t* collisionEntry = nullptr;
    uint32_t collisionSize = 0;
    uint8_t* carDataEntry = nullptr;
    uint32_t carDataSize = 0;
    PhysicsFactory* collisionFactory = nullptr;
    BankVehicle* copyTarget = nullptr;
    void* copyBuffer = nullptr;
    uint32_t copyCapacity = 0;
};
