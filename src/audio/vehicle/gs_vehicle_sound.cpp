/*
 * Gives cars sound engines from a fixed set of slots and shares sample banks between them by
 * counting references. AcquireEngine looks up the car's row, takes a free slot and finds or loads
 * the bank. UpdateVehicles then pauses or resumes each engine, builds it on first use, and runs
 * inputs, events and voices in that order. Freeing an engine only lowers its bank's count;
 * PurgeBankCache later unloads the banks that no engine holds. Init comes before all this, as it
 * creates the voice source and loads the common bank.
 */
#include "audio/vehicle/gs_vehicle_sound.h"

#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio_reverb.h"
#include "audio/vehicle/vehicle_sound_car_view.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "audio/vehicle/vehicle_voice_source.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"

#include <algorithm>
#include <cstring>
#include <string>

GSVehicleSound* gpVehicleSound = nullptr;

namespace {

const char* VehicleSoundDataRoot()
{
    return gpConfig ? gpConfig->resPath.c_str() : "";
}

} // namespace

GSVehicleSound::GSVehicleSound() : defaultReader(std::make_unique<CarStateSoundReader>()), reader(defaultReader.get())
{
    gpVehicleSound = this;
}

GSVehicleSound::~GSVehicleSound()
{
    // Engines go first: freeing one releases its voices through voiceSource and lowers its bank's
    // count, so both must still exist.
    for (int32_t i = 0; i < kEngineSlots; ++i)
        FreeEngine(i);
    banks[0].clear();
    banks[1].clear();
    voiceSource.reset();
    if (gpVehicleSound == this)
        gpVehicleSound = nullptr;
}

void GSVehicleSound::SetCarReader(VehicleSoundCarReader* carReader)
{
    // The reader passed in stays the caller's; null brings back the built-in one.
    reader = carReader ? carReader : defaultReader.get();
}

bool GSVehicleSound::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    client = nullptr;
    vehicleReverb = nullptr;
    if (gpAudio) {
        client = gpAudio->AcquireClient("ClientVehicle");
        vehicleReverb = gpAudio->GetVehicleReverb();
    }
    voiceSource = std::make_unique<VehicleVoiceSource>(client);
    if (!customSources) {
        bankSources.files = gpFile;
        bankSources.boot = gpBootDatas;
        bankSources.bootFirst = gpConfig && gpConfig->GetLoadFlag(kLoadSearchInBootFirst);
    }
    // A failed load is only logged, and Init still succeeds.
    if (!gCommonVehicleSounds.Load(bankSources, VehicleSoundDataRoot()))
        LOG_WARN("Vehicle sounds that share the common bank will be silent\n");
    return true;
}

void GSVehicleSound::Update(float, float)
{
    PurgeBankCache();
}

void GSVehicleSound::FreeEngine(int32_t slot)
{
    VehicleSoundEngine* engine = engines[slot].get();
    if (!engine)
        return;
    engine->ReleaseVoices(voiceSource.get());
    if (engine->bank)
        --engine->bank->references;
    engines[slot].reset();
    reservedBrand[slot] = false;
}

void GSVehicleSound::Release()
{
    for (int32_t i = 0; i < kEngineSlots; ++i)
        FreeEngine(i);
    // Done before voiceSource is dropped, so the samples of the banks just let go can still be
    // purged from it.
    PurgeBankCache();
    voiceSource.reset();
    client = nullptr;
    vehicleReverb = nullptr;
}

