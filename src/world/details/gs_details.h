#pragma once
// The world details: small decorations of the streamed island that the sector banks do not
// hold (birds, papers, sector particle emitters, road patches). The service owns one detail
// of each kind, loads them at install, runs the loaded and enabled ones every frame, and lets
// game modes switch a kind off by its four-character id.

#include "core/vec4.h"
#include "filesystem/bank.h"
#include "game_system.h"
#include "render/file_collection_2d.h"

#include <cstdint>
#include <memory>

class Rand15;
class Render2DB;
class Render2DM;

// Four-character code with the first character in the most significant byte.
constexpr uint32_t DetailId(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

class KRVDetail {
public:
    KRVDetail();
    virtual ~KRVDetail();
    KRVDetail(const KRVDetail&) = delete;
    KRVDetail& operator=(const KRVDetail&) = delete;

    virtual bool Load() = 0;
    virtual void Update(float /*dt*/) {}
    virtual void Draw() = 0;
    virtual void Unload() = 0;
    virtual void SetEnabled(bool on) { enabled = on ? 1 : 0; }

    bool IsLoaded() const { return loaded != 0; }
    bool IsEnabled() const { return enabled != 0; }
    uint32_t GetId() const { return id; }
    const char* GetName() const { return name; }
    Bank& GetBank() { return bank; }

    // Loads "Details/<file>" under the bank root synchronously; the caller tests the bank.
    void LoadBank(const char* file);
    // Where the banks come from (null: the file service and the boot bank).
    static void SetBankSource(BankFileSource* files, BankBootSource* boot);
    // Binds the bank's 2DB (type 20, subtype 3) and 2DM (subtype 2) entries into the given
    // arrays and links them; false without a loaded bank.
    bool LoadRenderFiles(Render2DB* bitmapArray, Render2DM* materialArray, uint32_t maxMaterials,
                         uint32_t maxBitmaps);
    void UnloadRenderFiles();

    // The details' random value in [0, 1] (one 15-bit draw).
    static float Random();
    // The details' generator (tests seed it).
    static Rand15& Generator();
    // A random point in front of the current camera and a random heading.
    static void PickSpawnInView(float minDistance, float maxDistance, float nearThreshold, Vec4* position,
                                Vec4* direction);
    // The height of the resident streamed terrain under a world point.
    static bool GetGroundHeightAt(const Vec4& point, float* height);

protected:
    Bank bank;
    FileCollection2D collection;
    Render2DB* bitmaps = nullptr;
    uint32_t bitmapCount = 0;
    Render2DM* materials = nullptr;
    uint32_t materialCount = 0;
    uint8_t loaded = 0;
    uint8_t enabled = 1;
    const char* name = "Unknow";
    uint32_t id = DetailId("none");
};

class RoadPatch;
class Birds;
class Papers;
class Particles;

class GSDetails : public GameSystem {
public:
    static constexpr uint32_t kMaxDetails = 10;

    GSDetails();
    ~GSDetails() override;

    const char* GetName() const override { return "Details"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;

    KRVDetail* FindDetail(uint32_t id) const;
    uint32_t GetDetailCount() const { return count; }
    KRVDetail* GetDetail(uint32_t index) const { return index < count ? list[index] : nullptr; }

    RoadPatch& GetRoadPatch() { return *roadPatch; }
    Particles& GetParticles() { return *particles; }
    Birds& GetBirds() { return *birds; }
    Papers& GetPapers() { return *papers; }

    // The sector hand-offs: a sector's content was instantiated (its entries 5/25 and 5/24),
    // or it leaves its slot.
    void OnSectorLoaded(const class Sector* sector, uint8_t* patches, uint32_t patchSize,
                        const uint8_t* emitters, uint32_t emitterSize);
    void OnSectorUnloaded(const class Sector* sector);

private:
    std::unique_ptr<RoadPatch> roadPatch;
    std::unique_ptr<Birds> birds;
    std::unique_ptr<Papers> papers;
    std::unique_ptr<Particles> particles;
    KRVDetail* list[kMaxDetails] = {};
    uint32_t count = 0;
};

extern GSDetails* gpDetails;
