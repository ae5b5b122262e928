/*
 * Finds game files by name, reads them at once or through a single loader thread, and writes the
 * player's save files. A lookup tries the mounted maps before the disk, and the result goes to
 * Transfer, which lets one read run at a time. Asynchronous requests wait in a list; Pump hands
 * them over one by one and runs their callbacks, so loads and queued saves only move on while
 * Update or one of the waiting calls runs. Save writes wait in fixed slots until UpdateSaveContext
 * puts them on disk through a temporary file and a rename. The loader must be stopped before
 * requests or their buffers go away.
 */
#include "filesystem/gs_file.h"

#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_dirty_disk.h"
#include "krv_instance.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "platform/user_folders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

GSFile* gpFile = nullptr;

namespace {

FileTransferObserver gTransferObserver;
SaveRenameFunction gSaveRename;

// The mask needs a sector size that is a power of two. With sectors of 2048 bytes, for example, a
// size of 5000 becomes 6144, and 4096 stays 4096.
uint32_t RoundUpToSector(uint32_t size)
{
    return uint32_t((uint64_t(size) + GSFile::kSectorSize - 1) & ~uint64_t(GSFile::kSectorSize - 1));
}

// "CURRENT" is a reserved name for the context that OpenCurrentContext holds open. The comparison
// is case-sensitive, so "current" is an ordinary context name.
bool IsCurrentName(const char* name)
{
    return name && std::strcmp(name, "CURRENT") == 0;
}

// Meant for log text: a character outside 1 to 127 turns into '?', so L"Zoë" gives "Zo?".
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c > 0 && c < 0x80 ? char(c) : '?';
    return out;
}

// strncpy writes no terminator when the source fills the space, so the last byte is set by hand.
// At most 31 characters survive, and a null source gives an empty name.
void CopyName(char (&destination)[32], const char* source)
{
    std::strncpy(destination, source ? source : "", sizeof destination - 1);
    destination[sizeof destination - 1] = '\0';
}

// The on-disk spelling of a file that may exist in another letter case.
std::string ExistingSpelling(const std::string& path)
{
    // An exact match wins over one in another letter case. A name found in neither way comes back
    // unchanged, so that a new file can be created under it.
    if (path.empty() || platform::PathExists(path.c_str()))
        return path;
    if (auto found = platform::ResolvePathCaseInsensitive(path))
        return *found;
    return path;
}

} // namespace

// The mutex is built on first use, so code that runs before this file's globals are set up can
// already take it.
Mutex& GetIoMutex()
{
    static Mutex mutex("IO");
    return mutex;
}

// Transfer calls the observer before it reads, with the IO mutex held and on whichever thread does
// the read, the loader thread included. An empty function removes it.
void SetFileTransferObserver(FileTransferObserver observer)
{
    gTransferObserver = std::move(observer);
}

// Takes the place of the platform move in WriteFileReplacing. It must return true only when the
// target holds the new contents, because on false the temporary file is deleted and the save
// counts as failed.
void SetSaveRenameFunction(SaveRenameFunction rename)
{
    gSaveRename = std::move(rename);
}

FileServiceSettings& GetFileServiceSettings()
{
    static FileServiceSettings settings;
    return settings;
}

namespace {
FileProfileInstaller gFileProfileInstaller = nullptr;
} // namespace

// Init runs the installer, so it has to be set before Init is called.
void SetFileProfileInstaller(FileProfileInstaller installer)
{
    gFileProfileInstaller = installer;
}

// Writes "a.sav" by filling "a.sav.tmp" and renaming it over the old file, so a failure part-way
// leaves the previous contents in place. The parent folder must already exist. True is returned
// only after the rename has succeeded.
bool GSFile::WriteFileReplacing(const std::string& path, const void* data, uint32_t size)
{
    const std::string temporary = path + ".tmp";
    // A link planted in the place of the temporary file is removed rather than written through.
    platform::RemoveFile(temporary.c_str());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            LOG_ERROR("Failed to open '%s' for writing\n", path.c_str());
            return false;
        }
        out.write(static_cast<const char*>(data), std::streamsize(size));
        // Without the flush, a full disk might show up only when the stream closes, after the
        // check below has passed.
        out.flush();
        if (!out.good()) {
            out.close();
            LOG_ERROR("Failed to write %u bytes to '%s'\n", size, path.c_str());
            platform::RemoveFile(temporary.c_str());
            return false;
        }
    }
    // The inner block has ended and closed the stream, so the rename moves a complete file.
    const bool renamed = gSaveRename ? gSaveRename(temporary.c_str(), path.c_str())
                                     : platform::MoveFileReplace(temporary.c_str(), path.c_str());
    if (!renamed) {
        // The previous file stays as it was.
        LOG_ERROR("Failed to replace '%s' with its new contents\n", path.c_str());
        platform::RemoveFile(temporary.c_str());
        return false;
    }
    return true;
}

// ---- construction, installation, frame and release -----------------------------------

GSFile::GSFile() : loaderThread(nullptr), loaderWake(nullptr), loaderDone(nullptr)
{
    ASSERT(gpFile == nullptr);
    gpFile = this;
    // Every slot gets its FileMap here and the vector is not resized later, so a slot number stays
    // a valid index. Mounting and unmounting only fill and empty these objects.
    filemaps.reserve(kMapSlotCount);
    for (int32_t i = 0; i < kMapSlotCount; ++i)
        filemaps.push_back(std::make_unique<FileMap>());
    // Started last, because the new thread works on this object and needs its members in place.
    StartLoader();
}

GSFile::~GSFile()
{
    // The loader holds a bare pointer to the current request, so the thread has to end before the
    // requests are destroyed.
    StopLoader();
    requests.clear();
    {
        // Saves still queued at this point are freed without being written.
        MutexGuard guard(queued.mutex);
        for (QueuedWriteSlot& slot : queued.slots)
            FreeSlot(slot);
    }
    if (unitRegistered)
        GetVfsUnitList().Remove(&diskUnit);
    for (auto& map : filemaps)
        map->Detach();
    if (gpFile == this)
        gpFile = nullptr;
}

