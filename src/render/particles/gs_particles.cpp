// The particle service: bank load, types and emitters, acquisition, the per-frame update and
// the hand-over of the draw lists.

#include "render/particles/gs_particles.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "core/rand15.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "filesystem/file_settings.h"
#include "replay_state.h"
#include "render/camera/camera.h"
#include "render/material.h"
#include "render/particles/particle_render_links.h"
#include "render/particles/sparkles.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_scene.h"
#include "render/render_weather.h"
#include "world/gs_world_streaming.h"

#include <cctype>
#include <cstring>

// Set by the constructor and cleared by the destructor; the material callback of the draw context
// reaches the service through it.
GSParticles* gpParticles = nullptr;

namespace {

// The lookup compares case-sensitively and CreateType passes it an upper-cased name, so a row is
// found only if its name is in capitals.
constexpr ParticleTypeRow kParticleTypeTable[] = {
    {"PRT_BURN", 0, 10, 32, 35},     {"PRT_SMOKE", 1, 10, 32, 40},  {"PRT_START", 3, 10, 0, 0},
    {"PRT_DUST", 2, 10, 16, 50},     {"PRT_GRASS", 4, 10, 0, 0},    {"PRT_GRAVEL", 5, 10, 0, 0},
    {"PRT_WOOD", 7, 4, 0, 0},        {"PRT_FEUILLE", 8, 4, 0, 0},   {"PRT_FLYING_LEAF", 9, 4, 0, 0},
    {"PRT_BUMPER", 10, 4, 0, 0},     {"PRT_GLASS", 11, 4, 0, 0},    {"PRT_PLASTIC", 12, 4, 0, 0},
    {"PRT_STONE", 13, 4, 0, 0},      {"PRT_METAL", 14, 4, 0, 0},    {"PRT_FACTORY", 15, 8, 32, 40},
    {"PRT_OLD", 16, 4, 0, 0},
};

// Emitters given to a bank entry whose name has no row in the table.
constexpr int32_t kUnlistedEmitters = 4;

// The key of "SPARKLES": its eight characters themselves.
uint64_t SparklesKey()
{
    uint64_t key = 0;
    std::memcpy(&key, "SPARKLES", 8);
    return key;
}

// The draw context takes a plain function without a user pointer, hence the detour through the
// global service.
Material* ParticleFindMaterial(uint64_t hashcode)
{
    return gpParticles ? gpParticles->FindMaterial(hashcode) : nullptr;
}

int32_t ParticleRandom15()
{
    return ParticleRandom().Next() & 0x7FFF;
}

} // namespace

const ParticleTypeRow* FindParticleTypeRow(const char* upperName)
{
    for (const ParticleTypeRow& row : kParticleTypeTable)
        if (std::strcmp(row.name, upperName) == 0)
            return &row;
    return nullptr;
}

// Cuts at the first dot after the last separator, so "FX/prt_smoke.a.b" gives "prt_smoke". Names
// longer than 31 characters are shortened, and the type's key is computed from the shortened name.
std::string ParticleNameFromPath(const std::string& path)
{
    const size_t separator = path.find_last_of("/\\:");
    const size_t start = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = path.find('.', start);
    std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (name.size() > 31)
        name.resize(31);
    return name;
}

// ---------------------------------------------------------------------------------------
// Emitters and types

ParticleEmitter::ParticleEmitter()
{
    colour = Vec4{};
}

ParticleEmitter::~ParticleEmitter() = default;

void ParticleEmitter::Stop()
{
    // Sparkle emitters ignore the request. For the others the timer starts again from zero, so
    // UpdateType allows the full kStopTimeout once the state is kStateStopping.
    if (type && type->kind == ParticleType::kKindSparkles)
        return;
    if (view.IsOpen())
        view.SetStopped(true);
    stopTimer = 0.0f;
}

ParticleType::ParticleType() = default;

ParticleType::~ParticleType()
{
    if (drawList.IsCreated())
        drawList.Destroy();
}

