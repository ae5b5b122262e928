/*
 * Opens a bank, a single memory image of checksummed blocks, and finds its entries by index, name
 * or type. BankData::Parse checks the header, the tables and their sizes once, then keeps pointers
 * into the image, which the queries rely on without checking the tables again. Bank gets the image
 * from a file source, a caller's buffer or boot data, remembers whether it must free it, and
 * parses it before any search; its searches share one cursor. BinaryArray is separate: it reads
 * nested serialised arrays from a bounded reader whose failure flag stops the whole read.
 */
#include "filesystem/bank.h"
#include "core/log_repeats.h"

#include "filesystem/block_checksum.h"

#include "core/logger.h"
#include "core/unaligned.h"

#include <cstdlib>
#include <cstring>

namespace {

// Header fields by their offset in the file.
constexpr uint32_t kZeroWord = 16;
// These two 16-bit values apply to every entry of a bank without a type table.
constexpr uint32_t kDefaultSubtype = 20;
constexpr uint32_t kDefaultType = 22;
constexpr uint32_t kEntryCount = 40;
constexpr uint32_t kBaseYear = 44;
// From here on the fields hold offsets from the start of the file. For the five blocks, a value
// below 8 means that the block is absent.
constexpr uint32_t kEntryTableOffset = 48;
constexpr uint32_t kTypeTableOffset = 52;
constexpr uint32_t kNamesTreeOffset = 56;
constexpr uint32_t kOrderTableOffset = 60;
constexpr uint32_t kFifthBlockOffset = 64;
constexpr uint32_t kDataOffset = 68;
// A record holds the data offset at 0, the declared size at 4 and the packed date at 8.
constexpr uint32_t kEntryRecordSize = 16;

// ---- names tree ------------------------------------------------------------------------

struct TreeNode {
    bool leaf = false;
    // Points into the payload and has no terminator; use it only together with nameLength and
    // while the image lives.
    const uint8_t* name = nullptr;
    uint32_t nameLength = 0;
    uint32_t childCount = 0;
};

// Reads the node at p; false when its head, child count or name leave the payload.
bool ReadNode(const uint8_t*& p, const uint8_t* end, TreeNode& node)
{
    if (p >= end)
        return false;
    // The sign of the first byte tells the kind of node and its size the name's length: 0x05 is a
    // leaf with a 5-byte name, 0xFB (-5) a directory with a 5-byte name.
    int8_t first = int8_t(*p++);
    int32_t length;
    if (first >= 0) {
        node.leaf = true;
        length = first;
        // 127 announces a second signed byte that is added to it: 127 then 3 gives a length of
        // 130. For directories -128 does the same from 128.
        if (first == 127) {
            if (p >= end)
                return false;
            length = 127 + int8_t(*p++);
        }
        node.childCount = 0;
    } else {
        node.leaf = false;
        length = -int32_t(first);
        if (first == -128) {
            if (p >= end)
                return false;
            length = 128 + int8_t(*p++);
        }
        uint32_t count = 0;
        // The child count comes in groups of 7 bits, lowest first, and the top bit says that more
        // follow: 0x83 0x01 is 3 + 128 = 131. A sixth byte is refused, as its shift would leave
        // the 32 bits.
        for (int shift = 0;; shift += 7) {
            if (p >= end || shift > 28)
                return false;
            uint8_t b = *p++;
            count |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        node.childCount = count;
    }
    // A leaf's second byte can bring the length down to 127 - 128 = -1, so the sign is tested
    // before the unsigned comparison.
    if (length < 0 || uint32_t(end - p) < uint32_t(length))
        return false;
    node.name = p;
    node.nameLength = uint32_t(length);
    p += length;
    return true;
}

// Walks the tree in pre-order. Visitor: Enter(node), Leaf(node) -> true stops, Exit().
// A damaged tree ends the walk where the damage begins.
template <typename Visitor>
void WalkTree(const uint8_t* tree, uint32_t size, Visitor& visitor)
{
    const uint8_t* p = tree;
    const uint8_t* end = tree + size;
    std::vector<uint32_t> remaining; // children still to read per open directory
    for (;;) {
        // A zero byte ends the tree only at the top level. Inside a directory it is an ordinary
        // leaf with an empty name, because there the child count decides where the list ends.
        if (remaining.empty()) {
            if (p >= end || *p == 0)
                return;
        } else if (remaining.back() == 0) {
            // The directory itself was taken off its parent's count when it was read, so closing
            // it only drops its own counter. An empty directory gets Enter and then Exit at once.
            remaining.pop_back();
            visitor.Exit();
            continue;
        } else {
            --remaining.back();
        }
        TreeNode node;
        if (!ReadNode(p, end, node))
            return;
        if (node.leaf) {
            if (visitor.Leaf(node))
                return;
        } else {
            // Every child takes at least one byte: a count beyond the payload is damage.
            if (node.childCount > uint32_t(end - p))
                return;
            visitor.Enter(node);
            remaining.push_back(node.childCount);
        }
    }
}

// Collects the path of the leaf with the number target, counting from 0 in pre-order. The views in
// levels and result point into the names tree, so they last no longer than the image.
struct LeafPathFinder {
    uint32_t target = 0;
    uint32_t leaves = 0;
    bool found = false;
    std::vector<std::string_view> levels;
    std::vector<std::string_view> result;

    static std::string_view Name(const TreeNode& n) { return {reinterpret_cast<const char*>(n.name), n.nameLength}; }
    void Enter(const TreeNode& n) { levels.push_back(Name(n)); }
    void Exit() { levels.pop_back(); }
    bool Leaf(const TreeNode& n)
    {
        if (leaves++ != target)
            return false;
        // The open directories are copied here because the walk stops at this leaf, and together
        // with its name they form the whole path.
        result = levels;
        result.push_back(Name(n));
        found = true;
        return true;
    }
};

// Looks for the first leaf whose full path ends with the query. When it is found, failed holds the
// number of leaves passed before it, which is its own pre-order number and so its place in the
// order table. The query is held by reference and must outlive the walk.
struct LeafMatcher {
    explicit LeafMatcher(const std::string& q) : query(q) {}
    const std::string& query;
    std::string built;
    std::vector<size_t> lengths;
    uint32_t failed = 0;
    bool found = false;

    void Enter(const TreeNode& n)
    {
        // The length before the directory's name is kept, so that Exit can cut the path back
        // without knowing the name.
        lengths.push_back(built.size());
        built.append(reinterpret_cast<const char*>(n.name), n.nameLength).push_back('\\');
    }
    void Exit()
    {
        built.resize(lengths.back());
        lengths.pop_back();
    }
    bool Leaf(const TreeNode& n)
    {
        size_t before = built.size();
        built.append(reinterpret_cast<const char*>(n.name), n.nameLength);
        bool match = query.size() <= built.size();
        for (size_t i = 0; match && i < query.size(); ++i) {
            // Compared from the end backwards, so the query Sound\.wav\engine also fits a stored
            // Data\Sound\.wav\engine.
            uint8_t a = uint8_t(query[query.size() - 1 - i]), b = uint8_t(built[built.size() - 1 - i]);
            // Stored names are compared with bit 5 cleared: case does not matter (nor do
            // the other pairs that differ only in that bit, such as '|' and '\').
            match = (a & 0xDF) == (b & 0xDF);
        }
        built.resize(before);
        if (match) {
            found = true;
            return true;
        }
        ++failed;
        return false;
    }
};

// Sound\engine.wav -> Sound\.wav\engine: the extension is a level above its stem.
std::string ToTreeForm(std::string_view path)
{
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('\\', start);
        std::string_view level = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The first dot divides the level, so a.tar.gz becomes .tar.gz\a. This is done at each
        // level of the path, not just the last, and BuildName joins the two parts again.
        size_t dot = level.find('.');
        if (dot == std::string_view::npos) {
            out.append(level);
        } else {
            out.append(level.substr(dot)).push_back('\\');
            out.append(level.substr(0, dot));
        }
        if (slash == std::string_view::npos)
            break;
        out.push_back('\\');
        start = slash + 1;
    }
    return out;
}

} // namespace

