#include "tools/mod_packer/mod_packer.h"

#include "core/logger.h"
#include "filesystem/file_map.h"
#include "filesystem/mod_manager.h"
#include "tools/console_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "USAGE: ruvane_modPacker -input <contentDir> [-output <packDir>] [-version <n>]\n"
    "\n"
    "Packs a folder into the CarPack.big / CarPack.map pair a mod pack ships,\n"
    "plus a files.txt sidecar naming what is inside it.\n"
    "\n"
    "-input:   Folder whose tree mirrors the resource root, so that\n"
    "          <contentDir>/DataBase/DB.bnk overrides EURO/BNK/DataBase/DB.bnk.\n"
    "-output:  Where to write the pack. Defaults to the parent of -input,\n"
    "          which is the Mods/<pack>/Files layout.\n"
    "-version: Content revision stamped on every entry (default 1). The game\n"
    "          keeps the highest across mounted packs and only logs a hit for\n"
    "          a non-zero one, so leave this alone unless you mean it.\n";

constexpr const char* kResourceRoot = "EURO/BNK/";
constexpr const char* kBigName = "CarPack.big";
constexpr const char* kMapName = "CarPack.map";
constexpr const char* kListName = "files.txt";
constexpr size_t kChunkSize = size_t(1) << 20;
constexpr size_t kOutputBufferSize = size_t(256) << 10;

// Names the packer writes or the game reads beside a pack; at the top of the tree they
// are never packed.
bool IsPackerOutput(const std::string& relativePath)
{
    return relativePath == kBigName || relativePath == kMapName || relativePath == kListName ||
           relativePath == "contentdesc.xml";
}

// A fast 64-bit fingerprint of a byte stream, fed in pieces of any size. It only tells
// whether the archive read back holds the bytes that were written, so it needs no
// cryptographic strength, only speed (four independent multiply lanes).
class Fingerprint {
public:
    void Update(const uint8_t* data, size_t size)
    {
        total_ += size;
        if (pendingSize_) {
            size_t take = std::min(size, sizeof pending_ - pendingSize_);
            std::memcpy(pending_ + pendingSize_, data, take);
            pendingSize_ += take;
            data += take;
            size -= take;
            if (pendingSize_ < sizeof pending_)
                return;
            Block(pending_);
            pendingSize_ = 0;
        }
        for (; size >= kBlock; data += kBlock, size -= kBlock)
            Block(data);
        std::memcpy(pending_, data, size);
        pendingSize_ = size;
    }

    uint64_t Finish() const
    {
        uint64_t h = total_ * kPrime1;
        for (uint64_t lane : lanes_)
            h = Mix(h ^ lane);
        for (size_t i = 0; i < pendingSize_; ++i)
            h = Mix(h ^ pending_[i]);
        return h;
    }

private:
    static constexpr size_t kBlock = 32;
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

    static uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
    static uint64_t Mix(uint64_t h) { return Rotl(h * kPrime2, 29) * kPrime1; }

    // One multiply a word: the multiplier was the limit of the whole pass (two a word ran at
    // about the speed the kernel copies the bytes).
    void Block(const uint8_t* p)
    {
        for (int i = 0; i < 4; ++i) {
            uint64_t word;
            std::memcpy(&word, p + 8 * i, 8);
            lanes_[i] = Rotl((lanes_[i] ^ word) * kPrime1, 31);
        }
    }

    uint64_t lanes_[4] = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
    uint8_t pending_[kBlock] = {};
    size_t pendingSize_ = 0;
    uint64_t total_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Flushes and closes a file that was written; false when a byte did not reach it.
bool CloseWritten(FilePtr& file)
{
    std::FILE* raw = file.release();
    bool ok = !std::ferror(raw);
    ok = std::fflush(raw) == 0 && ok;
    ok = std::fclose(raw) == 0 && ok;
    return ok;
}

bool WriteBytes(const std::string& path, const char* mode, const void* data, size_t size)
{
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
    return CloseWritten(file) && ok;
}

bool ReadWhole(const std::string& path, const char* mode, std::string& out)
{
    out.clear();
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file)
        return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        out.append(chunk, got);
    return !std::ferror(file.get());
}

