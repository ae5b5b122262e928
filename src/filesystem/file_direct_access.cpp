/*
 * Moves bytes between memory and one file at a time, and lists, deletes and tests files, at plain
 * paths or below a save folder laid out as folder/profile/context/. Open leaves a read or a write
 * stream open for the calls that follow until Close, while Read and LoadFileInMem first close what
 * was open, do their whole transfer and close again. A successful OpenContext sets contextRoot_,
 * the folder that Open, FindFirst and DeleteFile then work in. Save folders, profile names and
 * aliases come from one shared table of callbacks, and no context can be opened until its
 * saveFolder and profileName entries are set.
 */
#include "filesystem/file_direct_access.h"

#include "filesystem/zc_file.h"

#include "core/logger.h"
#include "platform/case_insensitive_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Feeds the .zc decoder from an open stream, starting at the stream's current position. It holds
// only a reference, so the stream must stay open and alive as long as the source is used.
class StreamSource : public ZcByteSource {
public:
    explicit StreamSource(std::ifstream& stream) : stream_(stream) {}
    size_t ReadBytes(void* destination, size_t size) override
    {
        if (!size)
            return 0;
        stream_.read(static_cast<char*>(destination), std::streamsize(size));
        // gcount is what the last read delivered: a read that meets the end gives the smaller
        // count, and the next one gives 0.
        return size_t(stream_.gcount());
    }

private:
    std::ifstream& stream_;
};

bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    // The size test must come first, or the pointer would start before the text. With "A.SAV" and
    // ".sav" the comparison starts at 5 - 4 = 1. An empty suffix fits every text.
    return text.size() >= suffix.size() &&
           strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

} // namespace

FileDirectAccessServices& GetFileDirectAccessServices()
{
    // Built on the first call and shared by every FileDirectAccess; callers fill it in through the
    // returned reference.
    static FileDirectAccessServices services;
    return services;
}

FileDirectAccess::~FileDirectAccess()
{
    Close();
}

// The exact spelling wins, and the case-insensitive search runs only when it is missing. If that
// finds nothing either, the path comes back unchanged, so it is the caller's open that fails.
std::string FileDirectAccess::OnDisk(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || fs::exists(path, ec))
        return path;
    if (auto found = platform::ResolvePathCaseInsensitive(path))
        return *found;
    return path;
}

bool FileDirectAccess::IsSafeFolderName(const char* name, bool allowEmpty)
{
    if (!name)
        return false;
    std::string n = name;
    // Empty needs its own answer: the test below would let it through whatever allowEmpty says.
    if (n.empty())
        return allowEmpty;
    // "slot1" passes; "..", "a/b" and "C:" do not.
    return n != "." && n != ".." && n.find_first_of("/\\:") == std::string::npos;
}

bool FileDirectAccess::Open(const char* name, bool read, bool write)
{
    if (stream_.is_open() || streamWrite_.is_open()) {
        LogAssertFailure(__FILE__, unsigned(__LINE__), "!Stream.is_open() && !StreamWrite.is_open()");
        return false;
    }
    if (!name)
        return false;
    std::string path;
    // An open context takes precedence over aliases, and its names are appended as given. Outside
    // a context, with no alias callback, "data\a.bin" becomes "data/a.bin".
    if (contextOpen_) {
        path = contextRoot_ + name;
    } else if (const auto& apply = GetFileDirectAccessServices().applyAliases) {
        path = apply(name);
    } else {
        path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
    }
    // Recorded before the open, so CurrentPath() also names a file that failed to open, spelled as
    // it was before OnDisk looked for a match.
    currentPath_ = path;
    // Write wins when both flags are set. Existing contents are dropped at once, and missing
    // folders are not created.
    if (write) {
        streamWrite_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
        return streamWrite_.good();
    }
    if (read) {
        stream_.open(OnDisk(path), std::ios::binary | std::ios::in);
        return stream_.good();
    }
    return false;
}

bool FileDirectAccess::Close()
{
    if (stream_.is_open())
        stream_.close();
    if (streamWrite_.is_open())
        streamWrite_.close();
    // Closing does not reset the end-of-file and failure bits left by earlier transfers, so both
    // streams are cleared here.
    stream_.clear();
    streamWrite_.clear();
    return true;
}

