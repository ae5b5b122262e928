/*
 * Keeps named callbacks in a packed array and runs them as the movie drawing reaches matching
 * sprites. OnSprite passes each sprite to Dispatch, which calls matching hooks in table order. For
 * bitmaps, HasTextureHook must run first, because it leaves its match in a member that OnTexture
 * then uses.
 */
#include "flash/entities/flash_render_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

FlashRenderHooks gFlashRenderHooks;

// A full table answers 32, which is no valid index. Names are cut to 31 characters, and duplicates
// are accepted. A returned index holds only until an earlier entry is removed.
uint32_t FlashRenderHooks::Register(const char* name, Callback callback, void* user)
{
    if (count >= kCapacity)
        return count;
    Entry& entry = entries[count];
    std::snprintf(entry.name, sizeof entry.name, "%s", name ? name : "");
    entry.callback = callback;
    entry.user = user;
    return count++;
}

void FlashRenderHooks::Dispatch(FlashDrawTarget* context, float time, FlashSprite* sprite, FlashRenderState* state,
                                const char* spriteName)
{
    // An empty name would compare zero characters and so match every hook.
    if (!spriteName || !spriteName[0])
        return;
    // Only the sprite name's length is compared: sprite "map" runs a hook named "map_a", but
    // sprite "map_a" does not run one named "map".
    const size_t length = std::min<size_t>(std::strlen(spriteName), sizeof entries[0].name);
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].callback && std::strncmp(entries[i].name, spriteName, length) == 0)
            entries[i].callback(context, time, sprite, entries[i].user, state, spriteName);
}

// Closes the gap so that order is kept; index must be below count.
void FlashRenderHooks::RemoveAt(uint32_t index)
{
    for (uint32_t i = index; i + 1 < count; ++i)
        entries[i] = entries[i + 1];
    entries[--count] = Entry{};
}

void FlashRenderHooks::UnregisterOne(Callback callback, const char* name)
{
    if (!name)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].callback == callback && std::strncmp(entries[i].name, name, sizeof entries[i].name) == 0) {
            RemoveAt(i);
            return;
        }
    }
}

void FlashRenderHooks::UnregisterName(const char* name)
{
    if (!name)
        return;
    // After a removal the next entry sits at i, so i advances only when nothing was removed.
    for (uint32_t i = 0; i < count;) {
        if (std::strncmp(entries[i].name, name, sizeof entries[i].name) == 0)
            RemoveAt(i);
        else
            ++i;
    }
}

void FlashRenderHooks::Unregister(Callback callback)
{
    for (uint32_t i = 0; i < count;) {
        if (entries[i].callback == callback)
            RemoveAt(i);
        else
            ++i;
    }
}

void FlashRenderHooks::Clear()
{
    while (count > 0)
        RemoveAt(count - 1);
}

void FlashRenderHooks::OnSprite(float time, FlashSprite* sprite, const char* name, FlashDrawTarget& list,
                                FlashRenderState& state)
{
    Dispatch(&list, time, sprite, &state, name);
}

bool FlashRenderHooks::HasTextureHook(const FlashTextureBinding* binding)
{
    matched = nullptr;
    // The loop does not stop at a match, so the last matching override wins.
    if (binding)
        for (const BitmapOverride& o : overrides)
            if (o.callable && o.character == binding->number)
                matched = &o;
    if (!matched)
        overrideUsed = false;
    return matched != nullptr;
}

void FlashRenderHooks::OnTexture(const FlashTextureBinding* binding, FlashDrawTarget& list, FlashRenderState&)
{
    if (!matched)
        return;
    matched->callable(binding, &list, matched->user);
    overrideUsed = true;
}
