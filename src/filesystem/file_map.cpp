#include "filesystem/file_map.h"

#include "filesystem/zc_file.h"

#include "core/crc32.h"
#include "core/logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

uint32_t ReadU32BE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool StartsWithNoCase(std::string_view text, const std::string& prefix)
{
    return !prefix.empty() && text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

void Normalise(std::string_view path, std::string& out)
{
    out.assign(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
}

// The archive from a record's offset on, as the source of the .zc walk: it ends where the
// archive ended when the map was bound to it.
class FileMapArchiveSource : public ZcByteSource {
public:
    FileMapArchiveSource(std::FILE* file, uint64_t limit) : file_(file), left_(limit) {}
    size_t ReadBytes(void* destination, size_t size) override
    {
        if (size > left_)
            size = size_t(left_);
        const size_t got = size ? std::fread(destination, 1, size, file_) : 0;
        left_ -= got;
        return got;
    }

private:
    std::FILE* file_;
    uint64_t left_;
};

} // namespace

FileMap::FileMap()
{
    BuildCrcTable();
}

FileMap::~FileMap()
{
    Detach();
}

void* FileMap::AllocImage(size_t size)
{
    size_t rounded = (size + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
    return std::aligned_alloc(kImageAlignment, rounded ? rounded : kImageAlignment);
}

void FileMap::FreeImage(void* image)
{
    std::free(image);
}

void FileMap::BuildCrcTable()
{
    std::memcpy(crcTable_, crc::Table(), sizeof(crcTable_));
}

bool FileMap::Attach(void* image, uint32_t length)
{
    Detach();
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (!bytes || length < kMagicSize + 1 || bytes[0] != 'M' || bytes[1] != 'A' || bytes[2] != 'P' ||
        (bytes[3] != '3' && bytes[3] != '4') || bytes[4] != 0)
        return false;
    unsorted_ = bytes[3] == '3';
    image_ = image;
    records_ = bytes + kMagicSize;
    recordsLength_ = length - kMagicSize;
    return true;
}

void FileMap::Detach()
{
    if (image_)
        FreeImage(image_);
    image_ = nullptr;
    records_ = nullptr;
    recordsLength_ = 0;
    packed_ = false;
    unsorted_ = false;
    bigFile_.clear();
    ForgetArchive();
}

void FileMap::ForgetArchive()
{
    archiveSize_ = 0;
    archiveSizeKnown_ = false;
    archiveImage_ = nullptr;
    streamChecks_.clear();
}

void FileMap::SetStripPrefix(const char* prefix)
{
    stripPrefix_ = prefix ? prefix : "";
}

bool FileMap::SetBigFile(const char* path)
{
    if (!path || std::strlen(path) > kMaxBigFilePath)
        return false;
    bigFile_ = path;
    packed_ = true;
    ForgetArchive();
    struct stat st{};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode))
        SetArchiveSize(uint64_t(st.st_size));
    return true;
}

void FileMap::SetArchiveSize(uint64_t size)
{
    ForgetArchive();
    archiveSize_ = size;
    archiveSizeKnown_ = true;
}

void FileMap::SetArchiveImage(const void* data, uint64_t size)
{
    SetArchiveSize(data ? size : 0);
    archiveImage_ = static_cast<const uint8_t*>(data);
}

uint32_t FileMap::DecodeRecord(const uint8_t* bytes, FileMapRecord* out)
{
    out->key = ReadU32BE(bytes);
    out->storedSize = ReadU32BE(bytes + 4);
    out->offset = ReadU32BE(bytes + 8);
    out->size = ReadU32BE(bytes + 12);
    out->version = ReadU32BE(bytes + 16);
    out->compressed = bytes[20];
    return kRecordSize;
}

uint32_t FileMap::KeyOfPath(std::string_view path)
{
    std::string normalised;
    Normalise(path, normalised);
    return crc::Standard(normalised.data(), normalised.size());
}

uint32_t FileMap::Key(std::string_view normalised) const
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : normalised)
        crc = (crc >> 8) ^ crcTable_[(crc ^ c) & 0xFFu];
    return ~crc;
}

// A record found for a packed map must lie inside the archive: the file service reads
// size bytes at offset, and a mod pack's map is outside input. A refused record leaves the
// current record as it was.
const FileMapRecord* FileMap::Accept(const uint8_t* bytes)
{
    FileMapRecord record;
    DecodeRecord(bytes, &record);
    if (packed_ && archiveSizeKnown_ && !InsideArchive(record, uint32_t((bytes - records_) / kRecordSize)))
        return nullptr;
    current_ = record;
    return &current_;
}

