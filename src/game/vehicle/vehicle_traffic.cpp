/*
 * Shows one car from a single traffic bank: body, lamps, crash damage, beacons and an optional
 * trailer. Init prepares the bank, builds the node tree and makes copies of part materials, which
 * the scene draws until a crash puts the bank's own material back. OnCarStateUpdate moves the
 * wheels and settles visibility; Update then applies collisions, level of detail, lamps and paint
 * to an active, visible display. The copies live in a block borrowed from gpCarDisplay, so they
 * must be unloaded before the block goes back.
 */
#include "game/vehicle/vehicle_traffic.h"

#include <cstdio>

#include "core/name_hash.h"
#include "core/rand15.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_appearance.h"
#include "game/vehicle/vehicle_car.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Order matters: nodes are asked for by element index, and OnInteriorChanged reaches the discs,
// low wheels and rims as a base index plus 0 to 3, so each of those groups of four must stay
// together.
const char* const VehicleTraffic::kElementNames[kElements] = {
    "D_CAR",   "D_SHADOW", "D_SPLANE", "BODY_LR", "DISC_FL", "DISC_FR", "DISC_RL",  "DISC_RR",
    "WLR_FL",  "WLR_FR",   "WLR_RL",   "WLR_RR",  "FORK_FL", "FORK_FR", "FORK_RL",  "FORK_RR",
    "D_SPLANB", "RIM_L1",  "RIM_L2",   "RIM_R1",  "RIM_R2",  "PERSO"};

// The position is the part number. ApplyDamage takes collision code minus 14 as the part, so code
// 15 is HO at 1, code 21 is FL at 7 and code 39 is SP1 at 25. Inserting a name would shift every
// damage code after it.
const char* const VehicleTraffic::kPartNames[kParts] = {
    "TIRES", "HO",  "RO",  "CHASSIS", "BODY", "F",   "R",   "FL",  "FR",  "RL",  "RR",  "ML",  "MR",  "BF",  "BR",
    "BFL",   "BFR", "BRL", "BRR",     "DF",   "DR",  "DRL", "DRR", "DFL", "DFR", "SP1", "SP2", "SP3", "SP4"};

namespace {

constexpr float kTrafficLod[5] = {500.0f, 60.0f, 30.0f, 0.0f, 0.0f};
// PaintSetup copies only part materials whose first layer carries this hash; the copies are built
// with kPartCopyShader instead.
constexpr uint64_t kPartShader = 0x6638348331D66466ull;
constexpr uint64_t kPartCopyShader = 0xABCDEFFEDCBAABCDull;
const char* const kGlassNames[4] = {"GLASS_F", "GLASS_R", "GLASS_ML", "GLASS_MR"};

// Each part can be named in the bank in two ways, so BODY has the key of "BODY" at [0] and that of
// "P_BODY" at [1].
uint64_t gPartKeys[VehicleTraffic::kParts][2];
uint64_t gGlassKeys[4];
bool gTrafficKeysComputed = false;

// Must run before PaintSetup and ApplyDamage use the keys. Both Initialise and Init call it, and
// the flag makes every call after the first return at once.
void ComputeTrafficKeys()
{
    if (gTrafficKeysComputed)
        return;
    for (uint32_t p = 0; p < VehicleTraffic::kParts; ++p) {
        char prefixed[16];
        std::snprintf(prefixed, sizeof prefixed, "P_%s", VehicleTraffic::kPartNames[p]);
        gPartKeys[p][0] = ComputeNameKey(VehicleTraffic::kPartNames[p]);
        gPartKeys[p][1] = ComputeNameKey(prefixed);
    }
    for (uint32_t g = 0; g < 4; ++g)
        gGlassKeys[g] = ComputeNameKey(kGlassNames[g]);
    gTrafficKeysComputed = true;
}

// The damage of a code 15 to 39: the windows it cracks (bits of glass 0 to 3: F, R, ML, MR)
// and the lamps it breaks; `handled` false for the codes without effect.
struct TrafficDamageRow {
    bool handled;
    uint8_t glasses;
    // Lamp type indices, filled from the front; -1 marks an unused place, which ApplyDamage skips.
    int8_t lamps[6];
    bool needsMaterial; // sets `damaged` only when the part has a bank material
};

constexpr uint8_t kGF = 1, kGR = 2, kGML = 4, kGMR = 8;

// Codes not listed here, such as 17 or 33, come back with handled false and change nothing, even
// if the impact was strong enough.
TrafficDamageRow TrafficDamageOf(int32_t code)
{
    switch (code) {
    case 15: return {true, kGF, {-1, -1, -1, -1, -1, -1}, false};
    case 16: return {true, kGF | kGML | kGMR | kGR, {-1, -1, -1, -1, -1, -1}, false};
    case 20: return {true, kGR, {-1, -1, -1, -1, -1, -1}, false};
    case 21: return {true, kGF | kGML, {1, 5, 15, -1, -1, -1}, false};
    case 22: return {true, kGF | kGMR, {2, 6, 16, -1, -1, -1}, false};
    case 23: return {true, kGML | kGR, {4, 5, 18, -1, -1, -1}, false};
    case 24: return {true, kGMR | kGR, {3, 6, 17, -1, -1, -1}, false};
    case 25: return {true, kGML, {-1, -1, -1, -1, -1, -1}, false};
    case 26: return {true, kGMR, {3, 4, 5, 6, 17, 18}, false};
    case 27:
    case 31:
    case 32:
    case 39: return {true, 0, {-1, -1, -1, -1, -1, -1}, true};
    case 34: return {true, kGR, {-1, -1, -1, -1, -1, -1}, false};
    default: return {false, 0, {-1, -1, -1, -1, -1, -1}, false};
    }
}

Vec4 TrafficNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    // A zero vector is returned as it is, which avoids a division by zero; any other result has w
    // set to 0.
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : v;
}

} // namespace

