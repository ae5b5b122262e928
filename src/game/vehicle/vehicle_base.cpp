/*
 * Turns a loaded vehicle bank into a drawn vehicle and keeps it in step with its CarState.
 * PrepareBankSets links the bank's files into render sets, BuildBody instantiates the node tree
 * and fills displayInstances, and BindDisplayNodes then looks up shadows, low-detail parts, flares
 * and exhausts in it. After that MoveCarWheels places the nodes, MarkVisibleFrame asks for a lamp
 * refresh, and UpdateLightsAndFade carries it out along with side lighting and fading. Nodes are
 * placed relative to the floating origin, while the CarState matrix is absolute. On the way down
 * StopListening and ReleaseDisplay belong before Reset, which drops pointers without freeing
 * anything.
 */
#include "game/vehicle/vehicle_base.h"
#include "core/log_repeats.h"

#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_driver.h"
#include "core/name_hash.h"
#include "core/rand15.h"
#include "game/vehicle/bank_vehicle.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_particle_frame.h"
#include "game/vehicle/gs_car_common.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "database/gs_database.h"
#include "krv_instance.h"
#include "game/vehicle/mng_car_alpha.h"
#include "game/vehicle/vehicle_appearance.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/mng_shadow.h"
#include "render/particles/vehicle_particle_effects.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

// SetLightLevel reads entry 7 as the slope and entry 1 as the overall factor of the light level.
VehicleLightingValues gVehicleLightingValues;
// Multiplies the distance in SelectLod, so 2 makes a car 50 units away choose its level as if it
// were 100 away. UpdateVisibility does not use it.
float VehicleBase::lodBias = 1.0f;
bool VehicleBase::sunSideLighting = true;
// Shared by all displays: Reset on one vehicle puts these three values back for every vehicle.
// BindDisplayNodes copies them into material parameter 122, so a later change shows only after the
// next bind.
float VehicleBase::placeholderValues[3] = {20.0f, 25.0f, 3.0f};
bool VehicleBase::nightLightingActive = false;
// Level of the rear lamps while the brake is off, used only when nightLightingActive is set;
// braking overrides it with 1.
float VehicleBase::nightTailLevel = 0.0f;

namespace {

// While this is null, GetVehicleViewCamera takes its view from the camera service.
VehicleViewCameraSource gVehicleViewSource = nullptr;

// Without an active camera the sphere counts as visible, so a missing camera does not hide
// vehicles.
bool VehicleSphereInActiveCamera(const Vec4& centre, float radius)
{
    const Camera* camera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    return !camera || camera->ClassifySphere(centre, radius) != 0;
}

// Returns false and leaves the view untouched when there is no active camera; the result becomes
// the view's valid flag.
bool VehicleViewFromCameraService(VehicleViewCamera* out)
{
    if (!gpCamera || !gpCamera->activeCamera)
        return false;
    const CameraGame& camera = *gpCamera->activeCamera;
    out->position = camera.world.row[3];
    // The matrix row is used as a point from here on, so w is set to 1 whatever the row held.
    out->position.w = 1.0f;
    out->world = camera.world;
    out->flags = gpCamera->activeCameraFlags;
    out->target = gpCamera->followedCar;
    out->sphereVisible = VehicleSphereInActiveCamera;
    return true;
}

float VehicleLength3(const Vec4& v)
{
    return std::sqrt(Dot3(v, v));
}

// A zero vector comes back unchanged instead of being divided by zero. UpdateSunSideLighting
// relies on this: a sun straight overhead has no horizontal part and gives a dot product of 0.
Vec4 VehicleNormalised(const Vec4& v)
{
    const float length = VehicleLength3(v);
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : v;
}

// Without world streaming the origin is zero, and render space and absolute space are then the
// same.
Vec4 VehicleOrigin()
{
    return gpWorldStreaming ? gpWorldStreaming->GetOriginPoint() : Vec4{};
}

// The walk of a subtree: the node and as many following nodes as it has descendants.
template <class F>
void VehicleWalkSubtree(HierarchyNode* root, F&& f)
{
    if (!root)
        return;
    // The root counts too, hence the one added. This count ends the walk at the last descendant;
    // the next links alone are not relied on to stop there.
    uint32_t left = uint32_t(root->descendantCount) + 1;
    for (HierarchyNode* n = root; n && left > 0; n = n->next, --left)
        f(n);
}

// The colours a lamp tint replaced, by material.
struct SavedLampColours {
    float colour3[4];
    float colour1[4];
    float parameter62[4];
    // False when the material had no readable parameter 62; the restore then leaves that parameter
    // alone.
    bool hasParameter62;
};
// One table for all displays, built on first use. It is keyed by address, so an entry must not
// outlive its material; VehicleRenderSet::Release removes the entries of the set it unloads.
std::unordered_map<const Material*, SavedLampColours>& LampColourMap()
{
    static std::unordered_map<const Material*, SavedLampColours> map;
    return map;
}

constexpr float kIndicatorColour[4] = {1.0f, 0.45f, 0.05f, 1.0f};

// Keeps the first colours seen. Saving again while a lamp is lit would store the tint as the
// original, and switching off would then restore the tint.
void SaveMaterialColours(Material* material)
{
    auto& map = LampColourMap();
    if (map.count(material))
        return;
    SavedLampColours saved{};
    std::memcpy(saved.colour3, material->colours[3], sizeof saved.colour3);
    std::memcpy(saved.colour1, material->colours[1], sizeof saved.colour1);
    saved.hasParameter62 = GetMaterialParameter(material, 62, saved.parameter62);
    map.emplace(material, saved);
}

void SetLampGlowColour(Material* material, float intensity)
{
    if (!material)
        return;
    // Must come before any colour is written. On a first call with intensity 0 it saves the
    // current colours and the restore below writes the same ones back.
    SaveMaterialColours(material);
    MaterialLayer* layer = material->GetLayer(0);
    if (intensity > 0.0f) {
        for (int i = 0; i < 4; ++i)
            material->colours[3][i] = intensity * kIndicatorColour[i];
        for (int i = 0; i < 3; ++i)
            material->colours[1][i] = material->colours[3][i];
        material->colours[1][3] = 1.0f;
        // The tint writes the first three components of parameter 62 and keeps the fourth; the
        // restore writes all four as they were read.
        if (layer && layer->kind == kLayerSingleTexture)
            SetMaterialParameter(material, 62, 0, material->colours[3], 3);
        return;
    }
    auto& map = LampColourMap();
    auto it = map.find(material);
    if (it == map.end())
        return;
    std::memcpy(material->colours[3], it->second.colour3, sizeof it->second.colour3);
    std::memcpy(material->colours[1], it->second.colour1, sizeof it->second.colour1);
    (void)layer;
    if (it->second.hasParameter62)
        SetMaterialParameter(material, 62, 0, it->second.parameter62, 4);
}

// Tints the materials of the node's own instance; instances further down its subtree are not
// touched.
void SetFlareColour(HierarchyNode* node, float intensity)
{
    RenderInstance* instance = node ? node->instance : nullptr;
    if (!instance)
        return;
    for (uint32_t m = 0; m < instance->GetMaterialCount(); ++m)
        SetLampGlowColour(instance->GetMaterial(m), intensity);
}

// A lamp type's row: the light materials (prefixes compare 6 characters on cars and bikes,
// 5 on traffic; the "P_" names all 8), the component of parameter 78 (-1 none), the flare
// group and the corners switched off and on.
struct LampRow {
    // Unused places are null and skipped by the scan in SetLight. One match among the prefixes or
    // exact names is enough for a material to belong to the lamp.
    const char* prefixes[4];
    const char* exact[3];
    int32_t component;
    // The group times 3 is the first of three consecutive flare indices: group 3 covers indices 9,
    // 10 and 11 of flareNodes.
    int32_t group;
    uint8_t cornersOff; // bit per corner (rear-left, rear-right, front-left, front-right)
    // May differ from cornersOff. Traffic type 0 lights the two rear flares but hides all four
    // when it goes out.
    uint8_t cornersOn;
    // Tints the flare nodes' materials in SetLight. The tint of the light materials is decided
    // there separately, by vehicle kind and lamp type.
    bool tint;
};

// Bit c stands for corner c of flareNodes, in the order RL, RR, FL, FR in which FindFlareNodes
// builds its names. Changing one order means changing the other.
constexpr uint8_t kRL = 1, kRR = 2, kFL = 4, kFR = 8, kAll = 15;

// Lamp types are sparse here, so the switch maps them to seven packed rows. A type without a case
// gives null, and SetLight then does nothing.
const LampRow* CarLampRow(int32_t type)
{
    static const LampRow kRows[] = {
        {{"LGT_RL", "LGT_FL", "LGT_FR", "LGT_RR"}, {}, 0, 2, kAll, kAll, false},
        {{"LGT_RL", "LGT_FL"}, {}, 3, 3, kRL | kFL, kRL | kFL, true},
        {{"LGT_FR", "LGT_RR"}, {}, 3, 3, kFR | kRR, kFR | kRR, true},
        {{"LGT_RL", "LGT_FL", "LGT_FR", "LGT_RR"}, {}, 1, 4, kAll, kAll, false},
        {{"LGT_FR", "LGT_FL"}, {}, 2, 0, kAll, kAll, false},
        {{"LGT_RR", "LGT_RL"}, {}, 2, 3, kAll, kAll, false},
        {{"LGT_RL", "LGT_FL", "LGT_FR", "LGT_RR"}, {}, -1, 1, kAll, kAll, false},
    };
    switch (type) {
    case 0: return &kRows[0];
    case 5: return &kRows[1];
    case 6: return &kRows[2];
    case 7: return &kRows[3];
    case 12: return &kRows[4];
    case 13: return &kRows[5];
    case 14: return &kRows[6];
    default: return nullptr;
    }
}

// The type is the row index itself, so rows must keep their position, including those that change
// no flare (corners 0). Types below 0 or above 18 give null.
const LampRow* TrafficLampRow(int32_t type)
{
    static const LampRow kRows[19] = {
        {{}, {"P_FL", "P_FR", "P_RR"}, 0, 2, kAll, kRL | kRR, false},
        {{}, {"P_FL"}, 0, 2, kFL, kFL, false},
        {{}, {"P_FR"}, 0, 2, kFR, kFR, false},
        {{}, {"P_FL"}, 0, 2, kRL, kRL, false},
        {{}, {"P_RR"}, 0, 2, kRR, kRR, false},
        {{"LGT_L"}, {"P_FL"}, 1, 3, kRL | kFL, kRL | kFL, true},
        {{"LGT_R"}, {"P_FR", "P_RR"}, 1, 3, kRR | kFR, kRR | kFR, true},
        {{"LGT_L", "LGT_R"}, {"P_FL", "P_FR", "P_RR"}, -1, 4, kAll, kAll, false},
        {{}, {"P_FL"}, -1, 4, 0, 0, false},
        {{}, {"P_FR"}, -1, 4, 0, 0, false},
        {{}, {"P_FL"}, -1, 4, 0, 0, false},
        {{}, {"P_RR"}, -1, 4, 0, 0, false},
        {{"LGT_L", "LGT_R"}, {"P_FL", "P_FR"}, 2, 0, kFL | kFR, kFL | kFR, false},
        {{"LGT_L", "LGT_R"}, {"P_FL", "P_RR"}, 2, 2, kRL | kRR, kRL | kRR, false},
        {{}, {"P_FL", "P_FR", "P_RR"}, -1, 1, kAll, kRL | kRR, false},
        {{}, {"P_FL"}, 2, 0, kFL, kFL, false},
        {{}, {"P_FR"}, 2, 0, kFR, kFR, false},
        {{}, {"P_FL"}, 2, 0, kRL, kRL, false},
        {{}, {"P_RR"}, 2, 0, kRR, kRR, false},
    };
    return type >= 0 && type < 19 ? &kRows[type] : nullptr;
}

// Whether the first n characters of a material key are those of the name.
bool KeyPrefixMatches(uint64_t key, const char* name, uint32_t n)
{
    const uint64_t nameKey = ComputeNameKey(name);
    // The first character sits in the key's low byte, so n characters are the low 8 * n bits: 6
    // characters give the mask 0xFFFFFFFFFFFF. From 8 on the full mask is used, because shifting a
    // 64-bit value by 64 is undefined.
    const uint64_t mask = n >= 8 ? ~0ull : ((1ull << (8 * n)) - 1);
    return (key & mask) == (nameKey & mask);
}

} // namespace

