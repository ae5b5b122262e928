#pragma once
// Collections of 2D render files that belong together: materials (2DM), bitmaps (2DB) and UV
// animations, linked into the materials by hashcode. A collection owns none of its files and
// takes no lock (only the main thread uses them).

#include "render/file_collection_3d.h"

struct Material;
class Render2DB;
class Render2DM;
class UvAnimation;

class FileCollection2D {
public:
    FileCollection2D() = default;
    FileCollection2D(const FileCollection2D&) = delete;
    FileCollection2D& operator=(const FileCollection2D&) = delete;

    // A 2DB without a bitmap has nothing to link and is not kept.
    void AddBitmapFile(Render2DB* file);
    // Links every bitmap and then every UV animation of the collection into the 2DM.
    void AddMaterialFile(Render2DM* file);
    void AddUvAnimation(UvAnimation* animation);
    void RemoveBitmapFile(Render2DB* file);
    void RemoveMaterialFile(Render2DM* file);
    void RemoveUvAnimation(UvAnimation* animation);
    void LinkBitmapsToMaterial(Render2DM* file);
    void LinkBitmapsToMaterialRecord(Material* material);

    const CollectionList& GetMaterialFiles() const { return materialFiles; }
    const CollectionList& GetBitmapFiles() const { return bitmapFiles; }
    const CollectionList& GetUvAnimations() const { return uvAnimations; }

private:
    CollectionList materialFiles;
    CollectionList bitmapFiles;
    CollectionList uvAnimations;
};