VehicleTraffic::VehicleTraffic()
{
    kind = kKindTraffic;
    paintNode.flags = 259;
}

VehicleTraffic::~VehicleTraffic()
{
    // Covers a display destroyed while still lent out. After a normal release the call finds
    // nothing left to free.
    ReleasePartFiles();
}

void VehicleTraffic::Initialise()
{
    Reset();
    ApplyWeatherLighting();
    ComputeTrafficKeys();
}

void VehicleTraffic::Reset()
{
    VehicleBase::Reset();
    logoMaterial = nullptr;
}

// Binds the display to a car and its bank slot. Success is shown only by kDisplayInUse, which is
// cleared first and set again once the bank set is prepared; AcquireFromPool reads that bit to
// decide whether to hand the display out.
void VehicleTraffic::Init(CarState* car, VehicleBankSlot* trafficSlot)
{
    ComputeTrafficKeys();
    displayFlags = uint8_t(displayFlags & ~kDisplaySuppressed);
    const bool copy = car && car->kind == CarState::kKindTraffic;
    displayFlags = copy ? uint8_t(displayFlags | kDisplayCopyImages) : uint8_t(displayFlags & ~kDisplayCopyImages);
    displayFlags |= kDisplayLampsDirty;
    displayFlags = uint8_t(displayFlags & ~kDisplayInUse);
    resourceSlots[kSetExterior] = trafficSlot;
    carState = car;
    beaconMaterial = nullptr;
    beaconPivot = nullptr;
    // Nodes belong to the previous car's tree, so the old pointers are dropped before a new tree
    // is built.
    for (auto& channel : beaconNodes)
        for (HierarchyNode*& node : channel)
            node = nullptr;
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    if (PrepareBankSets(1)) {
        // The tree has to exist before PaintSetup, which replaces materials in the scene.
        Build();
        displayFlags |= kDisplayInUse;
        if (exterior.IsReady())
            PaintSetup();
        Render2DM& file = *exterior.materials;
        for (uint32_t i = 0; exterior.IsReady() && i < file.GetMaterialCount(); ++i) {
            Material* m = file.GetMaterial(i);
            MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
            if (layer && (layer->parameterHashcode == 0x183157B81C6C7357ull || layer->parameterHashcode == kPartCopyShader)) {
                const float ones[2] = {1.0f, 1.0f};
                SetMaterialParameter(m, 62, 2, ones, 2);
            }
        }
    } else {
        // A failed display keeps no link to the car.
        carState = nullptr;
    }
    beaconMaterial = FindMaterial(exterior, "GYRO");
    trafficFlags = uint8_t(trafficFlags & ~kBeaconOn);
    // Broken lamps belong to one loan; the next car starts with all of them working.
    std::fill(lampBroken, lampBroken + kLampTypes, false);
    BeaconSetup();
    // ReleaseDisplay detaches paintNode from the body before it frees the tree.
    if (FindDisplayRenderInstance(kElementBody))
        AttachToTree(GetDisplayNode(kElementBody), &paintNode, true);
    logoMaterial = FindMaterial(exterior, "LOGO");
}