// Becomes true with the first lamp tint and stays true after the lamp goes out, since restoring
// keeps the entry. It ends when the render set is released.
bool HasSavedLampColours(const Material* material)
{
    return LampColourMap().count(material) != 0;
}

// Passing null returns to the camera service. The pointer is kept and called on every later view
// request.
void SetVehicleViewCameraSource(VehicleViewCameraSource source)
{
    gVehicleViewSource = source;
}

// The source fills the view and its result becomes the valid flag; fields it does not write keep
// the defaults of VehicleViewCamera.
VehicleViewCamera GetVehicleViewCamera()
{
    VehicleViewCamera view;
    view.valid = gVehicleViewSource ? gVehicleViewSource(&view) : VehicleViewFromCameraService(&view);
    return view;
}

uint64_t VehicleNameKey(const char* name)
{
    return ComputeNameKey(name);
}

// A key holds 8 characters, so longer text is compared by its first 8. An empty text gives mask 0
// and matches every key.
bool NameKeyBeginsWith(uint64_t key, const char* text)
{
    return KeyPrefixMatches(key, text, uint32_t(std::min<size_t>(std::strlen(text), 8)));
}

// ---- render sets

VehicleRenderSet::VehicleRenderSet()
    : materials(std::make_unique<Render2DM>()), scene(std::make_unique<Render3DD>()),
      collection2D(std::make_unique<FileCollection2D>()), collection3D(std::make_unique<FileCollection3D>())
{
}

// Release needs the two files and both collections, so it runs here, before the unique pointers
// destroy them.
VehicleRenderSet::~VehicleRenderSet()
{
    Release();
}

// Loads both images or neither: if the scene fails, the materials are unloaded again and ready
// stays false. A set that is already bound is released first.
bool VehicleRenderSet::Bind(void* materialImage, size_t materialSize, void* sceneImage, size_t sceneSize)
{
    if (ready)
        Release();
    if (!materials->Load(materialImage, materialSize))
        return false;
    if (!scene->Load(sceneImage, sceneSize)) {
        materials->Unload();
        return false;
    }
    collection2D->AddMaterialFile(materials.get());
    collection3D->AddSceneFile(scene.get());
    scene->LinkMaterials(materials.get());
    // Set last, because Release unlinks and unloads both files only for a set that got this far.
    ready = true;
    return true;
}

// Refuses a set that is not ready, since Release takes the geometry out again only for a ready
// set. Linking the same file a second time does nothing.
void VehicleRenderSet::LinkGeometry(Render3DG* file)
{
    if (!ready || !file || geometry == file)
        return;
    geometry = file;
    collection3D->AddGeometryFile(file);
    scene->LinkGeometry(file);
}

// Fills the set from a loaded bank. It gives false when the bank is not loaded, when the material
// or scene image is missing, when a needed copy block cannot be had, or when a file does not load.
// What the set held before is released in each case.
bool VehicleRenderSet::Prepare(BankVehicle* loaded, bool copy)
{
    Release();
    if (!loaded || loaded->GetLoadState() != BankVehicle::kStateLoaded)
        return false;
    bank = loaded;
    uint32_t materialSize = 0, sceneSize = 0;
    uint8_t* materialImage = loaded->FindFirst(9, 2, &materialSize);
    uint8_t* sceneImage = loaded->FindFirst(9, 0, &sceneSize);
    if (!materialImage || !sceneImage)
        return false;
    if (copy) {
        // Both sizes are checked before any block is taken, because the copies below write whole
        // images into blocks of kBlockBytes.
        if (!gpCarDisplay || materialSize > GSCarDisplay::kBlockBytes || sceneSize > GSCarDisplay::kBlockBytes)
            return false;
        uint8_t* materialBlock = gpCarDisplay->AcquireBlockA();
        // Block B is asked for only once A is held. If B cannot be had, A goes back, so a failed
        // attempt keeps no block.
        uint8_t* sceneBlock = materialBlock ? gpCarDisplay->AcquireBlockB() : nullptr;
        if (!sceneBlock) {
            gpCarDisplay->ReleaseBlockA(materialBlock);
            return false;
        }
        std::memcpy(materialBlock, materialImage, materialSize);
        std::memcpy(sceneBlock, sceneImage, sceneSize);
        // Remembered so that Release can return the blocks; both stay null when the set works
        // straight from the bank's images.
        materialCopy = materialBlock;
        sceneCopy = sceneBlock;
        materialImage = materialBlock;
        sceneImage = sceneBlock;
    }
    // Files without a bitmap are passed over. The others are noted in bitmaps so that Release
    // removes exactly what was added here.
    for (uint32_t i = 0; i < loaded->GetRenderFileCount(); ++i)
        if (Render2DB& file = loaded->GetRenderFile(i); file.GetBitmap()) {
            collection2D->AddBitmapFile(&file);
            bitmaps.push_back(&file);
        }
    if (!Bind(materialImage, materialSize, sceneImage, sceneSize)) {
        // Needed although Bind failed: the bitmap files and the copy blocks are already taken, and
        // Release returns those without asking for ready.
        Release();
        return false;
    }
    // The set's materials may also use bitmaps of the common car bank, which are linked in
    // addition to the bank's own files.
    if (gpCarCommon)
        gpCarCommon->GetCollection2D().LinkBitmapsToMaterial(materials.get());
    // A bank without geometry still gives a prepared set; LinkGeometry can add a file later.
    if (loaded->HasGeometry())
        LinkGeometry(&loaded->GetGeometry());
    return true;
}

// Undoes Prepare in whatever state it stopped and leaves the set empty, so calling it again
// changes nothing. The files leave their collections first, are unloaded next, and the memory they
// were loaded from goes back last.
void VehicleRenderSet::Release()
{
    if (ready) {
        if (geometry)
            collection3D->RemoveGeometryFile(geometry);
        collection3D->RemoveSceneFile(scene.get());
        collection2D->RemoveMaterialFile(materials.get());
        // The lamp colours kept for these materials go with them: a later file whose material
        // takes the same address must not get these colours back, nor the table grow with
        // every car shown.
        for (uint32_t i = 0; i < materials->GetMaterialCount(); ++i)
            LampColourMap().erase(materials->GetMaterial(i));
        // Unloading has to wait until the loop above has listed the materials, whose addresses are
        // the keys of the colour table.
        scene->Unload();
        materials->Unload();
        ready = false;
    }
    geometry = nullptr;
    // Outside the ready block, because Prepare adds the bitmap files before it binds the set.
    for (Render2DB* file : bitmaps)
        collection2D->RemoveBitmapFile(file);
    bitmaps.clear();
    if (materialCopy && gpCarDisplay)
        gpCarDisplay->ReleaseBlockA(static_cast<uint8_t*>(materialCopy));
    if (sceneCopy && gpCarDisplay)
        gpCarDisplay->ReleaseBlockB(static_cast<uint8_t*>(sceneCopy));
    materialCopy = sceneCopy = nullptr;
    bank = nullptr;
}

// ---- quaternions

Vec4 VehicleSlerp(const Vec4& from, const Vec4& to, float t)
{
    // The cosine of the angle between the two quaternions, which are expected to have unit length.
    const float c = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    float a = 1.0f - t, b = t;
    // For nearly equal rotations the sine below would be close to zero and the divisions would
    // lose all accuracy; the plain weights 1 - t and t are close enough there.
    if (std::fabs(c) < 0.9999999f) {
        const float theta = std::acos(std::fabs(c));
        const float s = std::sin(theta);
        a = std::sin((1.0f - t) * theta) / s;
        b = std::sin(t * theta) / s;
    }
    // A quaternion and its negative are the same rotation, so with a negative cosine one end is
    // flipped to take the shorter way. With c = -0.5 and t = 0.5 the angle is 60 degrees, both
    // weights are 0.577, and b becomes -0.577.
    if (c < 0.0f)
        b = -b;
    return {a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z, a * from.w + b * to.w};
}

