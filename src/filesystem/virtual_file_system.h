#pragma once
// The virtual file system: leading aliases ("radio1:\Station.station") replaced by their
// targets, paths placed below the folder of a unit (the one unit, "<PC>", is the working
// directory) and looked up on disk, with '*' and '?' allowed in the last component.
//
// Both '\' and '/' separate components. Names are matched without regard to case, as the
// retail data expects. A path that climbs out of its unit or alias target ("..") is refused.

#include <cstdint>
#include <string>
#include <vector>

class VfsFile;

class VfsUnit {
public:
    enum WalkOp : int { kOpen = 0, kNext = 1, kRelease = 2 };

    explicit VfsUnit(const char* name = "<PC>") : name_(name ? name : "") {}

    void SetDefault(const char* path);
    // The process's current directory (at most 511 characters).
    void SetDefaultToCurrentDirectory();
    bool GetDefaultPath(std::string& out) const;
    const std::string& GetName() const { return name_; }

    static bool Walk(VfsUnit* unit, VfsFile& file, int op);
    // Fills the file's status from what lies at fullPath.
    static bool Stat(VfsFile& file, const std::string& fullPath);

private:
    std::string name_;
    std::string defaultPath_;
};

class VfsUnitList {
public:
    void Add(VfsUnit* unit);
    void Remove(VfsUnit* unit);
    // The unit that path resolves in ("<PC>"), with its folder in outUnitPath; null when none.
    VfsUnit* Find(std::string& outUnitPath, const char* path) const;

private:
    std::vector<VfsUnit*> units_;
};

class VfsAliasTable {
public:
    void Set(const char* alias, const char* target);
    void Remove(const char* alias);
    // Replaces a leading "alias:" by its target; true when it did.
    bool Apply(std::string& path) const;
    void Clear() { pairs_.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

VfsUnitList& GetVfsUnitList();
VfsAliasTable& GetVfsAliasTable();

struct VfsStatus {
    std::string path; // the entry on disk
    uint64_t size = 0; // a regular file's size; 0 for a folder
    bool isFolder = false;
};

class VfsFile {
public:
    VfsFile() = default;
    ~VfsFile() { Release(); }
    VfsFile(const VfsFile&) = delete;
    VfsFile& operator=(const VfsFile&) = delete;

    bool Resolve(const char* path);
    void Release();
    int32_t GetSize() const { return int32_t(status.size); }

    // True when path (after alias replacement) stays inside its unit or alias target:
    // no ".." component.
    static bool IsContained(const std::string& path);

    VfsUnit* unit = nullptr;
    int32_t cursor = 0;
    VfsStatus status;
    std::string path;
    std::string unitPath;
    std::vector<std::string> matches;
};

// '*' any run (also none), '?' one character, other characters without regard to ASCII case.
bool VfsMatchPattern(const char* pattern, const char* name);
