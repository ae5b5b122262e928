#pragma once
// The particle service: it loads the particle bank "FX/particles.bnk" (textures, materials and
// ".PRT" particle systems), builds for every particle system a type with a fixed pool of
// pre-built emitters, each owning a private copy of the system's image, and adds the built-in
// type "SPARKLES". Callers borrow an emitter by name key or table index, place it with a world
// matrix and parameters every frame, and give it back by setting its state and stopping it.
// Every frame the service advances the running emitters and hands one draw list per type to
// the render scene "PARTICLES".

#include "core/matrix44.h"
#include "filesystem/bank.h"
#include "game_system.h"
#include "render/draw_list.h"
#include "render/file_collection_2d.h"
#include "render/particles/prt_view.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BankBootSource;
class BankFileSource;
class Render2DB;
class Render2DM;
class ParticleType;
struct Material;
struct SparkleEmitterState;

class ParticleEmitter {
public:
    static constexpr int32_t kStateFree = 0;
    static constexpr int32_t kStateRunning = 1;
    static constexpr int32_t kStateStopping = 2;

    ParticleEmitter();
    ~ParticleEmitter();
    ParticleEmitter(const ParticleEmitter&) = delete;
    ParticleEmitter& operator=(const ParticleEmitter&) = delete;

    // No group of the image emits again (nothing for a sparkle emitter); the caller sets the
    // state (2: let the particles die out, 0: free at once) first and forgets the emitter.
    void Stop();

    ParticleType* type = nullptr;
    int32_t state = kStateFree;
    Matrix44 world;
    Vec4 colour;
    float scale = 0.0f;
    float density = 0.0f; // negative: the image keeps its previous density
    float speed = 0.0f;
    float stopTimer = 0.0f;
    float alpha = 1.0f;
    std::vector<uint8_t> image;
    PrtView view;
    uint32_t windNode = 0; // image offset of the wind node, 0 without one
    std::unique_ptr<SparkleEmitterState> sparkle; // sparkle emitters only
};

class ParticleType {
public:
    static constexpr int32_t kKindSystem = 0;
    static constexpr int32_t kKindSparkles = 1;

    ParticleType();
    ~ParticleType();
    ParticleType(const ParticleType&) = delete;
    ParticleType& operator=(const ParticleType&) = delete;

    // The first free emitter, else the last stopping one; null when every emitter runs.
    ParticleEmitter* AcquireEmitter(bool reset);

    std::vector<std::unique_ptr<ParticleEmitter>> emitters;
    std::string name;
    uint64_t key = 0;
    int32_t index = -1;
    int32_t kind = kKindSystem;
    DrawList drawList;
    Material* sparkleMaterial = nullptr;
    // Vertices and indices the sparkle emitters wrote into the list this frame.
    uint32_t sparkleVertices = 0;
    uint32_t sparkleIndices = 0;
};

// A row of the built-in particle type table.
struct ParticleTypeRow {
    const char* name;
    int32_t index;
    int32_t emitters;
    uint8_t alphaCutOff;
    uint8_t fillBudget;
};
// The row of an upper-cased name, null when the name is not in the table.
const ParticleTypeRow* FindParticleTypeRow(const char* upperName);

class GSParticles : public GameSystem {
public:
    static constexpr uint32_t kBudget = 1228800;
    static constexpr uint32_t kMaxTypes = 32;
    static constexpr uint32_t kMaxFiles = 64;
    static constexpr int32_t kSparklesIndex = 6;
    static constexpr uint64_t kPlainTextureHashcode = 0x73078865CA37336Dull;
    static constexpr float kStopTimeout = 8.0f;

    GSParticles();
    ~GSParticles() override;

    const char* GetName() const override { return "Service : Particles"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // The bank load of the installation, from the given sources.
    void LoadBank(BankFileSource* files, BankBootSource* boot, const char* path, bool searchInBootFirst);
    // Creates a type for a valid particle-system image (appended to the list).
    ParticleType* CreateType(const std::string& name, const uint8_t* image, uint32_t size);
    // The built-in sparkle type and its setup.
    ParticleType* CreateSparkleType();

    ParticleEmitter* StartEffect(uint64_t key, bool reset);
    ParticleEmitter* StartEffectByIndex(int32_t index, bool reset);
    void KillAllEmitters();
    void KillEmittersInState(int32_t state);
    Material* FindMaterial(uint64_t hashcode) const;

    // The panel's test spawn: an emitter of type n (by its key, reset) placed 5 units in front
    // of the main view's camera when asked and there is one, else at the position.
    ParticleEmitter* SpawnTestEffect(uint32_t type, const Vec4& colour, float scale, float speed, float density,
                                     bool inFrontOfCamera, const Vec4& position);

    // One type's frame: simulation and drawing.
    void UpdateType(ParticleType& type, float delta);

    const std::vector<std::unique_ptr<ParticleType>>& GetTypes() const { return types; }
    uint32_t GetBudgetCharged() const { return budgetCharged; }
    uint32_t& BudgetCounter() { return budgetCharged; }
    bool IsBankLoaded() const { return bank.IsLoaded(); }
    uint32_t Get2DBCount() const { return bitmapCount; }
    uint32_t Get2DMCount() const { return materialCount; }
    Render2DM* Get2DM(uint32_t n) const { return materialFiles[n].get(); }

    // The generator of the particle code (C rand()); tests seed it.
    static void SeedRandom(uint32_t seed);
    // The particle and detail time factor of the replay state (1 outside playback).
    static float ReplayTimeFactor();
    // The particle wind from the weather (zero without its working state).
    static Vec4 WindVector();

private:
    void LoadRenderFiles();
    void PatchBankMaterials();

    Bank bank;
    std::vector<std::unique_ptr<ParticleType>> types;
    uint32_t budgetCharged = 0;
    FileCollection2D collection;
    std::unique_ptr<Render2DB> bitmapFiles[kMaxFiles];
    std::unique_ptr<Render2DM> materialFiles[kMaxFiles];
    uint32_t bitmapCount = 0;
    uint32_t materialCount = 0;
};

extern GSParticles* gpParticles;

// The name a bank entry's path gives its particle system: the file name without extension,
// cut to 31 characters.
std::string ParticleNameFromPath(const std::string& path);
