/*
 * Runs the on-screen side of the challenge editor: a map cursor, an orbiting preview of an entity
 * template, and the lists of challenge files and parameters that the editor's Flash movie shows.
 * Each frame the cursor turns mouse or action input into a clamped 0 to 1 position, and passes
 * edge scrolling on to the map viewer. The preview takes a newly chosen template in its update,
 * frames it by its bounding sphere and turns a camera about it in a scene of its own. The lists
 * answer movie messages that carry their own code and write into the editor movie and the shared
 * gChallengeEditor state, where a parameter change cancels validation. The small route and drawing
 * managers at the end forward to the owning game mode.
 */
#include "game/instant_challenge/mng_gme.h"

#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/map/mng_map_viewer.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/game_mode_description.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "player_data/saved_mailbox.h"
#include "render/gs_render.h"
#include "render/render_3dd.h"
#include "render/model_instance.h"
#include "render/render_manager_access.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

MngCursor* gpMngCursor = nullptr;

// Each flag's previous value picks its own threshold, so a cursor resting near the limit does not
// flicker. With no margins, x = 0.07 keeps left set if it already was but does not set it. The
// vertical tests use 1 - y, so y = 0.97 counts as top.
void CursorEdges::Update(float x, float y, const float (&margins)[4])
{
    left = x < (left ? 0.1f : 0.05f) + margins[0];
    right = x > (right ? 0.9f : 0.95f) - margins[2];
    top = 1.0f - y < (top ? 0.1f : 0.05f) + margins[1];
    bottom = 1.0f - y > (bottom ? 0.9f : 0.95f) - margins[3];
}

MngCursor::MngCursor() { gpMngCursor = this; }

MngCursor::~MngCursor()
{
    // Only the registered cursor clears the pointer, so destroying an older one leaves a newer one
    // registered.
    if (gpMngCursor == this)
        gpMngCursor = nullptr;
}

void MngCursor::Start()
{
    // Position, frozen state and edge flags carry over a start; only the margins and the reproject
    // request are cleared.
    std::fill(std::begin(margins), std::end(margins), 0.0f);
    reproject = 0;
}

CursorInput MngCursor::ReadInput()
{
    CursorInput input;
    if (gpDevice && gpDevice->IsMouseActive() && gpFlash) {
        const FlashCursor& mouse = gpFlash->GetCursor();
        input.pointerActive = true;
        input.mouseX = mouse.x;
        input.mouseY = mouse.y;
    }
    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    // Without an input configuration the pointer part read above is still returned, with the four
    // actions at zero.
    if (!config)
        return input;
    // The order of the names fixes the indices MoveCursor relies on: 0 left, 1 right, 2 up, 3
    // down.
    const char* names[4] = {"MAP_CURSOR_LEFT", "MAP_CURSOR_RIGHT", "MAP_CURSOR_UP", "MAP_CURSOR_DOWN"};
    for (int32_t i = 0; i < 4; ++i)
        if (const InputAction* action = config->FindAction(names[i]))
            input.actions[i] = action->GetValueInRange(0.3f, 0.7f);
    return input;
}

void MngCursor::Update(float delta, float /*time*/)
{
    GMInstantChallenge* mode = gpInstantChallenge;
    if (!mode || !mode->cursorActive || mode->pauseOpen || !GetPlayerInputConfig(0))
        return;
    // In an instant challenge only the local host moves the cursor; in other modes this test does
    // not apply.
    if (mode->IsInstantChallenge() && !mode->IsLocalHost())
        return;
    if (mode->GetViewState() > 2)
        return;
    Step(delta, ReadInput(), mode->GetViewer());
}

void MngCursor::Step(float dt, const CursorInput& input, MngMapViewer& viewer)
{
    // The pointer never scrolls the map through here, and a frame without any action writes
    // nothing to the viewer.
    if (MoveCursor(dt, input) && !input.pointerActive) {
        viewer.scroll.edgeAxes[0] = edgeAxes[0];
        viewer.scroll.edgeAxes[1] = edgeAxes[1];
    }
}