// ---- BankEntry -------------------------------------------------------------------------

BankEntry::BankEntry()
{
    // The room is reserved once; Reset clears the texts but keeps their capacity, so an entry
    // reused for many queries seldom allocates.
    name.reserve(512);
    dateText.reserve(512);
}

void BankEntry::Reset()
{
    // An index of -1 marks an entry that no query has filled. resolveNames is the caller's setting
    // and is deliberately left alone here.
    index = -1;
    type = subtype = 0;
    declaredSize = usableSize = 0;
    data = nullptr;
    name.clear();
    dateText.clear();
}

// ---- BankData --------------------------------------------------------------------------

void BankData::ClearView()
{
    *this = BankData();
}

// A block is the payload size, the checksum and then the payload, 8 bytes of head in all. The size
// is compared with what remains after the head, so no sum can overflow: with 20 bytes left, a size
// of 12 fits and 13 is refused.
int BankData::CheckBlock(const uint8_t* block, const uint8_t* end)
{
    if (!block || block > end || size_t(end - block) < 8)
        return kOutside;
    uint32_t size = LoadU32(block);
    if (size_t(end - block) - 8 < size)
        return kOutside;
    uint32_t computed = BankBlockChecksum(block + 8, size);
    uint32_t stored = LoadU32(block + 4);
    if (computed == stored)
        return kOk;
    LOG_WARN("CRC mismatch! (calculated %x found %x)\n", computed, stored);
    return kBadChecksum;
}