bool FileMap::InsideArchive(const FileMapRecord& record, uint32_t index)
{
    const unsigned long long archive = archiveSize_;
    // The archive is read with signed 32-bit offsets and counts: what lies past 2 GiB can
    // never be read, and a read that fails ends the game.
    constexpr uint64_t kReadableBytes = 0x7FFFFFFFu;
    if (!record.compressed) {
        if (uint64_t(record.offset) + record.size > kReadableBytes && uint64_t(record.offset) + record.size <= archive) {
            LOG_ERROR("Map record %08x lies past the first 2 GiB of '%s', which is all that can be read (offset %u, "
                      "size %u)\n",
                      record.key, bigFile_.c_str(), record.offset, record.size);
            return false;
        }
        if (uint64_t(record.offset) + record.size <= archiveSize_)
            return true;
        LOG_ERROR("Map record %08x reaches past the end of '%s' (offset %u, size %u, archive %llu bytes)\n", record.key,
                  bigFile_.c_str(), record.offset, record.size, archive);
        return false;
    }
    // The size of a compressed record is what it inflates to; what it occupies in the archive
    // is its .zc stream, which only a walk through its chunks can tell.
    const StreamCheck& check = CheckStream(record, index);
    if (check.state == kStreamInside && uint64_t(record.offset) + check.bytes > kReadableBytes) {
        LOG_ERROR("Map record %08x lies past the first 2 GiB of '%s', which is all that can be read (offset %u, "
                  ".zc stream of %llu bytes)\n",
                  record.key, bigFile_.c_str(), record.offset, static_cast<unsigned long long>(check.bytes));
        return false;
    }
    // The record's size is what the stream inflates to: a record that says otherwise would
    // have its reader allocate for one size and receive another.
    if (check.state == kStreamInside && check.declared != record.size) {
        LOG_ERROR("Map record %08x says %u bytes but its .zc stream in '%s' inflates to %u\n", record.key,
                  record.size, bigFile_.c_str(), check.declared);
        return false;
    }
    if (check.state == kStreamInside)
        return true;
    LOG_ERROR("Map record %08x reaches past the end of '%s' (offset %u, .zc stream cut after %llu bytes, archive %llu "
              "bytes)\n",
              record.key, bigFile_.c_str(), record.offset, static_cast<unsigned long long>(check.bytes), archive);
    return false;
}

const FileMap::StreamCheck& FileMap::CheckStream(const FileMapRecord& record, uint32_t index)
{
    if (streamChecks_.empty())
        streamChecks_.resize(RecordCount());
    StreamCheck& check = streamChecks_[index];
    if (check.state != kStreamUnknown)
        return check;
    zc::StreamExtent extent; // cut short with no bytes: an offset at or past the end
    if (record.offset < archiveSize_) {
        const uint64_t left = archiveSize_ - record.offset;
        if (archiveImage_) {
            extent = zc::MeasureMemory(archiveImage_ + record.offset, size_t(left));
        } else if (std::FILE* file = std::fopen(bigFile_.c_str(), "rb")) {
            if (::fseeko(file, off_t(record.offset), SEEK_SET) == 0) {
                FileMapArchiveSource source(file, left);
                extent = zc::Measure(source);
            } else {
                extent.end = zc::StreamEnd::kDamaged;
            }
            std::fclose(file);
        } else {
            // An archive that cannot be read is the transfer's failure to report, as it is
            // for a plain record.
            extent.end = zc::StreamEnd::kDamaged;
        }
    }
    // A damaged stream ends inside the archive; the transfer reports it when it is read.
    check.state = extent.end == zc::StreamEnd::kCutShort ? kStreamCutShort : kStreamInside;
    check.bytes = extent.bytes;
    check.declared = extent.declared;
    return check;
}

const FileMapRecord* FileMap::FindByHash(uint32_t key)
{
    if (!image_)
        return nullptr;
    const uint32_t n = RecordCount();
    if (unsorted_) {
        for (uint32_t i = 0; i < n; ++i)
            if (ReadU32BE(RecordBytes(i)) == key)
                return Accept(RecordBytes(i));
        return nullptr;
    }
    int64_t low = 0, high = int64_t(n) - 1;
    while (low <= high) {
        int64_t middle = low + (high - low) / 2;
        uint32_t recordKey = ReadU32BE(RecordBytes(uint32_t(middle)));
        if (recordKey == key)
            return Accept(RecordBytes(uint32_t(middle)));
        if (key >= recordKey)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

const FileMapRecord* FileMap::FindByName(const char* path)
{
    if (!path)
        return nullptr;
    std::string_view query(path);
    if (StartsWithNoCase(query, stripPrefix_))
        query.remove_prefix(stripPrefix_.size());
    Normalise(query, normalisedName_);
    return FindByHash(Key(normalisedName_));
}

bool FileMap::Lookup(const char* path, const FileMapRecord** outRecord)
{
    const FileMapRecord* record = nullptr;
    if (path && !IsFree()) {
        std::string compressed = std::string(path) + ".zc";
        record = FindByName(compressed.c_str());
        if (!record)
            record = FindByName(path);
    }
    if (outRecord)
        *outRecord = record;
    return record != nullptr;
}

const char* FileMap::LoosePath(const char* path, bool compressed)
{
    std::string_view rest(path ? path : "");
    if (StartsWithNoCase(rest, stripPrefix_))
        rest.remove_prefix(stripPrefix_.size());
    loosePath_ = stripPrefix_;
    loosePath_.append(rest);
    if (compressed)
        loosePath_.append(".zc");
    return loosePath_.c_str();
}