void VehicleTraffic::Build()
{
    kind = kKindTraffic;
    HierarchyNode* root = BuildBody("D_CAR", kElementNames, kElements, "game/vehicle/vehicle_traffic", __LINE__, true);
    if (!root)
        return;
    BindDisplayNodes();
    // A vehicle without a trailer leaves these pointers null, and the per-frame code tests them
    // before any trailer work.
    trailerNode = FindNode(root, "REMORK");
    trailerLowBody = FindNode(root, "BENE_LR");
    trailerShadowPlane = FindNode(root, "D_SPLANB");
    // Fills the element by hand with the node, its instance and its resting matrix. The
    // translation row is zeroed because UpdateTrailerShadowPlane multiplies this matrix by a frame
    // that supplies the position.
    if (trailerShadowPlane) {
        VehicleDisplayElement& e = displayInstances[kTrailerPlane];
        e.node = trailerShadowPlane;
        e.instance = trailerShadowPlane->instance;
        trailerShadowPlane->flags |= HierarchyNode::kFlagAbsolute;
        e.matrix = trailerShadowPlane->local;
        e.matrix.row[3] = {0, 0, 0, 0};
    }
}

// Works in two passes: the first finds the part and glass materials in the bank by name key, the
// second builds a private copy of each usable part material and makes the scene draw it. Without a
// paint block only the first pass happens, and the parts stay on the bank's materials.
void VehicleTraffic::PaintSetup()
{
    std::fill(partMaterials, partMaterials + kParts, nullptr);
    std::fill(glassMaterials, glassMaterials + kGlasses, nullptr);
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    Render2DM& file = *exterior.materials;
    for (uint32_t i = 0; i < file.GetMaterialCount(); ++i) {
        const uint64_t key = file.GetMaterialHashcode(i);
        Material* m = file.GetMaterial(i);
        MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
        for (uint32_t p = 0; p < kParts; ++p)
            if (key == gPartKeys[p][0] || key == gPartKeys[p][1]) {
                // A material with the right name but another shader is recorded as null, so that
                // part gets no copy and no material swap on damage.
                partMaterials[p] = layer && layer->parameterHashcode == kPartShader ? m : nullptr;
                break;
            }
        for (uint32_t g = 0; g < kGlasses; ++g) {
            if (key != gGlassKeys[g])
                continue;
            glassMaterials[g] = m;
            glassCracked[g] = false;
            TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
            // Takes the damage texture out of an intact window: the layer's damage byte and
            // texture count go down and slot 0 is saved and emptied. CrackGlass undoes exactly
            // these changes, so the two must stay in step.
            if (layer && set && layer->Byte(kLayerDamageByte)) {
                // Intact until a crash: the damage texture is kept aside.
                layer->Byte(kLayerDamageByte) = 0;
                if (layer->Byte(kLayerTextureCountByte) > 0)
                    --layer->Byte(kLayerTextureCountByte);
                glassSavedHashcodes[g] = set->slots[0].hashcode;
                glassSavedBitmaps[g] = set->slots[0].bitmap;
                set->slots[0].hashcode = 0;
                set->slots[0].bitmap = nullptr;
                ResolveVehicleMaterial(m);
            }
        }
    }
    paintBlock = gpCarDisplay ? gpCarDisplay->AcquireTrafficMaterials() : nullptr;
    if (!paintBlock)
        return;
    // A part file must fit its stride of the block; one that would not is not made and the
    // part keeps the bank's material.
    const size_t size = Render2DM::ComputeBuildSize(6, 6 * 16);
    // Counts the files made, not the parts visited, so parts without a usable material leave no
    // gaps in the block.
    uint32_t stride = 0;
    static const uint32_t kIds[6] = {124, 122, 123, 27, 62, 78};
    for (uint32_t p = 0; p < kParts; ++p) {
        Material* source = partMaterials[p];
        MaterialLayer* sourceLayer = source ? source->GetLayer(0) : nullptr;
        if (!sourceLayer || size > kPaintStride || (stride + 1) * kPaintStride > GSCarDisplay::kTrafficBlockBytes)
            continue;
        uint8_t* memory = paintBlock + stride * kPaintStride;
        TextureSlotSet* sourceSet = sourceLayer->GetTextureSlot(0);
        const uint32_t slots = sourceSet ? sourceSet->GetSlotCount() : 0;
        // Room for six parameters of 16 bytes, 96 in all, matching the size computed above and the
        // six ids in kIds.
        Material* built = Render2DM::BuildInMemory(memory, kPartCopyShader, slots, 6, 6 * 16, 0);
        source->CopyRenderState(built);
        std::memcpy(built->colours, source->colours, sizeof(float) * 12);
        MaterialLayer* layer = built->GetLayer(0);
        // Copies the slot entries, so the built material refers to the same textures as the
        // bank's.
        if (TextureSlotSet* set = layer->GetTextureSlot(0); set && sourceSet)
            for (uint32_t k = 0; k < slots; ++k)
                set->slots[k] = sourceSet->slots[k];
        for (uint32_t k = 0; k < 6; ++k) {
            layer->GetParameterEntry(k)->Set(kIds[k], 16, k < 5 ? 1 : 0);
            // A parameter the source does not hold is skipped, and its data stays as BuildInMemory
            // left it.
            if (const uint8_t* data = sourceLayer->FindParameterDataHolding(kIds[k], 16))
                std::memcpy(layer->GetParameterData(k), data, 16);
        }
        partFiles[p] = std::make_unique<Render2DM>();
        // On failure stride is not advanced, so the next part builds over the same piece of the
        // block.
        if (!partFiles[p]->LoadBuilt(memory, size)) {
            partFiles[p].reset();
            continue;
        }
        exterior.collection2D->AddMaterialFile(partFiles[p].get());
        partCopies[p] = partFiles[p]->GetMaterial(0);
        ++stride;
    }
    for (uint32_t p = 0; p < kParts; ++p) {
        if (!partCopies[p])
            continue;
        // Damage flags exist for parts 1 to 25 only, stored at part minus 1. This is the same
        // place ApplyDamage reaches as code minus 15: code 21 is part 7, flag 6.
        if (p >= 1 && p - 1 < 25)
            partDamaged[p - 1] = false;
        // Both possible names are replaced because the bank may use either one.
        exterior.scene->ReplaceMaterial(gPartKeys[p][0], partCopies[p]);
        exterior.scene->ReplaceMaterial(gPartKeys[p][1], partCopies[p]);
        ResolveVehicleMaterial(partCopies[p]);
    }
}

