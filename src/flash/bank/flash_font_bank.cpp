/*
 * Loads a bank of font materials and their bitmaps and keeps one texture binding per material,
 * keyed by the hashcode its entry name spells. Load reads the whole file into memory, loads the
 * bitmaps in a first pass and the materials in a second, and movie banks then bind the results to
 * their movies. The loaded files rest on that memory, so Unload releases them before freeing it.
 */
#include "flash/bank/flash_font_bank.h"

#include "filesystem/bank.h"
#include "filesystem/gs_file.h"
#include "flash/bank/flash_bank_services.h"

#include <cstdlib>
#include <cstring>

// Made by the first Load that reads a file, reused by later ones and deleted in the destructor.
struct FlashFontBank::Parsed {
    BankData view;
};

namespace {

// Any other character counts as 0, so "4G" reads as 0x40.
int FontBankHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The hashcode an entry name spells: the part after the last backslash and before the last
// dot, pairs of hexadecimal digits, at most 32 bytes.
void FontBankHashcode(const std::string& name, uint8_t out[32])
{
    std::memset(out, 0, 32);
    const size_t slash = name.rfind('\\');
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    size_t end = name.rfind('.');
    // A last dot before the last backslash belongs to a folder name, so the whole remainder is
    // used.
    if (end == std::string::npos || end < begin)
        end = name.size();
    size_t n = 0;
    // "0A1F.2dm" gives the bytes 0A and 1F, then 30 zeros from the memset. An odd last digit is
    // dropped: "ABC" gives only AB.
    for (size_t i = begin; i + 1 < end && n < 32; i += 2)
        out[n++] = uint8_t(FontBankHexDigit(name[i]) << 4 | FontBankHexDigit(name[i + 1]));
}

} // namespace

FlashFontBank::FlashFontBank() = default;

FlashFontBank::~FlashFontBank()
{
    Unload();
    delete parsed_;
}

void FlashFontBank::SetPaths(const char* folder, const char* file)
{
    folder_ = folder ? folder : "";
    file_ = file ? file : "";
}

// The collection is the caller's: it is neither created nor destroyed here.
void FlashFontBank::SetServices(GSFile* files, FlashBankServices* services, void* collection)
{
    files_ = files;
    services_ = services;
    collection_ = collection;
}

int32_t FlashFontBank::Load(bool async)
{
    if (loaded_)
        return kLoaded;
    if (async)
        return kRefused;
    // A bank nobody named is not there: an empty path would open the working folder.
    if (file_.empty())
        return kMissing;
    GSFile* files = files_ ? files_ : gpFile;
    FlashBankServices* services = services_ ? services_ : FlashBankServicesInstance();
    const std::string path = folder_ + file_;
    void* data = nullptr;
    uint32_t size = 0;
    if (!files || !files->LoadFile(path.c_str(), &data, &size)) {
        std::free(data);
        return files && files->Exists(path.c_str()) ? kUnreadable : kMissing;
    }
    if (!parsed_)
        parsed_ = new Parsed;
    // Missing services refuse the bank even when it parses. The view is cleared before the bytes
    // it was parsed from are freed.
    if (parsed_->view.Parse(data, size) != BankData::kOk || !services) {
        parsed_->view.ClearView();
        std::free(data);
        return kRefused;
    }
    data_ = static_cast<uint8_t*>(data);
    size_ = size;
    const uint32_t count = parsed_->view.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        BankEntry entry;
        if (parsed_->view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.type != 3 || !entry.data)
            continue;
        // Bitmaps load at once, but materials are only noted, because a material entry may come
        // before the bitmap it needs.
        if (entry.subtype == 2) {
            if (void* bitmap = services->LoadBitmap(entry.data, entry.usableSize)) {
                services->AddBitmapFile(collection_, bitmap);
                bitmaps_.push_back(bitmap);
            }
        } else if (entry.subtype == 1) {
            FlashTextureBinding binding;
            FontBankHashcode(entry.name, binding.hashcode);
            bindings_.push_back(binding);
            materialImages_.push_back({entry.data, entry.usableSize});
        }
    }
    for (size_t i = 0; i < materialImages_.size(); ++i) {
        void* materials = services->LoadMaterials(materialImages_[i].first, materialImages_[i].second);
        // A failed load is stored as null too, so index i stays the same material in
        // materialFiles_, materialImages_ and bindings_.
        materialFiles_.push_back(materials);
        if (!materials)
            continue;
        services->AddMaterialFile(collection_, materials);
        if (void* material = services->Material(materials, 0)) {
            bindings_[i].material = material;
            services->SetMaterialType(material, 42);
        }
    }
    loaded_ = true;
    return kLoaded;
}

// Materials go before the bitmaps they link to, and the file's bytes go last. The paths are
// cleared as well, so a new Load without SetPaths returns kMissing.
void FlashFontBank::Unload()
{
    FlashBankServices* services = services_ ? services_ : FlashBankServicesInstance();
    if (loaded_ && services) {
        for (void* materials : materialFiles_) {
            if (!materials)
                continue;
            services->RemoveMaterialFile(collection_, materials);
            services->UnloadMaterials(materials);
        }
        for (void* bitmap : bitmaps_) {
            services->RemoveBitmapFile(collection_, bitmap);
            services->UnloadBitmap(bitmap);
        }
    }
    materialFiles_.clear();
    materialImages_.clear();
    bitmaps_.clear();
    bindings_.clear();
    if (parsed_)
        parsed_->view.ClearView();
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    folder_.clear();
    file_.clear();
    loaded_ = false;
}

// The index counts bank entries of every type. The pointer leads into the loaded file and ends
// with Unload; on failure size is left untouched.
uint8_t* FlashFontBank::GetEntryData(int32_t index, uint32_t* size) const
{
    if (!loaded_ || !parsed_)
        return nullptr;
    BankEntry entry;
    if (parsed_->view.GetEntry(index, entry) != BankData::kOk)
        return nullptr;
    if (size)
        *size = entry.usableSize;
    return entry.data;
}
