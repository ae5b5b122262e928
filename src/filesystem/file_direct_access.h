#pragma once
// Direct access to one file on disk or to the files of one save context (a folder below the
// user's save folder that belongs to one profile), and the .zc decoder's file front.

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// One save context found by FileDirectAccess::EnumerateContexts.
struct SaveContextInfo {
    bool valid = false;
    int32_t profileKey = 0;
    int32_t kind = 0;
    std::string name;       // the folder name (UTF-8)
    std::string narrowName; // the folder name as the file system spells it (UTF-8 here as well)
};

// What direct file access asks of the services built above it. Each is optional.
struct FileDirectAccessServices {
    // Rewrites a name through the alias table of the virtual file system. Unset: backslashes
    // become slashes.
    std::function<std::string(const char* name)> applyAliases;
    // Whether the virtual file system resolves a name (for the VFS flag).
    std::function<bool(const char* name)> vfsExists;
    // The folder of a save-folder kind; empty: none.
    std::function<std::string(int32_t kind)> saveFolder;
    // The folder name of the profile with a key; empty: none.
    std::function<std::string(uint32_t profileKey)> profileName;
};

FileDirectAccessServices& GetFileDirectAccessServices();

class FileDirectAccess {
public:
    FileDirectAccess() = default;
    ~FileDirectAccess();
    FileDirectAccess(const FileDirectAccess&) = delete;
    FileDirectAccess& operator=(const FileDirectAccess&) = delete;

    bool Open(const char* name, bool read, bool write);
    bool Close();
    uint32_t ReadOpen(void* buffer, uint32_t count);
    uint32_t WriteOpen(const void* buffer, uint32_t count);
    bool Seek(int32_t offset, bool fromEnd);
    uint32_t Tell();
    uint32_t GetSize();

    // Reads count bytes at offset of path (no context root, no aliases) into *destination.
    // False when nothing was read, including an offset at or beyond the end of the file.
    bool Read(const char* path, int32_t count, int32_t offset, void** destination, int32_t* outCount = nullptr);
    // Decodes the .zc file at path (offset 0 only) into *destination of capacity bytes.
    bool LoadFileInMem(const char* path, uint32_t capacity, int32_t offset, void** destination,
                       int32_t* outTotal = nullptr);

    bool OpenContext(uint32_t profileKey, const char* contextName, int32_t kind);
    bool CloseContext();
    bool CopyContext(const FileDirectAccess& other);
    bool EnumerateContexts(uint32_t profileKey, int32_t kind, const char* prefix, const char* suffix,
                           uint32_t capacity, SaveContextInfo* contexts, uint32_t* outCount);

    bool FindFirst(const char* pattern, std::string& outName);
    bool FindNext(std::string& outName);
    void FindClose();

    bool DeleteFile(const char* name);
    bool Exists(const char* name);

    void SetVfs(bool useVfs) { vfs_ = useVfs; }
    bool IsContextOpen() const { return contextOpen_; }
    const std::string& CurrentPath() const { return currentPath_; }
    const std::string& ContextRoot() const { return contextRoot_; }
    const std::string& SaveFolderPath() const { return saveFolderPath_; }
    const std::string& ContextName() const { return contextName_; }
    uint32_t ProfileKey() const { return profileKey_; }

    // A profile or context name that stays one folder level: not empty (unless allowEmpty),
    // no separator, not "." or "..", no drive colon.
    static bool IsSafeFolderName(const char* name, bool allowEmpty);

private:
    // The file on disk for a path from data: as written, else its case-insensitive match.
    static std::string OnDisk(const std::string& path);

    std::string currentPath_;
    std::string saveFolderPath_;
    std::string contextName_;
    std::string contextRoot_;
    uint32_t profileKey_ = 0;
    bool vfs_ = false;
    bool contextOpen_ = false;
    std::ifstream stream_;
    std::ofstream streamWrite_;
    std::vector<std::string> listing_;
    size_t listingCursor_ = 0;
};
