/*
 * Validates an in-place render image, turns the offsets its "REAL" sections list into
 * pointer-register handles, and takes them back. The frame check walks the section tree and
 * collects headers and listed fields, then tests the fields against them. Bind accepts an image
 * only after that check, and the relocation and the walks read sizes and offsets without testing
 * them again. The order is Bind, Relocate, then Unload while the image memory still exists. The
 * bound flag lives in the image's own header and tells the release whether there are handles to
 * free.
 */
#include "render/render_file.h"

#include "core/logger.h"
#include "core/unaligned.h"
#include "render/render_file_upgrade.h"
#include "x86_pointer_emulation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Works in two steps over one image: CheckLevel fills the lists, then CheckRealFields judges them,
// so the second needs a finished walk. Neither writes to the image.
struct RenderFrameChecker {
    const uint8_t* image;
    size_t imageSize;
    const char* what;
    std::vector<uint32_t> realFields;
    // Section header offsets, in walk order: relocation must not rewrite what the walk reads.
    std::vector<uint32_t> headers;
    // Byte ranges of the "REAL" lists: relocating must not rewrite an entry before it is read.
    std::vector<std::pair<uint32_t, uint32_t>> realRanges;

    // The sections from `begin` to `end` (image offsets), back to back.
    bool CheckLevel(uint32_t begin, uint32_t end, uint32_t depth, bool topLevel)
    {
        if (depth > kMaxSectionDepth) {
            LOG_ERROR("%s: sections nest deeper than %u levels\n", what, kMaxSectionDepth);
            return false;
        }
        for (uint32_t at = begin; at < end;) {
            // Tested before alignment, so a last section of odd size passes when fewer than 16
            // bytes follow it.
            if (end - at < kSectionHeaderSize)
                break; // padding
            if (at % 4) {
                LOG_ERROR("%s: section at 0x%x is not 4-byte aligned\n", what, at);
                return false;
            }
            const uint32_t size = LoadU32(image + at + 8);
            const uint32_t childOffset = LoadU32(image + at + 12);
            // The minimum of 16 makes the loop advance on every pass, and comparing with end - at
            // avoids the overflow that at + size could have.
            if (size < kSectionHeaderSize || size > end - at) {
                LOG_ERROR("%s: section at 0x%x has size %u outside its parent (end 0x%x)\n", what, at, size, end);
                return false;
            }
            if (childOffset < kSectionHeaderSize) {
                LOG_ERROR("%s: section at 0x%x has child offset %u below its header\n", what, at, childOffset);
                return false;
            }
            headers.push_back(at);
            // Only top-level lists count, as in Relocate; a nested section with this tag is plain
            // data. Zero entries are unused slots in both places.
            if (topLevel && LoadU32(image + at) == kRenderTagReal) {
                realRanges.emplace_back(at, at + size);
                for (uint32_t e = at + kSectionHeaderSize; e + 4 <= at + size; e += 4)
                    if (uint32_t field = LoadU32(image + e))
                        realFields.push_back(field);
            }
            // A child offset at or past the size means no children. Top level is depth 0, so
            // sections may nest 16 levels below it.
            if (childOffset < size && !CheckLevel(at + childOffset, at + size, depth + 1, false))
                return false;
            at += size;
        }
        return true;
    }

