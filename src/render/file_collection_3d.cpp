/*
 * Keeps files and handed-out objects in doubly linked lists that recycle their elements, and
 * builds render instances and hierarchy trees from records of the scene files. An object is taken
 * from a shared pool, put on the collection's list, told its list and element, and then
 * initialised; giving it back undoes these steps and ends at the pool. Lookups by hashcode find a
 * record first and then go through the same taking step. Public operations hold one recursive lock
 * and may call each other, while the private helpers rely on their caller holding it.
 */
#include "render/file_collection_3d.h"

#include "core/logger.h"
#include "core/mutex.h"
#include "render/hierarchy_node.h"
#include "render/object_pool.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"

#include <cstring>

namespace {

// The one lock of the 3D collections and their pools, made before main.
Mutex gCollection3DLock;

ObjectPool<RenderInstance>* gCollectionInstancePool = nullptr;
ObjectPool<HierarchyNode>* gCollectionNodePool = nullptr;

// Records of a hierarchy that may have children of their own.
constexpr uint32_t kCollectionMaxParents = 2048;

// A node that can still receive children while a tree is built. Indices count from the root at 0,
// so a record at index 2 with 2 descendants covers 2 to 4 and has end 5.
struct CollectionTreePair {
    const RenderSection* record;
    HierarchyNode* node;
    uint32_t end; // index after the last record of its subtree
};

} // namespace

// ---- CollectionList

namespace {

// A spare element of the list, or a new one, holding the object between its neighbours.
CollectionEntry* NewCollectionEntry(CollectionList& list, void* object, CollectionEntry* previous,
                                    CollectionEntry* next)
{
    CollectionEntry* entry = list.spare;
    if (!entry)
        return new CollectionEntry{object, previous, next};
    // The spare chain is a stack linked through next, so its top must move before the assignment
    // below overwrites that field.
    list.spare = entry->next;
    *entry = CollectionEntry{object, previous, next};
    return entry;
}

} // namespace

CollectionList::~CollectionList()
{
    // Clear only moves the elements to the spare chain; the loop after it is what frees them.
    Clear();
    while (CollectionEntry* entry = spare) {
        spare = entry->next;
        delete entry;
    }
}

CollectionEntry* CollectionList::PushFront(void* object)
{
    auto* entry = NewCollectionEntry(*this, object, nullptr, head);
    if (head)
        head->previous = entry;
    else
        tail = entry;
    head = entry;
    ++count;
    return entry;
}

CollectionEntry* CollectionList::PushBack(void* object)
{
    auto* entry = NewCollectionEntry(*this, object, tail, nullptr);
    if (tail)
        tail->next = entry;
    else
        head = entry;
    tail = entry;
    ++count;
    return entry;
}

// Takes an element out in constant time. A missing neighbour means the element was at that end, so
// head or tail moves instead. The element must belong to this list, because this list's ends and
// count are changed. Afterwards its next leads into the spare chain, so a caller walking the list
// has to read next beforehand.
void CollectionList::Erase(CollectionEntry* entry)
{
    (entry->previous ? entry->previous->next : head) = entry->next;
    (entry->next ? entry->next->previous : tail) = entry->previous;
    --count;
    *entry = CollectionEntry{nullptr, nullptr, spare};
    spare = entry;
}

size_t CollectionList::EraseAll(const void* object)
{
    size_t erased = 0;
    for (CollectionEntry* e = head; e;) {
        // Read before Erase, which points e->next at the spare elements.
        CollectionEntry* next = e->next;
        if (e->object == object) {
            Erase(e);
            ++erased;
        }
        e = next;
    }
    return erased;
}

bool CollectionList::Contains(const void* object) const
{
    for (CollectionEntry* e = head; e; e = e->next)
        if (e->object == object)
            return true;
    return false;
}

void CollectionList::Clear()
{
    while (head)
        Erase(head);
}

// ---- FileCollection3D

FileCollection3D::~FileCollection3D()
{
    // Empties the lists under the lock, since their own destructors, which run after this body,
    // take none.
    MutexGuard guard(gCollection3DLock);
    sceneFiles.Clear();
    geometryFiles.Clear();
    instances.Clear();
    nodes.Clear();
}

