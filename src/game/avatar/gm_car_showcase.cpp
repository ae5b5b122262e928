/*
 * Puts one car at a time on a mirrored floor and lets a Flash list or the debug panel choose
 * another. Init collects the enabled car ids; currentIndex and the list's index array both hold
 * positions in that collection. Start spawns the car at the current index and opens the mode to
 * messages. Later changes go through SelectCar, which gives the old car back before it spawns the
 * new one and refreshes the texts. The shown car is spread over a car state, a display, a physics
 * vehicle and loaded resources, which SpawnCurrentCar joins and ReleaseShownCar takes apart.
 */
#include "game/avatar/gm_car_showcase.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/vehicle_resources.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/mng_env_map.h"
#include "render/postfx/gs_postfx.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <imgui.h>

#include <cstring>
#include <numeric>

namespace {

// The point the showcase camera orbits: above the middle of the floor.
const Vec4 kCarShowcasePoint{0.0f, 0.5f, 0.0f, 0.0f};

// The display's first element, the body the floor mirrors; none while it is hidden.
HierarchyNode* CarShowcaseBodyNode(const VehicleBase* shown)
{
    return shown && shown->HasElements() && !shown->IsDisplaySuppressed() ? shown->displayInstances[0].node : nullptr;
}

void CarShowcaseSeparator(const char* title)
{
    ImGui::Separator();
    ImGui::TextUnformatted(title);
}

const VehicleEntry* CarShowcaseEntry(int32_t carId)
{
    return gpDatabase && carId >= 0 ? gpDatabase->FindVehicle(uint32_t(carId)) : nullptr;
}

} // namespace

// ---- the car list ------------------------------------------------------------------------------

FlashListCarShowcase::FlashListCarShowcase(GMCarShowcase& mode) : owner(mode)
{
    flags |= kPointer;
}

int32_t FlashListCarShowcase::getListLength()
{
    return int32_t(owner.GetCarIds().size());
}

// Makes row n show car n again, dropping any sort. It has to run again when the id list changes
// length, or rows come out blank.
void FlashListCarShowcase::ResetIndices()
{
    indices.resize(owner.GetCarIds().size());
    std::iota(indices.begin(), indices.end(), 0);
}

// Turns the selected row into a position in the mode's car id list, not a car id, so callers can
// store it in currentIndex. With indices {2, 0, 1} and row 0 selected the result is 2; a row
// outside the array gives -1.
int32_t FlashListCarShowcase::SelectedIndex() const
{
    const int32_t row = SelectedRow();
    return row >= 0 && row < int32_t(indices.size()) ? indices[size_t(row)] : -1;
}

// True when a belongs at or after b, equal keys included, so this is no strict less-than and would
// not suit std::sort. Names compare byte by byte, which puts capitals before small letters; if
// either car has no entry, or the key is neither 0 nor 1, the positions decide.
bool FlashListCarShowcase::Compare(int32_t a, int32_t b) const
{
    const std::vector<int32_t>& ids = owner.GetCarIds();
    const VehicleEntry* ea = CarShowcaseEntry(ids[size_t(a)]);
    const VehicleEntry* eb = CarShowcaseEntry(ids[size_t(b)]);
    if ((sortKey == 0 || sortKey == 1) && ea && eb) {
        const std::string& ka = sortKey == 0 ? ea->displayName : ea->brandName;
        const std::string& kb = sortKey == 0 ? eb->displayName : eb->brandName;
        return std::strcmp(ka.c_str(), kb.c_str()) >= 0;
    }
    return !(a < b);
}

// Exchange sort over the index array, steered by sortKey and descending and not by the arguments.
// For names B, A ascending, Compare(0, 1) is true and differs from descending, so the two swap to
// {1, 0}; with descending set they stay. The car ids themselves do not move, so currentIndex keeps
// its meaning.
void FlashListCarShowcase::Sort(int32_t, FlashPlayer*)
{
    ResetIndices();
    const int32_t count = int32_t(indices.size());
    for (int32_t i = 1; i < count; ++i)
        for (int32_t j = i; j < count; ++j)
            if (Compare(indices[size_t(i - 1)], indices[size_t(j)]) != descending)
                std::swap(indices[size_t(i - 1)], indices[size_t(j)]);
    RefreshLines();
}

