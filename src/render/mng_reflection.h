#pragma once
// Planar reflections: a shiny floor in which chosen objects are mirrored. Every frame the
// camera of the "REFLECT" scene becomes the mirror image of the main camera in a plane, a user
// clip plane keeps what lies below the mirror out, and the scene receives the hierarchies
// registered for reflection. The owners (showcases, shops, the garage, the living hub, ...)
// give the plane and the objects.

#include "core/vec4.h"
#include "game_system.h"
#include "render/setup_node.h"

#include <cstdint>
#include <vector>

class Camera;
class HierarchyNode;
class RenderScene;
struct Matrix44;

class MngReflection : public Manager {
public:
    static constexpr uint8_t kFlagClipPlane = 1u << 0;
    static constexpr uint8_t kFlagClipAttached = 1u << 1;
    // The manager's own switch (off: nothing is reflected) and the reflection pass's (the
    // "REFLECT" scene), kept even before the scene is found.
    static constexpr uint8_t kFlagEnabled = 1u << 2;
    static constexpr uint8_t kFlagPassEnabled = 1u << 3;
    // Every bucket but 14 "WATER_SEA", 20 "SHADOW" and 39 "SHADOW_INT".
    static constexpr uint64_t kReflectBucketMask = 0xFFFFFF7FFFEFBFFFull;

    MngReflection();
    ~MngReflection() override;

    const char* GetName() const override { return "Reflection"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Draw() override;
    void Stop() override;
    void Release() override;

    // v is twice the plane's distance from the origin along the normal.
    void SetPlane(const Vec4& normal, float v);
    void AddObject(HierarchyNode* node);
    // Takes out every entry of the node.
    void RemoveObject(HierarchyNode* node);

    // The mirror matrix of a plane: diagonal (1 - 2n) and translation v x n.
    static Matrix44 BuildMirrorMatrix(const Vec4& normal, float v);

    const std::vector<HierarchyNode*>& GetObjects() const { return objects; }
    // The "REFLECT" scene, null before it is found.
    RenderScene* GetScene() const { return scene; }
    const Vec4& GetNormal() const { return normal; }
    float GetPlaneValue() const { return planeValue; }
    const ClipPlaneSetupNode& GetClipNode() const { return clipNode; }
    uint8_t GetFlags() const { return flags; }
    void SetClipPlaneEnabled(bool on) { flags = on ? uint8_t(flags | kFlagClipPlane) : uint8_t(flags & ~kFlagClipPlane); }
    void SetEnabled(bool on) { flags = on ? uint8_t(flags | kFlagEnabled) : uint8_t(flags & ~kFlagEnabled); }
    bool IsEnabled() const { return (flags & kFlagEnabled) != 0; }
    void SetPassEnabled(bool on);
    bool IsPassEnabled() const { return (flags & kFlagPassEnabled) != 0; }

private:
    RenderScene* scene = nullptr;
    Camera* camera = nullptr;
    ClipPlaneSetupNode clipNode;
    std::vector<HierarchyNode*> objects;
    Vec4 normal{0, 1, 0, 0};
    float planeValue = 0.0f;
    bool colourClearWasOff = false;
    uint8_t flags = kFlagClipPlane | kFlagEnabled | kFlagPassEnabled;
};

extern MngReflection* gpMngReflection;
