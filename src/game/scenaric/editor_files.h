#pragma once
// Game-mode editor files (".IGE"): a game mode built in the instant-challenge editor, its
// parameters and the entities placed for it. Retail files lie in the data root's folder
// "IGE"; the player's own in the save context "IGE" behind two CRC-32 values. Loading
// (immediately, asynchronously or from the save context), saving, and the catalogue the
// editor and challenge menus list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Entity;
class GameDataWriter;
class MngActor;
struct ScenaricBank;
class GameModeDescription;

struct EditorFileLoadRequest {
    MngActor* entityManager = nullptr;
    void (*callback)(void* result, void* userData) = nullptr;
    void* userData = nullptr;
    bool parametersOnly = false;
    uint32_t size = 0;
    GameModeDescription* description = nullptr;
    char name[32] = {};
    // The read under way (owned until it completes or is cancelled).
    bool pending = false;
};

struct EditorFileEntry {
    int32_t gameType = 0;
    int32_t subKind = 0;
    char name[65] = {};
    char description[65] = {};
    char fileName[32] = {};
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    uint8_t fromSave = 0;
    uint8_t test = 0;
};

struct EditorFileCatalogue {
    static constexpr int32_t kMaxEntries = 512;
    EditorFileLoadRequest request;
    int32_t count = 0;
    EditorFileEntry entries[kMaxEntries];
    int32_t shownCount = 0;
    int32_t shown[kMaxEntries] = {};
};

// A file of a folder or context as the catalogue lists it.
struct EditorStoredFile {
    std::string name;
    bool regular = true;
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
};

// Where editor files are read and written; the default goes through the file service.
class EditorFileStorage {
public:
    static constexpr int32_t kContextMissing = 1;
    static constexpr int32_t kContextUnopenable = 2;
    static constexpr int32_t kContextReady = 3;
    virtual ~EditorFileStorage() = default;
    virtual bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
    virtual bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
    virtual bool ListFolder(const std::string& folder, std::vector<EditorStoredFile>& out);
    // The save context "IGE" shown as "Game Mode Editor Files".
    virtual int32_t PrepareContext();
    virtual bool OpenContext();
    virtual void CloseContext();
    // The files of the current context matching "*.IGE".
    virtual bool ListContext(std::vector<EditorStoredFile>& out);
    virtual bool LoadFromContext(const char* context, const std::string& fileName, std::vector<uint8_t>& out);
    virtual bool QueueSave(const std::string& fileName, std::vector<uint8_t>&& bytes);
    // No queued save write is left.
    virtual bool SaveIdle();
    // A file of the save context "IGE" deleted.
    virtual bool DeleteFromContext(const std::string& fileName);
    // The popup of database message 5615604: the save context cannot be created.
    virtual void ShowContextPopup();
    // Starts reading the whole file; done runs once with the result unless cancelled first.
    virtual bool ReadAsync(const std::string& path, const void* owner,
                           std::function<void(bool ok, std::vector<uint8_t>&& bytes)> done);
    // True when nothing of owner is left pending.
    virtual bool CancelAsync(const void* owner);
    // A description built with defaults, into which the catalogue reads each file's summary.
    virtual GameModeDescription& DefaultDescription();
};
EditorFileStorage& GetEditorFileStorage();
// Null restores the default.
void SetEditorFileStorage(EditorFileStorage* storage);

// False for a name holding "/", "\\", "..", a control character, or nothing.
bool IsSafeEditorFileName(const char* name);

// <data root>IGE/<name>.IGE. False when nothing was parsed (or the read was not queued).
bool LoadGameModeEditorFile(EditorFileLoadRequest* request, const char* name, MngActor* entityManager,
                            bool parametersOnly, GameModeDescription* description, bool asynchronous,
                            void (*callback)(void* result, void* userData), void* userData);
// <name>.IGE of the save context "IGE"; false when nothing was parsed.
bool LoadGameModeEditorFileFromSave(EditorFileLoadRequest* request, MngActor* entityManager, const char* name,
                                    GameModeDescription* description, bool parametersOnly);
// A payload into a description (null: the one in use) and, unless parametersOnly, its entities.
bool ParseGameModeEditorFile(GameModeDescription* description, const uint8_t* payload, EditorFileLoadRequest* request,
                             MngActor* entityManager, uint32_t size, bool parametersOnly);
bool SaveGameModeEditorFile(EditorFileLoadRequest* request, MngActor* entityManager, const char* name);
// A second-format payload of the description (null: the one in use) and the editor-placed
// entities of the manager, appended to out.
bool WriteGameModeEditorData(const MngActor* entityManager, GameDataWriter& out, uint32_t* size,
                             GameModeDescription* description = nullptr);
// The save-context file: both CRC-32 values, then the payload.
std::vector<uint8_t> WrapEditorSaveFile(const std::vector<uint8_t>& payload);
// The payload of a save-context file; false when it is too short or a checksum is wrong.
bool UnwrapEditorSaveFile(const std::vector<uint8_t>& file, const uint8_t** payload, uint32_t* size);

void FillEditorFileCatalogue(EditorFileCatalogue& catalogue, bool fromSaveContext, bool namesOnly);
// Key 0 name, 1 date, 2 game type; descending swaps the arguments.
void SortEditorFileCatalogue(EditorFileCatalogue& catalogue, int32_t key, bool descending);
int32_t CompareEditorFileEntries(const EditorFileEntry& a, const EditorFileEntry& b, int32_t key);

// One attribute block at data (size bytes) into the entity (null: skipped by the stored
// sizes); version is read and updated. The bytes used, or -1 when the block runs past the end.
int64_t ReadEntityAttributes(const uint8_t* data, size_t size, Entity* entity, uint32_t& version);

// The bank's check point template a bound "CHPT" record of the kind fills, from its attribute
// block (size bytes, read with the version): the wide template when the block's first
// attribute is its placement and the road nearest to it has more than two lanes over both
// directions, else the narrow one; the last of the kind when the bank lacks the one asked for,
// null when it has none of the kind or there is no bank.
Entity* ResolveEditorCheckpoint(const uint8_t* attributes, size_t size, const ScenaricBank* bank, int32_t kind,
                                uint32_t version);