int BankData::Parse(void* image, uint32_t size)
{
    // Cleared first, so a failed parse leaves no pointer into an earlier image.
    ClearView();
    auto* bytes = static_cast<uint8_t*>(image);
    if (!bytes || size < 12 || bytes[9] != 'N' || bytes[10] != 'A' || bytes[11] != 'B')
        return kNotABank;
    const uint8_t* end = bytes + size;
    if (CheckBlock(bytes, end) != kOk)
        return kNotABank;
    // The header's length is checked before its later fields are read, since neither LoadU32 nor
    // HeaderWord checks bounds.
    if (LoadU32(bytes) < kHeaderPayloadSize) {
        LOG_ERROR("Bank header is %u bytes, shorter than %u\n", LoadU32(bytes), kHeaderPayloadSize);
        return kNotABank;
    }
    if (LoadU32(bytes + kZeroWord) != 0)
        return kNotABank;

    struct Section {
        uint32_t field;
        const uint8_t** payload;
        uint32_t* payloadSize;
    } sections[] = {
        {kNamesTreeOffset, &namesTree, &namesTreeSize}, {kEntryTableOffset, &entryTable, &entryTableSize},
        {kTypeTableOffset, &typeTable, &typeTableSize}, {kOrderTableOffset, &orderTable, &orderTableSize},
        {kFifthBlockOffset, &fifthBlock, &fifthBlockSize},
    };
    for (const Section& s : sections) {
        uint32_t offset = LoadU32(bytes + s.field);
        // An absent block is no error: its pointer stays null, and the queries test for that. A
        // block that is present but damaged refuses the whole bank.
        if (offset < 8)
            continue;
        if (offset >= size) {
            ClearView();
            return kOutside;
        }
        int result = CheckBlock(bytes + offset, end);
        if (result != kOk) {
            ClearView();
            return result;
        }
        *s.payload = bytes + offset + 8;
        *s.payloadSize = LoadU32(bytes + offset);
    }

    // The queries index the tables by the entry count: refuse a count that they cannot hold.
    const uint64_t n = LoadU32(bytes + kEntryCount);
    // One byte per value up to 255 entries, two up to 65535, four beyond. This must stay in step
    // with OrderWidth, which reads the table later. The count is held in 64 bits, so the products
    // below cannot wrap.
    const uint64_t orderWidth = n < 256 ? 1 : n < 65536 ? 2 : 4;
    // The entry table needs one record more than there are entries, because GetEntry takes the end
    // of an entry from the next record's offset: 3 entries need 4 * 16 = 64 bytes.
    const char* tooSmall = nullptr;
    if (n > size)
        tooSmall = "image";
    else if (entryTable && (n + 1) * kEntryRecordSize > entryTableSize)
        tooSmall = "entry table";
    else if (typeTable && n * 4 > typeTableSize)
        tooSmall = "type table";
    else if (orderTable && n * orderWidth > orderTableSize)
        tooSmall = "order table";
    if (tooSmall) {
        LOG_ERROR("Bank of %llu entries does not fit its %s\n", static_cast<unsigned long long>(n), tooSmall);
        ClearView();
        return kOutside;
    }

    // Set only after every check has passed: a non-null header is what GetEntry and GetEntryCount
    // take as the sign of a parsed bank.
    header = bytes + 8;
    imageBegin = bytes;
    imageSize = size;
    return kOk;
}

