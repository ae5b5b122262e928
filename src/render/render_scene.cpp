/*
 * A scene keeps its pass settings itself and its drawable things in a counted content that several
 * scenes may share. Init or ShareContent decides which content a scene uses, the adders append
 * bare pointers to it, Submit passes them to the render context in a fixed order, and
 * ClearFrameLists empties all but the static hierarchies. The adders lock by list kind, but Submit
 * and ClearFrameLists take no lock, so adding has to be finished before they run.
 */
#include "render/render_scene.h"

#include "core/logger.h"
#include "core/mutex.h"
#include "render/camera/camera.h"
#include "render/hierarchy_node.h"
#include "render/render_context.h"
#include "render/scene_renderer.h"

#include <algorithm>

namespace {

// One lock per kind of list, shared by every scene.
Mutex gSceneDrawListLock;
Mutex gSceneInstanceLock;
// Guards both the per-frame and the static hierarchy lists.
Mutex gSceneHierarchyLock;
Mutex gSceneObjectLock;
Mutex gSceneInstanceArrayLock;

template <class List, class Item>
void SceneAppendLocked(Mutex& lock, List& list, const Item& item)
{
    lock.Lock();
    list.push_back(item);
    lock.Unlock();
}

// The number of nodes that follow a hierarchy root in its depth-first chain. Until the
// hierarchy nodes carry their descendant count, the whole chain of the root is its tree.
uint32_t SceneHierarchyDescendants(const HierarchyNode* root)
{
    return root->descendantCount;
}

void SceneSubmitHierarchy(HierarchyNode* root)
{
    // The root must not be null, because its descendant count is read before the walk tests the
    // pointer.
    WalkHierarchy(root, SceneHierarchyDescendants(root), [](HierarchyNode* node) {
        gpRenderContext->SubmitInstance(node->instance);
    });
}

} // namespace

void WalkHierarchy(HierarchyNode* root, uint32_t descendants, const std::function<void(HierarchyNode*)>& visit)
{
    HierarchyNode* node = root;
    // The root counts as a visit too, so 2 descendants give up to 3 visits. The 64-bit counter
    // still ends the loop at a count of 0xFFFFFFFF, where a 32-bit one would wrap. The next link
    // is read after the visit, so the visitor must not free the node.
    for (uint64_t visited = 0; node && visited <= uint64_t(descendants); ++visited) {
        visit(node);
        node = node->next;
    }
}

RenderScene::RenderScene() : RenderObjectBase(kKindScene) {}

RenderScene::~RenderScene()
{
    // The draw in progress must not keep a scene that is gone.
    if (gSceneRenderer.GetCurrentScene() == this)
        gSceneRenderer.SetCurrentScene(nullptr);
    if (gpRenderContext && gpRenderContext->GetCurrentScene() == this)
        gpRenderContext->BeginScene(nullptr);
    DropContent();
}

void RenderScene::DropContent()
{
    if (!content)
        return;
    // The count is unsigned, so it is tested first: lowering 0 would wrap and the content would
    // not be freed.
    if (content->refCount > 0)
        --content->refCount;
    // The last scene that used a content frees it.
    if (content->refCount == 0)
        delete content;
    // Cleared even when other scenes keep the content, which makes a second call harmless, as when
    // the destructor follows Shutdown.
    content = nullptr;
}

void RenderScene::Init(Camera* sceneCamera, SceneViewport* sceneViewport, RenderTarget** sceneTargets,
                       uint32_t passFlags, const char* sceneName, bool atEnd, const RenderObjectBase* anchor,
                       RenderScene* shareFrom)
{
    // The other scene's settings are copied first and the caller's non-null arguments then replace
    // them, so null means "as in the shared scene". Pass flags are added rather than replaced:
    // 0x20 shared with 0x08 given makes 0x28.
    if (shareFrom) {
        name = (sceneName && *sceneName) ? sceneName : shareFrom->name;
        camera = shareFrom->camera;
        viewport = shareFrom->viewport;
        targets = shareFrom->targets;
        passMask = shareFrom->passMask;
        view.SetCamera(shareFrom->view.camera, shareFrom->view.IsOrthographic());
        sceneFlags = uint8_t((sceneFlags & ~1) | (shareFrom->sceneFlags & 1));
        ShareContent(shareFrom);
        passMask |= passFlags;
        if (sceneCamera) {
            camera = sceneCamera;
            view.SetCamera(sceneCamera, IsOrthographic());
            view.UpdateProjection();
        }
        if (sceneViewport)
            viewport = sceneViewport;
        if (sceneTargets)
            targets = sceneTargets;
    } else {
        CreateContent(sceneCamera, sceneViewport, sceneTargets, passFlags, sceneName);
    }
    // An anchor takes precedence, and atEnd is then ignored.
    if (anchor)
        gFrameGraph.InsertSceneAfter(this, anchor);
    else
        gFrameGraph.AddScene(this, atEnd);
}