void FlashListCarShowcase::FillLine(int32_t row, int32_t line)
{
    const std::vector<int32_t>& ids = owner.GetCarIds();
    if (row < 0 || row >= int32_t(indices.size()) || size_t(indices[size_t(row)]) >= ids.size()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    const VehicleEntry* entry = CarShowcaseEntry(ids[size_t(indices[size_t(row)])]);
    // The entries live as long as the database's vehicle list: the movie reads their texts.
    SetLineVariable(line, "name", entry ? entry->displayName.c_str() : "");
    SetLineVariable(line, "brand", entry ? entry->brandName.c_str() : "");
}

bool MngFlashCarShowcase::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    if (words && owner.OnFlashMessage(words[0], player))
        return true;
    return MngFlash::OnFlashMessage(words, player);
}

ShowcaseCarChoice ChooseShowcaseCar(uint32_t carId)
{
    ShowcaseCarChoice choice;
    choice.shownId = GSCarState::ChooseCarRow(carId);
    choice.physicsId = GSCarState::PhysicsRowOf(choice.shownId);
    return choice;
}

// ---- the mode ----------------------------------------------------------------------------------

GMCarShowcase::GMCarShowcase() : list(*this), flash(*this)
{
    RegisterManager(&flash);
    RegisterManager(&numbers);
    RegisterManager(&reflection);
    RegisterManager(&shadow);
}

GMCarShowcase::~GMCarShowcase() = default;

// Starts from an empty list so that a second call does not double the ids. A changed list shifts
// the meaning of positions held in currentIndex and in the list's indices.
void GMCarShowcase::CollectCarIds()
{
    carIds.clear();
    if (gpDatabase) {
        for (const auto& entry : gpDatabase->Vehicles())
            if (entry && (gpDatabase->GetCarFlags(gpDatabase->FindCar(entry->carId)) & 1u))
                carIds.push_back(int32_t(entry->carId));
    }
    LOG_DEBUG("Found %u vehicles in database\n", unsigned(carIds.size()));
}

bool GMCarShowcase::Init(EngineInstance* instance)
{
    GameMode::Init(instance);
    if (gpWorldStreaming && gpWorldStreaming->GetTrackedPosition())
        gpWorldStreaming->UpdateOrigin();
    if (gpPhysics)
        gpPhysics->CreateShowcaseFloor(kFloorHeight);
    CollectCarIds();
    floorList = std::make_unique<DrawList>();
    // A list that failed to create is dropped, so the pointer test in Update and Draw is enough
    // and the mode runs without a floor.
    if (!floorList->Create(32, 512, 0, true, nullptr, nullptr, false))
        floorList.reset();
    // The old clear values are kept together with a flag, because Stop must not write the member
    // defaults back if no viewport was there at this point.
    if (SceneViewport* clear = GetManagerSceneViewport(kSceneNear)) {
        savedClearFlags = clear->clearFlags;
        savedClearColour = clear->clearColour;
        savedClearDepth = clear->clearDepth;
        savedClearStencil = clear->clearStencil;
        clearSaved = true;
        clear->clearFlags = 3;
        clear->clearColour = kBackgroundColour;
        clear->clearDepth = 1.0f;
        clear->clearStencil = 0;
    }
    return true;
}

