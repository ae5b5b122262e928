// The movie editor: its queries by path and label, the display list replay, and the reduced
// movie it builds.
#include "tools/asset_extractor/vmf_editor.h"

#include "support/vmf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::VmfPlace;
using testsupport::VmfTimeline;

VmfPlace EditorPlace(uint16_t depth, std::optional<uint16_t> character, std::optional<std::string> name = {},
                     float x = 0.0f, bool move = false)
{
    VmfPlace place;
    place.depth = depth;
    place.character = character;
    place.name = std::move(name);
    place.move = move;
    testsupport::VmfMatrix matrix;
    matrix.tx = x;
    place.matrix = matrix;
    place.matrixParts = testsupport::kVmfMatrixTranslate;
    return place;
}

// Root: shapes 1, 2 and 3 (3 placed by nothing kept), a font, a sound, a bitmap, a code-64
// record, sprite 21 ("b") inside sprite 20 ("a"), and a shorter second definition of 21.
// Sprite 21: frame 1 places x and y; frame 2 removes y and moves x; frame 3 (label "l")
// places z over x's depth and w at depth 3; frame 4 carries "l" again.
testsupport::VmfMovie EditorMovie()
{
    testsupport::VmfMovie movie;
    VmfTimeline& root = movie.root;
    root.Background(0xFF000000u);
    for (uint16_t id = 1; id <= 3; ++id) {
        testsupport::VmfShape shape;
        shape.id = id;
        root.Shape(shape);
    }
    testsupport::VmfFont font;
    font.id = 9;
    root.Font(font);
    root.Sound(10);
    testsupport::VmfBitmap bitmap;
    bitmap.id = 11;
    root.Bitmap(bitmap);
    root.Material(12, "0123456789abcdef");
    VmfTimeline b;
    b.Place(EditorPlace(1, 1, "x")).Place(EditorPlace(2, 2, "y")).ShowFrame();
    b.Remove(2).Place(EditorPlace(1, std::nullopt, std::nullopt, 77.0f, true)).ShowFrame();
    b.Label("l").Place(EditorPlace(1, 2, "z")).Place(EditorPlace(3, 1, "w")).ShowFrame();
    b.Label("l").ShowFrame();
    root.Sprite(21, b);
    VmfTimeline a;
    a.Place(EditorPlace(1, 21, "b")).ShowFrame();
    root.Sprite(20, a);
    VmfTimeline shorter;
    shorter.ShowFrame();
    root.Sprite(21, shorter);
    root.Place(EditorPlace(1, 20, "a")).Place(EditorPlace(2, 3, "other")).ShowFrame();
    return movie;
}

VMFMovie ParsedEditorMovie()
{
    const std::vector<uint8_t> image = EditorMovie().Write();
    VMFMovie movie;
    EXPECT_TRUE(ParseVMF(movie, image.data(), image.size())) << movie.error;
    return movie;
}

std::string EditorDepthsAndNames(const std::vector<VMFPlacement>& list)
{
    std::string text;
    for (const VMFPlacement& p : list)
        text += std::to_string(p.depth) + ":" + p.name + ":" + std::to_string(p.characterId) + ":" +
                std::to_string(int(p.translateX)) + " ";
    return text;
}