// Expects a unit quaternion and builds rows for row vectors. A quarter turn about z, q = {0, 0,
// 0.7071, 0.7071}, gives row 0 = {0, 1, 0} and row 1 = {-1, 0, 0}, so x turns to y.
Matrix44 QuaternionMatrix(const Vec4& q, const Vec4& translation)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix44 m;
    m.row[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
    m.row[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
    m.row[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
    m.row[3] = {translation.x, translation.y, translation.z, 1};
    return m;
}

// Splits a matrix so that scale, QuaternionMatrix(rotation) and translation describe it again. The
// scale is the length of each row, which has no sign, so the rows must be at right angles and not
// mirrored.
void DecomposeMatrix(const Matrix44& m, Vec4* translation, Vec4* scale, Vec4* rotation)
{
    *translation = {m.row[3].x, m.row[3].y, m.row[3].z, 0};
    float s[3];
    Vec4 axes[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = VehicleLength3(m.row[i]);
        // A row of length zero is kept as it is, which avoids dividing by zero.
        axes[i] = s[i] > 0.0f ? m.row[i] * (1.0f / s[i]) : m.row[i];
    }
    *scale = {s[0], s[1], s[2], 0};
    // The rows are the images of the axes (row vectors): the column-vector rotation matrix is
    // their transpose; the conversion follows Eigen's from a rotation matrix.
    const float r00 = axes[0].x, r01 = axes[1].x, r02 = axes[2].x;
    const float r10 = axes[0].y, r11 = axes[1].y, r12 = axes[2].y;
    const float r20 = axes[0].z, r21 = axes[1].z, r22 = axes[2].z;
    const float trace = r00 + r11 + r22;
    Vec4 q;
    // With a positive trace w is above 0.5, so dividing by it is accurate. The identity has trace
    // 3, so t = 2, w = 1 and x, y and z are 0.
    if (trace > 0.0f) {
        float t = std::sqrt(trace + 1.0f);
        q.w = 0.5f * t;
        t = 0.5f / t;
        q.x = (r21 - r12) * t;
        q.y = (r02 - r20) * t;
        q.z = (r10 - r01) * t;
    } else {
        // Here w may be close to zero, so the largest diagonal entry picks the component to solve
        // first, and the rest are divided by that. Half a turn about y has the diagonal {-1, 1,
        // -1}: i = 1, t = 2, so y = 1 and the others are 0.
        const float d[3] = {r00, r11, r22};
        int i = 0;
        if (d[1] > d[0])
            i = 1;
        if (d[2] > d[i])
            i = 2;
        const int j = (i + 1) % 3, k = (j + 1) % 3;
        const float r[3][3] = {{r00, r01, r02}, {r10, r11, r12}, {r20, r21, r22}};
        float t = std::sqrt(r[i][i] - r[j][j] - r[k][k] + 1.0f);
        float v[3];
        v[i] = 0.5f * t;
        t = 0.5f / t;
        q.w = (r[k][j] - r[j][k]) * t;
        v[j] = (r[j][i] + r[i][j]) * t;
        v[k] = (r[k][i] + r[i][k]) * t;
        q.x = v[0];
        q.y = v[1];
        q.z = v[2];
    }
    // The row-vector matrix of QuaternionMatrix is the transpose of Eigen's, so the same
    // quaternion rebuilds the rows.
    *rotation = q;
}

// ---- construction and life

VehicleBase::VehicleBase() : particleEffects(new VehicleParticleEffects())
{
    for (RenderLight& light : lights)
        light.kind = 2;
}

// particleEffects is a plain pointer owned by this object from the constructor on.
VehicleBase::~VehicleBase()
{
    delete particleEffects;
}

// Prepares the object for another vehicle by dropping its pointers. Nodes, banks and the event
// listener are not released here: ReleaseDisplay needs the shadow nodes and StopListening needs
// carState, so both have to run earlier. The lamps-dirty, cockpit-ready and skip-lamps-once flags
// survive.
void VehicleBase::Reset()
{
    displayFlags = uint8_t((displayFlags & (kDisplayLampsDirty | kDisplayCockpitReady)) | kDisplayShown | kDisplayVisible);
    stateFlags = uint8_t(stateFlags & kStateSkipLampsOnce);
    optionFlags = 0;
    carState = nullptr;
    bodyHierarchy = nullptr;
    shadowNode = nullptr;
    shadowPlaneNode = nullptr;
    shadowTexture = nullptr;
    auxiliaryNodes.clear();
    // The elements keep their places and rest matrices; only the node and instance pointers are
    // cleared.
    for (VehicleDisplayElement& e : displayInstances) {
        e.node = nullptr;
        e.instance = nullptr;
    }
    // Clears just the note of which bank the set came from; the set's files and links stay until
    // Release.
    renderSets[kSetExterior].bank = nullptr;
    renderSets[kSetInterior].bank = nullptr;
    if (particleEffects)
        particleEffects->Forget();
    for (VehicleBankSlot*& slot : resourceSlots)
        slot = nullptr;
    std::fill(&flareNodes[0][0], &flareNodes[0][0] + 4 * kFlareIndices, nullptr);
    std::fill(flareInstances, flareInstances + kFlareNodes, nullptr);
    headlightsSuppressed = 0;
    appearance = Appearance{};
    userValue = 0;
    std::memset(userBlock, 0, sizeof userBlock);
    spokeCount = 5.0f;
    placeholderValues[0] = 20.0f;
    placeholderValues[1] = 25.0f;
    placeholderValues[2] = 3.0f;
    headlightPointCount[0] = headlightPointCount[1] = 0;
}

// Each setup holds a main light and an interior light: 0 and 1 for the body, 3 and 2 for the left
// side, 5 and 4 for the right. These are the pairs ApplyWeatherLighting adds.
void VehicleBase::DetachLights()
{
    lightSetups[0].RemoveLight(&lights[0]);
    lightSetups[0].RemoveLight(&lights[1]);
    lightSetups[1].RemoveLight(&lights[3]);
    lightSetups[1].RemoveLight(&lights[2]);
    lightSetups[2].RemoveLight(&lights[5]);
    lightSetups[2].RemoveLight(&lights[4]);
}

// Frees the trees that BindDisplayNodes instantiated: low body, low wheels and both shadows. The
// body tree is left alone.
void VehicleBase::ReleaseDisplay()
{
    // First, because ending the fade clears a flag on the shadow plane's instance, which is freed
    // further down. It also runs when the exterior set is no longer ready.
    OnCarAlphaReset();
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    if (!exterior.IsReady())
        return;
    FileCollection3D& collection = *exterior.collection3D;
    if (lowBodyNode) {
        if (lowBodyNode->instance)
            lowBodyNode->instance->RemoveSetupNode(&lightSetups[0]);
        collection.FreeHierarchy(lowBodyNode);
        lowBodyNode = nullptr;
    }
    for (HierarchyNode*& wheel : lowWheelNodes)
        if (wheel) {
            if (wheel->instance)
                wheel->instance->RemoveSetupNode(&lightSetups[0]);
            collection.FreeHierarchy(wheel);
            wheel = nullptr;
        }
    if (shadowPlaneNode)
        collection.FreeHierarchy(shadowPlaneNode);
    if (shadowNode)
        collection.FreeHierarchy(shadowNode);
    shadowPlaneNode = shadowNode = nullptr;
    // The element table points to the same two nodes just freed, so its copies are cleared as
    // well.
    for (uint32_t i : {kElementShadow, kElementShadowPlane})
        if (i < displayInstances.size())
            displayInstances[i].node = nullptr, displayInstances[i].instance = nullptr;
}

// ---- binding

void VehicleBase::AssignBodyLightSetups(HierarchyNode* root, bool attach)
{
    // The names are hashed once for all vehicles. Nodes under a left fork get setup 1, those under
    // a right fork setup 2, and the rest setup 0, so UpdateSunSideLighting can dim one side of the
    // car.
    static const uint64_t kLeft[2] = {ComputeNameKey("FORK_FL"), ComputeNameKey("FORK_RL")};
    static const uint64_t kRight[2] = {ComputeNameKey("FORK_FR"), ComputeNameKey("FORK_RR")};
    // How many nodes of the current fork's subtree are still to come, the fork included. A left
    // fork with 3 descendants sets left to 4: it and the next three nodes get setup 1, and the
    // node after them is back to setup 0.
    int32_t left = 0, right = 0;
    VehicleWalkSubtree(root, [&](HierarchyNode* node) {
        const uint64_t key = node->instance ? node->instance->hashcode : 0;
        if (key && (key == kLeft[0] || key == kLeft[1]))
            left = node->descendantCount + 1;
        else if (key && (key == kRight[0] || key == kRight[1]))
            right = node->descendantCount + 1;
        LightSetupNode* setup = left > 0 ? &lightSetups[1] : right > 0 ? &lightSetups[2] : &lightSetups[0];
        if (node->instance) {
            if (attach)
                node->instance->AddSetupNode(setup);
            else
                node->instance->RemoveSetupNode(setup);
        }
        if (left > 0)
            --left;
        if (right > 0)
            --right;
    });
}

// Runs after the exterior set is prepared and the elements are filled. bodyHierarchy is set first
// because the flare and exhaust searches start from it.
void VehicleBase::BindDisplayNodes()
{
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    bodyHierarchy = GetDisplayNode(kElementBody);
    AssignBodyLightSetups(bodyHierarchy, true);

    // The shadow and its plane are instantiated apart from the body tree, so they can be placed on
    // their own and are freed by ReleaseDisplay.
    if (displayInstances.size() > kElementShadowPlane && exterior.IsReady()) {
        FileCollection3D& collection = *exterior.collection3D;
        shadowNode = collection.InstantiateHierarchy(ComputeNameKey("D_SHADOW"));
        VehicleDisplayElement& shadow = displayInstances[kElementShadow];
        shadow.node = shadowNode;
        if (shadowNode) {
            // The local matrix is kept as the rest pose before anything moves the node; later
            // placements multiply this copy and overwrite node->local.
            shadow.matrix = shadowNode->local;
            shadow.instance = shadowNode->instance;
        }
        shadowPlaneNode = collection.InstantiateHierarchy(ComputeNameKey("D_SPLANE"));
        VehicleDisplayElement& plane = displayInstances[kElementShadowPlane];
        plane.node = shadowPlaneNode;
        if (shadowPlaneNode) {
            plane.matrix = shadowPlaneNode->local;
            plane.instance = shadowPlaneNode->instance;
            if (plane.instance && plane.instance->GetMaterialCount() > 0)
                if (Material* m = plane.instance->GetMaterial(0))
                    shadowTexture = m->GetTextureBitmap(0, 0);
        }
    }
    RenderInstance* lowBody = displayInstances.size() > kElementLowBody ? displayInstances[kElementLowBody].instance : nullptr;
    if (lowBody)
        lowBody->flags |= RenderInstance::kFlagHidden;
    glassKeys[0] = ComputeNameKey("GLASS");
    glassKeys[1] = ComputeNameKey("GLASS_I");
    if (lowBody && exterior.IsReady()) {
        FileCollection3D& collection = *exterior.collection3D;
        lowBodyNode = collection.InstantiateHierarchy(ComputeNameKey("BODY_LR"));
        if (lowBodyNode && lowBodyNode->instance)
            lowBodyNode->instance->AddSetupNode(&lightSetups[0]);
        static const char* const kCarWheels[4] = {"WLR_FL", "WLR_FR", "WLR_RL", "WLR_RR"};
        // A bike repeats its two wheel names over the four places; a place whose element has no
        // instance is skipped.
        static const char* const kBikeWheels[4] = {"WLR_F", "WLR_F", "WLR_R", "WLR_R"};
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t element = kElementLowWheels + i;
            if (element >= displayInstances.size() || !displayInstances[element].instance)
                continue;
            lowWheelNodes[i] = collection.InstantiateHierarchy(ComputeNameKey(kind == kKindBike ? kBikeWheels[i] : kCarWheels[i]));
            if (lowWheelNodes[i] && lowWheelNodes[i]->instance)
                lowWheelNodes[i]->instance->AddSetupNode(&lightSetups[0]);
        }
    }
    FindFlareNodes();
    if (exterior.IsReady()) {
        Render2DM& file = *exterior.materials;
        for (uint32_t i = 0; i < file.GetMaterialCount(); ++i) {
            Material* m = file.GetMaterial(i);
            MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
            // Only materials whose first layer has this parameter layout receive the three
            // placeholder values and a fixed fourth of 0.004.
            if (layer && layer->parameterHashcode == 0xFCDAA96BDEADBEEFull) {
                const float values[4] = {placeholderValues[0], placeholderValues[1], placeholderValues[2], 0.004f};
                SetMaterialParameter(m, 122, 0, values, 4);
            }
        }
    }
    FindExhaustNodes();
    // Both flags are worked out anew from the materials, so those of an earlier model must go
    // first.
    stateFlags = uint8_t(stateFlags & ~(kStatePaintTexture | kStatePaint2));
    if (exterior.IsReady()) {
        Render2DM& file = *exterior.materials;
        const uint64_t paint = ComputeNameKey("PAINT"), paint2 = ComputeNameKey("PAINT2");
        for (uint32_t i = 0; i < file.GetMaterialCount(); ++i) {
            const uint64_t key = file.GetMaterialHashcode(i);
            Material* m = file.GetMaterial(i);
            if (key == paint && m) {
                MaterialLayer* layer = m->GetLayer(0);
                TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
                // PAINT counts as textured when its first texture slot names a texture, that is,
                // when its hash is not zero.
                if (set && set->GetSlotCount() > 0 && set->slots[0].hashcode != 0)
                    stateFlags |= kStatePaintTexture;
            } else if (key == paint2) {
                stateFlags |= kStatePaint2;
            }
        }
    }
    // The fade list may still point into an earlier tree; the next ApplyAlphaComp gathers it
    // again.
    fadeListBuilt = false;
    displayFlags = uint8_t(displayFlags & ~kDisplayCockpitReady);
    // UpdateLightsAndFade leaves the lamps alone once and then clears this flag, so a dirty lamp
    // state is applied one update later.
    stateFlags |= kStateSkipLampsOnce;
}

void VehicleBase::FindFlareNodes()
{
    // The names are the same for every vehicle, so their hashes are computed once. Row g * 3 + n
    // holds group g and number n, and number 0 has no digit: group S, number 1, corner FL is
    // FA_S_FL1 at keys[7][2].
    static uint64_t keys[kFlareIndices][4];
    static bool computed = false;
    if (!computed) {
        static const char kGroups[5] = {'L', 'B', 'S', 'W', 'R'};
        static const char* const kCorners[4] = {"RL", "RR", "FL", "FR"};
        for (uint32_t g = 0; g < 5; ++g)
            for (uint32_t n = 0; n < 3; ++n)
                for (uint32_t c = 0; c < 4; ++c) {
                    char name[16];
                    if (n == 0)
                        std::snprintf(name, sizeof name, "FA_%c_%s", kGroups[g], kCorners[c]);
                    else
                        std::snprintf(name, sizeof name, "FA_%c_%s%u", kGroups[g], kCorners[c], n);
                    keys[g * 3 + n][c] = ComputeNameKey(name);
                }
        computed = true;
    }
    for (uint32_t index = 0; index < kFlareIndices; ++index)
        for (uint32_t c = 0; c < 4; ++c) {
            HierarchyNode* node = bodyHierarchy ? HierarchyNode::FindByHashcode(bodyHierarchy, keys[index][c]) : nullptr;
            // The two tables are laid out differently: nodes by corner and then index, instances
            // in one row at index * 4 + corner. Missing flares are null in both, and so is
            // everything without a body.
            flareNodes[c][index] = node;
            flareInstances[index * 4 + c] = node ? node->instance : nullptr;
        }
}

void VehicleBase::FindExhaustNodes()
{
    static uint64_t keys[2][4];
    static bool computed = false;
    if (!computed) {
        for (uint32_t k = 0; k < 4; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "EXH_FX%u", k);
            keys[0][k] = ComputeNameKey(name);
            std::snprintf(name, sizeof name, "EXO_FX%u", k);
            keys[1][k] = ComputeNameKey(name);
        }
        computed = true;
    }
    HierarchyNode* body = GetDisplayNode(kElementBody);
    if (IsDisplaySuppressed() || !body)
        return;
    for (uint32_t k = 0; k < 4; ++k) {
        exhaustNodes[k] = HierarchyNode::FindByHashcode(bodyHierarchy, keys[0][k]);
        // The EXO_FX name is tried for each number on its own, so one vehicle may mix both kinds.
        // The flag tells that at least one came from the second name.
        if (!exhaustNodes[k]) {
            exhaustNodes[k] = HierarchyNode::FindByHashcode(bodyHierarchy, keys[1][k]);
            if (exhaustNodes[k])
                stateFlags |= kStateExhaustFallback;
        }
    }
}