// Each file leaves the collection and is unloaded before the block is returned, since the file's
// data lies inside that block. Calling it again is harmless: files, copies and block pointer are
// all cleared.
void VehicleTraffic::ReleasePartFiles()
{
    for (uint32_t p = 0; p < kParts; ++p) {
        if (partFiles[p]) {
            if (renderSets[kSetExterior].collection2D)
                renderSets[kSetExterior].collection2D->RemoveMaterialFile(partFiles[p].get());
            partFiles[p]->Unload();
            partFiles[p].reset();
        }
        partCopies[p] = nullptr;
    }
    if (paintBlock && gpCarDisplay)
        gpCarDisplay->ReleaseTrafficMaterials(paintBlock);
    paintBlock = nullptr;
}

void VehicleTraffic::BeaconSetup()
{
    static const char kChannels[4] = {'R', 'G', 'B', 'A'};
    HierarchyNode* root = GetDisplayNode(kElementBody);
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < 4; ++i) {
            char name[16];
            // Gives sixteen names, FA_G_R1 to FA_G_A4: four nodes for each of the four channels.
            std::snprintf(name, sizeof name, "FA_G_%c%u", kChannels[c], i + 1);
            beaconNodes[c][i] = FindNode(root, name);
        }
    beaconPivot = beaconNodes[0][0] ? FindNode(root, "SP4") : nullptr;
    if (Material* frl = FindMaterial(renderSets[kSetExterior], "FRL_G"))
        if (MaterialLayer* layer = frl->GetLayer(0))
            if (MaterialParameterEntry* entry = layer->FindParameterEntry(122))
                entry->stage = 0;
    beaconPeriod = 0.6f;
    Rand15& random = Rand15::ForThisThread();
    // Random start phases from 0 to 0.6 keep beacons on different vehicles from flashing in step.
    // A draw of 16384 gives about 0.3.
    for (float& phase : beaconPhase)
        phase = float(random.Next() & 0x7FFF) / 32767.0f * 0.6f;
    // Splits the 0.6 period into four equal quarters of 0.15, which UpdateBeacons reads as on,
    // off, on, off.
    beaconThresholds[0] = 0.15f, beaconThresholds[1] = 0.3f, beaconThresholds[2] = 0.45f, beaconThresholds[3] = 0.6f;
    std::fill(beaconSide, beaconSide + 4, uint8_t(0));
    bool taken[4] = {};
    // Draws a random permutation of 0 to 3 by repeating until an untaken value comes up, so each
    // channel is driven by exactly one phase. The min is needed because the highest draw, 32767,
    // would give 4.
    for (int32_t& order : beaconOrder) {
        int32_t value;
        do
            value = std::min(3, int32_t(float(random.Next() & 0x7FFF) / 32767.0f * 4.0f));
        while (taken[value]);
        taken[value] = true;
        order = value;
    }
}