uint32_t FileDirectAccess::ReadOpen(void* buffer, uint32_t count)
{
    if (!buffer || !stream_.is_open())
        return 0;
    // Reading past the end returns the smaller count and leaves the stream in a failed state:
    // later calls give 0 until Seek or Close clears it.
    stream_.read(static_cast<char*>(buffer), std::streamsize(count));
    return uint32_t(stream_.gcount());
}

uint32_t FileDirectAccess::WriteOpen(const void* buffer, uint32_t count)
{
    if (!buffer || !streamWrite_.is_open())
        return 0;
    streamWrite_.write(static_cast<const char*>(buffer), std::streamsize(count));
    // All or nothing: a failed write reports 0 even if some bytes went out, and so do later ones
    // until Close clears the state.
    return streamWrite_.good() ? count : 0;
}

bool FileDirectAccess::Seek(int32_t offset, bool fromEnd)
{
    // seekg does nothing on a stream whose last read failed, so without this no seek would work
    // after reading past the end.
    stream_.clear();
    if (fromEnd)
        stream_.seekg(-std::streamoff(offset), std::ios::end);
    else
        stream_.seekg(std::streamoff(offset), std::ios::beg);
    return stream_.good();
}

uint32_t FileDirectAccess::Tell()
{
    if (!stream_.is_open())
        return 0;
    std::streamoff at = stream_.tellg();
    // tellg gives -1 on a failed stream, which is reported as 0, the same as the start of the
    // file.
    return at < 0 ? 0 : uint32_t(at);
}

uint32_t FileDirectAccess::GetSize()
{
    if (!stream_.is_open())
        return 0;
    std::streampos at = stream_.tellg();
    stream_.seekg(0, std::ios::end);
    std::streamoff size = stream_.tellg();
    stream_.clear();
    stream_.seekg(at);
    return size < 0 ? 0 : uint32_t(size);
}

bool FileDirectAccess::Read(const char* path, int32_t count, int32_t offset, void** destination, int32_t* outCount)
{
    // *destination must already point to room for count bytes; nothing is allocated here.
    if (!path || !destination || !*destination || count < 0 || offset < 0)
        return false;
    Close();
    currentPath_ = path;
    stream_.open(OnDisk(path), std::ios::binary | std::ios::in);
    if (!stream_.good()) {
        Close();
        return false;
    }
    stream_.seekg(0, std::ios::end);
    const long long length = static_cast<long long>(stream_.tellg());
    // In a file of 100 bytes, offset 99 still reads one byte and 100 is refused. An empty file is
    // therefore refused at offset 0 too.
    if (length < 0 || offset >= length) {
        LOG_ERROR("Read of '%s' at offset %d is beyond its end (file is %lld bytes)\n", path, offset, length);
        Close();
        return false;
    }
    stream_.seekg(offset, std::ios::beg);
    stream_.read(static_cast<char*>(*destination), count);
    const long long got = static_cast<long long>(stream_.gcount());
    const long long left = length - offset;
    // Getting less than count is normal near the end: 50 bytes asked at offset 90 of 100 give 10,
    // which equals left. Only a read that misses both figures is an error.
    if (got < count && got < left)
        LOG_ERROR("Short read on '%s': got %lld bytes, expected %lld (requested %d, file is %lld bytes)\n", path, got,
                  left, count, length);
    else
        LOG_DEBUG("Read %lld/%d bytes from '%s' (file is %lld bytes)\n", got, count, path, length);
    if (outCount)
        *outCount = int32_t(got);
    Close();
    // A count of 0 answers false as well. outCount is written only when the read was attempted;
    // the earlier failures leave it alone.
    return got != 0;
}

bool FileDirectAccess::LoadFileInMem(const char* path, uint32_t capacity, int32_t offset, void** destination,
                                     int32_t* outTotal)
{
    if (!path || !destination)
        return false;
    Close();
    currentPath_ = path;
    stream_.open(OnDisk(path), std::ios::binary | std::ios::in);
    if (!stream_.good()) {
        Close();
        return false;
    }
    if (offset != 0) {
        Close();
        return false;
    }
    StreamSource source(stream_);
    // The source reads from stream_ itself, so Close has to wait until the decoder returns.
    bool ok = zc::Decode(source, *destination, capacity, outTotal);
    Close();
    return ok;
}