void GMCarShowcase::Start()
{
    if (gpPostFX)
        gpPostFX->ApplyColourEffectsForMode();
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        streaming->drawSectors = false;
        streaming->drawAreas = false;
    }
    if (gpCamera) {
        gpCamera->SetView(kShowcaseCameraView, 0, 1.0f);
        if (auto* camera = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(kShowcaseCameraView, nullptr)))
            camera->SetTarget(&kCarShowcasePoint);
    }
    // The movie is fetched before the spawn, which writes the car's name into it; the other texts
    // follow the spawn because that sets currentCarId.
    if (gpFlash)
        player = gpFlash->GetPlayer(kMovie);
    if (gpPhysics)
        gpPhysics->RemoveTerrainHeightFields();
    SpawnCurrentCar();
    RefreshCarTexts();
    // The busy bit is set from construction, so movie messages are refused until the first spawn
    // attempt and its texts are done.
    SetBusy(false);
    shadow.SetFlag(MngShadow::kFlagVehiclesSuppressed, true);
    shadow.groundLift = 0.01f;
    flash.AddListener("cars", &list);
    if (player)
        list.Bind(player, FlashListCarShowcase::kPath);
    list.ResetIndices();
    if (RenderScene* mirror = reflection.GetScene())
        mirror->SetEnabled(true);
    // A point mirrored in the plane y = h lands at 2h - y, so the floor at -0.25 gives the offset
    // -0.5.
    reflection.SetPlane(Vec4{0.0f, 1.0f, 0.0f, 0.0f}, 2.0f * kFloorHeight);
}

void GMCarShowcase::Stop()
{
    ReleaseShownCar();
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        streaming->drawSectors = true;
        streaming->drawAreas = true;
    }
    SceneViewport* clear = clearSaved ? GetManagerSceneViewport(kSceneNear) : nullptr;
    if (clear) {
        clear->clearFlags = savedClearFlags;
        clear->clearColour = savedClearColour;
        clear->clearDepth = savedClearDepth;
        clear->clearStencil = savedClearStencil;
    }
}

void GMCarShowcase::Release()
{
    // The floor's device buffers go back while the render device still runs.
    if (floorList && floorList->IsCreated())
        floorList->Destroy();
    floorList.reset();
}

void GMCarShowcase::Update(float, float)
{
    if (floorList)
        floorList->Reset();
}

void GMCarShowcase::Draw(float, float)
{
    RenderScene* nearScene = GetManagerScene(kSceneNear);
    if (!floorList || !nearScene)
        return;
    nearScene->AddDrawList(floorList.get());
    floorList->SetMaterial(nullptr);
    if (floorList->Begin(4, 4)) {
        constexpr float h = kFloorHeight, e = kFloorExtent;
        floorList->SetColor(0, kFloorColour);
        floorList->SetTexCoord(0, 0.0f, 1.0f);
        floorList->Vertex(-e, h, -e);
        floorList->SetTexCoord(0, 1.0f, 1.0f);
        floorList->Vertex(e, h, -e);
        floorList->SetTexCoord(0, 0.0f, 0.0f);
        floorList->Vertex(-e, h, e);
        floorList->SetTexCoord(0, 1.0f, 0.0f);
        floorList->Vertex(e, h, e);
        floorList->End();
    }
}