void VehicleTraffic::ApplyTrafficPaint(int32_t number)
{
    char name[16];
    // The number is padded to two digits, so 7 asks for the paint TR_07.
    std::snprintf(name, sizeof name, "TR_%02d", number);
    trafficPaint = number;
    ApplyPaint(0, name);
}

void VehicleTraffic::SetLogoTexture(uint32_t index)
{
    if (index >= 3 || !logoMaterial)
        return;
    static const char* const kSwitches[3] = {"SWITCH1", "SWITCH2", "SWITCH3"};
    Material* common = FindCommonCarMaterial(kSwitches[index]);
    RenderSection* bitmap = common ? common->GetTextureBitmap(0, 0) : nullptr;
    MaterialLayer* layer = logoMaterial->GetLayer(0);
    // Only the bitmap pointer in the logo's first slot changes. If the common material or its
    // bitmap is missing, the current logo stays.
    if (TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr; set && set->GetSlotCount() > 0 && bitmap)
        set->slots[0].bitmap = bitmap;
}

// ---- per frame

void VehicleTraffic::OnCarStateUpdate(CarState* car, float delta, void* /*userData*/)
{
    if (!HasElements() || !GetDisplayNode(kElementBody) || IsDisplaySuppressed() || !car || !car->simulated)
        return;
    MoveCarWheels(car, delta);
    // The low-detail trailer body takes over the trailer node's local matrix, so both versions
    // hold the same pose when the level of detail switches.
    if (trailerNode && trailerLowBody) {
        trailerLowBody->local = trailerNode->local;
        PropagateTransform(trailerLowBody, 1);
    }
    // An attached car counts as visible without the distance test; any other car is tested against
    // 500.
    if (car->motion.signalBits & VehicleBase::kSignalAttached) {
        displayFlags |= kDisplayVisible;
    } else {
        UpdateVisibility(500.0f);
        if (!IsVisible())
            return;
    }
    MarkVisibleFrame(paintValues);
}

void VehicleTraffic::Update(float time, float delta)
{
    // Needs both bits, hence the comparison with the full mask. Lights and fading are still
    // updated below for a display that fails this test.
    if ((displayFlags & (kDisplayActive | kDisplayVisible)) == (kDisplayActive | kDisplayVisible) && carState) {
        SelectLod(kTrafficLod);
        // Collisions come before OnInteriorChanged because they can set kDamaged, which decides
        // the body shown in this same frame.
        for (const CarCollisionEvent& event : carState->motion.collisionEvents) {
            const Collision collision = ReadCollision(event);
            ApplyDamage(&collision, 1);
        }
        OnInteriorChanged();
        const uint8_t l = carState->motion.lightBits, s = carState->motion.signalBits;
        // The lamps are set from the car's bits first and the broken ones forced to 0 afterwards;
        // the other way round, a broken lamp would light again. The reverse lamp is held at 0.
        SetLight(kLampReverse, 0.0f);
        SetLight(kLampRear, (l & CarMotion::kLightBrake) ? 1.0f : 0.0f);
        SetLight(kLampIndicatorLeft, (l & CarMotion::kLightLeftIndicator) ? 1.0f : 0.0f);
        SetLight(kLampIndicatorRight, (s & VehicleBase::kSignalIndicatorRight) ? 1.0f : 0.0f);
        const float headlights = (l & CarMotion::kLightHeadlights) ? 1.0f : 0.0f;
        SetLight(kLampHeadlights, headlights);
        SetLight(kLampRearDim, headlights);
        SetLight(kLampHazard, (l & CarMotion::kLightHazard) ? 1.0f : 0.0f);
        trafficFlags = (s & VehicleBase::kSignalBeacon) ? uint8_t(trafficFlags | kBeaconOn) : uint8_t(trafficFlags & ~kBeaconOn);
        for (int32_t type = 0; type < kLampTypes; ++type)
            if (lampBroken[type])
                SetLight(type, 0.0f);
        // The scene draws the copies, so colours and the six parameters are carried over from the
        // bank's materials each frame; otherwise a change there would not show on an undamaged
        // part.
        if (stateFlags & kStatePaintApplied)
            for (uint32_t p = 0; p < kParts; ++p)
                if (partCopies[p] && partMaterials[p]) {
                    std::memcpy(partCopies[p]->colours, partMaterials[p]->colours, sizeof(float) * 12);
                    for (uint32_t id : {124u, 122u, 123u, 27u, 62u, 78u}) {
                        float values[4];
                        if (GetMaterialParameter(partMaterials[p], id, values))
                            SetMaterialParameter(partCopies[p], id, 0, values, 4);
                    }
                }
        if (beaconMaterial)
            UpdateBeacons(delta);
    }
    UpdateLightsAndFade(time, delta);
}

