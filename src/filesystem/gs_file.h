#pragma once
// The file service: every subsystem finds and reads its files through it. A file is looked
// for in the file maps mounted in its 128 slots (mod packs), then on disk through the
// virtual file system; the boot data bank is asked only by LoadWithBootDatas. Banks that
// stream in while the game runs are read by the service's loader thread, one request at a
// time, and completed on the main thread; a thread that waits for all of them reads those
// not yet started itself. The service also owns the save folder of the user, its save
// contexts and the queue of small save writes.

#include "core/event.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "filesystem/bank.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/file_map.h"
#include "filesystem/virtual_file_system.h"
#include "game_system.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

// The process-wide I/O mutex: every read of the file service holds it for its transfer.
Mutex& GetIoMutex();

// Called inside every transfer of the file service, with the I/O mutex held (tests count).
using FileTransferObserver = std::function<void()>;
void SetFileTransferObserver(FileTransferObserver observer);

// Renames a written temporary save file over the save (tests make it fail).
using SaveRenameFunction = std::function<bool(const char* from, const char* to)>;
void SetSaveRenameFunction(SaveRenameFunction rename);

class GSFile;

// The player profiles install themselves into the file service when it installs: the active
// profile, the profile names of the save contexts and the profile list read from the
// savegame folder. The player data sets it (the service itself knows no profiles).
using FileProfileInstaller = void (*)(GSFile& file);
void SetFileProfileInstaller(FileProfileInstaller installer);

class GSFile : public GameSystem, public BankFileSource {
public:
    static constexpr int32_t kMapSlotCount = 128;
    static constexpr int32_t kFirstPackSlot = 2;
    static constexpr uint32_t kBankSlack = 417;
    static constexpr uint32_t kFileSlack = 2049;
    static constexpr uint32_t kSectorSize = 2048;
    static constexpr int32_t kRequestDone = 4;
    static constexpr uint64_t kLoaderStackSize = 65536;

    // Kinds of save folder.
    static constexpr int32_t kSavePublisher = 1;
    static constexpr int32_t kSaveMarketplace = 2;
    static constexpr int32_t kSaveGame = 4;

    static constexpr int32_t kQueuedWriteSlots = 10;
    // States of the queued writes.
    static constexpr int32_t kWriteIdle = 0;
    static constexpr int32_t kWriteDone = 1;
    static constexpr int32_t kWriteAwaitingChoice = 3;
    static constexpr int32_t kWriteFailed = 7;

    // Answers of ContextReady.
    static constexpr int32_t kContextMissing = 1;
    static constexpr int32_t kContextUnopenable = 2;
    static constexpr int32_t kContextReady = 3;

    using RequestCallback = std::function<void(int32_t status, int32_t success)>;
    using ContextFileCallback = std::function<bool(FileDirectAccess& access, const char* fileName, int32_t index)>;

    struct ContextDate {
        uint16_t year = 0;
        uint8_t month = 0;
        uint8_t day = 0;
    };

    struct QueuedWriteSlot {
        char fileName[32] = {};
        void* data = nullptr;
        uint32_t size = 0;
        uint8_t owned = 0;
    };

    struct QueuedWrites {
        Mutex mutex{"GSFile::QueuedWrites"};
        char contextName[32] = {};
        std::wstring displayName = L"NO NAME";
        QueuedWriteSlot slots[kQueuedWriteSlots];
        int32_t state = kWriteIdle;
        bool contextPopupOpen = false;
        bool contextHold = false;
    };

    // A notice about a context that cannot be written: type 1 asks the player to choose
    // (retry or drop, text 5615604 of string table 11), type 0 only tells (text 604385810
    // of string table 0). The answer comes back through OnContextPopupAnswer.
    struct ContextPopup {
        int32_t type = 0;
        uint64_t textHash = 0;
        int32_t table = 0;
        QueuedWrites* record = nullptr;
    };
    using ContextPopupHook = std::function<void(const ContextPopup& popup)>;

    GSFile();
    ~GSFile() override;