bool FileDirectAccess::OpenContext(uint32_t profileKey, const char* contextName, int32_t kind)
{
    // Resetting first means a failed call also ends the previous context. Some of these fields may
    // be filled again before a later failure, so IsContextOpen() tells whether they count.
    saveFolderPath_.clear();
    contextName_.clear();
    contextRoot_.clear();
    profileKey_ = 0;
    contextOpen_ = false;
    const FileDirectAccessServices& services = GetFileDirectAccessServices();
    std::string folder = services.saveFolder ? services.saveFolder(kind) : std::string();
    if (folder.empty())
        return false;
    profileKey_ = profileKey;
    // Set ahead of the checks, so each failure below has to take it back before returning.
    contextOpen_ = true;
    contextName_ = contextName ? contextName : "";
    std::string profile = services.profileName ? services.profileName(profileKey) : std::string();
    if (profile.empty()) {
        contextOpen_ = false;
        return false;
    }
    // Names come from the profile list and the callers: each must stay one level below its parent.
    if (!IsSafeFolderName(profile.c_str(), false) || !IsSafeFolderName(contextName_.c_str(), true)) {
        LOG_ERROR("Refused save context '%s' of profile '%s': not a plain folder name\n", contextName_.c_str(),
                  profile.c_str());
        contextOpen_ = false;
        return false;
    }
    saveFolderPath_ = folder;
    // "/saves", "p1" and "slot1" give "/saves/p1/slot1/"; the closing slash lets file names be
    // appended directly.
    contextRoot_ = folder + "/" + profile + "/" + contextName_ + "/";
    std::error_code ec;
    fs::create_directories(contextRoot_, ec);
    // create_directories answers false for a folder that already exists, so success is judged by
    // the error code and by the folder being there.
    if (ec || !fs::is_directory(contextRoot_)) {
        LOG_ERROR("Failed to create directory '%s': %s\n", contextRoot_.c_str(),
                  ec ? ec.message().c_str() : "not a directory");
        contextOpen_ = false;
        return false;
    }
    return true;
}

bool FileDirectAccess::CloseContext()
{
    FindClose();
    if (!contextOpen_)
        return false;
    // contextRoot_ and profileKey_ keep their last values; this flag is what stops the other
    // methods from using them.
    contextOpen_ = false;
    saveFolderPath_.clear();
    contextName_.clear();
    return true;
}

// Shares the context and the VFS flag but not the open streams, current path or listing, so both
// objects can work in one folder independently. The answer is whether the other had a context
// open.
bool FileDirectAccess::CopyContext(const FileDirectAccess& other)
{
    saveFolderPath_ = other.saveFolderPath_;
    contextName_ = other.contextName_;
    contextRoot_ = other.contextRoot_;
    profileKey_ = other.profileKey_;
    vfs_ = other.vfs_;
    contextOpen_ = other.contextOpen_;
    return contextOpen_;
}

