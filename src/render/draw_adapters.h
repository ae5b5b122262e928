#pragma once
// Connects the loaded scenes to the draw code: each primitive of a 3DG image gets its draw
// record, each "OBJ." or "HMAP" object of a 3DD its draw object, each render instance its
// draw view, and the instance batch takes the instanced draws. The records are made when they
// are first drawn and refreshed on every submission; a primitive's record goes when its
// section unloads, and the objects that listed it are built again on their next draw.

#include <cstddef>

struct DrawInstance;
struct DrawObject;
struct DrawRecord;
struct Primitive;
struct RenderSection;
class RenderInstance;

// Sets the draw hooks (the render module's start) and forgets every record (its shutdown).
void InstallDrawAdapters();
void ResetDrawAdapters();

// The draw record of a primitive; null for a primitive without a complete head.
DrawRecord* GetPrimitiveDrawRecord(Primitive* primitive);
// Drops the record of a primitive whose section unloads.
void ForgetPrimitiveDrawRecord(const Primitive* primitive);
// Drops the draw objects of the sections inside [begin, end) (a scene image that unloads);
// answers how many went.
size_t ForgetSceneDrawObjects(const void* begin, const void* end);
// The draw object of an "OBJ." or "HMAP" section; null for other sections.
const DrawObject* GetSceneDrawObject(RenderSection* object);
// The draw view of an instance, refreshed from it; null for a freed instance.
DrawInstance* GetInstanceDrawView(RenderInstance* instance);