ParticleEmitter* ParticleType::AcquireEmitter(bool reset)
{
    ParticleEmitter* chosen = nullptr;
    // The first free emitter is taken at once. Failing that, the last stopping one is reused:
    // running, stopping, stopping yields the third. If all are running the answer is null, and
    // callers must expect that.
    for (const auto& emitter : emitters) {
        if (emitter->state == ParticleEmitter::kStateFree) {
            chosen = emitter.get();
            break;
        }
        if (emitter->state == ParticleEmitter::kStateStopping)
            chosen = emitter.get();
    }
    if (!chosen)
        return nullptr;
    // Emitters are reused, so the previous user's tint and multipliers have to be put back to
    // neutral.
    chosen->colour = Vec4{1, 1, 1, 1};
    chosen->scale = chosen->density = chosen->speed = 1.0f;
    if (kind == kKindSparkles) {
        ResetSparkleEmitter(*chosen, reset);
        chosen->state = ParticleEmitter::kStateRunning;
        return chosen;
    }
    chosen->alpha = 1.0f;
    PrtView& view = chosen->view;
    // Only the callback bit is cleared and the other force flags survive; the callback value is
    // zeroed with it, so a reused emitter does not keep the previous user's hook.
    if (chosen->windNode) {
        view.SetU16(chosen->windNode + prt::kFFlags, uint16_t(view.U16(chosen->windNode + prt::kFFlags) & ~prt::kForceCallback));
        view.SetU32(chosen->windNode + prt::kFCallback, 0);
    }
    // A reused emitter may still carry the stopped mark from Stop. Without a reset it resumes with
    // the simulation state it had.
    view.SetStopped(false);
    if (reset) {
        // One number is drawn and dropped before the seed, so each reset advances the shared
        // generator by two. Changing that would alter every later effect after the same SeedRandom
        // call.
        ParticleRandom15();
        view.Reset(uint32_t(ParticleRandom15()));
    }
    chosen->state = ParticleEmitter::kStateRunning;
    return chosen;
}

// ---------------------------------------------------------------------------------------
// Service

GSParticles::GSParticles()
{
    ASSERT(gpParticles == nullptr);
    gpParticles = this;
}

GSParticles::~GSParticles()
{
    // Types go first, while the files their materials were looked up in still exist. Each file
    // then leaves the collection before it is destroyed, so the collection keeps no dangling
    // pointer, and the bank they were loaded from is unloaded last.
    types.clear();
    for (uint32_t i = 0; i < kMaxFiles; ++i) {
        if (materialFiles[i]) {
            collection.RemoveMaterialFile(materialFiles[i].get());
            materialFiles[i].reset();
        }
        if (bitmapFiles[i]) {
            collection.RemoveBitmapFile(bitmapFiles[i].get());
            bitmapFiles[i].reset();
        }
    }
    bank.Unload();
    if (gpParticles == this)
        gpParticles = nullptr;
}

void GSParticles::SeedRandom(uint32_t seed)
{
    ParticleRandom().Seed(seed);
}

float GSParticles::ReplayTimeFactor()
{
    return ActiveReplay().PlaybackSpeed();
}

Vec4 GSParticles::WindVector()
{
    const RenderWeather& weather = GetRenderWeather();
    RenderWind wind;
    if (!weather.wind || !weather.wind(0.0f, Vec4{}, wind))
        return Vec4{};
    const float s = wind.strength;
    const Vec4 d = wind.direction;
    // The vertical part is a fifth of the strength whatever the direction's y: strength 10 along
    // (0.6, 0, 0.8) gives (6, 2, 8). Without a wind source, or when it declines, the wind is zero.
    return Vec4{s * d.x, 0.2f * s, s * d.z, 0.0f};
}

bool GSParticles::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    const std::string path = GetFileServiceSettings().ResourceRoot() + "FX/particles.bnk";
    // The result is not checked: if the bank does not load, Init still answers true and the
    // service runs without types, so StartEffect answers null.
    LoadBank(gpFile, gpBootDatas, path.c_str(), GetFileServiceSettings().searchInBootFirst);
    return true;
}

void GSParticles::LoadBank(BankFileSource* files, BankBootSource* boot, const char* path, bool searchInBootFirst)
{
    bank.LoadWithBootDatas(files, boot, path, searchInBootFirst);
    if (!bank.IsLoaded())
        return;
    LoadRenderFiles();
    PatchBankMaterials();

    BankEntry entry;
    const uint32_t count = bank.View().GetEntryCount();
    for (uint32_t i = 0; i < count && types.size() < kMaxTypes; ++i) {
        if (bank.View().GetEntry(int32_t(i), entry) != BankData::kOk)
            continue;
        // Empty entries and those that do not validate are skipped without using up one of the
        // kMaxTypes places.
        if (!entry.data || entry.usableSize == 0 || !PrtView::Validate(entry.data, entry.usableSize))
            continue;
        CreateType(ParticleNameFromPath(entry.name), entry.data, entry.usableSize);
    }
    // The sparkle type is not in the bank; it is added last and only if the bank left a place for
    // it.
    if (types.size() < kMaxTypes)
        CreateSparkleType();
}