// ---- lamps

void VehicleBase::SetLight(int32_t lightType, float intensity)
{
    // The vehicle kind chooses both the table and how many characters of a prefix count. A lamp
    // type without a row changes nothing.
    const LampRow* row = kind == kKindTraffic ? TrafficLampRow(lightType) : CarLampRow(lightType);
    if (!row)
        return;
    const uint32_t prefixLength = kind == kKindTraffic ? 5 : 6;
    // Only the indicators of cars and bikes recolour their light materials; other lamps just write
    // their component of parameter 78.
    const bool glow = kind != kKindTraffic && (lightType == kLampIndicatorLeft || lightType == kLampIndicatorRight);
    auto scan = [&](VehicleRenderSet& set) {
        if (!set.IsReady())
            return;
        Render2DM& file = *set.materials;
        for (uint32_t i = 0; i < file.GetMaterialCount(); ++i) {
            const uint64_t key = file.GetMaterialHashcode(i);
            bool match = false;
            for (const char* prefix : row->prefixes)
                if (prefix && KeyPrefixMatches(key, prefix, prefixLength))
                    match = true;
            for (const char* exact : row->exact)
                if (exact && key == ComputeNameKey(exact))
                    match = true;
            if (!match)
                continue;
            Material* m = file.GetMaterial(i);
            MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
            // A row with component -1 has no brightness to write, and other layer kinds are passed
            // over. The material may still be tinted below.
            if (layer && layer->kind == kLayerSingleTexture && row->component >= 0)
                SetMaterialParameterValue(m, 78, uint32_t(row->component), intensity);
            if (glow)
                SetLampGlowColour(m, intensity);
        }
    };
    scan(renderSets[kSetExterior]);
    // A bike's interior set also has light materials that must follow the lamp; for other kinds
    // only the exterior is searched.
    if (kind == kKindBike)
        scan(renderSets[kSetInterior]);
    // Car type 6 at intensity 1 has corners 8 | 2 = 10 and group 3, so flare indices 9 to 11 are
    // shown at the rear-right and front-right corners.
    const uint8_t corners = intensity > 0.0f ? row->cornersOn : row->cornersOff;
    for (uint32_t n = 0; n < 3; ++n)
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(corners & (1u << c)))
                continue;
            HierarchyNode* node = flareNodes[c][row->group * 3 + n];
            if (!node)
                continue;
            if (intensity <= 0.0f)
                HierarchyNode::SetFlagsRecursive(node, RenderInstance::kFlagHidden);
            else
                HierarchyNode::ClearFlagsRecursive(node, RenderInstance::kFlagHidden);
            // The tint follows the same intensity as the visibility: switching the lamp off hides
            // the flare and gives its materials their saved colours back.
            if (row->tint)
                SetFlareColour(node, intensity);
        }
}

