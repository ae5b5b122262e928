#pragma once
// FlashPlayer: how every screen of the game drives one loaded movie (gotos, sprites,
// variables, text focus, and the advance and drawing once per game frame), and kaFlash,
// the module record that carries the default configuration and creates the players of
// the movie banks.

#include "core/ka_base.h"
#include "flash/implementation/flash_config.h"

#include <cstddef>
#include <cstdint>

class FlashResource;
class FlashSpriteRef;
struct FlashPointerState;

class FlashPlayer {
public:
    // Builds the movie's resource over the area (zeroed first) when it is larger than a
    // resource and suitably aligned; otherwise the player stays without one (logged).
    FlashPlayer(void* area, size_t size, FlashPointerState* pointer, const FlashConfig* config);
    ~FlashPlayer();
    FlashPlayer(const FlashPlayer&) = delete;
    FlashPlayer& operator=(const FlashPlayer&) = delete;

    FlashResource* Resource() const { return resource_; }
    // Unbinds the movie and ends the resource; the player has none afterwards.
    void Release();

    // Frames are 0-based; -1 keeps the frame. The sprite is stopped, then set playing
    // when play is true.
    void GotoLabel(const char* label, const char* path, bool play);
    void GotoFrame(int32_t frame, const char* path, bool play);
    void StopSprite(const char* path);
    bool ShowSprite(const char* path, bool visible = true);
    bool HasSprite(const char* path);
    bool GetSprite(const char* path, FlashSpriteRef& out);
    bool IsOnLabel(const char* path, const char* label);
    void SetSpriteProperty(const char* path, int32_t property, float value);

    void SetVariableInt(const char* path, int32_t value);
    void SetVariableUInt(const char* path, uint32_t value);
    void SetVariableString(const char* path, const char* text);
    // At most 31 characters of the formatted text are kept.
    void SetVariableFormat(const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void SetVariableFloat(const char* path, float value);
    void SetVariableStringRef(const char* path, const char* text);
    // Text-field input writes into the game's buffer of capacity bytes, never past it.
    void BindVariableBuffer(const char* path, char* buffer, size_t capacity);
    bool GetVariableFloat(const char* path, float& out);
    int32_t GetVariableInt(const char* path);
    // The text into buffer (capacity bytes, cut and terminated); the empty text and false
    // when the variable is missing.
    bool GetVariableText(const char* path, char* buffer, size_t capacity);

    bool SetTextFocus(const char* variableName);
    void ClearTextFocus();

    // One game frame: the frame step by the time since the last advance (none with reset),
    // then the drawing when draw is set.
    void Advance(int32_t key, bool resetClock, bool draw);

private:
    FlashResource* resource_ = nullptr;
};

class kaFlash : public kaBase {
public:
    kaFlash();
    int Init() override { return 0; }
    void Shutdown() override {}

    // The configuration every player starts from; banks change fields before each player.
    FlashConfig& getFlashConfig() { return config_; }
    FlashPointerState* PointerInput() const { return pointer_; }

    // Bytes of the runtime area one movie needs besides the player and its resource.
    uint32_t PlayerBlockSize(const uint8_t* header) const;
    // Bytes a block must hold for CreatePlayer: the player, the resource and the runtime area.
    size_t BlockSize(const uint8_t* header) const;
    // Builds a player at the start of the block (aligned for both objects) and binds the
    // image with the new movie active; none when the block is too small or binding fails.
    FlashPlayer* CreatePlayer(void* block, uint8_t* image, uint32_t imageSize, const char* name, size_t blockSize);
    // Releases a player CreatePlayer built; the block stays with the caller.
    static void DestroyPlayer(FlashPlayer* player);

private:
    FlashConfig config_;
    FlashPointerState* pointer_ = nullptr;
};

extern kaFlash gKaFlash;
