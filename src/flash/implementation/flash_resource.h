#pragma once
// FlashResource: the run-time block of one movie (its configuration copy, the bound image,
// the character dictionary and binding table, the pools of display nodes, sprite and button
// instances, the variables, the value stack and the root sprite), with binding and
// unbinding of a movie image. gpActiveFlashResource names the movie every operation works
// on; FlashActiveScope saves, sets and restores it around every entry into a movie.

#include "flash/implementation/flash_action_vars.h"
#include "flash/implementation/flash_button.h"
#include "flash/implementation/flash_config.h"
#include "flash/implementation/flash_display_list.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/implementation/flash_text_focus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class FlashActionPrograms;
class FlashPlayer;
class Mutex;

// The engine objects attached to a character record (textures, sounds, fonts).
struct FlashBinding {
    void* first = nullptr;
    void* second = nullptr;
};

using FlashMessageHandler = void (*)(const char* message, FlashPlayer* player);
// Told of every action list a sprite's queue runs (debugging and tests follow scripts by it).
using FlashScriptObserver = void (*)(void* user, FlashSprite* sprite, const FlashActionList& list);

class FlashResource {
public:
    static constexpr size_t kTextBufferSize = 2048;

    FlashResource();
    ~FlashResource();
    FlashResource(const FlashResource&) = delete;
    FlashResource& operator=(const FlashResource&) = delete;

    // The defaults, then the given configuration over them (none: the defaults alone).
    void Init(const FlashConfig* config = nullptr);
    // Binds the image (size bytes, writable: the player marks a few runtime fields in it).
    bool BindMovie(uint8_t* image, uint32_t size, const char* name);
    void Unbind();
    bool CheckHeader() const;
    void BindBitmapsByNumber(uint32_t number, FlashTextureBinding* binding);
    // hashcode: the 32 bytes a material record carries at +40.
    void BindMaterial(const uint8_t* hashcode, FlashTextureBinding* binding);

    // One frame step: the text fields, then as many timeline frames as the elapsed time
    // allows (at most 4 with catch-up, else 1; the fraction is carried), each followed by
    // the button walks; with no whole frame due, pending gotos and the button walks alone.
    void Advance(float elapsedSeconds, double time, int32_t key);
    // The text-field part of the frame step: the focus without the input bit, the caret,
    // the focus by pointer and one typed character.
    void UpdateTextFields(double time);
    void FocusByPointer();
    void TypeCharacter();
    // The field's variable text into the text buffer (empty and false when it cannot be
    // read), and the text written back: into a bound game buffer, else as a copied text.
    bool ReadFieldText(const uint8_t* field);
    void WriteFieldText(const uint8_t* field, const char* text);

    // Drawing: the viewport in screen units (scale and origin follow from it), and the
    // movie drawn into its render list: bounds, the root hooks, then the sprite tree.
    void SetViewport(float x, float y, float width, float height);
    void Draw();
    // The clip triangle buffer: triangles of the open clip layers, each layer closed by
    // the position its triangles began at.
    float* ClipBuffer() const { return clipTriangles_.get(); }
    int32_t ClipCapacity() const { return clipCapacity_; }
    // The glyph movie of the language font bank (none: unbound); its first font draws
    // raw code points.
    void BindGlyphMovie(uint8_t* image, uint32_t size, FlashTextureBinding* bindings, int32_t count);
    const uint8_t* GlyphFont() const { return glyphFont_; }
    const uint8_t* GlyphBitmap() const { return glyphBitmap_; }
    const FlashTextureBinding* GlyphBinding(uint32_t bitmapId) const;

    FlashConfig& getFlashConfig() { return config_; }
    const FlashConfig& getFlashConfig() const { return config_; }
    bool IsBound() const { return image_ != nullptr; }
    uint8_t* Image() const { return image_; }
    uint32_t ImageSize() const { return imageSize_; }
    const std::string& Name() const { return name_; }
    uint32_t ParsedFrames() const { return parsedFrames_; }

    // Character dictionary. Ids outside it are refused (define) or find nothing (lookup).
    uint32_t DictionarySize() const { return uint32_t(dictionary_.size()); }
    uint8_t* Character(uint32_t id) const { return id < dictionary_.size() ? dictionary_[id] : nullptr; }
    // The character when it is of that kind, else none.
    uint8_t* CharacterOfKind(uint32_t id, uint32_t kind) const;
    void Define(uint32_t id, uint8_t* record);

    FlashBinding GetBinding(const uint8_t* record) const;
    void SetBinding(const uint8_t* record, const FlashBinding& binding);