// The offset counts from the start of the file, not from header, which lies 8 bytes further on.
// Call it only on a parsed view.
uint32_t BankData::HeaderWord(uint32_t offsetInFile) const
{
    return LoadU32(imageBegin + offsetInFile);
}

uint32_t BankData::GetEntryCount() const
{
    return header ? HeaderWord(kEntryCount) : 0;
}

uint32_t BankData::OrderWidth() const
{
    uint32_t n = GetEntryCount();
    return n < 256 ? 1 : n < 65536 ? 2 : 4;
}

// Gives the entry index of the k-th leaf of the names tree. It checks nothing: k must be below the
// entry count, for which Parse has made sure the table is large enough, and orderTable must not be
// null.
uint32_t BankData::OrderValue(uint32_t k) const
{
    const uint8_t* p = orderTable + size_t(k) * OrderWidth();
    switch (OrderWidth()) {
    case 1:
        return p[0];
    case 2:
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    default:
        return LoadU32(p);
    }
}

void BankData::BuildName(int32_t index, std::string& out) const
{
    out.clear();
    if (!namesTree || !orderTable)
        return;
    const uint32_t n = GetEntryCount();
    // The table leads from leaf to entry, so the way back is a search: with the values 2, 0, 1,
    // entry 0 is found at k = 1, the second leaf. The search and the walk after it are linear,
    // which makes names costly when all entries are visited.
    uint32_t k = 0;
    while (k < n && OrderValue(k) != uint32_t(index))
        ++k;
    if (k == n)
        return;
    LeafPathFinder finder;
    finder.target = k;
    WalkTree(namesTree, namesTreeSize, finder);
    if (!finder.found)
        return;
    // An extension level (leading dot) joins the level below it: Sound\.wav\engine -> Sound\engine.wav.
    std::string carry;
    // For Sound, .wav, engine the middle level is held back in carry and added to the next one,
    // giving Sound\engine.wav. A last level with a leading dot has nothing below it to join and
    // stays a name of its own.
    for (size_t i = 0; i < finder.result.size(); ++i) {
        std::string level(finder.result[i]);
        level += carry;
        carry.clear();
        if (!level.empty() && level[0] == '.' && i + 1 < finder.result.size()) {
            carry = std::move(level);
            continue;
        }
        if (!out.empty())
            out.push_back('\\');
        out += level;
    }
}

