#pragma once
// BNK banks: the parsed view of a bank image (BankData), the entry descriptor that the
// queries fill (BankEntry), the Bank base class that owns one loaded image, and the
// reader of the serialised object arrays that bank resources hold (BinaryArray).
//
// Layout (little-endian): every section is a block of u32 payload size, u32 bank checksum,
// payload. The header block sits at offset 0; its payload (at least 64 bytes) holds the tag,
// the defaults, the entry count and the section offsets. Every count, offset and length read
// from an image is checked against the bytes that are present before it is used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BankEntry {
    int32_t type = 0;
    int32_t subtype = 0;
    uint32_t declaredSize = 0;
    // Smaller of the declared size, the distance to the next entry and the bytes left in the image.
    uint32_t usableSize = 0;
    uint8_t* data = nullptr;
    int32_t index = -1;
    bool resolveNames = true;
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string name;     // Sound\engine.wav
    std::string dateText; // 5/11/2006 14:3:7

    BankEntry();
    void Reset();
};

class BankData {
public:
    // Result codes of Parse, CheckBlock and GetEntry.
    enum : int {
        kOk = 0,
        kNotParsed = 1,
        kOutside = 2,
        kBadChecksum = 3,
        kNotABank = 5,
        kBadIndex = 6,
    };
    static constexpr uint32_t kHeaderPayloadSize = 64;

    uint8_t* imageBegin = nullptr;
    uint32_t imageSize = 0;
    const uint8_t* header = nullptr;
    const uint8_t* namesTree = nullptr;
    const uint8_t* entryTable = nullptr;
    const uint8_t* typeTable = nullptr;
    const uint8_t* orderTable = nullptr;
    const uint8_t* fifthBlock = nullptr;
    // Payload sizes of the sections above (0 when absent).
    uint32_t namesTreeSize = 0, entryTableSize = 0, typeTableSize = 0, orderTableSize = 0, fifthBlockSize = 0;

    void ClearView();
    // 0 when the block at block lies inside [block, end) with a matching checksum, 2 when it
    // does not fit, 3 (logged) when its checksum differs.
    static int CheckBlock(const uint8_t* block, const uint8_t* end);
    int Parse(void* image, uint32_t size);
    uint32_t GetEntryCount() const;

    int GetEntry(int32_t index, BankEntry& entry) const;
    int32_t FindIndexByName(const char* path) const;
    int GetEntryByName(const char* path, BankEntry& entry) const;
    static void FormatDate(BankEntry& entry);

private:
    uint32_t HeaderWord(uint32_t offsetInFile) const;
    uint32_t OrderWidth() const;
    uint32_t OrderValue(uint32_t k) const;
    void BuildName(int32_t index, std::string& out) const;
};

class Bank;
using BankLoadCallback = void (*)(Bank* bank, int32_t status, int32_t success);

// The file-service reads that a bank loads through. The file service implements it; tests
// use a fake. Images it allocates are blocks of the C heap (malloc family), holding the
// file followed by a zero byte.
class BankFileSource {
public:
    virtual ~BankFileSource() = default;
    // Reads the whole file into *image (allocated when *image is null) and stores its size.
    virtual bool LoadInto(const char* path, void** image, uint32_t* size, uint32_t capacity) = 0;
    // Queues an asynchronous read; callback runs on the main thread when it is done.
    virtual bool LoadBankAsync(const char* path, void** image, uint32_t* size, Bank* bank, BankLoadCallback callback,
                               uint32_t capacity) = 0;
    // Reads the whole file into a new block.
    virtual bool LoadFile(const char* path, void** image, uint32_t* size) = 0;
    // Drops the queued request of bank, and waits for its read when it is under way, so
    // that the bank's image can be freed.
    virtual void CancelPending(const Bank* bank) {}
    // Completes every queued request (their callbacks run before it returns).
    virtual void WaitAllLoads() {}
    // Starts the read of the first queued request when none is under way, so that it runs
    // while the caller goes on; its callback still comes with the source's next step.
    virtual void StartQueuedLoad() {}
};

// The boot data bank as a source of files (the image it answers is not owned by the caller).
class BankBootSource {
public:
    virtual ~BankBootSource() = default;
    virtual bool Find(const char* path, uint8_t** data, uint32_t* size) = 0;
};

