/*
 * Loads, saves and lists game mode editor files, which hold a parameter list followed by a block
 * of placed entities. Bytes come from the data folder, at once or asynchronously, or from the save
 * context, where two checksums wrap them; they all end in ParseGameModeEditorFile. The writer
 * produces the layout the parser expects, so the two must change together. File access goes
 * through one replaceable storage object, and the load functions keep the file image in a buffer
 * owned by the scenario service, which each new load frees first. The catalogue parses parameters
 * only and sorts the resulting entries.
 */
#include "game/scenaric/editor_files.h"

#include "core/crc32.h"
#include "core/logger.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/flash_popup.h"
#include "game/freeride/freeride_settings.h"
#include "game/mng_trac_road.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_car_player.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/game_parameter_choice.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/scenario_settings.h"
#include "platform/file_system.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Packs four letters with the first in the highest byte, so "ENTI" becomes 0x454E5449 and compares
// equal to the tag read by EfU32BE. The array size makes the compiler reject a literal of any
// other length.
constexpr uint32_t EfCode(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// This is the form the writer produces: tag, block offset and version, 12 bytes before the
// parameters. The other tag has an 8-byte header without a version, so such a file is read with
// version 0.
constexpr uint32_t kEfMagicSecond = EfCode("MDWV");
constexpr uint32_t kEfMagicFirst = EfCode("MDSC");
constexpr uint32_t kEfEntities = EfCode("ENTI");
constexpr uint32_t kEfCheckPoint = EfCode("CHPT");
// Written as the type of an entity that has no record.
constexpr uint32_t kEfNoType = EfCode("_ENT");
// It has to stay below 100000: the reader expects the four bytes of since-version and size, which
// the writer puts before versioned attributes, only under that limit.
constexpr uint32_t kEfVersion = 535;
constexpr int32_t kEfSoloSubKind = 0xC0C0;
// The attribute operation that answers an attribute's since-version.
constexpr int32_t kEfAttributeSinceVersion = 4;
constexpr const char* kEfContext = "IGE";
constexpr const wchar_t* kEfContextTitle = L"Game Mode Editor Files";
// A mode still carrying this name counts as unnamed, and EfFixUpNames puts the file name in its
// place.
constexpr const char* kEfDefaultName = "Vevidov Evovodoz";

uint32_t EfU32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Used for the entity block's offset and the two checksums, which are stored low byte first,
// unlike the tags, counts and attribute fields.
uint32_t EfU32LE(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t EfU16BE(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

EditorFileStorage gEfDefaultStorage;
// Never null: SetEditorFileStorage falls back to the default object.
EditorFileStorage* gEfStorage = &gEfDefaultStorage;

// The name goes into the path unchanged, so callers run IsSafeEditorFileName on it first. "Race"
// gives the resource root followed by "IGE/Race.IGE".
std::string EfDataRootPath(const char* name)
{
    return GetFileServiceSettings().ResourceRoot() + "IGE/" + name + ".IGE";
}

// Null stands for the scenario service's current description. The result is null only when there
// is no service either.
GameModeDescription* EfDescription(GameModeDescription* description)
{
    return description ? description : gpScenaric ? &gpScenaric->currentDescription : nullptr;
}

// Gives null both when the parameter is absent and when it is not a string parameter.
GameParameterString* EfString(GameModeDescription& d, const char (&code)[5])
{
    return dynamic_cast<GameParameterString*>(d.FindParameter(EfCode(code)));
}

// Cuts the text to fit and always terminates it; a null text becomes an empty one.
void EfCopy(char* out, size_t capacity, const char* text)
{
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// The name fix-ups after every load.
void EfFixUpNames(GameModeDescription* description, const char* fileName)
{
    GameModeDescription* d = EfDescription(description);
    if (!d || !fileName || !fileName[0])
        return;
    // A name chosen by the user is kept. Only an empty or default name is replaced, by at most 64
    // characters of the file name, whereas `code` takes the file name every time.
    if (GameParameterString* name = EfString(*d, "mnme"))
        if (!name->text[0] || std::strcmp(name->text, kEfDefaultName) == 0)
            name->SetText(std::string(fileName).substr(0, 64).c_str());
    EfCopy(d->code, sizeof(d->code), fileName);
}

int32_t EfSinceVersion(Entity& entity, int32_t index)
{
    // Starts at zero so that an attribute which does not answer the operation counts as having no
    // since-version.
    uint32_t since = 0;
    entity.AttributeOp(index, kEfAttributeSinceVersion, &since);
    return int32_t(since);
}

// The bank the entities of an editor file are bound to, or null.
ScenaricBank* EfBoundBank()
{
    // While the lobby map is open the file is deliberately left unbound: no entities are spawned,
    // and its check points go to the route tracer instead.
    if (!gpScenaric || gpScenaric->lobbyMapOpen)
        return nullptr;
    return gpScenaric->checkpointPack;
}

// The held editor-file buffer of the scenario service.
std::vector<uint8_t>* EfBuffer()
{
    return gpScenaric ? &gpScenaric->editorImage : nullptr;
}

void EfFreeBuffer()
{
    if (std::vector<uint8_t>* buffer = EfBuffer())
        std::vector<uint8_t>().swap(*buffer);
}

// Parses what the buffer holds: false when it is empty or missing.
bool EfParseHeld(std::vector<uint8_t>& bytes, GameModeDescription* description, EditorFileLoadRequest* request,
                 MngActor* manager, bool parametersOnly, const char* name)
{
    if (bytes.empty())
        return false;
    // Parsing resets the description to its defaults first, so the names can only be set
    // afterwards.
    if (!ParseGameModeEditorFile(description, bytes.data(), request, manager, uint32_t(bytes.size()), parametersOnly))
        return false;
    EfFixUpNames(description, name);
    return true;
}

} // namespace

// ---- storage ---------------------------------------------------------------------------------

bool EditorFileStorage::ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    BankFileSource* files = ScenaricBankFileSource();
    void* image = nullptr;
    uint32_t size = 0;
    if (!files || !files->LoadFile(path.c_str(), &image, &size) || !image) {
        // The image belongs to this function once loaded, and a failed load may still have left
        // one. free accepts null, so one call covers both cases.
        std::free(image);
        return false;
    }
    out.assign(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + size);
    std::free(image);
    return true;
}

bool EditorFileStorage::WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return gpFile && gpFile->WriteFile(path.c_str(), bytes.data(), uint32_t(bytes.size()));
}

bool EditorFileStorage::ListFolder(const std::string& folder, std::vector<EditorStoredFile>& out)
{
    out.clear();
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder.c_str(), entries))
        return false;
    // Folders are passed on too, marked as not regular, and the catalogue skips them.
    for (const platform::FolderEntry& e : entries)
        out.push_back({e.name, !e.isFolder, e.year, e.month, e.day});
    return true;
}