int BankData::GetEntry(int32_t index, BankEntry& entry) const
{
    entry.Reset();
    if (!header)
        return kNotParsed;
    const uint32_t n = GetEntryCount();
    if (index < 0 || uint32_t(index) >= n)
        return kBadIndex;
    // A bank cut off before its data area is refused as a whole, even for entries whose tables are
    // intact.
    if (imageSize < HeaderWord(kDataOffset))
        return kOutside;

    if (entry.resolveNames && namesTree)
        BuildName(index, entry.name);

    if (entryTable) {
        const uint8_t* record = entryTable + size_t(index) * kEntryRecordSize;
        int32_t offset = int32_t(LoadU32(record));
        uint32_t declared = LoadU32(record + 4);
        // The usable size is the smaller of the declared size and the gap to the next record's
        // offset: offset 100, next 160 and declared 80 give 60. For the last entry this reads the
        // extra record that Parse insisted on.
        uint32_t next = LoadU32(record + kEntryRecordSize);
        entry.declaredSize = declared;
        entry.usableSize = declared < next - uint32_t(offset) ? declared : next - uint32_t(offset);
        // Data outside the image gives no bytes; data near its end only those present.
        if (offset >= 0 && uint32_t(offset) <= imageSize) {
            entry.data = imageBegin + offset;
            uint32_t present = imageSize - uint32_t(offset);
            if (entry.usableSize > present)
                entry.usableSize = present;
        } else {
            entry.usableSize = 0;
        }
        // Packed from the low bits up: 6 bits of seconds, 6 of minutes, 5 of hours, 5 of day, 4 of
        // month and 6 of years since the header's base year. A base of 2000 with 5 in the top bits
        // is 2005.
        uint32_t date = LoadU32(record + 8);
        entry.second = int32_t(date & 0x3F);
        entry.minute = int32_t((date >> 6) & 0x3F);
        entry.hour = int32_t((date >> 12) & 0x1F);
        entry.day = int32_t((date >> 17) & 0x1F);
        entry.month = int32_t((date >> 22) & 0x0F);
        entry.year = int32_t(HeaderWord(kBaseYear) + (date >> 26));
        FormatDate(entry);
    }
    // Each 4-byte record has the subtype first and the type second, both signed.
    if (typeTable) {
        entry.subtype = LoadI16(typeTable + size_t(index) * 4);
        entry.type = LoadI16(typeTable + size_t(index) * 4 + 2);
    } else {
        entry.subtype = LoadI16(imageBegin + kDefaultSubtype);
        entry.type = LoadI16(imageBegin + kDefaultType);
    }
    // Written last, so an index other than -1 means that the query succeeded.
    entry.index = index;
    return kOk;
}

int32_t BankData::FindIndexByName(const char* path) const
{
    if (!namesTree || !path)
        return -1;
    // The stored tree keeps extensions above stems, so the path is brought into that form before
    // it is compared.
    std::string query = ToTreeForm(path);
    LeafMatcher matcher(query);
    WalkTree(namesTree, namesTreeSize, matcher);
    // The tree may hold more leaves than the bank has entries, so the leaf number is checked
    // before it indexes the order table. A match on the second leaf means failed = 1, and the
    // value at 1 is the entry's index.
    if (!matcher.found || !orderTable || matcher.failed >= GetEntryCount())
        return -1;
    return int32_t(OrderValue(matcher.failed));
}

int BankData::GetEntryByName(const char* path, BankEntry& entry) const
{
    // An unknown name arrives as -1, which GetEntry refuses after resetting the entry.
    return GetEntry(FindIndexByName(path), entry);
}

// Written in place: every entry query formats its date, and the text's room is reserved,
// where a chain of number strings allocated a dozen temporaries per entry. Its digit loops
// hold nothing worth a hint to the fuzzer, and are left out of the coverage instrumentation.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void BankData::FormatDate(BankEntry& entry)
{
    // Six numbers of at most 11 characters (a sign and ten digits) and five separators. The text
    // is assigned by length, so no room for a terminator is needed.
    char text[6 * 11 + 5];
    char* at = text;
    // The order of the text, without padding: 7/3/2005 14:5:9.
    const int32_t fields[6] = {entry.day, entry.month, entry.year, entry.hour, entry.minute, entry.second};
    for (int32_t i = 0; i < 6; ++i) {
        if (i > 0)
            *at++ = i == 3 ? ' ' : i < 3 ? '/' : ':';
        // As std::to_string writes it: the sign, then the digits.
        uint32_t magnitude = fields[i] < 0 ? 0u - uint32_t(fields[i]) : uint32_t(fields[i]);
        if (fields[i] < 0)
            *at++ = '-';
        char digits[10];
        int32_t n = 0;
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        // The digits were produced lowest first, so they are written out backwards.
        while (n > 0)
            *at++ = digits[--n];
    }
    entry.dateText.assign(text, size_t(at - text));
}