TEST(VMFEditor, QueriesByPathAndLabel)
{
    const VMFMovie movie = ParsedEditorMovie();
    VMFEditor editor(movie);
    EXPECT_EQ(editor.FindSprite(""), &movie.root);
    EXPECT_EQ(editor.FindSprite("a/q"), nullptr);
    ASSERT_NE(editor.FindSprite("a/b"), nullptr);
    EXPECT_EQ(editor.FindSprite("a/b")->children.size(), movie.root.children[8].children.size());

    struct Case {
        const char* what;
        std::function<bool(VMFEditor&)> query;
        std::string error; // empty: success
    };
    std::vector<VMFPlacement> list;
    VMFPlacement found;
    const Case cases[] = {
        {"the root by the empty path", [&](VMFEditor& e) { return e.DisplayListAt("", "l", 0, list); },
         "no sprite at ''"},
        {"a label of the root path", [&](VMFEditor& e) { return e.AddFrameLabel("", "l", 0, "n"); }, "no sprite at ''"},
        {"a missing sprite", [&](VMFEditor& e) { return e.FindNamedPlacement("a/q", "l", "z", found); },
         "no sprite at 'a/q'"},
        {"display list at frame 0", [&](VMFEditor& e) { return e.DisplayListAt("a/b", "l", -3, list); },
         "no frame 'l' in 'a/b'"},
        {"display list past the end", [&](VMFEditor& e) { return e.DisplayListAt("a/b", "l", 2, list); },
         "no frame 'l' in 'a/b'"},
        {"display list of a missing label", [&](VMFEditor& e) { return e.DisplayListAt("a/b", "m", 0, list); },
         "no frame 'm' in 'a/b'"},
        {"the first of two labels decides", [&](VMFEditor& e) { return e.AddFrameLabel("a/b", "l", -3, "n"); },
         "frame out of 'a/b'"},
        {"a label past the end", [&](VMFEditor& e) { return e.AddFrameLabel("a/b", "l", 2, "n"); },
         "frame out of 'a/b'"},
        {"a label the sprite lacks", [&](VMFEditor& e) { return e.AddFrameLabel("a/b", "m", 0, "n"); },
         "'a/b' has no label 'm'"},
        {"a label one frame back", [&](VMFEditor& e) { return e.AddFrameLabel("a/b", "l", -1, "n"); }, ""},
        {"a name not placed after the label",
         [&](VMFEditor& e) { return e.FindNamedPlacement("a/b", "l", "y", found); },
         "no matching placement past 'l' in 'a/b'"},
        {"a placement in a later frame", [&](VMFEditor& e) { return e.FindNamedPlacement("a/b", "l", "w", found); },
         ""},
        {"a root placement missing", [&](VMFEditor& e) { return e.KeepPlacementInRoot("zz"); },
         "no root placement named 'zz'"},
        {"a removal at a missing depth", [&](VMFEditor& e) { return e.ReplacePlacement("a/b", "l", 9, nullptr); },
         "no matching placement past 'l' in 'a/b'"},
    };
    for (const Case& c : cases) {
        VMFEditor fresh(movie);
        EXPECT_EQ(c.query(fresh), c.error.empty()) << c.what;
        EXPECT_EQ(fresh.Error(), c.error) << c.what;
    }

    // The replay: frame 2 lost y and moved only x's matrix; frame 3 replaced x by z.
    ASSERT_TRUE(editor.DisplayListAt("a/b", "l", -1, list));
    EXPECT_EQ(EditorDepthsAndNames(list), "1:x:1:77 ");
    EXPECT_EQ(list[0].flags & kVMFPlaceMove, 0);
    ASSERT_TRUE(editor.DisplayListAt("a/b", "l", 0, list));
    EXPECT_EQ(EditorDepthsAndNames(list), "1:z:2:0 3:w:1:0 ");
    ASSERT_TRUE(editor.DisplayListAt("a/b", "l", -2, list));
    EXPECT_EQ(EditorDepthsAndNames(list), "1:x:1:0 2:y:2:0 ");

    // Kinds and new ids: the dictionary's highest id is 21.
    EXPECT_EQ(editor.GetCharacterKind(21), 39u);
    EXPECT_EQ(editor.GetCharacterKind(9), 10u);
    EXPECT_EQ(editor.GetCharacterKind(99), 0u);
    EXPECT_EQ(editor.NewSprite({}), 22);
    EXPECT_EQ(editor.NewSprite(list), 23);
}

const VMFTag* EditorRootSprite(const VMFMovie& movie, uint32_t id, size_t which = 0)
{
    for (const VMFTag& child : movie.root.children)
        if (child.code == kVMFTagDefineSprite && child.spriteId == id && which-- == 0)
            return &child;
    return nullptr;
}

TEST(VMFEditor, BuildsOneRootFrameOfTheKeptContent)
{
    const VMFMovie movie = ParsedEditorMovie();
    VMFEditor editor(movie);
    ASSERT_TRUE(editor.KeepPlacementInRoot("a"));
    editor.KeepRootFrameActions(1);
    // Two removals in one sprite (z and w, the first placements at depths 1 and 3 after the
    // label) and a label on frame 4.
    ASSERT_TRUE(editor.ReplacePlacement("a/b", "l", 3, nullptr));
    ASSERT_TRUE(editor.ReplacePlacement("a/b", "l", 1, nullptr));
    ASSERT_TRUE(editor.AddFrameLabel("a/b", "l", 1, "added"));
    VMFMovie built;
    editor.Build(built);

    std::vector<uint32_t> codes;
    for (const VMFTag& child : built.root.children)
        codes.push_back(child.code);
    // Background, shapes 1 and 2 (3 is unreached), font, sound, bitmap, code 64, both
    // definitions of 21, 20, the kept placement, the stop and the one ShowFrame.
    EXPECT_EQ(codes, (std::vector<uint32_t>{9, 2, 2, 10, 14, 20, 64, 39, 39, 39, 26, 12, 1}));
    EXPECT_EQ(CountFrames(built.root), 1u);
    EXPECT_EQ(built.root.children[11].data, (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_TRUE(built.trailingBytes.empty());
    EXPECT_EQ(built.characterCount, std::max<uint16_t>(movie.characterCount, 22));

    const VMFTag* b = EditorRootSprite(built, 21);
    ASSERT_NE(b, nullptr);
    std::vector<uint16_t> placed;
    b->CollectPlacedCharacters(placed);
    EXPECT_EQ(placed, (std::vector<uint16_t>{1, 2})) << "z and w removed, x and y stay";
    // The label opens frame 4, just after the third ShowFrame.
    size_t frames = 0, at = 0;
    for (; at < b->children.size() && frames < 3; ++at)
        frames += b->children[at].code == kVMFTagShowFrame;
    ASSERT_LT(at, b->children.size());
    EXPECT_EQ(b->children[at].code, uint32_t(kVMFTagFrameLabel));
    EXPECT_EQ(std::string(b->children[at].data.begin(), b->children[at].data.begin() + 5), "added");

    // The shorter second definition of 21 is left as it was.
    const VMFTag* shorter = EditorRootSprite(built, 21, 1);
    ASSERT_NE(shorter, nullptr);
    EXPECT_EQ(shorter->children.size(), 1u);

    // The built movie reads back through its own image.
    const std::vector<uint8_t> image = WriteVMF(built);
    VMFMovie again;
    EXPECT_TRUE(ParseVMF(again, image.data(), image.size())) << again.error;
    EXPECT_TRUE(again.warnings.empty());
}

} // namespace