Mutex& FileCollection3D::GetLock()
{
    return gCollection3DLock;
}

void FileCollection3D::SetPools(ObjectPool<RenderInstance>* instancePool, ObjectPool<HierarchyNode>* nodePool)
{
    MutexGuard guard(gCollection3DLock);
    gCollectionInstancePool = instancePool;
    gCollectionNodePool = nodePool;
}

ObjectPool<RenderInstance>& FileCollection3D::GetInstancePool()
{
    MutexGuard guard(gCollection3DLock);
    if (gCollectionInstancePool)
        return *gCollectionInstancePool;
    static ObjectPool<RenderInstance> heapPool;
    // The heap pool gets its capacity on the first call that finds no pool set; later calls find
    // it non-zero and keep the pool with its objects.
    if (!heapPool.Capacity())
        heapPool.Init(kDefaultPoolCapacity);
    return heapPool;
}

ObjectPool<HierarchyNode>& FileCollection3D::GetNodePool()
{
    MutexGuard guard(gCollection3DLock);
    if (gCollectionNodePool)
        return *gCollectionNodePool;
    static ObjectPool<HierarchyNode> heapPool;
    if (!heapPool.Capacity())
        heapPool.Init(kDefaultPoolCapacity);
    return heapPool;
}

void FileCollection3D::AddSceneFile(Render3DD* file)
{
    MutexGuard guard(gCollection3DLock);
    sceneFiles.PushFront(file);
    // Links the geometry already held, newest first. AddGeometryFile does not link into scene
    // files that are already here, so geometry goes in before the scenes that use it.
    for (CollectionEntry* e = geometryFiles.head; e; e = e->next)
        file->LinkGeometry(static_cast<Render3DG*>(e->object));
}

void FileCollection3D::AddGeometryFile(Render3DG* file)
{
    MutexGuard guard(gCollection3DLock);
    geometryFiles.PushFront(file);
}

void FileCollection3D::RemoveSceneFile(Render3DD* file)
{
    MutexGuard guard(gCollection3DLock);
    sceneFiles.EraseAll(file);
}

void FileCollection3D::RemoveGeometryFile(Render3DG* file)
{
    MutexGuard guard(gCollection3DLock);
    geometryFiles.EraseAll(file);
}

RenderSection* FileCollection3D::FindInstance(uint64_t hashcode, Render3DD** outFile)
{
    MutexGuard guard(gCollection3DLock);
    // Files are added at the front, so when two hold the same hashcode the one added last wins.
    for (CollectionEntry* e = sceneFiles.head; e; e = e->next) {
        auto* file = static_cast<Render3DD*>(e->object);
        if (RenderSection* found = file->FindInstance(hashcode)) {
            if (outFile)
                *outFile = file;
            return found;
        }
    }
    if (outFile)
        *outFile = nullptr;
    return nullptr;
}

RenderInstance* FileCollection3D::TakeInstance(const uint8_t* descriptor, uint64_t hashcode)
{
    return TakeInstance(GetInstancePool(), descriptor, hashcode);
}

RenderInstance* FileCollection3D::TakeInstance(ObjectPool<RenderInstance>& pool, const uint8_t* descriptor,
                                               uint64_t hashcode)
{
    // The list and element are stored in the instance so that ReturnInstance can unlink it without
    // a search.
    RenderInstance* instance = pool.Take();
    instance->ownerList = &instances;
    instance->ownerEntry = instances.PushBack(instance);
    instance->InitFromDescriptor(descriptor, hashcode);
    return instance;
}

RenderInstance* FileCollection3D::InstantiateInstance(const uint8_t* descriptor, uint64_t hashcode)
{
    MutexGuard guard(gCollection3DLock);
    return descriptor ? TakeInstance(descriptor, hashcode) : nullptr;
}