    const char* GetName() const override { return "Service : File"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    // ---- maps, lookups and synchronous reads ----
    // Copies the best record of the mounted maps (highest version; the lower slot on ties).
    bool FindInMaps(const char* name, FileMapRecord* outRecord, int32_t* outMap);
    bool Exists(const char* name);
    bool GetDiskFileSize(const char* name, uint32_t* pOutFilesize);
    bool LoadInto(const char* name, void** pOutContent, uint32_t* outSize, uint32_t capacity) override;
    bool LoadFile(const char* name, void** pOutContent, uint32_t* outSize) override;
    // From the boot bank (then *outFromBoot is set and the bytes are not the caller's) or
    // from the file service, in the order the boot-data-first switch gives.
    bool LoadWithBootDatas(const char* name, void** pOutContent, uint32_t* outSize, bool* outFromBoot = nullptr);
    // The mount pass: unmounts slots 2 to 127, rescans the mod packs, installs their content
    // descriptors and mounts the packs that may be used (filesystem/mod_manager.h).
    void EnumerateContext(int32_t argument = 0);
    int32_t MountMap(const char* stripPrefix, const char* archivePath, const char* mapPath, int32_t slotCount,
                     int32_t firstSlot);
    void UnmountMap(int32_t slot);
    bool HasMountedMaps();
    bool WriteFile(const char* path, const void* data, uint32_t size);
    bool IsReadBusy() const { return readBusy.load(); }
    bool AreMapsMounted() const { return mapsMounted; }
    FileMap& GetMap(int32_t slot) { return *filemaps[size_t(slot)]; }
    VfsUnit& GetDiskUnit() { return diskUnit; }

    // ---- asynchronous loads ----
    bool LoadBankAsync(const char* name, void** buffer, uint32_t* outSize, const void* owner, RequestCallback callback,
                       uint32_t capacity);
    bool LoadBankAsync(const char* path, void** image, uint32_t* size, Bank* bank, BankLoadCallback callback,
                       uint32_t capacity) override;
    void CancelPending(const Bank* bank) override { CancelOrWait(bank); }
    void WaitAllLoads() override { WaitAllRequests(); }
    void StartQueuedLoad() override
    {
        if (!inFlight)
            Pump(false);
    }
    void Pump();
    // True when no request of owner is left; false when its read is under way (it then
    // completes without its callback).
    bool CancelRequest(const void* owner);
    // Cancels every request of owner and waits for a read of it that is under way, so
    // that its buffer can be freed afterwards.
    void CancelOrWait(const void* owner);
    void WaitAllRequests();
    bool IsBusy() const;
    size_t GetRequestCount() const { return requests.size(); }

    // ---- save folders and save contexts ----
    bool CreateSaveFolder();
    std::string SaveFolderPath(int32_t kind);
    bool OpenCurrentContext(const char* contextName);
    void CloseCurrentContext();
    bool IsCurrentContextOpen() const { return currentContextOpen; }
    int32_t ContextReady(const char* contextName, const wchar_t* displayName);
    bool LoadFromContext(const char* contextName, const char* fileName, void** outBuffer, uint32_t* outSize);
    bool ReadFromContext(const char* contextName, const char* fileName, void* buffer, uint32_t capacity,
                         uint32_t* outCount);
    bool DeleteFromContext(const char* contextName, const char* fileName);
    bool ForEachContextFile(const char* contextName, const char* pattern, const ContextFileCallback& callback);
    int32_t CountContextFiles(const char* contextName, const char* pattern);
    bool DeleteContextFile(const char* contextName, const char* pattern, int32_t n);
    bool GetContextFileName(const char* contextName, const char* pattern, int32_t n, char* outText, uint32_t capacity);
    bool GetContextFileInfo(const char* contextName, const char* pattern, int32_t n, char* outText, uint32_t capacity,
                            ContextDate* outDate);
    bool DeleteProfileFolder(uint32_t profileKey, int32_t kind);

    bool QueueSaveWrite(const char* contextName, const char* fileName, const wchar_t* displayName, void* data,
                        uint32_t size, bool owned);
    int32_t CountQueuedWrites();
    void UpdateSaveContext();
    void OnContextPopupAnswer(int32_t answer, QueuedWrites* record, int32_t popupType);
    QueuedWrites& GetQueuedWrites() { return queued; }
    void SetContextHold(bool hold);
    void SetContextPopupHook(ContextPopupHook hook) { contextPopupHook = std::move(hook); }

    // The active player profile whose folder holds the save contexts; the player data
    // installs it (until then no context can be opened).
    using ActiveProfileFunction = std::function<uint32_t()>;
    void SetActiveProfileFunction(ActiveProfileFunction function) { activeProfile = std::move(function); }
    uint32_t ActiveProfileKey() const { return activeProfile ? activeProfile() : 0; }

    // Writes data to path through a temporary file renamed over it.
    static bool WriteFileReplacing(const std::string& path, const void* data, uint32_t size);

private:
    struct Located {
        bool fromMap = false;
        int32_t map = -1;
        FileMapRecord record;
        uint32_t size = 0;
        std::string path; // archive, loose map path or disk path
        uint32_t offset = 0;
        bool compressed = false;
    };

    struct Request {
        std::string path;
        const void* owner = nullptr;
        void* buffer = nullptr;
        RequestCallback callback;
        uint32_t size = 0;
        uint32_t transferLength = 0;
        uint32_t capacity = 0;
        uint32_t offset = 0;
        int32_t map = -1;
        bool pending = true;
        bool cancelled = false;
        bool compressed = false;
        bool succeeded = false;
    };

    bool Locate(const char* name, Located& out);
    bool ResolveDisk(const char* name, uint32_t* outSize, std::string* outPath);
    bool Transfer(const std::string& path, bool compressed, uint32_t offset, uint32_t size, uint32_t transferLength,
                  uint32_t capacity, void* destination);
    bool ReadResolved(const Located& located, void* destination, uint32_t capacity);
    // One step of the queue; readHere: a request started now is read on the calling thread.
    void Pump(bool readHere);
    void StartNextRequest(bool readHere);
    void StartLoader();
    void StopLoader();
    static uint64_t LoaderThreadEntry(void* parameter);
    void LoaderLoop();
    bool OpenNamedContext(FileDirectAccess& access, const char* contextName);
    FileDirectAccess* AccessFor(const char* contextName, FileDirectAccess& local, bool& isLocal);
    void ResetQueuedContext();
    void FreeSlot(QueuedWriteSlot& slot);
    bool WriteSlot(FileDirectAccess& access, const QueuedWriteSlot& slot);
    void ShowContextPopup(int32_t type);

    std::list<std::unique_ptr<Request>> requests; // in queue order
    std::vector<std::unique_ptr<FileMap>> filemaps;
    Mutex serviceMutex{"GSFile"};
    Thread loaderThread;
    Event loaderWake;
    Event loaderDone;
    Request* currentRequest = nullptr;
    bool inFlight = false;
    std::atomic<bool> done{false};
    FileDirectAccess currentContext;
    QueuedWrites queued;
    VfsUnit diskUnit{"<PC>"};
    std::string saveRoot;
    bool mapsMounted = false;
    std::atomic<bool> readBusy{false};
    bool currentContextOpen = false;
    bool unitRegistered = false;
    ActiveProfileFunction activeProfile;
    ContextPopupHook contextPopupHook;
};

extern GSFile* gpFile;