int32_t EditorFileStorage::PrepareContext()
{
    // Without a file service the answer is the same as for a context that cannot be opened, so
    // callers need only one error path.
    return gpFile ? gpFile->ContextReady(kEfContext, kEfContextTitle) : kContextUnopenable;
}

bool EditorFileStorage::OpenContext()
{
    return gpFile && gpFile->OpenCurrentContext(kEfContext);
}

void EditorFileStorage::CloseContext()
{
    if (gpFile)
        gpFile->CloseCurrentContext();
}

bool EditorFileStorage::ListContext(std::vector<EditorStoredFile>& out)
{
    out.clear();
    if (!gpFile)
        return false;
    // Reads the context that is current, so OpenContext normally comes first. A file whose details
    // cannot be read is left out, and the result is still true.
    const int32_t count = gpFile->CountContextFiles("CURRENT", "*.IGE");
    for (int32_t n = 0; n < count; ++n) {
        char name[64] = {};
        GSFile::ContextDate date;
        if (gpFile->GetContextFileInfo("CURRENT", "*.IGE", n, name, sizeof(name), &date))
            out.push_back({name, true, date.year, date.month, date.day});
    }
    return true;
}

bool EditorFileStorage::LoadFromContext(const char* context, const std::string& fileName, std::vector<uint8_t>& out)
{
    out.clear();
    void* image = nullptr;
    uint32_t size = 0;
    const bool ok = gpFile && gpFile->LoadFromContext(context, fileName.c_str(), &image, &size) && image;
    if (ok)
        out.assign(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + size);
    // Freed whether or not the load succeeded, since `out` has its own copy by now.
    std::free(image);
    return ok;
}

bool EditorFileStorage::QueueSave(const std::string& fileName, std::vector<uint8_t>&& bytes)
{
    if (!gpFile || bytes.empty())
        return false;
    // The write is carried out after this call, when the caller's vector may be gone, so the queue
    // is given a malloc block of its own. A true result means queued, not written; SaveIdle tells
    // when the queue has drained.
    void* data = std::malloc(bytes.size());
    if (!data)
        return false;
    std::memcpy(data, bytes.data(), bytes.size());
    return gpFile->QueueSaveWrite(kEfContext, fileName.c_str(), kEfContextTitle, data, uint32_t(bytes.size()), true);
}

bool EditorFileStorage::SaveIdle()
{
    // Counts every queued write of the file service, not just those of editor files.
    return !gpFile || gpFile->CountQueuedWrites() == 0;
}

bool EditorFileStorage::DeleteFromContext(const std::string& fileName)
{
    return gpFile && gpFile->DeleteFromContext(kEfContext, fileName.c_str());
}

void EditorFileStorage::ShowContextPopup()
{
    // Text 5615604 of the database's table 11: the save context cannot be created.
    if (gpFlashPopup)
        gpFlashPopup->Open(0, 5615604, 11, nullptr, nullptr, nullptr, 0, nullptr, false, true, FlashPopup::kWarning);
}