void PutU32BE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Reads the archive back entry by entry and compares each entry's stored bytes with the
// fingerprint taken while they were written.
// The archive mapped from the page cache and read in place: reading it into a buffer would
// copy every byte once more. False when it cannot be mapped (the caller reads it instead).
bool VerifyMappedArchive(const std::string& bigPath, const std::vector<PackEntry>& entries, bool& ok)
{
    const int fd = ::open(bigPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
        ::close(fd);
        return false;
    }
    const size_t size = size_t(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(mapped);
    ok = true;
    for (const PackEntry& entry : entries) {
        const uint64_t end = uint64_t(entry.offset) + entry.storedSize;
        Fingerprint fingerprint;
        if (end <= size)
            fingerprint.Update(bytes + entry.offset, entry.storedSize);
        if (end > size || fingerprint.Finish() != entry.fingerprint) {
            LogMessage("'%s' reads back from '%s' with other bytes than were packed\n", entry.relativePath.c_str(),
                       bigPath.c_str());
            ok = false;
        }
    }
    ::munmap(mapped, size);
    return true;
}

bool VerifyArchiveBytes(const std::string& bigPath, const std::vector<PackEntry>& entries)
{
    bool mappedOk = false;
    if (VerifyMappedArchive(bigPath, entries, mappedOk))
        return mappedOk;
    FilePtr big(std::fopen(bigPath.c_str(), "rb"));
    if (!big) {
        LogMessage("Cannot read back '%s'\n", bigPath.c_str());
        return false;
    }
    std::vector<uint8_t> chunk(kChunkSize);
    uint64_t position = 0;
    bool ok = true;
    for (const PackEntry& entry : entries) {
        if (position != entry.offset) {
            if (std::fseek(big.get(), long(entry.offset), SEEK_SET) != 0) {
                LogMessage("Cannot read back '%s'\n", bigPath.c_str());
                return false;
            }
            position = entry.offset;
        }
        Fingerprint fingerprint;
        uint64_t left = entry.storedSize;
        while (left > 0) {
            size_t want = size_t(std::min<uint64_t>(left, chunk.size()));
            size_t got = std::fread(chunk.data(), 1, want, big.get());
            fingerprint.Update(chunk.data(), got);
            position += got;
            left -= got;
            if (got < want)
                break;
        }
        if (left > 0 || fingerprint.Finish() != entry.fingerprint) {
            LogMessage("'%s' reads back from '%s' with other bytes than were packed\n", entry.relativePath.c_str(),
                       bigPath.c_str());
            ok = false;
        }
    }
    return ok;
}

} // namespace

const char* ModPackerUsage()
{
    return kUsage;
}

uint32_t ParseVersion(const char* text)
{
    const char* p = text ? text : "";
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (negative || *p == '+')
        ++p;
    // The magnitude is read with the 64-bit conversion (a sign was taken off above, so the
    // conversion sees none) and clamped to 32 bits as a 32-bit conversion would.
    if (*p < '0' || *p > '9')
        return 0;
    errno = 0;
    unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    uint32_t value = uint32_t(magnitude);
    return negative ? uint32_t(0u - value) : value;
}

