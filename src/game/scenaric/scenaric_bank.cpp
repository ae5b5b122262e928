/*
 * Takes a scenario bank from a file or a memory image to live entities and back again. UpdateLoad
 * drives the states: the image is read, Parse sorts its entries into arrays and key lists, and
 * PostLoad builds the render files, adds them to the collections, then instantiates and activates
 * the entities. Key lists, skeletons and clips point straight into the image, so it must stay in
 * place until Unload. Teardown runs Deactivate, ReleasePhysics, Unload, because the first two need
 * entities and handles that the last one frees or forgets.
 */
#include "game/scenaric/scenaric_bank.h"

#include "game/scenaric/entity/entity_check_point.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "core/unaligned.h"
#include "filesystem/gs_file.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "physics/gs_physics.h"
#include "render/animation/anim_clip.h"
#include "render/animation/anim_set.h"
#include "render/file_collection_2d.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/uva.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_world_streaming.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The number of key lists a bank of that version carries.
uint32_t ScenaricKeyListCount(uint32_t version)
{
    // Versions up to 3 give 8 lists, 4 to 6 give 9, and later ones 11. ReadKeyLists stops at this
    // number, so the lists an older bank lacks stay empty.
    return version <= 3 ? 8u : version <= 6 ? 9u : 11u;
}

constexpr uint32_t kScenaricChunkAnim = 0x214D4E41; // "ANM!"
constexpr uint32_t kScenaricChunkData = 0x41544144; // "DATA"
constexpr uint32_t kScenaricMaxChunks = 32;

// The payload of the first "DATA" chunk of a clip entry, every chunk inside the entry; null
// when another tag comes first, a chunk leaves the entry, or after 32 chunks.
const uint8_t* ScenaricClipData(const uint8_t* data, uint32_t size)
{
    // The offset never passes the size, because each length is checked against what remains, so
    // the unsigned subtraction cannot wrap. With 40 bytes and a first chunk of length 8, the
    // offset moves to 16 and the next chunk may hold at most 16 bytes.
    uint32_t at = 0;
    for (uint32_t n = 0; n < kScenaricMaxChunks && size - at >= 8; ++n) {
        const uint32_t tag = LoadU32(data + at);
        const uint32_t length = LoadU32(data + at + 4);
        if (length > size - at - 8)
            return nullptr;
        // The samplers play a clip straight from the bank's bytes and trust its tracks and key
        // blocks to lie inside them: a clip that does not is left out of the bank.
        if (tag == kScenaricChunkData)
            return AnimClip::Check(data + at + 8, length) ? data + at + 8 : nullptr;
        if (tag != kScenaricChunkAnim)
            return nullptr;
        at += 8 + length;
    }
    return nullptr;
}

template <typename T>
void ScenaricDeleteAll(std::vector<std::pair<uint64_t, T*>>& list)
{
    // A render file is unloaded by its owner before it goes: that gives back what it bound
    // on the device (a geometry's vertex and index buffers), which its destructor does not.
    for (auto& [key, object] : list) {
        // The test is made at compile time, so one template serves both the types that have an
        // Unload and those that do not.
        if constexpr (requires(T* file) { file->Unload(); })
            object->Unload();
        delete object;
    }
    list.clear();
}

} // namespace

ScenaricBank::ScenaricBank() = default;

ScenaricBank::~ScenaricBank()
{
    // Owners drop a bank with Deactivate, ReleasePhysics and Unload while its actor list and
    // the physics service live; at destruction only what the bank owns is freed.
    Unload();
}

// ---- loading

void ScenaricBank::RequestLoad(const char* file, MngActor* actorList, bool direct)
{
    // A missing name, or one of 512 characters or more, clears the path and leaves the state
    // alone; a bank that was ready stays loaded.
    if (!file || std::strlen(file) >= 512) {
        path.clear();
        return;
    }
    // The old content goes before any field is set. Unload reads the external-image flag to decide
    // whether to free the image, and it clears the path and owner key, so running it later would
    // undo the new request.
    if (state == kReady) {
        Deactivate();
        Unload();
    }
    path = file;
    actors = actorList;
    // NoWorld is the one flag that survives from load to load; the external-image mark is dropped
    // here.
    flags = uint8_t((flags & kFlagNoWorld) | (direct ? kFlagRegisterDirect : 0));
    ownerKey = 0;
    ownerKey32 = 0;
    loaderValue = 0;
    state = kRequested;
}

