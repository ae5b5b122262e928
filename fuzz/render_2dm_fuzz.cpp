// Native 2DM images: the upgrade, the load with its material registration, the lookups and
// the linking of a bitmap and a UV animation. Every slot set, slot table and UV link the
// upgraded image points at lies inside its block.
#include "render/render_2dm.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/uva.h"
#include "support/fake_texture_device.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "x86_pointer_emulation.h"

#include <vector>

namespace {

// Tells whether a whole range lies in the block. The end is inclusive: in a block of 100 bytes, 16
// bytes at offset 84 pass and at offset 85 fail.
bool Render2DMFuzzInside(const void* p, size_t bytes, const uint8_t* begin, size_t size)
{
    auto* q = static_cast<const uint8_t*>(p);
    return q >= begin && q + bytes <= begin + size;
}

// Walks the children of the layer-set section and skips other tags. Each set is checked before its
// slot count is read, and each table before an entry is searched in it. A file without layer sets
// passes.
void Render2DMFuzzCheckSets(Render2DM& file)
{
    const uint8_t* block = file.GetImage();
    const size_t size = file.GetImageSize();
    RenderSection* sets = file.GetLayerSets();
    if (!sets)
        return;
    for (RenderSection* s = sets->FirstChild(); s; s = s->Next(sets->End())) {
        if (s->tag != kRenderTagLayerSet)
            continue;
        auto* set = reinterpret_cast<TextureSlotSet*>(s->Body());
        if (!Render2DMFuzzInside(set, sizeof(*set), block, size))
            __builtin_trap();
        for (uint32_t i = 0; i < set->GetSlotCount(); ++i) {
            SlotTable* table = set->slots[i].table;
            if (!table)
                continue;
            // A table takes 16 bytes plus 24 for each entry, so 3 entries need 88. The ull suffix
            // makes the product 64 bits wide, so a huge count can't wrap to a small size.
            if (!Render2DMFuzzInside(table, 16 + 24ull * table->count, block, size))
                __builtin_trap();
            // The entry under key 0 is treated as the UV link; a table without one is fine.
            if (auto* link = static_cast<UvAnimationLink*>(SlotTable::FindEntry(table, 0)))
                if (!Render2DMFuzzInside(link, sizeof(*link), block, size))
                    __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    static testsupport::ShaderTableFixture shaders;
    testsupport::FakeTextureDevice device;
    // Built once and copied for each run, because the load takes a writable buffer and might
    // change it.
    static const std::vector<uint8_t> bitmapImage = [] {
        testsupport::Bitmap2DBSpec spec;
        spec.name = "wall";
        return testsupport::Write2DB(spec);
    }();
    static const std::vector<uint8_t> uvaImage = testsupport::WriteSimpleUva(0xABCD);

    std::vector<uint8_t> image(data, data + size);
    // The material count is global, so the end of the run is compared with this value rather than
    // with zero.
    const uint32_t live = gNumRegisteredMaterials;
    Render2DM file;
    if (file.Load(image.data(), image.size())) {
        Render2DMFuzzCheckSets(file);
        for (uint32_t i = 0; i < file.GetMaterialCount() && i < 64; ++i) {
            Material* material = file.GetMaterial(i);
            // The bounds are those of the file's own block, not of the input copy, because the
            // upgraded image is what the pointers refer to. A null material is allowed.
            if (material && !Render2DMFuzzInside(material, sizeof(Material), file.GetImage(), file.GetImageSize()))
                __builtin_trap();
            (void)file.GetMaterialHashcode(i);
        }
        (void)file.FindMaterialByName("wall");
        std::vector<uint8_t> bitmapCopy = bitmapImage;
        Render2DB bitmap;
        if (bitmap.Load(bitmapCopy.data(), bitmapCopy.size())) {
            if (file.GetLayerSets())
                file.LinkBitmap(&bitmap);
            if (Material* first = file.GetMaterial(0))
                first->LinkBitmap(&bitmap);
            // The bitmap goes away while the file that linked it is still loaded, so the later
            // unload of the file has to cope with that order.
            bitmap.Unload();
        }
        std::vector<uint8_t> uvaCopy = uvaImage;
        UvAnimation animation;
        if (animation.Load(uvaCopy.data(), uvaCopy.size()))
            file.LinkUvAnimation(&animation);
        // The animation is still alive here: it and its bytes are destroyed only at the end of
        // this block, after the file has let go of its materials.
        file.Unload();
    }
    // This stands outside the load's branch, so a refused image must leave no material registered
    // either.
    if (gNumRegisteredMaterials != live)
        __builtin_trap();
    PointerRegister_Clear();
    return 0;
}
