/*
 * Draws the AI's debug overlay: shapes in the world, graphs, and pages of text about roads,
 * lights, vehicles and spawning. Update rebuilds the output: it prints the chosen page, creates or
 * destroys the draw lists to follow the overlay switch, samples the graphs and fills the lists.
 * Draw then hands the lists to the submit hook, so it has to run after Update. The panel sets
 * switches that the next Update reads. The three graphs are file globals that borrow the 2D list,
 * which ties their set-up and clearing to that list's life.
 */
#include "ai/ai_debug_draw.h"

#include "ai/ai_config.h"
#include "ai/ai_debug_lines.h"
#include "ai/ai_pid_controller.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_veh_bhv_traffic.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "debug/debug_draw_list.h"
#include "debug/debug_graph.h"
#include "debug/debug_text_printer.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/vehicle_resources.h"
#include "gs_timer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Hooks through which the overlay makes lists, finds the camera, projects and prints text, and
// submits. Each may be left unset: the code tests a hook before calling it and either falls back
// or draws nothing.
AiDebugDrawHooks gAiDebugDrawing;

namespace {
constexpr float kDebugPi = 3.14159265f;
constexpr uint32_t kDebugLines = 2;     // kDebugPrimitiveLines
constexpr uint32_t kDebugLineStrip = 3; // a closed outline is drawn as a strip of lines
constexpr uint32_t kDebugTriStrip = 5;

// CreateLists points the graphs at list2D with a raw pointer and DestroyLists takes it away again.
// They own no list, so they must not be drawn outside that span.
DebugGraph gAiPidSpeedGraph;
DebugGraph gAiPidSteerGraph;
DebugGraph gAiSpeedGraph;

// One curve's label and colour. The colour is packed as 0xAARRGGBB and is split into bytes by
// DebugInitGraph.
struct DebugGraphTrace {
    const char* name;
    uint32_t argb;
};
// The position in the table is the trace number that SampleGraphs passes to DebugSample, so
// reordering the rows means changing the calls there too.
constexpr DebugGraphTrace kPidTraces[5] = {{"Proport. Error", 0xFFFF0000u},
                                           {"Output", 0xFF00FF00u},
                                           {"External Output", 0xFF0000FFu},
                                           {"Current Val", 0xFFFF00FFu},
                                           {"Wanted Val", 0xFF008080u}};
// Same rule as the PID table: row 0 is the allowed speed, row 1 the current one, row 2 the target.
constexpr DebugGraphTrace kSpeedTraces[3] = {
    {"Spd Max", 0x80FF0000u}, {"Spd Cur", 0xFF00FF00u}, {"Spd Asked", 0x800000FFu}};

// The overlay's camera, else the pool's (the world's active camera).
bool DebugCamera(AiVec4* out)
{
    // Once the overlay's own hook is set its answer is final: if it returns false, the pool's hook
    // is not tried.
    if (gAiDebugDrawing.cameraPosition)
        return gAiDebugDrawing.cameraPosition(out);
    return gAiPoolWorldHooks.cameraPosition && gAiPoolWorldHooks.cameraPosition(out);
}

// Without a camera the distance is 0, which AiDebugSegmentCount turns into its coarse four
// segments.
float DebugCameraDistance(const AiVec4& centre)
{
    AiVec4 camera;
    if (!DebugCamera(&camera))
        return 0.0f;
    return AiDistance3(camera, centre);
}

// The letter of an arriving lane by the turns it allows.
char DebugLaneLetter(uint8_t use)
{
    // Bit 1 is left, bit 2 straight and bit 4 right. Lower case marks straight combined with one
    // turn: 3 is left and straight, 6 is right and straight. The two remaining mixes, 5 and 7,
    // print M. Higher bits are masked off.
    switch (use & 7u) {
    case 0: return 'A';
    case 1: return 'L';
    case 2: return 'S';
    case 4: return 'R';
    case 3: return 'l';
    case 6: return 'r';
    default: return 'M';
    }
}

void DebugBegin(DebugDrawList& list, uint32_t type, uint32_t count, uint32_t colour)
{
    list.SetColor(0, AiDebugColour(colour));
    list.Begin(type, count);
}

// Takes a local point to world space: rows 0 to 2 of the frame are the local x, y and z axes, row
// 3 is the origin. Axis lengths are kept, so a frame with scaled rows also scales the shape.
AiVec4 DebugAt(const AiFrame& f, float x, float y, float z)
{
    return AiPoint(f.row[3].x + x * f.row[0].x + y * f.row[1].x + z * f.row[2].x,
                   f.row[3].y + x * f.row[0].y + y * f.row[1].y + z * f.row[2].y,
                   f.row[3].z + x * f.row[0].z + y * f.row[1].z + z * f.row[2].z);
}

// Horizontal ring, lifted by height above the centre. It emits n + 1 vertices because a line strip
// does not close by itself: the last one, at a full turn, lands on the first. n divides the angle
// and must be positive.
void DebugCircle(DebugDrawList& list, const AiVec4& centre, float radius, float height, int32_t n, uint32_t colour)
{
    DebugBegin(list, kDebugLineStrip, uint32_t(n + 1), colour);
    for (int32_t i = 0; i <= n; ++i) {
        const float a = 2.0f * kDebugPi * float(i) / float(n);
        list.Vertex(centre.x + radius * std::cos(a), centre.y + height, centre.z + radius * std::sin(a));
    }
    list.End();
}

// Tests x and z only, edges included. Height is ignored, which is why callers can leave y at 0 in
// the corners.
bool DebugInBox(const AiVec4& p, const AiVec4& low, const AiVec4& high)
{
    return p.x >= low.x && p.x <= high.x && p.z >= low.z && p.z <= high.z;
}

// hideLast picks one of two layouts. When true, each curve scales itself and curves 3 and up start
// hidden, which for the PID graphs leaves out the current and wanted values. When false, the
// curves share one range and are all visible, so the three speeds can be compared directly.
void DebugInitGraph(DebugGraph& graph, DebugDrawList* list, const DebugGraphTrace* traces, int32_t count, float min,
                    float max, int32_t samples, float y0, float y1, bool hideLast)
{
    graph.Init(count, list, min, max, samples, 20.0f);
    for (int32_t i = 0; i < count && size_t(i) < graph.curves.size(); ++i) {
        DebugCurve& curve = graph.curves[size_t(i)];
        curve.SetName(traces[i].name);
        // For example 0x80FF0000 becomes red 255, green 0, blue 0 and alpha 128.
        const uint32_t c = traces[i].argb;
        curve.colour[0] = uint8_t(c >> 16), curve.colour[1] = uint8_t(c >> 8);
        curve.colour[2] = uint8_t(c), curve.colour[3] = uint8_t(c >> 24);
        curve.autoRange = hideLast;
        curve.visible = !(hideLast && i >= 3);
    }
    graph.commonRange = !hideLast;
    graph.showNames = graph.showRangeLabels = true;
    graph.x0 = 0.0f, graph.y0 = y0, graph.x1 = 1.0f, graph.y1 = y1;
}

void DebugSample(DebugGraph& graph, int32_t trace, float time, float value)
{
    // Drops samples for a curve the graph does not have, as before its Init. The cast turns a
    // negative trace into a huge index, so one comparison covers both ends.
    if (size_t(trace) < graph.curves.size())
        graph.curves[size_t(trace)].AddPoint(time, value);
}
} // namespace

