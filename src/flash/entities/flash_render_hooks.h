#pragma once
// FlashRenderHooks: the table of 32 named draw hooks through which program code draws into
// the movies (the map lure, the radio picture, photos and similar placeholders). When the
// movie drawing reaches a sprite, every hook whose name begins with the sprite's name is
// called. Beside it, the four bitmap draw overrides, which nothing fills, so bitmaps are
// always drawn the standard way.

#include "flash/implementation/flash_draw.h"

#include <cstdint>

class FlashSprite;

class FlashRenderHooks : public FlashDrawHooks {
public:
    static constexpr uint32_t kCapacity = 32;
    static constexpr uint32_t kBitmapOverrides = 4;
    using Callback = void (*)(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                              FlashRenderState* state, const char* spriteName);
    using BitmapCallback = void (*)(const FlashTextureBinding* binding, FlashDrawTarget* context, void* user);

    struct Entry {
        char name[32] = {};
        Callback callback = nullptr;
        void* user = nullptr;
    };
    struct BitmapOverride {
        int32_t character = 0;
        BitmapCallback callable = nullptr;
        void* user = nullptr;
    };

    // The index of the new entry; with the table full, nothing is added and the count answered.
    uint32_t Register(const char* name, Callback callback, void* user);
    void Dispatch(FlashDrawTarget* context, float time, FlashSprite* sprite, FlashRenderState* state,
                  const char* spriteName);
    void UnregisterOne(Callback callback, const char* name);
    void UnregisterName(const char* name);
    void Unregister(Callback callback);
    void Clear();

    uint32_t Count() const { return count; }
    const Entry& At(uint32_t index) const { return entries[index]; }
    bool BitmapOverrideUsed() const { return overrideUsed; }

    // The movie drawing's seam.
    void OnSprite(float time, FlashSprite* sprite, const char* name, FlashDrawTarget& list,
                  FlashRenderState& state) override;
    bool HasTextureHook(const FlashTextureBinding* binding) override;
    void OnTexture(const FlashTextureBinding* binding, FlashDrawTarget& list, FlashRenderState& state) override;

private:
    void RemoveAt(uint32_t index);

    Entry entries[kCapacity];
    uint32_t count = 0;
    BitmapOverride overrides[kBitmapOverrides];
    const BitmapOverride* matched = nullptr;
    bool overrideUsed = false;
};

// The program's table; the flash service makes it the movies' draw hooks.
extern FlashRenderHooks gFlashRenderHooks;