// The return value only tells whether the save root could be set up. The disk unit, the access
// services and the profile installer are set up in either case.
bool GSFile::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    const bool folders = CreateSaveFolder();
    diskUnit.SetDefaultToCurrentDirectory();
    // The flag keeps a second Init from adding the unit twice, and lets Release and the destructor
    // share the removal without doing it twice.
    if (!unitRegistered) {
        GetVfsUnitList().Add(&diskUnit);
        unitRegistered = true;
    }
    FileDirectAccessServices& services = GetFileDirectAccessServices();
    services.applyAliases = [](const char* name) {
        std::string path = name ? name : "";
        std::replace(path.begin(), path.end(), '\\', '/');
        // The check below needs the text as it was before the alias was expanded. For "data:../x"
        // it looks at "../x". In a name without a colon, find gives npos, and npos + 1 wraps to 0,
        // so the whole name is checked. An empty result tells the caller that the path was
        // refused.
        const std::string original = path;
        // What follows an alias stays inside the alias's folder.
        if (GetVfsAliasTable().Apply(path) && !VfsFile::IsContained(original.substr(original.find(':') + 1))) {
            LOG_WARN("Refused path '%s': it leaves its folder\n", original.c_str());
            return std::string();
        }
        return path;
    };
    services.vfsExists = [](const char* name) {
        VfsFile file;
        return file.Resolve(name);
    };
    // This function captures the service, so Release has to take it out again.
    services.saveFolder = [this](int32_t kind) { return SaveFolderPath(kind); };
    // Without the player profiles no save context can be opened.
    if (gFileProfileInstaller)
        gFileProfileInstaller(*this);
    return folders;
}

void GSFile::Update(float time, float delta)
{
    // Reads that have finished run their callbacks first, so what they bring is there when
    // DispatchResource runs in the same frame. Queued saves are written last, on this same thread.
    Pump();
    if (gpEngineInstance)
        gpEngineInstance->DispatchResource();
    UpdateSaveContext();
}

void GSFile::Release()
{
    // The loader thread ends here, so that nothing reads into a buffer after its owner has
    // gone; requests still queued are dropped without their callbacks.
    StopLoader();
    requests.clear();
    currentRequest = nullptr;
    inFlight = false;
    CloseCurrentContext();
    if (unitRegistered) {
        GetVfsUnitList().Remove(&diskUnit);
        unitRegistered = false;
    }
    // The save folder function points at this object and must not outlive it. The alias and
    // existence functions capture nothing and can stay. With profileName cleared,
    // DeleteProfileFolder finds no name and refuses.
    FileDirectAccessServices& services = GetFileDirectAccessServices();
    services.saveFolder = nullptr;
    services.profileName = nullptr;
    activeProfile = nullptr;
}

// ---- maps and lookups ------------------------------------------------------------------

bool GSFile::FindInMaps(const char* name, FileMapRecord* outRecord, int32_t* outMap)
{
    // Locate calls this with serviceMutex already held, so the mutex must let the same thread lock
    // it again.
    MutexGuard guard(serviceMutex);
    if (outRecord)
        *outRecord = FileMapRecord();
    if (outMap)
        *outMap = -1;
    if (!name)
        return false;
    bool found = false;
    FileMapRecord best;
    int32_t bestMap = -1;
    // The search does not stop at the first hit, because a later slot may hold a newer version of
    // the file. The highest version wins and a tie keeps the lower slot: with version 3 in slot 0
    // and version 5 in slots 2 and 4, slot 2 is chosen.
    for (int32_t slot = 0; slot < kMapSlotCount; ++slot) {
        FileMap& map = *filemaps[size_t(slot)];
        if (map.IsFree())
            continue;
        const FileMapRecord* record = nullptr;
        if (!map.Lookup(name, &record) || !record)
            continue;
        if (!found) {
            best = *record;
            bestMap = slot;
            found = true;
            if (record->version != 0)
                LOG_DEBUG("(found revision=>%08X on map %d)", record->version, slot);
        } else if (record->version > best.version) {
            best = *record;
            bestMap = slot;
            LOG_DEBUG("(found best revision=>%08X on map %d)", record->version, slot);
        }
    }
    if (found) {
        if (outRecord)
            *outRecord = best;
        if (outMap)
            *outMap = bestMap;
    }
    return found;
}

bool GSFile::ResolveDisk(const char* name, uint32_t* outSize, std::string* outPath)
{
    VfsFile file;
    if (!name || !file.Resolve(name)) {
        LOG_ERROR("Failed to open file '%s': file not found\n", name ? name : "");
        return false;
    }
    // An empty file fails here, although Exists does not look at the size and can still answer
    // true for it.
    if (file.status.size == 0) {
        if (outSize)
            *outSize = 0;
        LOG_ERROR("Failed to open file '%s': file size is 0\n", name);
        return false;
    }
    // The limit leaves room for the slack that callers add to the size: LoadFile computes size +
    // kFileSlack in 32 bits, and a larger file would wrap to a tiny allocation.
    if (file.status.size > UINT32_MAX - kFileSlack) {
        LOG_ERROR("Failed to open file '%s': file is too large\n", name);
        return false;
    }
    if (outSize)
        *outSize = uint32_t(file.status.size);
    if (outPath)
        *outPath = file.status.path;
    return true;
}

bool GSFile::GetDiskFileSize(const char* name, uint32_t* pOutFilesize)
{
    if (!pOutFilesize) {
        LogAssertFailure(__FILE__, unsigned(__LINE__), "pOutFilesize");
        return false;
    }
    return ResolveDisk(name, pOutFilesize, nullptr);
}

bool GSFile::Locate(const char* name, Located& out)
{
    out = Located();
    if (!name)
        return false;
    // Maps come before the disk, so a mounted file hides a loose one of the same name. A record of
    // size 0 does not count as a hit and the search goes on to the disk.
    if (mapsMounted) {
        // Held across the search and the use of its result, so that no other thread can unmount
        // the map in between.
        MutexGuard guard(serviceMutex);
        FileMapRecord record;
        int32_t map = -1;
        if (FindInMaps(name, &record, &map) && record.size != 0) {
            FileMap& fileMap = *filemaps[size_t(map)];
            out.fromMap = true;
            out.map = map;
            out.record = record;
            out.size = record.size;
            out.compressed = record.compressed != 0;
            // A map with an archive gives a position inside that one file. A map without an
            // archive only lists loose files, so the path is built from the name and reading
            // starts at 0.
            if (fileMap.BigFile()[0] != '\0') {
                out.path = fileMap.BigFile();
                out.offset = record.offset;
            } else {
                out.path = fileMap.LoosePath(name, out.compressed);
                out.offset = 0;
            }
            return true;
        }
    }
    return ResolveDisk(name, &out.size, &out.path);
}