DebugGraph& AiPidSpeedGraph() { return gAiPidSpeedGraph; }
DebugGraph& AiPidSteerGraph() { return gAiPidSteerGraph; }
DebugGraph& AiSpeedGraph() { return gAiSpeedGraph; }

AiDebugDraw& GetAiDebugDraw()
{
    // Built on the first call. Its destructor clears the file's graphs, so they have to outlive
    // it; that holds when the first call comes after they are constructed, since statics are
    // destroyed in reverse order.
    static AiDebugDraw overlay;
    return overlay;
}

// ---- primitives

int32_t AiDebugSegmentCount(float radius, float distance, int32_t maximum)
{
    if (distance <= 0.0f)
        return 4;
    // Segments follow the apparent size, radius over distance. A radius of 10 seen from 200 gives
    // 7.5, cut to 7; from 50 it gives 30, which a maximum of 12 caps to 12.
    const float n = radius / distance * 150.0f;
    if (n <= 3.0f)
        return 4;
    return n > float(maximum) ? maximum : int32_t(n);
}

void AiDebugDrawLine(DebugDrawList& list, const AiVec4& a, const AiVec4& b, uint32_t colour)
{
    DebugBegin(list, kDebugLines, 2, colour);
    list.Vertex(a.x, a.y, a.z);
    list.Vertex(b.x, b.y, b.z);
    list.End();
}

// Wire sphere of n - 1 parallels and n meridians, with n taken from the camera distance. At the
// cap of 12 that is 23 strips of 13 vertices, so many near spheres fill the list quickly.
void AiDebugDrawSphere(DebugDrawList& list, const AiVec4& centre, float radius, uint32_t colour)
{
    const int32_t n = AiDebugSegmentCount(radius, DebugCameraDistance(centre), 12);
    // Parallels, then meridians.
    for (int32_t p = 1; p < n; ++p) {
        // Latitudes run from -90 to 90 degrees. The loop leaves out p = 0 and p = n because the
        // rings there would shrink to a point at the poles. With n = 12, p = 6 is the equator.
        const float lat = kDebugPi * (float(p) / float(n) - 0.5f);
        DebugCircle(list, AiPoint(centre.x, centre.y, centre.z), radius * std::cos(lat), radius * std::sin(lat), n,
                    colour);
    }
    for (int32_t m = 0; m < n; ++m) {
        const float lon = 2.0f * kDebugPi * float(m) / float(n);
        DebugBegin(list, kDebugLineStrip, uint32_t(n + 1), colour);
        // Each meridian is a half circle from the south pole to the north, so it spans pi rather
        // than a full turn and n of them go round the sphere.
        for (int32_t i = 0; i <= n; ++i) {
            const float lat = kDebugPi * (float(i) / float(n) - 0.5f);
            list.Vertex(centre.x + radius * std::cos(lat) * std::cos(lon), centre.y + radius * std::sin(lat),
                        centre.z + radius * std::cos(lat) * std::sin(lon));
        }
        list.End();
    }
}

// The centre is that of the bottom disc, and the body rises from it by height.
void AiDebugDrawCylinder(DebugDrawList& list, const AiVec4& centre, float radius, float height, bool filled,
                         uint32_t colour)
{
    const int32_t n = AiDebugSegmentCount(radius, DebugCameraDistance(centre), 24);
    // The filled form draws upright panels from the axis out to the rim, like the vanes of a
    // paddle wheel, not the outer wall or the caps.
    if (filled) {
        for (int32_t i = 0; i < n; ++i) {
            const float a = 2.0f * kDebugPi * float(i) / float(n);
            const float x = centre.x + radius * std::cos(a), z = centre.z + radius * std::sin(a);
            DebugBegin(list, kDebugTriStrip, 4, colour);
            list.Vertex(centre.x, centre.y, centre.z);
            list.Vertex(centre.x, centre.y + height, centre.z);
            list.Vertex(x, centre.y, z);
            list.Vertex(x, centre.y + height, z);
            list.End();
        }
        return;
    }
    // The wire form is a bottom ring, a top ring and n uprights. The uprights use the same angles
    // as the rings, so they meet their vertices.
    DebugCircle(list, centre, radius, 0.0f, n, colour);
    DebugCircle(list, centre, radius, height, n, colour);
    for (int32_t i = 0; i < n; ++i) {
        const float a = 2.0f * kDebugPi * float(i) / float(n);
        const AiVec4 bottom = AiPoint(centre.x + radius * std::cos(a), centre.y, centre.z + radius * std::sin(a));
        AiDebugDrawLine(list, bottom, AiPoint(bottom.x, bottom.y + height, bottom.z), colour);
    }
}

// Angles are in radians in the frame's local xz plane, measured from its z axis towards its x
// axis: 0 lies along row 2 and pi / 2 along row 0.
void AiDebugDrawArc(DebugDrawList& list, const AiFrame& transform, float radius, bool spokes, uint32_t colour,
                    float from, float to)
{
    const AiVec4 centre = transform.row[3];
    const int32_t n = AiDebugSegmentCount(radius, DebugCameraDistance(centre), 24);
    AiVec4 previous = DebugAt(transform, radius * std::sin(from), 0.0f, radius * std::cos(from));
    for (int32_t i = 1; i <= n; ++i) {
        const float a = from + (to - from) * float(i) / float(n);
        const AiVec4 next = DebugAt(transform, radius * std::sin(a), 0.0f, radius * std::cos(a));
        AiDebugDrawLine(list, previous, next, colour);
        // A spoke goes to the end of each step, so the starting edge gets none. Arcs laid end to
        // end still show it, as the spoke of the arc before.
        if (spokes)
            AiDebugDrawLine(list, centre, next, colour);
        previous = next;
    }
}