bool EditorFileStorage::ReadAsync(const std::string& path, const void* owner,
                                  std::function<void(bool ok, std::vector<uint8_t>&& bytes)> done)
{
    // A false result here means `done` will not be called.
    if (!gpFile)
        return false;
    struct Read {
        void* buffer = nullptr;
        uint32_t size = 0;
    };
    // The loader fills buffer and size after this function has returned, so they cannot live on
    // the stack. The callback's copy of the shared pointer keeps them alive until it has run.
    auto read = std::make_shared<Read>();
    return gpFile->LoadBankAsync(
        path.c_str(), &read->buffer, &read->size, owner,
        [read, done](int32_t status, int32_t success) {
            std::vector<uint8_t> bytes;
            // An empty file counts as a failure. `done` is called either way, with no bytes when
            // `ok` is false.
            const bool ok = status == GSFile::kRequestDone && success && read->buffer && read->size;
            if (ok)
                bytes.assign(static_cast<const uint8_t*>(read->buffer),
                             static_cast<const uint8_t*>(read->buffer) + read->size);
            // The bytes have been copied, so the loader's buffer is released before `done` runs,
            // which may take long or start another read.
            std::free(read->buffer);
            read->buffer = nullptr;
            done(ok, std::move(bytes));
        },
        0);
}

bool EditorFileStorage::CancelAsync(const void* owner)
{
    // With no file service nothing can be in flight, so the cancel counts as successful.
    return !gpFile || gpFile->CancelRequest(owner);
}

GameModeDescription& EditorFileStorage::DefaultDescription()
{
    // One object shared by all callers: its contents hold only until the next use, so whatever is
    // needed must be copied out before then.
    static GameModeDescription scratch;
    return scratch;
}

EditorFileStorage& GetEditorFileStorage()
{
    return *gEfStorage;
}

void SetEditorFileStorage(EditorFileStorage* storage)
{
    // Null brings the default back. Ownership is not taken, so the object must live as long as it
    // is set here.
    gEfStorage = storage ? storage : &gEfDefaultStorage;
}

// ---- names, checksums ------------------------------------------------------------------------

bool IsSafeEditorFileName(const char* name)
{
    if (!name || !name[0])
        return false;
    // The name ends up in a path, so a parent-folder step is refused. The test is broad: "a..b"
    // fails as well.
    if (std::strstr(name, ".."))
        return false;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || uint8_t(*c) < 0x20 || *c == 0x7F)
            return false;
    return true;
}

std::vector<uint8_t> WrapEditorSaveFile(const std::vector<uint8_t>& payload)
{
    // Bytes 0 to 3 hold the outer checksum, 4 to 7 the inner one, and the payload follows. For 100
    // payload bytes the file has 108, the inner checksum covers the 100 and the outer one 104.
    std::vector<uint8_t> file(8 + payload.size());
    std::copy(payload.begin(), payload.end(), file.begin() + 8);
    const uint32_t inner = crc::Standard(payload.data(), payload.size());
    for (int i = 0; i < 4; ++i)
        file[4 + size_t(i)] = uint8_t(inner >> (8 * i));
    // Must come after the inner checksum is stored, because it covers those four bytes too.
    const uint32_t outer = crc::Standard(file.data() + 4, file.size() - 4);
    for (int i = 0; i < 4; ++i)
        file[size_t(i)] = uint8_t(outer >> (8 * i));
    return file;
}

bool UnwrapEditorSaveFile(const std::vector<uint8_t>& file, const uint8_t** payload, uint32_t* size)
{
    // Anything shorter than the two checksums is refused. This also keeps the subtractions below
    // from wrapping.
    if (file.size() <= 7)
        return false;
    if (EfU32LE(file.data()) != crc::Standard(file.data() + 4, file.size() - 4) ||
        EfU32LE(file.data() + 4) != crc::Standard(file.data() + 8, file.size() - 8))
        return false;
    if (payload)
        *payload = file.data() + 8;
    if (size)
        *size = uint32_t(file.size() - 8);
    return true;
}

// ---- reading -----------------------------------------------------------------------------------