bool MngCursor::MoveCursor(float dt, const CursorInput& input)
{
    bool now = false;
    if (!frozen) {
        if (input.pointerActive) {
            x = input.mouseX;
            // The mouse's vertical axis runs opposite to the cursor's, so mouseY = 0.2 becomes y =
            // 0.8.
            y = 1.0f - input.mouseY;
            now = true;
        } else {
            const float* a = input.actions;
            // Scaling by dt keeps the speed independent of the frame rate: an action value of 1
            // held for half a second moves the cursor 0.6 * 0.5 = 0.3 of the screen.
            const float step = kActionSpeed * dt;
            if (a[0] > 0.0f)
                x -= a[0] * step;
            if (a[1] > 0.0f)
                x += a[1] * step;
            if (a[2] > 0.0f)
                y -= a[2] * step;
            if (a[3] > 0.0f)
                y += a[3] * step;
            now = a[0] > 0.0f || a[1] > 0.0f || a[2] > 0.0f || a[3] > 0.0f;
            if (now) {
                // The edges are tested before the clamp below, so a push past the limit still
                // counts. The axis takes the strength of the action pushing outwards: at the left
                // edge with a[0] = 0.5 it is -0.5, and away from both edges it is 0. Vertically
                // the signs turn round, with up positive and down negative.
                edgeAxes[0] = x <= margins[0] ? -a[0] : x >= 1.0f - margins[2] ? a[1] : 0.0f;
                edgeAxes[1] = y <= margins[1] ? a[2] : y >= 1.0f - margins[3] ? -a[3] : 0.0f;
            }
        }
    }
    moving = now ? 1 : 0;
    // This runs for a frozen cursor too, so margins that grow still push it inwards. std::clamp
    // needs its lower bound not above its upper one, so opposite margins must not add up to more
    // than 1.
    x = std::clamp(x, margins[0], 1.0f - margins[2]);
    y = std::clamp(y, margins[1], 1.0f - margins[3]);
    return now;
}

MngPreview::MngPreview() = default;

MngPreview::~MngPreview()
{
    Release();
}

// Succeeds even without a renderer: sceneLive then stays false, and the drawing and scene
// switching are skipped. A repeated call resets the viewport and background but does not build the
// scene twice.
bool MngPreview::Init(EngineInstance*)
{
    viewport[0] = viewport[1] = 0.0f;
    viewport[2] = 0.2f;
    viewport[3] = 1.0f;
    background[0] = background[1] = background[2] = 0;
    background[3] = 255;
    // Lets ReadBackground take the colour from the movie again after each Init.
    colourRead = 0;
    // The preview draws into the main view's targets through a scene of its own.
    if (!sceneLive && gpRender) {
        RenderScene* near = gpRender->GetScene(kSceneNear);
        scene.Init(&camera, &sceneViewport, near ? near->targets : nullptr, near ? near->passMask : 0, "GMEPreview",
                   true, nullptr, nullptr);
        scene.SetEnabled(false);
        light.kind = 2;
        light.colour0 = light.vector = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
        lightNode.AddLight(&light);
        scene.AddSetupNode(&lightNode);
        sceneLive = true;
    }
    hidden = 1;
    return true;
}

void MngPreview::Release()
{
    // The destructor calls this as well, so a second release must do nothing.
    if (!sceneLive)
        return;
    // The light leaves its node before the scene that uses the node is shut down.
    lightNode.RemoveLight(&light);
    hidden = 1;
    scene.Shutdown();
    sceneLive = false;
}

void MngPreview::Hide()
{
    if (hidden)
        return;
    if (sceneLive)
        scene.SetEnabled(false);
    hidden = 1;
}

void MngPreview::Show()
{
    if (!hidden)
        return;
    if (sceneLive)
        scene.SetEnabled(true);
    hidden = 0;
}

void MngPreview::Draw()
{
    if (!sceneLive || hidden || !entity)
        return;
    // A template draws as any live entity; the scene is the preview's own.
    const_cast<Entity*>(entity)->Draw(&scene);
}