// Parses at once and leaves the rest to the next UpdateLoad. The image stays the caller's: Unload
// does not free it, and it must outlive the bank's use of it. A size of 0 makes Parse take the
// size from the image itself.
void ScenaricBank::LoadFromMemory(uint8_t* bankImage, uint32_t size, uint64_t key, uint64_t loader,
                                  MngActor* actorList, bool direct)
{
    if (state == kReady) {
        Deactivate();
        Unload();
    }
    flags = uint8_t((flags & kFlagNoWorld) | kFlagExternalImage | (direct ? kFlagRegisterDirect : 0));
    actors = actorList;
    // The key is set before Parse, which passes it to the static collision when there is no
    // placing record.
    ownerKey = key;
    ownerKey32 = uint32_t(key);
    loaderValue = loader;
    image = bankImage;
    imageSize = size;
    Parse();
    state = kParsed;
}

void ScenaricBank::UpdateLoad()
{
    // Work starts from a file request or from a parsed memory image. In any other state the call
    // does nothing, so it can be made each frame.
    if (state != kRequested && !(state == kParsed && (flags & kFlagExternalImage)))
        return;
    // One call runs through all the remaining states: a file request goes from read to parsed to
    // ready before it returns, unless the file fails to load.
    while (state != kReady && state != kEmpty) {
        if (state == kRequested) {
            void* loaded = nullptr;
            uint32_t size = 0;
            BankFileSource* files = fileSource ? fileSource : gpFile;
            if (!files || !files->LoadFile(path.c_str(), &loaded, &size) || !loaded) {
                LOG_ERROR("Bank load request failed! (streamFromFile() returned false)\n");
                std::free(loaded);
                ownerKey = 0;
                loaderValue = 0;
                path.clear();
                state = kEmpty;
                return;
            }
            image = static_cast<uint8_t*>(loaded);
            imageSize = size;
            // This image came from the file source and belongs to the bank, so Unload must free
            // it.
            flags = uint8_t(flags & ~kFlagExternalImage);
            state = kRead;
        } else if (state == kRead) {
            Parse();
            state = kParsed;
        } else {
            PostLoad();
        }
    }
}

// Parse passes the placement to the static collision and LinkArray applies it to the entities, so
// it has to be set before UpdateLoad runs a file request. Deactivate clears the placed mark, so
// when a ready bank is reloaded from a file, set the placement after RequestLoad.
void ScenaricBank::SetPlacement(const Matrix44& matrix)
{
    placement = matrix;
    root.placement = matrix;
    placed = true;
}

void ScenaricRoot::ShiftOrigin(const Vec4& origin)
{
    if (!node)
        return;
    // The local matrix is rebuilt from the full placement each time, so repeated shifts do not add
    // up. A placement at x 1000 with the origin at 900 puts the node at 100.
    node->local = placement;
    node->local.row[3].x -= origin.x;
    node->local.row[3].y -= origin.y;
    node->local.row[3].z -= origin.z;
    node->local.row[3].w -= origin.w;
    node->dirty = true;
    HierarchyNode::UpdateWorldMatrix(node, true);
}

