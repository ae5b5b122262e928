#pragma once
// A content group of the level's common world bank: the render files of one bank entry type
// (14 or 13) loaded into fixed pools and linked into one 3D and one 2D file collection, which
// every area and sector bank then uses, and the group's bounds of placed objects.

#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/uva.h"
#include "world/placement_file.h"

#include <cstdint>

class Bank;

class ContentGroup {
public:
    static constexpr uint32_t kScenes = 4;
    static constexpr uint32_t kGeometries = 4;
    static constexpr uint32_t kMaterials = 4;
    static constexpr uint32_t kBitmaps = 1024;
    static constexpr uint32_t kUvAnimations = 64;
    // Entry subtypes of a group.
    static constexpr int32_t kSubtypeScene = 0;
    static constexpr int32_t kSubtypeGeometry = 1;
    static constexpr int32_t kSubtypeMaterials = 2;
    static constexpr int32_t kSubtypeBitmap = 3;
    static constexpr int32_t kSubtypeUvAnimation = 15;
    static constexpr int32_t kSubtypeObjectBounds = 22;

    explicit ContentGroup(int32_t groupType = 0) : group(groupType) {}
    ~ContentGroup() { Unload(); }
    ContentGroup(const ContentGroup&) = delete;
    ContentGroup& operator=(const ContentGroup&) = delete;

    // Unloads, then binds the group's entries of a loaded bank: bitmaps, UV animations,
    // materials, geometries and scenes, as far as the pools reach (a file that fails to bind
    // takes no slot), and the object bounds of the first bounds entry.
    void Load(Bank& bank);
    // Takes every file out of the collections, unbinds it and empties the bounds.
    void Unload();

    int32_t group;
    Render3DD scenes[kScenes];
    Render3DG geometries[kGeometries];
    Render2DM materials[kMaterials];
    Render2DB bitmaps[kBitmaps];
    UvAnimation uvAnimations[kUvAnimations];
    uint32_t sceneCount = 0, geometryCount = 0, materialCount = 0, bitmapCount = 0, uvCount = 0;
    FileCollection3D files3D;
    FileCollection2D files2D;
    ObjectBoundsTable objectBounds;
};