int64_t ReadEntityAttributes(const uint8_t* data, size_t size, Entity* entity, uint32_t& version)
{
    if (!data || size < 4)
        return -1;
    const uint32_t count = EfU32BE(data);
    size_t at = 4;
    // An empty or negative count still uses up its own four bytes, so the caller can go on with
    // the next record.
    if (count == 0 || (count & 0x80000000u))
        return int64_t(at);
    for (uint32_t n = 0; n < count; ++n) {
        if (size - at < 4)
            return -1;
        const int32_t id = int32_t(EfU32BE(data + at));
        at += 4;
        const int32_t index = entity ? entity->FindAttribute(id) : -1;
        if (index < 0) {
            // An unknown attribute can only be passed over if its length is known. Below version
            // 100000 two bytes of since-version and two of size come first, so a stored size of 64
            // skips 68 bytes. For later versions a plain four-byte value is assumed.
            if (version < 100000) {
                if (size - at < 4)
                    return -1;
                const size_t skip = 4 + size_t(EfU16BE(data + at + 2));
                if (size - at < skip)
                    return -1;
                at += skip;
            } else {
                if (size - at < 4)
                    return -1;
                at += 4;
            }
            continue;
        }
        const int32_t since = EfSinceVersion(*entity, index);
        const size_t own = size_t(std::max(0, entity->AttributeOp(index, kAttributeSize, nullptr)));
        size_t stored = own;
        // An attribute without a since-version has no size field in front of it, so its own size
        // is used. This is the same test the writer makes before it emits the field.
        if (since != 0 && version >= 1 && version <= 99999) {
            if (size - at < 4)
                return -1;
            stored = EfU16BE(data + at + 2);
            at += 4;
        }
        // Setting the attribute reads its own size, while the cursor moves by the stored size. The
        // larger one must fit: with 4 stored and 16 of its own, 16 bytes have to be there although
        // only 4 are consumed.
        if (size - at < std::max(stored, own))
            return -1;
        const void* source = data + at;
        // The operation takes the address of the data pointer, not the data itself.
        entity->AttributeOp(index, kAttributeSet, &source);
        at += stored;
        // An attribute of no since-version carries the version the attributes after it were
        // written with. Only a whole number is a version: the bits of a matrix or a text
        // taken as one would misplace every later unknown attribute's skip.
        if (since == 0) {
            SerializedAttribute* object = nullptr;
            entity->AttributeOp(index, kAttributeObject, &object);
            if (const auto* number = dynamic_cast<const SerializedInt32*>(object))
                version = uint32_t(*static_cast<const int32_t*>(number->value));
        }
    }
    return int64_t(at);
}

Entity* ResolveEditorCheckpoint(const uint8_t* attributes, size_t size, const ScenaricBank* bank, int32_t kind,
                                uint32_t version)
{
    if (!bank)
        return nullptr;
    // A check point placed on a road of more than two lanes over both directions is a wide one.
    bool wide = false;
    // Eight bytes are the count and the first attribute's id. Only id 0 in first place is taken as
    // the placement; otherwise the narrow template is used.
    if (attributes && size >= 8) {
        const uint32_t count = EfU32BE(attributes);
        if (count != 0 && !(count & 0x80000000u) && EfU32BE(attributes + 4) == 0) {
            // The first attribute is the placement: the block read into a scratch check point
            // gives it (the block's own size checks keep the read inside the file).
            EntityCheckPoint scratch;
            // A copy, because this trial read may change the version and the real read of the same
            // bytes has to start from the original one.
            uint32_t scratchVersion = version;
            const AiLaneProfile* profile = nullptr;
            if (ReadEntityAttributes(attributes, size, &scratch, scratchVersion) >= 0 &&
                AiFindNearestRoadPos(scratch.world.row[3], &profile, nullptr, false, nullptr) && profile)
                wide = uint64_t(profile->lowSideLanes) + profile->highSideLanes > 2;
        }
    }
    return bank->FindCheckPoint(kind, wide ? 1 : 0);
}

namespace {

// The entity a bound record fills: a live copy of the bank's entity of that type (for a check
// point, the template `ResolveEditorCheckpoint` picks from the record's attributes).
Entity* EfSpawnBound(ScenaricBank* bank, MngActor* manager, uint32_t type, int32_t kind, const uint8_t* attributes,
                     size_t size, uint32_t version)
{
    // Null sends the caller to a scratch entity, so the record's bytes are still consumed.
    if (!bank || !manager)
        return nullptr;
    const Entity* source = nullptr;
    if (type == kEfCheckPoint)
        source = ResolveEditorCheckpoint(attributes, size, bank, kind, version);
    else
        source = bank->FindEntityByType(type);
    Entity* entity = source ? manager->SpawnEntity(source) : nullptr;
    if (entity)
        entity->placementFlags |= Entity::kPlacementEditor;
    // The copy comes from a template, so the kind stored in the record is written over it.
    if (auto* point = dynamic_cast<EntityCheckPoint*>(entity))
        point->kind = kind;
    return entity;
}

} // namespace