void ScenaricBank::Parse()
{
    view.ClearView();
    for (KeyListView& list : keyLists)
        list = {};
    if (!image)
        return;
    // The size of the bytes held when it is known; the image's own size word only when it is
    // not, and never read beyond what the word may claim for an image of unknown size.
    uint32_t size = imageSize;
    if (!size)
        size = LoadU32(image + 24);
    view.Parse(image, size);
    // The old elements are freed under the old ownership flag, and the bank claims the new ones
    // after that. Swapping these two lines could delete elements the bank does not own.
    ClearArrays();
    ownsElements = true;
    const uint32_t count = view.GetEntryCount();
    BankEntry entry;
    // Entries are handled in bank order, and ReadKeyLists depends on the version, so the header
    // entry has to come before the key table. Entries that cannot be fetched or have no data are
    // skipped.
    for (uint32_t i = 0; i < count; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || !entry.data)
            continue;
        if (entry.type == 0 && entry.subtype == 11) {
            if (gpPhysics) {
                // A bank placed by a record takes the record's first eight bytes as its collision
                // key; otherwise the owner key is used.
                const uint64_t key = placingRecord ? LoadUnaligned<uint64_t>(placingRecord) : ownerKey;
                staticCollision = gpPhysics->AddStaticCollision(entry.data, entry.usableSize, key,
                                                                placed ? &placement.row[0].x : nullptr);
            }
        } else if (entry.type == 0 && entry.subtype == 12) {
            if (!NoWorld() && gpPhysics)
                gpPhysics->AddPhysicsData(this, entry.data, entry.usableSize);
        } else if (entry.type == 8 && entry.subtype == 1) {
            if (entry.usableSize >= 12 && LoadU32(entry.data) == kHeaderMagic) {
                const uint8_t* v = entry.data + 8;
                // The version is stored high byte first, so the bytes 0, 0, 0, 17 give 17. The
                // 12-byte minimum checked above covers these four bytes at offset 8.
                version = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
                if (gpScenaric)
                    gpScenaric->formatVersion = version;
            }
        } else if (entry.type == 8 && (entry.subtype == 2 || entry.subtype == 5 || entry.subtype == 7 ||
                                       entry.subtype == 8 || entry.subtype == 9)) {
            ReadArrays(entry);
        } else if (entry.type == 8 && entry.subtype == 6) {
            ReadKeyLists(entry);
        }
    }
}

void ScenaricBank::ReadArrays(const BankEntry& entry)
{
    BinaryArrayReader reader(entry.data, entry.usableSize);
    switch (entry.subtype) {
    case 2:
        entities.Read(reader, this);
        break;
    case 5:
        // Volumes and extra entities follow each other in one entry and share the reader. If the
        // volumes fail, the reader's position means nothing for the second array, so it is not
        // tried.
        if (volumes.Read(reader, this))
            extraEntities.Read(reader, this);
        break;
    case 7:
        scenery.Read(reader, this);
        // The last scenery element becomes the root that PostLoad and Activate use; the pointer is
        // borrowed from the array.
        sceneryRoot = scenery.elements.empty() ? nullptr : static_cast<ScenaricScenery*>(scenery.elements.back());
        break;
    case 8:
        paths.Read(reader, this);
        break;
    default:
        sounds.Read(reader, this);
        break;
    }
}

void ScenaricBank::ReadKeyLists(const BankEntry& entry)
{
    const uint32_t size = entry.usableSize;
    if (size < 8 || LoadU32(entry.data) != kKeyTableMagic)
        return;
    // Each list must lie inside the entry: a count whose indices and keys leave it ends the
    // table there, and the lists after it stay empty.
    const uint32_t lists = ScenaricKeyListCount(version);
    // Offset and count are 64 bits wide, so a huge count cannot overflow the multiplication by 12
    // and slip past the bounds test.
    uint64_t at = 8;
    for (uint32_t l = 0; l < lists; ++l) {
        if (size - at < 4)
            return;
        const uint8_t* countAt = entry.data + at;
        const uint64_t n = LoadU32(countAt);
        if (n * 12 > size - at - 4)
            return;
        // Each list is a count, then its 4-byte entry indices, then its 8-byte keys. With a count
        // of 3 the keys start 16 bytes after the count, and the next list starts 40 bytes after
        // it.
        if (n)
            keyLists[l] = {countAt, countAt + 4 + 4 * n};
        at += 4 + 12 * n;
    }
}

// A list number out of range and an empty list both count 0, so callers can loop without checking
// the list first.
uint32_t ScenaricBank::KeyListCount(uint32_t list) const
{
    return list < kKeyLists && keyLists[list].count ? LoadU32(keyLists[list].count) : 0;
}

