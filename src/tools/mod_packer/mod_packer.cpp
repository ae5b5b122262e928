#include "tools/mod_packer/mod_packer.h"

#include "tools/mod_packer/archive_reader.h"
#include "tools/mod_packer/fingerprint.h"

#include "core/logger.h"
#include "filesystem/file_map.h"
#include "filesystem/mod_manager.h"
#include "tools/console_tool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <dirent.h>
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
// The read-back check runs on up to this many threads, in runs of entries of about this
// many bytes.
constexpr size_t kVerifyThreads = 4;
constexpr uint64_t kVerifyRunBytes = uint64_t(4) << 20;

// Names the packer writes or the game reads beside a pack; at the top of the tree they
// are never packed.
bool IsPackerOutput(const std::string& relativePath)
{
    return relativePath == kBigName || relativePath == kMapName || relativePath == kListName ||
           relativePath == "contentdesc.xml";
}

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Writes until every byte is out; false with the system's error when one is not.
bool WriteAll(int fd, const uint8_t* data, size_t size, int& error)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Writes a small file whole. An existing file is written over and then cut to the new size
// when it was longer, not emptied first: emptying it frees its blocks, which on a disk that
// discards freed blocks at once waits behind the archive's writeback (tens of milliseconds
// for a map of a few kilobytes), while writing over them frees nothing when the size stays.
bool WriteBytes(const std::string& path, const void* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    int error = 0;
    bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size, error);
    struct stat status;
    if (ok && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && uint64_t(status.st_size) > size)
        ok = ::ftruncate(fd, off_t(size)) == 0;
    return ::close(fd) == 0 && ok;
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
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(mapped);

    // A few threads check runs of entries, each run a few MiB that its thread maps in with
    // one call (not a fault every few pages), and take the next run when done: the pass is
    // bound by how fast one core reads memory, and a thread that a busy machine keeps off
    // its core leaves its runs to the others. The messages follow in entry order.
    std::vector<uint8_t> differs(entries.size(), 0);
    const auto check = [&](size_t first, size_t last) {
        if (first >= last)
            return;
        const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t from = (uintptr_t(bytes) + entries[first].offset) & ~(page - 1);
        const uintptr_t to = uintptr_t(bytes) + std::min<uint64_t>(uint64_t(entries[last - 1].offset) +
                                                                       entries[last - 1].storedSize, size);
        if (to > from)
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ); // a hint: faults do it too
        for (size_t i = first; i < last; ++i) {
            const PackEntry& entry = entries[i];
            const uint64_t end = uint64_t(entry.offset) + entry.storedSize;
            PackFingerprint fingerprint;
            if (end <= size)
                fingerprint.Update(bytes + entry.offset, entry.storedSize);
            differs[i] = end > size || fingerprint.Finish() != entry.fingerprint;
        }
    };
    std::vector<size_t> runs{0};
    for (size_t i = 0; i < entries.size();) {
        const uint64_t runEnd = uint64_t(entries[i].offset) + kVerifyRunBytes;
        while (i < entries.size() && (i == runs.back() || entries[i].offset < runEnd))
            ++i;
        runs.push_back(i);
    }
    std::atomic<size_t> nextRun{0};
    const auto work = [&] {
        for (size_t run; (run = nextRun.fetch_add(1)) + 1 < runs.size();)
            check(runs[run], runs[run + 1]);
    };
    std::vector<std::thread> threads;
    const size_t helpers = std::min(kVerifyThreads - 1, (runs.size() - 1) / 4);
    try {
        while (threads.size() < helpers)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers: this thread takes the runs they would have taken.
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    ::munmap(mapped, size);

    ok = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (differs[i]) {
            LogMessage("'%s' reads back from '%s' with other bytes than were packed\n", entries[i].relativePath.c_str(),
                       bigPath.c_str());
            ok = false;
        }
    }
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
        PackFingerprint fingerprint;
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