    bool CheckRealFields()
    {
        // Both lists mostly come in order already (the walk visits headers by offset, and a
        // relocation list is written in field order): sorted ones are left as they are.
        if (!std::is_sorted(realFields.begin(), realFields.end()))
            std::sort(realFields.begin(), realFields.end());
        if (!std::is_sorted(headers.begin(), headers.end()))
            std::sort(headers.begin(), headers.end());
        // The fields rise, so the first header past a field's last byte only moves forward.
        auto next = headers.begin();
        for (size_t i = 0; i < realFields.size(); ++i) {
            const uint32_t d = realFields[i];
            // Fields may lie in records behind the sections, but never in the file header.
            if (d < kRenderFileHeaderSize || d > imageSize || imageSize - d < 4) {
                LOG_ERROR("%s: relocation entry names field 0x%x outside the %zu-byte image\n", what, d, imageSize);
                return false;
            }
            // In sorted order, comparing neighbours is enough. Fields 0x40 and 0x44 pass; 0x40 and
            // 0x42 overlap, and a repeated entry gives 0. Relocating a shared byte twice would
            // read part of a handle as an offset.
            if (i > 0 && d - realFields[i - 1] < 4) {
                LOG_ERROR("%s: relocation entries name overlapping fields 0x%x and 0x%x\n", what, realFields[i - 1], d);
                return false;
            }
            for (const auto& range : realRanges)
                if (d + 4 > range.first && d < range.second) {
                    LOG_ERROR("%s: relocation entry names field 0x%x inside a relocation list\n", what, d);
                    return false;
                }
            // Headers never overlap, so the nearest one starting at or before the field's
            // last byte is the only one it can touch.
            while (next != headers.end() && *next <= d + 3)
                ++next;
            // A header at 0x20 covers 0x20 to 0x2F: a field at 0x1D ends on 0x20 and fails, while
            // one at 0x30 passes.
            if (next != headers.begin() && *(next - 1) + kSectionHeaderSize > d) {
                LOG_ERROR("%s: relocation entry names field 0x%x inside a section header\n", what, d);
                return false;
            }
            // The target is read as signed, as Relocate reads it. Offset 0, the file header, is
            // allowed; an offset equal to the image size is not.
            const int32_t target = int32_t(LoadU32(image + d));
            if (target < 0 || size_t(target) >= imageSize) {
                LOG_ERROR("%s: field 0x%x points at offset %d outside the %zu-byte image\n", what, d, target, imageSize);
                return false;
            }
        }
        return true;
    }
};

} // namespace

bool CheckRenderFileFrame(const void* image, size_t size, const char* what)
{
    if (!image || size < kRenderFileHeaderSize) {
        LOG_ERROR("%s: image of %zu bytes has no file header\n", what, image ? size : size_t(0));
        return false;
    }
    if (reinterpret_cast<uintptr_t>(image) % 4) {
        LOG_ERROR("%s: image at %p is not 4-byte aligned\n", what, image);
        return false;
    }
    if (size > 0xFFFFFFFFu)
        size = 0xFFFFFFFFu; // offsets are 32-bit: nothing past 4 GiB is reachable anyway
    const auto* bytes = static_cast<const uint8_t*>(image);
    const uint32_t sectionsEnd = LoadU32(bytes + 8);
    if (sectionsEnd < kRenderFileHeaderSize || sectionsEnd > size) {
        LOG_ERROR("%s: header size %u does not fit the %zu-byte image\n", what, sectionsEnd, size);
        return false;
    }
    RenderFrameChecker checker{bytes, size, what, {}, {}, {}};
    return checker.CheckLevel(kRenderFileHeaderSize, sectionsEnd, 0, true) && checker.CheckRealFields();
}

RenderFile::~RenderFile() = default;

// The old image is forgotten first, so a failed bind leaves the object empty. No unload handler
// runs and no handle is freed for it; a relocated image needs Unload beforehand.
bool RenderFile::Bind(void* image, size_t size, const char* what)
{
    Unbind();
    if (!CheckRenderFileFrame(image, size, what))
        return false;
    header = static_cast<RenderFileHeader*>(image);
    firstSection = reinterpret_cast<RenderSection*>(GetImage() + kRenderFileHeaderSize);
    imageSize = size;
    return true;
}

void RenderFile::Unbind()
{
    header = nullptr;
    firstSection = nullptr;
    imageSize = 0;
}

bool RenderFile::OnSection(RenderSection*)
{
    return true;
}

void RenderFile::OnSectionUnload(RenderSection*) {}