// Faces list four vertex indices in order around the edge. Vertices are local and are placed by
// the transform one at a time, so the arrays can be shared between shapes and are not modified.
void AiDebugDrawShape(DebugDrawList& list, const AiFrame& transform, uint32_t colour, const AiVec4* vertices,
                      const uint8_t (*faces)[4], int32_t faceCount, bool filled)
{
    for (int32_t f = 0; f < faceCount; ++f) {
        const uint8_t* face = faces[f];
        if (filled) {
            DebugBegin(list, kDebugTriStrip, 4, colour);
            // A triangle strip zigzags across the quad, so the last two corners are swapped: 0, 1,
            // 3 and then 1, 3, 2 cover it. Plain edge order would leave a gap and an overlap.
            for (int32_t i : {0, 1, 3, 2}) {
                const AiVec4 p = DebugAt(transform, vertices[face[i]].x, vertices[face[i]].y, vertices[face[i]].z);
                list.Vertex(p.x, p.y, p.z);
            }
        } else {
            DebugBegin(list, kDebugLineStrip, 5, colour);
            // Corner 0 is repeated to close the outline, which makes five vertices for four
            // corners.
            for (int32_t i : {0, 1, 2, 3, 0}) {
                const AiVec4 p = DebugAt(transform, vertices[face[i]].x, vertices[face[i]].y, vertices[face[i]].z);
                list.Vertex(p.x, p.y, p.z);
            }
        }
        list.End();
    }
}

// Unit cube centred on the origin. The box's size comes from the lengths of the transform's rows,
// and its middle sits at row 3, not its base.
void AiDebugDrawBox(DebugDrawList& list, const AiFrame& transform, uint32_t colour, bool filled)
{
    static const AiVec4 kCorners[8] = {
        {-0.5f, -0.5f, -0.5f, 1}, {0.5f, -0.5f, -0.5f, 1}, {0.5f, 0.5f, -0.5f, 1}, {-0.5f, 0.5f, -0.5f, 1},
        {-0.5f, -0.5f, 0.5f, 1},  {0.5f, -0.5f, 0.5f, 1},  {0.5f, 0.5f, 0.5f, 1},  {-0.5f, 0.5f, 0.5f, 1}};
    static const uint8_t kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                         {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    AiDebugDrawShape(list, transform, colour, kCorners, kFaces, 6, filled);
}

void AiDebugDrawBall(DebugDrawList& list, const AiVec4& position, float radius, uint32_t colour)
{
    // The poles (0 north, 19 south) and three rings of six at 45 degrees north, the equator and
    // 45 degrees south.
    AiVec4 v[20];
    v[0] = AiPoint(0.0f, radius, 0.0f);
    v[19] = AiPoint(0.0f, -radius, 0.0f);
    const float lat[3] = {kDebugPi / 4.0f, 0.0f, -kDebugPi / 4.0f};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t i = 0; i < 6; ++i) {
            const float a = 2.0f * kDebugPi * float(i) / 6.0f;
            v[1 + r * 6 + i] = AiPoint(radius * std::cos(lat[r]) * std::cos(a), radius * std::sin(lat[r]),
                                       radius * std::cos(lat[r]) * std::sin(a));
        }
    // Six sectors with one north triangle, two quads and one south triangle each make 24 faces,
    // which fills the array exactly. Changing the number of rings or sectors means resizing it.
    uint8_t faces[24][4];
    int32_t f = 0;
    for (int32_t i = 0; i < 6; ++i) {
        // The modulo joins the last sector to the first: for i = 5, b is 0.
        const uint8_t a = uint8_t(i), b = uint8_t((i + 1) % 6);
        // A triangle is stored as a quad with the pole at both ends, since AiDebugDrawShape takes
        // four indices per face. The closing edge then has no length.
        faces[f][0] = 0, faces[f][1] = uint8_t(1 + a), faces[f][2] = uint8_t(1 + b), faces[f][3] = 0, ++f;
        for (int32_t r = 0; r < 2; ++r) {
            faces[f][0] = uint8_t(1 + r * 6 + a), faces[f][1] = uint8_t(1 + r * 6 + b);
            faces[f][2] = uint8_t(7 + r * 6 + b), faces[f][3] = uint8_t(7 + r * 6 + a), ++f;
        }
        faces[f][0] = 19, faces[f][1] = uint8_t(13 + b), faces[f][2] = uint8_t(13 + a), faces[f][3] = 19, ++f;
    }
    AiDebugDrawShape(list, AiFrame::IdentityAt(position), colour, v, faces, f, false);
}

// Prints text at a world point. Nothing appears for null or empty text, without a projection hook,
// or when the hook reports that the point has no screen position.
void AiDebugDrawText(const char* text, const AiVec4& point, uint32_t colour)
{
    float x = 0.0f, y = 0.0f;
    if (!text || !*text || !gAiDebugDrawing.project || !gAiDebugDrawing.project(point, &x, &y))
        return;
    // The print hook takes precedence and keeps fractional coordinates. The fallback printer works
    // in whole pixels, so they are truncated there.
    if (gAiDebugDrawing.printAt) {
        gAiDebugDrawing.printAt(text, x, y, AiDebugColour(colour));
        return;
    }
    DebugTextPrinter printer;
    printer.colour = AiDebugColour(colour);
    printer.PrintAt(int32_t(x), int32_t(y), "%s", text);
}

// ---- the overlay

AiDebugDraw::~AiDebugDraw()
{
    DestroyLists();
    DestroyBackground();
}

std::unique_ptr<DebugDrawList> AiDebugDraw::MakeList() const
{
    return gAiDebugDrawing.makeList ? gAiDebugDrawing.makeList() : nullptr;
}

// All or nothing: either both lists and the graphs are ready, or the members are left as they
// were. Calling it again once both exist does nothing, so Update can call it each time while the
// overlay is on.
bool AiDebugDraw::CreateLists()
{
    if (list3D && list2D)
        return true;
    // The lists stay in locals until both have been created. If the second fails, the first is
    // destroyed here and never reaches the members.
    std::unique_ptr<DebugDrawList> a = MakeList(), b = MakeList();
    if (!a || !a->Create(2000, 14000, 0, true, "AI_DBG", false))
        return false;
    if (!b || !b->Create(100, 5500, 0, true, "AI_DBG_2D", false)) {
        a->Destroy();
        return false;
    }
    list3D = std::move(a);
    list2D = std::move(b);
    // The graphs keep the raw pointer, so this has to follow the move into list2D. Their y ranges
    // stack without overlap: speed from 0.25 to 0.5, PID speed to 0.75, PID steer to 1.
    DebugInitGraph(gAiPidSpeedGraph, list2D.get(), kPidTraces, 5, -10.0f, 10.0f, 1000, 0.5f, 0.75f, true);
    DebugInitGraph(gAiPidSteerGraph, list2D.get(), kPidTraces, 5, -1.0f, 1.0f, 1000, 0.75f, 1.0f, true);
    DebugInitGraph(gAiSpeedGraph, list2D.get(), kSpeedTraces, 3, 0.0f, 100.0f, 500, 0.25f, 0.5f, false);
    return true;
}

