#include "support/sample_screen_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace testsupport {

namespace {

// Each glyph as 7 rows of 5 pixels, '#' drawn.
struct ScreenTextGlyphRows {
    char code;
    const char* rows;
};
constexpr ScreenTextGlyphRows kScreenTextGlyphs[] = {
    {' ', "..................................."},
    {'!', "..#....#....#....#....#.........#.."},
    {'"', ".#.#..#.#.........................."},
    {'#', ".#.#.#####.#.#..#.#..#.#.#####.#.#."},
    {'$', "..#...#####.#...###...#.#####...#.."},
    {'%', "##..###.#....#...#...#....#.###..##"},
    {'&', ".##..#..#.#.#...#...#.#.##..#..##.#"},
    {'\'', "..#....#..........................."},
    {'(', "...#...#...#....#....#.....#.....#."},
    {')', ".#.....#.....#....#....#...#...#..."},
    {'*', ".......#..#.#.#.###.#.#.#..#......."},
    {'+', ".......#....#..#####..#....#......."},
    {',', "......................##...#...#..."},
    {'-', "...............#####..............."},
    {'.', "..........................##...##.."},
    {'/', "....#...#....#...#...#....#...#...."},
    {'0', ".###.#...##..###.#.###..##...#.###."},
    {'1', "..#...##....#....#....#....#...###."},
    {'2', ".###.#...#....#...#...#...#...#####"},
    {'3', "#####...#...#.....#.....##...#.###."},
    {'4', "...#...##..#.#.#..#.#####...#....#."},
    {'5', "######....####.....#....##...#.###."},
    {'6', "..##..#...#....####.#...##...#.###."},
    {'7', "#####....#...#...#...#....#....#..."},
    {'8', ".###.#...##...#.###.#...##...#.###."},
    {'9', ".###.#...##...#.####....#...#..##.."},
    {':', "......##...##........##...##......."},
    {';', "......##...##........##....#...#..."},
    {'<', "...#...#...#...#.....#.....#.....#."},
    {'=', "..........#####.....#####.........."},
    {'>', ".#.....#.....#.....#...#...#...#..."},
    {'?', ".###.#...#....#...#...#.........#.."},
    {'@', ".###.#...##.####.#.##.####.....###."},
    {'A', ".###.#...##...#######...##...##...#"},
    {'B', "####.#...##...#####.#...##...#####."},
    {'C', ".###.#...##....#....#....#...#.###."},
    {'D', "###..#..#.#...##...##...##..#.###.."},
    {'E', "######....#....####.#....#....#####"},
    {'F', "######....#....####.#....#....#...."},
    {'G', ".###.#...##....#.####...##...#.####"},
    {'H', "#...##...##...#######...##...##...#"},
    {'I', ".###...#....#....#....#....#...###."},
    {'J', "..###...#....#....#....#.#..#..##.."},
    {'K', "#...##..#.#.#..##...#.#..#..#.#...#"},
    {'L', "#....#....#....#....#....#....#####"},
    {'M', "#...###.###.#.##.#.##...##...##...#"},
    {'N', "#...##...###..##.#.##..###...##...#"},
    {'O', ".###.#...##...##...##...##...#.###."},
    {'P', "####.#...##...#####.#....#....#...."},
    {'Q', ".###.#...##...##...##.#.##..#..##.#"},
    {'R', "####.#...##...#####.#.#..#..#.#...#"},
    {'S', ".#####....#.....###.....#....#####."},
    {'T', "#####..#....#....#....#....#....#.."},
    {'U', "#...##...##...##...##...##...#.###."},
    {'V', "#...##...##...##...##...#.#.#...#.."},
    {'W', "#...##...##...##.#.##.#.##.#.#.#.#."},
    {'X', "#...##...#.#.#...#...#.#.#...##...#"},
    {'Y', "#...##...#.#.#...#....#....#....#.."},
    {'Z', "#####....#...#...#...#...#....#####"},
    {'[', ".###..#....#....#....#....#....###."},
    {'\\', "#.....#....#.....#.....#....#.....#"},
    {']', ".###....#....#....#....#....#..###."},
    {'^', "..#...#.#.#...#...................."},
    {'_', "..............................#####"},
    {'`', ".#.....#..........................."},
    {'{', "...#...#....#...#.....#....#.....#."},
    {'|', "..#....#....#....#....#....#....#.."},
    {'}', ".#.....#....#.....#...#....#...#..."},
    {'~', "...........#...#.#.#...#..........."},
};

// A cell of the glyph page: the 5 x 7 glyph one pixel in from its left and top, in a dark
// outline one pixel wide (so that the letters read on a screen of any colour).
constexpr int kScreenTextCellWidth = 8;
constexpr int kScreenTextCellHeight = 10;
constexpr int kScreenTextUnitsPerPixel = 128; // 1024 font units to 8 pixels
constexpr float kScreenTextStageWidth = 12800.0f;

// The cell of a code in the glyph page (lower-case letters in the capitals' cells).
std::pair<int, int> ScreenTextCell(int code)
{
    if (code >= 'a' && code <= 'z')
        code -= 'a' - 'A';
    return {code % 16, code / 16 - 2};
}

// The sprite of the given id anywhere below `timeline`, or none.
VmfTimeline* ScreenTextSprite(VmfTimeline& timeline, uint32_t id)
{
    for (VmfTimeline::Item& item : timeline.items)
        if (item.kind == VmfTimeline::Item::kSprite && item.child) {
            if (item.character == id)
                return item.child.get();
            if (VmfTimeline* inner = ScreenTextSprite(*item.child, id))
                return inner;
        }
    return nullptr;
}

bool ScreenTextIsLabel(const VmfTimeline::Item& item, const std::string* label)
{
    if (item.kind != VmfTimeline::Item::kRecord || item.tag != 43)
        return false;
    if (!label)
        return true;
    return item.payload.size() == label->size() + 1 && std::memcmp(item.payload.data(), label->data(), label->size()) == 0;
}

// The highest character id defined anywhere in the timeline.
uint32_t ScreenTextHighestId(const VmfTimeline& timeline)
{
    uint32_t highest = 0;
    for (const VmfTimeline::Item& item : timeline.items) {
        if (item.defines || item.kind == VmfTimeline::Item::kSprite)
            highest = std::max(highest, item.character);
        if (item.child)
            highest = std::max(highest, ScreenTextHighestId(*item.child));
    }
    return highest;
}

} // namespace

