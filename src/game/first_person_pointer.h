#pragma once
// The cursor of the first-person walk: a bitmap of the system's own files drawn as one quad in
// the screen centre, white with alpha 160, that grows and pulses while a car is under it.

#include <cstdint>
#include <memory>

class DrawList;
class Render2DB;
class Render2DM;
struct Material;

// Its show amount follows hovering over 0.15 s, its pulse runs 1.5 turns a second while it
// is shown, and its size in pixels for a render height.
void StepFirstPersonPointer(float& show, float& phase, bool hovering, float dt);
float FirstPersonPointerSize(float show, float phase, float renderHeight);
inline constexpr unsigned kFirstPersonPointerAlpha = 160;
inline constexpr const char* kFirstPersonPointerFile = "ruvane_data/first_person_pointer.2db";

class FirstPersonPointer {
public:
    static constexpr uint64_t kMaterialHashcode = 0x230588678a67836dull;
    static constexpr uint16_t kMaterialType = 42;

    FirstPersonPointer();
    ~FirstPersonPointer();
    FirstPersonPointer(const FirstPersonPointer&) = delete;
    FirstPersonPointer& operator=(const FirstPersonPointer&) = delete;

    // Reads and binds the cursor's bitmap, builds its material and its draw list; nothing when
    // loaded. A missing or invalid file leaves it unloaded (the walk goes on without cursor).
    bool Load();
    // Steps the show amount and the pulse by the frame's real time step and adds the quad to
    // the 2D scene; nothing unless loaded and the render size is known.
    void Draw(float dt);
    void Unload();

    bool IsLoaded() const { return loaded; }
    bool hovering = false;
    float show = 0.0f;
    float phase = 0.0f;
    // The quad of the last draw in normalised screen units: its centre and half sizes.
    float halfWidth = 0.0f, halfHeight = 0.0f;
    DrawList* GetDrawList() const { return drawList.get(); }

private:
    void* fileBuffer = nullptr;
    std::unique_ptr<Render2DB> bitmapFile;
    alignas(16) uint8_t materialBlock[896] = {};
    std::unique_ptr<Render2DM> materialFile;
    Material* material = nullptr;
    std::unique_ptr<DrawList> drawList;
    bool loaded = false;
};
