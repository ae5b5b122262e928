// The render service's scene table: the 76 scenes of a frame in draw order, the 24 viewport
// and clear records, the light setups and the cameras the scenes look through, and how each
// scene is installed into the frame graph.
#include "render/gs_render.h"

#include "render/frame_graph.h"

#include <cmath>

namespace {

// The values index the camera array in BuildSceneTable, from k2D at 0 to kHelmet at 9. A new
// camera has to be added at the same position in both.
enum class SceneTableCamera : uint8_t {
    k2D,
    kMain,
    kAvatarFront,
    kAvatarBack,
    kShadow,
    kCockpitShadow,
    kEnvMapBack,
    kEnvMap,
    kReflection,
    kHelmet,
};

// Indexes the setup array in BuildSceneTable in the same way; kNone is 0 and picks its null entry.
enum class SceneTableSetup : uint8_t { kNone, kMain, kBackground, k2D, kAvatarFront, kAvatarBack, kEnvMap };

// One scene described by index numbers, because the service's members have no address at compile
// time. BuildSceneTable turns the numbers into pointers.
struct SceneTableEntry {
    const char* name;
    SceneTableCamera camera;
    // Index into the 24 viewport records, so 23 is the highest allowed.
    uint8_t viewport;
    uint8_t targetSet;
    SceneTableSetup setup;
    uint32_t passMask;
    // The row whose content this one uses. A signed byte reaches 127, enough for 76 rows plus the
    // -1.
    int8_t shareFrom; // row, -1: none
    // So 3 is a perspective scene that runs from the start, 2 an orthographic one that does, 1 a
    // perspective one that waits to be enabled, and 0 an orthographic one that waits.
    uint8_t bits;     // bit 0 perspective, bit 1 enabled from the start
};

// The position is the scene number used by shareFrom, by the row lists below and by
// RenderSceneNumber, so inserting a row means renumbering all of them. For example, row 36 looks
// through the main camera, uses viewport record 4 (which clears depth and stencil) and target set
// 1, draws the content of row 43, and starts disabled. A row named in shareFrom shares from no
// other row itself; keep it so, because a chain would depend on the order in which contents are
// shared.
constexpr SceneTableEntry kSceneTableEntries[GSRender::kNumScenes] = {
    {"NOISE_COMP_S", SceneTableCamera::k2D, 8, 8, SceneTableSetup::kNone, 0x0, -1, 2}, // 0
    {"NOISE_ASS_S", SceneTableCamera::k2D, 8, 10, SceneTableSetup::kNone, 0x0, -1, 2}, // 1
    {"NOISE_COMP_F", SceneTableCamera::k2D, 8, 8, SceneTableSetup::kNone, 0x0, -1, 2}, // 2
    {"NOISE_ASS_F", SceneTableCamera::k2D, 8, 9, SceneTableSetup::kNone, 0x0, -1, 2}, // 3
    {"OCEAN_NMAP", SceneTableCamera::k2D, 8, 11, SceneTableSetup::kNone, 0x0, -1, 2}, // 4
    {"AVT LR FRONT 0", SceneTableCamera::kAvatarFront, 21, 12, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 5
    {"AVT LR FRONT 1", SceneTableCamera::kAvatarFront, 21, 13, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 6
    {"AVT LR FRONT 2", SceneTableCamera::kAvatarFront, 21, 14, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 7
    {"AVT LR FRONT 3", SceneTableCamera::kAvatarFront, 21, 15, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 8
    {"AVT LR FRONT 4", SceneTableCamera::kAvatarFront, 21, 16, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 9
    {"AVT LR FRONT 5", SceneTableCamera::kAvatarFront, 21, 17, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 10
    {"AVT LR FRONT 6", SceneTableCamera::kAvatarFront, 21, 18, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 11
    {"AVT LR FRONT 7", SceneTableCamera::kAvatarFront, 21, 19, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 12
    {"AVT LR FRONT 8", SceneTableCamera::kAvatarFront, 21, 20, SceneTableSetup::kAvatarFront, 0x0, -1, 0}, // 13
    {"AVT LR BACK 0", SceneTableCamera::kAvatarBack, 22, 21, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 14
    {"AVT LR BACK 1", SceneTableCamera::kAvatarBack, 22, 22, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 15
    {"AVT LR BACK 2", SceneTableCamera::kAvatarBack, 22, 23, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 16
    {"AVT LR BACK 3", SceneTableCamera::kAvatarBack, 22, 24, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 17
    {"AVT LR BACK 4", SceneTableCamera::kAvatarBack, 22, 25, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 18
    {"AVT LR BACK 5", SceneTableCamera::kAvatarBack, 22, 26, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 19
    {"AVT LR BACK 6", SceneTableCamera::kAvatarBack, 22, 27, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 20
    {"AVT LR BACK 7", SceneTableCamera::kAvatarBack, 22, 28, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 21
    {"AVT LR BACK 8", SceneTableCamera::kAvatarBack, 22, 29, SceneTableSetup::kAvatarBack, 0x0, -1, 0}, // 22
    {"RT HUD MAP", SceneTableCamera::k2D, 7, 30, SceneTableSetup::kNone, 0x0, -1, 0}, // 23
    {"RT SHADOW CLR", SceneTableCamera::kShadow, 9, 31, SceneTableSetup::kNone, 0x20, -1, 0}, // 24
    {"RT SHADOW", SceneTableCamera::kShadow, 10, 31, SceneTableSetup::kNone, 0x0, -1, 0}, // 25
    {"RT SHADOW COCKPIT CLR", SceneTableCamera::kCockpitShadow, 9, 32, SceneTableSetup::kNone, 0x20, -1, 0}, // 26
    {"RT SHADOW COCKPIT", SceneTableCamera::kCockpitShadow, 10, 32, SceneTableSetup::kNone, 0x0, -1, 0}, // 27
    {"ENVMAP BACK", SceneTableCamera::kEnvMapBack, 11, 33, SceneTableSetup::kBackground, 0x20, 34, 1}, // 28
    {"ENVMAP", SceneTableCamera::kEnvMap, 12, 33, SceneTableSetup::kEnvMap, 0x0, -1, 1}, // 29
    {"ENVMAP MINI", SceneTableCamera::k2D, 12, 34, SceneTableSetup::kNone, 0x0, -1, 0}, // 30
    {"SUN_COMPUTE_EYE_LUM", SceneTableCamera::k2D, 15, 6, SceneTableSetup::kNone, 0x0, -1, 2}, // 31
    {"SUN_COMPUTE_DAZZLE_COEFF", SceneTableCamera::k2D, 15, 7, SceneTableSetup::kNone, 0x0, -1, 2}, // 32
    {"OCCLUSION", SceneTableCamera::kMain, 6, 1, SceneTableSetup::kNone, 0x60, -1, 3}, // 33
    {"BACK", SceneTableCamera::kMain, 6, 1, SceneTableSetup::kBackground, 0x20, -1, 3}, // 34
    {"BACK2D", SceneTableCamera::k2D, 13, 1, SceneTableSetup::kBackground, 0x20, -1, 2}, // 35
    {"PRE_NEAR", SceneTableCamera::kMain, 4, 1, SceneTableSetup::kMain, 0x20, 43, 1}, // 36
    {"CLEAR_ZSTENCIL", SceneTableCamera::kMain, 5, 1, SceneTableSetup::kNone, 0x20, -1, 3}, // 37
    {"REFLECT PRE PASS", SceneTableCamera::kReflection, 13, 1, SceneTableSetup::kMain, 0x29, 39, 1}, // 38
    {"REFLECT", SceneTableCamera::kReflection, 13, 1, SceneTableSetup::kMain, 0x21, -1, 1}, // 39
    {"NEAR_OPAQUE", SceneTableCamera::kMain, 13, 1, SceneTableSetup::kMain, 0x20, 43, 3}, // 40
    {"NEAR_NO_FOG", SceneTableCamera::kMain, 13, 1, SceneTableSetup::kMain, 0x20, -1, 3}, // 41
    {"VEGET PRE PASS", SceneTableCamera::kMain, 13, 1, SceneTableSetup::kMain, 0x28, 43, 3}, // 42
    {"NEAR", SceneTableCamera::kMain, 13, 1, SceneTableSetup::kMain, 0x20, -1, 3}, // 43
    {"NEAR_OPAQ_CA", SceneTableCamera::kMain, 1, 35, SceneTableSetup::kMain, 0x20, 45, 1}, // 44
    {"NEAR_CA", SceneTableCamera::kMain, 0, 35, SceneTableSetup::kMain, 0x0, -1, 1}, // 45
    {"NEAR_COMPO", SceneTableCamera::k2D, 0, 1, SceneTableSetup::kNone, 0x30, -1, 0}, // 46
    {"NEAR_AFTER_CA", SceneTableCamera::kMain, 0, 1, SceneTableSetup::kMain, 0x20, -1, 3}, // 47
    {"SUN", SceneTableCamera::k2D, 0, 1, SceneTableSetup::kNone, 0x20, -1, 2}, // 48
    {"FAKEDOF PP", SceneTableCamera::kMain, 0, 0, SceneTableSetup::kMain, 0x28, 50, 1}, // 49
    {"FAKEDOF", SceneTableCamera::kMain, 0, 0, SceneTableSetup::kMain, 0x20, -1, 1}, // 50
    {"CARPLAYER PP", SceneTableCamera::kMain, 0, 0, SceneTableSetup::kMain, 0x28, 52, 3}, // 51
    {"CARPLAYER", SceneTableCamera::kMain, 0, 0, SceneTableSetup::kMain, 0x0, -1, 3}, // 52
    {"CARPLAYER PP_CA", SceneTableCamera::kMain, 1, 3, SceneTableSetup::kMain, 0x28, 54, 1}, // 53
    {"CARPLAYER_CA", SceneTableCamera::kMain, 0, 3, SceneTableSetup::kMain, 0x0, -1, 1}, // 54
    {"CARCOMPO", SceneTableCamera::k2D, 0, 0, SceneTableSetup::kNone, 0x10, -1, 0}, // 55
    {"OCCLUSION_COCKPIT", SceneTableCamera::kMain, 0, 4, SceneTableSetup::kNone, 0x60, 60, 3}, // 56
    {"SUNMARKER", SceneTableCamera::k2D, 1, 4, SceneTableSetup::kNone, 0x0, -1, 2}, // 57
    {"SUN_COMPUTE_REAL_LUM", SceneTableCamera::k2D, 15, 5, SceneTableSetup::kNone, 0x0, -1, 2}, // 58
    {"PARTICLES", SceneTableCamera::kMain, 0, 0, SceneTableSetup::kMain, 0x30, -1, 3}, // 59
    {"COCKPIT", SceneTableCamera::kMain, 16, 0, SceneTableSetup::kMain, 0x20, -1, 3}, // 60
    {"COCKPIT AVT PP", SceneTableCamera::kMain, 23, 0, SceneTableSetup::kMain, 0x28, 60, 3}, // 61
    {"COCKPIT AVATAR", SceneTableCamera::kMain, 23, 0, SceneTableSetup::kMain, 0x20, 60, 3}, // 62
    {"POST COCKPIT", SceneTableCamera::kMain, 23, 0, SceneTableSetup::kMain, 0x20, -1, 1}, // 63
    {"HELMET", SceneTableCamera::kHelmet, 18, 0, SceneTableSetup::kMain, 0x0, -1, 3}, // 64
    {"COCKPIT CA", SceneTableCamera::kMain, 3, 3, SceneTableSetup::kMain, 0x20, -1, 1}, // 65
    {"COCKPIT AVT PP CA", SceneTableCamera::kMain, 0, 3, SceneTableSetup::kMain, 0x28, 65, 1}, // 66
    {"COCKPIT AVATAR CA", SceneTableCamera::kMain, 0, 3, SceneTableSetup::kMain, 0x20, 65, 1}, // 67
    {"HELMET CA", SceneTableCamera::kHelmet, 0, 3, SceneTableSetup::kMain, 0x0, -1, 1}, // 68
    {"COCKPIT COMPO ", SceneTableCamera::k2D, 0, 0, SceneTableSetup::kNone, 0x10, -1, 0}, // 69
    {"SUN_HALO", SceneTableCamera::k2D, 0, 2, SceneTableSetup::kNone, 0x20, -1, 2}, // 70
    {"SUN_DAZZLE", SceneTableCamera::k2D, 0, 2, SceneTableSetup::kNone, 0x20, -1, 2}, // 71
    {"SpotMap2D", SceneTableCamera::k2D, 19, 2, SceneTableSetup::k2D, 0x20, -1, 2}, // 72
    {"Before2D", SceneTableCamera::k2D, 19, 2, SceneTableSetup::k2D, 0x20, -1, 2}, // 73
    {"2D", SceneTableCamera::k2D, 19, 2, SceneTableSetup::k2D, 0x20, -1, 2}, // 74
    {"After2D", SceneTableCamera::k2D, 20, 2, SceneTableSetup::k2D, 0x20, -1, 2}, // 75
};

// The clear colour (red in the low byte) and clear flags of each viewport record.
struct SceneTableClear {
    // For example 0xFF5E3C1C is red 28, green 60, blue 94 and alpha 255.
    uint32_t colour;
    // The bits add up: 1 colour, 2 depth, 4 stencil, so 6 clears depth and stencil and 7 clears
    // everything. With bit 0 unset the colour beside it is not used for clearing.
    uint32_t flags;
};
// The position is the viewport record number that the scene rows name. Rows 24 and 25 show how
// records work in pairs: both draw into target set 31, the first with record 9, which clears
// everything, the second with record 10, which clears nothing and so keeps what the first left.
constexpr SceneTableClear kSceneTableClears[GSRender::kNumViewports] = {
    {0, 0},          {0xFF000000u, 1}, {0, 7},          {0xFF000000u, 3}, {0xFF000000u, 6}, {0xFF000000u, 2},
    {0xFF000000u, 7}, {0xFF5E3C1Cu, 7}, {0, 0},          {0xFFFFFFFFu, 7}, {0xFFFFFFFFu, 0}, {0xFF2B512Bu, 7},
    {0, 0},          {0xFF0000FFu, 0}, {0x00FF0000u, 0}, {0xFF000000u, 1}, {0, 2},          {0, 0},
    {0, 0},          {0, 6},          {0, 6},          {0xFF7F7F7Fu, 7}, {0xFF7F7F7Fu, 7}, {0, 0},
};

// Gives a group of scenes the same set of buckets. It matters most where scenes share one content,
// since the mask then decides which part of it each scene draws.
struct SceneTableBucketMask {
    // Bit n enables bucket n; IsBucketEnabled takes the bucket number modulo 64.
    uint64_t mask;
    uint8_t rows[6];
    // How many entries of rows are filled. The unused ones are 0, which is a real scene number, so
    // they must not be read.
    uint8_t count;
};
// Rows 40 and 43 share a content, and their masks split buckets 0 to 44 without overlap:
// 0x82000004D55 plus 0x17DFFFFFB2AA is 0x1FFFFFFFFFFF. Rows 60 and 62 are exact complements too,
// row 62 taking buckets 2, 27 and 30 to 33. Moving a bucket therefore means changing both masks,
// or it is enabled twice or not at all. The pre-pass masks overlap the others: row 36 enables just
// bucket 14, which row 40 also has. Rows not listed keep the default mask with every bucket
// enabled.
constexpr SceneTableBucketMask kSceneTableBucketMasks[] = {
    {0x4000ull, {36}, 1},
    {0x82000004D55ull, {33, 56, 40, 44}, 4},
    {0x17DFFFFFB2AAull, {43, 45}, 2},
    {0x1BC0800000ull, {42}, 1},
    {0x3C0000000ull, {38, 49, 51, 53, 66, 61}, 6},
    {0x3C8000004ull, {62, 67}, 2},
    {0xFFFFFFFC37FFFFFBull, {60, 63, 65}, 3},
};

// Rows given the depth range 1 to 100. None of them is in the cockpit list, so the order of the
// two loops does not matter.
constexpr uint8_t kSceneTableFarRows[3] = {48, 70, 57};
// Row 56 comes before the other cockpit rows in the frame but shares the content of row 60, so it
// needs the same depth range as that row.
constexpr uint8_t kSceneTableCockpitRows[10] = {56, 60, 62, 61, 63, 64, 65, 67, 66, 68};
// Rows that start with fog; the others keep fogEnabled at 0 from the scene's own defaults.
constexpr uint8_t kSceneTableFogRows[12] = {36, 40, 43, 42, 59, 51, 52, 44, 45, 47, 53, 54};

// Builds a light of kind 2, which has three colours and a direction. Fields not set here keep the
// defaults of RenderLight.
RenderLight SceneTableDirectional(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& direction)
{
    RenderLight light;
    light.kind = 2;
    light.colour0 = c0;
    light.colour1 = c1;
    light.colour2 = c2;
    light.vector = direction;
    return light;
}

// Builds a light of kind 1, for which just the first colour is set.
RenderLight SceneTableAmbient(const Vec4& colour)
{
    RenderLight light;
    light.kind = 1;
    light.colour0 = colour;
    return light;
}

} // namespace

// Resolves the constant entries into pointers to this service's own scenes, cameras, viewports,
// targets and setups. The service must stay where it is while the table is in use. Run this before
// InstallSceneRows, which walks the finished table.
void GSRender::BuildSceneTable()
{
    // Same order as SceneTableCamera; a swap here would silently give scenes the wrong camera.
    Camera* const cameras[10] = {&camera2D,     &mainCamera,          &avatarFrontCamera, &avatarBackCamera,
                                 &shadowCamera, &cockpitShadowCamera, &envMapBackCamera,  &envMapCamera,
                                 &reflectionCamera, &helmetCamera};
    LightSetupNode* const setups[7] = {nullptr,          &mainSetup,        &backgroundSetup, &setup2D,
                                       &avatarFrontSetup, &avatarBackSetup, &envMapSetup};
    // Emptied first, so building again replaces the rows instead of adding another 76.
    sceneTable.clear();
    sceneTable.reserve(kNumScenes);
    for (uint32_t row = 0; row < kNumScenes; ++row) {
        const SceneTableEntry& entry = kSceneTableEntries[row];
        SceneTableRow out;
        out.scene = &scenes[row];
        out.camera = cameras[uint32_t(entry.camera)];
        out.viewport = &viewports[entry.viewport];
        // Refers to the set rather than to its targets, so a target replaced inside the set
        // reaches the scene without a rebuild.
        out.targets = targetSets[entry.targetSet];
        out.setup = setups[uint32_t(entry.setup)];
        out.passMask = entry.passMask;
        out.shaderSlot = 0;
        out.name = entry.name;
        // The negative test comes first because -1 must not be used as an index. Row 36 gets the
        // address of scene 43, and InstallSceneRows does the sharing later.
        out.shareFrom = entry.shareFrom >= 0 ? &scenes[entry.shareFrom] : nullptr;
        out.bits = entry.bits;
        sceneTable.push_back(out);
    }
}

void GSRender::SetupCamerasAndLights()
{
    // The 2D and main cameras follow the render size, so width and height must be set before this
    // runs.
    camera2D.SetAspectFromSize(float(width), float(height));
    camera2D.SetScreenView();
    mainCamera.SetAspectFromSize(float(width), float(height));
    // Half of pi in radians, which is 90 degrees.
    mainCamera.SetFieldOfView(1.5707964f);
    // A starting pose: the eye is 200 units along z, looks at the origin and has y up. Points
    // carry 1 in the fourth component and directions 0.
    mainCamera.LookAt({0, 0, 200, 1}, {0, 1, 0, 0}, {0, 0, 0, 1});
    // The avatar cameras have a fixed square aspect that does not depend on the render size.
    avatarFrontCamera.SetAspectRatio(1.0f);
    avatarFrontCamera.LookAt({0, 0.85f, 1, 1}, {0, 1, 0, 0}, {0, 0.85f, 0, 1});
    avatarBackCamera.SetAspectRatio(1.0f);
    // Mirrors the front camera: the eye is at z -1 instead of 1, and both look at the same point
    // at height 0.85, so the two views face each other.
    avatarBackCamera.LookAt({0, 0.85f, -1, 1}, {0, 1, 0, 0}, {0, 0.85f, 0, 1});
}

void GSRender::SetupViewports()
{
    for (uint32_t record = 0; record < kNumViewports; ++record) {
        SceneViewport& viewport = viewports[record];
        // Restores the full-target rectangle, clear depth 1 and stencil 0 before the table's
        // colour and flags go in. A rectangle set before this call is lost, so adjust viewports
        // afterwards.
        viewport = SceneViewport();
        viewport.clearColour = kSceneTableClears[record].colour;
        viewport.clearFlags = kSceneTableClears[record].flags;
    }
    // Record 20 keeps the rectangle record 19 has now; later changes of 19 do not reach it.
    viewports[20].x = viewports[19].x;
    viewports[20].y = viewports[19].y;
    viewports[20].width = viewports[19].width;
    viewports[20].height = viewports[19].height;

    const Vec4 white{1, 1, 1, 1};
    const Vec4 none{0, 0, 0, 0};
    // The lights below are built from lightDirection, avatarColours and avatarDirections, so those
    // need their values before this runs.
    backgroundLights[0] = SceneTableDirectional(white, white, white, lightDirection);
    backgroundLights[1] = SceneTableAmbient(white);
    lights2D[0] = SceneTableDirectional({0.8f, 0.8f, 0.8f, 1}, {0.4f, 0.4f, 0.4f, 1}, white, lightDirection);
    lights2D[1] = SceneTableAmbient(white);
    avatarFrontLight = SceneTableDirectional(avatarColours[0], avatarColours[1], none, avatarDirections[0]);
    // The back light uses the second avatar colour twice, where the front light uses the first and
    // then the second.
    avatarBackLight = SceneTableDirectional(avatarColours[1], avatarColours[1], none, avatarDirections[1]);
    // The setups are given the addresses of light members, so the lights must live as long as the
    // setups. The sun light is the same object that the manager access hands out.
    mainSetup.AddLight(&sunLight);
    mainSetup.AddLight(&ambientLight);
    backgroundSetup.AddLight(&backgroundLights[0]);
    backgroundSetup.AddLight(&backgroundLights[1]);
    setup2D.AddLight(&lights2D[0]);
    setup2D.AddLight(&lights2D[1]);
    avatarFrontSetup.AddLight(&avatarFrontLight);
    avatarBackSetup.AddLight(&avatarBackLight);
}

// Puts the table's scenes into the frame graph and then applies the settings that need initialised
// scenes. The first step has to finish for all rows before contents are shared: row 28 shares from
// row 34, which has no content until its own Init, and ShareContent does nothing without one. A
// later Init would also replace a shared content with a new one.
void GSRender::InstallSceneRows()
{
    // 1. Every row in order, so that the frame order is the row order.
    for (const SceneTableRow& row : sceneTable) {
        RenderScene& scene = *row.scene;
        // No scene to share from is passed, so every row first gets a content of its own and keeps
        // its own camera, targets and pass mask. When the third step shares, the unused content is
        // freed as its count falls to 0.
        scene.Init(row.camera, row.viewport, row.targets, row.passMask, row.name, true, nullptr, nullptr);
        // Has to follow Init, which sets the scene to perspective and stores the camera that this
        // call hands to the view.
        scene.SetOrthographic(!(row.bits & SceneTableRow::kPerspective));
        // Rows without a setup pass null here, which AddSetupNode ignores.
        scene.AddSetupNode(row.setup);
        scene.SetShaderSlots(row.shaderSlot, row.shaderSlot);
        // Scenes of the world's cameras receive the lamp and vehicle lights.
        scene.ownLights = row.camera == &mainCamera || row.camera == &reflectionCamera ||
                          row.camera == &envMapBackCamera || row.camera == &envMapCamera;
    }
    // 2. What runs from the start.
    for (const SceneTableRow& row : sceneTable)
        row.scene->SetEnabled((row.bits & SceneTableRow::kEnabledAtStart) != 0);
    // 3. Shared contents.
    for (const SceneTableRow& row : sceneTable)
        if (row.shareFrom)
            row.scene->ShareContent(row.shareFrom);
    // 4. Bucket masks.
    for (const SceneTableBucketMask& entry : kSceneTableBucketMasks)
        for (uint8_t i = 0; i < entry.count; ++i)
            scenes[entry.rows[i]].bucketMask = entry.mask;
    // 5. Depth ranges of the sun and cockpit rows.
    for (uint8_t row : kSceneTableFarRows)
        scenes[row].view.SetDepthRange(1.0f, 100.0f);
    // Things around the eye need a near plane much closer than the sun rows have, 0.1 instead of
    // 1, and a far plane of 3 keeps the range short.
    for (uint8_t row : kSceneTableCockpitRows)
        scenes[row].view.SetDepthRange(0.1f, 3.0f);
    // 6. The avatar pictures' orthographic views.
    for (uint32_t row = 5; row <= 22; ++row)
        scenes[row].view.SetOrthoSize(0.6f, 1.8f);
    // 7. The installation's fog; the weather rewrites most of it.
    for (uint8_t row : kSceneTableFogRows) {
        RenderScene& scene = scenes[row];
        scene.fogEnabled = 3;
        // The colour is written as bytes scaled to the range 0 to 1: 100, 147 and 201 become about
        // 0.39, 0.58 and 0.79.
        scene.fogColour[0] = 100.0f / 255.0f;
        scene.fogColour[1] = 147.0f / 255.0f;
        scene.fogColour[2] = 201.0f / 255.0f;
        scene.fogStart = 0.0f;
        scene.fogEnd = 12500.0f;
        scene.fogAmount = 1.0f;
    }
}
