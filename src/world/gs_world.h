#pragma once
// The world service, as far as the render files reach it: its global pointer, its streaming
// manager (not owned here; whoever drives the world sets it), and the texture link set
// through which materials resolve the bitmaps of run-time 2DBs by hashcode. The service
// itself (stream position, start location, per-frame streaming) is still to come; until it
// exists the pointer stays null and the render files skip these calls.

#include "render/file_collection_2d.h"

class FileCollection3D;
class StreamingManager;
class Render2DB;
class Render2DM;

class GSWorld {
public:
    // Registers a run-time 2DB with the texture link set.
    void AddBitmapFile(Render2DB* file);
    // Unregisters it; harmless for a 2DB that was never added.
    void RemoveBitmapFile(Render2DB* file);
    // Registers a 2DM; its texture slots are resolved against the registered 2DBs.
    void AddMaterialFile(Render2DM* file);
    void RemoveMaterialFile(Render2DM* file);
    // Links the bitmaps of the world's 2D file collections into the 2DM.
    void LinkMaterial(Render2DM* file);
    bool HasStreamingManager() const { return pStreamingManager != nullptr; }
    StreamingManager* GetStreamingManager() const { return pStreamingManager; }
    void SetStreamingManager(StreamingManager* manager) { pStreamingManager = manager; }
    // The 3D collection of the level's shared sector files (content group 14).
    FileCollection3D* GetSectorFileCollection();

private:
    StreamingManager* pStreamingManager = nullptr;
    FileCollection2D textureLinks;
};

extern GSWorld* gpWorld;