// ---- Bank ------------------------------------------------------------------------------

Bank::Bank()
{
    // The searches by type compare no names, so the cursor spares itself the tree walk for each
    // entry.
    cursor_.resolveNames = false;
}

Bank::~Bank()
{
    CancelPendingLoad();
    ReleaseImage();
}

void Bank::loadContent()
{
    // Every bank of a class without content of its own comes here: told once.
    static LogCauseSet reported;
    if (reported.First(0))
        LOG_WARN("loadContent() is unimplemented\n");
}

void Bank::ReleaseImage()
{
    // Only an image that the bank owns is freed; a caller's buffer or boot data is merely
    // forgotten. An owned image has to come from malloc.
    if (image_ && !external_)
        std::free(image_);
    image_ = nullptr;
    imageSize_ = 0;
    external_ = false;
}

bool Bank::Load(BankFileSource* files, const char* path, void* buffer, uint32_t capacity, bool async)
{
    if (loaded_)
        return true;
    // A bank without a name has no file: an empty path would open the working folder.
    if (!files || !path || !*path)
        return false;
    // A failed earlier load may still hold its image, or still be reading into it.
    CancelPendingLoad();
    ReleaseImage();
    // Without a buffer the source supplies the memory through image_, and external_ stays false so
    // that ReleaseImage frees it.
    image_ = static_cast<uint8_t*>(buffer);
    external_ = buffer != nullptr;
    void** image = reinterpret_cast<void**>(&image_);
    if (async) {
        // The source gets the addresses of image_ and imageSize_, so the bank must stay where it
        // is until the read completes or is cancelled. Returning true here means only that the
        // read has started; loaded_ follows once OnLoadComplete has parsed the image.
        if (!files->LoadBankAsync(path, image, &imageSize_, this, &Bank::OnLoadComplete, capacity))
            return false;
        pendingSource_ = files;
        return true;
    }
    if (!files->LoadInto(path, image, &imageSize_, capacity))
        return false;
    Parse();
    return loaded_;
}

void Bank::CancelPendingLoad()
{
    // A read still under way would write into the image about to be freed.
    if (BankFileSource* source = pendingSource_) {
        // Cleared before the call, so that anything which comes back into the bank during the
        // cancel finds no read pending.
        pendingSource_ = nullptr;
        source->CancelPending(this);
    }
}

void Bank::OnLoadComplete(Bank* bank, int32_t status, int32_t success)
{
    // A finished read is no longer pending, whether it succeeded or not; only a successful one is
    // parsed. Any other status is ignored.
    if (bank && status == kLoadDone)
        bank->pendingSource_ = nullptr;
    if (bank && status == kLoadDone && success)
        bank->Parse();
}

bool Bank::LoadSync(BankFileSource* files, const char* path)
{
    if (!files || !path || !*path)
        return false;
    // Unlike Load, this replaces a bank that is already loaded. It only fetches the image: loaded_
    // stays false and the searches find nothing until Parse is called.
    Unload();
    void* image = nullptr;
    uint32_t size = 0;
    if (!files->LoadFile(path, &image, &size)) {
        LOG_WARN("Failed to load bank '%s'\n", path);
        return false;
    }
    image_ = static_cast<uint8_t*>(image);
    imageSize_ = size;
    external_ = false;
    return true;
}

bool Bank::LoadWithBootDatas(BankFileSource* files, BankBootSource* boot, const char* path, bool searchInBootFirst)
{
    if (loaded_)
        return true;
    if (!path || !*path)
        return false;
    CancelPendingLoad();
    ReleaseImage();
    auto fromBoot = [&]() {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!boot || !boot->Find(path, &data, &size))
            return false;
        image_ = data;
        imageSize_ = size;
        // Boot data stays with its source, so it must outlive the bank's use of it and is never
        // freed here.
        external_ = true;
        return true;
    };
    auto fromFiles = [&]() {
        image_ = nullptr;
        external_ = false;
        if (files && files->LoadInto(path, reinterpret_cast<void**>(&image_), &imageSize_, 0))
            return true;
        image_ = nullptr;
        imageSize_ = 0;
        return false;
    };
    // The second source is asked only when the first finds nothing. An image that is found but
    // fails to parse is not replaced by the other source's.
    bool found = searchInBootFirst ? (fromBoot() || fromFiles()) : (fromFiles() || fromBoot());
    if (!found)
        return false;
    Parse();
    return loaded_;
}