void VehicleBase::UpdateLightsAndFade(float /*time*/, float /*delta*/)
{
    if (particleEffects && carState && emittersEnabled) {
        Matrix44 exhausts[4];
        int32_t count = 0;
        // Nodes without an instance are skipped and the rest packed from 0, so count is the number
        // of usable matrices, at most 4.
        for (HierarchyNode* node : exhaustNodes)
            if (node && node->instance)
                exhausts[count++] = node->instance->world;
        VehicleParticleFrame frame;
        FillVehicleParticleFrame(*carState, frame);
        particleEffects->Update(&frame, exhausts, count);
    }
    UpdateSunSideLighting();
    // Lamps are written when MarkVisibleFrame has marked them dirty, which spares the search
    // through all materials otherwise. Traffic is left out here; its lamps change by direct calls
    // to SetLight.
    if ((displayFlags & kDisplayLampsDirty) && !(stateFlags & kStateSkipLampsOnce) && kind != kKindTraffic && carState) {
        const uint8_t l = carState->motion.lightBits, s = carState->motion.signalBits;
        SetLight(kLampReverse, (l & CarMotion::kLightReversing) ? 1.0f : 0.0f);
        // Braking gives full level. Otherwise the rear lamps show the night level, or go dark by
        // day.
        SetLight(kLampRear, (l & CarMotion::kLightBrake) ? 1.0f : (nightLightingActive ? nightTailLevel : 0.0f));
        SetLight(kLampIndicatorLeft, (l & CarMotion::kLightLeftIndicator) ? 1.0f : 0.0f);
        // The right indicator is read from the signal bits, unlike the other lamps, which are read
        // from the light bits.
        SetLight(kLampIndicatorRight, (s & VehicleBase::kSignalIndicatorRight) ? 1.0f : 0.0f);
        SetLight(kLampHeadlights, ((l & CarMotion::kLightHeadlights) && headlightsSuppressed == 0) ? 1.0f : 0.0f);
        SetLight(kLampRearDim, 0.0f);
        SetLight(kLampHazard, (l & CarMotion::kLightHazard) ? 1.0f : 0.0f);
        displayFlags = uint8_t(displayFlags & ~kDisplayLampsDirty);
    }
    // Cleared even when no lamps were due, so the skip lasts for exactly one call.
    stateFlags = uint8_t(stateFlags & ~kStateSkipLampsOnce);
    UpdateHeadlightPoints();
    // The fade needs a placed vehicle: kDisplayActive is set once UpdateWheelDisplays has given it
    // a transform.
    if (HasElements() && !IsDisplaySuppressed() && gpMngCarAlpha && (displayFlags & kDisplayActive))
        UpdateFade();
}

void VehicleBase::UpdateHeadlightPoints()
{
    const Vec4 origin = VehicleOrigin();
    for (uint32_t side = 0; side < 2; ++side) {
        HierarchyNode* nodes[kMaxHeadlightNodes] = {};
        const uint32_t n = GetHeadlightNodes(side == 1, nodes);
        // The points are rebuilt on each call and packed, so the count leaves out nodes that have
        // no instance.
        headlightPointCount[side] = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (nodes[i] && nodes[i]->instance) {
                Vec4 p = nodes[i]->instance->world.row[3] - origin;
                p.w = 1.0f;
                headlightPoints[side][headlightPointCount[side]++] = p;
            }
    }
}

// Writes the front headlight flares of one side and returns their number, 0 to 3. The light node
// LGT_FL or LGT_FR is used only when there is no such flare at all.
uint32_t VehicleBase::GetHeadlightNodes(bool rightSide, HierarchyNode* out[3]) const
{
    uint32_t count = 0;
    const uint32_t corner = rightSide ? kFrontRight : kFrontLeft;
    for (uint32_t n = 0; n < 3; ++n)
        if (HierarchyNode* node = flareNodes[corner][kFlareL * 3 + n])
            out[count++] = node;
    if (count == 0 && bodyHierarchy)
        if (HierarchyNode* node = HierarchyNode::FindByHashcode(bodyHierarchy, ComputeNameKey(rightSide ? "LGT_FR" : "LGT_FL")))
            out[count++] = node;
    return count;
}

// ---- level of detail and visibility

void VehicleBase::SelectLod(const float thresholds[5])
{
    // A forced level, or a display without a car, keeps the level it has.
    if ((optionFlags & kOptionForceLod) || !carState)
        return;
    const VehicleViewCamera view = GetVehicleViewCamera();
    const Vec4 d = carState->motion.worldTransform.row[3] - view.position;
    const float distance = VehicleLength3(d) * view.lodScale * lodBias;
    // Takes the first threshold below the distance, so they must run from large to small and a
    // higher level means a nearer car. With {200, 100, 50, 20, 5} a distance of 60 gives level 2,
    // and a distance of 3 passes none and gives 4.
    for (int32_t i = 0; i < 5; ++i)
        if (distance > thresholds[i]) {
            displayLevel = i;
            return;
        }
    displayLevel = 4;
}

// Sets or clears kDisplayVisible from the distance and then from a bounding sphere of the low
// body. Without a low body or a car the flag stays as it was.
void VehicleBase::UpdateVisibility(float maxDistance)
{
    HierarchyNode* low = GetDisplayNode(kElementLowBody);
    if (IsDisplaySuppressed() || !low || !carState)
        return;
    const VehicleViewCamera view = GetVehicleViewCamera();
    const Vec4 d = carState->motion.worldTransform.row[3] - view.position;
    if (VehicleLength3(d) * view.lodScale > maxDistance) {
        displayFlags = uint8_t(displayFlags & ~kDisplayVisible);
        return;
    }
    auto sphereOf = [](RenderInstance* instance, Vec4* centre, float* radius) {
        // An instance with no current object is measured by the object of its first level, if it
        // has one.
        RenderSection* object = instance ? instance->GetCurrentObject() : nullptr;
        if (!object && instance && instance->levelCount > 0)
            object = instance->levels[0].object;
        // Without an object the sphere is a point at the instance's position with radius 0. Below,
        // the radius is scaled by the length of the first matrix row, which assumes the same scale
        // on all axes.
        Vec4 c{0, 0, 0, 1};
        float r = 0.0f;
        if (object) {
            const float* s = reinterpret_cast<const SceneObject*>(object->Body())->sphere;
            c = {s[0], s[1], s[2], 1};
            r = s[3];
        }
        *centre = instance ? MatrixTransform(c, instance->world) : c;
        *radius = r * (instance ? VehicleLength3(instance->world.row[0]) : 1.0f);
    };
    Vec4 centre{0, 0, 0, 1};
    float radius = 0.0f;
    // A low body with children is measured by its descendants alone; its own instance counts only
    // when it has none.
    if (low->descendantCount > 0) {
        bool first = true;
        uint32_t left = low->descendantCount;
        for (HierarchyNode* n = low->next; n && left > 0; n = n->next, --left) {
            Vec4 c;
            float r;
            sphereOf(n->instance, &c, &r);
            if (first) {
                centre = c, radius = r, first = false;
                continue;
            }
            const float between = VehicleLength3(c - centre);
            // The joint sphere sits midway between the two centres, with half their distance plus
            // the larger radius. Centres 4 apart with radii 1 and 2 give radius 2 + 2 = 4, which
            // covers both.
            centre = (centre + c) * 0.5f;
            radius = between * 0.5f + std::max(radius, r);
        }
    } else {
        sphereOf(low->instance, &centre, &radius);
    }
    // The instances stand relative to the floating origin, so the origin is added back before the
    // test, just as the car and view positions used above are absolute.
    centre = centre + VehicleOrigin();
    centre.w = 1.0f;
    const bool inView = !view.sphereVisible || view.sphereVisible(centre, radius);
    displayFlags = inView ? uint8_t(displayFlags | kDisplayVisible) : uint8_t(displayFlags & ~kDisplayVisible);
}

// ---- transforms

void VehicleBase::PropagateTransform(HierarchyNode* node, int32_t mode)
{
    // The node's own world matrix must be right before its children follow, since theirs build on
    // it. A parent without an instance has no world matrix, and local is then taken as world.
    if (!node)
        return;
    if (node->instance)
        node->instance->world = node->parent && node->parent->instance
                                    ? MatrixMultiply(node->local, node->parent->instance->world)
                                    : node->local;
    // The mode chooses how the subtree follows; a value outside 0 to 2 moves just the node itself.
    switch (mode) {
    case 0: HierarchyNode::UpdateWorldMatrix(node, false); break;
    case 1: HierarchyNode::UpdateChildMatrices(node); break;
    case 2: HierarchyNode::UpdateDescendantsRespectingFlags(node); break;
    default: break;
    }
}

void VehicleBase::SetDisplayTransform(uint32_t index, const Matrix44& world, int32_t mode)
{
    HierarchyNode* node = GetDisplayNode(index);
    if (!node)
        return;
    // Starts from the stored rest matrix on each call, so repeated calls do not add up. With row
    // vectors the rest pose applies first and the vehicle's placement second.
    node->local = MatrixMultiply(displayInstances[index].matrix, world);
    PropagateTransform(node, mode);
}

void VehicleBase::UpdateLowBodyTransforms(const Matrix44& world)
{
    if (IsDisplaySuppressed())
        return;
    if (lowBodyNode && displayInstances.size() > kElementLowBody) {
        lowBodyNode->local = MatrixMultiply(displayInstances[kElementLowBody].matrix, world);
        PropagateTransform(lowBodyNode, 0);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t element = kElementLowWheels + i;
        if (lowWheelNodes[i] && element < displayInstances.size()) {
            // A low wheel copies the world matrix of the detailed wheel, so it shows the same
            // steering and suspension; the detailed wheels must be placed first. Without one it
            // stands in its rest pose on the car.
            HierarchyNode* placed = displayInstances[element].node;
            lowWheelNodes[i]->local = placed && placed->instance ? placed->instance->world
                                                                 : MatrixMultiply(displayInstances[element].matrix, world);
            PropagateTransform(lowWheelNodes[i], 0);
        }
    }
}

