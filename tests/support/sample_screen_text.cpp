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

constexpr int kScreenTextCell = 8;
constexpr int kScreenTextUnitsPerPixel = 128; // 1024 font units to the 8-pixel cell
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
    std::vector<uint8_t> pixels(size_t(kSampleFontPageWidth) * kSampleFontPageHeight * 4, 0);
    for (const ScreenTextGlyphRows& glyph : kScreenTextGlyphs) {
        const auto [column, row] = ScreenTextCell(glyph.code);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                if (glyph.rows[y * 5 + x] == '#') {
                    const size_t at = (size_t(row * kScreenTextCell + y) * kSampleFontPageWidth +
                                       size_t(column * kScreenTextCell + x)) * 4;
                    std::fill(pixels.begin() + long(at), pixels.begin() + long(at) + 4, uint8_t(0xFF));
                }
    }
    return pixels;
}

VmfFont SampleFont()
{
    VmfFont font;
    font.id = int16_t(kSampleFontId);
    font.bitmap = kSampleFontPicture;
    font.ascent = 896;
    font.descent = 256;
    font.leading = 0;
    for (int code = 32; code < 127; ++code) {
        const auto [column, row] = ScreenTextCell(code);
        VmfGlyph glyph;
        glyph.code = uint32_t(code);
        glyph.advance = 6 * kScreenTextUnitsPerPixel;
        if (code != ' ') {
            VmfGlyphQuad quad;
            quad.x0 = 0.0f;
            quad.y0 = -7.0f * kScreenTextUnitsPerPixel;
            quad.x1 = 5.0f * kScreenTextUnitsPerPixel;
            quad.y1 = 0.0f;
            quad.u0 = float(column * kScreenTextCell) / kSampleFontPageWidth;
            quad.v0 = float(row * kScreenTextCell) / kSampleFontPageHeight;
            quad.u1 = float(column * kScreenTextCell + 5) / kSampleFontPageWidth;
            quad.v1 = float(row * kScreenTextCell + 7) / kSampleFontPageHeight;
            glyph.quads.push_back(quad);
        }
        font.glyphs.push_back(glyph);
    }
    return font;
}

FlashBankPicture SampleFontBankPicture()
{
    return {kSampleFontPicture, kSampleFontPageWidth, kSampleFontPageHeight, SampleFontPagePixels()};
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
    // The font once a movie, before everything else of the root.
    VmfTimeline records;
    const bool hasFont = std::any_of(movie.root.items.begin(), movie.root.items.end(), [](const VmfTimeline::Item& item) {
        return item.defines && item.tag == 10 && item.character == kSampleFontId;
    });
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
    for (const SampleScreenText& text : texts) {
        // 7 pixels of the 8-pixel em stand above the baseline.
        const float letters = text.height * stageHeight;
        const float size = letters * 1024.0f / 896.0f;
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

        // Above every depth the sprite places its own characters at.
        uint16_t depth = target->depthCount;
        for (const VmfTimeline::Item& item : target->items)
            if (item.kind == VmfTimeline::Item::kPlace && item.place.depth >= depth)
                depth = uint16_t(item.place.depth + 1);
        target->depthCount = uint16_t(depth + 1);
        movie.nodes = uint16_t(movie.nodes + 1);
        VmfPlace place;
        place.depth = depth;
        place.character = field.id;
        VmfMatrix corner;
        corner.tx = text.left * stageWidth;
        corner.ty = text.top * stageHeight;
        place.matrix = corner;
        place.matrixParts = kVmfMatrixTranslate;
        auto at = target->items.begin();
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
    movie.root.items.insert(movie.root.items.begin(), records.items.begin(), records.items.end());
    return true;
}

} // namespace testsupport