// Parents come before their children. Sizes are read after the handler returns, so a handler must
// leave section headers intact. A refusal here skips that child's subtree and its later siblings,
// but does not make Relocate fail.
void RenderFile::WalkChildren(RenderSection* parent)
{
    const uint8_t* end = parent->End();
    for (RenderSection* child = parent->FirstChild(); child; child = child->Next(end)) {
        if (!OnSection(child))
            break;
        WalkChildren(child);
    }
}

// All fields are converted before the first handler runs, so a handler can follow a pointer into
// any section.
bool RenderFile::Relocate()
{
    if (!header)
        return false;
    uint8_t* image = GetImage();
    const uint8_t* end = GetSectionsEnd();
    // The frame check vouched for every entry and target; fields hold offsets until here.
    for (RenderSection* s = TopLevelBegin(); s; s = s->Next(end)) {
        if (s->tag != kRenderTagReal)
            continue;
        const uint32_t count = (s->size - kSectionHeaderSize) / 4;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t d = LoadU32(s->Body() + 4 * i);
            if (!d)
                continue;
            // A field offset need not be a multiple of 4, hence the memcpy. If entry 0x40 names a
            // field holding 0x100, that field ends up with the handle of image + 0x100.
            auto* field = reinterpret_cast<uint32_t*>(image + d);
            int32_t target;
            std::memcpy(&target, field, 4);
            const uint32_t zero = 0;
            std::memcpy(field, &zero, 4);
            uint32_t handle = 0;
            PointerRegister_Register(&handle, image + target);
            std::memcpy(field, &handle, 4);
        }
    }
    for (RenderSection* s = TopLevelBegin(); s; s = s->Next(end)) {
        const bool accepted = OnSection(s);
        WalkChildren(s);
        // The refused section's children have still been walked, but later top-level sections are
        // not. The bound flag stays clear, so a later release does not free the handles twice.
        if (!accepted) {
            FreeHandles();
            return false;
        }
    }
    header->flags |= kRenderFileBound;
    return true;
}

// Finds the handles through the same lists as Relocate, so the fields must still hold what it
// stored there. They are not turned back into offsets.
void RenderFile::FreeHandles()
{
    uint8_t* image = GetImage();
    const uint8_t* end = GetSectionsEnd();
    for (RenderSection* s = TopLevelBegin(); s; s = s->Next(end)) {
        if (s->tag != kRenderTagReal)
            continue;
        const uint32_t count = (s->size - kSectionHeaderSize) / 4;
        for (uint32_t i = 0; i < count; ++i)
            if (const uint32_t d = LoadU32(s->Body() + 4 * i))
                PointerRegister_Free(LoadU32(image + d));
    }
}

void RenderFile::UnloadTree(RenderSection* section)
{
    OnSectionUnload(section);
    const uint8_t* end = section->End();
    for (RenderSection* child = section->FirstChild(); child; child = child->Next(end))
        UnloadTree(child);
}

// Handlers run before the handles are freed, so they can still follow pointers. They run even when
// Relocate failed or never ran, and again on a second call, so OnSectionUnload must accept
// sections that OnSection never saw.
void RenderFile::ReleaseSections()
{
    if (!header)
        return;
    const uint8_t* end = GetSectionsEnd();
    for (RenderSection* s = TopLevelBegin(); s; s = s->Next(end))
        UnloadTree(s);
    if (header->flags & kRenderFileBound)
        FreeHandles();
    header->flags &= ~kRenderFileBound;
}

void RenderFile::Unload()
{
    ReleaseSections();
    Unbind();
}

// Takes over the block in either case. The previous value of owned is overwritten without being
// freed, so the caller releases an earlier block first.
bool RenderFile::BindUpgraded(uint8_t*& owned, uint8_t* block, size_t size, const char* what)
{
    owned = block;
    if (!Bind(block, size, what)) {
        FreeUpgradedBlock(owned);
        owned = nullptr;
        return false;
    }
    return true;
}