void AiDebugDraw::DestroyLists()
{
    // The graphs let go of the 2D list before it is destroyed below; otherwise they would be left
    // with a dangling pointer.
    for (DebugGraph* graph : {&gAiPidSpeedGraph, &gAiPidSteerGraph, &gAiSpeedGraph}) {
        graph->Clear();
        graph->drawList = nullptr;
    }
    for (auto* list : {&list3D, &list2D})
        if (*list) {
            (*list)->Destroy();
            list->reset();
        }
}

// The background has its own list, independent of the overlay switch. If creation fails the member
// stays null, and a later call tries again.
void AiDebugDraw::CreateBackground()
{
    if (background)
        return;
    std::unique_ptr<DebugDrawList> list = MakeList();
    if (list && list->Create(4, 16, 0, true, "AI_DBG_BK", false))
        background = std::move(list);
}

void AiDebugDraw::DestroyBackground()
{
    if (background) {
        background->Destroy();
        background.reset();
    }
}

// Sets the vehicle whose text and graphs are shown; null clears the selection. The vehicle is not
// owned.
void AiDebugDraw::SelectVehicle(AiVehicle* selected)
{
    vehicle = selected;
    speedSource = steerSource = nullptr;
    if (!selected)
        return;
    // Locomotions are members of the vehicle, so comparing addresses tells which kind is active
    // without a cast. For another kind both sources stay null and the PID graphs take no samples.
    if (selected->locomotion == &selected->locoTraffic) {
        speedSource = &selected->locoTraffic.speedPid;
        steerSource = &selected->locoTraffic.steeringPid;
    } else if (selected->locomotion == &selected->locoOpponent) {
        speedSource = &selected->locoOpponent.speedPid;
        steerSource = &selected->locoOpponent.steeringPid;
    }
}

// Appends to a fixed history of the last kHistory removals, oldest first. Vehicles that no longer
// have a car are not recorded, as the entry needs the car's ids.
void AiDebugDraw::RecordRemoval(const AiVehicle& removed, const char* reason)
{
    const CarState* car = removed.Car();
    if (!car)
        return;
    // When full, the entries move down one place, which drops the oldest, and the count stays put.
    // Either way the last slot is then free for the new entry. The copy runs forwards, which is
    // valid because the target lies before the source.
    if (historyCount == kHistory)
        std::copy(history + 1, history + kHistory, history);
    else
        ++historyCount;
    Removal& entry = history[historyCount - 1];
    entry = Removal{};
    entry.carStateSlot = car->slotIndex;
    entry.gameObjectId = uint16_t(car->listId);
    const float now = gpAI ? gpAI->gameTime : 0.0f;
    // The spawn time is worked back from the end of the fade-in. With a fade ending at 102, a fade
    // duration of 2 and a clock at 160, the vehicle appeared at 100 and lived 60 seconds.
    entry.lifetime = now - (removed.fadeInEnd - gAiConfig.FadeInDuration);
    std::snprintf(entry.reason, sizeof entry.reason, "%s", reason ? reason : "");
}

void AiDebugDraw::NextHandmadeJunction()
{
    // The road map's junction records carry no handmade flag to step to (README, "What it does
    // not do yet"), so the key does nothing.
}

// Formats one line, cut at 255 characters, prints it at the cursor and also keeps it in lines,
// which Update empties at its start.
void AiDebugDraw::Print(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.emplace_back(text);
    DebugTextPrinter printer;
    printer.SetPosition(textX, textY);
    printer.SetColorIndex(textColour);
    // The text is already formatted, so it goes through "%s"; a percent sign in a road name or
    // reason would otherwise be read as a new conversion.
    printer.Printf("%s", text);
    // The printer's position after the line becomes the cursor, so successive calls stack
    // downwards.
    textY = printer.y;
}

void AiDebugDraw::Update(float step, float time)
{
    lines.clear();
    textX = 400, textY = 20;
    GSAI* ai = gpAI;
    if (flushInstanciation && ai) {
        textColour = 2;
        const int32_t y = textY;
        textX = 400, textY = 500;
        // The pending spawn request is finished only once it reaches state 1, and the switch then
        // clears itself. Until then each Update prints the waiting line and tries again.
        if (ai->pool.spawnRequest.state == 1) {
            flushInstanciation = false;
            ai->pool.spawnRequest.Finish();
            Print("Flushing Instanciation");
        } else {
            Print("Waiting for Flush");
        }
        // The flush message has its own spot at y 500. The cursor goes back so that the page
        // starts at the same height whether or not a message was shown.
        textX = 400, textY = y;
    }
    textColour = 7;
    if (debugPage)
        PrintPage(time);
    if (overlay) {
        // A failed creation switches the overlay off, so it is not retried on each Update; ticking
        // the box again starts a new attempt.
        if (!CreateLists())
            overlay = false;
    } else if (list3D || list2D) {
        DestroyLists();
    }
    // A selection whose car is gone is dropped before the sampling and drawing below use it.
    if (vehicle && !vehicle->Car())
        SelectVehicle(nullptr);
    if (background) {
        // Reset even when no page is shown, so that Draw does not submit the rectangle left from
        // an earlier Update.
        background->Reset();
        if (debugPage) {
            // Black at about half opacity (alpha 127 of 255), over the full width and half the
            // height of a 0 to 1 range. The vertices go in strip order: two at one edge, then two
            // at the other.
            DebugBegin(*background, kDebugTriStrip, 4, AiDebugColour(0x7F000000u));
            background->Vertex(0.0f, 0.0f, 0.0f);
            background->Vertex(1.0f, 0.0f, 0.0f);
            background->Vertex(0.0f, 0.5f, 0.0f);
            background->Vertex(1.0f, 0.5f, 0.0f);
            background->End();
        }
    }
    if (!list3D || !list2D)
        return;
    // Samples are taken whether or not a graph is switched on, so one that is turned on later
    // already has a history to show.
    SampleGraphs(step, time);
    if (!overlay)
        return;
    list3D->Reset();
    list2D->Reset();
    if (cullingShapes)
        DrawCullingShapes();
    // If no camera is available the box is centred on the world origin.
    AiVec4 camera = AiPoint(0.0f, 0.0f, 0.0f);
    DebugCamera(&camera);
    // boundBoxWidth is the reach to each side, not the full width: with the camera at x 300 and a
    // value of 500 the box runs from -200 to 800.
    const AiVec4 low = AiPoint(camera.x - boundBoxWidth, 0.0f, camera.z - boundBoxWidth);
    const AiVec4 high = AiPoint(camera.x + boundBoxWidth, 0.0f, camera.z + boundBoxWidth);
    if (roadMap)
        DrawRoadMap(low, high);
    // With vehicles in the pool all of them are drawn; the selected vehicle is drawn on its own
    // only when the pool has none.
    if (ai && ai->pool.VehicleCount() > 0) {
        for (int32_t i = 0; i < ai->pool.VehicleCount(); ++i)
            ai->pool.VehicleAt(i)->DrawDebug(*list3D);
    } else if (vehicle) {
        vehicle->DrawDebug(*list3D);
    }
    if (pidSteerGraph)
        gAiPidSteerGraph.Draw(time);
    if (pidSpeedGraph)
        gAiPidSpeedGraph.Draw(time);
    if (speedGraph)
        gAiSpeedGraph.Draw(time);
    if (simBubble)
        DrawSimBubble();
    if (trafficLights)
        DrawTrafficLights(low, high);
    if (vehicleState == 4)
        DrawPlayerRoadFrame();
}

