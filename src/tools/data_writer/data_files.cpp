#include "tools/data_writer/data_files.h"

#include "core/name_hash.h"
#include "render/debug_font_grid.h"
#include "render/render_file.h"

#include <cmath>
#include <cstring>

namespace datafiles {

namespace {

template <class T>
void DataFilePut(std::vector<uint8_t>& out, size_t offset, const T& value)
{
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

constexpr uint32_t kBitmapFormatA8R8G8B8 = 3;
constexpr size_t kBitmapRecordBytes = 48;
constexpr size_t kBitmapPixelsOffset = kRenderFileHeaderSize + kSectionHeaderSize + kBitmapRecordBytes;

} // namespace

std::vector<uint8_t> Bitmap2DB(const char* name, uint16_t width, uint16_t height, const std::vector<uint8_t>& bgra,
                               bool createOnBind)
{
    const uint32_t pixelBytes = uint32_t(width) * height * 4;
    std::vector<uint8_t> file(kBitmapPixelsOffset + pixelBytes, 0);
    const uint32_t sectionBytes = uint32_t(kSectionHeaderSize + kBitmapRecordBytes) + pixelBytes;
    const RenderFileHeader header{2, 0, 0, uint32_t(file.size()), MakeRenderTag('.', '2', 'D', 'B')};
    const RenderSection section{MakeRenderTag('B', 'M', 'A', 'P'), 0, 0, sectionBytes, sectionBytes};
    DataFilePut(file, 0, header);
    DataFilePut(file, kRenderFileHeaderSize, section);
    // The bitmap record: name key, size, depth, mip levels, format and load flags.
    const size_t record = kRenderFileHeaderSize + kSectionHeaderSize;
    DataFilePut(file, record + 0, ComputeNameKey(name));
    DataFilePut(file, record + 8, width);
    DataFilePut(file, record + 10, height);
    DataFilePut(file, record + 12, uint16_t(1));
    file[record + 14] = 1;
    DataFilePut(file, record + 28, kBitmapFormatA8R8G8B8);
    file[record + 33] = createOnBind ? 1 : 0;
    if (bgra.size() == pixelBytes)
        std::memcpy(file.data() + kBitmapPixelsOffset, bgra.data(), pixelBytes);
    return file;
}

std::vector<uint8_t> DebugFont2DB(const std::vector<uint8_t>& coverage)
{
    constexpr uint16_t size = uint16_t(debugfont::kAtlasSize);
    std::vector<uint8_t> texels(size_t(size) * size * 4, 0xFF);
    for (size_t i = 0; i < size_t(size) * size; ++i)
        texels[i * 4 + 3] = i < coverage.size() ? coverage[i] : 0;
    return Bitmap2DB("dbg_font_courier", size, size, texels, true);
}

std::vector<uint8_t> RingCursor2DB(uint16_t size)
{
    std::vector<uint8_t> texels(size_t(size) * size * 4, 0);
    const float centre = (float(size) - 1.0f) * 0.5f, outer = float(size) * 0.45f, inner = float(size) * 0.3f;
    for (uint16_t y = 0; y < size; ++y)
        for (uint16_t x = 0; x < size; ++x) {
            const float r = std::hypot(float(x) - centre, float(y) - centre);
            if (r <= outer && r >= inner)
                std::memset(&texels[(size_t(y) * size + x) * 4], 0xFF, 4);
        }
    return Bitmap2DB("first_person_pointer", size, size, texels, false);
}

} // namespace datafiles
