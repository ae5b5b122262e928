#pragma once
// The AI debug overlay: the settings of the AI panel's "Debug overlay" section and what they
// draw: a text page of AI statistics, a 3D overlay of the road network, the lights, the
// simulation bubble and the AI vehicles' own shapes, the three controller graphs of the
// debugged vehicle, and the history of the last removed AI vehicles. Also the drawing
// primitives the driving objects' debug shapes use. The program has one, GetAiDebugDraw.

#include "ai/ai_math.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AiPidController;
class AiRoadMap;
struct AiRoad;
class AiVehicle;
class DebugDrawList;
class DebugGraph;

// The overlay keeps its colours with the red byte lowest (0xAABBGGRR); the lists take
// 0xAARRGGBB.
constexpr uint32_t AiDebugColour(uint32_t colour)
{
    return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}
// Segments of a circle of the radius seen from the distance: radius / distance x 150, at least
// 4 and at most the maximum; 4 without a camera (a distance of 0 or less).
int32_t AiDebugSegmentCount(float radius, float distance, int32_t maximum);

// The primitives; colours in the overlay's stored form, frames as 4 x 4 world transforms.
void AiDebugDrawLine(DebugDrawList& list, const AiVec4& a, const AiVec4& b, uint32_t colour);
void AiDebugDrawSphere(DebugDrawList& list, const AiVec4& centre, float radius, uint32_t colour);
void AiDebugDrawCylinder(DebugDrawList& list, const AiVec4& centre, float radius, float height, bool filled,
                         uint32_t colour);
void AiDebugDrawArc(DebugDrawList& list, const AiFrame& transform, float radius, bool spokes, uint32_t colour,
                    float from, float to);
void AiDebugDrawBox(DebugDrawList& list, const AiFrame& transform, uint32_t colour, bool filled);
void AiDebugDrawBall(DebugDrawList& list, const AiVec4& position, float radius, uint32_t colour);
void AiDebugDrawShape(DebugDrawList& list, const AiFrame& transform, uint32_t colour, const AiVec4* vertices,
                      const uint8_t (*faces)[4], int32_t faceCount, bool filled);
// Text at the screen position of a world point (the hook's answer); nothing for an empty text.
void AiDebugDrawText(const char* text, const AiVec4& point, uint32_t colour);

// What the overlay asks of the renderer and the cameras; unset: no camera, no projection.
struct AiDebugDrawHooks {
    // The main view's camera position.
    bool (*cameraPosition)(AiVec4* out) = nullptr;
    // The screen position (pixels) of a world point in front of the camera and inside the view.
    bool (*project)(const AiVec4& point, float* x, float* y) = nullptr;
    // A new, uncreated list (the render core's in the game).
    std::unique_ptr<DebugDrawList> (*makeList)() = nullptr;
    // Hands a list to a render scene for the frame.
    void (*submit)(DebugDrawList& list, int32_t scene) = nullptr;
    // Prints a text at a screen position (unset: the debug text printer).
    void (*printAt)(const char* text, float x, float y, uint32_t argb) = nullptr;
    // Places the free camera at the position looking at the target.
    void (*placeFreeCamera)(const AiVec4& position, const AiVec4& target) = nullptr;
};
extern AiDebugDrawHooks gAiDebugDrawing;

class AiDebugDraw {
public:
    static constexpr int32_t kHistory = 16;
    // The render scenes of the lists: the near 3D scene and the 2D screen overlay.
    static constexpr int32_t kScene3D = 43;
    static constexpr int32_t kScene2D = 74;
    static constexpr int32_t kPageNone = 0, kPageCounts = 1, kPagePathOptim = 2, kPagePolice = 3,
                             kPageTemplates = 4, kPageBubble = 5, kPageNet = 6, kPageRemoved = 7;

    struct Removal {
        char reason[128] = {};
        int32_t carStateSlot = -1;
        uint16_t gameObjectId = 0;
        float lifetime = 0.0f;
    };

    AiDebugDraw() = default;
    ~AiDebugDraw();
    AiDebugDraw(const AiDebugDraw&) = delete;
    AiDebugDraw& operator=(const AiDebugDraw&) = delete;

    // Once a frame: the flush request, the text page, the lists and graphs, then the overlay.
    void Update(float step, float time);
    // The lists for the frame's render scenes.
    void Draw();
    // The panel section's widgets.
    void DrawPanel();
    // The vehicle the page and the graphs follow (null: none), with its speed and steering
    // controllers when it drives with the traffic or the opponent locomotion.
    void SelectVehicle(AiVehicle* vehicle);
    void NextHandmadeJunction();
    // From every removal of a vehicle with a car: the 16 last are kept, oldest first.
    void RecordRemoval(const AiVehicle& vehicle, const char* reason);
    void PrintVehicle(AiVehicle& vehicle);
    bool CreateLists();
    void DestroyLists();
    void CreateBackground();
    void DestroyBackground();

    // The settings.
    bool overlay = false;
    bool roadMap = false;
    bool trafficLights = false;
    bool simBubble = false;
    bool cullingShapes = false;
    float boundBoxWidth = 1000.0f;
    int32_t vehicleState = 0; // 4: the player road frame
    bool junctionIds = false;
    bool entityNames = false;
    bool pidSteerGraph = false, pidSpeedGraph = false, speedGraph = false;
    bool debugPage = false;
    int32_t page = kPageCounts;
    bool flushInstanciation = false;

    AiVehicle* vehicle = nullptr;
    AiPidController* speedSource = nullptr;
    AiPidController* steerSource = nullptr;
    int32_t handmadeCursor = -1;
    uint32_t handmadeJunction = 0;
    int32_t handmadeCount = 0;
    Removal history[kHistory];
    int32_t historyCount = 0;
    std::unique_ptr<DebugDrawList> list3D;     // "AI_DBG"
    std::unique_ptr<DebugDrawList> list2D;     // "AI_DBG_2D"
    std::unique_ptr<DebugDrawList> background; // "AI_DBG_BK"
    // The text of the frame, as printed.
    std::vector<std::string> lines;

private:
    void Print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void PrintPage(float time);
    void PrintBubblePage();
    void SampleGraphs(float step, float time);
    void DrawRoadMap(const AiVec4& low, const AiVec4& high);
    void DrawRoadLabels(const AiRoadMap& map, const AiRoad& road);
    void DrawTrafficLights(const AiVec4& low, const AiVec4& high);
    void DrawSimBubble();
    void DrawCullingShapes();
    void DrawPlayerRoadFrame();
    std::unique_ptr<DebugDrawList> MakeList() const;
    int32_t textColour = 7;
    int32_t textX = 400, textY = 20;
};

// The graphs the overlay draws into "AI_DBG_2D".
DebugGraph& AiPidSpeedGraph();
DebugGraph& AiPidSteerGraph();
DebugGraph& AiSpeedGraph();

AiDebugDraw& GetAiDebugDraw();