bool ScanContentFolder(const fs::path& content, std::vector<PackEntry>& entries)
{
    std::error_code ec;
    fs::recursive_directory_iterator walk(content, ec);
    if (ec) {
        LogMessage("Cannot read '%s': %s\n", content.string().c_str(), ec.message().c_str());
        return false;
    }
    for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry& item = *walk;
        std::error_code typeError;
        if (!item.is_regular_file(typeError))
            continue;
        const fs::path& path = item.path();
        if (path.filename().string().starts_with("."))
            continue;
        const std::string relative = path.lexically_relative(content).generic_string();
        if (IsPackerOutput(relative)) {
            LogMessage("  skipping '%s' (packer output)\n", relative.c_str());
            continue;
        }
        std::error_code sizeError;
        const uintmax_t size = item.file_size(sizeError);
        if (sizeError) {
            LogMessage("Cannot size '%s': %s\n", relative.c_str(), sizeError.message().c_str());
            return false;
        }
        // A larger file would not fit the 32-bit size, or its stored size rounded up to 2048
        // would wrap to a small number and overlap the files after it.
        if (size > kMaxPackedFileSize) {
            LogMessage("'%s' is larger than a map entry can describe\n", relative.c_str());
            return false;
        }
        PackEntry entry;
        entry.relativePath = relative;
        entry.key = FileMap::KeyOfPath(relative);
        entry.size = uint32_t(size);
        entry.storedSize = uint32_t(StoredSizeOf(size));
        entries.push_back(std::move(entry));
    }
    if (ec) {
        LogMessage("Cannot walk '%s': %s\n", content.string().c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool SortAndCheckKeys(std::vector<PackEntry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const PackEntry& a, const PackEntry& b) {
        return a.key != b.key ? a.key < b.key : a.relativePath < b.relativePath;
    });
    bool unique = true;
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i - 1].key == entries[i].key) {
            LogMessage("'%s' and '%s' both hash to %08x -- the game could only ever serve one of them\n",
                       entries[i - 1].relativePath.c_str(), entries[i].relativePath.c_str(), entries[i].key);
            unique = false;
        }
    }
    return unique;
}

bool AssignOffsets(std::vector<PackEntry>& entries, uint64_t& bigSize)
{
    uint64_t offset = 0;
    for (PackEntry& entry : entries) {
        entry.offset = uint32_t(offset);
        offset += entry.storedSize;
    }
    bigSize = offset;
    // Every record holds its offset and size in 32 bits, and the game adds them up.
    if (offset > 0xFFFFFFFFull) {
        LogMessage("The pack would be %llu bytes, but a map addresses at most 4294967295; split it into "
                   "several packs\n",
                   (unsigned long long)offset);
        return false;
    }
    return true;
}

