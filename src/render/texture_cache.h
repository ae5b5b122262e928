#pragma once
// The texture cache: the bitmaps created at run time, by hashcode, each with its texture
// created and uploaded. One cache per program, empty at start.

#include <cstddef>
#include <cstdint>

struct Bitmap;

class TextureCache {
public:
    // Creates the bitmap's texture when it has none and uploads it (without force an
    // uploaded bitmap is left alone), then enters it under its hashcode; a hashcode already
    // in the cache is reported and keeps its first bitmap.
    static void Register(Bitmap* bitmap, bool force);
    // Removes the bitmap's entry when it maps to this very bitmap.
    static void Unregister(Bitmap* bitmap);
    static Bitmap* Find(uint64_t hashcode);
    static size_t GetCount();
    // Forgets every entry (tests).
    static void Clear();
};