bool ParseGameModeEditorFile(GameModeDescription* description, const uint8_t* payload, EditorFileLoadRequest* request,
                             MngActor* entityManager, uint32_t size, bool parametersOnly)
{
    (void)request;
    GameModeDescription* d = EfDescription(description);
    // Only these two cases make the parser return false. A file that breaks off later returns true
    // and keeps what was read up to there.
    if (!payload || !d)
        return false;
    // Clears what an earlier file left behind, so that a parameter this file does not contain has
    // its default.
    d->SetDefaults();
    uint32_t version = 0;
    size_t at = size >= 8 ? 8 : size;
    const uint32_t magic = size >= 4 ? EfU32BE(payload) : 0;
    bool listWhole = true;
    // Each form is accepted only if its whole header is present, which keeps the subtraction for
    // the list's size from wrapping.
    if ((magic == kEfMagicFirst && size >= 8) || (magic == kEfMagicSecond && size >= 12)) {
        size_t listStart = 8;
        if (magic == kEfMagicSecond) {
            version = EfU32BE(payload + 8);
            listStart = 12;
        }
        size_t used = 0;
        listWhole = ReadParameterList(d->parameters, payload + listStart, size - listStart, version, &used);
        at = listStart + used;
    }
    GameParameter* type = d->FindParameter(EfCode("gmth"));
    GameParameter* subKind = d->FindParameter(EfCode("gmpm"));
    // A stored type of -1 is turned into type 0 with the solo sub-kind. Otherwise the sub-kind
    // from the file stands, unless the settings force every challenge to be solo.
    if (type && type->value == -1) {
        type->value = 0;
        if (subKind)
            subKind->value = kEfSoloSubKind;
    } else if (gScenaricSettings.allChallengesSolo && subKind) {
        subKind->value = kEfSoloSubKind;
    }
    // Stops before the entities, so the catalogue can pass a null manager and nothing is spawned.
    if (parametersOnly)
        return true;
    if (!listWhole) {
        // The cursor does not stand at "ENTI": the writer's block offset finds it.
        const size_t block = magic == kEfMagicSecond && size >= 8 ? EfU32LE(payload + 4) : size;
        // The offset counts from the start of the payload. It is compared with the size before the
        // subtraction, which would wrap for an offset beyond the end. A file of the older form has
        // no offset, gets `size` here and keeps its parameters only.
        if (block >= size || size - block < 12 || EfU32BE(payload + block) != kEfEntities)
            return true;
        at = block;
    }
    // The block's header is 12 bytes: tag, length and entity count, with the count at offset 8.
    if (size - at < 12)
        return true;
    const int32_t count = int32_t(EfU32BE(payload + at + 8));
    at += 12;
    if (count <= 0)
        return true;
    ScenaricBank* bank = EfBoundBank();
    int32_t checkpointsRead = 0;
    for (int32_t n = 0; n < count; ++n) {
        if (size - at < 4)
            return true;
        const uint32_t code = EfU32BE(payload + at);
        at += 4;
        int32_t kind = 0;
        // Only check points carry an extra word, the kind, between the type and the attributes.
        if (code == kEfCheckPoint) {
            if (size - at < 4)
                return true;
            kind = int32_t(EfU32BE(payload + at));
            at += 4;
        }
        Entity* entity = bank ? EfSpawnBound(bank, entityManager, code, kind, payload + at, size - at, version) : nullptr;
        // Taken before the attributes are read, because reading them overwrites the world matrix,
        // and the old one is needed to move the attached parts.
        const Matrix44 spawned = entity ? entity->world : Matrix44{};
        std::unique_ptr<Entity> scratch;
        if (!entity) {
            // Read into a scratch entity of its kind and dropped, so that the next record is found.
            if (code == kEfCheckPoint)
                scratch = std::make_unique<EntityCheckPoint>();
            else
                scratch = std::make_unique<EntityCarPlayer>();
        }
        Entity* target = entity ? entity : scratch.get();
        const int64_t used = ReadEntityAttributes(payload + at, size - at, target, version);
        // Without a valid length the next record cannot be found, so reading ends here and the
        // entities already placed remain.
        if (used < 0)
            return true;
        at += size_t(used);
        if (entity) {
            // The attributes wrote the placement into the world matrix alone: the parts the
            // copy carries (a check point's trigger volume) still stand where it was spawned.
            // Back there first, so that the identity and then the placement carry them along.
            const Matrix44 placement = entity->world;
            entity->SetTransform(spawned, true);
            entity->SetTransformAndNode(Matrix44{}, true);
            entity->SetTransformAndNode(placement, true);
        } else if (code == kEfCheckPoint && !bank) {
            // An unbound file's check points are the route tracer's: each at its order number.
            ++checkpointsRead;
            if (gpMngTracRoad) {
                const auto* point = static_cast<const EntityCheckPoint*>(scratch.get());
                // Order numbers start at 1, so index 3 fills slot 2 and an index of 0 fills none.
                // A point with no road near it has its slot reset to an empty check point.
                TracRoadCheckpoint* traced = point->index > 0 ? gpMngTracRoad->GetCheckpoint(point->index - 1) : nullptr;
                if (traced) {
                    AiRoadLocator locator;
                    if (AiFindNearestRoadPos(point->world.row[3], nullptr, nullptr, false, &locator)) {
                        traced->position = locator.position;
                        traced->snappedT = locator.t;
                    } else {
                        *traced = TracRoadCheckpoint{};
                    }
                }
                // Counts the records read, including those that found no slot or no road.
                gpMngTracRoad->SetCheckpointCount(checkpointsRead);
            }
        }
    }
    return true;
}

// ---- loading -----------------------------------------------------------------------------------