size_t FileCollection3D::InstantiateInstances(const uint8_t* descriptor, uint64_t hashcode, size_t count,
                                              RenderInstance** out)
{
    if (!descriptor)
        return 0;
    MutexGuard guard(gCollection3DLock);
    ObjectPool<RenderInstance>& pool = GetInstancePool();
    // With a capacity of 5000, 4990 in use and 25 asked for, room is 10 and only out[0] to out[9]
    // are written. The lock is held from this count to the last Take, so no other thread can use
    // up the room in between.
    const uint64_t room = pool.Capacity() - pool.InUse();
    const size_t made = room < count ? size_t(room) : count;
    for (size_t i = 0; i < made; ++i)
        out[i] = TakeInstance(pool, descriptor, hashcode);
    return made;
}

RenderInstance* FileCollection3D::InstantiateInstanceByHashcode(uint64_t hashcode)
{
    MutexGuard guard(gCollection3DLock);
    RenderSection* found = FindInstance(hashcode, nullptr);
    return found ? TakeInstance(found->Body(), hashcode) : nullptr;
}

HierarchyNode* FileCollection3D::InstantiateHierarchy(uint64_t hashcode)
{
    MutexGuard guard(gCollection3DLock);
    for (CollectionEntry* e = sceneFiles.head; e; e = e->next) {
        auto* file = static_cast<Render3DD*>(e->object);
        if (RenderSection* root = file->FindHierarchy(hashcode))
            return InstantiateHierarchyTree(file, root);
    }
    return nullptr;
}

HierarchyNode* FileCollection3D::NewNode(Render3DD* file, RenderSection* record)
{
    MutexGuard guard(gCollection3DLock);
    HierarchyNode* node = GetNodePool().Take();
    node->ownerList = &nodes;
    node->ownerEntry = nodes.PushBack(node);
    const auto* body = reinterpret_cast<const HierarchyRecord*>(record->Body());
    RenderInstance* instance = nullptr;
    // A record without descriptor makes a grouping node.
    if (RenderSection* descriptor = body->instance)
        instance = TakeInstance(descriptor->Body(), file->GetInstanceHashcode(descriptor));
    node->Init(record->Body(), instance);
    return node;
}

// Builds the tree in one pass over the records, which lie one after another with each parent ahead
// of its children. The nodes form a chain through next and previous in record order, and each also
// points to its parent. Every check on a record comes before its node is made.
HierarchyNode* FileCollection3D::InstantiateHierarchyTree(Render3DD* file, RenderSection* rootRecord)
{
    MutexGuard guard(gCollection3DLock);
    if (!file || !file->IsHierarchyRecord(rootRecord)) {
        LOG_ERROR("Hierarchy root %p is no hierarchy record of 3DD %p\n", static_cast<void*>(rootRecord),
                  static_cast<void*>(file));
        return nullptr;
    }
    // One table serves every collection, so the lock must stay held until the loop is done with
    // it.
    static CollectionTreePair pairs[kCollectionMaxParents];
    HierarchyNode* root = NewNode(file, rootRecord);
    // Counts the descendants without the root itself, hence the loop from 1 to total and the
    // root's end of total + 1.
    const uint32_t total = reinterpret_cast<const HierarchyRecord*>(rootRecord->Body())->subtreeCount;
    pairs[0] = {rootRecord, root, total + 1};
    uint32_t pairCount = 1;
    HierarchyNode* previous = root;
    RenderSection* record = rootRecord;
    const uint8_t* end = file->GetHierarchies()->End();
    for (uint32_t i = 1; i <= total; ++i) {
        record = record->Next(end);
        const char* fault = nullptr;
        const HierarchyRecord* body = nullptr;
        // A value of pairCount stands for "no parent found", as valid indices are below it.
        uint32_t parentPair = pairCount;
        if (!file->IsHierarchyRecord(record)) {
            fault = "its records run past the hierarchies";
        } else {
            body = reinterpret_cast<const HierarchyRecord*>(record->Body());
            // Only records with children are in the table, so naming a childless record as parent
            // fails just like naming a later one.
            for (uint32_t p = 0; p < pairCount; ++p)
                if (pairs[p].record == body->parent) {
                    parentPair = p;
                    break;
                }
            // The subtree must end within its parent's. Under a parent with end 6, record 4 with 1
            // descendant reaches 6 and fits, while with 2 it reaches 7 and is refused. The sum is
            // made in 64 bits so that a huge count cannot wrap round and pass.
            if (parentPair == pairCount)
                fault = "a parent is not among the earlier records";
            else if (uint64_t(i) + 1 + body->subtreeCount > pairs[parentPair].end)
                fault = "a subtree does not fit its parent's";
            else if (body->subtreeCount && pairCount == kCollectionMaxParents)
                fault = "more than 2048 records have children";
        }
        if (fault) {
            LOG_ERROR("Hierarchy %p of 3DD %p refused: %s (record %u of %u)\n", static_cast<void*>(rootRecord),
                      static_cast<void*>(file), fault, i, total);
            // Every node made so far is already chained behind the root, and the refused record
            // has none yet, so this gives all of them back.
            FreeHierarchy(root);
            return nullptr;
        }
        HierarchyNode* node = NewNode(file, record);
        node->parent = pairs[parentPair].node;
        node->previous = previous;
        previous->next = node;
        previous = node;
        // Childless records take no place in the table, so the limit of 2048 applies to parents
        // and not to the size of the tree.
        if (body->subtreeCount)
            pairs[pairCount++] = {record, node, i + 1 + body->subtreeCount};
    }
    return root;
}