// Places the whole vehicle, then the forks and discs from the car's own wheel matrices if it
// supplies them. Without that signal they keep the local matrices MoveCarWheels gave them.
void VehicleBase::UpdateWheelDisplays(CarState* car)
{
    if (!car)
        return;
    // The display draws in the render space of the floating origin; the car's world matrix
    // is absolute (a car far from the island's zero point would be drawn kilometres away).
    Matrix44 world = car->motion.worldTransform;
    const Vec4 origin = VehicleOrigin();
    world.row[3] = {world.row[3].x - origin.x, world.row[3].y - origin.y, world.row[3].z - origin.z, world.row[3].w};
    SetTransform(world);
    displayFlags |= kDisplayActive;
    if (!(car->motion.signalBits & VehicleBase::kSignalWheelTransforms) || IsDisplaySuppressed())
        return;
    // The element table has four forks and four discs, so more wheels are not read.
    const uint32_t wheels = std::min<uint32_t>(uint32_t(car->wheelCount), 4);
    for (uint32_t i = 0; i < wheels; ++i) {
        if (HierarchyNode* fork = kElementForks + i < displayInstances.size() ? displayInstances[kElementForks + i].node : nullptr) {
            // The car's matrix replaces the fork's local matrix whole; the rest pose is not
            // applied here.
            fork->local = car->wheels[i].wheelTransform;
            PropagateTransform(fork, 0);
        }
        if (HierarchyNode* disc = kElementDiscs + i < displayInstances.size() ? displayInstances[kElementDiscs + i].node : nullptr) {
            disc->local = car->wheels[i].wheelDisplayTransform;
            PropagateTransform(disc, 0);
        }
    }
}

// Lays the shadow plane on the ground under the wheels. Without a car, or without a physics body
// that allows it, the plane simply follows the given world matrix.
void VehicleBase::UpdateShadowPlane(const Matrix44& world)
{
    HierarchyNode* plane = GetDisplayNode(kElementShadowPlane);
    if (IsDisplaySuppressed() || !plane)
        return;
    const PhysicsVehicle* physics = carState ? carState->physicsVehicle : nullptr;
    if (!carState || !physics || (!physics->HasChassis() && !(stateFlags & kStatePlaneWithoutBody))) {
        SetDisplayTransform(kElementShadowPlane, world, 0);
        return;
    }
    const bool bike = kind == kKindBike;
    const int32_t n = bike ? 2 : 4;
    const CarWheelState* w = carState->wheels;
    // The ground height is the mean of two contact points: wheels 0 and 3 of a car, wheels 0 and 1
    // of a bike. Heights 1.0 and 1.2 give 1.1.
    const float h = 0.5f * (w[0].contactPoint.y + w[bike ? 1 : 3].contactPoint.y);
    const Matrix44& rest = displayInstances[kElementShadowPlane].matrix;
    Matrix44 m;
    if (stateFlags & kStateShadowFollowsBody) {
        // The plane tilts with the body here instead of the ground. It is shrunk to 95 percent in
        // x and z and raised a little before the car's matrix is applied.
        m = rest;
        m.row[0] = m.row[0] * 0.95f;
        m.row[2] = m.row[2] * 0.95f;
        m.row[3].y += bike ? 0.1f : 0.08f;
        m = MatrixMultiply(m, world);
    } else {
        Vec4 axis, side, normal;
        // Four wheels give the length axis (wheel 2 to 0) and the side axis (wheel 3 to 2)
        // directly. Two wheels lie on one line, so a bike takes its side axis from the cross
        // product with straight up.
        if (n == 4) {
            axis = VehicleNormalised(w[0].contactPoint - w[2].contactPoint);
            side = VehicleNormalised(w[2].contactPoint - w[3].contactPoint);
            normal = VehicleNormalised(Cross3(axis, side));
        } else {
            axis = VehicleNormalised(w[1].contactPoint - w[0].contactPoint);
            side = VehicleNormalised(Cross3(axis, Vec4{0, 1, 0, 0}));
            normal = VehicleNormalised(Cross3(axis, side));
        }
        const bool raised = gpMngShadow && gpMngShadow->IsPlaneRaised();
        Matrix44 frame;
        frame.row[0] = {side.x, side.y, side.z, 0};
        frame.row[1] = {normal.x, normal.y, normal.z, 0};
        frame.row[2] = {axis.x, axis.y, axis.z, 0};
        // The plane keeps the car's x and z but stands at the contact height, lifted by 0.015 or
        // 0.05 so that it does not lie in the same plane as the ground.
        frame.row[3] = {world.row[3].x, h + (raised ? 0.05f : 0.015f), world.row[3].z, 1};
        m = MatrixMultiply(rest, frame);
    }
    plane->local = m;
    PropagateTransform(plane, 0);
    if (HierarchyNode* body = GetDisplayNode(kElementBody)) {
        const float bodyY = body->instance ? body->instance->world.row[3].y : body->local.row[3].y;
        // Once the body is more than 0.5 above or below the contact height, as in a jump, the
        // plane is hidden. With less it is shown again.
        Hide(plane, std::fabs(bodyY - h) > 0.5f);
    }
}

// ---- weather lighting

void VehicleBase::ApplyWeatherLighting()
{
    // These values stay in use when there is no weather or cars are told not to follow it: white
    // light from straight above.
    Vec4 sun[4] = {{1, 1, 1, 1}, {0.2f, 0.2f, 0.2f, 1}, {1, 1, 1, 1}, {0, -1, 0, 0}};
    if (gpWeather && gCarsFollowWeatherLight) {
        gpWeather->RefreshIfDirty();
        gpWeather->GetWorkingState().GetSunLight(sun);
    }
    for (uint32_t r : {0u, 1u}) {
        lights[r].kind = 2;
        lights[r].colour0 = sun[0];
        lights[r].colour1 = sun[1];
        lights[r].colour2 = sun[2];
        lights[r].vector = sun[3];
    }
    // Taken out before it is added, so calling this again does not put the same light into a setup
    // twice.
    lightSetups[0].RemoveLight(&lights[0]);
    lightSetups[0].RemoveLight(&lights[1]);
    lightSetups[0].AddLight(&lights[0]);
    lightSetups[0].AddLight(&lights[1]);
    // The side setups start as exact copies: 3 and 5 of light 0, 2 and 4 of light 1.
    lights[3] = lights[0];
    lights[5] = lights[0];
    lights[2] = lights[1];
    lights[4] = lights[1];
    lightSetups[1].RemoveLight(&lights[3]);
    lightSetups[1].RemoveLight(&lights[2]);
    lightSetups[1].AddLight(&lights[3]);
    lightSetups[1].AddLight(&lights[2]);
    lightSetups[2].RemoveLight(&lights[5]);
    lightSetups[2].RemoveLight(&lights[4]);
    lightSetups[2].AddLight(&lights[5]);
    lightSetups[2].AddLight(&lights[4]);
    lightingScalars[0] = 1.0f;
    lightingScalars[1] = 0.1f;
    // This also discards fork heights measured by an earlier BuildBody, on which MoveCarWheels
    // depends.
    std::fill(wheelRestHeights, wheelRestHeights + 4, 0.0f);
}

// Dims one side's pair of lights according to the sun's direction across the car. Bikes keep the
// copies made by ApplyWeatherLighting.
void VehicleBase::UpdateSunSideLighting()
{
    if (kind == kKindBike)
        return;
    // Copied afresh on every call; otherwise each update would dim lights that are already dimmed.
    // It also restores full light when sunSideLighting is off.
    lights[3] = lights[0];
    lights[5] = lights[0];
    lights[2] = lights[1];
    lights[4] = lights[1];
    if (!sunSideLighting || !carState)
        return;
    Vec4 sun = gpWeather ? gpWeather->GetWorkingState().GetSunDirection() : Vec4{0, -1, 0, 0};
    Vec4 side = carState->motion.worldTransform.row[0];
    // Only the horizontal directions are compared, so neither the sun's height nor the car's tilt
    // changes which side is dimmed.
    sun.y = 0.0f;
    side.y = 0.0f;
    float f = Dot3(VehicleNormalised(sun), VehicleNormalised(side));
    // With the sun along the car, or straight overhead, neither side is favoured and both keep
    // full light.
    if (f >= -0.01f && f <= 0.01f)
        return;
    // A positive value dims lights 3 and 2, the pair used under the left forks; a negative one
    // dims 5 and 4 on the right.
    RenderLight* mainCopy = f > 0.01f ? &lights[3] : &lights[5];
    RenderLight* interiorCopy = f > 0.01f ? &lights[2] : &lights[4];
    if (f < -0.01f)
        f = -f;
    const float g = (carState->carFlags & CarState::kNoWorldLighting) ? 0.8f : 0.2f;
    // Falls from 1 to the floor g as the sun turns towards the side axis. With g = 0.2 and f = 0.5
    // it is 0.8 * 0.5 + 0.2 = 0.6, and the interior light gets half of that, 0.3. colour1 is not
    // dimmed.
    const float i = (1.0f - g) * (1.0f - f) + g;
    for (Vec4* c : {&mainCopy->colour0, &mainCopy->colour2})
        c->x *= i, c->y *= i, c->z *= i;
    for (Vec4* c : {&interiorCopy->colour0, &interiorCopy->colour2})
        c->x *= i * 0.5f, c->y *= i * 0.5f, c->z *= i * 0.5f;
}

// The effects are stopped only on the change from on to off; while disabled, UpdateLightsAndFade
// does not update them.
void VehicleBase::SetEmittersEnabled(bool enabled)
{
    if (!enabled && emittersEnabled && particleEffects)
        particleEffects->StopAll(false);
    emittersEnabled = enabled;
}

void VehicleBase::SetLightLevel(float level)
{
    lightLevel = level;
    const float a = gVehicleLightingValues.values[7];
    const float b = gVehicleLightingValues.values[1];
    // Level 1 gives just b, and a sets how strongly other levels move away from it. Level 0.5 with
    // a = 0.4 and b = 1 gives 0.8.
    lightingScalars[0] = ((level - 1.0f) * a + 1.0f) * b;
}

// ---- fading

int32_t VehicleBase::GetAlphaRenderScene()
{
    // Without a fade component the vehicle stays in the ordinary scene 43; with one, the fade
    // manager names the scene.
    if (fadeComponent < 0 || !gpMngCarAlpha)
        return 43;
    return gpMngCarAlpha->SetAlphaScene(43, fadeComponent);
}