VehicleSoundEngine* GSVehicleSound::AcquireEngine(CarState* car)
{
    if (!car || !reader->HasDatabase())
        return nullptr;
    // A second call for the same car gives the same engine without counting it, so a single
    // ReleaseEngine frees it however often it was acquired.
    for (auto& engine : engines)
        if (engine && engine->carState == car)
            return engine.get();
    VehicleSoundCarView view;
    reader->ReadCar(car, view);
    VehicleSoundCarRow row;
    if (!reader->FindCarRow(view.carId, row))
        return nullptr;
    std::string name;
    if (row.reservedBrand) {
        name = std::string(row.modelName ? row.modelName : "") + (row.versionName ? row.versionName : "");
    } else {
        if (!row.bankName || std::strcmp(row.bankName, "??") == 0)
            return nullptr;
        name = row.bankName;
    }
    if (name.empty())
        return nullptr;
    int32_t slot = 0;
    while (slot < kEngineSlots && engines[slot])
        ++slot;
    // Checked before the bank is looked up, so a full table leaves no stray reference behind.
    if (slot == kEngineSlots)
        return nullptr;
    auto engine = std::make_unique<VehicleSoundEngine>();
    engine->carState = car;
    // Only a bike or a traffic display lacks the doors and windows that sound.
    engine->detailedInputs = !view.hasDisplay || view.fullCarDisplay;
    engine->bank = FindOrLoadBank(view.carId, row.reservedBrand, name.c_str());
    // The engine keeps its slot without a bank, so later calls find it instead of trying the load
    // again.
    if (!engine->bank)
        LOG_WARN("No vehicle sound bank for '%s'; car will be silent\n", name.c_str());
    reservedBrand[slot] = row.reservedBrand;
    engines[slot] = std::move(engine);
    return engines[slot].get();
}

VehicleSoundBank* GSVehicleSound::FindOrLoadBank(int32_t carId, bool reserved, const char* name)
{
    // Banks are matched by car id within their own list, not by name: two cars of one id share a
    // bank, while two ids with the same bank name load it twice.
    auto& list = banks[reserved ? 1 : 0];
    for (auto& bank : list)
        if (bank->carId == carId) {
            ++bank->references;
            return bank.get();
        }
    // Unreferenced banks count towards the limit until the next purge removes them.
    if (list.size() >= kMaxBanksPerList) {
        LOG_WARN("Vehicle sound bank cache is full; '%s' dropped\n", name);
        return nullptr;
    }
    auto bank = std::make_unique<VehicleSoundBank>();
    if (!bank->Load(bankSources, VehicleSoundDataRoot(), name))
        return nullptr;
    bank->carId = carId;
    ++bank->references;
    LOG_INFO("Loaded vehicle sound bank '%s' (car %d)\n", name, carId);
    list.push_back(std::move(bank));
    return list.back().get();
}

void GSVehicleSound::ReleaseEngine(CarState* car)
{
    if (!car)
        return;
    for (int32_t i = 0; i < kEngineSlots; ++i)
        if (engines[i] && engines[i]->carState == car) {
            FreeEngine(i);
            return;
        }
}

void GSVehicleSound::PurgeBankCache()
{
    for (auto& list : banks)
        for (size_t i = 0; i < list.size();) {
            VehicleSoundBank& bank = *list[i];
            if (bank.references >= 1) {
                ++i;
                continue;
            }
            // The samples lie in the bank's image, so the voice source lets go of them before the
            // bank is erased.
            if (voiceSource)
                voiceSource->PurgeSamples(bank.Image(), bank.ImageSize());
            LOG_INFO("Unloaded vehicle sound bank '%s'\n", bank.name.c_str());
            // The next bank moves into index i, which is why i is not raised here.
            list.erase(list.begin() + std::ptrdiff_t(i));
        }
}

void GSVehicleSound::SetMutedCategories(uint32_t mask)
{
    if (mask != mutedCategories)
        LOG_DEBUG("Vehicle sound muted categories 0x%02x -> 0x%02x\n", mutedCategories, mask);
    mutedCategories = mask;
}

uint32_t GSVehicleSound::CategoryBits(const VehicleSoundCarView& car, bool reserved)
{
    uint32_t bits = 0;
    if (car.kind == VehicleSoundCarView::kKindAi && car.simulated == 0)
        bits |= kCategoryUnsimulatedAi;
    if (car.noWorldLighting)
        bits |= kCategoryNoWorldLighting;
    // Every car gets one of the two brand bits, whatever else applies to it.
    bits |= reserved ? kCategoryReservedBrand : kCategoryOrdinaryBrand;
    if (car.showroom)
        bits |= kCategoryShowroom;
    return bits;
}