void GSParticles::LoadRenderFiles()
{
    uint32_t size = 0;
    for (uint8_t* data = bank.FindFirst(15, 3, &size); data && bitmapCount < kMaxFiles;
         data = bank.FindNext(15, 3, &size)) {
        auto file = std::make_unique<Render2DB>();
        // A file that does not load is dropped and its slot is used by the next one, so the loaded
        // files fill the array without gaps.
        if (!file->Load(data, size))
            continue;
        collection.AddBitmapFile(file.get());
        bitmapFiles[bitmapCount++] = std::move(file);
    }
    for (uint8_t* data = bank.FindFirst(15, 2, &size); data && materialCount < kMaxFiles;
         data = bank.FindNext(15, 2, &size)) {
        auto file = std::make_unique<Render2DM>();
        if (!file->Load(data, size))
            continue;
        collection.AddMaterialFile(file.get());
        materialFiles[materialCount++] = std::move(file);
    }
    // Linking waits until both loops are done, so that every bitmap file is in the collection
    // before a material looks for its textures.
    for (uint32_t i = 0; i < materialCount; ++i)
        collection.LinkBitmapsToMaterial(materialFiles[i].get());
}

void GSParticles::PatchBankMaterials()
{
    if (!gpRenderContext || materialCount == 0)
        return;
    for (uint32_t i = 0; i < materialCount; ++i) {
        // No count is consulted; the first null material ends the file.
        for (uint32_t j = 0;; ++j) {
            Material* material = materialFiles[i]->GetMaterial(j);
            if (!material)
                break;
            MaterialLayer* layer = material->layerCount ? material->GetLayer(0) : nullptr;
            if (!layer)
                continue;
            uint8_t* record = reinterpret_cast<uint8_t*>(material);
            // Only materials whose first layer has this hashcode get their own record bytes
            // changed, whereas the layer is rewritten for every material that has one.
            if (layer->parameterHashcode == kPlainTextureHashcode) {
                record[40] = 0;
                record[29] = 0;
                record[31] = 4;
                record[24] = 1;
                record[25] = 2;
            }
            // Clears layer bytes 16 to 63 before bytes 20, 36 and 38 to 39 are set, so the order
            // matters. The shaders are resolved last, from the finished record.
            std::memset(layer->Bytes() + 16, 0, 48);
            layer->Byte(36) = 1;
            layer->Byte(20) = 1;
            const uint16_t one = 1;
            std::memcpy(layer->Bytes() + 38, &one, 2);
            gpRenderContext->ResolveMaterialShaders(material, 0);
        }
    }
}

ParticleType* GSParticles::CreateType(const std::string& name, const uint8_t* image, uint32_t size)
{
    std::string upper = name;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const ParticleTypeRow* row = FindParticleTypeRow(upper.c_str());
    auto type = std::make_unique<ParticleType>();
    type->name = name;
    // The key comes from the name as written, not from the upper-cased copy, which serves the
    // table lookup only.
    type->key = ComputeNameKey(name.c_str());
    type->index = row ? row->index : -1;
    type->kind = ParticleType::kKindSystem;
    const int32_t count = row ? row->emitters : kUnlistedEmitters;
    for (int32_t i = 0; i < count; ++i) {
        // Every emitter but the last is charged against the budget.
        if (i < count - 1) {
            // Running out of budget ends the loop, so the uncharged last emitter is not made
            // either. Ten emitters of 1000 bytes charge 9000 when all fit; with room for only
            // three images the type gets three.
            if (kBudget - budgetCharged < size)
                break;
            budgetCharged += size;
        }
        auto emitter = std::make_unique<ParticleEmitter>();
        emitter->type = type.get();
        // Each emitter has its own copy of the image because its view works inside it. The buffer
        // must not be resized after Open, or the view would point into released memory.
        emitter->image.assign(image, image + size);
        if (!emitter->view.Open(emitter->image.data(), size))
            break;
        emitter->view.Reset(uint32_t(ParticleRandom15()));
        emitter->windNode = emitter->view.FindWindNode();
        emitter->view.WriteTableBytes(row != nullptr, row ? row->alphaCutOff : 0, row ? row->fillBudget : 0);
        type->emitters.push_back(std::move(emitter));
    }
    // A type is kept even if it got no emitters; acquiring from it then answers null.
    types.push_back(std::move(type));
    return types.back().get();
}

ParticleType* GSParticles::CreateSparkleType()
{
    auto type = std::make_unique<ParticleType>();
    type->name = "SPARKLES";
    // This key is not made by ComputeNameKey, so a caller of StartEffect has to build it from the
    // same eight characters.
    type->key = SparklesKey();
    type->index = kSparklesIndex;
    type->kind = ParticleType::kKindSparkles;
    types.push_back(std::move(type));
    // The type lives on the heap behind its pointer, so the reference passed here stays valid when
    // the list of types grows.
    SetupSparkles(*types.back(), budgetCharged);
    return types.back().get();
}

ParticleEmitter* GSParticles::StartEffect(uint64_t key, bool reset)
{
    for (const auto& type : types)
        if (type->key == key)
            return type->AcquireEmitter(reset);
    return nullptr;
}

