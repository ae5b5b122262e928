#include "support/fake_scene_table.h"

namespace testsupport {

namespace {

// Viewport record and target set of each row, as the render service installs them.
struct FakeSceneRowRecord {
    uint8_t viewport;
    uint8_t targets;
};

FakeSceneRowRecord FakeSceneRecordOf(uint32_t row)
{
    switch (row) {
    case 24: case 26: return {9, uint8_t(row == 24 ? 31 : 32)};
    case 25: case 27: return {10, uint8_t(row == 25 ? 31 : 32)};
    case 28: return {11, 33};
    case 29: return {12, 33};
    case 30: return {12, 34};
    case 33: case 34: return {6, 1};
    case 35: case 38: case 39: case 40: case 41: case 42: case 43: return {13, 1};
    case 36: return {4, 1};
    case 60: return {16, 0};
    case 74: return {19, 2};
    default: return {0, 0};
    }
}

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
        const FakeSceneRowRecord record = FakeSceneRecordOf(row);
        scenes[row] = std::make_unique<RenderScene>();
        scenes[row]->CreateContent(&cameras[row], &viewports[record.viewport], targetSets[record.targets], 0,
                                   "FakeScene");
        scenes[row]->SetEnabled(false);
        access.rows[row] = {scenes[row].get(), &cameras[row], &viewports[record.viewport], targetSets[record.targets]};
    }
    scenes[kSceneEnvMap]->AddSetupNode(&envMapSetup);
    sunLight.kind = 2;
    access.sunLight = &sunLight;
    access.mapFade = &fogVector.x;
    previous = gpRenderManagerAccess;
    gpRenderManagerAccess = &access;
}

FakeSceneTable::~FakeSceneTable()
{
    gpRenderManagerAccess = previous;
}

} // namespace testsupport
