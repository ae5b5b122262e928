#include "debug/gs_imgui.h"

#include "core/logger.h"
#include "debug/debug_draw_list.h"
#include "debug/render_debug_draw_list.h"
#include "render/camera/camera.h"
#include "render/material.h"
#include "render/render_context.h"
#include "render/shaders/shader_hash_table.h"
#include "render/shaders/shader_object.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "render/setup_node.h"
#include "render/vulkan/bitmap.h"
#include "system/ka_sys.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

GSImgui* gpImgui = nullptr;
const char* gImguiIniFileName = "imgui.ini";

namespace {

constexpr uint32_t kImguiBitmapFlags = 0x20000;
constexpr uint32_t kImguiFormatRgba32 = 62;
constexpr size_t kImguiSlotBlockSize = 896;

// One ImGui texture: a material built in memory and the bitmap it shows.
struct ImguiTextureSlot {
    alignas(16) uint8_t block[kImguiSlotBlockSize] = {};
    RuntimeRender2DB bitmapFile;
    Material* material = nullptr;
};

// Builds the slot's material: blended (source alpha, inverse source alpha) for ImGui's own
// textures, opaque for the images of render files.
void BuildImguiSlot(ImguiTextureSlot& slot, bool blended)
{
    // The image is complete with absolute pointers, like the render core's static materials.
    // It is not bound as a 2DM: no permutation key selects the windows' shader pair, which
    // the draw step names directly once the shader table has it.
    Material* material = Render2DM::BuildInMemory(slot.block, GSImgui::kSlotMaterialHashcode, 1, 0, 0, 0);
    slot.material = material;
    if (!material)
        return;
    material->bucketId = 44;
    const float colours[3][4] = {{1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    std::memcpy(material->colours, colours, sizeof colours);
    material->blendSrc = blended ? 5 : 2;
    material->blendDst = blended ? 6 : 1;
    // The built material's blend operation (6) turns blending off: ImGui's textures add the
    // blended source to the destination (1), the images stay opaque.
    material->blendOp = blended ? 1 : 6;
    if (MaterialLayer* layer = material->GetLayer(0))
        if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
            TextureSlot& texture = set->slots[0];
            texture.hashcode = 0xDEADBEEF;
            texture.bitmap = nullptr;
            for (int i = 0; i < 4; ++i)
                texture.settings[i] = 2;
        }
}

// The windows' own shader pair, which no permutation key of a material selects: the slot
// materials name it directly once the render context has loaded the shader table (and again
// after each shader reset, which destroys the objects). False while either shader is missing
// (the material then draws nothing rather than a wrong pair).
bool ApplyImguiShaderPair(Material* material)
{
    if (!material || !gpRenderContext)
        return false;
    ShaderHashTable& shaders = gpRenderContext->GetShaderHashTable();
    Shader* vs = shaders.Find(GSImgui::kVertexShaderHash);
    Shader* ps = shaders.Find(GSImgui::kPixelShaderHash);
    if (!vs || !ps || !vs->IsVertexShader() || ps->IsVertexShader()) {
        material->vertexShaders[0] = nullptr;
        material->pixelShaders[0] = nullptr;
        return false;
    }
    material->vertexShaders[0] = static_cast<VertexShader*>(vs);
    material->pixelShaders[0] = static_cast<PixelShader*>(ps);
    return true;
}

// Points the material's texture at the 2DB's bitmap.
bool LinkImguiSlotBitmap(Material* material, Render2DB& file)
{
    Bitmap* pBitmap = file.GetBitmapSection() ? file.GetBitmap() : nullptr;
    if (!pBitmap || !material)
        return false;
    MaterialLayer* layer = material->GetLayer(0);
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    if (!set)
        return false;
    set->slots[0].hashcode = pBitmap->hashcode;
    set->slots[0].bitmap = file.GetBitmapSection();
    return true;
}

void MapImguiKeysHeadless(ImGuiIO& io)
{
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},          {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
        {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
        {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
        {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
        {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
        {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
        {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z},
    };
    for (const auto& [key, scancode] : keys)
        io.KeyMap[key] = scancode;
}

// How many of the waiting events one frame takes. ImGui 1.86 keeps whether a key is down,
// not its presses: a key pressed and let go between two frames (a quick tap while frames are
// slow) would be down in no frame, and a key let go and pressed again would never be seen up.
// A frame takes the events up to a key's second change of state; that one and the rest wait
// for the next frame (as a newer ImGui spreads such events over frames). The repeats of a
// held key change nothing and hold nothing back.
size_t ImguiEventsForOneFrame(const std::vector<SDL_Event>& events, const ImGuiIO& io)
{
    std::vector<std::pair<SDL_Scancode, bool>> changed; // the keys this frame moves, and where to
    for (size_t i = 0; i < events.size(); ++i) {
        const SDL_Event& event = events[i];
        if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
            continue;
        const SDL_Scancode key = event.key.keysym.scancode;
        const bool down = event.type == SDL_KEYDOWN;
        const auto seen =
            std::find_if(changed.begin(), changed.end(), [&](const auto& entry) { return entry.first == key; });
        bool wasDown = !down; // a key ImGui does not keep counts as a change
        if (seen != changed.end())
            wasDown = seen->second;
        else if (size_t(key) < std::size(io.KeysDown))
            wasDown = io.KeysDown[key];
        if (wasDown == down)
            continue;
        if (seen != changed.end())
            return i;
        changed.emplace_back(key, down);
    }
    return events.size();
}

} // namespace

struct GSImgui::State {
    std::unique_ptr<ImguiTextureSlot> textures[kTextureSlots];
    std::deque<ImguiTextureSlot*> freeTextures;
    std::unique_ptr<ImguiTextureSlot> images[kImageSlots];
    ScissorSetupNode scissorNodes[kScissorNodes];
    SetupNodeList scissorLists[kScissorNodes];
    RenderDebugDrawList renderList{RenderDebugDrawList::ImguiFormat()};
    ImGuiContext* context = nullptr;
    // ImGui 1.86 applies input to its state at once and forgets a frame's wheel turns and
    // typed characters when the frame ends: the events that come while a frame is being
    // built wait here for the start of the next one (as a newer ImGui's input queue keeps
    // them), so that the frame that shows them also reads them.
    std::vector<SDL_Event> pendingEvents;
};

GSImgui::GSImgui()
{
    ASSERT(gpImgui == nullptr);
    gpImgui = this;
}

GSImgui::~GSImgui()
{
    if (contextReady)
        Release();
    if (gpImgui == this)
        gpImgui = nullptr;
}

bool GSImgui::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    SetDisabled(false);
    float scale = gKaSys.GetContentScale();
    if (!(scale > 0.0f))
        scale = 1.0f;

    IMGUI_CHECKVERSION();
    state = std::make_unique<State>();
    state->context = ImGui::CreateContext();
    contextReady = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "imgui_impl_vulkan";
    io.BackendRendererUserData = nullptr;
    io.IniFilename = gImguiIniFileName;

    ImGui::StyleColorsDark();
    ImGui::GetStyle().ScaleAllSizes(scale);
    io.FontGlobalScale = scale;

    if (SDL_Window* window = gKaSys.GetWindow())
        platformReady = ImGui_ImplSDL2_InitForVulkan(window);
    if (!platformReady) {
        // Without a window (tests, a console start) the display is the window size and the
        // keys are mapped as the platform backend maps them.
        io.DisplaySize = ImVec2(float(gSysWindowWidth > 0 ? gSysWindowWidth : 1280),
                                float(gSysWindowHeight > 0 ? gSysWindowHeight : 720));
        MapImguiKeysHeadless(io);
    }
    SysEventSinks& sinks = gKaSys.Sinks();
    sinks.imguiVisible = [this] { return visible; };
    if (platformReady)
        sinks.imguiEvent = [this](const SDL_Event& event) {
            // Each drawn frame takes them; a bound keeps a frame that never comes from
            // growing the list without end.
            if (state && state->pendingEvents.size() < kPendingEventLimit)
                state->pendingEvents.push_back(event);
        };

    for (uint32_t i = 0; i < kTextureSlots; ++i) {
        state->textures[i] = std::make_unique<ImguiTextureSlot>();
        BuildImguiSlot(*state->textures[i], true);
        state->freeTextures.push_back(state->textures[i].get());
    }
    for (uint32_t i = 0; i < kImageSlots; ++i) {
        state->images[i] = std::make_unique<ImguiTextureSlot>();
        BuildImguiSlot(*state->images[i], false);
    }
    nextImageSlot = 0;
    for (uint32_t i = 0; i < kScissorNodes; ++i)
        state->scissorLists[i].Add(&state->scissorNodes[i]);
    if (!drawList)
        drawList = &state->renderList;
    // The render service's last scene draws the windows over everything else.
    if (!scene && gpRender && gpRender->IsInstalled())
        scene = gpRender->GetScene(GSRender::kNumScenes - 1);

    // The font atlas is ImGui's one texture: it is created and filled before the first frame.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImguiTextureSlot* slot = state->freeTextures.front();
    state->freeTextures.pop_front();
    char name[32];
    std::snprintf(name, sizeof name, "imgui_tex_%d", 0);
    const bool bSuccess = slot->bitmapFile.Create(uint16_t(width), uint16_t(height), 1, 1, kImguiFormatRgba32,
                                                  kImguiBitmapFlags, name);
    if (!bSuccess) {
        ASSERT(bSuccess);
        LOG_ERROR("Failed to create imgui runtime texture!\n");
        state->freeTextures.push_back(slot);
    } else {
        Bitmap* bitmap = slot->bitmapFile.GetBitmap();
        if (uint8_t* destination = bitmap ? bitmap->GetPixels(0, 0) : nullptr) {
            const uint64_t size = std::min<uint64_t>(bitmap->GetPixelSize(), uint64_t(width) * uint64_t(height) * 4);
            std::memcpy(destination, pixels, size_t(size));
            // Creating the file uploaded its empty pixels already: the atlas goes up again
            // (without a device it waits for the texture's creation).
            bitmap->uploaded = 0;
            bitmap->Upload(true);
        }
        LinkImguiSlotBitmap(slot->material, slot->bitmapFile);
        io.Fonts->SetTexID(static_cast<ImTextureID>(slot->material));
    }

    BeginFrame();
    return true;
}

void GSImgui::BeginFrame()
{
    if (platformReady) {
        if (state) {
            std::vector<SDL_Event>& pending = state->pendingEvents;
            const size_t taken = ImguiEventsForOneFrame(pending, ImGui::GetIO());
            for (size_t i = 0; i < taken; ++i)
                ImGui_ImplSDL2_ProcessEvent(&pending[i]);
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(taken));
        }
        ImGui_ImplSDL2_NewFrame();
        // The backend reads the pointer from SDL's global pointer state, which SDL's X11 driver
        // refreshes only on the server's raw input events: a pointer moved without them (by
        // XTest, as remote desktops and input tools move it) stayed where it was for ImGui until
        // a button was pressed, so no item showed it under the pointer and a click met ImGui's
        // old place of the pointer. Over the window, the window's own pointer position (from its
        // motion events) is the one.
        if (SDL_Window* window = gKaSys.GetWindow(); window && SDL_GetMouseFocus() == window) {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            ImGui::GetIO().MousePos = ImVec2(float(x), float(y));
        }
    }
    ImGui::NewFrame();
}

void GSImgui::Draw(float delta)
{
    if (!contextReady)
        return;
    if (!visible && !drawRequested) {
        drawRequested = false;
        return;
    }
    drawRequested = false;
    ImGui::Render();
    RenderDrawData(ImGui::GetDrawData());
    BeginFrame();
}

void GSImgui::RenderDrawData(ImDrawData* drawData)
{
    ++renderedFrames;
    if (!drawData || !(drawData->DisplaySize.x > 0.0f) || !(drawData->DisplaySize.y > 0.0f))
        return;
    const int framebufferWidth = int(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int framebufferHeight = int(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    bool listReady = drawList != nullptr;
    if (framebufferWidth > 0 && framebufferHeight > 0) {
        const float w = drawData->DisplaySize.x, h = drawData->DisplaySize.y;
        projection[0] = 2.0f / w;
        projection[1] = 2.0f / h;
        projection[2] = -1.0f - drawData->DisplayPos.x * 2.0f / w;
        projection[3] = -1.0f - drawData->DisplayPos.y * 2.0f / h;
        // A frame whose list cannot be filled is neither copied nor drawn; a frame without
        // vertices empties the list, so that the last frame's windows are not drawn again.
        if (drawData->TotalVtxCount > 0 && listReady)
            listReady = FillDrawList(drawData);
        else if (listReady && drawList->IsCreated())
            drawList->Reset();
        if (listReady)
            IssueDrawCommands(drawData);
    }
    if (!listReady)
        return;
    if (state && gpRenderContext && shaderGeneration != gpRenderContext->GetShaderGeneration()) {
        shadersReady = false;
        shaderGeneration = gpRenderContext->GetShaderGeneration();
    }
    if (state && !shadersReady) {
        bool ready = true;
        for (const auto& slot : state->textures)
            ready = ApplyImguiShaderPair(slot->material) && ready;
        for (const auto& slot : state->images)
            ready = ApplyImguiShaderPair(slot->material) && ready;
        shadersReady = ready;
    }
    DrawList* renderList = drawList->GetRenderList();
    if (scene && renderList) {
        scene->SetEnabled(true);
        scene->AddDrawList(renderList);
    }
}

bool GSImgui::FillDrawList(ImDrawData* drawData)
{
    uint32_t primitives = 0;
    for (int n = 0; n < drawData->CmdListsCount; ++n)
        primitives += uint32_t(drawData->CmdLists[n]->CmdBuffer.Size);
    const uint32_t vertices = uint32_t(drawData->TotalVtxCount);
    const uint32_t indices = uint32_t(drawData->TotalIdxCount);
    if (drawList->IsCreated() && drawList->GetMaxPrimitives() >= primitives &&
        drawList->GetMaxVertices() >= vertices && drawList->GetMaxIndices() >= indices) {
        drawList->Reset();
    } else {
        if (drawList->IsCreated())
            drawList->Destroy();
        const bool bSuccess = drawList->Create(primitives, vertices, indices, true, "imgui_rlist", true);
        if (!bSuccess) {
            ASSERT(bSuccess);
            return false;
        }
    }
    auto* vtx_dst = static_cast<uint8_t*>(drawList->GetVertexStorage(vertices * kVertexBytes));
    auto* idx_dst = static_cast<uint8_t*>(drawList->GetIndexStorage(indices * uint32_t(sizeof(ImDrawIdx))));
    ASSERT(vtx_dst);
    ASSERT(idx_dst);
    if (!vtx_dst || !idx_dst)
        return false;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        const size_t vertexBytes = size_t(list->VtxBuffer.Size) * kVertexBytes;
        const size_t indexBytes = size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
        std::memcpy(vtx_dst, list->VtxBuffer.Data, vertexBytes);
        std::memcpy(idx_dst, list->IdxBuffer.Data, indexBytes);
        vtx_dst += vertexBytes;
        idx_dst += indexBytes;
    }
    return true;
}

void GSImgui::IssueDrawCommands(ImDrawData* drawData)
{
    static_assert(sizeof(ImDrawVert) == kVertexBytes, "ImGui's vertices are 20 bytes");
    static_assert(offsetof(ImDrawVert, col) == kColourOffset, "ImGui's colour is at byte 16");
    setupUsage = 0;
    drawList->SetMatrix(GetSceneWorldMatrix());
    const ImVec2 clipOffset = drawData->DisplayPos;
    const ImVec2 clipScale = drawData->FramebufferScale;
    uint32_t indexBase = 0;
    uint32_t vertexByteBase = 0;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        for (const ImDrawCmd& command : list->CmdBuffer) {
            if (command.UserCallback) {
                // The render-state reset marker is a value, not a function.
                if (command.UserCallback != ImDrawCallback_ResetRenderState)
                    command.UserCallback(list, &command);
                continue;
            }
            const float x0 = (command.ClipRect.x - clipOffset.x) * clipScale.x;
            const float x1 = (command.ClipRect.z - clipOffset.x) * clipScale.x;
            if (x0 >= x1)
                continue;
            const float y0 = (command.ClipRect.y - clipOffset.y) * clipScale.y;
            const float y1 = (command.ClipRect.w - clipOffset.y) * clipScale.y;
            if (y0 >= y1)
                continue;
            // A frame has as many visible commands as scissor nodes; further ones are skipped.
            ASSERT_ONCE(setupUsage < kScissorNodes);
            if (setupUsage >= kScissorNodes)
                continue;
            ScissorSetupNode& node = state->scissorNodes[setupUsage];
            node.SetRect(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
            SetupNodeList& setup = state->scissorLists[setupUsage];
            ++setupUsage;
            DebugDrawItem item;
            item.primitiveType = kDebugPrimitiveIndexedTriangles;
            item.firstIndex = command.IdxOffset + indexBase;
            item.indexCount = command.ElemCount;
            item.instanceCount = 1;
            item.streamOffsets[0] = command.VtxOffset * kVertexBytes + vertexByteBase;
            item.streamOffsets[1] = item.streamOffsets[0] + kColourOffset;
            drawList->AddDraw(static_cast<Material*>(command.GetTexID()), &setup, item);
        }
        indexBase += uint32_t(list->IdxBuffer.Size);
        vertexByteBase += uint32_t(list->VtxBuffer.Size) * kVertexBytes;
    }
}

Material* GSImgui::GetImageTexture(Render2DB* file)
{
    if (!file || !state)
        return nullptr;
    ImguiTextureSlot& slot = *state->images[nextImageSlot];
    nextImageSlot = (nextImageSlot + 1) % kImageSlots;
    // A file without a bitmap has nothing to show, and ImGui's shader samples flat pictures
    // only: a cube map or a volume in its texture slot would be read through the wrong kind
    // of view.
    const Bitmap* pBitmap = file->GetBitmapSection() ? file->GetBitmap() : nullptr;
    ASSERT(pBitmap);
    if (!pBitmap || (pBitmap->flags & (kBitmapCube | kBitmapVolume)))
        return nullptr;
    return LinkImguiSlotBitmap(slot.material, *file) ? slot.material : nullptr;
}

Matrix44 GSImgui::GetProjectionMatrix() const
{
    Matrix44 m;
    m.row[0] = {projection[0], 0, 0, 0};
    m.row[1] = {0, -projection[1], 0, 0};
    m.row[3] = {projection[2], -projection[3], 0, 1};
    return m;
}

Matrix44 GSImgui::GetSceneWorldMatrix() const
{
    // ImGui's vertices have no depth: they land in the middle of the depth range, where the
    // rounding of the matrices below cannot push them out of the clip volume (at depth 0 a
    // rounding error of 1e-11 clips every window away).
    Matrix44 projection = GetProjectionMatrix();
    projection.row[3].z = 0.5f;
    // The scene looks through its own camera and projection (the 2D scenes' unit screen): the
    // world matrix undoes them, so that the draws' world-view-projection is ImGui's.
    if (!scene || !scene->IsOrthographic())
        return projection;
    RenderView view = scene->view;
    view.UpdateProjection();
    const Matrix44 cameraView = scene->camera ? scene->camera->view : Matrix44();
    const Matrix44 viewProjection = MatrixMultiply(cameraView, *view.GetOrthoProjection());
    return MatrixMultiply(projection, MatrixInverted(viewProjection));
}

DrawList* GSImgui::GetRenderList() const
{
    return state ? &state->renderList.GetList() : nullptr;
}

uint32_t GSImgui::GetTexturesInUse() const
{
    return state ? kTextureSlots - uint32_t(state->freeTextures.size()) : 0;
}

void GSImgui::DrawDebug(float delta)
{
    ImGui::Text("SetupGraph Usage: %u/%u", setupUsage, kScissorNodes);
    ImGui::Text("Material Usage: %lu/%u", static_cast<unsigned long>(GetTexturesInUse()), kTextureSlots);
}

void GSImgui::Release()
{
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    if (state && drawList == &state->renderList)
        drawList = nullptr;
    scene = nullptr;
    if (state) {
        for (auto& slot : state->textures)
            if (slot) {
                slot->bitmapFile.Unload();
                slot.reset();
            }
        state->freeTextures.clear();
        for (auto& slot : state->images)
            slot.reset();
    }
    SysEventSinks& sinks = gKaSys.Sinks();
    sinks.imguiVisible = nullptr;
    sinks.imguiEvent = nullptr;
    if (platformReady)
        ImGui_ImplSDL2_Shutdown();
    platformReady = false;
    if (contextReady && state)
        ImGui::DestroyContext(state->context);
    contextReady = false;
    shadersReady = false;
    state.reset();
}