void RenderScene::CreateContent(Camera* sceneCamera, SceneViewport* sceneViewport, RenderTarget** sceneTargets,
                                uint32_t passFlags, const char* sceneName)
{
    name = (sceneName && *sceneName) ? sceneName : "Scn-Anonymous";
    camera = sceneCamera;
    view.SetCamera(sceneCamera, false);
    viewport = sceneViewport;
    targets = sceneTargets;
    sceneFlags &= ~1;
    passMask = passFlags;
    // Setting a scene up again releases its earlier content here; scenes still sharing that
    // content keep it.
    DropContent();
    content = new SceneContent();
    content->refCount = 1;
}

void RenderScene::ShareContent(RenderScene* other)
{
    // A source without content leaves this scene with what it already has.
    if (!other || other == this || !other->content)
        return;
    SceneContent* shared = other->content;
    // Sharing a content this scene already uses leaves the count as it was: 2 becomes 3, then
    // DropContent brings it back to 2.
    ++shared->refCount;
    DropContent();
    content = shared;
}

void RenderScene::Shutdown()
{
    // Each pass searches from scratch, so the loop ends only because Remove takes the found node
    // out of the list.
    while (SetupNode* node = setupNodes.FindLight())
        setupNodes.Remove(node);
    while (SetupNode* node = setupNodes.FindClipPlane())
        setupNodes.Remove(node);
    DropContent();
    gFrameGraph.RemoveScene(this);
}

void RenderScene::AddSetupNode(SetupNode* node)
{
    if (node)
        setupNodes.Add(node);
}

void RenderScene::SetOrthographic(bool orthographic)
{
    // The flag and the view must agree, since IsOrthographic reads the flag. The view takes the
    // scene's current camera, so set that first.
    sceneFlags = uint8_t(orthographic ? sceneFlags | 1 : sceneFlags & ~1);
    view.SetCamera(camera, orthographic);
}

void RenderScene::SetShaderSlots(uint32_t vertexSlot, uint32_t pixelSlot)
{
    vertexShaderSlot = vertexSlot;
    pixelShaderSlot = pixelSlot;
}

void RenderScene::AddDrawList(DrawList* list)
{
    if (content)
        SceneAppendLocked(gSceneDrawListLock, content->drawLists, list);
}

void RenderScene::AddInstance(RenderInstance* instance)
{
    if (content)
        SceneAppendLocked(gSceneInstanceLock, content->instances, instance);
}

void RenderScene::AddHierarchy(HierarchyNode* root)
{
    if (content)
        SceneAppendLocked(gSceneHierarchyLock, content->hierarchies, root);
}

void RenderScene::AddObject(RenderInstance* instance, void* data)
{
    if (content)
        SceneAppendLocked(gSceneObjectLock, content->objects, SceneObjectPair{instance, data});
}

void RenderScene::AddInstanceArray(const InstanceRange* range)
{
    // The address of the range is stored, so the range and its array must live until the frame is
    // submitted. Without a content the call is dropped silently, as in the other adders.
    if (content)
        SceneAppendLocked(gSceneInstanceArrayLock, content->instanceArrays, range);
}

void RenderScene::AddStaticHierarchy(HierarchyNode* root)
{
    if (content)
        SceneAppendLocked(gSceneHierarchyLock, content->staticHierarchies, root);
}

void RenderScene::RemoveStaticHierarchy(HierarchyNode* root)
{
    if (!content)
        return;
    gSceneHierarchyLock.Lock();
    auto& list = content->staticHierarchies;
    // Only the first match goes; a root added twice stays in the list once.
    auto it = std::find(list.begin(), list.end(), root);
    if (it != list.end())
        list.erase(it);
    gSceneHierarchyLock.Unlock();
}

void RenderScene::ClearFrameLists()
{
    if (!content)
        return;
    // With a shared content this empties the lists for every scene using it, so it must wait until
    // all of them have been submitted.
    content->drawLists.clear();
    content->instances.clear();
    content->hierarchies.clear();
    content->objects.clear();
    content->instanceArrays.clear();
}

void RenderScene::Submit()
{
    RenderContext& context = *gpRenderContext;
    // Begins the scene before the content test, so a scene without content still becomes the
    // context's current one.
    context.BeginScene(this);
    if (!content)
        return;
    for (HierarchyNode* root : content->staticHierarchies)
        SceneSubmitHierarchy(root);
    for (DrawList* list : content->drawLists)
        context.SubmitDrawList(list);
    for (RenderInstance* instance : content->instances)
        context.SubmitInstance(instance);
    for (const SceneObjectPair& object : content->objects)
        context.SubmitObjectPair(object.instance, object.data);
    for (const InstanceRange* range : content->instanceArrays) {
        // The end pointer is one past the last instance, so equal pointers mean an empty range.
        for (RenderInstance* const* it = range->begin; it != range->end; ++it)
            context.SubmitInstance(*it);
    }
    for (HierarchyNode* root : content->hierarchies)
        SceneSubmitHierarchy(root);
}