// Holds a fade component exactly as long as alpha is below 1 and the manager has one to give. The
// materials are marked while it is held, and alpha and the screen rectangle are passed on each
// update.
void VehicleBase::UpdateFade()
{
    MngCarAlpha* manager = gpMngCarAlpha;
    if (!manager)
        return;
    if (alpha >= 1.0f && fadeComponent >= 0) {
        // The marks must go while the component's index is still known and held; after the release
        // it could belong to another vehicle.
        ApplyAlphaComp(fadeComponent, false);
        manager->ReleaseComp(fadeComponent);
        fadeComponent = -1;
    }
    if (alpha < 1.0f && fadeComponent < 0)
        fadeComponent = manager->AcquireComp(this);
    if (fadeComponent >= 0) {
        ApplyAlphaComp(fadeComponent, true);
        CarAlphaComp& comp = manager->GetComp(fadeComponent);
        comp.alpha = alpha;
        // The fraction is cut off: alpha 0.5 gives 127. The colour bits below the top byte are
        // kept.
        const uint32_t byte = uint32_t(int32_t(255.0f * alpha)) & 0xFF;
        auto setAlpha = [byte](RenderInstance* instance) {
            if (instance)
                instance->colour = (instance->colour & 0x00FFFFFFu) | (byte << 24);
        };
        for (RenderInstance* flare : flareInstances)
            setAlpha(flare);
        setAlpha(GetDisplayRenderInstance(kElementShadowPlane));
        ComputeScreenRect(comp.rect);
        // The width and height never reach zero, so they can be divided by.
        comp.rect[2] = std::max(comp.rect[2], 1e-5f);
        comp.rect[3] = std::max(comp.rect[3], 1e-5f);
    }
    // The driver and the passenger fade with their car while they sit in it.
    if (carState) {
        if (EntityDriver* driver = carState->driver)
            driver->fadeAlpha = driver->carState == carState ? alpha : 1.0f;
        if (EntityAvatarPassenger* passenger = carState->passenger)
            passenger->fadeAlpha = passenger->carState == carState ? alpha : 1.0f;
    }
}

// Marks or unmarks all body materials for one fade component, gathering the body's instances first
// if needed. Flares and the shadow plane get an instance flag instead.
void VehicleBase::ApplyAlphaComp(int32_t index, bool on)
{
    MngCarAlpha* manager = gpMngCarAlpha;
    if (!manager)
        return;
    if (!fadeListBuilt)
        CollectFadeNodes();
    for (RenderInstance* instance : fadeList)
        for (uint32_t m = 0; m < instance->GetMaterialCount(); ++m)
            if (Material* material = instance->GetMaterial(m))
                manager->SetAlphaStencil(index, material, on);
    auto mark = [on](RenderInstance* instance) {
        if (!instance)
            return;
        instance->flags = on ? (instance->flags | 0x10u) : (instance->flags & ~0x10u);
    };
    for (RenderInstance* flare : flareInstances)
        mark(flare);
    mark(GetDisplayRenderInstance(kElementShadowPlane));
}

void VehicleBase::CollectFadeNodes()
{
    fadeList.clear();
    if (!IsDisplaySuppressed() && HasElements())
        VehicleWalkSubtree(displayInstances[kElementBody].node, [this](HierarchyNode* node) {
            // Flares are left out, because they fade through their colour's alpha and are
            // submitted separately by SubmitFlares.
            if (node->instance && std::find(flareInstances, flareInstances + kFlareNodes, node->instance) ==
                                      flareInstances + kFlareNodes)
                fadeList.push_back(node->instance);
        });
    // Set even when nothing was found, so a suppressed display is not searched on every update.
    fadeListBuilt = true;
}

// Adds the flares to scene 47 while the vehicle fades; without a component or gathered nodes it
// does nothing.
void VehicleBase::SubmitFlares()
{
    if (fadeComponent < 0 || fadeList.empty() || IsDisplaySuppressed() || !gpMngCarAlpha)
        return;
    if (RenderScene* scene = gpMngCarAlpha->GetScene(47))
        for (RenderInstance* flare : flareInstances)
            if (flare)
                scene->AddInstance(flare);
}

void VehicleBase::ComputeScreenRect(float out[4])
{
    const int32_t scene = GetAlphaRenderScene();
    // Without a usable scene or a valid car motion the rectangle shrinks to almost nothing, though
    // its size stays above zero.
    if (scene == 76 || !carState || !(carState->carFlags & CarState::kMotionValid)) {
        out[0] = out[1] = 0.0f;
        out[2] = out[3] = 1e-5f;
        return;
    }
    // The car's box: its dimensions, standing on the car's frame.
    const Vec4 dim = carState->motion.dimensions;
    const Matrix44& frame = carState->motion.worldTransform;
    Matrix44 box;
    box.row[0] = frame.row[0] * dim.x;
    box.row[1] = frame.row[1] * dim.y;
    box.row[2] = frame.row[2] * dim.z;
    // The box corners run from -0.5 to 0.5, so its centre is raised by half the height to stand on
    // the frame: a height of 1.4 lifts it by 0.7.
    box.row[3] = frame.row[3] + frame.row[1] * (0.5f * dim.y);
    box.row[3].w = 1.0f;
    ComputeBoxScreenRect(box, scene, out);
}

void VehicleBase::ComputeBoxScreenRect(const Matrix44& worldBox, int32_t scene, float out[4])
{
    const Camera* camera = gpMngCarAlpha ? gpMngCarAlpha->GetSceneCamera(scene) : nullptr;
    // With no camera to project through, the rectangle starts as the whole screen.
    if (!camera) {
        out[0] = out[1] = 0.0f;
        out[2] = out[3] = 1.0f;
        GetViewScale(out);
        return;
    }
    // The eight corners of the box, relative to the floating origin, through the scene
    // camera's view and lens.
    Matrix44 box = worldBox;
    box.row[3] = box.row[3] - VehicleOrigin();
    box.row[3].w = 1.0f;
    // The start values tie the rectangle to the screen. A box entirely to the left, with x from
    // -0.8 to -0.3, gives minX = -0.8 and maxX = 0.
    float minX = 1.0f, minY = 1.0f, maxX = 0.0f, maxY = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const Vec4 corner{(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f, 1.0f};
        const Vec4 v = MatrixTransform(MatrixTransform(corner, box), camera->view);
        // The view looks along negative z. The depth is held at the near plane or beyond, because
        // a corner beside or behind the camera would otherwise divide by zero or change sides.
        const float depth = std::max(-v.z, camera->nearPlane > 0.0f ? camera->nearPlane : 0.01f);
        const float tanHalf = camera->tanHalfFov > 0.0f ? camera->tanHalfFov : 1.0f;
        const float aspect = camera->aspect > 0.0f ? camera->aspect : 1.0f;
        // Screen coordinates run from 0 to 1 with y downwards. A point on the view axis gives 0.5,
        // and one at v.x = depth * tanHalf * aspect gives 1, the right edge.
        const float x = 0.5f + 0.5f * v.x / (depth * tanHalf * aspect);
        const float y = 0.5f - 0.5f * v.y / (depth * tanHalf);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    out[0] = minX;
    out[1] = minY;
    out[2] = std::max(0.0f, maxX - minX);
    out[3] = std::max(0.0f, maxY - minY);
    GetViewScale(out);
}

// Ends a fade at once: driver, passenger and car are opaque again and the component goes back to
// the manager.
void VehicleBase::OnCarAlphaReset()
{
    if (carState) {
        if (carState->driver)
            carState->driver->fadeAlpha = 1.0f;
        if (carState->passenger)
            carState->passenger->fadeAlpha = 1.0f;
    }
    // Emptied so that ApplyAlphaComp below gathers the instances from the tree as it is now.
    fadeList.clear();
    fadeListBuilt = false;
    if (fadeComponent >= 0) {
        ApplyAlphaComp(fadeComponent, false);
        if (gpMngCarAlpha)
            gpMngCarAlpha->ReleaseComp(fadeComponent);
        fadeComponent = -1;
    }
    alpha = 1.0f;
}

// ---- helpers of the concrete classes

void VehicleBase::Hide(HierarchyNode* node, bool hidden)
{
    if (!node)
        return;
    if (hidden)
        HierarchyNode::SetFlagsRecursive(node, RenderInstance::kFlagHidden);
    else
        HierarchyNode::ClearFlagsRecursive(node, RenderInstance::kFlagHidden);
}

HierarchyNode* VehicleBase::FindNode(HierarchyNode* root, const char* name)
{
    return root ? HierarchyNode::FindByHashcode(root, ComputeNameKey(name)) : nullptr;
}

// Adds or removes one setup on every instance of the tree. Detaching takes the same root and setup
// that were attached.
void VehicleBase::AttachToTree(HierarchyNode* root, SetupNode* setup, bool attach)
{
    VehicleWalkSubtree(root, [&](HierarchyNode* n) {
        if (!n->instance)
            return;
        if (attach)
            n->instance->AddSetupNode(setup);
        else
            n->instance->RemoveSetupNode(setup);
    });
}

// Works out the wheel poses itself when the car does not supply wheel matrices, and then places
// the vehicle. The car must not be null, as its signal bits are read straight away.
void VehicleBase::MoveCarWheels(CarState* car, float delta)
{
    if (!(car->motion.signalBits & kSignalWheelTransforms)) {
        const uint32_t count = std::min<uint32_t>(uint32_t(car->wheelCount), 4);
        // Picks the wheels whose steering turns the other way: with 4 wheels the mask is 1, so
        // wheels 1 and 3 are mirrored; with 2 wheels it is 0 and none is.
        const uint32_t rightMask = count / 2 > 0 ? count / 2 - 1 : 0;
        for (uint32_t i = 0; i < count; ++i) {
            CarWheelState& wheel = car->wheels[i];
            wheel.displaySpinAngle += LimitedSpinStep(delta, wheel.spinSpeed, spokeCount, Rand15::ForThisThread().Next());
            if (HierarchyNode* disc = GetDisplayNode(kElementDiscs + i)) {
                Matrix44 spin;
                RotateX(spin, wheel.displaySpinAngle);
                // The spin comes before the rest matrix, so the disc turns about its own axle and
                // not about the car's origin.
                disc->local = MatrixMultiply(spin, displayInstances[kElementDiscs + i].matrix);
            }
            Matrix44 carrier;
            RotateY(carrier, (i & rightMask) ? -wheel.steerAngle : wheel.steerAngle);
            // The rest matrix applied next brings in the fork's own height again, so the height
            // measured in BuildBody is taken off here.
            carrier.row[3].y = wheel.suspensionOffset + wheel.mountDrop + 0.5f * car->motion.dimensions.y - wheelRestHeights[i];
            if (HierarchyNode* fork = GetDisplayNode(kElementForks + i))
                fork->local = MatrixMultiply(carrier, displayInstances[kElementForks + i].matrix);
        }
    }
    UpdateWheelDisplays(car);
}

// Takes over the light level measured at the car's wheels and hands both lighting scalars to the
// paint, in entries 0 and 2. Entries 1 and 3 are left as they were.
void VehicleBase::MarkVisibleFrame(float paintValues[4])
{
    if (carState) {
        const float luminance = carState->AverageWheelLighting(&lights[0], &lights[1]);
        // A negative result is not a level, and the last one stays in use.
        if (luminance >= 0.0f)
            SetLightLevel(luminance);
    }
    paintValues[0] = lightingScalars[0];
    paintValues[2] = lightingScalars[1];
    // Marks the lamps for the next UpdateLightsAndFade.
    displayFlags |= kDisplayLampsDirty | kDisplayCockpitReady;
}

// Returns the angle to turn in this step, capped in both directions. With 5 spokes the limit is
// 6.283 / 5 * 0.33 = 0.415, so a wanted step of 1.0 becomes 0.415 plus a random part.
float LimitedSpinStep(float delta, float spinSpeed, float spokeCount, int32_t random)
{
    // A fast wheel must neither seem to stand still nor to turn backwards.
    const float limit = 6.2831855f / spokeCount * 0.33f;
    // At most 32767 * 4.88e-6 = 0.16. For 5 spokes the step then stays below 0.575, under half the
    // spoke spacing of 1.257, beyond which a wheel seems to turn backwards. The variation keeps
    // the picture from repeating.
    const float r = float(random & 0x7FFF) * 4.8829615e-6f;
    float step = delta * spinSpeed;
    if (step > limit)
        step = limit + r;
    else if (step < -limit)
        step = -limit - r;
    return step;
}

// The material lives inside the set's loaded file, so the pointer is good until the set is
// released. A set that is not ready gives null.
Material* VehicleBase::FindMaterial(const VehicleRenderSet& set, const char* name)
{
    if (!set.IsReady())
        return nullptr;
    RenderSection* section = set.materials->FindMaterialSection(ComputeNameKey(name));
    return section ? reinterpret_cast<Material*>(section->Body()) : nullptr;
}

// Looks up each name and stores its node, instance and rest matrix at the same index. A missing
// node leaves an empty element, so the others keep their fixed places.
void VehicleBase::FillElements(HierarchyNode* root, const char* const* names, uint32_t count, const char* sourceFile,
                               unsigned line)
{
    displayInstances.assign(count, VehicleDisplayElement{});
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t key = ComputeNameKey(names[i]);
        HierarchyNode* node = root ? HierarchyNode::FindByHashcode(root, key) : nullptr;
        if (!node) {
            // Every car of a model lacks the same nodes: told once per node name and call site.
            static LogCauseSet reportedNodes;
            if (reportedNodes.First(LogCauseSet::Combine({key, uint64_t(line), ComputeNameKey(sourceFile)})))
                ::LogMessage("[WARN]  %s:%u >> Failed to find node '%s' (hashcode %llu)\n", sourceFile, line, names[i],
                             static_cast<unsigned long long>(key));
            continue;
        }
        displayInstances[i].node = node;
        displayInstances[i].instance = node->instance;
        displayInstances[i].matrix = node->local;
    }
    // The body element is the instantiated root itself, whatever its instance is named: the
    // release gives back exactly the tree that was taken.
    if (root && count > 0) {
        displayInstances[0].node = root;
        displayInstances[0].instance = root->instance;
        displayInstances[0].matrix = root->local;
    }
}