void FileCollection3D::ReturnInstance(RenderInstance* instance)
{
    ReturnInstance(GetInstancePool(), instance);
}

void FileCollection3D::ReturnInstance(ObjectPool<RenderInstance>& pool, RenderInstance* instance)
{
    // Release runs while the instance is still on its list; the pool gets it last, because from
    // then on it may be handed out again.
    instance->Release();
    // Erase is only valid on the list that holds the element, as it changes that list's ends and
    // count. For an instance of another owner this list is searched by object instead.
    if (instance->ownerList == &instances) {
        instances.Erase(instance->ownerEntry);
    } else {
        LOG_ERROR("Entry %p was uninstantiated from a collection it does not belong to!\n", static_cast<void*>(instance));
        instances.EraseAll(instance);
    }
    instance->ownerList = nullptr;
    instance->ownerEntry = nullptr;
    pool.Return(instance);
}

void FileCollection3D::ReturnNode(HierarchyNode* node)
{
    // The instance goes back first, while the node still refers to it.
    if (node->instance)
        ReturnInstance(node->instance);
    node->Reset();
    if (node->ownerList == &nodes) {
        nodes.Erase(node->ownerEntry);
    } else {
        LOG_ERROR("Entry %p was uninstantiated from a collection it does not belong to!\n", static_cast<void*>(node));
        nodes.EraseAll(node);
    }
    node->ownerList = nullptr;
    node->ownerEntry = nullptr;
    GetNodePool().Return(node);
}

void FileCollection3D::FreeInstance(RenderInstance* instance)
{
    if (!instance)
        return;
    MutexGuard guard(gCollection3DLock);
    ReturnInstance(instance);
}

void FileCollection3D::FreeInstances(RenderInstance* const* list, size_t count)
{
    MutexGuard guard(gCollection3DLock);
    // Looked up once for the whole batch; the lock held here keeps SetPools on another thread from
    // changing it midway.
    ObjectPool<RenderInstance>& pool = GetInstancePool();
    for (size_t i = 0; i < count; ++i)
        if (list[i])
            ReturnInstance(pool, list[i]);
}

void FileCollection3D::FreeHierarchy(HierarchyNode* root)
{
    if (!root)
        return;
    MutexGuard guard(gCollection3DLock);
    // Follows next only, so it must be given the first node of the chain: an inner node would free
    // itself and all that follow but leave the earlier ones. The successor is read before the node
    // is reset and returned, and the root goes last.
    for (HierarchyNode* n = root->next; n;) {
        HierarchyNode* next = n->next;
        ReturnNode(n);
        n = next;
    }
    ReturnNode(root);
}
