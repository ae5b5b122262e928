#pragma once
// The common frame of the retail render files (2DB bitmaps, 2DM materials, 3DD scenes, 3DG
// geometry): one little-endian memory image made of a 16-byte file header and a tree of
// sections with 16-byte headers, used in place. RenderFile binds such an image, relocates the
// 32-bit pointer fields that its top-level "REAL" sections list into pointer-register handles,
// walks the section tree calling the derived class's handler, and undoes all of it on unload.
//
// Render files come from retail data and from mod packs, so the frame is checked against the
// bytes present before anything is read through it: sections lie inside their parents, every
// "REAL" field and its target lie inside the image, and the nesting depth is bounded.

#include <cstddef>
#include <cstdint>

constexpr uint32_t MakeRenderTag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kRenderTagReal = MakeRenderTag('R', 'E', 'A', 'L');
// Every section header and body of the runtime layout starts on this boundary.
constexpr uint32_t kSectionAlign = 16;
constexpr uint32_t kRenderFileHeaderSize = 16;
constexpr uint32_t kSectionHeaderSize = 16;
// Deepest nesting a file may use below its top-level sections (the retail files use 3).
constexpr uint32_t kMaxSectionDepth = 16;

// File header flags.
constexpr uint32_t kRenderFileBound = 0x1;          // relocated
constexpr uint32_t kRenderFileRuntime = 0x80000000; // runtime layout, 64-bit pointers

struct RenderFileHeader {
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t flags;
    uint32_t size; // end of the last top-level section
    uint32_t magic;
};
static_assert(sizeof(RenderFileHeader) == 16, "the file header is 16 bytes");

struct RenderSection {
    uint32_t tag;
    uint16_t value0;
    uint16_t value1;
    uint32_t size;        // header, body and children
    uint32_t childOffset; // 16 + body size; no children when not below size

    uint8_t* Body() { return reinterpret_cast<uint8_t*>(this) + kSectionHeaderSize; }
    const uint8_t* Body() const { return reinterpret_cast<const uint8_t*>(this) + kSectionHeaderSize; }
    uint32_t BodySize() const { return (childOffset < size ? childOffset : size) - kSectionHeaderSize; }
    bool HasChildren() const { return childOffset < size; }
    RenderSection* FirstChild() { return size - childOffset >= kSectionHeaderSize && HasChildren() ? At(childOffset) : nullptr; }
    // The section that follows this one inside a parent ending at `end`, or null. A tail
    // shorter than a section header is padding.
    RenderSection* Next(const uint8_t* end)
    {
        uint8_t* next = reinterpret_cast<uint8_t*>(this) + size;
        return end - next >= ptrdiff_t(kSectionHeaderSize) ? reinterpret_cast<RenderSection*>(next) : nullptr;
    }
    uint8_t* End() { return reinterpret_cast<uint8_t*>(this) + size; }

private:
    RenderSection* At(uint32_t offset) { return reinterpret_cast<RenderSection*>(reinterpret_cast<uint8_t*>(this) + offset); }
};
static_assert(sizeof(RenderSection) == 16, "the section header is 16 bytes");

// Checks the frame of an image of `size` bytes: the header fits and its size lies inside the
// image (a tail of a level shorter than a section header is padding); every section (top level
// and nested, at most kMaxSectionDepth deep) is at least 16 bytes, lies inside its parent and
// has a child offset of at least 16; every non-zero "REAL" entry names a 4-byte field inside
// the image behind the file header, outside every section header and "REAL" list and apart
// from every other entry's field, whose signed offset lies inside the image. Logs the first
// fault (`what` names the file kind) and answers false.
bool CheckRenderFileFrame(const void* image, size_t size, const char* what);

class RenderFile {
public:
    RenderFile() = default;
    RenderFile(const RenderFile&) = delete;
    RenderFile& operator=(const RenderFile&) = delete;
    // Does not unload: owners unload before they free the image.
    virtual ~RenderFile();

    // Walks the sections calling OnSectionUnload, releases the relocation and forgets the image.
    virtual void Unload();
    // Handler of one section during relocation; false stops the walk of its level.
    virtual bool OnSection(RenderSection* section);
    virtual void OnSectionUnload(RenderSection* section);

    // Remembers an image of `size` bytes and its first section once its frame passed
    // CheckRenderFileFrame; false (logged) leaves the object unbound.
    bool Bind(void* image, size_t size, const char* what);
    // Binds the block an upgrader made in place of the native image and keeps it in `owned`;
    // a block that does not bind is freed again (false, logged).
    bool BindUpgraded(uint8_t*& owned, uint8_t* block, size_t size, const char* what);
    // Registers the "REAL" fields and walks the sections with OnSection; sets flag bit 0 on
    // success. On failure every handle it registered is released again.
    bool Relocate();
    // The walk and relocation release of Unload, leaving the image bound.
    void ReleaseSections();
    // Forgets the image without walking anything.
    void Unbind();

    RenderFileHeader* GetHeader() const { return header; }
    RenderSection* GetFirstSection() const { return firstSection; }
    size_t GetImageSize() const { return imageSize; }
    bool IsBound() const { return header != nullptr; }
    uint8_t* GetImage() const { return reinterpret_cast<uint8_t*>(header); }
    uint8_t* GetSectionsEnd() const { return GetImage() + header->size; }
    // The first top-level section, null when there is none.
    RenderSection* TopLevelBegin() const
    {
        return header && header->size - kRenderFileHeaderSize >= kSectionHeaderSize ? firstSection : nullptr;
    }

private:
    void WalkChildren(RenderSection* parent);
    void UnloadTree(RenderSection* section);
    void FreeHandles();

    RenderFileHeader* header = nullptr;
    RenderSection* firstSection = nullptr;
    size_t imageSize = 0;
};