// Leaves both outputs untouched when it returns false.
bool ScenaricBank::KeyListEntry(uint32_t list, uint32_t i, uint32_t* entryIndex, uint64_t* key) const
{
    if (i >= KeyListCount(list))
        return false;
    *entryIndex = LoadU32(keyLists[list].count + 4 + 4 * i);
    *key = LoadUnaligned<uint64_t>(keyLists[list].keys + 8 * i);
    return true;
}

// Turns the key lists into render files and pointers. Clips must be gathered before the animation
// sets resolve their references, because the resolver searches the clips table. An entry that
// fails to load is dropped without stopping the rest.
void ScenaricBank::MakeResources()
{
    BankEntry entry;
    // Calls make(key, data, size) for each listed entry that exists.
    auto each = [&](uint32_t list, auto make) {
        for (uint32_t i = 0; i < KeyListCount(list); ++i) {
            uint32_t index = 0;
            uint64_t key = 0;
            KeyListEntry(list, i, &index, &key);
            if (index >= view.GetEntryCount() || view.GetEntry(int32_t(index), entry) != BankData::kOk || !entry.data)
                continue;
            make(key, entry.data, entry.usableSize);
        }
    };
    auto load = [](auto& table, uint64_t key, uint8_t* data, uint32_t size) {
        using File = std::remove_pointer_t<typename std::decay_t<decltype(table)>::value_type::second_type>;
        // The smart pointer frees the file when Load refuses it; ownership passes to the table on
        // success.
        auto file = std::make_unique<File>();
        if (file->Load(data, size))
            table.emplace_back(key, file.release());
    };
    each(kListScenes, [&](uint64_t k, uint8_t* d, uint32_t s) { load(scenes, k, d, s); });
    each(kListGeometries, [&](uint64_t k, uint8_t* d, uint32_t s) { load(geometries, k, d, s); });
    each(kListMaterials, [&](uint64_t k, uint8_t* d, uint32_t s) { load(materials, k, d, s); });
    each(kListBitmaps, [&](uint64_t k, uint8_t* d, uint32_t s) { load(bitmaps, k, d, s); });
    each(kListSkeletons, [&](uint64_t k, uint8_t* d, uint32_t s) {
        // The bone count must lie inside the entry.
        if (s >= 34 && (d[32] | d[33]))
            skeletons.emplace_back(k, d + 32);
    });
    each(kListClips, [&](uint64_t k, uint8_t* d, uint32_t s) {
        if (const uint8_t* clip = ScenaricClipData(d, s))
            clips.emplace_back(k, clip);
    });
    each(kListAnimSets, [&](uint64_t k, uint8_t* d, uint32_t s) {
        auto set = std::make_unique<AnimSet>();
        if (set->Parse(d, s))
            animSets.emplace_back(k, set.release());
    });
    // The resolver returns the address of the pointer inside the clips vector, not the clip
    // itself. Adding to clips after this point could move the vector and leave such addresses
    // dangling.
    for (auto& [key, set] : animSets)
        set->ResolveRefs(
            [](void* context, uint32_t low, uint32_t high) -> const AnimClip* const* {
                const auto* bank = static_cast<const ScenaricBank*>(context);
                const uint64_t wanted = uint64_t(high) << 32 | low;
                // A zero key means no reference, so it is never matched against a clip.
                if (!wanted)
                    return nullptr;
                for (const auto& clip : bank->clips)
                    if (clip.first == wanted)
                        return reinterpret_cast<const AnimClip* const*>(&clip.second);
                return nullptr;
            },
            this);
    each(kListUvAnimations, [&](uint64_t k, uint8_t* d, uint32_t s) {
        auto animation = std::make_unique<UvAnimation>();
        if (animation->Load(d, s))
            uvAnimations.emplace_back(k, animation.release());
    });
}