    // Pools of instances; none when the pool is empty.
    FlashSprite* TakeSprite();
    FlashUnknown* TakeButton();
    void ReleaseInstance(FlashRenderResource* instance);
    FlashNodePool& Nodes() { return nodes_; }
    // Offset of a pointer into the image from the image start (placement alignment).
    uint32_t OffsetOf(const uint8_t* p) const { return uint32_t(p - image_); }

    // Stage size in twips, truncated to whole pixels.
    float StageWidth() const;
    float StageHeight() const;

    FlashPlayer* owner = nullptr;
    FlashPointerState* pointer = nullptr;
    FlashActionVars vars;
    FlashValueStack stack;
    FlashSprite root;
    FlashSprite* currentTarget = nullptr;
    int32_t pendingKey = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    FlashTextFocus focus;
    char textBuffer[kTextBufferSize + 1] = {};
    FlashRenderState render;
    int32_t clipCount = 0;
    FlashMessageHandler messageHandler = nullptr;
    FlashScriptObserver scriptObserver = nullptr;
    void* scriptObserverUser = nullptr;
    uint32_t backgroundColor = 0;
    float frameDuration = 0.0f;
    double lastAdvanceTime = 0.0;
    float carriedFraction = 0.0f;
    int32_t instanceCounter = 0;

    // Steps (actions and tags) one frame step may run; scripts that would run longer end
    // there. SpendStep takes one, false once none is left (reported once per movie).
    int64_t stepBudget = 1000000;
    int64_t budgetLeft = 1000000;
    bool budgetReported = false;
    bool SpendStep()
    {
        if (budgetLeft > 0) {
            --budgetLeft;
            return true;
        }
        return BudgetSpent();
    }
    void ResetBudget() { budgetLeft = stepBudget; }
    // Each run of an action list takes the next number (never 0); the constants it pushes
    // carry it, so that what a run found for a name serves that run alone.
    uint32_t NextScriptRun();
    // The action lists this movie ran, decoded (made on the first run).
    std::unique_ptr<FlashActionPrograms> actionPrograms;

    // The movie list: every bound resource, the most recently bound first.
    static FlashResource* MovieListHead();
    FlashResource* NextMovie() const { return next_; }

private:
    bool BudgetSpent();
    void LinkMovie();
    void UnlinkMovie();
    void FreeRuntime();

    FlashConfig config_;
    uint8_t* image_ = nullptr;
    uint32_t imageSize_ = 0;
    std::string name_;
    uint32_t indexOffset_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t parsedFrames_ = 0;
    std::vector<uint8_t*> dictionary_;
    std::unordered_map<const uint8_t*, FlashBinding> bindings_;
    FlashNodePool nodes_;
    std::unique_ptr<FlashSprite[]> sprites_;
    uint32_t spriteCount_ = 0;
    FlashSprite* freeSprites_ = nullptr;
    std::unique_ptr<FlashUnknown[]> buttons_;
    uint32_t buttonCount_ = 0;
    FlashUnknown* freeButtons_ = nullptr;
    std::unique_ptr<FlashActionList[]> queues_;
    std::unique_ptr<float[]> clipTriangles_;
    int32_t clipCapacity_ = 0;
    uint8_t* glyphImage_ = nullptr;
    const uint8_t* glyphRoot_ = nullptr;
    const uint8_t* glyphFirstTag_ = nullptr;
    const uint8_t* glyphFont_ = nullptr;
    const uint8_t* glyphBitmap_ = nullptr;
    FlashTextureBinding* glyphBindings_ = nullptr;
    int32_t glyphBindingCount_ = 0;
    FlashResource* prev_ = nullptr;
    FlashResource* next_ = nullptr;
    bool linked_ = false;
    uint32_t scriptRun_ = 0;
};

extern FlashResource* gpActiveFlashResource;

// Saves the active movie, makes the given one active, restores the saved one at the end.
class FlashActiveScope {
public:
    explicit FlashActiveScope(FlashResource* movie) : saved_(gpActiveFlashResource) { gpActiveFlashResource = movie; }
    ~FlashActiveScope() { gpActiveFlashResource = saved_; }
    FlashActiveScope(const FlashActiveScope&) = delete;
    FlashActiveScope& operator=(const FlashActiveScope&) = delete;

private:
    FlashResource* saved_;
};

// The recursive mutex "Flash" that serialises every access to every movie.
Mutex& FlashMutex();

// The movie clock in seconds (the performance counter); tests put their own in.
using FlashClock = double (*)();
FlashClock& FlashClockSource();
inline double FlashNow()
{
    return FlashClockSource()();
}