void Bank::Parse()
{
    if (loaded_) {
        LOG_WARN("Bank is already loaded!\n");
        return;
    }
    // Assumed failed until the view has accepted the image, so each early return below leaves the
    // flag right.
    parseFailed_ = true;
    if (!image_) {
        LOG_WARN("Tried to load empty bank!\n");
        return;
    }
    if (view_.Parse(image_, imageSize_) != BankData::kOk)
        return;
    parseFailed_ = false;
    // Set before loadContent, because FindFirst and FindNext return nothing while the bank is not
    // loaded.
    loaded_ = true;
    loadContent();
}

// The view points into the image, so both go together. Data pointers handed out by the searches
// end here as well when the bank owns the image.
void Bank::Unload()
{
    CancelPendingLoad();
    ReleaseImage();
    loaded_ = false;
    view_.ClearView();
}

uint8_t* Bank::ScanFrom(int32_t index, int32_t type, int32_t subtype, uint32_t* outSize)
{
    for (;; ++index) {
        // The refusal of an index at the entry count is what ends the scan. outSize is then left
        // untouched, so callers should look at the returned pointer first.
        if (view_.GetEntry(index, cursor_) != BankData::kOk)
            return nullptr;
        if (cursor_.type == type && cursor_.subtype == subtype)
            break;
    }
    // The size reported is the declared one, not the usable one cut at the next record; it is
    // limited only by the end of the image. A match whose data lies outside the image returns null
    // with a size of 0.
    if (outSize)
        *outSize = cursor_.data ? cursor_.declaredSize : 0;
    // Never more bytes than the image holds after the data.
    if (outSize && cursor_.data && *outSize > uint32_t(view_.imageBegin + view_.imageSize - cursor_.data))
        *outSize = uint32_t(view_.imageBegin + view_.imageSize - cursor_.data);
    return cursor_.data;
}

uint8_t* Bank::FindFirst(int32_t type, int32_t subtype, uint32_t* outSize)
{
    if (!loaded_)
        return nullptr;
    cursor_.resolveNames = false;
    return ScanFrom(0, type, subtype, outSize);
}

uint8_t* Bank::FindNext(int32_t type, int32_t subtype, uint32_t* outSize)
{
    if (!loaded_)
        return nullptr;
    // Goes on from the shared cursor, so two searches cannot be interleaved. A scan that ran out
    // has reset the index to -1, and the next call begins again at entry 0.
    return ScanFrom(cursor_.index + 1, type, subtype, outSize);
}

uint32_t Bank::GetNthSize(int32_t type, int32_t subtype, int32_t n) const
{
    if (!loaded_)
        return 0;
    // An entry of its own keeps a running FindFirst and FindNext sequence undisturbed.
    BankEntry entry;
    entry.resolveNames = false;
    const uint32_t count = view_.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk)
            return 0;
        if (entry.type != type || entry.subtype != subtype)
            continue;
        // n counts from 0 over the matching entries alone: with n = 1 the first match lowers it to
        // 0 and the second is measured.
        if (n-- == 0) {
            uint32_t present = entry.data ? uint32_t(view_.imageBegin + view_.imageSize - entry.data) : 0;
            return entry.declaredSize < present ? entry.declaredSize : present;
        }
    }
    return 0;
}

// ---- BinaryArray -----------------------------------------------------------------------

BinaryArrayReader::BinaryArrayReader(const void* data, size_t size)
    : position(static_cast<const uint8_t*>(data)), begin(position), end(position + size)
{
}

BinaryArray::~BinaryArray() = default;