void ScenaricBank::PostLoad()
{
    MakeResources();
    // Unload takes the files out of the collections but keeps the collections themselves, so a
    // reloaded bank reuses them.
    if (!collection2D)
        collection2D = std::make_unique<FileCollection2D>();
    if (!collection3D)
        collection3D = std::make_unique<FileCollection3D>();
    modelFiles = collection3D.get();
    for (auto& [key, file] : bitmaps)
        collection2D->AddBitmapFile(file);
    for (auto& [key, animation] : uvAnimations)
        collection2D->AddUvAnimation(animation);
    for (auto& [key, file] : materials)
        collection2D->AddMaterialFile(file);
    // From version 17 the scenery names the one geometry the bank's scenery draws.
    if (version < 17) {
        for (auto& [key, file] : geometries)
            collection3D->AddGeometryFile(file);
    } else if (sceneryRoot) {
        const uint64_t wanted = uint64_t(sceneryRoot->pair[1]) << 32 | sceneryRoot->pair[0];
        if (Render3DG* file = FindGeometry(wanted))
            collection3D->AddGeometryFile(file);
    }
    for (auto& [key, file] : scenes)
        collection3D->AddSceneFile(file);
    // Each scene is offered each material file, so the materials must be loaded by now.
    for (auto& [key, scene] : scenes)
        for (auto& [materialKey, material] : materials)
            scene->LinkMaterials(material);
    // Instantiation comes before activation, and both come before the ready state, so FindSpotBank
    // does not hand the bank out half built. Without an actor list the bank becomes ready but is
    // not activated.
    if (!instantiated)
        InstantiateArrays();
    if (actors && !activated)
        Activate(actors);
    state = kReady;
}

void ScenaricBank::InstantiateArrays()
{
    instantiated = true;
    for (SerializedEntity* array : {&volumes, &extraEntities, &entities}) {
        const uint32_t count = uint32_t(array->elements.size());
        // References are resolved and the entity instantiated one element at a time. An entity's
        // Instantiate therefore runs before later elements have resolved theirs.
        for (void* element : array->elements)
            if (auto* entity = static_cast<Entity*>(element)) {
                entity->ResolveReferences(this, count);
                entity->Instantiate();
            }
    }
}

// Runs once per load: the mark is reset by Unload, not by Deactivate. Without a list it still
// builds the scenery hierarchy but links no entity, and a later call with a list returns at once,
// so pass the list the first time.
void ScenaricBank::Activate(MngActor* actorList)
{
    if (activated)
        return;
    activated = true;
    if (!instantiated)
        InstantiateArrays();
    if (sceneryRoot && sceneryRoot->name && *sceneryRoot->name && collection3D) {
        HierarchyNode* root = collection3D->InstantiateHierarchy(ComputeNameKey(sceneryRoot->name));
        // When the scenery's name finds no hierarchy, the first scene that has one supplies it.
        for (size_t s = 0; !root && s < scenes.size(); ++s)
            if (scenes[s].second->GetHierarchyCount())
                root = collection3D->InstantiateHierarchyTree(scenes[s].second, scenes[s].second->GetHierarchy(0));
        if (root) {
            hierarchies.push_back(root);
            this->root.node = root;
            this->root.placement = placement;
            this->root.ShiftOrigin(WorldOrigin());
        }
    }
    if (!actorList)
        return;
    actors = actorList;
    // A NoWorld bank links its main entities and leaves out volumes and extra entities, just as
    // Parse skips its physics data.
    if (!NoWorld()) {
        LinkArray(extraEntities);
        LinkArray(volumes);
    }
    LinkArray(entities);
}

void ScenaricBank::LinkArray(SerializedEntity& array)
{
    for (void* element : array.elements) {
        auto* entity = static_cast<Entity*>(element);
        if (!entity)
            continue;
        // Direct registration puts the bank's own entity in the world, while the other way spawns
        // a live one from it as template. Deactivate reads the same flag to choose the matching
        // removal, so the flag must not change in between.
        if (flags & kFlagRegisterDirect)
            entity->Register(actors);
        else
            entity = actors->SpawnEntity(entity);
        if (placed && entity) {
            // The entity's own matrix comes first in the product, so its position in the bank is
            // carried into the placed frame. SpawnEntity may return null, hence the test above.
            entity->SetTransform(MatrixMultiply(entity->world, placement), true);
        }
    }
}