bool GSFile::Exists(const char* name)
{
    if (!name)
        return false;
    if (mapsMounted) {
        if (FindInMaps(name, nullptr, nullptr))
            return true;
        // Once maps are mounted, the bare resource root, "EURO/BNK/" by default, is answered with
        // false and never reaches the disk lookup.
        if (GetFileServiceSettings().ResourceRoot() == name)
            return false;
    }
    VfsFile file;
    return file.Resolve(name);
}

// Asks the slots themselves, because mapsMounted is not reset by UnmountMap and so only says that
// a map was mounted at some time.
bool GSFile::HasMountedMaps()
{
    MutexGuard guard(serviceMutex);
    for (const auto& map : filemaps)
        if (!map->IsFree())
            return true;
    return false;
}

// ---- synchronous reads -----------------------------------------------------------------

bool GSFile::Transfer(const std::string& path, bool compressed, uint32_t offset, uint32_t size,
                      uint32_t transferLength, uint32_t capacity, void* destination)
{
    // Reads from the main thread and the loader take turns here. Where serviceMutex is needed too,
    // it is taken before this mutex; taking them the other way round could deadlock.
    MutexGuard io(GetIoMutex());
    if (gTransferObserver)
        gTransferObserver();
    FileDirectAccess access;
    void* target = destination;
    // The compressed path is bounded by capacity and does not use transferLength. The total that
    // LoadFileInMem reports has to reach the recorded size.
    if (compressed) {
        int32_t total = 0;
        return access.LoadFileInMem(path.c_str(), capacity, int32_t(offset), &target, &total) &&
               uint32_t(total) >= size;
    }
    int32_t got = 0;
    // transferLength is usually rounded up past the recorded size, so near the end of the file got
    // may be smaller than asked for. With 5000 bytes recorded and 6144 requested, 5000 is enough
    // and 4999 is a failure.
    if (!access.Read(path.c_str(), int32_t(transferLength), int32_t(offset), &target, &got))
        return false;
    // A file that ends before its recorded size is a failed read, not a partial success.
    if (uint32_t(got) < size) {
        LOG_ERROR("Failed to read '%s': %d of %u bytes at offset %u\n", path.c_str(), got, size, offset);
        return false;
    }
    return true;
}

bool GSFile::ReadResolved(const Located& located, void* destination, uint32_t capacity)
{
    readBusy.store(true);
    // Whole sectors are read where the buffer has room, otherwise only up to its capacity. Bytes
    // behind located.size may therefore hold whatever follows in the archive.
    const uint32_t length = std::min(RoundUpToSector(located.size), capacity);
    const bool ok = Transfer(located.path, located.compressed, located.offset, located.size, length, capacity,
                             destination);
    // Only a file found through a map raises the read error, since that report ends the game. A
    // failed read of a plain disk file is left to the caller.
    if (!ok && located.fromMap)
        ReportArchiveReadError();
    // Asynchronous requests may still be waiting, so the flag takes the state of the queue instead
    // of going straight to false.
    readBusy.store(IsBusy());
    return ok;
}

// Capacity 0 allocates a block, and *pOutContent must be null on entry; any other capacity reads
// into the block the caller passes. If the read itself fails, an allocated block stays in
// *pOutContent and the caller has to free it. outSize is filled in before the read, so a size
// alone does not mean success.
bool GSFile::LoadInto(const char* name, void** pOutContent, uint32_t* outSize, uint32_t capacity)
{
    if (outSize)
        *outSize = 0;
    Located located;
    if (!Locate(name, located))
        return false;
    const uint32_t needed = located.size + kBankSlack;
    uint32_t room = capacity;
    if (capacity == 0) {
        if (!pOutContent || *pOutContent != nullptr) {
            // Never allocate over a block the caller still holds.
            LogAssertFailure(__FILE__, unsigned(__LINE__), "pOutContent && *pOutContent == nullptr");
            return false;
        }
        *pOutContent = std::malloc(needed);
        LOG_DEBUG("Allocated %llu for file '%s'\n", static_cast<unsigned long long>(needed), name);
        if (!*pOutContent)
            return false;
        room = needed;
    } else {
        // The caller's block must hold the file and kBankSlack bytes more; a block of exactly that
        // size is accepted.
        if (capacity < needed) {
            LOG_ERROR("Failed to load bank: input buffer is too small!\n");
            return false;
        }
        if (!pOutContent || !*pOutContent)
            return false;
    }
    if (outSize)
        *outSize = located.size;
    return ReadResolved(located, *pOutContent, room);
}

// Differs from LoadInto in that it always allocates, frees the block itself when the read fails,
// and puts a zero byte behind the contents so that text can be used as a C string. On success the
// caller frees the block with free.
bool GSFile::LoadFile(const char* name, void** pOutContent, uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (!pOutContent)
        return false;
    *pOutContent = nullptr;
    Located located;
    if (!Locate(name, located))
        return false;
    const uint32_t room = located.size + kFileSlack;
    auto* buffer = static_cast<uint8_t*>(std::malloc(room));
    LOG_DEBUG("Allocated %llu for file '%s'\n", static_cast<unsigned long long>(room), name);
    if (!buffer)
        return false;
    if (!ReadResolved(located, buffer, room)) {
        std::free(buffer);
        return false;
    }
    // Set after the read, because a transfer rounded up to whole sectors may have written archive
    // bytes to this place.
    buffer[located.size] = 0;
    *pOutContent = buffer;
    if (outSize)
        *outSize = located.size;
    return true;
}