bool FileDirectAccess::EnumerateContexts(uint32_t profileKey, int32_t kind, const char* prefix, const char* suffix,
                                         uint32_t capacity, SaveContextInfo* contexts, uint32_t* outCount)
{
    if (outCount)
        *outCount = 0;
    // Every slot is reset up front, so those not filled below, or all of them after a failure,
    // read as not valid.
    for (uint32_t i = 0; contexts && i < capacity; ++i)
        contexts[i] = SaveContextInfo();
    const FileDirectAccessServices& services = GetFileDirectAccessServices();
    std::string folder = services.saveFolder ? services.saveFolder(kind) : std::string();
    if (folder.empty())
        return false;
    currentPath_ = folder;
    std::string profile = services.profileName ? services.profileName(profileKey) : std::string();
    if (profile.empty())
        return false;
    if (!IsSafeFolderName(profile.c_str(), false)) {
        LOG_ERROR("Refused save contexts of profile '%s': not a plain folder name\n", profile.c_str());
        return false;
    }
    contextRoot_ = folder + "/" + profile + "/";
    std::error_code ec;
    if (!fs::is_directory(contextRoot_, ec)) {
        LOG_WARN("Directory '%s' does not exist; skipping context enumeration...\n", contextRoot_.c_str());
        return false;
    }
    const std::string pre = prefix ? prefix : "", post = suffix ? suffix : "";
    std::vector<std::string> names;
    // Advancing with increment(ec) ends the loop on an error instead of throwing, and the names
    // gathered so far are kept.
    for (fs::directory_iterator it(contextRoot_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the list repeatable and fixes which names
    // survive when capacity runs out.
    std::sort(names.begin(), names.end());
    uint32_t filled = 0;
    for (const std::string& name : names) {
        // The count reported is therefore of the slots filled, not of all matching folders.
        if (filled >= capacity || !contexts)
            break;
        if (!StartsWithNoCase(name, pre) || !EndsWithNoCase(name, post))
            continue;
        LOG_DEBUG("\t-Found savegame context '%s'\n", name.c_str());
        SaveContextInfo& info = contexts[filled++];
        info.valid = true;
        info.profileKey = int32_t(profileKey);
        info.kind = kind;
        info.name = name;
        info.narrowName = name;
    }
    if (outCount)
        *outCount = filled;
    return true;
}

// Takes a sorted snapshot of the matching names for FindNext to walk, so files added or removed
// meanwhile do not disturb the walk.
bool FileDirectAccess::FindFirst(const char* pattern, std::string& outName)
{
    FindClose();
    if (!contextOpen_ || contextRoot_.empty())
        return false;
    std::string p = pattern ? pattern : "*";
    size_t star = p.find('*');
    std::error_code ec;
    for (fs::directory_iterator it(contextRoot_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            continue;
        std::string name = it->path().filename().string();
        // With a star, the text after the first one must end the name: "*.sav" lists "A.SAV", and
        // "*" leaves an empty ending that fits every file. Without one, the whole name must match,
        // ignoring case.
        bool listed = star == std::string::npos ? strcasecmp(name.c_str(), p.c_str()) == 0
                                                : EndsWithNoCase(name, p.substr(star + 1));
        if (listed)
            listing_.push_back(name);
    }
    std::sort(listing_.begin(), listing_.end());
    if (listing_.empty())
        return false;
    outName = listing_[0];
    listingCursor_ = 1;
    return true;
}

bool FileDirectAccess::FindNext(std::string& outName)
{
    // Also covers a walk that was closed or found nothing: the listing is empty and the cursor 0.
    if (listingCursor_ >= listing_.size())
        return false;
    outName = listing_[listingCursor_++];
    return true;
}

void FileDirectAccess::FindClose()
{
    listing_.clear();
    listingCursor_ = 0;
}

bool FileDirectAccess::DeleteFile(const char* name)
{
    if (!contextOpen_ || !name || contextRoot_.empty())
        return false;
    // Only a file of the open context can be deleted: no absolute paths, no other folders.
    if (!IsSafeFolderName(name, false)) {
        LOG_WARN("Failed to delete '%s%s': %s\n", contextRoot_.c_str(), name, "not a file of the open context");
        return false;
    }
    std::string path = contextRoot_ + name;
    std::error_code ec;
    // fs::remove would also delete an empty folder, so folders are turned away first.
    if (fs::is_directory(path, ec)) {
        LOG_WARN("Failed to delete '%s%s': %s\n", contextRoot_.c_str(), name, "is a directory");
        return false;
    }
    if (fs::remove(path, ec))
        return true;
    // Removing a file that is not there returns false without setting an error, hence the ENOENT
    // text as the reason.
    LOG_WARN("Failed to delete '%s%s': %s\n", contextRoot_.c_str(), name,
             ec ? ec.message().c_str() : std::strerror(ENOENT));
    return false;
}

bool FileDirectAccess::Exists(const char* name)
{
    if (!name)
        return false;
    // With the VFS flag set only the callback decides, and an unset one means no; neither the
    // context nor the disk is looked at.
    if (vfs_) {
        const auto& vfsExists = GetFileDirectAccessServices().vfsExists;
        return vfsExists && vfsExists(name);
    }
    std::string path = contextOpen_ ? contextRoot_ + name : std::string(name);
    std::error_code ec;
    // A folder of that name counts as existing too.
    return fs::exists(path, ec) || platform::ResolvePathCaseInsensitive(path).has_value();
}