void VehicleTraffic::CrackGlass(uint32_t glass)
{
    Material* m = glassMaterials[glass];
    // A second crack would raise the texture count again, so glassCracked lets it happen once per
    // window.
    if (!m || glassCracked[glass])
        return;
    glassCracked[glass] = true;
    MaterialLayer* layer = m->GetLayer(0);
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    if (!layer || !set)
        return;
    layer->Byte(kLayerDamageByte) = 1;
    ++layer->Byte(kLayerTextureCountByte);
    set->slots[0].hashcode = glassSavedHashcodes[glass];
    set->slots[0].bitmap = glassSavedBitmaps[glass];
    ResolveVehicleMaterial(m);
}

VehicleTraffic::Collision VehicleTraffic::ReadCollision(const CarCollisionEvent& event)
{
    // The vehicle model's record: the energy of the contact and the surface code it hit.
    VehicleCollisionEvent record;
    static_assert(sizeof record == sizeof event.bytes, "a collision event is the vehicle model's record");
    // Copied out of the raw byte array instead of cast, which avoids alignment and aliasing
    // trouble; the size check above catches a record that changes.
    std::memcpy(static_cast<void*>(&record), event.bytes, sizeof record);
    return {record.energy, int32_t(record.otherSurface)};
}

// Handles impacts of at least 500 with codes 15 to 39. Code 21, for example, swaps part 7 (FL)
// back to the bank's material, cracks glass 0 and 2 (F and ML) and breaks lamps 1, 5 and 15.
void VehicleTraffic::ApplyDamage(const Collision* events, uint32_t count)
{
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    for (uint32_t e = 0; events && e < count; ++e) {
        const int32_t code = events[e].material;
        if (events[e].impulse < 500.0f || code < 15 || code > 39)
            continue;
        const TrafficDamageRow row = TrafficDamageOf(code);
        if (!row.handled)
            continue;
        const uint32_t part = uint32_t(code - 14);
        Material* bank = partMaterials[part];
        bool& damagedFlag = partDamaged[code - 15];
        // The swap happens once per part. It puts back the bank's material in place of the copy
        // installed by PaintSetup, under both names.
        if (!damagedFlag && bank && exterior.IsReady()) {
            damagedFlag = true;
            exterior.scene->ReplaceMaterial(gPartKeys[part][0], bank);
            exterior.scene->ReplaceMaterial(gPartKeys[part][1], bank);
            ResolveVehicleMaterial(bank);
        }
        // Codes 27, 31, 32 and 39 count as damage only if the part has a bank material; the other
        // handled codes always do.
        if (!row.needsMaterial || bank)
            trafficFlags |= kDamaged;
        for (uint32_t g = 0; g < kGlasses; ++g)
            if (row.glasses & (1u << g))
                CrackGlass(g);
        for (int8_t lamp : row.lamps)
            if (lamp >= 0)
                lampBroken[lamp] = true;
        SetMaterialParameterValue(bank, 62, 2, 1.0f);
    }
}