// One folder of the content, depth first in the order the folder lists its entries (a
// sub-folder is walked where it is listed), each name looked up in its own folder. Takes
// the folder's descriptor. False when the walk failed (walkError set, logged by the caller)
// or a file cannot be packed (logged here).
bool ScanFolder(int folderFd, const std::string& prefix, std::vector<PackEntry>& entries, int& walkError)
{
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        walkError = errno;
        ::close(folderFd);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(folder);
        if (!item) {
            walkError = errno;
            return walkError == 0;
        }
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = item->d_type;
        struct stat status;
        if (type == DT_UNKNOWN) {
            if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(status.st_mode);
        }
        if (type == DT_DIR) {
            // A link to a folder is not followed; only real sub-folders are walked.
            const int sub = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                walkError = errno;
                return false;
            }
            if (!ScanFolder(sub, prefix + name + "/", entries, walkError))
                return false;
            continue;
        }
        // A link counts as what it points to.
        bool haveStatus = false;
        if (type == DT_LNK) {
            if (::fstatat(folderFd, name, &status, 0) != 0 || !S_ISREG(status.st_mode))
                continue;
            haveStatus = true;
        } else if (type != DT_REG) {
            continue;
        }
        if (name[0] == '.')
            continue;
        std::string relative = prefix + name;
        if (IsPackerOutput(relative)) {
            LogMessage("  skipping '%s' (packer output)\n", relative.c_str());
            continue;
        }
        if (!haveStatus && ::fstatat(folderFd, name, &status, 0) != 0) {
            LogMessage("Cannot size '%s': %s\n", relative.c_str(), std::generic_category().message(errno).c_str());
            return false;
        }
        const uint64_t size = uint64_t(status.st_size);
        // A larger file would not fit the 32-bit size, or its stored size rounded up to 2048
        // would wrap to a small number and overlap the files after it.
        if (size > kMaxPackedFileSize) {
            LogMessage("'%s' is larger than a map entry can describe\n", relative.c_str());
            return false;
        }
        PackEntry entry;
        entry.key = FileMap::KeyOfPath(relative);
        entry.relativePath = std::move(relative);
        entry.size = uint32_t(size);
        entry.storedSize = uint32_t(StoredSizeOf(size));
        entries.push_back(std::move(entry));
    }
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
    const int top = ::open(content.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        LogMessage("Cannot read '%s': %s\n", content.string().c_str(), std::generic_category().message(errno).c_str());
        return false;
    }
    int walkError = 0;
    if (!ScanFolder(top, std::string(), entries, walkError)) {
        if (walkError)
            LogMessage("Cannot walk '%s': %s\n", content.string().c_str(),
                       std::generic_category().message(walkError).c_str());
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
    std::vector<uint64_t> ends(entries.size());
    uint64_t running = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].offset = uint32_t(running);
        running += entries[i].storedSize;
        ends[i] = running;
    }
    const uint64_t bigSize = running;
    constexpr uint64_t kSlice = ArchiveReader::kSliceSize;
    constexpr uint64_t kBatch = ArchiveReader::kBatchSlices * kSlice;
    const uint64_t slices = (bigSize + kSlice - 1) / kSlice;

    // The reader's lanes read the files into its ring while this thread writes the ring
    // out, slice by slice; they start before the archive is opened, since emptying an old
    // archive can wait a while for the disk. The log lines and the writes come in the order
    // of one pass that reads each file into a slice-sized buffer and writes the buffer out
    // when the next byte finds it full: an entry's line follows the writes of every slice
    // that ends before the entry's end, and precedes the others.
    ArchiveReader reader(content, entries);
    reader.Start();
    const int big = ::open(bigPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (big < 0) {
        LogMessage("Cannot write '%s'\n", bigPath.c_str());
        return false;
    }
    consoletool::Progress progress(entries.size(), "files packed");
    size_t next = 0;      // the entry whose line comes next
    size_t batchEnd = 0;  // the entries this side waits for when it has to wait
    uint64_t flushed = 0; // slices written
    bool written = true;
    int writeError = 0;
    const auto reportFailure = [&] {
        const PackEntry& entry = entries[reader.ReadyEntries()];
        if (reader.HeldUpBy() == ArchiveReader::Failure::Open)
            LogMessage("Cannot read '%s'\n", (content / entry.relativePath).string().c_str());
        else
            LogMessage("'%s' changed size while being packed\n", entry.relativePath.c_str());
        ::close(big);
        return false;
    };
    while (written && (next < entries.size() || flushed < slices)) {
        const uint64_t sliceEnd = (flushed + 1) * kSlice;
        if (next < entries.size() && (flushed == slices || ends[next] <= sliceEnd)) {
            if (reader.ReadyEntries() <= next) {
                if (batchEnd <= next) {
                    batchEnd = next + 1;
                    while (batchEnd < entries.size() && ends[batchEnd] <= ends[next] + kBatch)
                        ++batchEnd;
                }
                reader.WaitFor(batchEnd, 0);
                if (reader.ReadyEntries() <= next) {
                    if (reader.HeldUpBy() == ArchiveReader::Failure::None)
                        continue;
                    return reportFailure();
                }
            }
            const PackEntry& entry = entries[next];
            LogMessage("  %-52s crc=%08x off=%-10u size=%u\n", entry.relativePath.c_str(), entry.key, entry.offset,
                       entry.size);
            progress.Update(++next);
            continue;
        }
        const uint64_t size = std::min(sliceEnd, bigSize) - flushed * kSlice;
        if (reader.ReadyBytes() < flushed * kSlice + size) {
            reader.WaitFor(0, std::min(bigSize, sliceEnd + kBatch));
            if (reader.ReadyBytes() < flushed * kSlice + size && reader.HeldUpBy() == ArchiveReader::Failure::None)
                continue;
        }
        // A file that failed ends the pass at the point of that single pass: a file that
        // cannot be opened ends it before the slice it would have continued goes out, a
        // read that comes back short after every slice before the read went out.
        const ArchiveReader::Failure failure = reader.HeldUpBy();
        if (failure != ArchiveReader::Failure::None) {
            const uint64_t at = reader.FailurePosition();
            if (failure == ArchiveReader::Failure::Open ? sliceEnd >= at : sliceEnd > at)
                return reportFailure();
        }
        written = WriteAll(big, reader.Slice(flushed), size_t(size), writeError);
        reader.SlicesWritten(++flushed);
    }
    // A full disk may show only when the file is closed.
    if (::close(big) != 0 && written) {
        writeError = errno;
        written = false;
    }
    if (!written) {
        LogMessage("Cannot write '%s': %s\n", bigPath.c_str(), std::strerror(writeError));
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
    if (!WriteBytes(mapPath, mapImage.data(), mapImage.size())) {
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
    if (!WriteBytes(listPath, text.data(), text.size())) {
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
