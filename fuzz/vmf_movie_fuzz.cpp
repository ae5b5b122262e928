// Movie images from strangers through the movie generator's reader and writer. An image that
// parses is written, parsed again and written again: the two writes are equal, and an image
// that parsed without a warning is written back as it was. Every placement that decodes
// encodes to bytes that decode and encode to themselves.
#include "tools/asset_extractor/vmf_movie.h"

#include <cstdlib>
#include <vector>

namespace {

volatile uint32_t gVmfMovieSink;

void VmfMovieFuzzVisit(const VMFTag& sprite)
{
    std::vector<uint16_t> placed;
    sprite.CollectPlacedCharacters(placed);
    gVmfMovieSink = uint32_t(placed.size() + CountFrames(sprite));
    for (const VMFTag& tag : sprite.children) {
        uint32_t id = 0;
        if (tag.GetCharacterId(id))
            gVmfMovieSink = id;
        if (tag.code == kVMFTagDefineSprite) {
            VmfMovieFuzzVisit(tag);
            continue;
        }
        VMFPlacement placement;
        if (tag.code != kVMFTagPlaceObject2 || !placement.Parse(tag.data))
            continue;
        const std::vector<uint8_t> encoded = placement.Write();
        VMFPlacement again;
        if (!again.Parse(encoded) || again.Write() != encoded)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    VMFMovie movie;
    if (!ParseVMF(movie, data, size))
        return 0;
    const std::vector<uint8_t> first = WriteVMF(movie);
    if (movie.warnings.empty() && first != std::vector<uint8_t>(data, data + size))
        std::abort();
    VmfMovieFuzzVisit(movie.root);
    gVmfMovieSink = movie.NextFreeCharacterId();

    VMFMovie reread;
    if (!ParseVMF(reread, first.data(), first.size()))
        std::abort();
    // Only the trailing bytes, which the writer keeps, may still raise a warning.
    if (reread.warnings.size() > (reread.trailingBytes.empty() ? 0u : 1u))
        std::abort();
    if (WriteVMF(reread) != first)
        std::abort();
    return 0;
}