// Adds one point per curve to each graph. No time has passed when step is zero or less, as in a
// pause, so nothing is added.
void AiDebugDraw::SampleGraphs(float step, float time)
{
    if (step <= 0.0f)
        return;
    const AiVehLocomotion* loco = vehicle ? vehicle->locomotion : nullptr;
    // The third trace is the command held by the locomotion, plotted beside the controller's own
    // output so that a difference between the two shows up.
    const auto pid = [&](DebugGraph& graph, const AiPidController* source, float external) {
        if (!source)
            return;
        DebugSample(graph, 0, time, source->pInput);
        DebugSample(graph, 1, time, source->output);
        DebugSample(graph, 2, time, external);
        DebugSample(graph, 3, time, source->lastMeasured);
        DebugSample(graph, 4, time, source->lastSetpoint);
    };
    pid(gAiPidSpeedGraph, speedSource, loco ? loco->throttleCommand : 0.0f);
    pid(gAiPidSteerGraph, steerSource, loco ? loco->steeringCommand : 0.0f);
    if (vehicle && loco && (loco == &vehicle->locoTraffic || loco == &vehicle->locoOpponent)) {
        // The controllers give no per-span limit yet: the vehicle's top speed stands in.
        float allowed = -1.0f;
        if (allowed < 0.0f || allowed >= 10000.0f)
            allowed = vehicle->topSpeed;
        DebugSample(gAiSpeedGraph, 0, time, allowed);
        DebugSample(gAiSpeedGraph, 1, time, vehicle->speed);
        DebugSample(gAiSpeedGraph, 2, time, loco->targetSpeed);
    }
}

void AiDebugDraw::DrawRoadMap(const AiVec4& low, const AiVec4& high)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return;
    // Ids start at 1, so the loop includes the count itself. An id may have no record, hence the
    // null test.
    for (int32_t id = 1; id <= map->JunctionCount(); ++id) {
        const AiJunction* junction = map->GetJunction(uint64_t(id));
        if (!junction)
            continue;
        const AiVec4 at = junction->Centre();
        if (!DebugInBox(at, low, high))
            continue;
        AiDebugDrawSphere(*list3D, at, 10.0f, AiDebugColour(0xFFFF0000u));
        if (junctionIds) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", int32_t(junction->id));
            AiDebugDrawText(text, AiPoint(at.x, at.y + 10.0f, at.z), AiDebugColour(0xFFFF0000u));
        }
    }
    for (int32_t id = 1; id <= map->RoadCount(); ++id) {
        const AiRoad* road = map->GetRoad(uint64_t(id));
        if (!road || !road->start || !road->end)
            continue;
        const AiVec4 a = road->start->Centre(), b = road->end->Centre();
        // A road is kept when either end is inside the box, so roads leaving the area are still
        // drawn in full.
        if (!DebugInBox(a, low, high) && !DebugInBox(b, low, high))
            continue;
        // The road is shown as one straight line between its junction centres, whatever its real
        // course, raised by 1 to keep it off the ground.
        AiDebugDrawLine(*list3D, AiPoint(a.x, a.y + 1.0f, a.z), AiPoint(b.x, b.y + 1.0f, b.z),
                        AiDebugColour(0xFF0000FFu));
        if (entityNames && road->SegmentCount() > 0)
            DrawRoadLabels(*map, *road);
    }
}

// Writes one label per road end, for example "[E] name (L.S) lgt 2 50": segment, lane letters,
// control and speed limit. The caller has already checked that both junctions exist.
void AiDebugDraw::DrawRoadLabels(const AiRoadMap& map, const AiRoad& road)
{
    const AiVec4 a = road.start->Centre(), b = road.end->Centre();
    for (int32_t end = 0; end < 2; ++end) {
        const AiRoadSegment* segment = end ? road.LastSegment() : road.FirstSegment();
        if (!segment)
            continue;
        std::string text = std::string(end ? "[E] " : "[B] ") + map.SegmentName(segment) + " (";
        const int32_t lanes = std::clamp(road.GetEndLanes(end != 0), 0, 8);
        for (int32_t i = 0; i < lanes; ++i) {
            if (i)
                text += '.';
            text += DebugLaneLetter(road.laneUse[i]);
        }
        const uint8_t control = end ? road.endControl : road.startControl;
        char tail[48];
        // Values from 3 up mean a traffic light, numbered from 0 after subtracting 3, so 5 prints
        // as light 2. Below that 1 is stop, 2 is yield and the rest no device. The factor 3.6
        // turns metres per second into km/h: 25 prints as 90.
        if (control >= 3)
            std::snprintf(tail, sizeof tail, ") lgt %d %d", control - 3, int32_t(map.SpeedLimit(segment->speedLimitIndex) * 3.6f));
        else
            std::snprintf(tail, sizeof tail, ")%s %d", control == 1 ? " stop" : control == 2 ? " yield" : " no dev",
                          int32_t(map.SpeedLimit(segment->speedLimitIndex) * 3.6f));
        text += tail;
        // The label sits nine tenths of the way towards its own end, so the [B] and [E] texts of
        // one road stay apart.
        const AiVec4& from = end ? a : b;
        const AiVec4& to = end ? b : a;
        const AiVec4 at = AiPoint(from.x + 0.9f * (to.x - from.x), from.y + 0.9f * (to.y - from.y) + 0.5f,
                                  from.z + 0.9f * (to.z - from.z));
        AiDebugDrawText(text.c_str(), at, AiDebugColour(0xFFFFFFFFu));
    }
}