// Takes the bank's entities out of the world without freeing them. It must run while the actor
// list is still alive and before Unload, since it finds spawned entities by comparing their
// template pointers with the bank's elements.
void ScenaricBank::Deactivate()
{
    state = kDeactivated;
    placed = false;
    auto inArrays = [this](const Entity* e) {
        for (const SerializedEntity* array : {&extraEntities, &volumes, &entities})
            for (const void* element : array->elements)
                if (element && element == e)
                    return true;
        return false;
    };
    if (actors) {
        if (flags & kFlagRegisterDirect) {
            for (SerializedEntity* array : {&extraEntities, &volumes})
                for (void* element : array->elements)
                    if (element)
                        static_cast<Entity*>(element)->Unregister();
            // The main array's zones and volumes went to the zone manager as well (a spot's
            // "Spot_Detection"): left there, it would read them after the bank freed them.
            for (void* element : entities.elements)
                if (auto* entity = static_cast<Entity*>(element);
                    entity && (entity->TypeCode() == Entity::kTypeZone || entity->TypeCode() == Entity::kTypeVolume))
                    entity->Unregister();
            for (void* element : entities.elements)
                if (auto* entity = static_cast<Entity*>(element); entity && actors->Contains(entity)) {
                    // This type is deactivated while it is still in the actor list; for the others
                    // that waits until the last loop below.
                    if (entity->TypeCode() == EntityCodeOf("CARP"))
                        entity->Deactivate();
                    actors->RemoveEntity(entity);
                }
        } else {
            // Destroying moves the last entity into the freed place: look at it again.
            for (uint32_t n = 0; n < actors->GetEntityCount();) {
                Entity* live = actors->GetEntity(n);
                if (live && live->templateEntity && inArrays(live->templateEntity))
                    MngActor::DestroyEntity(actors, live);
                else
                    ++n;
            }
        }
    }
    while (!hierarchies.empty()) {
        if (collection3D)
            collection3D->FreeHierarchy(hierarchies.back());
        hierarchies.pop_back();
    }
    // The last element goes first here, the reverse of the order in which each array was
    // instantiated.
    for (SerializedEntity* array : {&entities, &extraEntities, &volumes})
        for (size_t i = array->elements.size(); i-- > 0;)
            if (array->elements[i])
                static_cast<Entity*>(array->elements[i])->Deactivate();
    sceneryRoot = nullptr;
}

// Needs to run before the bank's memory goes, because the physics data was registered under the
// bank's own address.
void ScenaricBank::ReleasePhysics()
{
    if (gpPhysics) {
        gpPhysics->RemovePhysicsData(this);
        gpPhysics->RemoveStaticCollision(staticCollision);
    }
    staticCollision = nullptr;
    // A bank that is parsed but not yet ready keeps its key lists, since MakeResources still has
    // to read them. In any other state they go, and FindRawResource then finds nothing.
    if (state != kParsed)
        for (KeyListView& list : keyLists)
            list = {};
}

// Empties the arrays, deleting the entities if the bank owns them. Ownership is given up at the
// end, so a second call finds nothing to delete.
void ScenaricBank::ClearArrays()
{
    if (ownsElements)
        for (SerializedEntity* array : {&entities, &volumes, &extraEntities})
            for (void* element : array->elements)
                delete static_cast<Entity*>(element);
    for (SerializedEntity* array : {&entities, &volumes, &extraEntities}) {
        array->elements.clear();
        array->table = array->slots = nullptr;
    }
    // The arrays store untyped pointers, so each one is cast back to its own type for the right
    // destructor to run.
    for (BinaryArray* array : std::initializer_list<BinaryArray*>{&scenery, &paths, &sounds}) {
        if (array == &scenery)
            for (void* element : array->elements)
                delete static_cast<ScenaricScenery*>(element);
        else if (array == &paths)
            for (void* element : array->elements)
                delete static_cast<ScenaricPath*>(element);
        else
            for (void* element : array->elements)
                delete static_cast<ScenaricSound*>(element);
        array->elements.clear();
        array->table = array->slots = nullptr;
    }
    sceneryRoot = nullptr;
    ownsElements = false;
}