// outFromBoot decides who owns the result. When it is true the pointer leads into the boot bank
// and must not be freed; when it is false the block was allocated here and the caller frees it. A
// caller that passes null for it cannot tell the two apart.
bool GSFile::LoadWithBootDatas(const char* name, void** pOutContent, uint32_t* outSize, bool* outFromBoot)
{
    if (outFromBoot)
        *outFromBoot = false;
    if (!pOutContent)
        return false;
    auto fromBoot = [&]() {
        uint32_t size = 0;
        uint8_t* data = gpBootDatas ? gpBootDatas->Find(name, &size) : nullptr;
        if (!data)
            return false;
        *pOutContent = data;
        if (outSize)
            *outSize = size;
        if (outFromBoot)
            *outFromBoot = true;
        return true;
    };
    auto fromFiles = [&]() {
        *pOutContent = nullptr;
        if (LoadInto(name, pOutContent, outSize, 0))
            return true;
        std::free(*pOutContent);
        *pOutContent = nullptr;
        return false;
    };
    // The switch only sets the order. The second source is tried when the first has nothing, so a
    // file missing from the boot bank is still found on disk or in a map.
    if (GetFileServiceSettings().searchInBootFirst)
        return fromBoot() || fromFiles();
    return fromFiles() || fromBoot();
}

// slotCount is the end of the slot range and not a number of slots: firstSlot 4 with slotCount 8
// tries slots 4 to 7. The first free one is taken and its index returned. The result is -1 when
// none is free or the map file cannot be read or parsed.
int32_t GSFile::MountMap(const char* stripPrefix, const char* archivePath, const char* mapPath, int32_t slotCount,
                         int32_t firstSlot)
{
    MutexGuard guard(serviceMutex);
    if (firstSlot < 0 || firstSlot >= int32_t(filemaps.size())) {
        LogAssertFailure(__FILE__, unsigned(__LINE__), "filemapIndex >= 0 && filemapIndex < (int32_t)filemaps.size()");
        return -1;
    }
    slotCount = std::min(slotCount, int32_t(filemaps.size()));
    int32_t slot = -1;
    for (int32_t i = firstSlot; i < slotCount; ++i) {
        if (filemaps[size_t(i)]->IsFree()) {
            slot = i;
            break;
        }
    }
    if (slot < 0 || !mapPath)
        return -1;
    FileDirectAccess access;
    if (!access.Open(mapPath, true, false))
        return -1;
    const uint32_t size = access.GetSize();
    if (size == 0 || size > UINT32_MAX - kFileSlack)
        return -1;
    void* image = FileMap::AllocImage(size_t(size) + kFileSlack);
    if (!image)
        return -1;
    if (access.ReadOpen(image, size) != size) {
        LOG_ERROR("Failed to read '%s' (%u bytes)\n", mapPath, size);
        FileMap::FreeImage(image);
        return -1;
    }
    access.Close();
    FileMap& map = *filemaps[size_t(slot)];
    // The map takes over the image when Attach succeeds. Until then the image belongs to this
    // function, so the failure paths free it.
    if (!map.Attach(image, size)) {
        LOG_ERROR("Failed to mount '%s': not a valid MAP3/MAP4 file\n", mapPath);
        FileMap::FreeImage(image);
        return -1;
    }
    map.SetStripPrefix(stripPrefix);
    // Without an archive path the map has no big file, and Locate then treats its entries as loose
    // files.
    if (archivePath)
        map.SetBigFile(ExistingSpelling(archivePath).c_str());
    mapsMounted = true;
    return slot;
}

// Requests that are already queued keep their own copy of path and offset, so they still read
// after the unmount. A read running on the loader holds this mutex, and the unmount waits for it
// to end.
void GSFile::UnmountMap(int32_t slot)
{
    MutexGuard guard(serviceMutex);
    if (slot >= 0 && slot < int32_t(filemaps.size()))
        filemaps[size_t(slot)]->Detach();
}

bool GSFile::WriteFile(const char* path, const void* data, uint32_t size)
{
    if (!path || !data)
        return false;
    std::string target = path;
    std::replace(target.begin(), target.end(), '\\', '/');
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty()) {
        // The error code is not looked at here. If the folder could not be made, opening the
        // temporary file fails and that is what gets logged.
        std::error_code ec;
        fs::create_directories(parent, ec);
    }
    // Writing "save.dat" where "Save.dat" exists replaces that file instead of putting a second
    // one beside it.
    return WriteFileReplacing(ExistingSpelling(target), data, size);
}

// ---- asynchronous loads ----------------------------------------------------------------

void GSFile::StartLoader()
{
    loaderThread.SetWakeEvent(&loaderWake);
    // Room for the stream objects and the .zc reader of one transfer.
    if (!loaderThread.Start(&GSFile::LoaderThreadEntry, this, kLoaderStackSize))
        LOG_ERROR("Failed to start the file loader thread; asynchronous loads read on the main thread\n");
}

// Both Release and the destructor come here, so a second call must do no harm. Join waits for a
// read in progress, which means that the buffers of the requests have to stay valid until this
// returns.
void GSFile::StopLoader()
{
    if (loaderThread.IsRunning())
        loaderThread.Join();
    // A request handed over but never read ends as a failed read.
    if (inFlight && !done.load())
        done.store(true);
}

uint64_t GSFile::LoaderThreadEntry(void* parameter)
{
    static_cast<GSFile*>(parameter)->LoaderLoop();
    return 0;
}

// The other half of StartNextRequest and Pump. One side sets currentRequest, clears done and
// signals loaderWake; the loader reads, stores the result, sets done and signals loaderDone.
// Callbacks are not run here but later, in Pump.
void GSFile::LoaderLoop()
{
    while (loaderWake.Wait() && !loaderThread.IsStopRequested()) {
        Request* request = currentRequest;
        // A wake can come with no request set or with one that was already finished, and then
        // there is nothing to read.
        if (!request || done.load())
            continue;
        {
            MutexGuard guard(serviceMutex);
            request->succeeded = Transfer(request->path, request->compressed, request->offset, request->size,
                                          request->transferLength, request->capacity, request->buffer);
            if (!request->succeeded && request->map >= 0)
                ReportArchiveReadError();
        }
        // From here on Pump may destroy the request, so the loader must not touch it again. The
        // result was stored before the flag is set, so whoever sees done can read it.
        done.exchange(true);
        loaderDone.Signal();
    }
}