bool WriteBigFile(const fs::path& content, const std::string& bigPath, std::vector<PackEntry>& entries)
{
    FilePtr big(std::fopen(bigPath.c_str(), "wb"));
    if (!big) {
        LogMessage("Cannot write '%s'\n", bigPath.c_str());
        return false;
    }
    // The files are read straight into the archive's own buffer and the buffer goes out in
    // one write when full: the stream's buffering would copy every byte once more. The
    // buffer stays within a core's cache, so that the write copies from there.
    std::setvbuf(big.get(), nullptr, _IONBF, 0);
    std::vector<uint8_t> buffer(kOutputBufferSize);
    size_t fill = 0;
    bool written = true;
    const auto flush = [&] {
        if (fill && written)
            written = std::fwrite(buffer.data(), 1, fill, big.get()) == fill;
        fill = 0;
    };

    consoletool::Progress progress(entries.size(), "files packed");
    uint64_t runningOffset = 0;
    for (size_t i = 0; i < entries.size() && written; ++i) {
        PackEntry& entry = entries[i];
        const std::string sourcePath = (content / entry.relativePath).string();
        FilePtr source(std::fopen(sourcePath.c_str(), "rb"));
        if (!source) {
            LogMessage("Cannot read '%s'\n", sourcePath.c_str());
            return false;
        }
        // Read straight into the buffer (a stream buffer of its own would cost a status
        // call and a copy per file).
        std::setvbuf(source.get(), nullptr, _IONBF, 0);
        entry.offset = uint32_t(runningOffset);
        Fingerprint fingerprint;
        uint64_t left = entry.size;
        while (left > 0 && written) {
            if (fill == buffer.size())
                flush();
            const size_t want = size_t(std::min<uint64_t>(left, buffer.size() - fill));
            const size_t got = std::fread(buffer.data() + fill, 1, want, source.get());
            if (got < want) {
                LogMessage("'%s' changed size while being packed\n", entry.relativePath.c_str());
                return false;
            }
            fingerprint.Update(buffer.data() + fill, got);
            fill += got;
            left -= got;
        }
        size_t padding = entry.storedSize - entry.size;
        while (padding && written) {
            if (fill == buffer.size())
                flush();
            const size_t take = std::min(padding, buffer.size() - fill);
            std::memset(buffer.data() + fill, 0, take);
            fingerprint.Update(buffer.data() + fill, take);
            fill += take;
            padding -= take;
        }
        entry.fingerprint = fingerprint.Finish();
        if (written)
            LogMessage("  %-52s crc=%08x off=%-10u size=%u\n", entry.relativePath.c_str(), entry.key, entry.offset,
                       entry.size);
        runningOffset += entry.storedSize;
        progress.Update(i + 1);
    }
    flush();
    // A full disk may show only at the last flush, when the buffered tail goes out.
    written = CloseWritten(big) && written;
    if (!written) {
        LogMessage("Cannot write '%s': %s\n", bigPath.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteMapFile(const std::string& mapPath, const std::vector<PackEntry>& entries, uint32_t version,
                  std::vector<uint8_t>& mapImage)
{
    mapImage.assign(FileMap::kMagicSize + FileMap::kRecordSize * entries.size(), 0);
    std::memcpy(mapImage.data(), "MAP4", 4);
    uint8_t* record = mapImage.data() + FileMap::kMagicSize;
    for (const PackEntry& entry : entries) {
        PutU32BE(record + 0, entry.key);
        PutU32BE(record + 4, entry.storedSize);
        PutU32BE(record + 8, entry.offset);
        PutU32BE(record + 12, entry.size);
        PutU32BE(record + 16, version);
        record += FileMap::kRecordSize; // flags and the three bytes after them stay 0
    }
    if (!WriteBytes(mapPath, "wb", mapImage.data(), mapImage.size())) {
        LogMessage("Cannot write '%s'\n", mapPath.c_str());
        return false;
    }
    return true;
}

std::string FileListText(const std::vector<PackEntry>& entries)
{
    std::string text;
    for (const PackEntry& entry : entries) {
        text += entry.relativePath;
        text += '\n';
    }
    return text;
}

bool WriteFileList(const std::string& listPath, const std::vector<PackEntry>& entries)
{
    const std::string text = FileListText(entries);
    if (!WriteBytes(listPath, "w", text.data(), text.size())) {
        LogMessage("Cannot write '%s'\n", listPath.c_str());
        return false;
    }
    return true;
}

bool VerifyPack(const PackFiles& files, const std::vector<uint8_t>& mapImage, const std::vector<PackEntry>& entries,
                uint64_t bigSize, uint32_t version)
{
    // The map as the game will read it: from the disk, not from memory.
    std::string onDisk;
    if (!ReadWhole(files.map, "rb", onDisk)) {
        LogMessage("Cannot read back '%s'\n", files.map.c_str());
        return false;
    }
    if (onDisk.size() != mapImage.size() || std::memcmp(onDisk.data(), mapImage.data(), onDisk.size()) != 0) {
        LogMessage("'%s' on disk is not the map that was written (%zu of %zu bytes)\n", files.map.c_str(),
                   onDisk.size(), mapImage.size());
        return false;
    }
    void* image = FileMap::AllocImage(onDisk.size());
    if (!image) {
        LogMessage("Out of memory verifying the pack\n");
        return false;
    }
    std::memcpy(image, onDisk.data(), onDisk.size());
    FileMap map;
    map.BuildCrcTable();
    if (!map.Attach(image, uint32_t(onDisk.size()))) {
        FileMap::FreeImage(image);
        LogMessage("The map that was just written does not load\n");
        return false;
    }
    map.SetStripPrefix(kResourceRoot);
    // Mounted like the game mounts it: the records are bounded by the archive on disk.
    map.SetBigFile(files.big.c_str());

    bool ok = true;
    std::error_code ec;
    const uintmax_t bigOnDisk = fs::file_size(files.big, ec);
    if (ec || bigOnDisk != bigSize) {
        LogMessage("'%s' is %llu bytes on disk instead of %llu\n", files.big.c_str(),
                   ec ? 0ull : (unsigned long long)bigOnDisk, (unsigned long long)bigSize);
        ok = false;
    }

    for (const PackEntry& entry : entries) {
        const std::string name = std::string(kResourceRoot) + entry.relativePath;
        const FileMapRecord* record = map.FindByName(name.c_str());
        if (!record) {
            LogMessage("'%s' is in the pack but does not resolve\n", entry.relativePath.c_str());
            ok = false;
            continue;
        }
        if (record->key != entry.key || record->size != entry.size || record->offset != entry.offset ||
            record->version != version) {
            LogMessage("'%s' reads back wrong (crc %08x/%08x, size %u/%u, offset %u/%u, version %u/%u)\n",
                       entry.relativePath.c_str(), record->key, entry.key, record->size, entry.size, record->offset,
                       entry.offset, record->version, version);
            ok = false;
            continue;
        }
        const uint64_t end = uint64_t(record->offset) + StoredSizeOf(record->size);
        if (end > bigSize) {
            LogMessage("'%s' would be read past the end of the bigfile (%llu > %u)\n", entry.relativePath.c_str(),
                       (unsigned long long)end, uint32_t(bigSize));
            ok = false;
        }
    }
    if (!ok)
        return false;

    if (!VerifyArchiveBytes(files.big, entries))
        return false;

    std::string list;
    if (!ReadWhole(files.list, "r", list) || list != FileListText(entries)) {
        LogMessage("'%s' on disk does not list the packed files\n", files.list.c_str());
        return false;
    }
    return true;
}

int RunModPacker(const ModPackerOptions& options)
{
    if (options.help) {
        LogMessage("%s", kUsage);
        return 0;
    }
    if (options.input.empty()) {
        LogMessage("Missing cmdline arg 'input'!\n");
        LogMessage("%s", kUsage);
        return 1;
    }
    const fs::path input = fs::path(options.input).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
        LogMessage("'%s' is not a folder\n", input.string().c_str());
        return 1;
    }
    fs::path output = options.output.empty() ? input.parent_path() : fs::path(options.output);
    if (output.empty())
        output = ".";
    fs::create_directories(output, ec);
    if (!fs::is_directory(output, ec)) {
        LogMessage("Cannot write into '%s'\n", output.string().c_str());
        return 1;
    }
    LogMessage("Packing '%s' -> '%s' (version %u)\n", input.string().c_str(), output.string().c_str(),
               options.version);

    std::vector<PackEntry> entries;
    if (!ScanContentFolder(input, entries))
        return 1;
    if (entries.empty()) {
        LogMessage("'%s' holds no files to pack\n", input.string().c_str());
        return 1;
    }
    uint64_t bigSize = 0;
    if (!SortAndCheckKeys(entries) || !AssignOffsets(entries, bigSize))
        return 1;
    // The game refuses a larger map rather than read it whole at every start.
    const uint64_t mapSize = FileMap::kMagicSize + uint64_t(FileMap::kRecordSize) * entries.size();
    if (mapSize > ModManager::kMaxMapBytes) {
        LogMessage("%zu files need a %s of %llu bytes, but the game reads at most %llu; split them into several "
                   "packs\n",
                   entries.size(), kMapName, (unsigned long long)mapSize, (unsigned long long)ModManager::kMaxMapBytes);
        return 1;
    }

    const PackFiles files{(output / kBigName).string(), (output / kMapName).string(), (output / kListName).string()};
    std::vector<uint8_t> mapImage;
    if (!WriteBigFile(input, files.big, entries) || !WriteMapFile(files.map, entries, options.version, mapImage) ||
        !WriteFileList(files.list, entries))
        return 1;
    if (!VerifyPack(files, mapImage, entries, bigSize, options.version)) {
        LogMessage("The pack did NOT verify; do not ship it.\n");
        return 1;
    }
    LogMessage("Packed and verified %zu file(s): %s is %u bytes, %s is %zu bytes.\n", entries.size(), kBigName,
               uint32_t(bigSize), kMapName, mapImage.size());
    return 0;
}
