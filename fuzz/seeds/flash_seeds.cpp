// Seeds of the movie fuzz target, written with the movie writer.
#include "fuzz_seeds.h"

#include "support/action_assembler.h"
#include "support/vmf_writer.h"

namespace {

using testsupport::VmfMatrix;
using testsupport::VmfMovie;
using testsupport::VmfTimeline;

// Assembles a movie that uses many kinds of character and emits it whole, then once per kind of
// damage, followed by two small movies with awkward timelines and a set of assembled action
// listings. FlashSeedMovie defines its characters before the root timeline places them, and the
// numbers tie the parts together: the font and the second shape style refer to bitmap 4, the texts
// to font 2, and the placements to the ids defined above them. Changing an id means changing its
// users too.
VmfMovie FlashSeedMovie()
{
    VmfTimeline inner;
    // The sprite's timeline has two frames: the first places character 1, the second moves what is
    // at depth 1 and gives it a matrix. It must be filled before it is handed to the root as
    // sprite 7.
    inner.Place({.depth = 1, .character = 1, .ratio = 3}).Action({1, 0, 0, 0}).ShowFrame();
    inner.Place({.depth = 1, .move = true, .matrix = VmfMatrix{2, 2, 0.5f, 0, 10, 10}}).Label("inner").ShowFrame();
    VmfMovie m;
    m.root.Shape({.id = 1,
                  .bounds = {0, 200, 0, 100},
                  .styles = {{.kind = 0, .colorOrBitmap = 0xFF00FF00}, {.kind = 64, .colorOrBitmap = 4}},
                  .commands = {{.code = 8, .style = 1, .points = {{0, 0}, {200, 0}, {0, 100}}},
                               {.code = 9, .color = 0xFFFFFFFF, .points = {{0, 0}, {10, 10}}}}});
    m.root.Font({.id = 2, .bitmap = 4, .glyphs = {{.code = 'A', .quads = {{0, 0, 0, 0, 10, 10, 1, 1}}}}});
    m.root.Bitmap({.id = 4, .width = 16, .height = 16});
    m.root.EditText({.id = 5, .bounds = {0, 100, 0, 20}, .font = 2, .variable = "/:name", .initialText = "hi"});
    // The second condition is 3 shifted past the low nine bits, 3 * 512 = 1536, so it leaves those
    // bits clear, while the first sets just bit 0.
    m.root.Button({.id = 6, .flags = 1, .hitShape = 1, .conditions = {{.conditions = 1}, {.conditions = 3 << 9}}});
    m.root.Sprite(7, inner).Material(8, "00112233445566778899aabbccddeeff").Sound(9);
    m.root.Text({.id = 10, .bounds = {0, 10, 0, 10}, .records = {8, 0, 2, 0, 1, 0, 0, 0, 255, 0, 10, 0, 0}});
    // A morph shape: a red-to-blue triangle that doubles in size.
    m.root.Raw(46, {11, 0, 0, 0, 48, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF,
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 1, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 0, 0});
    m.root.EditText({.id = 12, .bounds = {0, 300, 0, 2000}, .font = 2, .flags = 0x27, .initialText = "h\xC3\xA9llo A A A"});
    m.root.Background(0xFF000000).Label("menu");
    m.root.Place({.depth = 1, .character = 7, .matrix = VmfMatrix{1, 1, 0, 0, 100, 100}, .name = "a"});
    m.root.Place({.depth = 2, .character = 6}).Place({.depth = 3, .character = 5}).Place({.depth = 4, .character = 10});
    m.root.Place({.depth = 5, .character = 1, .color = testsupport::VmfColor{}, .clipDepth = 6});
    m.root.Place({.depth = 7, .character = 11, .ratio = 30000}).Place({.depth = 8, .character = 12});
    m.root.Action({2, 0, 0, 0}).ShowFrame();
    m.root.Remove(4).StartSound().ShowFrame();
    // The index entry repeats the id and the 16 by 16 size of the bitmap defined above; keep the
    // two in step.
    m.index = {{.id = 4, .number = 1, .width = 16, .height = 16, .umax = 1, .vmax = 1}};
    return m;
}

} // namespace

RUVANE_FUZZ_SEEDS(vmf_fuzz)
{
    const VmfMovie movie = FlashSeedMovie();
    emit(movie.Write());
    // The movie is const and every damaged seed is written from it afresh, so damages do not add
    // up.
    for (testsupport::VmfDamage damage : testsupport::AllVmfDamages())
        emit(movie.Write(damage));
    // A self-placing sprite and a timeline without ShowFrame.
    VmfTimeline self;
    // Character 1 is the id this timeline gets below, so the sprite contains itself twice.
    // Expanded without a limit, the copies double at each level: 2, 4, 8, and over a million after
    // 20 levels.
    self.Place({.depth = 1, .character = 1}).Place({.depth = 2, .character = 1}).ShowFrame();
    VmfMovie recursive;
    recursive.root.Sprite(1, self).Place({.depth = 1, .character = 1}).ShowFrame();
    emit(recursive.Write());
    VmfMovie endless;
    endless.root.Action({3, 0, 0, 0}).Label("menu");
    emit(endless.Write());
}

RUVANE_FUZZ_SEEDS(flash_actions_fuzz)
{
    // Each listing stands alone and becomes one seed. The second pushes 1 and branches back to its
    // own start, so its condition holds each time and nothing in the listing ends the loop.
    const char* listings[] = {
        "Push \"x\" 1; SetVariable; Push \"x\"; GetVariable; Push 2; Add; Trace",
        "loop: Push 1; If loop",
        "Push \"a\" 0 12.5; SetProperty; Push \"a\" 7; GetProperty; Pop",
        "SetTarget \"a\"; Stop; GoToLabel \"two\"; SetTarget \"\"; Play",
        "Push \"a:0\"; Call; Push \"a:two\"; GotoFrame2 1",
        "GetURL \"FSCommand:goma\" \"\"; Push \"FSCommand:x\" \"\"; GetURL2 0",
        "Push \"abcdef\" 2 3; StringExtract; Push \"q\"; StringAdd; StringLength; RandomNumber; GetTime; Less",
        "Push \"b\"; RemoveSprite; Push 0; WaitForFrame2 0",
        "Push \"/a:text\" \"typed\"; SetVariable; Push 65; AsciiToChar; CharToAscii; ToInteger; Not",
        "GotoFrame 1; NextFrame; PreviousFrame; Push \"../..\"; SetTarget2; Play",
    };
    for (const char* listing : listings)
        emit(testsupport::AssembleActions(listing));
}
