#pragma once
// Collections of 3D render files that belong together (one bank, the streamed world sectors, a
// car or an avatar): scene files (3DD) and geometry files (3DG), linked by hashcode, and the
// render instances and hierarchy nodes handed out from them. Instances and nodes come from two
// fixed pools shared by every 3D collection; the resource worker thread instantiates streamed
// banks while the main thread draws, so every collection operation and every pool operation
// runs under one global recursive lock.
//
// A collection owns neither its files nor the objects it hands out: objects go back to their
// pools only through FreeInstance and FreeHierarchy.

#include <cstddef>
#include <cstdint>

template <class T>
class ObjectPool;
class Render3DD;
class Render3DG;
class RenderInstance;
class HierarchyNode;
class Mutex;
struct RenderSection;

// One element of a collection list.
struct CollectionEntry {
    void* object = nullptr;
    CollectionEntry* previous = nullptr;
    CollectionEntry* next = nullptr;
};

// A doubly linked list of files or handed-out objects; insertion at the front or the back.
// Erased elements are kept for the next insertions (a sector's instances come and go by the
// thousand), and freed with the list.
struct CollectionList {
    CollectionEntry* head = nullptr;
    CollectionEntry* tail = nullptr;
    size_t count = 0;
    CollectionEntry* spare = nullptr; // erased elements, linked through next

    CollectionList() = default;
    CollectionList(const CollectionList&) = delete;
    CollectionList& operator=(const CollectionList&) = delete;
    ~CollectionList();

    CollectionEntry* PushFront(void* object);
    CollectionEntry* PushBack(void* object);
    void Erase(CollectionEntry* entry);
    // Removes every element holding the object; answers how many.
    size_t EraseAll(const void* object);
    bool Contains(const void* object) const;
    void Clear();
};

class FileCollection3D {
public:
    // Capacity of each of the pools made on the heap when no creator handed pools over.
    static constexpr uint64_t kDefaultPoolCapacity = 5000;

    FileCollection3D() = default;
    FileCollection3D(const FileCollection3D&) = delete;
    FileCollection3D& operator=(const FileCollection3D&) = delete;
    ~FileCollection3D();

    // The pools every collection takes from (the render module's, carved from its render
    // pool); null for either makes that pool the heap default again. Set before the first
    // object is handed out, and not changed while objects are out.
    static void SetPools(ObjectPool<RenderInstance>* instances, ObjectPool<HierarchyNode>* nodes);
    static ObjectPool<RenderInstance>& GetInstancePool();
    static ObjectPool<HierarchyNode>& GetNodePool();
    // The one lock of the collections and pools (recursive).
    static Mutex& GetLock();

    void AddSceneFile(Render3DD* file);
    void AddGeometryFile(Render3DG* file);
    void RemoveSceneFile(Render3DD* file);
    void RemoveGeometryFile(Render3DG* file);

    // The "INS." section of the first scene file holding that hashcode, and the file.
    RenderSection* FindInstance(uint64_t hashcode, Render3DD** outFile);
    RenderInstance* InstantiateInstance(const uint8_t* descriptor, uint64_t hashcode);
    // Instances of one descriptor, as many as asked and the pool has room for, taking the lock
    // once: a streamed sector places its objects by the thousand on the resource worker while
    // the main thread takes the same lock. Answers how many were made (the first ones of out).
    size_t InstantiateInstances(const uint8_t* descriptor, uint64_t hashcode, size_t count, RenderInstance** out);
    RenderInstance* InstantiateInstanceByHashcode(uint64_t hashcode);
    HierarchyNode* InstantiateHierarchy(uint64_t hashcode);
    // Builds the tree of a root record: null (with a log line, every node given back) when the
    // records run past the hierarchies, a subtree does not fit its parent's, more than 2048
    // records have children, or a parent is not among the earlier records.
    HierarchyNode* InstantiateHierarchyTree(Render3DD* file, RenderSection* rootRecord);
    HierarchyNode* NewNode(Render3DD* file, RenderSection* record);
    void FreeInstance(RenderInstance* instance);
    // FreeInstance of each (nulls skipped), taking the lock once.
    void FreeInstances(RenderInstance* const* instances, size_t count);
    void FreeHierarchy(HierarchyNode* root);

    const CollectionList& GetSceneFiles() const { return sceneFiles; }
    const CollectionList& GetGeometryFiles() const { return geometryFiles; }
    const CollectionList& GetInstances() const { return instances; }
    const CollectionList& GetNodes() const { return nodes; }

private:
    RenderInstance* TakeInstance(const uint8_t* descriptor, uint64_t hashcode);
    RenderInstance* TakeInstance(ObjectPool<RenderInstance>& pool, const uint8_t* descriptor, uint64_t hashcode);
    void ReturnInstance(RenderInstance* instance);
    void ReturnInstance(ObjectPool<RenderInstance>& pool, RenderInstance* instance);
    void ReturnNode(HierarchyNode* node);

    CollectionList sceneFiles;
    CollectionList geometryFiles;
    CollectionList instances;
    CollectionList nodes;
};