// Puts one ball at each lit road end, so a junction where four roads have lights shows four.
// DrawRoadLabels uses the same coding, with lights from 3 up.
void AiDebugDraw::DrawTrafficLights(const AiVec4& low, const AiVec4& high)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map || !gpAI)
        return;
    for (int32_t id = 1; id <= map->RoadCount(); ++id) {
        const AiRoad* road = map->GetRoad(uint64_t(id));
        if (!road)
            continue;
        for (int32_t end = 0; end < 2; ++end) {
            const uint8_t control = end ? road->endControl : road->startControl;
            const AiJunction* junction = end ? road->end : road->start;
            if (control < 3 || !junction || !DebugInBox(junction->Centre(), low, high))
                continue;
            AiRoadPos at = AiRoadPos::Empty();
            if (end)
                at.SetAtRoadEnd(const_cast<AiRoad*>(road), true);
            else
                at.SetAtRoadStart(const_cast<AiRoad*>(road), true);
            // White remains when the light reports a state other than red, amber or green.
            uint32_t colour = 0xFFFFFFFFu;
            switch (gpAI->GetTrafficLightState(control - 3, nullptr)) {
            case GSAI::kLightRed: colour = 0xFFFF0000u; break;
            case GSAI::kLightAmber: colour = 0xFFFF9D00u; break;
            case GSAI::kLightGreen: colour = 0xFF00FF00u; break;
            default: break;
            }
            AiDebugDrawBall(*list3D, at.GetOffsetPoint(0.0f, 0.0f), 1.0f, AiDebugColour(colour));
        }
    }
}

// Shows the spawn area around the bubble's centre: filled red for the minimum spawn distance,
// yellow wire for the bubble's radius and green wire for the maximum distance. Each insertion
// point then gets a bar chart of its weights.
void AiDebugDraw::DrawSimBubble()
{
    if (!gpAI)
        return;
    const AiSimBubble& bubble = gpAI->bubble;
    AiDebugDrawCylinder(*list3D, bubble.centre, gAiConfig.SpawnDistanceMin, 20.0f, true, AiDebugColour(0xFFFF0000u));
    AiDebugDrawCylinder(*list3D, bubble.centre, bubble.radius, 20.0f, false, AiDebugColour(0xFFFFFF00u));
    AiDebugDrawCylinder(*list3D, bubble.centre, gAiConfig.SpawnDistanceMax, 20.0f, false, AiDebugColour(0xFF00FF00u));
    // Bars are scaled against the largest weight. The fallback of 1 avoids dividing by zero when
    // no point has any weight.
    const float top = bubble.maxPointWeight > 0.0f ? bubble.maxPointWeight : 1.0f;
    for (const AiInsertionPoint& point : bubble.insertionPoints) {
        AiFrame frame = AiFrame{};
        point.position.GetFrame(&frame, -1);
        // The orientation comes from the road position, but the box stands at the insertion point
        // itself.
        frame.row[3] = point.point;
        const auto box = [&](float height, uint32_t colour, bool filled) {
            AiFrame f = frame;
            // The unit cube is stretched through the frame's rows: 3 across and along, height
            // upwards.
            for (int32_t r = 0; r < 3; ++r) {
                const float scale = r == 1 ? height : 3.0f;
                f.row[r] = AiVec4{frame.row[r].x * scale, frame.row[r].y * scale, frame.row[r].z * scale, 0.0f};
            }
            // The cube is centred on its origin, so it is raised by half its height to stand on
            // the point; a bar of 20 has its middle at 10. The offset uses the unscaled frame, or
            // the height would count twice.
            f.row[3] = DebugAt(frame, 0.0f, height * 0.5f, 0.0f);
            AiDebugDrawBox(*list3D, f, colour, filled);
        };
        // The empty outline of 20 marks the full scale. A point with half the largest weight fills
        // it to 10.
        box(20.0f, AiDebugColour(0xFF00FF00u), false);
        for (const auto& [weight, colour] : {std::pair{point.weight, 0x7FFFFF00u}, std::pair{point.visibleWeight, 0x7FFF0000u}}) {
            const float height = 20.0f * weight / top;
            box(height, AiDebugColour(colour), true);
            box(height, AiDebugColour(0xFF00FF00u), false);
        }
    }
}

// Draws the culling limits around the local player's car: a red triangle for the view wedge and a
// blue wheel for the near distance.
void AiDebugDraw::DrawCullingShapes()
{
    CarState* car = AiLocalPlayerCar();
    if (!car)
        return;
    AiFrame frame = AiFrameOf(car->motion.worldTransform);
    // Lifted by 1 along the car's own up axis, so the shapes tilt with the car.
    frame.row[3] = DebugAt(frame, 0.0f, 1.0f, 0.0f);
    // The configured angle is in degrees and opens to each side of the car's z axis, so the wedge
    // spans twice that. With 60 degrees and a distance of 100 the corners lie 86.6 to the side and
    // 50 ahead.
    const float angle = gAiConfig.CullingAngle * kDebugPi / 180.0f;
    const float far = gAiConfig.CullingDistance3;
    const AiVec4 left = DebugAt(frame, -far * std::sin(angle), 0.0f, far * std::cos(angle));
    const AiVec4 right = DebugAt(frame, far * std::sin(angle), 0.0f, far * std::cos(angle));
    const uint32_t red = AiDebugColour(0xFFFF0000u);
    AiDebugDrawLine(*list3D, frame.row[3], left, red);
    AiDebugDrawLine(*list3D, left, right, red);
    AiDebugDrawLine(*list3D, right, frame.row[3], red);
    // Sixteen arcs of pi / 8 make the full circle. Each picks its own segment count, so the wheel
    // is finer than a single arc would be.
    for (int32_t s = 0; s < 16; ++s)
        AiDebugDrawArc(*list3D, frame, gAiConfig.CullingDistance1, true, AiDebugColour(0xFF0000FFu),
                       float(s) * kDebugPi / 8.0f, float(s + 1) * kDebugPi / 8.0f);
}

void AiDebugDraw::DrawPlayerRoadFrame()
{
    CarState* car = AiLocalPlayerCar();
    AiRoadLocator locator;
    // The car is tested first, so its position is read only when there is one. The locator is used
    // only after the search has succeeded.
    if (!car || !AiFindNearestRoadPos(car->GetPosition(), nullptr, nullptr, false, &locator))
        return;
    const AiFrame& f = locator.frame;
    const AiVec4 origin = AiPoint(f.row[3].x, f.row[3].y + 0.25f, f.row[3].z);
    // The frame's rows 0, 1 and 2 are drawn in red, green and blue, each 4 times the row's length.
    const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int32_t r = 0; r < 3; ++r)
        AiDebugDrawLine(*list3D, origin,
                        AiPoint(origin.x + 4.0f * f.row[r].x, origin.y + 4.0f * f.row[r].y, origin.z + 4.0f * f.row[r].z),
                        AiDebugColour(colours[r]));
}