void VehicleTraffic::UpdateBeacons(float delta)
{
    for (float& phase : beaconPhase) {
        phase += delta;
        // Subtracting the period instead of resetting to 0 keeps the remainder: 0.59 plus 0.03
        // goes on at 0.02.
        if (phase >= beaconPeriod)
            phase -= beaconPeriod;
    }
    // Starting from 0 means that with the beacon off every channel is dark and all sixteen nodes
    // are hidden below.
    std::fill(beaconValues, beaconValues + 4, 0.0f);
    if ((trafficFlags & kBeaconOn) && beaconPivot && !(beaconPivot->flags & 1u))
        for (uint32_t k = 0; k < 4; ++k) {
            const float p = beaconPhase[k];
            // The phase index and the channel differ: beaconOrder maps phase k to the channel it
            // drives.
            const int32_t j = beaconOrder[k];
            if (p < beaconThresholds[0])
                beaconValues[j] = 1.0f, beaconSide[j] = 1;
            else if (p < beaconThresholds[1])
                beaconValues[j] = 0.0f;
            else if (p < beaconThresholds[2])
                beaconValues[j] = 1.0f, beaconSide[j] = 0;
            else if (p < beaconThresholds[3])
                beaconValues[j] = 0.0f;
        }
    SetMaterialParameter(beaconMaterial, 78, 0, beaconValues, 4);
    // A lit channel shows one pair of its nodes: the first two while its side is 1, in the first
    // quarter of the period, and the last two while it is 0, in the third.
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < 4; ++i)
            Hide(beaconNodes[c][i], !(beaconValues[c] == 1.0f && (i < 2) == (beaconSide[c] != 0)));
}

void VehicleTraffic::OnInteriorChanged()
{
    if (IsDisplaySuppressed() || !HasElements() || !GetDisplayNode(kElementLowBody))
        return;
    const int32_t a = displayLevel;
    const bool asked = carState && (carState->motion.signalBits & VehicleBase::kSignalAttached);
    // At level 3 or more, an undamaged car that is not attached still uses the low body. Level 4
    // gives b = 2 in that case and b = 4 once the car is damaged or attached. Level 2 and below
    // are kept as they are.
    const int32_t b = asked || (trafficFlags & kDamaged) || a < 3 ? a : 2;
    HierarchyNode* root = GetDisplayNode(kElementBody);
    if (a == 0) {
        Hide(root, true);
        return;
    }
    if (b > 2) {
        Hide(root, false);
        Hide(GetDisplayNode(kElementLowBody), true);
    } else {
        Hide(root, true);
        Hide(GetDisplayNode(kElementLowBody), false);
        Hide(GetDisplayNode(kPerso), false);
    }
    // Wheels follow the real level a, not b, so an undamaged car at level 3 combines the low body
    // with the detailed discs.
    if (a >= 3) {
        for (uint32_t i = 0; i < 4; ++i) {
            Hide(GetDisplayNode(kElementDiscs + i), false);
            Hide(GetDisplayNode(kElementLowWheels + i), true);
        }
    } else {
        for (uint32_t i = 0; i < 4; ++i)
            Hide(GetDisplayNode(kElementLowWheels + i), false);
    }
    for (uint32_t i = 0; i < 4; ++i)
        Hide(GetDisplayNode(kRims + i), false);
}

void VehicleTraffic::UpdateTrailerShadowPlane()
{
    HierarchyNode* node = GetDisplayNode(kTrailerPlane);
    if (!carState || !node || IsDisplaySuppressed() || !trailerNode || !trailerNode->instance)
        return;
    const PhysicsVehicle* physics = carState->physicsVehicle;
    const int32_t n = carState->wheelCount;
    const Matrix44& rest = displayInstances[kTrailerPlane].matrix;
    const Matrix44& trailer = trailerNode->instance->world;
    Matrix44 local;
    if (n >= 4 && physics && (physics->HasChassis() || (stateFlags & kStatePlaneWithoutBody))) {
        // For a vehicle with four wheels, s is 1 << 1 = 2 and t is 2 + 1 = 3, so the plane rests
        // on the contact points of wheels 2 and 3.
        const int32_t s = 1 << (n / 2 - 1);
        const int32_t t = s + n / 4;
        const Vec4 cs = carState->wheels[std::min(s, 3)].contactPoint, ct = carState->wheels[std::min(t, 3)].contactPoint;
        const Vec4 c = (cs + ct) * 0.5f;
        const Vec4 z = trailer.row[2];
        const Vec4 d = trailer.row[3] - c;
        const float distance = std::sqrt(Dot3(d, d));
        // Places the plane's origin behind the midpoint of the contacts, along the trailer's own z
        // axis, as far away as the trailer's origin is. The lift of 0.04 keeps it off the ground
        // surface.
        Vec4 position = c - z * distance;
        position.y += 0.04f;
        const Vec4 forward = TrafficNormalised(c - position);
        const Vec4 side = TrafficNormalised(cs - ct);
        const Vec4 up = TrafficNormalised(Cross3(forward, side));
        Matrix44 frame;
        frame.row[0] = {side.x, side.y, side.z, 0};
        frame.row[1] = {up.x, up.y, up.z, 0};
        frame.row[2] = {forward.x, forward.y, forward.z, 0};
        frame.row[3] = {position.x, position.y, position.z, 1};
        local = MatrixMultiply(rest, frame);
    } else {
        local = MatrixMultiply(rest, trailer);
        // Without usable contact points the plane follows the trailer but takes its height from
        // the main shadow plane, which SetTransform has already updated.
        if (RenderInstance* plane = FindDisplayRenderInstance(kElementShadowPlane))
            local.row[3].y = plane->world.row[3].y;
    }
    node->local = local;
    // The instance's world matrix is set here directly, before the children are updated from the
    // node.
    if (node->instance)
        node->instance->world = node->parent && node->parent->instance ? MatrixMultiply(local, node->parent->instance->world) : local;
    HierarchyNode::UpdateChildMatrices(node);
}