ParticleEmitter* GSParticles::StartEffectByIndex(int32_t index, bool reset)
{
    // Types without a table row all have index -1, so asking for -1 reaches only the first of
    // them.
    for (const auto& type : types)
        if (type->index == index)
            return type->AcquireEmitter(reset);
    return nullptr;
}

void GSParticles::KillAllEmitters()
{
    // Only the states change. Particles already in a draw list stay there until the next Update
    // resets it.
    for (const auto& type : types)
        for (const auto& emitter : type->emitters)
            emitter->state = ParticleEmitter::kStateFree;
}

void GSParticles::KillEmittersInState(int32_t state)
{
    for (const auto& type : types)
        for (const auto& emitter : type->emitters)
            if (emitter->state == state)
                emitter->state = ParticleEmitter::kStateFree;
}

Material* GSParticles::FindMaterial(uint64_t hashcode) const
{
    // Files are searched in load order and the first match wins. The result points into the file's
    // own section, so it must not be used after that file is unloaded.
    for (uint32_t i = 0; i < materialCount; ++i)
        if (RenderSection* section = materialFiles[i]->FindMaterialSection(hashcode))
            return reinterpret_cast<Material*>(section->Body());
    return nullptr;
}

void GSParticles::Update(float /*time*/, float delta)
{
    for (const auto& type : types)
        UpdateType(*type, delta);
}

void GSParticles::UpdateType(ParticleType& type, float delta)
{
    const float factor = ReplayTimeFactor();
    if (type.kind == ParticleType::kKindSparkles) {
        UpdateSparkles(type, delta * factor);
        return;
    }
    // Emptied before the camera check, so a frame without a scene or camera leaves nothing to draw
    // instead of repeating the last frame's particles.
    if (type.drawList.IsCreated())
        type.drawList.Reset();
    PrtParameters parameters;
    parameters.wind = WindVector();
    parameters.origin = WorldOrigin();
    RenderScene* scene = ParticleNearScene();
    if (!scene || !scene->camera)
        return;
    PrtDrawContext context;
    context.view = scene->camera->view;
    context.projection = scene->view.projection;
    context.cameraRight = scene->camera->world.row[0];
    context.cameraUp = scene->camera->world.row[1];
    context.list = &type.drawList;
    context.findMaterial = ParticleFindMaterial;
    for (const auto& emitter : type.emitters) {
        if (emitter->state == ParticleEmitter::kStateFree)
            continue;
        parameters.windNode = emitter->windNode;
        parameters.colour = emitter->colour;
        parameters.alpha = emitter->alpha;
        parameters.scale = emitter->scale;
        parameters.density = emitter->density;
        parameters.speed = emitter->speed;
        parameters.world = emitter->world;
        // The parameters are written into the image first, so that this step's simulation already
        // uses the emitter's current position, colour and wind.
        emitter->view.ApplyParameters(parameters);
        emitter->view.Simulate(delta * factor);
        if (emitter->state == ParticleEmitter::kStateStopping) {
            // The timer counts unscaled time while the simulation follows the replay speed: at
            // factor 0.5 a step of 0.016 simulates 0.008 but adds 0.016 here. Slow playback
            // therefore does not prolong the timeout.
            emitter->stopTimer += delta;
            if (!emitter->view.IsActive() || emitter->stopTimer >= kStopTimeout)
                emitter->state = ParticleEmitter::kStateFree;
        }
        // An emitter freed in this step is still drawn in this frame.
        emitter->view.Draw(context);
    }
}

void GSParticles::Draw(float /*delta*/)
{
    // Hands over what the last Update collected. The scene gets the address of each type's list,
    // and empty lists are left out.
    RenderScene* scene = ParticleDrawScene();
    if (!scene)
        return;
    for (const auto& type : types)
        if (type->drawList.IsCreated() && type->drawList.GetNumPrimitives() > 0)
            scene->AddDrawList(&type->drawList);
}

void GSParticles::Release()
{
    KillAllEmitters();
    types.clear();
    budgetCharged = 0;
    for (uint32_t i = 0; i < materialCount; ++i) {
        collection.RemoveMaterialFile(materialFiles[i].get());
        materialFiles[i]->Unload();
        materialFiles[i].reset();
    }
    for (uint32_t i = 0; i < bitmapCount; ++i) {
        collection.RemoveBitmapFile(bitmapFiles[i].get());
        bitmapFiles[i]->Unload();
        bitmapFiles[i].reset();
    }
    // Zeroed counts let a later LoadBank fill the slots from the start, just as the cleared budget
    // lets it charge emitters anew.
    materialCount = bitmapCount = 0;
    if (bank.IsLoaded())
        bank.Unload();
}