// True only means that the read was queued; its outcome comes with the callback. The name is
// looked up now, so maps mounted later do not change the source. With *buffer null a block is
// allocated, which stays with the caller even if the read fails. The buffer must live until the
// callback has run or CancelOrWait has returned. owner is only compared, as the key for
// cancelling.
bool GSFile::LoadBankAsync(const char* name, void** buffer, uint32_t* outSize, const void* owner,
                           RequestCallback callback, uint32_t capacity)
{
    if (outSize)
        *outSize = 0;
    if (!buffer)
        return false;
    Located located;
    if (!Locate(name, located))
        return false;
    const uint32_t needed = located.size + kBankSlack;
    uint32_t room = capacity;
    if (!*buffer) {
        *buffer = std::malloc(needed);
        if (!*buffer)
            return false;
        room = needed;
    } else if (capacity != 0) {
        // Stricter than LoadInto: with 1000 bytes needed, a capacity of 1000 is refused here and
        // 1001 is accepted.
        if (needed >= capacity) {
            LOG_ERROR("Failed to load bank '%s': input buffer is too small (%u bytes, needs %u)!\n", name, capacity,
                      needed);
            return false;
        }
    } else {
        // Without a stated capacity the read could run past the caller's block.
        LOG_ERROR("Failed to load bank '%s': the capacity of the input buffer is not given\n", name);
        return false;
    }
    if (outSize)
        *outSize = located.size;
    auto request = std::make_unique<Request>();
    request->path = located.path;
    request->owner = owner;
    request->buffer = *buffer;
    request->callback = std::move(callback);
    request->size = located.size;
    request->capacity = room;
    request->transferLength = std::min(RoundUpToSector(located.size), room);
    request->offset = located.offset;
    // -1 marks a plain disk file, whose failed read is not reported as an archive error.
    request->map = located.fromMap ? located.map : -1;
    request->compressed = located.compressed;
    requests.push_back(std::move(request));
    readBusy.store(true);
    return true;
}

bool GSFile::LoadBankAsync(const char* path, void** image, uint32_t* size, Bank* bank, BankLoadCallback callback,
                           uint32_t capacity)
{
    // This local hides the member flag of the same name. It stays empty when no callback is given,
    // and Pump then skips the call.
    RequestCallback done;
    if (callback)
        done = [bank, callback](int32_t status, int32_t success) { callback(bank, status, success); };
    // The cast selects the overload above. The bank also serves as the owner, so
    // CancelOrWait(bank) ends this load; that must happen before a bank with a load still queued
    // is destroyed, as the callback gets the bare pointer.
    return LoadBankAsync(path, image, size, static_cast<const void*>(bank), std::move(done), capacity);
}

void GSFile::Pump()
{
    Pump(false);
}

// Takes one step: it finishes the read in flight if that is done, or else starts the next one.
// With A and B queued and the loader running, the first call hands over A; the first call after A
// is done runs A's callback and hands over B. With readHere set, the read happens on this thread
// and the following call finishes it.
void GSFile::Pump(bool readHere)
{
    if (inFlight) {
        if (!done.load())
            return;
        inFlight = false;
        done.store(false);
        {
            // The loader has let go of the service mutex once it can be taken here.
            MutexGuard handBack(serviceMutex);
        }
        Request* finished = currentRequest;
        currentRequest = nullptr;
        // The request leaves the list before its callback runs, because the callback may queue
        // more loads and change the list.
        std::unique_ptr<Request> owned;
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            if (it->get() == finished) {
                owned = std::move(*it);
                requests.erase(it);
                break;
            }
        }
        readBusy.store(IsBusy());
        if (owned) {
            owned->pending = false;
            // A cancelled request ends here without its callback. A callback may itself wait for
            // loads and so start another read, which is why inFlight is checked again below.
            if (!owned->cancelled && owned->callback)
                owned->callback(kRequestDone, owned->succeeded ? 1 : 0);
        }
        // The loader goes on with the next request at once, while it still looks for work,
        // rather than a step later, after it has gone to sleep.
        if (!readHere && !inFlight && loaderThread.IsRunning())
            StartNextRequest(false);
        return;
    }
    StartNextRequest(readHere);
}

// Requests are started in the order they were queued, one per call; cancelled ones are passed
// over.
void GSFile::StartNextRequest(bool readHere)
{
    for (auto& request : requests) {
        if (!request->pending || request->cancelled)
            continue;
        inFlight = true;
        // Must be cleared before the wake signal, since the loader skips its turn while done is
        // still set.
        done.store(false);
        currentRequest = request.get();
        if (loaderThread.IsRunning() && !readHere) {
            loaderWake.Signal();
        } else {
            Request* r = currentRequest;
            // As the loader reads it (a read on this thread while the loader sleeps).
            MutexGuard guard(serviceMutex);
            r->succeeded = Transfer(r->path, r->compressed, r->offset, r->size, r->transferLength, r->capacity,
                                    r->buffer);
            if (!r->succeeded && r->map >= 0)
                ReportArchiveReadError();
            // A read made here ends through the same flag as one made by the loader, so the next
            // Pump removes the request and runs the callback in the same way.
            done.store(true);
        }
        return;
    }
}

// False means that the request is being read at this moment and its buffer is still in use. True
// means that a waiting request was dropped or that none was found. The search ends at the first
// match, so one call drops at most one request.
bool GSFile::CancelRequest(const void* owner)
{
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        Request& request = **it;
        if (!request.pending || request.owner != owner)
            continue;
        // Set for the request in flight too: its read cannot be broken off, but Pump will then
        // leave out the callback.
        request.cancelled = true;
        if (&request == currentRequest)
            return false;
        requests.erase(it);
        readBusy.store(IsBusy());
        return true;
    }
    return true;
}

// When this returns, no request of this owner is left and its buffers can be freed. A cancelled
// read that is still running stays in the list, so CancelRequest goes on returning false until
// Pump has removed it. Further requests of the same owner are caught on the next rounds.
void GSFile::CancelOrWait(const void* owner)
{
    while (!CancelRequest(owner)) {
        // The flag is checked again after each wake, because the event may still carry the signal
        // of an earlier read.
        while (inFlight && !done.load())
            loaderDone.Wait();
        Pump();
    }
}

// A read in flight counts even when it was cancelled, as the loader may still be writing to its
// buffer.
bool GSFile::IsBusy() const
{
    if (inFlight)
        return true;
    for (const auto& request : requests)
        if (request->pending && !request->cancelled)
            return true;
    return false;
}

