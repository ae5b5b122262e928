#pragma once
// Distant world objects drawn as flat textured quads. MngImpostor ("Impostor") draws the
// objects the world's level-of-detail pass pushed past their last mesh level, each as one quad
// cut from the 16-cell view strip of its own impostor material (15 directions around it and a
// view from above); objects fading in are drawn again through an alpha-blended copy of that
// material. MngImpostorSimple ("ImpostorSimple") draws the objects of the environment-map
// pass as single-view quads tinted by the weather's sun ambient colour.

#include "core/matrix44.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class Camera;
class DrawList;
class RenderInstance;
class RenderScene;
struct Material;

// What the world streaming writes into an instance it draws as an impostor this frame.
struct ImpostorInstance {
    RenderInstance* instance = nullptr;
    float heading = 0.0f; // radians
    float sizeAddend = 0.0f;
    float aspect = 0.0f;
    float scale = 1.0f;
    float fade = 2.0f; // 1 or more: opaque; below 1: the alpha of a fading instance
};

class MngImpostor : public Manager {
public:
    static constexpr uint32_t kMaxGroups = 64;
    static constexpr uint32_t kGroupInstances = 512;
    static constexpr uint32_t kCopyBytes = 512;
    static constexpr uint32_t kQuadBudget = 10000;

    MngImpostor();
    ~MngImpostor() override;

    const char* GetName() const override { return "Impostor"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Draw() override;
    void Release() override;

    static void AddInstance(MngImpostor* manager, ImpostorInstance* instance, Material* material, bool fading);

    // The view cell of an instance seen from the eye (15 the view from above).
    static int32_t ViewCell(const Vec4& position, float heading, const Vec4& eye, bool topViewOnly);

    DrawList* GetDrawList() const { return drawList.get(); }
    uint32_t GetGroupCount() const { return groupCount; }

    uint8_t topViewOnly = 0;
    uint8_t allImpostors = 0;
    Matrix44 cameraMatrix;
    float lodFactor = 0.0f;
    int32_t enabled = 1;

    struct Group;

private:
    void DrawBatch(Group& group, bool fading, uint32_t n, const Matrix44& billboard, const Vec4& eye);

    std::unique_ptr<DrawList> drawList;
    std::unique_ptr<Group[]> groups;
    uint32_t groupCount = 0;
};

class MngImpostorSimple : public Manager {
public:
    static constexpr uint32_t kMaxGroups = 64;
    static constexpr uint32_t kGroupItems = 500;
    static constexpr uint32_t kQuadBudget = 6000;

    MngImpostorSimple();
    ~MngImpostorSimple() override;

    const char* GetName() const override { return "ImpostorSimple"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Draw() override;
    void Release() override;

    static bool AddInstance(MngImpostorSimple* manager, RenderInstance* instance, Material* material, float scale,
                            float size, float aspect);

    DrawList* GetDrawList() const { return drawList.get(); }
    uint32_t GetGroupCount() const { return groupCount; }

    // Set by the environment-map pass before it offers its objects; the scene is cleared by
    // the post-update.
    Camera* passCamera = nullptr;
    RenderScene* passScene = nullptr;

    struct Group;

private:
    std::unique_ptr<DrawList> drawList;
    std::unique_ptr<Group[]> groups;
    uint32_t groupCount = 0;
};

inline MngImpostor* gpMngImpostor = nullptr;
inline MngImpostorSimple* gpMngImpostorSimple = nullptr;
