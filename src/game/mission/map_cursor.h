#pragma once
// The cursor of the lobby's map: screen fractions, the target the map camera moves to and the
// world point under it. Directional input drives it in cursor mode (the spot filter's menu
// 16); otherwise it follows the spot manager's selection and the pointer.

#include "core/matrix44.h"

#include <cstdint>

class FlashPlayer;
struct SpotMapItem;

// What one cursor step reads: a map button held, the four directional axes (0..1), whether
// the pointer moved and where it is (screen fractions), and whether an input device exists.
struct MapCursorInput {
    bool mapButtonHeld = false;
    float left = 0.0f, right = 0.0f, up = 0.0f, down = 0.0f;
    bool pointerMoved = false;
    float pointer[2] = {0.5f, 0.5f};
    bool hasDevice = true;
};

// What the cursor asks of the map around it; the defaults reach the spot manager, the map
// camera and viewer, tests answer their own.
class MapCursorWorld {
public:
    virtual ~MapCursorWorld() = default;
    virtual bool MapHidden();
    virtual MapCursorInput ReadInput();
    // The spot manager's map rectangle: x, y, width, height in screen fractions.
    virtual void MapRectangle(float out[4]);
    virtual const SpotMapItem* SelectedSpot();
    // The spot manager keeps the cursor where it is when cursor mode begins.
    virtual bool KeepsCursorInPlace();
    virtual void SelectSpot(const SpotMapItem* spot);
    virtual void SetSelectionFromCursor(bool on);
    virtual void RefreshSpots();
    // The spot (or hovered map item) under a screen point, null when none.
    virtual const SpotMapItem* SpotUnder(float x, float y);
    virtual const SpotMapItem* NearestSpot(const Vec4& point);
    virtual bool ProjectToScreen(const Vec4& point, float& u, float& v);
    virtual Vec4 PickWorldPoint(float u, float v);
    // The map camera (camera kind 3): present, moving, its zoom blend, whether it can start or
    // stop a move, its focus (with the spot manager's) and its input step.
    virtual bool HasMapCamera();
    virtual bool CameraMoving();
    virtual float CameraZoom();
    virtual bool CameraCanStartMove();
    virtual bool CameraCanStopMove();
    virtual void Focus(const Vec4& point);
    virtual void CameraInputStep(FlashPlayer* movie);
    // The map viewer: a focused item, its scroll speed per axis.
    virtual bool ViewerHasFocusedItem();
    virtual void SetViewerScroll(float x, float y);
    // The sprite "/curseur" of the movie at the cursor.
    virtual void PlaceCursorSprite(FlashPlayer* movie, float x, float y);
};
MapCursorWorld& GetMapCursorWorld();
// Null restores the default.
void SetMapCursorWorld(MapCursorWorld* world);

struct MapCursor {
    static constexpr uint8_t kCursorMenu = 16;

    float x = 0.5f, y = 0.5f;
    float targetX = -1.0f, targetY = -1.0f;
    float worldPoint[3] = {};

    static bool InCursorMode();
    void EnterCursorMode();
    void LeaveCursorMode(const SpotMapItem* spot);
    void Update(FlashPlayer* movie, float dt);
    void Select(FlashPlayer* movie);
    void Release(FlashPlayer* movie);
};
