#pragma once
// The world service, as far as the render files reach it: its global pointer and the
// texture link set through which materials resolve the bitmaps of run-time 2DBs by hashcode.
// The service itself (streaming, sectors, spots) is still to come; until it exists the
// pointer stays null and the render files skip these calls.

class FileCollection3D;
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
    bool HasStreamingManager() const { return false; }
    // The 3D collection of the streaming manager's resident sector files.
    FileCollection3D* GetSectorFileCollection();
};

extern GSWorld* gpWorld;
