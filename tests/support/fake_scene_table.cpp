/*
 * Builds a full scene table in memory and installs it as the global render access for the object's
 * lifetime. The constructor fills the viewport records, creates one scene per table row from the
 * camera, viewport and target set the row names, then links shared contents and publishes the
 * table. The destructor puts the previous access back, so nested tables must be destroyed in
 * reverse order of creation.
 */
#include "support/fake_scene_table.h"

namespace testsupport {

namespace {

// Camera, viewport record, target set and the row whose content is shared (-1: its own) of
// each row, as the render service's table has them; the camera numbers are 0 the 2D camera,
// 1 the main one, 2 and 3 the avatar cameras, 4 and 5 the exterior and cockpit shadow
// cameras, 6 and 7 the environment map's, 8 reflection and 9 the helmet.
struct FakeSceneRowRecord {
    // These three index the arrays of 10 cameras, 24 viewports and 36 target sets unchecked, so a
    // new row must stay below those sizes.
    uint8_t camera;
    uint8_t viewport;
    uint8_t targets;
    int8_t shareFrom;
};

constexpr FakeSceneRowRecord kFakeSceneRows[kRenderSceneCount] = {
    {0, 8, 8, -1}, {0, 8, 10, -1}, {0, 8, 8, -1}, {0, 8, 9, -1}, {0, 8, 11, -1}, {2, 21, 12, -1},
    {2, 21, 13, -1}, {2, 21, 14, -1}, {2, 21, 15, -1}, {2, 21, 16, -1}, {2, 21, 17, -1}, {2, 21, 18, -1},
    {2, 21, 19, -1}, {2, 21, 20, -1}, {3, 22, 21, -1}, {3, 22, 22, -1}, {3, 22, 23, -1}, {3, 22, 24, -1},
    {3, 22, 25, -1}, {3, 22, 26, -1}, {3, 22, 27, -1}, {3, 22, 28, -1}, {3, 22, 29, -1}, {0, 7, 30, -1},
    {4, 9, 31, -1}, {4, 10, 31, -1}, {5, 9, 32, -1}, {5, 10, 32, -1}, {6, 11, 33, 34}, {7, 12, 33, -1},
    {0, 12, 34, -1}, {0, 15, 6, -1}, {0, 15, 7, -1}, {1, 6, 1, -1}, {1, 6, 1, -1}, {0, 13, 1, -1},
    {1, 4, 1, 43}, {1, 5, 1, -1}, {8, 13, 1, 39}, {8, 13, 1, -1}, {1, 13, 1, 43}, {1, 13, 1, -1},
    {1, 13, 1, 43}, {1, 13, 1, -1}, {1, 1, 35, 45}, {1, 0, 35, -1}, {0, 0, 1, -1}, {1, 0, 1, -1},
    {0, 0, 1, -1}, {1, 0, 0, 50}, {1, 0, 0, -1}, {1, 0, 0, 52}, {1, 0, 0, -1}, {1, 1, 3, 54},
    {1, 0, 3, -1}, {0, 0, 0, -1}, {1, 0, 4, 60}, {0, 1, 4, -1}, {0, 15, 5, -1}, {1, 0, 0, -1},
    {1, 16, 0, -1}, {1, 23, 0, 60}, {1, 23, 0, 60}, {1, 23, 0, -1}, {9, 18, 0, -1}, {1, 3, 3, -1},
    {1, 0, 3, 65}, {1, 0, 3, 65}, {9, 0, 3, -1}, {0, 0, 0, -1}, {0, 0, 2, -1}, {0, 0, 2, -1},
    {0, 19, 2, -1}, {0, 19, 2, -1}, {0, 19, 2, -1}, {0, 20, 2, -1},
};

} // namespace

FakeSceneTable::FakeSceneTable()
{
    const uint32_t clears[24][2] = {
        {0, 0}, {0xFF000000u, 1}, {0, 7}, {0xFF000000u, 3}, {0xFF000000u, 6}, {0xFF000000u, 2},
        {0xFF000000u, 7}, {0xFF5E3C1Cu, 7}, {0, 0}, {0xFFFFFFFFu, 7}, {0xFFFFFFFFu, 0}, {0xFF2B512Bu, 7},
        {0, 0}, {0xFF0000FFu, 0}, {0x00FF0000u, 0}, {0xFF000000u, 1}, {0, 2}, {0, 0}, {0, 0}, {0, 6},
        {0, 6}, {0xFF7F7F7Fu, 7}, {0xFF7F7F7Fu, 7}, {0, 0}};
    for (uint32_t i = 0; i < 24; ++i) {
        viewports[i].clearColour = clears[i][0];
        viewports[i].clearFlags = clears[i][1];
    }
    for (uint32_t row = 0; row < kRenderSceneCount; ++row) {
        // Row 5, {2, 21, 12, -1}, gets camera 2, target set 12 and viewport 21, whose clear record
        // is 0xFF7F7F7F with flags 7.
        const FakeSceneRowRecord& record = kFakeSceneRows[row];
        Camera* camera = &cameras[record.camera];
        scenes[row] = std::make_unique<RenderScene>();
        scenes[row]->CreateContent(camera, &viewports[record.viewport], targetSets[record.targets], 0, "FakeScene");
        scenes[row]->SetEnabled(false);
        access.rows[row] = {scenes[row].get(), camera, &viewports[record.viewport], targetSets[record.targets]};
    }
    // Needs its own pass, since a row may share from a later one: row 28 takes row 34's content,
    // whose pointer would still be null during the first loop.
    for (uint32_t row = 0; row < kRenderSceneCount; ++row)
        if (kFakeSceneRows[row].shareFrom >= 0)
            scenes[row]->ShareContent(scenes[uint32_t(kFakeSceneRows[row].shareFrom)].get());
    scenes[kSceneEnvMap]->AddSetupNode(&envMapSetup);
    sunLight.kind = 2;
    access.sunLight = &sunLight;
    // Points into the public fogVector, so a test changes the fade by writing its x, which starts
    // at 1.
    access.mapFade = &fogVector.x;
    previous = gpRenderManagerAccess;
    gpRenderManagerAccess = &access;
}

FakeSceneTable::~FakeSceneTable()
{
    // Runs before the members are destroyed, while the scenes and cameras the table points to
    // still exist.
    gpRenderManagerAccess = previous;
}

} // namespace testsupport
