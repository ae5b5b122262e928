#pragma once
// A loaded scenario bank as far as the model records need it: its four tables of (reference,
// loaded file) pairs, one for each kind of render file. The bank loader fills them.

#include <cstdint>
#include <utility>
#include <vector>

class Render3DD;
class Render3DG;
class Render2DM;
class Render2DB;

struct ScenaricBank {
    std::vector<std::pair<uint64_t, Render3DD*>> sceneFiles;
    std::vector<std::pair<uint64_t, Render3DG*>> geometryFiles;
    std::vector<std::pair<uint64_t, Render2DM*>> materialFiles;
    std::vector<std::pair<uint64_t, Render2DB*>> bitmapFiles;

    // The file of the first pair with that reference; null when none.
    template <typename File>
    static File* Find(const std::vector<std::pair<uint64_t, File*>>& table, uint64_t reference)
    {
        for (const auto& [key, file] : table)
            if (key == reference)
                return file;
        return nullptr;
    }
    Render3DD* FindSceneFile(uint64_t reference) const { return Find(sceneFiles, reference); }
    Render3DG* FindGeometryFile(uint64_t reference) const { return Find(geometryFiles, reference); }
    Render2DM* FindMaterialFile(uint64_t reference) const { return Find(materialFiles, reference); }
    Render2DB* FindBitmapFile(uint64_t reference) const { return Find(bitmapFiles, reference); }
};