std::vector<uint8_t> SampleFontPagePixels()
{
    // Marks: 2 the glyph, 1 its outline, 0 nothing.
    std::vector<uint8_t> marks(size_t(kSampleFontPageWidth) * kSampleFontPageHeight, 0);
    const auto mark = [&](int x, int y, uint8_t value) {
        uint8_t& m = marks[size_t(y) * kSampleFontPageWidth + size_t(x)];
        m = std::max(m, value);
    };
    for (const ScreenTextGlyphRows& glyph : kScreenTextGlyphs) {
        const auto [column, row] = ScreenTextCell(glyph.code);
        const int left = column * kScreenTextCellWidth + 1, top = row * kScreenTextCellHeight + 1;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                if (glyph.rows[y * 5 + x] == '#') {
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            mark(left + x + dx, top + y + dy, 1);
                    mark(left + x, top + y, 2);
                }
    }
    // Stored blue, green, red, alpha: white glyphs, black outlines, transparent white elsewhere.
    std::vector<uint8_t> pixels(marks.size() * 4);
    for (size_t i = 0; i < marks.size(); ++i) {
        const uint8_t grey = marks[i] == 1 ? 0x00 : 0xFF;
        pixels[i * 4 + 0] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = grey;
        pixels[i * 4 + 3] = marks[i] ? 0xFF : 0x00;
    }
    return pixels;
}

VmfFont SampleFont()
{
    VmfFont font;
    font.id = int16_t(kSampleFontId);
    font.bitmap = kSampleFontPicture;
    // The outline's top row stands on the ascent, its bottom row below the baseline.
    font.ascent = 8 * kScreenTextUnitsPerPixel;
    font.descent = 2 * kScreenTextUnitsPerPixel;
    font.leading = 0;
    for (int code = 32; code < 127; ++code) {
        const auto [column, row] = ScreenTextCell(code);
        VmfGlyph glyph;
        glyph.code = uint32_t(code);
        glyph.advance = 6 * kScreenTextUnitsPerPixel;
        if (code != ' ') {
            // The glyph's 5 x 7 pixels from the pen, with the outline around them: its quad
            // reaches one pixel into the gap before and after (where the neighbours have
            // nothing but their own outline).
            VmfGlyphQuad quad;
            quad.x0 = -1.0f * kScreenTextUnitsPerPixel;
            quad.y0 = -8.0f * kScreenTextUnitsPerPixel;
            quad.x1 = 6.0f * kScreenTextUnitsPerPixel;
            quad.y1 = 1.0f * kScreenTextUnitsPerPixel;
            quad.u0 = float(column * kScreenTextCellWidth) / kSampleFontPageWidth;
            quad.v0 = float(row * kScreenTextCellHeight) / kSampleFontPageHeight;
            quad.u1 = float(column * kScreenTextCellWidth + 7) / kSampleFontPageWidth;
            quad.v1 = float(row * kScreenTextCellHeight + 9) / kSampleFontPageHeight;
            glyph.quads.push_back(quad);
        }
        font.glyphs.push_back(glyph);
    }
    return font;
}

FlashBankPicture SampleFontBankPicture()
{
    return {kSampleFontPicture, kSampleFontPageWidth, kSampleFontPageHeight, SampleFontPagePixels(), true};
}

