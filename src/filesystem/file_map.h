#pragma once
// A mounted file map: the index ("MAP3" unsorted or "MAP4" sorted) of a set of files that
// are served from a .big archive at the recorded offsets, or loose below the map's folder.
//
// Map file (big-endian): the five bytes 'M' 'A' 'P' '3'|'4' 0, then 24-byte records:
//   u32 key (standard CRC-32 of the normalised relative path), u32 stored size,
//   u32 offset in the archive, u32 size, u32 version, u8 compressed, 3 zero bytes.
// A tail shorter than one record is ignored.

#include "filesystem/file_direct_access.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One decoded map record in host order.
struct FileMapRecord {
    uint32_t key = 0;
    uint32_t storedSize = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t version = 0;
    uint8_t compressed = 0;
};

class FileMap {
public:
    static constexpr uint32_t kRecordSize = 24;
    static constexpr uint32_t kMagicSize = 5;
    static constexpr size_t kMaxBigFilePath = 259;
    static constexpr size_t kImageAlignment = 16;

    FileMap();
    ~FileMap();
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;

    // Block of the aligned allocator that Attach takes over; freed with FreeImage.
    static void* AllocImage(size_t size);
    static void FreeImage(void* image);

    void BuildCrcTable();

    // Takes over image (from AllocImage) when it is a valid map and answers true; on false
    // the slot is left free and the caller still owns (and frees) the image.
    bool Attach(void* image, uint32_t length);
    void Detach();

    // Text removed from the front of a queried path (compared without regard to case); null clears it.
    void SetStripPrefix(const char* prefix);
    // Archive that holds the files' bytes; false for null or a path longer than 259 characters.
    // The archive's size is taken from the disk when the file exists, so that records that reach
    // past its end are refused by the lookups: a plain record by its offset and size, a
    // compressed one by the extent of the .zc stream stored at its offset (its size is the
    // loaded size, which may well exceed the archive).
    bool SetBigFile(const char* path);
    // Bounds every record by the given archive size (SetBigFile does this from the disk);
    // compressed records are still walked in the archive file.
    void SetArchiveSize(uint64_t size);
    // Bounds every record by an archive image held in memory, which compressed records are
    // walked in. The image is not copied: it must outlive the lookups.
    void SetArchiveImage(const void* data, uint64_t size);

    const FileMapRecord* FindByHash(uint32_t key);
    const FileMapRecord* FindByName(const char* path);
    // Tries path + ".zc" first, then path itself.
    bool Lookup(const char* path, const FileMapRecord** outRecord);
    // Strip prefix + the path without the strip prefix + ".zc" when compressed.
    const char* LoosePath(const char* path, bool compressed);

    // Decodes 24 big-endian record bytes; answers the bytes consumed (24).
    static uint32_t DecodeRecord(const uint8_t* bytes, FileMapRecord* out);
    // The key of a path: backslashes to slashes, ASCII letters lower-cased, standard CRC-32.
    static uint32_t KeyOfPath(std::string_view path);

    bool IsFree() const { return recordsLength_ == 0; }
    bool IsPacked() const { return packed_; }
    bool IsUnsorted() const { return unsorted_; }
    const char* BigFile() const { return bigFile_.c_str(); }
    const std::string& StripPrefix() const { return stripPrefix_; }
    uint32_t RecordCount() const { return recordsLength_ / kRecordSize; }
    // Raw bytes of record i (i below RecordCount()).
    const uint8_t* RecordBytes(uint32_t i) const { return records_ + size_t(i) * kRecordSize; }
    const uint32_t* CrcTable() const { return crcTable_; }

    // A save context that the file service may attach to the map (not used by the lookups).
    SaveContextInfo saveContext;

private:
    // What the walk of a compressed record's stream found; walked once per record.
    struct StreamCheck {
        uint8_t state = 0; // kStreamUnknown, kStreamInside or kStreamCutShort
        uint64_t bytes = 0; // bytes of the stream inside the archive
        uint32_t declared = 0; // the size its head says it inflates to
    };
    static constexpr uint8_t kStreamUnknown = 0, kStreamInside = 1, kStreamCutShort = 2;

    const FileMapRecord* Accept(const uint8_t* bytes);
    bool InsideArchive(const FileMapRecord& record, uint32_t index);
    const StreamCheck& CheckStream(const FileMapRecord& record, uint32_t index);
    void ForgetArchive();
    uint32_t Key(std::string_view normalised) const;

    uint32_t crcTable_[256];
    std::string bigFile_;
    bool packed_ = false;
    bool unsorted_ = false;
    void* image_ = nullptr;
    const uint8_t* records_ = nullptr;
    uint32_t recordsLength_ = 0;
    uint64_t archiveSize_ = 0;
    bool archiveSizeKnown_ = false;
    const uint8_t* archiveImage_ = nullptr;
    std::vector<StreamCheck> streamChecks_; // by record index, sized at the first walk
    std::string stripPrefix_;
    FileMapRecord current_;
    std::string normalisedName_;
    std::string loosePath_;
};