bool GMCarShowcase::SpawnCurrentCar()
{
    // An empty car list has no car to show.
    if (currentIndex < 0 || size_t(currentIndex) >= carIds.size())
        return false;
    const int32_t id = carIds[size_t(currentIndex)];
    const VehicleEntry* entry = CarShowcaseEntry(id);
    // Set before the loading steps that can fail, so Start's RefreshCarTexts works on this car
    // even when the spawn stops later.
    currentCarId = id;
    if (player) {
        carName = entry ? entry->displayName : std::string();
        player->SetVariableStringRef("/:Current_car", carName.c_str());
    }
    Matrix44 placement;
    placement.row[3] = Vec4{0.0f, 2.0f, 0.0f, 1.0f};

    VehicleResources* resources = gpCarState ? gpCarState->AllocVehicleResources() : nullptr;
    if (!resources)
        return false;
    if (!resources->Load(uint32_t(id), -1, 0, 0, UINT64_MAX, 0, true)) {
        gpCarState->FreeVehicleResources(resources);
        return false;
    }
    // Display and physics below are built from the loaded banks, so outstanding file requests are
    // finished first.
    if (gpFile)
        gpFile->WaitAllRequests();
    if (gpEngineInstance)
        gpEngineInstance->FlushResources(false);

    // A slot is claimed only after the resources are loaded, so a failed load has no car state to
    // undo. From here on a failure has to unload the resources as well as free them.
    CarState* car = gpCarState->ClaimFreeSlot();
    if (!car) {
        resources->Unload();
        gpCarState->FreeVehicleResources(resources);
        return false;
    }
    car->Reset();
    car->carFlags = uint8_t(car->carFlags & ~CarState::kShowroom);
    car->kind = kCarKindPlayer;
    car->simulated = 1;
    car->colourIndex = resources->colourIndex;
    car->rimIndex = resources->rimIndex;
    const ShowcaseCarChoice choice = ChooseShowcaseCar(resources->carId);
    car->carId = int32_t(choice.shownId);

    VehicleBase* shown = GSCarState::AcquireDisplay(*car, *resources, false);
    // A display whose banks could not be set up is not one: the pool keeps no car for it.
    if (shown && !shown->IsInUse()) {
        shown->ReleaseDisplay();
        shown->DetachLights();
        shown = nullptr;
        car->display = nullptr;
    }
    if (shown && gpMngEnvMap && gpCarDisplay)
        gpCarDisplay->SetReflectionVehicle(shown);
    PhysicsVehicle* vehicle = nullptr;
    // Physics are optional: without them vehicle stays null and the car is only displayed. The
    // collision shape comes from the loaded exterior, the physics row from the choice made above.
    if (resources->createPhysics && gpPhysics) {
        BankVehicle* bank = resources->exterior.bank;
        vehicle = gpPhysics->CreateVehicle(bank ? bank->GetCollisionFactory() : nullptr, placement,
                                           GetVehicleRowSource().FindCar(choice.physicsId), nullptr, nullptr, 1, 0);
    }
    car->carFlags = uint8_t(car->carFlags & ~CarState::kNoWorldLighting);
    car->display = shown;
    car->AttachPhysicsVehicle(vehicle);
    car->resources = resources;
    ++resources->refCount;
    carState = car;
    display = shown;
    // Only kinds up to kKindBike are taken to have a body hierarchy to mirror besides the first
    // element.
    secondDisplay = shown && shown->kind <= VehicleBase::kKindBike ? shown : nullptr;

    HierarchyNode* body = CarShowcaseBodyNode(shown);
    HierarchyNode* hierarchy = secondDisplay ? secondDisplay->bodyHierarchy : nullptr;
    if (body)
        reflection.AddObject(body);
    if (hierarchy)
        reflection.AddObject(hierarchy);
    // Returning here leaves carState and the display pointers set, so the next ReleaseShownCar can
    // take the half-shown car apart. SelectCar reports it as a failure, and TryCarsFrom moves on.
    if (!body || !hierarchy)
        return false;
    if (vehicle) {
        const PhysicsLock lock;
        vehicle->Teleport(placement, true);
        vehicle->driving.transmissionMode = 1;
    }
    ApplyLights();
    return true;
}

// Works against the order of building: mirrored nodes go while the display still has them, and the
// physics vehicle is detached from the car state before it is destroyed, so the state never points
// at a dead one. A second call finds carState null and does nothing.
void GMCarShowcase::ReleaseShownCar()
{
    if (!carState)
        return;
    if (HierarchyNode* body = CarShowcaseBodyNode(display))
        reflection.RemoveObject(body);
    if (secondDisplay && secondDisplay->bodyHierarchy)
        reflection.RemoveObject(secondDisplay->bodyHierarchy);
    if (carState->physicsVehicle && gpPhysics) {
        PhysicsVehicle* vehicle = carState->physicsVehicle;
        carState->AttachPhysicsVehicle(nullptr);
        gpPhysics->DestroyVehicle(vehicle);
    }
    // Copied out before Uninstantiate, because the car state should not be read once its slot is
    // given up.
    VehicleResources* resources = carState->resources;
    // A display that never set up is no display of the pools.
    if (carState->display && !carState->display->IsInUse())
        carState->display = nullptr;
    if (gpCarState)
        gpCarState->Uninstantiate(carState, false);
    if (resources) {
        resources->Unload();
        if (gpCarState)
            gpCarState->FreeVehicleResources(resources);
    }
    carState = nullptr;
    display = secondDisplay = nullptr;
}

