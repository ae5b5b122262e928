#pragma once
// The world service ("Service : World"): it owns the streaming manager, holds the stream
// position that drives streaming and the floating origin, the start location where players
// are placed, and the texture link set through which materials resolve the bitmaps of
// run-time 2DBs by hashcode. It drives the manager every frame and answers the world's
// queries: is the area around a position loaded, which collection holds the level's shared
// geometry. Like the floating origin it is one object of static storage, whose pointer is
// valid before the services are registered.

#include "core/matrix44.h"
#include "core/vec4.h"
#include "game_system.h"
#include "render/file_collection_2d.h"

#include <cstdint>
#include <memory>

class FileCollection3D;
class StreamingManager;
class Render2DB;
class Render2DM;

class GSWorld : public GameSystem {
public:
    static constexpr uint8_t kFlagEnabled = 1u << 0;
    static constexpr uint8_t kFlagUpdated = 1u << 1;
    static constexpr uint8_t kFlagWaitAfterUpdate = 1u << 2;
    static constexpr uint8_t kFlagAcceptsStreamPosition = 1u << 3;
    // Where players start when nothing is configured.
    static constexpr float kDefaultStart[4] = {48783.5546875f, 32.117592f, 52610.98828125f, 1.0f};

    GSWorld();
    ~GSWorld() override;

    const char* GetName() const override { return "Service : World"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    void OnStop() override;
    void OnStart() override;
    // The developer window (drawn by the debug menus).
    void DrawDebug(float delta) override;

    void SetEnabled(bool on) { worldFlags = on ? uint8_t(worldFlags | kFlagEnabled) : uint8_t(worldFlags & ~kFlagEnabled); }
    // The default orientation (a half turn about the vertical axis) at the position.
    void SetStartLocation(const Vec4& position);
    const Matrix44& GetStartLocation() const { return startLocation; }
    // The whole start matrix (its last row is the start position).
    void SetStartMatrix(const Matrix44& matrix) { startLocation = matrix; }
    // While set, the world manager streams the configured start cell every frame.
    bool startAtConfiguredCell = false;
    // Both are ignored unless stream positions are accepted (bit 3).
    void SetStreamPosition(const Vec4* position);
    void TrackStreamPosition(const Vec4* position);
    const Vec4* GetStreamPosition() const { return streamPosition; }
    uint8_t GetFlags() const { return worldFlags; }
    void SetFlags(uint8_t value) { worldFlags = value; }

    bool IsAreaLoaded(const Vec4& position, bool withArea, bool withAllSectors) const;
    bool IsLevelLoaded() const;
    // The ground colour under a position; the byte form writes 255 x each channel (alpha 255)
    // and is false when no colour is available.
    bool GetTerrainColour(const Vec4& position, uint32_t flags, Vec4* colour) const;
    bool GetTerrainColourBytes(const Vec4& position, uint32_t flags, uint8_t rgba[4]) const;
    // A world colour map at a position, by map mask (130: the lit ground colour, 1: the
    // ground's base colour); false when no map covers it.
    bool SampleColour(Vec4& out, const Vec4& position, uint32_t mapMask) const
    {
        return GetTerrainColour(position, mapMask, &out);
    }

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
    // A manager that someone else owns (tests, tools); null detaches it.
    void SetStreamingManager(StreamingManager* manager) { pStreamingManager = manager; }
    // The 3D collection of the level's shared sector files (content group 14).
    FileCollection3D* GetSectorFileCollection();
    // The world light probe colour at a position as bytes (255 x red, green, blue; alpha
    // 255); false when none is found.
    bool SampleLightColor(uint8_t* rgba, const Vec4& position, uint32_t flags) const;
    // The world light probe colour at a position; false when none is found. No file or record
    // of the world holds light probes (the README's "What it does not do yet"), so no position
    // has one and the entities keep the colour they have.
    bool SampleLight(Vec4*, const Vec4&, uint32_t) const { return false; }

private:
    StreamingManager* pStreamingManager = nullptr;
    std::unique_ptr<StreamingManager> ownedManager;
    FileCollection2D textureLinks;
    const Vec4* streamPosition = nullptr;
    Vec4 streamPositionCopy;
    Matrix44 startLocation;
    uint8_t worldFlags = kFlagEnabled | kFlagAcceptsStreamPosition;
};

extern GSWorld* gpWorld;
GSWorld* StaticWorld();