// Prints the chosen page and then the selected vehicle, which appears even when the page is
// "None".
void AiDebugDraw::PrintPage(float time)
{
    GSAI* ai = gpAI;
    switch (page) {
    case kPageCounts: {
        int32_t kinds[AiVehicle::kKindNone + 1] = {};
        int32_t trafficResources = 0, brandResources = 0;
        const int32_t count = ai ? ai->pool.VehicleCount() : 0;
        for (int32_t i = 0; i < count; ++i) {
            const AiVehicle* v = ai->pool.VehicleAt(i);
            // The array has a slot for each kind up to kKindNone. Clamping keeps an unexpected
            // kind inside it: a value beyond the last is counted as kKindNone, a negative one as
            // kind 0.
            ++kinds[std::clamp(v->kind, 0, int32_t(AiVehicle::kKindNone))];
            if (v->trafficTemplate)
                ++trafficResources;
            else if (v->Car())
                ++brandResources;
        }
        Print("AI memory:");
        Print("pool max %d", 0);
        Print("pool used %d", 0);
        Print("roadmap %d", ai ? int32_t(ai->roadMap.TableBytes()) : 0);
        Print("debug %d", 0);
        Print("%d AI driven vehicles", count);
        Print("%d Traffic", kinds[AiVehicle::kKindTraffic]);
        Print("%d Police", kinds[AiVehicle::kKindCop]);
        Print("%d Police Dam", kinds[AiVehicle::kKindRoadBlock]);
        Print("%d Opponent", kinds[AiVehicle::kKindOpponent]);
        Print("%d Parked", kinds[AiVehicle::kKindParked]);
        Print("%d Cinematic", kinds[AiVehicle::kKindCinematic]);
        Print("%d Bot", kinds[AiVehicle::kKindBot]);
        Print("-----------------");
        Print("%d Using a traffic rsc", trafficResources);
        Print("%d Using a brand car rsc", brandResources);
        Print("-----------------");
        // Traffic the physics drives is local, the kinematic rest distant.
        int32_t localTraffic = 0;
        for (int32_t i = 0; i < count; ++i) {
            const AiVehicle* v = ai->pool.VehicleAt(i);
            if (v->kind == AiVehicle::kKindTraffic && v->IsPhysicsDriven())
                ++localTraffic;
        }
        Print("%d Local Traffic", localTraffic);
        // Distant is what remains of the traffic count once the physics-driven vehicles are taken
        // off, so the two lines add up to the Traffic line above.
        Print("%d Distant Traffic", kinds[AiVehicle::kKindTraffic] - localTraffic);
        const AiTrafficHitStats& hits = gAiTrafficHits;
        // Minutes since the hit statistics began. Both the mean and the rate print 0 rather than
        // divide by zero when there are no hits or no time has passed.
        const double minutes = ai ? (double(ai->gameTime) - double(hits.since)) / 60.0 : 0.0;
        Print("%d hits %.2f mean energy %.2f hits/minute", hits.hits, hits.hits > 0 ? hits.energy / hits.hits : 0.0,
              minutes > 0.0 ? hits.hits / minutes : 0.0);
        break;
    }
    case kPagePathOptim:
        if (gpTimer && gpTimer->GetGameSpeed() == 0.0f) {
            Print("Force Parsing is Inactive");
            Print("Force Optim is Inactive");
        }
        if (ai) {
            char text[5][64];
            if (ai->pathOptimizerPool.FormatStatistics(text))
                for (const char* line : text)
                    Print("%s", line);
        }
        break;
    case kPagePolice:
        Print("Nb max Cop = %d", gAiConfig.PoliceMaxCount);
        Print("Nb max Dam = %d", gAiConfig.PoliceDamMaxCount);
        UNIMPLEMENTED_ONCE();
        break;
    case kPageTemplates:
        Print("#   ID  L C #I #USE #TOT RATE");
        if (ai) {
            const AiTrafficTemplates& table = ai->pool.templates;
            for (int32_t i = 0; i < table.templateCount; ++i) {
                // Has to stay a reference: the loaded list holds pointers into this table, so the
                // address of a copy would match none of them.
                const AiTrafficTemplate& t = table.templates[i];
                const bool loaded = std::find(table.loaded.begin(), table.loaded.end(), &t) != table.loaded.end();
                Print("%02d %4d %c %c %2d %4d %4d %0.2f", i, t.carId, loaded ? 'X' : '-', t.retiring ? 'X' : '-',
                      t.resources ? t.resources->refCount : 0, t.spawnedSinceLoad, t.spawnedTotal, double(t.weight));
            }
        }
        Print("L = loaded  C = marked for change");
        Print("#I = nb instances  #USE = use count");
        Print("#TOT = total use count  RATE = spawn rate");
        break;
    case kPageBubble:
        PrintBubblePage();
        break;
    case kPageNet:
        UNIMPLEMENTED_ONCE();
        break;
    case kPageRemoved:
        // Entry 0 is the oldest removal, because RecordRemoval adds at the end.
        for (int32_t i = 0; i < historyCount; ++i)
            Print("%02d. CS%02d GO%04X %s (lifetime: %.2f s)", i, history[i].carStateSlot,
                  uint32_t(history[i].gameObjectId), history[i].reason, double(history[i].lifetime));
        break;
    default:
        break;
    }
    (void)time;
    // A vehicle whose car is gone prints nothing (it is dropped further on).
    if (vehicle && vehicle->Car())
        PrintVehicle(*vehicle);
}