bool GMCarShowcase::SelectCar()
{
    // The old car goes first, so after a failed spawn there is no previous car to fall back on and
    // the caller has to try another index.
    ReleaseShownCar();
    if (!SpawnCurrentCar())
        return false;
    RefreshCarTexts();
    return true;
}

void GMCarShowcase::RefreshCarTexts()
{
    colourName.clear();
    rimName.clear();
    interiorName.clear();
    // With no colour row the three names stay empty and the movie still receives them, which wipes
    // the texts of the previous car.
    const uint8_t* colour = gpDatabase && currentCarId >= 0 ? gpDatabase->GetCarColor(uint32_t(currentCarId), colourIndex) : nullptr;
    if (colour) {
        // The rim shown is the one the car row links as its own.
        const uint8_t* car = gpDatabase->FindCar(uint32_t(currentCarId));
        const uint8_t* rim = car ? ReadCarPhysicsRow(car).defaultRimRow : nullptr;
        const uint8_t* interior = gpDatabase->GetColorSlot(colour, interiorIndex);
        colourName = GSDatabase::NameOfRow(kDbCarColors, colour);
        rimName = rim ? GSDatabase::NameOfRow(kDbRims, rim) : "";
        interiorName = GSDatabase::NameOfRow(kDbInterior, interior);
    }
    LOG_DEBUG("Car showcase: car %d, colour '%s', rims '%s', interior '%s'\n", int(currentCarId), colourName.c_str(),
              rimName.c_str(), interiorName.c_str());
    if (!player)
        return;
    player->SetVariableStringRef("/:Cur_color", colourName.c_str());
    player->SetVariableStringRef("/:Cur_rims", rimName.c_str());
    player->SetVariableStringRef("/:Cur_interior", interiorName.c_str());
}

void GMCarShowcase::ApplyLights()
{
    if (!carState)
        return;
    uint8_t& lights = carState->motion.lightBits;
    uint8_t& signals = carState->motion.signalBits;
    // The blink bits are cleared before one is set, so the dark phase and a switch from left to
    // right leave nothing lit. The right indicator is bit 0 of signalBits; the left and hazard
    // bits sit in lightBits.
    lights = uint8_t(lights & ~(CarMotion::kLightHazard | CarMotion::kLightLeftIndicator));
    signals = uint8_t(signals & ~1u);
    if (blinkOn) {
        if (turnSignalMode == 1)
            lights |= CarMotion::kLightLeftIndicator;
        else if (turnSignalMode == 2)
            signals |= 1u;
        else if (turnSignalMode == 3)
            lights |= CarMotion::kLightHazard;
    }
    lights = uint8_t(lightsEnabled ? lights | CarMotion::kLightHeadlights : lights & ~CarMotion::kLightHeadlights);
    headlightIntensity = lightsEnabled ? 1.0f : 0.0f;
    if (display)
        display->SetLight(kLampGroupHeadlights, headlightIntensity);
}

void GMCarShowcase::StepTurnSignals(int32_t mode, float delta)
{
    const bool changed = mode != turnSignalMode;
    turnSignalMode = mode;
    blinkTimer -= delta;
    // A new mode lights up at once; otherwise the state flips when the phase runs out. With steps
    // of 0.2 and a phase of 0.5 the flip comes on the third call, and the 0.1 of overshoot is
    // dropped as the timer restarts at 0.5. Mode 0 does not blink.
    if (changed || (mode != 0 && blinkTimer <= 0.0f)) {
        blinkOn = changed ? true : !blinkOn;
        blinkTimer = kBlinkPhase;
        ApplyLights();
    }
}

