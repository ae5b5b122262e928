#pragma once
// FlashSprite: one running timeline (the movie's root, or a placed instance of a sprite
// character) with its frame counter, goto target, play state and action queue, the paths
// by which scripts and the game name sprites and variables, and the per-tick button walks.

#include "flash/implementation/flash_display_list.h"
#include "flash/implementation/flash_transform.h"

#include <cstddef>
#include <cstdint>

class FlashValueStack;

// Nested sprites are processed and walked to this many levels (the root is level 0).
constexpr int32_t kFlashMaxSpriteLevels = 32;

// One action stream inside the image, with the bytes that remain in its record.
struct FlashActionList {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

class FlashActionContext {
public:
    // Runs one action list to its end on the active movie.
    void ExecuteActions(const FlashActionList& list);
    // Runs every queued list in queue order (also lists queued meanwhile), then empties the queue.
    void RunQueue();

    FlashSprite* owner = nullptr;
    FlashActionList* queue = nullptr; // MaxNumOps entries owned by the movie
    int32_t NumActions = 0;
    FlashValueStack* stack = nullptr;
};

enum : uint32_t {
    kFlashSpriteVisible = 1u << 0,
    kFlashSpriteHighQuality = 1u << 1,
    kFlashSpriteFocusRect = 1u << 2,
    kFlashSpriteSetX = 1u << 3,
    kFlashSpriteSetY = 1u << 4,
    kFlashSpriteSetAlpha = 1u << 5,
    kFlashSpriteSetXScale = 1u << 6,
    kFlashSpriteSetYScale = 1u << 7,
    kFlashSpriteSetRotation = 1u << 8,
    kFlashSpriteHasVariables = 1u << 9,
};

enum FlashPlayState : int32_t {
    kFlashPlaying = 1,
    kFlashStopped = 2,
};

// Property numbers beyond the published ones that the game reads.
enum : int32_t {
    kFlashPropX = 0,
    kFlashPropY = 1,
    kFlashPropXScale = 2,
    kFlashPropYScale = 3,
    kFlashPropCurrentFrame = 4,
    kFlashPropTotalFrames = 5,
    kFlashPropAlpha = 6,
    kFlashPropVisible = 7,
    kFlashPropWidth = 8,
    kFlashPropHeight = 9,
    kFlashPropRotation = 10,
    kFlashPropFramesLoaded = 12,
    kFlashPropName = 13,
    kFlashPropHighQuality = 16,
    kFlashPropFocusRect = 17,
    kFlashPropSoundBufTime = 18,
    kFlashPropScreenX = 50,
    kFlashPropScreenY = 51,
    kFlashPropScreenRect = 53,
    kFlashPropAddRed = 54,
    kFlashPropAddGreen = 55,
    kFlashPropAddBlue = 56,
    kFlashPropLocalRect = 57,
};

// The timeline's own tag rows (ShowFrame and End).
struct FlashTimelineHandlers {
    static bool ShowFrame(uint8_t* record);
    static bool End(uint8_t* record);
};

class FlashSprite : public FlashRenderResource {
public:
    int Kind() const override { return 0; }
    void Reset() override;

    // Sets the sprite up as a placed instance of the sprite record definition.
    void Place(FlashSprite* parentSprite, uint8_t* definitionRecord);
    // Sets the root up over the root record of the bound image.
    void InitRoot(uint8_t* rootRecord);
    // Removes the sprite's variables and clears its display list.
    void Remove();

    void ProcessFrame(bool advance);
    void GoToFrame(int32_t frameNumber);
    int32_t FrameOfLabel(const char* label);
    void QueueActions(const FlashActionList& list);

    uint16_t FrameCount() const;
    // First tag of the 1-based frame; none past the last frame.
    const uint8_t* FrameStart(int32_t frameNumber) const;
    // The rewind of a timeline that goes back to frame 1.
    void RestartTimeline();