void AiDebugDraw::PrintBubblePage()
{
    if (!gpAI)
        return;
    const AiSimBubble& b = gpAI->bubble;
    float total = 0.0f;
    for (const AiInsertionPoint& p : b.insertionPoints)
        total += p.weight;
    Print("%d possible insertion points", int32_t(b.insertionPoints.size()));
    Print("Total proba: %.3f  visible: %.3f", double(total), double(b.totalVisibleWeight));
    // A minimum above the maximum describes no real range, so dashes are printed in place of the
    // two numbers.
    if (b.minPointWeight > b.maxPointWeight)
        Print("Min/Max proba at an intersection: -/-");
    else
        Print("Min/Max proba at an intersection: %.3f/%.3f", double(b.minPointWeight), double(b.maxPointWeight));
    int32_t kinds[AiVehicle::kKindNone + 1] = {}, trafficResources = 0;
    for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i) {
        const AiVehicle* v = gpAI->pool.VehicleAt(i);
        ++kinds[std::clamp(v->kind, 0, int32_t(AiVehicle::kKindNone))];
        trafficResources += v->trafficTemplate != nullptr;
    }
    const int32_t policeTraffic = 0;
    Print("Current/Max (All Traffic Rsc): %d/%d", trafficResources, AiPool::kVehicles);
    Print("Current/Max (Traffic): %d/%d  (%d police, %d other)", b.trafficCount, gAiConfig.TrafficMaxCount,
          policeTraffic, b.trafficCount - policeTraffic);
    Print("Current/Max (Police): %d/%d", kinds[AiVehicle::kKindCop], gAiConfig.PoliceMaxCount);
    Print("Current/Max (PoliceDam): %d/%d", kinds[AiVehicle::kKindRoadBlock], gAiConfig.PoliceDamMaxCount);
    Print("Current/Max (Parked): %d/%d", kinds[AiVehicle::kKindParked], gAiConfig.ParkedMaxCount);
    Print("%s", "");
    Print("Actual/Wanted (Traffic): %d/%d", b.trafficCount, b.wantedTraffic);
    Print("Actual/Wanted (Visible Traffic): %d/%d", b.visibleCount, b.wantedVisible);
    Print("%s", "");
    Print("Total Length of Roads inside: %d", int32_t(b.roadLengthInside));
    Print("Lane Length of Roads inside: %d", int32_t(b.laneLengthInside));
    for (int32_t z = 0; z < AiSimBubble::kZones; ++z)
        Print("Length Inside Zone %d: %d meters", z, int32_t(b.zoneLength[z]));
    Print("Online: no");
    Print("----------------------------------");
    const float minutes = (gpAI->gameTime - b.installTime) / 60.0f;
    Print("(tested %3.1f min.) inst.  1 min.  5 min.", double(minutes));
    // The columns follow the heading above: last value, recent mean, longer mean. Fractions become
    // whole percentages by truncation, so 0.257 prints as 25.
    const auto ratios = [this](const char* name, const AiVisibilityStats& s) {
        Print("%s: %3d %%  %3d %%   %3d %%", name, int32_t(s.lastValue * 100.0f), int32_t(s.recentMean * 100.0f),
              int32_t(s.mean * 100.0f));
    };
    ratios("Estim. Traffic Visib.", b.estimatedVisibility);
    if (b.rayVisibility)
        ratios("Real Traffic Visib.   ", b.rayVisibilityStats);
    else
        Print("No Real Visibility Computation");
}

void AiDebugDraw::PrintVehicle(AiVehicle& v)
{
    const float now = gpAI ? gpAI->gameTime : 0.0f;
    // Same derivation as in RecordRemoval: the fade-in's end less its duration gives the spawn
    // time.
    const float t0 = v.fadeInEnd - gAiConfig.FadeInDuration;
    Print("Instanciated at %.3f second (%.3f seconds ago)", double(t0), double(now - t0));
    Print(v.IsPhysicsDriven() ? "Loco: physics" : "Loco: manual");
    const CarState* car = v.Car();
    if (car) {
        const GameRoadLocation& at = car->location;
        switch (at.Kind()) {
        case kGameLocationRoad: {
            const AiRoadMap* map = AiLoadedRoadMap();
            // The id is tested before the cast, since a negative one would turn into a huge
            // unsigned value. The road found must also carry the same id, otherwise no location
            // line is printed.
            const AiRoad* road = map && at.id > 0 ? map->GetRoad(uint64_t(at.id)) : nullptr;
            if (road && int32_t(road->id) == at.id) {
                // The first two extents are fractions along the road and are scaled to its length:
                // 0.25 on a road of 200 prints as 50. The V pair is printed unscaled.
                const float length = float(road->length);
                Print("Loc: road %d %s U[%.2f %.2f] V[%.2f %.2f]", at.id, at.Forward() ? "B2E" : "E2B",
                      double(at.extent[0] * length), double(at.extent[1] * length), double(at.extent[2]),
                      double(at.extent[3]));
            }
            break;
        }
        case kGameLocationJunction:
            Print("Loc: junction %d [%.2f %.2f]", at.id, double(at.extent[0]), double(at.extent[1]));
            break;
        case kGameLocationOffRoad:
            Print(at.NearEdge() ? "Loc: outside (maybe on junction sidewalk)" : "Loc: outside");
            break;
        default:
            Print("Loc: unknown");
            break;
        }
    }
    if (car && car->display)
        Print("Alpha: %.3f", double(car->display->alpha));
    // A local that hides the member of the same name. The behaviour, controller, navigation and
    // locomotion fill it in turn, each only if present, and the lines are printed together
    // afterwards.
    AiDebugLines page;
    if (v.behaviour)
        v.behaviour->PrintDebug(page);
    if (v.controller)
        v.controller->PrintDebug(page);
    if (v.navigation)
        v.navigation->PrintDebug(page);
    if (v.locomotion)
        v.locomotion->PrintDebug(page);
    for (int32_t i = 0; i < page.count; ++i)
        Print("%s", page.text[i]);
}

// Submits what the last Update left in the lists and builds nothing itself. The background does
// not depend on the overlay switch, so a text page keeps its backdrop with the 3D overlay off.
void AiDebugDraw::Draw()
{
    if (!gAiDebugDrawing.submit)
        return;
    if (overlay && list3D && list2D) {
        gAiDebugDrawing.submit(*list3D, kScene3D);
        gAiDebugDrawing.submit(*list2D, kScene2D);
    }
    if (background)
        gAiDebugDrawing.submit(*background, kScene2D);
}

void AiDebugDraw::DrawPanel()
{
    if (!ImGui::CollapsingHeader("Debug overlay"))
        return;
    // The widgets write straight to the members. Draw lists are not touched here; the next Update
    // creates or destroys them.
    ImGui::Checkbox("Enable 3D overlay", &overlay);
    ImGui::Checkbox("Road map", &roadMap);
    ImGui::Checkbox("Traffic lights", &trafficLights);
    ImGui::Checkbox("Sim bubble", &simBubble);
    ImGui::Checkbox("Culling shapes", &cullingShapes);
    ImGui::SliderFloat("Bound box width", &boundBoxWidth, 100.0f, 5000.0f, "%.3f");
    ImGui::RadioButton("No vehicle state", &vehicleState, 0);
    ImGui::SameLine();
    // The value 4 is the one Update compares with before it calls DrawPlayerRoadFrame.
    ImGui::RadioButton("Player road frame", &vehicleState, 4);
    ImGui::Checkbox("Junction IDs", &junctionIds);
    ImGui::Checkbox("Entity names", &entityNames);
    ImGui::Checkbox("PID steer graph", &pidSteerGraph);
    ImGui::Checkbox("PID speed graph", &pidSpeedGraph);
    ImGui::Checkbox("Speed graph", &speedGraph);
    ImGui::Checkbox("Debug page", &debugPage);
    // The combo stores the row number in page, so this order has to match the kPage values that
    // PrintPage switches on.
    static const char* const kPages[8] = {"None",   "Memory / counts", "Path optim",  "Police",
                                          "Templates", "Sim bubble",   "Net (online)", "Removed vehicles"};
    ImGui::Combo("Page", &page, kPages, 8);
    if (ImGui::Button("Next handmade junction"))
        NextHandmadeJunction();
    ImGui::Checkbox("Flush instanciation", &flushInstanciation);
}