// Frees what the bank holds in order of dependence: hierarchies before the scenes they came from,
// files out of the collections before they are deleted, and the image after the tables that point
// into it. A second call finds everything empty.
void ScenaricBank::Unload()
{
    root.node = nullptr;
    while (!hierarchies.empty()) {
        if (collection3D)
            collection3D->FreeHierarchy(hierarchies.back());
        hierarchies.pop_back();
    }
    if (collection3D) {
        for (auto& [key, file] : scenes)
            collection3D->RemoveSceneFile(file);
        for (auto& [key, file] : geometries)
            collection3D->RemoveGeometryFile(file);
    }
    if (collection2D) {
        for (auto& [key, file] : materials)
            collection2D->RemoveMaterialFile(file);
        for (auto& [key, file] : bitmaps)
            collection2D->RemoveBitmapFile(file);
        for (auto& [key, animation] : uvAnimations)
            collection2D->RemoveUvAnimation(animation);
    }
    // Files a caller listed by hand stay its own.
    if (ownsElements) {
        ScenaricDeleteAll(scenes);
        ScenaricDeleteAll(geometries);
        ScenaricDeleteAll(materials);
        ScenaricDeleteAll(bitmaps);
        ScenaricDeleteAll(uvAnimations);
        ScenaricDeleteAll(animSets);
    }
    scenes.clear();
    geometries.clear();
    materials.clear();
    bitmaps.clear();
    uvAnimations.clear();
    animSets.clear();
    skeletons.clear();
    clips.clear();
    // This resets the ownership flag, so it has to come after the file deletes that test it.
    ClearArrays();
    activated = false;
    instantiated = false;
    placingRecord = nullptr;
    placingOwner = nullptr;
    // A memory image belongs to the caller of LoadFromMemory and is just forgotten here.
    if (!(flags & kFlagExternalImage))
        std::free(image);
    image = nullptr;
    imageSize = 0;
    view.ClearView();
    for (KeyListView& list : keyLists)
        list = {};
    loaderValue = 0;
    ownerKey = 0;
    path.clear();
    state = kEmpty;
}

// ---- lookups

Entity* ScenaricBank::FindEntity(uint32_t typeCode, const char* name) const
{
    if (!name)
        return nullptr;
    // Searches the main array, not the volumes or extra entities. Names are compared without
    // regard to case, and the first match wins.
    for (void* element : entities.elements)
        if (auto* entity = static_cast<Entity*>(element);
            entity && entity->TypeCode() == typeCode && strcasecmp(entity->name.c_str(), name) == 0)
            return entity;
    return nullptr;
}

Entity* ScenaricBank::FindEntityByType(uint32_t typeCode) const
{
    for (void* element : entities.elements)
        if (auto* entity = static_cast<Entity*>(element); entity && entity->TypeCode() == typeCode)
            return entity;
    return nullptr;
}

Entity* ScenaricBank::FindCheckPoint(int32_t kind, int32_t variant) const
{
    // The first of the kind whose variant flag matches, else the last of the kind.
    Entity* last = nullptr;
    for (void* element : entities.elements) {
        auto* point = dynamic_cast<EntityCheckPoint*>(static_cast<Entity*>(element));
        if (!point || point->kind != kind)
            continue;
        // The variants are compared as yes or no, so a request for 3 matches a point with 1. If
        // the kind has points with variant 0 alone, that request gets the last of them.
        if ((point->variant != 0) == (variant != 0))
            return point;
        last = point;
    }
    return last;
}

Entity* ScenaricBank::FindEntityByKey(uint64_t key) const
{
    return static_cast<Entity*>(entities.FindByKey(key));
}

Entity* ScenaricBank::FindVolumeByKey(uint64_t key) const
{
    return static_cast<Entity*>(volumes.FindByKey(key));
}

void* ScenaricBank::FindPathByKey(uint64_t key) const
{
    return paths.FindByKey(key);
}