bool LoadGameModeEditorFile(EditorFileLoadRequest* request, const char* name, MngActor* entityManager,
                            bool parametersOnly, GameModeDescription* description, bool asynchronous,
                            void (*callback)(void* result, void* userData), void* userData)
{
    if (!IsSafeEditorFileName(name))
        return false;
    EditorFileStorage& storage = GetEditorFileStorage();
    // Any earlier read of this request is cancelled and the held buffer freed.
    if (request && request->pending) {
        storage.CancelAsync(request);
        request->pending = false;
        // The caller of the cancelled read gets no callback.
        request->callback = nullptr;
    }
    EfFreeBuffer();
    const std::string path = EfDataRootPath(name);
    if (asynchronous) {
        // An asynchronous load keeps its arguments in the request until the bytes arrive, so it
        // cannot do without one. The request, the description and the manager must stay alive
        // until then; only the name is copied.
        if (!request)
            return false;
        request->userData = userData;
        request->callback = callback;
        request->parametersOnly = parametersOnly;
        request->description = description;
        request->entityManager = entityManager;
        EfCopy(request->name, sizeof(request->name), name);
        // Set before the read is queued: if the callback ran straight away, setting it afterwards
        // would leave the request marked as pending for good.
        request->pending = true;
        const bool queued = storage.ReadAsync(path, request, [request](bool ok, std::vector<uint8_t>&& bytes) {
            request->pending = false;
            if (ok && !bytes.empty()) {
                request->size = uint32_t(bytes.size());
                std::vector<uint8_t>* held = EfBuffer();
                // With a scenario service the image moves into its buffer. Otherwise it is parsed
                // where it is and goes away with the callback.
                std::vector<uint8_t>& target = held ? *held : bytes;
                if (held)
                    *held = std::move(bytes);
                EfParseHeld(target, request->description, request, request->entityManager, request->parametersOnly,
                            request->name);
            }
            // Called after a failed read or parse as well, with the same null result, so the
            // callback cannot tell the outcome from its arguments. The pointer is cleared first so
            // that the callback may start a new load on this request.
            if (auto done = request->callback) {
                request->callback = nullptr;
                done(nullptr, request->userData);
            }
        });
        if (!queued)
            request->pending = false;
        return queued;
    }
    std::vector<uint8_t> bytes;
    if (!storage.ReadFile(path, bytes) || bytes.empty())
        return false;
    std::vector<uint8_t>* held = EfBuffer();
    std::vector<uint8_t> local;
    // Without a service the image lives in a local vector, which is enough because parsing ends
    // before the function returns.
    std::vector<uint8_t>& target = held ? *held : local;
    target = std::move(bytes);
    if (request)
        request->size = uint32_t(target.size());
    return EfParseHeld(target, description, request, entityManager, parametersOnly, name);
}

bool LoadGameModeEditorFileFromSave(EditorFileLoadRequest* request, MngActor* entityManager, const char* name,
                                    GameModeDescription* description, bool parametersOnly)
{
    // Comes before the name check, so even a refused name drops the image held so far.
    EfFreeBuffer();
    if (!IsSafeEditorFileName(name))
        return false;
    EditorFileStorage& storage = GetEditorFileStorage();
    // The popup only informs the player. The load is still tried, and its result decides.
    if (storage.PrepareContext() == EditorFileStorage::kContextUnopenable)
        storage.ShowContextPopup();
    std::vector<uint8_t> file;
    if (!storage.LoadFromContext(kEfContext, std::string(name) + ".IGE", file))
        return false;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    if (!UnwrapEditorSaveFile(file, &payload, &size))
        return false;
    std::vector<uint8_t>* held = EfBuffer();
    std::vector<uint8_t> local;
    std::vector<uint8_t>& target = held ? *held : local;
    // The payload pointer refers to the local `file`, so the bytes are copied before it goes out
    // of scope.
    target.assign(payload, payload + size);
    if (request)
        request->size = size;
    return EfParseHeld(target, description, request, entityManager, parametersOnly, name);
}

// ---- writing -----------------------------------------------------------------------------------