    // Paths.
    FlashSprite* Root();
    FlashSprite* FindSprite(const char* path);
    // Target-path walk (SetTarget, the game's handles): walking from no sprite or above the
    // root also reports the "pSprite" assertion.
    static FlashSprite* WalkTarget(FlashSprite* start, const char* path);
    // Variable path: the owner sprite and the name part (none when the path names a sprite).
    bool ResolvePath(const char* path, FlashSprite*& owner, const char*& name);
    bool GetVariable(const char* path, FlashValueStack& stack);
    bool GetVariableText(const char* path, char* destination, size_t capacity);
    void SetVariableFloat(const char* path, float value);
    void SetVariableString(const char* path, const char* text);
    void SetVariableStringRef(const char* path, const char* text);
    void SetVariableBuffer(const char* path, char* buffer, size_t capacity);

    // The per-tick button walks from this sprite (the root).
    void RunButtonKeys();
    void UpdateButtons();

    // Transforms and properties.
    void UpdateWorldTransform();
    void UpdateWorldTree();
    float GetProperty(int32_t number);
    void SetProperty(int32_t number, float value);
    bool GetFlagProperty(int32_t number) const;
    void SetFlagProperty(int32_t number, bool on);
    // {xmin, ymin, xmax, ymax} in root twips; world off: through the sprite's own matrix.
    void GetBoundsRect(bool world, float rect[4]);
    void GetMatrixRect(int32_t kind, float out[4]);
    const char* InstanceName() const;

    uint8_t* definition = nullptr;
    FlashTransform local;
    FlashTransform world;
    FlashDisplayList displayList;
    FlashActionContext action;
    const uint8_t* tagCursor = nullptr;
    int32_t frame = 1;
    int32_t playState = kFlashPlaying;
    uint32_t flags = 0;
    int32_t targetFrame = 1;
    bool gotoPending = false;
    int32_t childCount = 0;
    float bounds[4] = {1.0f, -1.0f, 1.0f, -1.0f}; // xmin, xmax, ymin, ymax; empty while min > max
    int32_t instanceId = 0;
    int32_t level = 0;             // nesting below the root
    FlashDisplayNode* node = nullptr; // the node of the parent's list that holds the sprite
    int32_t endPasses = 0;         // End tags passed in the running tick

private:
    void SetupTimeline(uint8_t* definitionRecord);
    void StepPastShowFrame(const uint8_t* showFrame);
    bool WalkBounds(bool world, float box[4]);
    void RunButtonKeysAt(int32_t depthLevel);
    void UpdateButtonsAt(int32_t depthLevel);
    friend struct FlashTimelineHandlers;
};

// A plain handle to one sprite of one movie, as the game holds it.
class FlashSpriteRef {
public:
    FlashSpriteRef() = default;
    FlashSpriteRef(FlashSprite* sprite, class FlashResource* movie) : sprite_(sprite), movie_(movie) {}

    // Target-path walk from the held sprite; the handle holds the result, or is emptied.
    bool Resolve(const char* path);

    float GetProperty(int32_t number) const;
    int32_t GetIntProperty(int32_t number) const;
    bool GetFlagProperty(int32_t number) const;
    void GetMatrix(int32_t kind, float out[4]) const;
    void GetBounds(bool world, float rect[4]) const;
    void SetProperty(int32_t number, float value) const;
    void SetFlagProperty(int32_t number, bool on) const;
    void GotoFrame(int32_t frameNumber, bool play) const;
    int32_t GotoLabel(const char* label, bool play) const;
    void SetVariableInt(const char* path, int32_t value) const;

    FlashSprite* Sprite() const { return sprite_; }
    class FlashResource* Movie() const { return movie_; }
    bool IsEmpty() const { return !sprite_; }
    void Clear()
    {
        sprite_ = nullptr;
        movie_ = nullptr;
    }

private:
    FlashSprite* sprite_ = nullptr;
    class FlashResource* movie_ = nullptr;
};