HierarchyNode* VehicleBase::BuildBody(const char* rootName, const char* const* names, uint32_t count,
                                      const char* sourceFile, unsigned line, bool forkHeights)
{
    // The exterior set should be prepared by now: if no tree comes back, the elements stay empty
    // and the display is marked as suppressed.
    HierarchyNode* root = renderSets[kSetExterior].collection3D->InstantiateHierarchy(ComputeNameKey(rootName));
    FillElements(root, names, count, sourceFile, line);
    if (!root) {
        displayFlags |= kDisplaySuppressed;
        return nullptr;
    }
    // The tree is placed with a default matrix before the fork heights are read, so they are those
    // of the model at rest and not of a car somewhere in the world.
    SetTransform(Matrix44{});
    PropagateTransform(root, 0);
    if (forkHeights)
        for (uint32_t i = 0; i < 4; ++i)
            if (RenderInstance* fork = FindDisplayRenderInstance(kElementForks + i))
                wheelRestHeights[i] = fork->world.row[3].y;
    return root;
}

// Gives false only when the exterior set is not ready and its bank is not loaded; the car is then
// dropped. Interior sets are optional and are prepared in a later call if their bank is not there
// yet.
bool VehicleBase::PrepareBankSets(uint32_t sets)
{
    // Chooses whether the sets load from blocks of their own or straight from the bank's images.
    const bool copy = (displayFlags & kDisplayCopyImages) != 0;
    auto bankOf = [this](uint32_t set) -> BankVehicle* { return resourceSlots[set] ? resourceSlots[set]->bank : nullptr; };
    VehicleRenderSet& exterior = renderSets[kSetExterior];
    BankVehicle* exteriorBank = bankOf(kSetExterior);
    if (!exterior.IsReady()) {
        if (!exteriorBank || exteriorBank->GetLoadState() != BankVehicle::kStateLoaded) {
            carState = nullptr;
            return false;
        }
        // A set that cannot be prepared stays unlinked; the build then finds no body.
        exterior.Prepare(exteriorBank, copy);
    }
    for (uint32_t set = kSetInterior; set < sets && set < kRenderSets; ++set) {
        BankVehicle* bank = bankOf(set);
        if (!renderSets[set].IsReady() && bank && bank->GetLoadState() == BankVehicle::kStateLoaded)
            renderSets[set].Prepare(bank, copy);
    }
    // The listening flag keeps repeated calls from registering this display twice for the same
    // car.
    if (gpCarState && carState && !listening) {
        gpCarState->AddEventListener(carState, this, nullptr);
        listening = true;
    }
    if (carState && exteriorBank)
        carState->motion.names[0] = exteriorBank->GetBankName();
    return true;
}

// The listener is registered under carState, so this must run before that pointer is cleared or
// changed.
void VehicleBase::StopListening()
{
    if (listening && gpCarState && carState)
        gpCarState->RemoveEventListener(carState, this);
    listening = false;
}

namespace {

BankVehicle* InteriorBankOf(const VehicleBase& display)
{
    const VehicleBankSlot* slot = display.resourceSlots[VehicleBase::kSetInterior];
    return slot ? slot->bank : nullptr;
}

} // namespace

// Takes an interior slot and starts loading the bank into it. False means that nothing was
// started: the interior is already there, the slot is in use, no slot was free, the vehicle has no
// row, or the load was refused.
bool VehicleBase::LoadInteriorBank()
{
    if (renderSets[kSetInterior].IsReady() || !carState || !gpCarDisplay)
        return false;
    VehicleBankSlot* slot = resourceSlots[kSetInterior];
    const VehicleEntry* entry = GetVehicleRowSource().FindVehicle(uint32_t(carState->carId));
    if (!slot || !slot->IsEmpty() || !entry)
        return false;
    if (!gpCarDisplay->AcquireBankSlot(GSCarDisplay::kSlotInterior, slot))
        return false;
    // Ids from 1500 to 1998, both included, are bikes, and the bank's name is resolved
    // accordingly.
    const bool bike = carState->carId >= 1500 && carState->carId <= 1998;
    // The interior bank is named after the exterior one: CAR01 becomes CAR01_I.
    std::string name = entry->bankName + "_I";
    slot->bank->ResolveName(bike, false, name, kInteriorBankCapacity);
    if (!slot->bank->Load(true, slot->buffer, kInteriorBankCapacity, name.c_str())) {
        // The slot goes back before it is cleared, because its contents tell the display service
        // what is being returned. Cleared, it counts as empty and another attempt is possible.
        gpCarDisplay->ReleaseBankSlot(*slot);
        *slot = VehicleBankSlot{};
        return false;
    }
    return true;
}

// Gives false while the bank is loading, and the caller has to try again later. Otherwise the
// interior is gone afterwards, also when there was none.
bool VehicleBase::ReleaseInteriorBank()
{
    VehicleBankSlot* slot = resourceSlots[kSetInterior];
    if (BankVehicle* bank = slot ? slot->bank : nullptr) {
        if (bank->GetLoadState() == BankVehicle::kStateLoading)
            return false;
        // A bank that is queued but neither loading nor loaded has the engine's resources flushed
        // first, so that no request is pending when it is unloaded.
        if (bank->GetLoadState() != BankVehicle::kStateLoaded && bank->IsQueued() && gpEngineInstance)
            gpEngineInstance->FlushResources(false);
        // Called while the interior's files are still linked, so the concrete class can let go of
        // what it took from them. The set is released next, since it refers to files inside the
        // bank that is unloaded after it.
        OnInteriorReleasing();
        renderSets[kSetInterior].Release();
        bank->Unload();
        if (gpCarDisplay)
            gpCarDisplay->ReleaseBankSlot(*slot);
        *slot = VehicleBankSlot{};
    }
    OnInteriorChanged();
    return true;
}

// True also for a bank that has finished loading but has not yet been made into a render set by
// PrepareBankSets.
bool VehicleBase::IsInteriorLoaded() const
{
    const BankVehicle* bank = InteriorBankOf(*this);
    return renderSets[kSetInterior].IsReady() || (bank && bank->GetLoadState() == BankVehicle::kStateLoaded);
}

// While this is true ReleaseInteriorBank refuses to work.
bool VehicleBase::IsInteriorLoading() const
{
    const BankVehicle* bank = InteriorBankOf(*this);
    return bank && bank->GetLoadState() == BankVehicle::kStateLoading;
}