void* ScenaricBank::FindSoundByKey(uint64_t key) const
{
    return sounds.FindByKey(key);
}

EntityCinematic* ScenaricBank::FindCinematic(const char* name) const
{
    if (!name)
        return nullptr;
    // This list is searched first, so its cinematic wins over an entity of the same name in the
    // bank.
    for (EntityCinematic* cinematic : cinematics)
        if (cinematic && strcasecmp(cinematic->name.c_str(), name) == 0)
            return cinematic;
    // Then the bank's own "CINE" entities.
    return dynamic_cast<EntityCinematic*>(FindEntity(Entity::kTypeCinematic, name));
}

// The result points at the bone count inside the bank image and is good until Unload.
const uint8_t* ScenaricBank::FindSkeleton(uint64_t key) const
{
    for (const auto& [k, skeleton] : skeletons)
        if (k == key)
            return skeleton;
    return nullptr;
}

const uint8_t* ScenaricBank::FindClip(uint64_t key) const
{
    for (const auto& [k, clip] : clips)
        if (k == key)
            return clip;
    return nullptr;
}

Render2DB* ScenaricBank::FindBitmapByHashcode(uint64_t hashcode) const
{
    // The hash is compared with the one in the bitmap itself, not with the key the file is listed
    // under.
    for (const auto& [key, file] : bitmaps)
        if (const Bitmap* bitmap = file ? file->GetBitmap() : nullptr; bitmap && bitmap->hashcode == hashcode)
            return file;
    return nullptr;
}

const uint8_t* ScenaricBank::FindRawResource(uint32_t list, uint64_t key, uint32_t* size) const
{
    if (!key)
        return nullptr;
    BankEntry entry;
    for (uint32_t i = 0; i < KeyListCount(list); ++i) {
        uint32_t index = 0;
        uint64_t k = 0;
        KeyListEntry(list, i, &index, &k);
        if (k != key)
            continue;
        // The first entry with the key decides: if its index is bad the search ends with null,
        // even if the key is listed again later.
        if (index >= view.GetEntryCount() || view.GetEntry(int32_t(index), entry) != BankData::kOk)
            return nullptr;
        if (size)
            *size = entry.usableSize;
        return entry.data;
    }
    return nullptr;
}

const ScenaricBank* ScenaricBank::FindSpotBank(const uint8_t* placement)
{
    // Banks are matched by the address of the placing record, not its content. The null test is
    // needed because Unload resets that field to null, so a null placement would match an unplaced
    // bank.
    for (uint32_t n = 0; placement && gpScenaric && n < GSScenaric::kSpotBanks; ++n) {
        const ScenaricBank& bank = gpScenaric->GetSpotBank(n);
        if (bank.placingRecord == placement)
            return bank.IsReady() ? &bank : nullptr;
    }
    return nullptr;
}

Entity* ScenaricBank::FindSectorCinematic(const uint8_t* placement, const char* name, const ScenaricBank** out)
{
    const ScenaricBank* bank = FindSpotBank(placement);
    if (!bank)
        return nullptr;
    // The bank is reported even when it has no cinematic of that name, so a caller must test the
    // returned entity as well.
    if (out)
        *out = bank;
    return bank->FindEntity(EntityCodeOf("CINE"), name);
}

const uint8_t* ScenaricBank::FindClipByName(const char* name) const
{
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    BankEntry entry;
    for (uint32_t i = 0; i < view.GetEntryCount(); ++i) {
        // The name is matched against the end of the entry name, ignoring case. For "walk" and an
        // entry "anims/Walk" of 10 characters, the comparison starts at character 6 and succeeds;
        // "sidewalk" would match too.
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.name.size() < length ||
            strcasecmp(entry.name.c_str() + entry.name.size() - length, name) != 0)
            continue;
        // Clips keep no names, so the clip is found by its address lying inside the matched
        // entry's bytes. An entry whose clip was left out yields nothing, and the search goes on
        // to the next name.
        for (const auto& [key, clip] : clips)
            if (clip >= entry.data && clip < entry.data + entry.usableSize)
                return clip;
    }
    return nullptr;
}