// currentIndex moves with each attempt and stays on the last one tried when all fail. The end is
// excluded and compared with !=, so the step has to hit it exactly: for five cars and index 2,
// OnNextCar tries 3 and 4 and stops at 5.
bool GMCarShowcase::TryCarsFrom(int32_t from, int32_t step, int32_t end)
{
    for (int32_t i = from; i != end; i += step) {
        currentIndex = i;
        if (SelectCar())
            return true;
    }
    return false;
}

bool GMCarShowcase::OnNextCar()
{
    const int32_t count = int32_t(carIds.size());
    if (count == 0)
        return true;
    if (TryCarsFrom(currentIndex + 1, 1, count))
        return true;
    // At the end of the list: the car under the list's selection.
    const int32_t selected = list.SelectedIndex();
    if (selected >= 0) {
        currentIndex = selected;
        SelectCar();
    }
    return true;
}

bool GMCarShowcase::OnPreviousCar()
{
    if (carIds.empty())
        return true;
    if (currentIndex > 0 && TryCarsFrom(currentIndex - 1, -1, -1))
        return true;
    // At the front, or when no earlier car spawns, the search turns round and runs upward from
    // index 1.
    currentIndex = 0;
    return OnNextCar();
}

bool GMCarShowcase::OnFlashMessage(uint32_t message, FlashPlayer*)
{
    // While busy the message is declined, which lets the movie manager pass it on to the common
    // handling.
    if (busy & kBusy)
        return false;
    switch (message) {
    case FlashCode("prca"):
        return OnPreviousCar();
    case FlashCode("neca"):
        return OnNextCar();
    case FlashCode("cach"): {
        const int32_t selected = list.SelectedIndex();
        if (selected >= 0) {
            currentIndex = selected;
            SelectCar();
        }
        return true;
    }
    case FlashCode("quit"):
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_HOME);
        return true;
    default:
        return false;
    }
}

void GMCarShowcase::DrawDebugMenu(float delta)
{
    CarShowcaseSeparator("Vehicle Lights");
    if (ImGui::Checkbox("Lights enabled", &lightsEnabled))
        ApplyLights();
    CarShowcaseSeparator("Turn signals");
    // The buttons edit a copy, because StepTurnSignals recognises a change by comparing the mode
    // with turnSignalMode.
    int32_t mode = turnSignalMode;
    ImGui::RadioButton("None", &mode, 0);
    ImGui::RadioButton("Left", &mode, 1);
    ImGui::RadioButton("Right", &mode, 2);
    ImGui::RadioButton("Hazard lights", &mode, 3);
    StepTurnSignals(mode, delta);
    CarShowcaseSeparator("Flash Actions");
    FlashPlayer* sender = player;
    if (ImGui::Button("kExit"))
        OnFlashMessage(FlashCode("quit"), sender);
    if (ImGui::Button("Previous Car"))
        OnFlashMessage(FlashCode("prca"), sender);
    ImGui::SameLine();
    if (ImGui::Button("Next Car"))
        OnFlashMessage(FlashCode("neca"), sender);
    // Each action is a pair of messages to the list, sent in array order as if the movie had
    // raised them.
    const uint32_t open[2] = {FlashCode("puon"), FlashCode("open")};
    const uint32_t close[2] = {FlashCode("puof"), FlashCode("clos")};
    if (ImGui::Button("Open Car List"))
        for (const uint32_t code : open)
            list.OnMessage(&code, sender);
    ImGui::SameLine();
    if (ImGui::Button("Close Car List"))
        for (const uint32_t code : close)
            list.OnMessage(&code, sender);
}