bool MngPreview::SceneSphere(const Render3DD* sceneFile, float (&sphere)[4])
{
    if (!sceneFile)
        return false;
    bool any = false;
    for (uint32_t i = 0; i < sceneFile->GetInstanceCount(); ++i) {
        RenderSection* section = sceneFile->GetInstance(i);
        // The size is checked before the body is read as a descriptor, and again for the object
        // below, so a section that is too short is skipped instead of being read past its end.
        if (!section || section->BodySize() < sizeof(InstanceDescriptor))
            continue;
        const auto* descriptor = reinterpret_cast<const InstanceDescriptor*>(section->Body());
        // Only the first level of detail is measured; an instance without levels adds nothing.
        RenderSection* objectSection = descriptor->levelCount ? descriptor->levels[0].object : nullptr;
        if (!objectSection || objectSection->BodySize() < sizeof(SceneObject))
            continue;
        const auto* object = reinterpret_cast<const SceneObject*>(objectSection->Body());
        // The object's centre placed by the instance's matrix (rows: axes, then translation).
        const float* m = descriptor->world;
        const float* c = object->sphere;
        float centre[3];
        for (int32_t k = 0; k < 3; ++k)
            centre[k] = c[0] * m[k] + c[1] * m[4 + k] + c[2] * m[8 + k] + m[12 + k];
        const float radius = object->sphere[3];
        if (!any) {
            sphere[0] = centre[0];
            sphere[1] = centre[1];
            sphere[2] = centre[2];
            sphere[3] = radius;
            any = true;
            continue;
        }
        // The smallest sphere holding both.
        const float d[3] = {centre[0] - sphere[0], centre[1] - sphere[1], centre[2] - sphere[2]};
        const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The sphere so far already holds this one. The next test handles the reverse, where the
        // new sphere replaces it.
        if (distance + radius <= sphere[3])
            continue;
        if (distance + sphere[3] <= radius) {
            sphere[0] = centre[0];
            sphere[1] = centre[1];
            sphere[2] = centre[2];
            sphere[3] = radius;
            continue;
        }
        // The new radius is half the span across both spheres, and the centre slides towards the
        // new one. Two spheres of radius 1 whose centres are 4 apart give a radius of 3 and a
        // shift of 2 / 4, which puts the centre midway. The distance cannot be 0 here, since
        // concentric spheres always pass one of the two tests above.
        const float grown = 0.5f * (distance + sphere[3] + radius);
        const float shift = (grown - sphere[3]) / distance;
        for (int32_t k = 0; k < 3; ++k)
            sphere[k] += d[k] * shift;
        sphere[3] = grown;
    }
    return any;
}

void MngPreview::SetEntity(const Entity* templateEntity, FlashPlayer* movie)
{
    // The swap waits for Update, which does nothing while hidden, so a template chosen then
    // appears after Show.
    pendingEntity = templateEntity;
    framingNeeded = 1;
    if (movie)
        movie->SetVariableString("/:PointType", templateEntity ? templateEntity->name.c_str() : "");
}