bool WriteGameModeEditorData(const MngActor* entityManager, GameDataWriter& out, uint32_t* size,
                             GameModeDescription* description)
{
    GameModeDescription* d = EfDescription(description);
    // Offsets are counted from here and not from the start of the buffer, so the writer may
    // already contain other data.
    const size_t start = out.Size();
    out.U32BE(kEfMagicSecond);
    out.U32LE(0); // the entity block's offset, filled in below
    out.U32BE(kEfVersion);
    if (d)
        WriteParameterList(d->parameters, out);
    else
        out.U32BE(0);
    const size_t block = out.Size();
    out.U32BE(kEfEntities);
    // Placeholders for the block's length and entity count, both unknown until the loop below has
    // finished.
    out.U32LE(0);
    out.U32BE(0);
    uint32_t count = 0;
    const uint32_t entities = entityManager ? entityManager->GetEntityCount() : 0;
    for (uint32_t n = 0; n < entities; ++n) {
        Entity* entity = entityManager->GetEntity(n);
        // Entities without the editor flag are not part of the file, which is why the final count
        // can be lower than the manager's.
        if (!entity || !(entity->placementFlags & Entity::kPlacementEditor))
            continue;
        const uint32_t code = entity->record ? entity->TypeCode() : kEfNoType;
        out.U32BE(code);
        if (code == kEfCheckPoint) {
            const auto* point = dynamic_cast<const EntityCheckPoint*>(entity);
            out.U32BE(uint32_t(point ? point->kind : 0));
        }
        const int32_t attributes = std::max(0, entity->AttributeOp(0, kAttributeCount, nullptr));
        out.U32BE(uint32_t(attributes));
        for (int32_t a = 0; a < attributes; ++a) {
            out.U32BE(uint32_t(entity->AttributeOp(a, kAttributeId, nullptr)));
            const int32_t bytes = std::max(0, entity->AttributeOp(a, kAttributeSize, nullptr));
            const int32_t since = EfSinceVersion(*entity, a);
            // The reader asks the same question of its own entity to decide whether these four
            // bytes are present, so both sides must agree on each attribute's since-version.
            if (since != 0) {
                out.U16BE(uint16_t(since));
                out.U16BE(uint16_t(bytes));
            }
            // Zeroed, so an attribute that writes nothing is stored as zeros of the announced
            // size.
            std::vector<uint8_t> data(size_t(bytes), 0);
            void* target = data.data();
            entity->AttributeOp(a, kAttributeGet, &target);
            out.Bytes(data.data(), data.size());
        }
        ++count;
    }
    const size_t end = out.Size();
    // With 200 bytes of parameter list the entity block starts at 212, and 212 is what the header
    // receives. The length patched next includes the block's own 12-byte header.
    out.PatchU32LE(start + 4, uint32_t(block - start));
    out.PatchU32LE(block + 4, uint32_t(end - block));
    // The count is stored high byte first, as EfU32BE reads it, so it is patched by hand and not
    // with PatchU32LE.
    for (int i = 0; i < 4; ++i)
        out.bytes[block + 8 + size_t(i)] = uint8_t(count >> (24 - 8 * i));
    if (size)
        *size = uint32_t(end - start);
    return true;
}

bool SaveGameModeEditorFile(EditorFileLoadRequest* request, MngActor* entityManager, const char* name)
{
    (void)request;
    if (!IsSafeEditorFileName(name))
        return false;
    GameDataWriter payload;
    // Grown to fit: the retail size of 500 bytes per entity plus 2000 is only the start.
    payload.bytes.reserve(size_t(entityManager ? entityManager->GetEntityCount() : 0) * 500 + 2000);
    uint32_t size = 0;
    // Passes no description, so the service's current one is saved.
    WriteGameModeEditorData(entityManager, payload, &size);
    EditorFileStorage& storage = GetEditorFileStorage();
    // In designer mode the bare payload goes to the data folder, where LoadGameModeEditorFile
    // reads it. Otherwise it goes to the save context with its checksums, as
    // LoadGameModeEditorFileFromSave expects.
    if (gFreerideSettings.gmeDesigner)
        return storage.WriteFile(EfDataRootPath(name), payload.bytes);
    return storage.QueueSave(std::string(name) + ".IGE", WrapEditorSaveFile(payload.bytes));
}

// ---- catalogue -----------------------------------------------------------------------------------

namespace {

// The summary of a parsed description.
void EfFillSummary(EditorFileEntry& entry, GameModeDescription& d)
{
    // A parameter that does not exist leaves the entry's default value in place.
    if (GameParameter* type = d.FindParameter(EfCode("gmth")))
        entry.gameType = type->value;
    if (GameParameter* subKind = d.FindParameter(EfCode("gmpm")))
        entry.subKind = subKind->value;
    if (GameParameter* test = d.FindParameter(EfCode("TEST")))
        entry.test = test->value != 0;
    const char* name = nullptr;
    // A database text comes first if its row is not negative. The text typed into the mode is used
    // only when that gives none, and the description below follows the same rule.
    if (auto* row = dynamic_cast<GameParameterDBString*>(d.FindParameter(EfCode("dbna"))); row && row->value >= 0)
        name = row->GetText();
    if (!name)
        if (GameParameterString* text = EfString(d, "mnme"))
            name = text->text;
    EfCopy(entry.name, sizeof(entry.name), name);
    const char* text = nullptr;
    if (auto* row = dynamic_cast<GameParameterDBString*>(d.FindParameter(EfCode("dbd1"))); row && row->value >= 0)
        text = row->GetText();
    if (!text)
        if (GameParameterString* desc = EfString(d, "DesC"))
            text = desc->text;
    EfCopy(entry.description, sizeof(entry.description), text);
}

bool EfEndsWithIge(const std::string& name)
{
    // The length test refuses a bare ".IGE", whose name would be empty once the four characters
    // are cut off. The comparison is case-sensitive.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".IGE") == 0;
}

GameModeDescription& EfScratchDescription()
{
    GameModeDescription& d = GetEditorFileStorage().DefaultDescription();
    // The scratch object is reused for each file, so the previous file's values are cleared even
    // if the next load fails before parsing.
    d.SetDefaults();
    return d;
}

} // namespace

