// Seeds of the asset extractor's targets, written with the fixture writers.
#include "fuzz_seeds.h"
#include "support/bnk_writer.h"
#include "support/d3d9_shader_writer.h"
#include "support/vmf_writer.h"

#include <cstring>

// The reflection patch: the patterns of both kinds as stored, and a refusal.

RUVANE_FUZZ_SEEDS(shader_reflection_patch_fuzz)
{
    namespace d3d9 = testsupport::d3d9;
    const std::vector<uint8_t> shaders[] = {
        d3d9::StoredBytes(d3d9::Shader(true, d3d9::ReflectionVertexBody())),
        d3d9::StoredBytes(d3d9::Shader(false, d3d9::ReflectionPixelBody())),
        d3d9::StoredBytes(d3d9::Shader(false, d3d9::ReflectionPixelBody(11))),
    };
    const uint8_t picks[] = {1, 4, 5};
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> seed{picks[i]};
        seed.insert(seed.end(), shaders[i].begin(), shaders[i].end());
        emit(seed);
    }
}

// Seeds of the movie generator's reader and writer: a movie with nested sprites, labels,
// placements and index records, its damaged forms and trailing bytes.

RUVANE_FUZZ_SEEDS(vmf_movie_fuzz)
{
    using testsupport::VmfTimeline;
    VmfTimeline inner;
    inner.Shape({.id = 3, .bounds = {0, 10, 0, 10}}).Place({.depth = 1, .character = 3}).ShowFrame();
    VmfTimeline middle;
    middle.Sprite(2, inner).Place({.depth = 1, .character = 2, .name = "item"}).Label("idle").ShowFrame();
    testsupport::VmfMovie movie;
    movie.root.Sprite(1, middle).Label("open");
    movie.root.Place({.depth = 1, .character = 1, .move = true, .matrix = testsupport::VmfMatrix{2, 2, 0, 0, 5, 5},
                      .color = testsupport::VmfColor{}, .ratio = 2, .clipDepth = 3, .name = "menu"});
    movie.root.Action(testsupport::VmfActionBytes({0x07})).ShowFrame().Remove(1).ShowFrame();
    movie.index = {{.id = 1}, {.id = 2, .number = 1}};
    emit(movie.Write());
    for (testsupport::VmfDamage damage : testsupport::AllVmfDamages())
        emit(movie.Write(damage));
    std::vector<uint8_t> trailing = movie.Write();
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    emit(trailing);
}

// Seeds of the bank rewriter: named entries at several alignments, with and without the
// optional sections, and an end record at the unaligned end of the data.

RUVANE_FUZZ_SEEDS(bank_rewriter_fuzz)
{
    const std::vector<testsupport::BnkEntrySpec> entries = {
        {"Flash\\ConfigPC.vmf", 7, 1, {'V', 'M', 'F', 0, 1, 2, 3, 4, 5}, 1},
        {"Flash\\Other.vmf", 7, 1, std::vector<uint8_t>(37, 0xA5), 2},
        {"Text\\notes.txt", 2, 0, {1, 2, 3, 4, 5}, 3},
    };
    for (uint32_t alignment : {16u, 2048u, 24u}) {
        testsupport::BnkOptions options;
        options.alignment = alignment;
        options.fifthBlock = alignment == 24;
        emit(testsupport::WriteBnk(entries, options));
    }
    testsupport::BnkOptions bare;
    bare.typeTable = bare.namesTree = bare.orderTable = false;
    emit(testsupport::WriteBnk({entries[0]}, bare));
    testsupport::BnkLayout layout;
    std::vector<uint8_t> unaligned = testsupport::WriteBnk(entries, {}, &layout);
    const uint32_t end = layout.entryOffsets[2] + 5;
    std::memcpy(unaligned.data() + layout.entryTable + 8 + 3 * 16, &end, 4);
    testsupport::ResealBnk(unaligned);
    emit(unaligned);
}
