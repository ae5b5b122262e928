#include "support/flash_movies.h"

#include "support/action_assembler.h"
#include "support/bnk_writer.h"

#include <iterator>
#include <string>
#include <utility>

namespace testsupport {

namespace {

// A sprite whose frames are stopped: a plain first frame, then one frame per label.
VmfTimeline FlashStoppedSprite(const std::vector<std::string>& labels)
{
    VmfTimeline sprite;
    sprite.Action(AssembleActions("Stop")).ShowFrame();
    for (const std::string& label : labels)
        sprite.Label(label).Action(AssembleActions("Stop")).ShowFrame();
    return sprite;
}

} // namespace

VmfTimeline FlashSendingSprite(const std::string& code, int frames)
{
    VmfTimeline sprite;
    for (int i = 1; i < frames; ++i)
        sprite.ShowFrame();
    sprite.Action(AssembleActions("GetURL \"FSCommand:" + code + "\" \"\"")).ShowFrame();
    return sprite;
}

VmfMovie FlashGeneralMovie(const std::string& sentCode)
{
    VmfMovie movie;
    const int16_t x0 = int16_t(movie.stageWidth / 4), x1 = int16_t(movie.stageWidth * 3 / 4);
    const int16_t y0 = int16_t(movie.stageHeight / 4), y1 = int16_t(movie.stageHeight * 3 / 4);
    VmfShape rectangle;
    rectangle.id = 1;
    rectangle.bounds = {float(x0), float(x1), float(y0), float(y1)};
    VmfFillStyle fill;
    fill.colorOrBitmap = kGeneralMovieColor;
    rectangle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    rectangle.commands = {strip};
    movie.root.Shape(rectangle);

    // The boxes, the waiting screens, the loading indicator and the mouse cursor, empty.
    const std::pair<const char*, std::vector<std::string>> sprites[] = {
        {"avert", {"default", "on", "on_choice", "no_data", "msg"}},
        {"waiting", {"waiting_1", "waiting_3", "waiting_more", "w_out", "close"}},
        {"load_scr_popup", {}},
        {"tutorial", {"close", "on", "on_group", "on_group_moto"}},
        {"mouse", {"arrow", "hand", "camera"}},
        {"jail_popup", {"on", "off"}},
    };
    uint16_t id = 10;
    for (const auto& sprite : sprites)
        movie.root.Sprite(id++, FlashStoppedSprite(sprite.second));

    VmfPlace place;
    place.character = 1;
    movie.root.Label("default").Place(place);
    for (uint16_t i = 0; i < uint16_t(std::size(sprites)); ++i) {
        VmfPlace box;
        box.depth = uint16_t(2 + i);
        box.character = uint16_t(10 + i);
        box.name = sprites[i].first;
        movie.root.Place(box);
    }
    if (!sentCode.empty()) {
        movie.root.Sprite(id, FlashSendingSprite(sentCode, 30));
        VmfPlace sender;
        sender.depth = uint16_t(2 + std::size(sprites));
        sender.character = id;
        sender.name = "sender";
        movie.root.Place(sender);
    }
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Label("loading").Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Label("loading_start").Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashViewerMovie(const std::string& sentCode)
{
    VmfMovie movie;
    const std::pair<const char*, std::vector<std::string>> sprites[] = {{"array_bnk", {}}, {"array_cine", {}},
                                                                        {"barre", {}}};
    uint16_t id = 10;
    for (const auto& sprite : sprites)
        movie.root.Sprite(id++, FlashStoppedSprite(sprite.second));
    if (!sentCode.empty())
        movie.root.Sprite(id, FlashSendingSprite(sentCode, 30));
    for (uint16_t i = 0; i <= uint16_t(std::size(sprites)); ++i) {
        if (i == std::size(sprites) && sentCode.empty())
            break;
        VmfPlace place;
        place.depth = uint16_t(1 + i);
        place.character = uint16_t(10 + i);
        place.name = i < std::size(sprites) ? sprites[i].first : "sender";
        movie.root.Place(place);
    }
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashHomeMovie()
{
    VmfMovie movie;
    movie.root.Sprite(10, FlashStoppedSprite({}));
    // "ss_menu/param/car_name", whose look the garage sets.
    movie.root.Sprite(11, FlashStoppedSprite({"gold", "normal", "red"}));
    const auto holder = [&movie](uint16_t id, uint16_t child, const char* name) {
        VmfTimeline sprite;
        VmfPlace place;
        place.depth = 1;
        place.character = child;
        place.name = name;
        sprite.Place(place).Action(AssembleActions("Stop")).ShowFrame();
        movie.root.Sprite(id, sprite);
    };
    holder(12, 11, "car_name");
    holder(13, 12, "param");
    uint16_t depth = 1;
    for (const auto& [name, character] : {std::pair<const char*, uint16_t>{"ss_menu", 13}, {"data", 10}}) {
        VmfPlace place;
        place.depth = depth++;
        place.character = character;
        place.name = name;
        movie.root.Place(place);
    }
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    // The garage's frame: the whole stage covered in its colour.
    const int16_t w = int16_t(movie.stageWidth), h = int16_t(movie.stageHeight);
    VmfShape rectangle;
    rectangle.id = 1;
    rectangle.bounds = {0.0f, float(w), 0.0f, float(h)};
    VmfFillStyle fill;
    fill.colorOrBitmap = kGarageInColour;
    rectangle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    rectangle.commands = {strip};
    movie.root.Shape(rectangle);
    VmfPlace cover;
    cover.depth = depth;
    cover.character = 1;
    movie.root.Label("garage_in").Place(cover).Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashCarShowMovie()
{
    VmfMovie movie;
    VmfTimeline list;
    for (uint16_t i = 0; i < 5; ++i)
        list.Sprite(uint16_t(20 + i), FlashStoppedSprite({}));
    for (uint16_t i = 0; i < 5; ++i) {
        VmfPlace line;
        line.depth = uint16_t(1 + i);
        line.character = uint16_t(20 + i);
        line.name = "line" + std::to_string(i + 1);
        list.Place(line);
    }
    list.Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(10, list);
    VmfPlace place;
    place.character = 10;
    place.name = "array_cars";
    movie.root.Place(place);
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashShopsMovie()
{
    VmfMovie movie;
    const auto cover = [&movie](uint16_t id, uint32_t colour) {
        const int16_t w = int16_t(movie.stageWidth), h = int16_t(movie.stageHeight);
        VmfShape rectangle;
        rectangle.id = id;
        rectangle.bounds = {0.0f, float(w), 0.0f, float(h)};
        VmfFillStyle fill;
        fill.colorOrBitmap = colour;
        rectangle.styles = {fill};
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{0, 0}, {w, 0}, {0, h}, {w, h}};
        rectangle.commands = {strip};
        movie.root.Shape(rectangle);
    };
    cover(1, kShopsMovieColour);
    cover(2, kAfterMarketColour);
    cover(3, kRealtorColour);
    cover(4, kHouseSellColour);
    VmfPlace first;
    first.character = 1;
    movie.root.Place(first).Action(AssembleActions("Stop")).ShowFrame();
    // Each labelled frame shows its own cover alone.
    const std::pair<const char*, uint16_t> frames[] = {{"after_mkt", 2}, {"realtor", 3}, {"house_sell", 4}};
    for (const auto& [label, character] : frames) {
        VmfPlace place;
        place.character = character;
        movie.root.Label(label).Remove(first.depth).Place(place).Action(AssembleActions("Stop")).ShowFrame();
    }
    return movie;
}

VmfMovie FlashEmptyMovie()
{
    VmfMovie movie;
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie)
{
    BnkEntrySpec image;
    image.path = "Movies\\" + name + ".vmf";
    image.type = 3;
    image.data = movie.Write();
    return WriteBnk({image});
}

} // namespace testsupport