// Blocks until the list is empty, including loads that callbacks add on the way, and then flushes
// the resources. Callbacks run on the calling thread, inside this call.
void GSFile::WaitAllRequests()
{
    for (;;) {
        if (!IsBusy()) {
            if (gpEngineInstance)
                gpEngineInstance->FlushResources(false);
            return;
        }
        // Sleep until the loader has finished a read it took before the wait instead of
        // spinning; the rest are read here, with no hand-over to the loader and back, while
        // the resource worker builds what the reads before them brought.
        while (inFlight && !done.load())
            loaderDone.Wait();
        // A request read here takes two rounds: one call reads it, the next runs its callback.
        Pump(true);
        if (gpEngineInstance)
            gpEngineInstance->DispatchResource();
    }
}

// ---- save folders ----------------------------------------------------------------------

bool GSFile::CreateSaveFolder()
{
    saveRoot.clear();
    const std::string documents = platform::DocumentsFolder();
    if (documents.empty()) {
        LOG_ERROR("Failed to find the user's documents folder\n");
        return false;
    }
    saveRoot = documents + "/Varossa/";
    LOG_DEBUG("Active savegame folder: '%s'\n", saveRoot.c_str());
    // The empty name stands for the save root itself. A folder that cannot be made is logged and
    // the others are still tried, and the function returns true all the same; false only means
    // that no documents folder was found.
    for (const char* name : {"", "savegame", "publisher", "marketplace"}) {
        std::error_code ec;
        const std::string folder = saveRoot + name;
        fs::create_directories(folder, ec);
        if (ec || !platform::IsFolder(folder.c_str()))
            LOG_ERROR("Failed to create save folder '%s%s': %s\n", saveRoot.c_str(), name,
                      ec ? ec.message().c_str() : "not a folder");
    }
    return true;
}

// An empty root means that the first attempt failed, so it is tried again here. The default case
// returns the root with its trailing slash, while the named folders have none.
std::string GSFile::SaveFolderPath(int32_t kind)
{
    if (saveRoot.empty() && !CreateSaveFolder())
        return std::string();
    switch (kind) {
    case kSavePublisher:
        return saveRoot + "publisher";
    case kSaveMarketplace:
        return saveRoot + "marketplace";
    case kSaveGame:
        return saveRoot + "savegame";
    default:
        return saveRoot;
    }
}

bool GSFile::OpenNamedContext(FileDirectAccess& access, const char* contextName)
{
    access.SetVfs(false);
    return access.OpenContext(ActiveProfileKey(), contextName, kSaveGame);
}

// Only one context can be held open, and a second call fails until CloseCurrentContext. "CURRENT"
// is refused as a real name because AccessFor would take it for the open one.
bool GSFile::OpenCurrentContext(const char* contextName)
{
    if (currentContextOpen || !contextName || IsCurrentName(contextName))
        return false;
    if (!OpenNamedContext(currentContext, contextName))
        return false;
    currentContextOpen = true;
    return true;
}

void GSFile::CloseCurrentContext()
{
    if (!currentContextOpen)
        return;
    currentContext.CloseContext();
    currentContextOpen = false;
}

// Turns a context name into something to read or write through. "CURRENT" gives the context that
// is already open, which the caller must leave open. Any other name is opened in local; isLocal is
// then true and the caller has to close it. The result may point to local, so it must not outlive
// it.
FileDirectAccess* GSFile::AccessFor(const char* contextName, FileDirectAccess& local, bool& isLocal)
{
    isLocal = false;
    if (!contextName)
        return nullptr;
    if (IsCurrentName(contextName))
        return currentContextOpen ? &currentContext : nullptr;
    if (!OpenNamedContext(local, contextName))
        return nullptr;
    isLocal = true;
    return &local;
}

// Tells a context that is not there from one that is listed but will not open. UpdateSaveContext
// relies on the difference: only the second case lets the player choose what happens to the queued
// writes. The listed name may differ in letter case.
int32_t GSFile::ContextReady(const char* contextName, const wchar_t* displayName)
{
    if (!contextName)
        return kContextMissing;
    FileDirectAccess probe;
    SaveContextInfo infos[16];
    uint32_t count = 0;
    probe.EnumerateContexts(ActiveProfileKey(), kSaveGame, contextName, contextName, 16, infos, &count);
    bool listed = false;
    for (uint32_t i = 0; i < count; ++i)
        if (strcasecmp(infos[i].name.c_str(), contextName) == 0)
            listed = true;
    if (!listed)
        return kContextMissing;
    FileDirectAccess access;
    if (!OpenNamedContext(access, contextName))
        return kContextUnopenable;
    LOG_DEBUG("Save context '%s' ('%s') is ready\n", contextName,
              displayName ? Narrow(displayName).c_str() : "");
    access.CloseContext();
    return kContextReady;
}

// The block has exactly the file's size, with no slack and no zero byte behind it. An empty file
// counts as a failure. After a short read the block stays in *outBuffer although the result is
// false, so the caller should free it in either case.
bool GSFile::LoadFromContext(const char* contextName, const char* fileName, void** outBuffer, uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (!outBuffer || !fileName)
        return false;
    *outBuffer = nullptr;
    FileDirectAccess local;
    bool isLocal = false;
    FileDirectAccess* access = AccessFor(contextName, local, isLocal);
    if (!access)
        return false;
    bool ok = false;
    if (access->Open(fileName, true, false)) {
        const uint32_t size = access->GetSize();
        if (size != 0) {
            *outBuffer = std::malloc(size);
            if (*outBuffer) {
                const uint32_t got = access->ReadOpen(*outBuffer, size);
                if (outSize)
                    *outSize = got;
                ok = got == size;
            }
        }
        access->Close();
    }
    if (isLocal)
        local.CloseContext();
    return ok;
}

// A file shorter than the buffer is a success, with its length in outCount. Only a read of 0 bytes
// fails, so an empty file and a missing one look the same.
bool GSFile::ReadFromContext(const char* contextName, const char* fileName, void* buffer, uint32_t capacity,
                             uint32_t* outCount)
{
    if (outCount)
        *outCount = 0;
    if (!buffer || !fileName)
        return false;
    FileDirectAccess local;
    bool isLocal = false;
    FileDirectAccess* access = AccessFor(contextName, local, isLocal);
    if (!access)
        return false;
    uint32_t got = 0;
    if (access->Open(fileName, true, false)) {
        got = access->ReadOpen(buffer, capacity);
        access->Close();
    }
    if (outCount)
        *outCount = got;
    if (isLocal)
        local.CloseContext();
    return got != 0;
}