void* BinaryArray::FindByKey(uint64_t key) const
{
    // A key of 0 is never looked up. The slot table exists only after a complete read of at least
    // one element.
    if (!key || !slots)
        return nullptr;
    for (size_t i = 0; i < elements.size(); ++i) {
        uint64_t slotKey;
        // Slot i belongs to element i. The key is copied out bytewise, because the table need not
        // be aligned in memory.
        std::memcpy(&slotKey, slots + 8 * i, 8);
        if (slotKey == key)
            return elements[i];
    }
    return nullptr;
}

uint32_t BinaryArray::GetCount() const
{
    // This is the count stored in the data, so the bytes must still be there; after a refused read
    // it can exceed the number of elements.
    return table ? LoadU32(table) : 0;
}

bool BinaryArray::Read(BinaryArrayReader& reader, void* context)
{
    const uint8_t* o = reader.position;
    // The flag is set on the reader, not the array, so a refusal deep inside also stops the arrays
    // around it.
    auto refuse = [&](const char* why) {
        LOG_ERROR("Serialised array refused: %s\n", why);
        reader.failed = true;
        return false;
    };
    if (reader.failed)
        return false;
    if (reader.depth >= BinaryArrayReader::kMaxDepth)
        return refuse("nested deeper than 16 levels");
    if (!o || o < reader.begin || o > reader.end || size_t(reader.end - o) < 12)
        return refuse("object head outside its bytes");
    const uint32_t total = LoadU32(o + 4);
    const uint32_t n = LoadU32(o + 8);
    const size_t available = size_t(reader.end - o);
    if (total > available)
        return refuse("object larger than its bytes");
    const uint8_t* objectEnd = o + total;
    const uint8_t* offsets = o + 12;
    // There are n + 1 offsets, the last marking the end of the last element: 2 elements need 12
    // bytes of offsets and thus a total of at least 24. The check also bounds n before memory is
    // reserved for it.
    if (total < 12 || (uint64_t(n) + 1) * 4 > total - 12)
        return refuse("offset table larger than the object");

    reader.stack[reader.depth++] = o;
    table = o + 8;
    slots = nullptr;
    elements.clear();
    elements.reserve(n);
    reader.position = offsets + 4 * (size_t(n) + 1);
    bool ok = true;
    // Element offsets count from the start of the offset table, 12 bytes into the object, and so
    // does this limit.
    const size_t span = size_t(objectEnd - offsets);
    for (uint32_t j = 0; j < n && ok; ++j) {
        // Every element starts where the table says and ends where the next one starts.
        const uint32_t start = LoadU32(offsets + 4 * size_t(j));
        const uint32_t next = LoadU32(offsets + 4 * (size_t(j) + 1));
        if (start > span || next > span) {
            ok = refuse("element offset outside the object");
            break;
        }
        reader.position = offsets + start;
        // An offset that runs backwards gives the element no bytes at all instead of a negative
        // length.
        reader.elementEnd = offsets + (next < start ? start : next);
        void* element = ReadElement(reader, context);
        reader.elementEnd = nullptr;
        // Added even when the read has just failed, so elements keeps whatever ReadElement
        // returned.
        elements.push_back(element);
        if (reader.failed)
            ok = false;
        else
            reader.position = offsets + next;
    }
    if (ok && n > 0) {
        size_t at = size_t(reader.position - reader.begin);
        // The slot table starts at the next multiple of 8 counted from the reader's first byte:
        // position 45 becomes 48.
        at = (at + 7) & ~size_t(7);
        // The start is compared first, since the subtraction after it would wrap if the start lay
        // beyond the object's end.
        if (at > size_t(objectEnd - reader.begin) || uint64_t(n) * 8 > size_t(objectEnd - reader.begin) - at) {
            ok = refuse("slot table outside the object");
        } else {
            slots = reader.begin + at;
            reader.position = slots + size_t(n) * 8;
        }
    }
    // Reached on success and on refusal of an element or the slot table, so the depth always
    // balances the push above. The reader then stands at the object's end, whatever the elements
    // consumed.
    reader.depth--;
    reader.position = objectEnd;
    return ok;
}