void VehicleTraffic::SetTransform(const Matrix44& world)
{
    if (IsDisplaySuppressed() || !HasElements())
        return;
    // The body goes first because the trailer plane is derived from the world matrix of the
    // trailer's instance, and UpdateShadowPlane precedes it because its height may be reused.
    SetDisplayTransform(kElementBody, world, 2);
    if (GetDisplayNode(kElementShadow))
        SetShadowTransform(world);
    UpdateLowBodyTransforms(world);
    UpdateShadowPlane(world);
    if (trailerNode)
        UpdateTrailerShadowPlane();
}

void VehicleTraffic::SubmitFlares()
{
    const uint8_t need = kDisplayActive | kDisplayShown | kDisplayVisible;
    if ((displayFlags & need) != need || IsDisplaySuppressed() || !HasElements())
        return;
    const VehicleViewCamera view = GetVehicleViewCamera();
    const bool localPlayer = carState && carState->kind == CarState::kKindPlayer && carState->simulated == 1;
    // The local player's own car is submitted only when bit 0 of the view flags is set.
    if (!(view.flags & 1u) && localPlayer)
        return;
    VehicleBase::SubmitFlares();
    RenderScene* scene = GetManagerScene(uint32_t(GetAlphaRenderScene()));
    if (!scene)
        return;
    // While a fade list is built, its instances are submitted one by one in place of the body
    // hierarchy, so the body is not added twice.
    if (fadeComponent >= 0 && fadeListBuilt) {
        for (RenderInstance* instance : fadeList)
            scene->AddInstance(instance);
    } else {
        scene->AddHierarchy(GetDisplayNode(kElementBody));
    }
    // Shadow planes are added separately only when they do not follow the body.
    if (!ShadowFollowsBody()) {
        if (HierarchyNode* plane = GetDisplayNode(kElementShadowPlane))
            scene->AddHierarchy(plane);
        if (trailerNode)
            if (HierarchyNode* trailerPlane = GetDisplayNode(kTrailerPlane))
                scene->AddHierarchy(trailerPlane);
    }
}

// Takes the display apart in dependency order: nodes are forgotten, the tree is freed, the part
// files go back, and only then is the exterior set released, because ReleasePartFiles still needs
// its collection.
void VehicleTraffic::ReleaseDisplay()
{
    VehicleBase::ReleaseDisplay();
    beaconPivot = nullptr;
    for (auto& channel : beaconNodes)
        for (HierarchyNode*& node : channel)
            node = nullptr;
    trailerNode = trailerLowBody = trailerShadowPlane = nullptr;
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    if (exterior.IsReady()) {
        if (HierarchyNode* root = GetDisplayNode(kElementBody)) {
            // paintNode is a member of the display, so it is detached first and not freed along
            // with the tree.
            AttachToTree(root, &paintNode, false);
            exterior.collection3D->FreeHierarchy(root);
        }
        StopListening();
        carState = nullptr;
    }
    ReleasePartFiles();
    exterior.Release();
    // Clears every element so that later lookups cannot reach nodes of the freed tree.
    for (VehicleDisplayElement& e : displayInstances)
        e.node = nullptr, e.instance = nullptr;
    bodyHierarchy = nullptr;
    Reset();
}