bool AddSampleScreenTexts(VmfMovie& movie, const std::vector<SampleScreenText>& texts, uint32_t spriteId)
{
    VmfTimeline* target = spriteId ? ScreenTextSprite(movie.root, spriteId) : &movie.root;
    if (!target)
        return false;
    for (const SampleScreenText& text : texts)
        if (!text.label.empty() &&
            std::none_of(target->items.begin(), target->items.end(),
                         [&](const VmfTimeline::Item& item) { return ScreenTextIsLabel(item, &text.label); }))
            return false;
    // The font once a movie, before everything else of the root; the fields of a later call
    // right after it, so that every field and every placement of the first frame comes after
    // the font it draws with.
    VmfTimeline records;
    const auto font = std::find_if(movie.root.items.begin(), movie.root.items.end(), [](const VmfTimeline::Item& item) {
        return item.defines && item.tag == 10 && item.character == kSampleFontId;
    });
    const bool hasFont = font != movie.root.items.end();
    const long recordsAt = hasFont ? long(font - movie.root.items.begin()) + 1 : 0;
    if (!hasFont) {
        records.Bitmap({.id = kSampleFontPicture,
                        .width = kSampleFontPageWidth,
                        .height = kSampleFontPageHeight,
                        .umax = 1.0f,
                        .vmax = 1.0f});
        records.Font(SampleFont());
    }
    uint16_t id = uint16_t(std::max<uint32_t>(ScreenTextHighestId(movie.root), kSampleFontPicture) + 1);
    const float stageHeight = movie.stageHeight, stageWidth = movie.stageWidth > 0 ? movie.stageWidth : kScreenTextStageWidth;
    std::vector<uint16_t> fields;
    for (const SampleScreenText& text : texts) {
        // The letters with their outline are 9 pixels high, the em 8 of them.
        const float letters = text.height * stageHeight;
        const float size = letters * 8.0f / 9.0f;
        VmfEditText field;
        field.id = id++;
        // The field's own rectangle from its corner, which the placement moves into place (the
        // layout measures the lines from the rectangle's top).
        field.bounds = {0.0f, (text.right - text.left) * stageWidth, 0.0f,
                        std::max((text.bottom - text.top) * stageHeight, size * 1.4f)};
        field.font = kSampleFontId;
        field.fontHeight = field.fontWidth = uint16_t(std::lround(size));
        field.color = text.colour;
        field.flags = uint8_t((text.align & 3) | (1 << 4)); // never takes the keyboard's focus
        field.maxLength = uint16_t(std::max<size_t>(16, text.text.size()));
        field.variable = text.variable;
        field.initialText = text.text;
        records.EditText(field);
        fields.push_back(field.id);
    }
    movie.root.items.insert(movie.root.items.begin() + recordsAt, records.items.begin(), records.items.end());
    // A root's first frame places its fields after their records.
    const long firstPlace = target == &movie.root ? recordsAt + long(records.items.size()) : 0;

    for (size_t i = 0; i < texts.size(); ++i) {
        const SampleScreenText& text = texts[i];
        // Above every depth the sprite places its own characters at.
        uint16_t depth = target->depthCount;
        for (const VmfTimeline::Item& item : target->items)
            if (item.kind == VmfTimeline::Item::kPlace && item.place.depth >= depth)
                depth = uint16_t(item.place.depth + 1);
        target->depthCount = uint16_t(depth + 1);
        movie.nodes = uint16_t(movie.nodes + 1);
        VmfPlace place;
        place.depth = depth;
        place.character = fields[i];
        VmfMatrix corner;
        corner.tx = text.left * stageWidth;
        corner.ty = text.top * stageHeight;
        place.matrix = corner;
        place.matrixParts = kVmfMatrixTranslate;
        auto at = target->items.begin() + firstPlace;
        if (!text.label.empty())
            at = std::next(std::find_if(target->items.begin(), target->items.end(),
                                        [&](const VmfTimeline::Item& item) { return ScreenTextIsLabel(item, &text.label); }));
        // Taken away at the next label, so that a text stays with its own screen.
        const auto shown = std::find_if(at, target->items.end(), [](const VmfTimeline::Item& item) {
            return item.kind == VmfTimeline::Item::kRecord && item.tag == 1;
        });
        const auto next = std::find_if(shown, target->items.end(), [&](const VmfTimeline::Item& item) {
            return ScreenTextIsLabel(item, text.until.empty() ? nullptr : &text.until);
        });
        const long placeAt = long(at - target->items.begin());
        if (next != target->items.end()) {
            VmfTimeline removal;
            removal.Remove(depth);
            target->items.insert(std::next(next), removal.items.front());
        }
        VmfTimeline placement;
        placement.Place(place);
        target->items.insert(target->items.begin() + placeAt, placement.items.front());
    }
    return true;
}

} // namespace testsupport