bool GSFile::DeleteFromContext(const char* contextName, const char* fileName)
{
    FileDirectAccess local;
    bool isLocal = false;
    FileDirectAccess* access = AccessFor(contextName, local, isLocal);
    if (!access)
        return false;
    const bool ok = access->DeleteFile(fileName);
    if (isLocal)
        local.CloseContext();
    return ok;
}

// True means that the context could be opened, even if no file matched. The callback returns false
// to stop early, and index counts the matches from 0 in the order the search gives them.
bool GSFile::ForEachContextFile(const char* contextName, const char* pattern, const ContextFileCallback& callback)
{
    FileDirectAccess local;
    bool isLocal = false;
    FileDirectAccess* access = AccessFor(contextName, local, isLocal);
    if (!access)
        return false;
    std::string name;
    int32_t index = 0;
    for (bool more = access->FindFirst(pattern, name); more; more = access->FindNext(name))
        if (!callback || !callback(*access, name.c_str(), index++))
            break;
    // Also reached after an early stop, so the search is closed before the context it runs in.
    access->FindClose();
    if (isLocal)
        local.CloseContext();
    return true;
}

int32_t GSFile::CountContextFiles(const char* contextName, const char* pattern)
{
    int32_t count = 0;
    ForEachContextFile(contextName, pattern, [&](FileDirectAccess&, const char*, int32_t) {
        ++count;
        return true;
    });
    return count;
}

// n is the index that ForEachContextFile hands out. Deleting a file moves the later ones down:
// with a, b and c, deleting 0 makes b the new 0, so a loop over several files should run from the
// highest index.
bool GSFile::DeleteContextFile(const char* contextName, const char* pattern, int32_t n)
{
    bool deleted = false;
    ForEachContextFile(contextName, pattern, [&](FileDirectAccess& access, const char* name, int32_t index) {
        if (index != n)
            return true;
        deleted = access.DeleteFile(name);
        // Ends the walk, so the search does not go on over a folder that has just changed.
        return false;
    });
    return deleted;
}

bool GSFile::GetContextFileName(const char* contextName, const char* pattern, int32_t n, char* outText,
                                uint32_t capacity)
{
    return GetContextFileInfo(contextName, pattern, n, outText, capacity, nullptr);
}

bool GSFile::GetContextFileInfo(const char* contextName, const char* pattern, int32_t n, char* outText,
                                uint32_t capacity, ContextDate* outDate)
{
    if (!outText || capacity == 0)
        return false;
    outText[0] = '\0';
    if (outDate)
        *outDate = ContextDate();
    bool found = false;
    ForEachContextFile(contextName, pattern, [&](FileDirectAccess& access, const char* name, int32_t index) {
        if (index != n)
            return true;
        // A long name is cut to fit: with a capacity of 8, "slot10.sav" becomes "slot10.".
        std::strncpy(outText, name, capacity - 1);
        outText[capacity - 1] = '\0';
        found = true;
        struct stat st{};
        // The date is the file's last change in local time. If it cannot be read, outDate keeps
        // its default value and the call still succeeds. The name is joined directly to the
        // context root, which must therefore end in a slash.
        if (outDate && ::stat((access.ContextRoot() + name).c_str(), &st) == 0) {
            std::tm local{};
            const time_t written = st.st_mtime;
            if (localtime_r(&written, &local)) {
                // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 stand for March 2024.
                outDate->year = uint16_t(local.tm_year + 1900);
                outDate->month = uint8_t(local.tm_mon + 1);
                outDate->day = uint8_t(local.tm_mday);
            }
        }
        return false;
    });
    return found;
}

bool GSFile::DeleteProfileFolder(uint32_t profileKey, int32_t kind)
{
    const std::string folder = SaveFolderPath(kind);
    if (folder.empty())
        return false;
    const auto& profileName = GetFileDirectAccessServices().profileName;
    const std::string name = profileName ? profileName(profileKey) : std::string();
    // With an empty name the target would be the save folder itself, and the removal would take
    // the saves of all profiles.
    if (name.empty())
        return false;
    // Only ever one folder level below the save folder of that kind.
    if (!FileDirectAccess::IsSafeFolderName(name.c_str(), false)) {
        LOG_ERROR("Refused to delete the folder of profile '%s': not a plain folder name\n", name.c_str());
        return false;
    }
    std::string target = folder;
    if (target.back() != '/')
        target += '/';
    target += name;
    std::error_code ec;
    fs::remove_all(target, ec); // a link is removed, never followed
    if (ec) {
        LOG_ERROR("Failed to delete '%s': %s\n", target.c_str(), ec.message().c_str());
        return false;
    }
    // A folder that was not there to begin with also counts as deleted.
    return !platform::PathExists(target.c_str());
}

// ---- queued save writes ----------------------------------------------------------------

void GSFile::FreeSlot(QueuedWriteSlot& slot)
{
    // Only blocks that were handed over as owned are freed. The reset leaves data null, which is
    // what marks a slot as free.
    if (slot.data && slot.owned)
        std::free(slot.data);
    slot = QueuedWriteSlot();
}

void GSFile::ResetQueuedContext()
{
    queued.contextName[0] = '\0';
    queued.displayName = L"NO NAME";
}

// While the hold is on, UpdateSaveContext writes nothing. Writes can still be queued until the
// slots run out.
void GSFile::SetContextHold(bool hold)
{
    MutexGuard guard(queued.mutex);
    queued.contextHold = hold;
}

int32_t GSFile::CountQueuedWrites()
{
    MutexGuard guard(queued.mutex);
    int32_t count = 0;
    for (const QueuedWriteSlot& slot : queued.slots)
        if (slot.data)
            ++count;
    return count;
}