void FillEditorFileCatalogue(EditorFileCatalogue& catalogue, bool fromSaveContext, bool namesOnly)
{
    catalogue.count = 0;
    catalogue.shownCount = 0;
    EditorFileStorage& storage = GetEditorFileStorage();
    // Fills the next free slot but does not advance the count. The caller does that once it
    // accepts the entry, and a rejected one is simply overwritten. The name must have passed
    // EfEndsWithIge, since four characters are cut from it.
    auto add = [&catalogue](const EditorStoredFile& file, bool fromSave) -> EditorFileEntry& {
        EditorFileEntry& entry = catalogue.entries[catalogue.count];
        entry = EditorFileEntry();
        EfCopy(entry.fileName, sizeof(entry.fileName), file.name.substr(0, file.name.size() - 4).c_str());
        entry.year = file.year;
        entry.month = file.month;
        entry.day = file.day;
        entry.fromSave = fromSave;
        return entry;
    };
    if (gFreerideSettings.gmeDesigner) {
        std::vector<EditorStoredFile> files;
        storage.ListFolder(GetFileServiceSettings().ResourceRoot() + "IGE/", files);
        for (const EditorStoredFile& file : files) {
            if (catalogue.count >= EditorFileCatalogue::kMaxEntries)
                break;
            if (!file.regular || !EfEndsWithIge(file.name))
                continue;
            EditorFileEntry& entry = add(file, false);
            GameModeDescription& d = EfScratchDescription();
            if (IsSafeEditorFileName(entry.fileName))
                LoadGameModeEditorFile(nullptr, entry.fileName, nullptr, true, &d, false, nullptr, nullptr);
            // Runs even if the load failed, so an unreadable file in the data folder is still
            // listed, with default values. The save context branch leaves such files out.
            EfFillSummary(entry, d);
            // Each load leaves its image in the scenario service's buffer, which is not needed
            // once the summary has been taken.
            EfFreeBuffer();
            ++catalogue.count;
        }
    }
    // Without `fromSaveContext` the current context is listed as it stands, neither prepared nor
    // opened here.
    bool listContext = true, close = false;
    if (fromSaveContext) {
        const int32_t state = storage.PrepareContext();
        if (state == EditorFileStorage::kContextUnopenable) {
            if (!namesOnly)
                storage.ShowContextPopup();
            listContext = false;
        } else if (state == EditorFileStorage::kContextReady) {
            // Remembers whether the context was really opened, so that only a context opened here
            // is closed at the end.
            close = storage.OpenContext();
        } else {
            listContext = false;
        }
    }
    if (listContext) {
        std::vector<EditorStoredFile> files;
        storage.ListContext(files);
        for (const EditorStoredFile& file : files) {
            if (catalogue.count >= EditorFileCatalogue::kMaxEntries)
                break;
            if (!EfEndsWithIge(file.name))
                continue;
            // Taken by value: on `continue` the count has not moved, so the slot is free for the
            // next file.
            EditorFileEntry entry = add(file, true);
            if (!namesOnly) {
                std::vector<uint8_t> bytes;
                const uint8_t* payload = nullptr;
                uint32_t size = 0;
                if (!storage.LoadFromContext("CURRENT", file.name, bytes) ||
                    !UnwrapEditorSaveFile(bytes, &payload, &size))
                    continue;
                GameModeDescription& d = EfScratchDescription();
                // Parses straight from the local bytes, so the scenario service's buffer is not
                // involved and needs no freeing.
                ParseGameModeEditorFile(&d, payload, nullptr, nullptr, size, true);
                EfFixUpNames(&d, entry.fileName);
                EfFillSummary(entry, d);
            }
            catalogue.entries[catalogue.count++] = entry;
        }
    }
    if (close)
        storage.CloseContext();
    SortEditorFileCatalogue(catalogue, 0, false);
}

int32_t CompareEditorFileEntries(const EditorFileEntry& a, const EditorFileEntry& b, int32_t key)
{
    // Reduces any comparison to -1, 0 or 1, so the size of strcmp's result does not matter.
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (key) {
    case 0: return order(std::strcmp(a.name, b.name), 0);
    case 1:
        // The first part that differs decides, so a later year wins whatever the month and day
        // are.
        if (int32_t c = order(a.year, b.year))
            return c;
        if (int32_t c = order(a.month, b.month))
            return c;
        return order(a.day, b.day);
    case 2: return order(a.gameType, b.gameType);
    // An unknown key makes all entries equal, and std::sort then promises no particular order.
    default: return 0;
    }
}

void SortEditorFileCatalogue(EditorFileCatalogue& catalogue, int32_t key, bool descending)
{
    const int32_t count = std::clamp(catalogue.count, 0, EditorFileCatalogue::kMaxEntries);
    // Descending swaps the arguments, so that equal stays equal (a strict weak order).
    std::sort(catalogue.entries, catalogue.entries + count, [key, descending](const auto& a, const auto& b) {
        return descending ? CompareEditorFileEntries(b, a, key) < 0 : CompareEditorFileEntries(a, b, key) < 0;
    });
    // The entries themselves have been moved, so the shown list is simply 0, 1, 2 and so on. An
    // index kept from before the sort may now mean another file.
    catalogue.shownCount = count;
    for (int32_t i = 0; i < count; ++i)
        catalogue.shown[i] = i;
}