void GSVehicleSound::UpdateVehicles(const Vec4& listener)
{
    VehicleSoundCamera camera;
    reader->ReadCamera(camera);
    const float at[3] = {listener.x, listener.y, listener.z};
    for (int32_t i = 0; i < kEngineSlots; ++i) {
        VehicleSoundEngine* engine = engines[i].get();
        if (!engine || !engine->carState)
            continue;
        VehicleSoundCarView car;
        reader->ReadCar(engine->carState, car);
        // Such a car is passed over entirely: its engine is neither paused nor resumed.
        if (!car.hasPhysicsVehicle || !car.hasBody)
            continue;
        // A car pauses only when all its categories are muted. With just the showroom category
        // muted, a showroom car still sounds through its brand bit.
        if ((CategoryBits(car, reservedBrand[i]) & ~mutedCategories) == 0) {
            engine->Pause();
            continue;
        }
        engine->Resume();
        if (!engine->built) {
            // The engine stays unbuilt, and the test is repeated on the next update.
            if (!engine->bank || engine->bank->config.IsEmpty())
                continue;
            if (!engine->Build(engine->bank, &gCommonVehicleSounds))
                continue;
            engine->built = true;
            LOG_INFO("Vehicle sound engine built from '%s' (%d valid samples)\n", engine->bank->name.c_str(),
                     engine->CountValidSamples());
        }
        engine->ReadInputs(car, camera, engine->detailedInputs);
        engine->DetectEvents();
        engine->UpdateVoices(engine->panelVolumes, at, voiceSource.get());
        if (engine->GetInputs().tracked)
            UpdateInteriorReverb(*engine);
    }
}

void GSVehicleSound::UpdateInteriorReverb(VehicleSoundEngine& engine)
{
    if (!vehicleReverb)
        return;
    const VehicleSoundInputs& in = engine.GetInputs();
    // Noted ahead of the returns below, so getting into the car while the reverb cannot be set yet
    // is remembered for a later call.
    if (engine.GetEvents().insideChanged && in.inside)
        engine.reverbDirty = true;
    if (!vehicleReverb->GetState(0))
        return;
    const uint32_t index = engine.bank ? engine.bank->config.GetChildUInt("nReverbInternal", 0) : 0;
    XmbNode presets = gCommonVehicleSounds.config.GetChild("ReverbPresets");
    XmbNode preset = presets.GetArrayElement(index);
    if (preset.IsEmpty())
        return;
    // Outside the car counts as fully open; inside, the more open of doors and windows decides.
    float target = 1.0f;
    if (in.inside)
        target = std::max(in.values[VehicleSoundInputs::kDoorAngle], in.values[VehicleSoundInputs::kWindowTravel]);
    // Moves a tenth of the way per call, so doors do not switch the sound abruptly: from 0 towards
    // 1 it goes 0.1, 0.19, 0.271. The pace follows the number of calls, not elapsed time.
    const float c = 0.9f * engine.reverbOpenness + 0.1f * target;
    engine.reverbOpenness = c;
    const float dry = preset.GetChildFloat("DryVolume", 0.0f);
    const float wet = preset.GetChildFloat("WetVolume", 0.0f);
    const int32_t channels = vehicleReverb->GetInputChannels();
    // The room is set up only when marked dirty, while the volumes below follow the openness on
    // each call.
    if (engine.reverbDirty) {
        const float ratio = preset.GetChildFloat("DryWetRatio", 0.0f);
        const float cutoff = preset.GetChildFloat("LowPassCutoffFrequency", 0.0f);
        XmbNode room = preset.GetChild("Room");
        const float size = room.GetChildFloat("Size", 0.0f);
        const int32_t complexity = int32_t(room.GetChildUInt("Complexity", 0));
        const float diffusion = room.GetChildFloat("Diffusion", 0.0f);
        for (int32_t ch = 0; ch < channels; ++ch) {
            vehicleReverb->SetDryWetRatio(ch, ratio);
            vehicleReverb->SetLowPassCutoff(ch, cutoff);
            vehicleReverb->SetRoom(ch, size, complexity, diffusion);
        }
        vehicleReverb->Reset();
        engine.reverbDirty = false;
    }
    for (int32_t ch = 0; ch < channels; ++ch) {
        // Openness fades the preset towards plain sound. With c at 0.25, a dry volume of 0.6
        // becomes 0.7 and a wet one of 0.4 becomes 0.3; at 1 they are 1 and 0.
        vehicleReverb->SetDryVolume(ch, (1.0f - c) * dry + c);
        vehicleReverb->SetWetVolume(ch, (1.0f - c) * wet);
    }
}
