#pragma once
// The challenge editor's managers and lists: the map cursor with its screen-edge scrolling,
// the preview of the point about to be placed, the drawing of the cursor and markers, the
// list of challenge files and the parameter list's pages.

#include "flash/entities/flash_list.h"
#include "game/mng_trac_road.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/game_parameter.h"
#include "game_system.h"
#include "render/camera/camera.h"
#include "render/render_scene.h"
#include "render/setup_node.h"

#include <cstdint>
#include <memory>

class GMInstantChallenge;

// The cursor's edges with their hysteresis: a flag sets inside 0.05 of the edge (plus the
// edit zone's margin) and holds until 0.1.
struct CursorEdges {
    uint8_t left = 0, right = 0, top = 0, bottom = 0;
    void Update(float x, float y, const float (&margins)[4]);
};

// What moves the cursor in a frame: the pointer binding with the normalised mouse position,
// or the four cursor actions (left, right, up, down) read in [0.3, 0.7].
struct CursorInput {
    bool pointerActive = false;
    float mouseX = 0.0f, mouseY = 0.0f;
    float actions[4] = {};
};

class MngCursor : public Manager {
public:
    static constexpr float kActionSpeed = 0.6f;

    MngCursor();
    ~MngCursor() override;
    const char* GetName() const override { return "Cursor"; }
    void Start() override;
    // While the editor's cursor is active and its pause closed, the cursor actions move it.
    void Update(float delta, float time) override;
    // The pointer binding with the mouse position while the mouse is in use, and the four
    // cursor actions of the first action set (left, right, up, down) in [0.3, 0.7].
    static CursorInput ReadInput();
    // One frame of the cursor for the mode: moved by the input; the map viewer's edge axes
    // come only from the actions.
    void Step(float dt, const CursorInput& input, class MngMapViewer& viewer);

    // One frame of movement (nothing while frozen); true while the cursor moves. The map
    // viewer's edge axes are set only by the actions.
    bool MoveCursor(float dt, const CursorInput& input);

    // Left, right and the two vertical pan requests the map camera steering reads; no control
    // is bound to them.
    int8_t panKeys[4] = {};
    float x = 0.5f, y = 0.5f;
    float margins[4] = {}; // left, top, right, bottom
    CursorEdges edges;
    float edgeAxes[2] = {};
    uint8_t frozen = 0;
    uint8_t moving = 0;
    uint8_t reproject = 0;
};
extern MngCursor* gpMngCursor;

class MngPreview : public Manager {
public:
    MngPreview();
    ~MngPreview() override;
    const char* GetName() const override { return "Preview"; }
    // The preview's scene "GMEPreview" with its camera, viewport and white light, switched off
    // until shown.
    bool Init(EngineInstance* engineInstance) override;
    // The shown template draws itself into the preview's scene.
    void Draw() override;
    void Release() override;
    // The bounding sphere (centre, radius) of a scene file's instances; false when it has none.
    static bool SceneSphere(const class Render3DD* sceneFile, float (&sphere)[4]);

    // "%d %d %d" of a text longer than 5 characters into opaque RGBA; false otherwise.
    static bool ParseBackground(const char* text, uint8_t (&rgba)[4]);
    // Reads the movie's "/:ViewportBG" once it is long enough.
    void ReadBackground(class FlashPlayer* movie);
    void Hide();
    void Show();
    // The template the preview shows next (null: none); the movie's "/:PointType" names it.
    void SetEntity(const class Entity* templateEntity, class FlashPlayer* movie);
    // The orbit about the shown template: framed once per template, half a turn a second at
    // about 26.6 degrees of elevation.
    void Update(float delta, float time) override;
    const class Entity* entity = nullptr;
    const class Entity* pendingEntity = nullptr;
    uint8_t framingNeeded = 1;
    float distance = 10.0f;
    float angle = 0.0f;
    float target[4] = {0, 0, 0, 1};
    float cameraPosition[4] = {0, 0, 0, 1};

    float viewport[4] = {0.0f, 0.0f, 0.2f, 1.0f};
    uint8_t background[4] = {0, 0, 0, 255};
    uint8_t colourRead = 0;
    uint8_t hidden = 1;

    CameraGame camera;
    RenderScene scene;
    SceneViewport sceneViewport;
    RenderLight light;
    LightSetupNode lightNode;
    bool sceneLive = false;
};

class MngGMEFlshI : public Manager {
public:
    explicit MngGMEFlshI(GMInstantChallenge* mode) : owner(mode) {}
    const char* GetName() const override { return "GMEFlshI"; }
    // The post-update: the owner's cursor and markers.
    void Draw() override;
    GMInstantChallenge* owner;
};

// The route tracer over the editor's route table: record i, the point count, the loop and its
// start from the mode's description; it traces while the challenge has a race HUD.
class MngTracRoadGME : public MngTracRoad {
public:
    explicit MngTracRoadGME(GMInstantChallenge* mode) : owner(mode) {}
    TracRoadCheckpoint* GetCheckpoint(int32_t index) override;
    void SetCheckpointCount(int32_t) override {}
    bool IsActive() override;
    int32_t GetCheckpointCount() override;
    bool IsLapRace() override;
    int32_t GetLapStartCheckpoint() override;
    GMInstantChallenge* owner;
};

class FlashListGMEChallenges : public FlashList {
public:
    explicit FlashListGMEChallenges(GMInstantChallenge* mode);
    int32_t getListLength() override { return catalogue ? catalogue->count : 0; }
    // The movie's "loch" messages; the rest of the message is the list's own.
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    // The files of the save context "IGE" read again, the editor's info cleared, then shown.
    void Open() override;
    void Close() override;
    // Sorted by the column, ascending while bit 0 of the flags is set.
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;
    void ShowInfo(int32_t row);
    const EditorFileEntry* Entry(int32_t row) const;

    GMInstantChallenge* owner;
    std::unique_ptr<EditorFileCatalogue> catalogue;
};

class FlashListGMEParameters : public FlashListParameters {
public:
    explicit FlashListGMEParameters(GMInstantChallenge* mode) : owner(mode) {}
    // The page of a "/:WhatPara" code (its first 4 characters) and whether it has an extra line.
    static int32_t PageOf(const char* code, int32_t* extraLines);
    // The movie's "para" messages.
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    void ReadPage();
    int32_t getListLength() override;
    GameParameter* GetParameter(int32_t row) override;
    const char* ToggleCheckBox(FlashListParameter* parameter, int32_t& state) override;
    void OnValueChanged() override;

    GMInstantChallenge* owner;
    int32_t page = 0;
    int32_t extraLines = 0;
};

// A movie rectangle in stage pixels as screen fractions; on a wide screen the height takes
// the 4:3 stage's bands into account.
struct ScreenRectangle {
    float x = 0, y = 0, width = 0, height = 0;
};
ScreenRectangle StageToScreen(float x, float y, float width, float height, int32_t stageWidthPixels,
                              int32_t stageHeightPixels, bool wideScreen);