void MngPreview::Update(float delta, float /*time*/)
{
    if ((!entity && !pendingEntity) || hidden)
        return;
    if (pendingEntity) {
        entity = pendingEntity;
        pendingEntity = nullptr;
        framingNeeded = 1;
    }
    if (framingNeeded) {
        // The template's bounding sphere is its scene file's; without one a sphere of 12
        // about the origin frames it.
        float sphere[4] = {0.0f, 0.0f, 0.0f, 12.0f};
        const auto* actor = dynamic_cast<const EntityActor*>(entity);
        if (!actor || !SceneSphere(actor->model.sceneFile, sphere)) {
            sphere[0] = sphere[1] = sphere[2] = 0.0f;
            sphere[3] = 12.0f;
        }
        const float* c = sphere;
        const float r = sphere[3];
        // Aiming a little below the centre places the object slightly above the middle of the
        // view. The fallback radius of 12 gives a target height of -2.4 and a distance of 31.2.
        target[0] = c[0];
        target[1] = c[1] - 0.2f * r;
        target[2] = c[2];
        target[3] = 1.0f;
        distance = 2.6f * r;
        framingNeeded = 0;
    }
    // The template stands at the floating origin, where the orbit looks, whatever place its
    // bank gave it.
    // A template lives in no actor list that would update its model: the preview does, and
    // never with the world's stand-in.
    if (auto* shown = dynamic_cast<EntityActor*>(const_cast<Entity*>(entity))) {
        shown->SetPosition(WorldOrigin(), true);
        shown->model.UpdateLodState(kModelContextNoProxy, shown->TypeCode());
    }
    angle += delta * 3.14159265f;
    // X' is the x axis turned by the angle about the vertical axis.
    const float xTurned[3] = {std::cos(angle), 0.0f, -std::sin(angle)};
    // The two factors are the cosine and sine of the elevation, and their squares add up to 1, so
    // the camera stays exactly at the framing distance. At angle 0 with distance 10 it stands 8.94
    // along negative x from the target and 4.47 above it.
    for (int32_t i = 0; i < 3; ++i)
        cameraPosition[i] = target[i] - distance * (0.8944272f * xTurned[i] - (i == 1 ? 0.4472136f : 0.0f));
    cameraPosition[3] = 1.0f;
    sceneViewport.x = viewport[0];
    sceneViewport.y = viewport[1];
    sceneViewport.width = viewport[2];
    sceneViewport.height = viewport[3];
    // Packed with alpha in the top byte, then red, green and blue: 255, 128, 0 at full alpha gives
    // 0xFFFF8000.
    sceneViewport.clearColour = (uint32_t(background[3]) << 24) | (uint32_t(background[0]) << 16) |
                                (uint32_t(background[1]) << 8) | uint32_t(background[2]);
    sceneViewport.clearFlags = 3;
    camera.LookAt(Vec4{cameraPosition[0], cameraPosition[1], cameraPosition[2], 1.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f},
                  Vec4{target[0], target[1], target[2], 1.0f});
}

bool MngPreview::ParseBackground(const char* text, uint8_t (&rgba)[4])
{
    // The shortest triple, "0 0 0", has exactly 5 characters and is refused, while "10 0 0"
    // passes. On failure rgba keeps its old contents.
    if (!text || std::strlen(text) <= 5)
        return false;
    int r = 0, g = 0, b = 0;
    if (std::sscanf(text, "%d %d %d", &r, &g, &b) != 3)
        return false;
    // The cast keeps the low 8 bits, so 256 would become 0.
    rgba[0] = uint8_t(r);
    rgba[1] = uint8_t(g);
    rgba[2] = uint8_t(b);
    rgba[3] = 255;
    return true;
}

void MngPreview::ReadBackground(FlashPlayer* movie)
{
    if (colourRead || !movie)
        return;
    char text[64] = {};
    movie->GetVariableText("/:ViewportBG", text, sizeof text);
    // Until a text parses, colourRead stays 0 and the next call asks the movie again.
    if (ParseBackground(text, background))
        colourRead = 1;
}

FlashListGMEChallenges::FlashListGMEChallenges(GMInstantChallenge* mode)
    : owner(mode), catalogue(std::make_unique<EditorFileCatalogue>())
{
}

// Gives null for a row outside the catalogue; FillLine turns that into an empty line and ShowInfo
// into cleared info.
const EditorFileEntry* FlashListGMEChallenges::Entry(int32_t row) const
{
    if (!catalogue || row < 0 || row >= catalogue->count)
        return nullptr;
    return &catalogue->entries[row];
}

void FlashListGMEChallenges::Sort(int32_t column, FlashPlayer* /*sender*/)
{
    if (!catalogue)
        return;
    SortEditorFileCatalogue(*catalogue, column, !(flags & kSortToggled));
    // The rows now hold other files, so the lines are filled again and the info is taken from
    // whichever file stands in the selected row.
    RefreshLines();
    OnSelectionChanged();
}