class Bank {
public:
    static constexpr int32_t kLoadDone = 4;

    Bank();
    // Frees an image that the bank owns; an external image stays with its owner.
    virtual ~Bank();
    Bank(const Bank&) = delete;
    Bank& operator=(const Bank&) = delete;

    // Called once the image parsed; derived classes pick their resources here.
    virtual void loadContent();

    // Synchronous: true only when the bank is loaded and parsed. Asynchronous: true when the
    // file service accepted the request (the bank parses when it completes).
    bool Load(BankFileSource* files, const char* path, void* buffer = nullptr, uint32_t capacity = 0,
              bool async = false);
    // Reads the whole file into a block the bank owns; does not parse.
    bool LoadSync(BankFileSource* files, const char* path);
    // Takes the file from the boot bank or the file service, in the order searchInBootFirst
    // gives; true only when it was found and parsed.
    bool LoadWithBootDatas(BankFileSource* files, BankBootSource* boot, const char* path, bool searchInBootFirst);
    void Parse();
    void Unload();

    uint8_t* FindFirst(int32_t type, int32_t subtype, uint32_t* outSize = nullptr);
    uint8_t* FindNext(int32_t type, int32_t subtype, uint32_t* outSize = nullptr);
    uint32_t GetNthSize(int32_t type, int32_t subtype, int32_t n) const;

    static void OnLoadComplete(Bank* bank, int32_t status, int32_t success);

    bool IsLoaded() const { return loaded_; }
    bool ParseFailed() const { return parseFailed_; }
    bool IsExternal() const { return external_; }
    // An asynchronous read was accepted and has not completed yet.
    bool IsLoadPending() const { return pendingSource_ != nullptr; }
    const BankData& View() const { return view_; }
    uint8_t* Image() const { return image_; }
    uint32_t ImageSize() const { return imageSize_; }

protected:
    BankData view_;
    BankEntry cursor_;
    uint8_t* image_ = nullptr;
    uint32_t imageSize_ = 0;
    bool loaded_ = false;
    bool parseFailed_ = false;
    bool external_ = false;
    bool derivedFlag_ = false;
    // The source of an asynchronous load that has not completed yet.
    BankFileSource* pendingSource_ = nullptr;

private:
    uint8_t* ScanFrom(int32_t index, int32_t type, int32_t subtype, uint32_t* outSize);
    void ReleaseImage();
    void CancelPendingLoad();
};

// Reader state of BinaryArray::Read: the position inside [begin, end) and the starts of
// the objects being read (at most 16 levels).
struct BinaryArrayReader {
    static constexpr int32_t kMaxDepth = 16;

    const uint8_t* position = nullptr;
    const uint8_t* stack[kMaxDepth] = {};
    int32_t depth = 0;
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    // While an element reader runs: the end of its element (where the next one starts), so
    // that it reads nothing beyond it.
    const uint8_t* elementEnd = nullptr;
    bool failed = false; // set by a refused object; sticks for the rest of the read

    BinaryArrayReader() = default;
    BinaryArrayReader(const void* data, size_t size);
    size_t Remaining() const { return position && position <= end ? size_t(end - position) : 0; }
    // The bytes of the current element left after the position.
    size_t ElementRemaining() const
    {
        return position && elementEnd && position <= elementEnd ? size_t(elementEnd - position) : 0;
    }
};

// Counted array of serialised objects:
//   O: u32 (not read), u32 total size from O, u32 count n, n + 1 u32 offsets from O + 12,
//   the elements, then at the next multiple of 8 a table of n 8-byte slots.
class BinaryArray {
public:
    virtual ~BinaryArray();
    // Reads one element at reader.position (its end in reader.elementEnd); the answer is
    // appended to elements.
    virtual void* ReadElement(BinaryArrayReader& reader, void* context) = 0;

    // False (logged) when the object does not fit its bytes, an offset leaves it or the
    // nesting is deeper than 16; elements read before the failure stay in elements.
    bool Read(BinaryArrayReader& reader, void* context);

    // The element of that key: a zero key finds nothing; otherwise the first equal key.
    void* FindByKey(uint64_t key) const;
    // The number of elements the count word announces (0 before reading).
    uint32_t GetCount() const;

    const uint8_t* table = nullptr; // the count word
    const uint8_t* slots = nullptr;
    std::vector<void*> elements;
};