// The queue serves one context at a time, and the write happens later, in UpdateSaveContext. An
// owned block is taken over in every case: it is freed on refusal as well as after writing, so the
// caller must not touch it again. A block that is not owned must stay valid until its slot has
// been written or dropped.
bool GSFile::QueueSaveWrite(const char* contextName, const char* fileName, const wchar_t* displayName, void* data,
                            uint32_t size, bool owned)
{
    MutexGuard guard(queued.mutex);
    auto refuse = [&](const char* why) {
        LOG_WARN("Refused to queue '%s' for save context '%s': %s\n", fileName ? fileName : "",
                 contextName ? contextName : "", why);
        if (owned && data)
            std::free(data);
        return false;
    };
    int32_t occupied = 0;
    for (const QueuedWriteSlot& slot : queued.slots)
        if (slot.data)
            ++occupied;
    if (!contextName || !data)
        return refuse("no context or no data");
    if (queued.contextName[0] != '\0' && std::strcmp(queued.contextName, contextName) != 0) {
        // The writes already queued keep their own context: never redirect them.
        if (occupied > 0)
            return refuse("writes of another context are still queued");
        ResetQueuedContext();
    }
    // The size includes the terminator, so 31 characters is the longest name that fits. Longer
    // ones are refused, since CopyName would cut them and the write would go to another context.
    if (std::strlen(contextName) >= sizeof queued.contextName)
        return refuse("context name too long");
    if (!fileName || fileName[0] == '\0' || std::strlen(fileName) >= sizeof queued.slots[0].fileName) {
        if (occupied == 0)
            ResetQueuedContext();
        return refuse("bad file name");
    }
    CopyName(queued.contextName, contextName);
    queued.displayName = displayName ? displayName : L"";
    queued.state = kWriteIdle;
    for (QueuedWriteSlot& slot : queued.slots) {
        if (slot.data)
            continue;
        CopyName(slot.fileName, fileName);
        slot.data = data;
        slot.size = size;
        slot.owned = owned ? 1 : 0;
        return true;
    }
    return refuse("all slots are taken");
}

bool GSFile::WriteSlot(FileDirectAccess& access, const QueuedWriteSlot& slot)
{
    const std::string root = access.ContextRoot();
    if (root.empty())
        return false;
    std::string target = root + slot.fileName;
    // A save that exists as "Game.sav" is overwritten when the slot says "game.sav", so no second
    // file appears beside it.
    if (!platform::PathExists(target.c_str()))
        if (auto found = platform::ResolvePathCaseInsensitive(root, slot.fileName))
            target = *found;
    return WriteFileReplacing(target, slot.data, slot.size);
}

void GSFile::ShowContextPopup(int32_t type)
{
    ContextPopup popup;
    popup.type = type;
    popup.textHash = type == 1 ? 5615604u : 604385810u;
    popup.table = type == 1 ? 11 : 0;
    popup.record = &queued;
    // UpdateSaveContext calls this with queued.mutex held, so the hook runs under that lock and
    // should not wait for another thread that needs it.
    if (contextPopupHook) {
        contextPopupHook(popup);
        return;
    }
    // The flash service shows the avert popup while it is installed. Without it (tools, a
    // file service on its own) nobody can answer: the failure is in the log, and the popup
    // counts as closed without an answer at once, as when another popup replaces it.
    OnContextPopupAnswer(2, &queued, type);
}

void GSFile::UpdateSaveContext()
{
    MutexGuard guard(queued.mutex);
    int32_t occupied = 0;
    uint64_t total = 0;
    for (const QueuedWriteSlot& slot : queued.slots) {
        if (slot.data) {
            ++occupied;
            total += slot.size;
        }
    }
    // Nothing is opened while there is nothing to write, while the hold is on, or while the player
    // still has to choose. Slots that add up to 0 bytes do not start a write either.
    if (occupied == 0 || queued.contextHold || queued.state == kWriteAwaitingChoice || total == 0)
        return;
    FileDirectAccess local;
    FileDirectAccess* access = nullptr;
    bool isLocal = false;
    // Opened once for all slots of this round. If that fails, access is null and each slot counts
    // as a failed write.
    access = AccessFor(queued.contextName, local, isLocal);
    for (QueuedWriteSlot& slot : queued.slots) {
        if (!slot.data)
            continue;
        const bool written = access && WriteSlot(*access, slot);
        if (!written) {
            LOG_ERROR("Failed to write '%s' to save context '%s'\n", slot.fileName, queued.contextName);
            // One popup is enough for a round; further failures are only logged.
            if (!queued.contextPopupOpen) {
                queued.state = kWriteFailed;
                queued.contextPopupOpen = true;
                const int32_t ready = ContextReady(queued.contextName, queued.displayName.c_str());
                if (ready == kContextUnopenable) {
                    // Set before the popup is shown, because the answer may arrive inside
                    // ShowContextPopup and must find the state in place.
                    queued.state = kWriteAwaitingChoice;
                    ShowContextPopup(1);
                } else {
                    ShowContextPopup(0);
                }
            }
        }
        // A slot whose write failed is dropped as well, unless a choice is awaited; then the data
        // stays for another attempt.
        if (queued.state != kWriteAwaitingChoice)
            FreeSlot(slot);
        // One failure in the round keeps the state from becoming done, even if later slots are
        // written.
        if (!queued.contextPopupOpen && written && queued.state != kWriteFailed)
            queued.state = kWriteDone;
    }
    if (isLocal)
        local.CloseContext();
    // While a choice is awaited the context name is kept, as a new attempt needs it.
    if (queued.state != kWriteAwaitingChoice)
        ResetQueuedContext();
}

// Only popup type 1 offers a choice; for other types the popup is just marked closed. Answer 0
// sets the state to idle, so the next UpdateSaveContext tries the kept slots again. Answer 1
// throws the queued writes away. Any other answer, such as the 2 that ShowContextPopup sends when
// there is no hook, leaves the state and the slots as they are.
void GSFile::OnContextPopupAnswer(int32_t answer, QueuedWrites* record, int32_t popupType)
{
    if (!record)
        return;
    // The answer can come from inside UpdateSaveContext, which already holds this mutex, so the
    // same thread must be able to lock it again.
    MutexGuard guard(record->mutex);
    record->contextPopupOpen = false;
    if (popupType != 1)
        return;
    if (answer == 0) {
        record->state = kWriteIdle;
    } else if (answer == 1) {
        for (QueuedWriteSlot& slot : record->slots)
            FreeSlot(slot);
        record->state = kWriteIdle;
        ResetQueuedContext();
    }
}