void FlashListGMEChallenges::FillLine(int32_t row, int32_t line)
{
    const EditorFileEntry* entry = Entry(row);
    if (!entry) {
        SetLineState(kLineEmpty, line);
        return;
    }
    SetLineText(line, "name", entry->name);
    char date[64] = {};
    FormatNewsDate(date, sizeof date, entry->year, entry->month, entry->day);
    SetLineText(line, "date", date);
    // The validated flag is the current challenge's: filling a line leaves it alone.
    const char* kind = GMInstantChallenge::KindName(entry->gameType);
    SetLineLabel(line, "text/gm_ic", kind ? kind : "speed");
}

void FlashListGMEChallenges::OnSelectionChanged() { ShowInfo(SelectedRow()); }

bool FlashListGMEChallenges::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words || words[0] != FlashCode("loch"))
        return false;
    // The first word only addresses the list; the base class expects the message without it.
    return FlashList::OnMessage(words + 1, player);
}

void FlashListGMEChallenges::Open()
{
    // The catalogue is filled first because ShowInfo and the base list's opening read their rows
    // from it.
    if (catalogue)
        FillEditorFileCatalogue(*catalogue, true, false);
    if (FlashPlayer* editor = owner ? owner->GetEditorMovie() : nullptr) {
        editor->SetVariableString("/:WhatGMType", "solo");
        editor->SetVariableString("/:WhatGM", "empty");
        editor->SetVariableString("/:ChallengeName", "");
        editor->SetVariableString("/:ChallengeDescription", "");
    }
    // Row 0 is shown over the cleared values, so a file whose type has no name leaves "empty" in
    // place.
    ShowInfo(0);
    FlashList::Open();
}

void FlashListGMEChallenges::Close()
{
    flags &= uint8_t(~kOpen);
    // Browsing overwrote the name with that of the selected file, so the challenge's own name is
    // put back.
    if (FlashPlayer* editor = owner ? owner->GetEditorMovie() : nullptr)
        editor->SetVariableString("/:ChallengeName", owner->GetOwnName());
}

bool FlashListGMEParameters::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words || words[0] != FlashCode("para"))
        return false;
    return FlashListParameters::OnMessage(words + 1, player);
}

void FlashListGMEChallenges::ShowInfo(int32_t row)
{
    FlashPlayer* editor = owner ? owner->GetEditorMovie() : nullptr;
    const EditorFileEntry* entry = Entry(row);
    if (!entry) {
        if (editor) {
            editor->SetVariableString("/:WhatGMType", "solo");
            editor->SetVariableString("/:WhatGM", "empty");
            editor->SetVariableString("/:ChallengeName", "");
            editor->SetVariableString("/:ChallengeDescription", "");
        }
        return;
    }
    if (editor) {
        if (const char* kind = GMInstantChallenge::KindName(entry->gameType)) {
            editor->SetVariableString("/:WhatGMType", "solo");
            editor->SetVariableString("/:WhatGM", kind);
        }
        editor->SetVariableString("/:ChallengeName", entry->name);
        editor->SetVariableString("/:ChallengeDescription", entry->description);
        // The selected file's test flag becomes the editor's validated state, but only while the
        // editor movie exists.
        gChallengeEditor.validated = entry->test;
    }
    // At most 8 characters are copied, with or without a movie: "ABCDEFGHIJ" becomes "ABCDEFGH".
    // An empty row returns earlier and leaves the previous name.
    std::snprintf(gChallengeEditorGlobals.fileName, sizeof gChallengeEditorGlobals.fileName, "%.8s", entry->fileName);
}

int32_t FlashListGMEParameters::PageOf(const char* code, int32_t* extra)
{
    // Only the first four characters count, so "goal2" matches "goal" but "goa" does not. A null
    // or unknown code ends on page 0, which has no extra line.
    const auto is = [code](const char* name) { return code && std::strncmp(code, name, 4) == 0; };
    int32_t page = 0;
    if (is("goal") || is("sett"))
        page = 1;
    else if (is("fees") || is("mult"))
        page = 4;
    else if (is("rule"))
        page = 3;
    if (extra)
        *extra = page ? 1 : 0;
    return page;
}

void FlashListGMEParameters::ReadPage()
{
    char code[16] = {};
    if (movie)
        movie->GetVariableText("/:WhatPara", code, sizeof code);
    page = PageOf(code, &extraLines);
}

int32_t FlashListGMEParameters::getListLength()
{
    int32_t n = 0;
    if (owner) {
        // GetParameter must apply the same filter in the same order, or the rows and the length
        // would disagree. With three shown parameters and an extra line the length is 4, and row 3
        // has no parameter.
        const GameModeDescription& d = owner->GetDescription();
        for (const GameParameter* p = d.parameters.head; p; p = p->next)
            if (p->page == page && d.IsParameterShown(p, page))
                ++n;
    }
    return n + extraLines;
}

GameParameter* FlashListGMEParameters::GetParameter(int32_t row)
{
    if (!owner || row < 0)
        return nullptr;
    const GameModeDescription& d = owner->GetDescription();
    int32_t n = 0;
    // n advances only for shown parameters, because the && chain stops before n++ for the others.
    for (GameParameter* p = d.parameters.head; p; p = p->next)
        if (p->page == page && d.IsParameterShown(p, page) && n++ == row)
            return p;
    // The extra line (past the shown parameters) has none.
    return nullptr;
}

const char* FlashListGMEParameters::ToggleCheckBox(FlashListParameter* parameter, int32_t& state)
{
    // The list holds only the editor's own parameters.
    return parameter ? static_cast<GameParameter*>(parameter)->Activate(state) : nullptr;
}

void FlashListGMEParameters::OnValueChanged()
{
    // Any changed value makes an earlier validation void, so both flags change together.
    gChallengeEditor.modified = 1;
    gChallengeEditor.validated = 0;
    if (FlashPlayer* editor = owner ? owner->GetEditorMovie() : nullptr)
        editor->GotoLabel("red", "/infos/fire", true);
}

ScreenRectangle StageToScreen(float x, float y, float width, float height, int32_t stageWidthPixels,
                              int32_t stageHeightPixels, bool wideScreen)
{
    ScreenRectangle r;
    // A stage without a size would divide by zero; the rectangle stays all zero instead.
    if (stageWidthPixels <= 0 || stageHeightPixels <= 0)
        return r;
    r.x = x / float(stageWidthPixels);
    r.y = y / float(stageHeightPixels);
    r.width = width / float(stageWidthPixels);
    r.height = height / float(stageHeightPixels);
    if (wideScreen) {
        // Stretches about the middle of the screen: y = 0.5 stays at about 0.5, 0.125 moves to 0
        // and 0.875 to 1, so the middle three quarters of the stage fill the height.
        r.y = r.y * 1.3333f - 0.16667f;
        r.height *= 1.3333f;
    }
    return r;
}

// ---- the route tracer over the route table ----------------------------------------------------

TracRoadCheckpoint* MngTracRoadGME::GetCheckpoint(int32_t index)
{
    return owner ? owner->RouteRecord(index) : nullptr;
}

bool MngTracRoadGME::IsActive()
{
    return owner && owner->HasRaceHud();
}

int32_t MngTracRoadGME::GetCheckpointCount()
{
    // Without an owner the count is 0 and GetCheckpoint gives null, so the route reads as empty.
    return owner ? owner->GetRouteCount() : 0;
}

bool MngTracRoadGME::IsLapRace()
{
    return owner && owner->GetDescription().loop35.value != 0;
}

int32_t MngTracRoadGME::GetLapStartCheckpoint()
{
    return owner ? int32_t(owner->GetDescription().lcpi.value) : 0;
}

void MngGMEFlshI::Draw()
{
    if (owner)
        owner->DrawCursorAndMarkers();
}
