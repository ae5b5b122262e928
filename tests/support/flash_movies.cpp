#include "support/flash_movies.h"

#include "core/name_hash.h"
#include "support/action_assembler.h"
#include "support/bnk_writer.h"
#include "support/render_file_writer.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace testsupport {

namespace {

// A button that runs `actions` (assembled) when ENTER (key code 13) is pressed, its hit area
// the shape `hitShape`.
// A button that runs `actions` on the movie key `key` (13 ENTER, the menu's validate key; 8 the
// menu's back key).
VmfButton KeyButton(uint32_t id, uint32_t hitShape, uint16_t key, const char* actions)
{
    VmfButton button;
    button.id = id;
    button.hitShape = hitShape;
    button.conditions = {{.conditions = uint16_t(key << 9), .actions = AssembleActions(actions)}};
    return button;
}

VmfButton EnterKeyButton(uint32_t id, uint32_t hitShape, const char* actions)
{
    return KeyButton(id, hitShape, 13, actions);
}

// A sprite whose frames are stopped: a plain first frame, then one frame per label.
VmfTimeline FlashStoppedSprite(const std::vector<std::string>& labels)
{
    VmfTimeline sprite;
    sprite.Action(AssembleActions("Stop")).ShowFrame();
    for (const std::string& label : labels)
        sprite.Label(label).Action(AssembleActions("Stop")).ShowFrame();
    return sprite;
}

// A rectangle of one colour over the middle half of the stage in both directions.
void FlashMiddleShape(VmfMovie& movie, uint16_t id, uint32_t colour)
{
    const int16_t x0 = int16_t(movie.stageWidth / 4), x1 = int16_t(movie.stageWidth * 3 / 4);
    const int16_t y0 = int16_t(movie.stageHeight / 4), y1 = int16_t(movie.stageHeight * 3 / 4);
    VmfShape rectangle;
    rectangle.id = id;
    rectangle.bounds = {float(x0), float(x1), float(y0), float(y1)};
    VmfFillStyle fill;
    fill.colorOrBitmap = colour;
    rectangle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    rectangle.commands = {strip};
    movie.root.Shape(rectangle);
}

// The player-facing GENERAL's small mark at the stage's left edge, where no gauge of the HUD
// stands: it shows that the movie draws without hiding the view behind it.
void FlashEdgeMarkShape(VmfMovie& movie, uint16_t id, uint32_t colour)
{
    const float* r = kGeneralMarkRect;
    const int16_t x0 = int16_t(float(movie.stageWidth) * r[0]), x1 = int16_t(float(movie.stageWidth) * r[2]);
    const int16_t y0 = int16_t(float(movie.stageHeight) * r[1]), y1 = int16_t(float(movie.stageHeight) * r[3]);
    VmfShape rectangle;
    rectangle.id = id;
    rectangle.bounds = {float(x0), float(x1), float(y0), float(y1)};
    VmfFillStyle fill;
    fill.colorOrBitmap = colour;
    rectangle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    rectangle.commands = {strip};
    movie.root.Shape(rectangle);
}

// The level-up's rectangle over the stage's bottom left (a quarter in both directions), shown
// from the sprite's "open" to its "close"; the other tests read other places of the screen.
constexpr uint16_t kLevelUpShape = 2;

void FlashLevelUpShape(VmfMovie& movie)
{
    const int16_t x1 = int16_t(movie.stageWidth / 4);
    const int16_t y0 = int16_t(movie.stageHeight * 3 / 4), y1 = int16_t(movie.stageHeight);
    VmfShape rectangle;
    rectangle.id = kLevelUpShape;
    rectangle.bounds = {0.0f, float(x1), float(y0), float(y1)};
    VmfFillStyle fill;
    fill.colorOrBitmap = kLevelUpColour;
    rectangle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{0, y0}, {x1, y0}, {0, y1}, {x1, y1}};
    rectangle.commands = {strip};
    movie.root.Shape(rectangle);
}

VmfTimeline FlashLevelUpSprite()
{
    VmfTimeline sprite;
    sprite.Action(AssembleActions("Stop")).ShowFrame();
    VmfPlace shown;
    shown.depth = 1;
    shown.character = kLevelUpShape;
    sprite.Label("open").Place(shown).Action(AssembleActions("Stop")).ShowFrame();
    sprite.Label("close").Remove(1).Action(AssembleActions("Stop")).ShowFrame();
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

VmfTimeline FlashCountdownSprite(VmfMovie& movie, uint16_t buttonId, uint16_t hitShape, const std::string& code,
                                 const std::string& variable, const std::string& text, int seconds)
{
    // Both run in the sprite: "gone" says the code went, so that it goes once.
    const std::string send = "Push \"gone\" 1; SetVariable; GetURL \"FSCommand:" + code + "\" \"\"; Stop";
    const std::string pressed = "Push \"gone\"; GetVariable; If skip; " + send + "; skip:";
    const VmfButton enter = EnterKeyButton(buttonId, hitShape, pressed.c_str());
    movie.root.Button(enter);
    // The seconds count on the movie's clock (the game's frames come slower than the movie's on
    // a slow machine): the first frame keeps the time it started, each shows what is left.
    const std::string tick = "Push \"start\"; GetVariable; Push \"\"; StringEquals; Not; If counting; "
                             "Push \"start\"; GetTime; SetVariable; "
                             "counting: Push \"left\" " + std::to_string(seconds) + "; GetTime; Push \"start\"; GetVariable; "
                             "Subtract; Push 1000; Divide; ToInteger; Subtract; SetVariable; "
                             "Push \"" + variable + "\" \"" + text + "\"; Push \"left\"; GetVariable; StringAdd; SetVariable; "
                             "Push \"left\"; GetVariable; Push 1; Less; Not; If wait; " + send + "; wait:";
    VmfTimeline sprite;
    VmfPlace button;
    button.depth = 1;
    button.character = buttonId;
    // Two frames, which the playing sprite loops through.
    sprite.Place(button).Action(AssembleActions(tick)).ShowFrame();
    sprite.Action(AssembleActions(tick)).ShowFrame();
    return sprite;
}

VmfMovie FlashGeneralMovie(const std::string& sentCode, bool playerFacing)
{
    if (sentCode.empty())
        return FlashGeneralMovie(nullptr, playerFacing);
    const VmfTimeline sender = FlashSendingSprite(sentCode, 30);
    return FlashGeneralMovie(&sender, playerFacing);
}

VmfMovie FlashGeneralMovie(const VmfTimeline* sender, bool playerFacing)
{
    VmfMovie movie;
    if (playerFacing)
        FlashEdgeMarkShape(movie, 1, kGeneralMovieColor);
    else
        FlashMiddleShape(movie, 1, kGeneralMovieColor);

    // The boxes, the waiting screens, the loading indicator and the mouse cursor, empty.
    std::vector<std::pair<const char*, std::vector<std::string>>> sprites = {
        {"avert", {"default", "on", "on_choice", "no_data", "msg"}},
        {"waiting", {"waiting_1", "waiting_3", "waiting_more", "w_out", "close"}},
        {"load_scr_popup", {}},
        {"tutorial", {"close", "on", "on_group", "on_group_moto"}},
        {"mouse", {"arrow", "hand", "camera"}},
        {"jail_popup", {"on", "off"}},
    };
    if (playerFacing)
        for (const char* popup : {"achievement", "reward", "levelup"})
            sprites.push_back({popup, {"open", "close"}});
    if (playerFacing)
        FlashLevelUpShape(movie);
    uint16_t id = 10;
    for (const auto& sprite : sprites) {
        if (playerFacing && std::string(sprite.first) == "levelup") {
            movie.root.Sprite(id++, FlashLevelUpSprite());
            continue;
        }
        if (playerFacing && std::string(sprite.first) == "waiting") {
            // The waiting screens play out as the game's do: the short and the medium one end
            // by themselves after their animation (about one and three seconds), the long one
            // stays until asked to end ("w_out"); each end says so ("wend").
            const std::string end = "GetURL \"FSCommand:wend\" \"\"; Stop";
            VmfTimeline waiting;
            waiting.Action(AssembleActions("Stop")).ShowFrame();
            for (const auto& [label, frames] : {std::pair<const char*, int>{"waiting_1", 30}, {"waiting_3", 90}}) {
                waiting.Label(label).ShowFrame();
                for (int frame = 2; frame < frames; ++frame)
                    waiting.ShowFrame();
                waiting.Action(AssembleActions(end)).ShowFrame();
            }
            waiting.Label("waiting_more").Action(AssembleActions("Stop")).ShowFrame();
            waiting.Label("w_out").Action(AssembleActions(end)).ShowFrame();
            waiting.Label("close").Action(AssembleActions("Stop")).ShowFrame();
            movie.root.Sprite(id++, waiting);
            continue;
        }
        if (!playerFacing || std::string(sprite.first) != "avert") {
            movie.root.Sprite(id++, FlashStoppedSprite(sprite.second));
            continue;
        }
        // ENTER (key code 13) answers the question the box shows, which then goes.
        const VmfButton yes = EnterKeyButton(90, 1, "GetURL \"FSCommand:avye\" \"\"; GoToLabel \"default\"");
        movie.root.Button(yes);
        VmfTimeline avert;
        avert.Action(AssembleActions("Stop")).ShowFrame();
        avert.Label("default").Action(AssembleActions("GetURL \"FSCommand:geou\" \"\"; Stop")).ShowFrame();
        VmfPlace button;
        button.depth = 1;
        button.character = 90;
        avert.Label("on").Place(button).Action(AssembleActions("GetURL \"FSCommand:gein\" \"\"; Stop")).ShowFrame();
        for (const char* label : {"on_choice", "no_data", "msg"})
            avert.Label(label).Action(AssembleActions("GetURL \"FSCommand:gein\" \"\"; Stop")).ShowFrame();
        movie.root.Sprite(id++, avert);
    }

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
    if (sender) {
        movie.root.Sprite(id, *sender);
        VmfPlace place;
        place.depth = uint16_t(2 + std::size(sprites));
        place.character = id;
        place.name = "sender";
        movie.root.Place(place);
    }
    // The chat pop-up with its four lines ("pop_chat/log/line<n>/color" and its ":txt"), and
    // the free-ride meeting sprites "sgirl" and "msgCinematik", all stopped.
    auto nest = [](const std::vector<std::pair<std::string, uint16_t>>& children, const std::vector<std::string>& labels) {
        VmfTimeline sprite;
        uint16_t depth = 1;
        for (const auto& child : children) {
            VmfPlace place;
            place.depth = depth++;
            place.character = child.second;
            if (!child.first.empty())
                place.name = child.first;
            sprite.Place(place);
        }
        sprite.Action(AssembleActions("Stop")).ShowFrame();
        for (const std::string& label : labels)
            sprite.Label(label).Action(AssembleActions("Stop")).ShowFrame();
        return sprite;
    };
    uint16_t chatId = 40;
    VmfEditText chatText;
    chatText.id = chatId;
    chatText.variable = "txt";
    chatText.maxLength = 160;
    movie.root.EditText(chatText);
    movie.root.Sprite(chatId + 1, nest({{"", chatId}}, {}));
    for (uint16_t line = 0; line < 4; ++line)
        movie.root.Sprite(uint16_t(chatId + 2 + line), nest({{"color", uint16_t(chatId + 1)}}, {"open", "close"}));
    movie.root.Sprite(chatId + 6, nest({{"line1", uint16_t(chatId + 2)}, {"line2", uint16_t(chatId + 3)},
                                         {"line3", uint16_t(chatId + 4)}, {"line4", uint16_t(chatId + 5)}},
                                        {}));
    movie.root.Sprite(chatId + 7, nest({{"log", uint16_t(chatId + 6)}}, {"default", "close"}));
    movie.root.Sprite(chatId + 8, FlashStoppedSprite({}));
    movie.root.Sprite(chatId + 9, FlashStoppedSprite({"sgirl", "extra_q"}));
    const std::pair<const char*, uint16_t> extras[] = {
        {"pop_chat", uint16_t(chatId + 7)}, {"sgirl", uint16_t(chatId + 8)}, {"msgCinematik", uint16_t(chatId + 9)}};
    uint16_t extraDepth = uint16_t(3 + std::size(sprites));
    for (const auto& extra : extras) {
        VmfPlace place;
        place.depth = extraDepth++;
        place.character = extra.second;
        place.name = extra.first;
        movie.root.Place(place);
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

VmfMovie FlashMapMovie(const std::string& sentCode, int frames)
{
    if (sentCode.empty())
        return FlashMapMovie(nullptr);
    const VmfTimeline sender = FlashSendingSprite(sentCode, frames);
    return FlashMapMovie(&sender);
}

VmfMovie FlashMapMovie(const VmfTimeline* sender)
{
    VmfMovie movie;
    const auto placed = [](uint16_t depth, uint16_t character, const char* name) {
        VmfPlace place;
        place.depth = depth;
        place.character = character;
        place.name = name;
        return place;
    };
    movie.root.Sprite(20, FlashStoppedSprite({"on", "off"}));
    VmfTimeline cursor;
    cursor.Place(placed(1, 20, "cible")).Action(AssembleActions("Stop")).ShowFrame();
    for (const char* label : {"free", "5", "4", "3", "2", "1"})
        cursor.Label(label).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(21, cursor);
    movie.root.Sprite(22, FlashStoppedSprite({}));
    VmfTimeline miniMap;
    miniMap.Place(placed(1, 22, "map_hg")).Place(placed(2, 22, "map_bd")).Place(placed(3, 22, "mm_case"));
    miniMap.Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(23, miniMap);
    movie.root.Place(placed(1, 21, "curseur")).Place(placed(2, 22, "curseur_ghost"));
    movie.root.Place(placed(3, 22, "player")).Place(placed(4, 22, "target")).Place(placed(5, 23, "mini_map"));
    // The map's part of the screen: "lure_zoed" says the movie has one, "lure_zoed_free" is
    // the whole stage (transparent).
    FlashCoverShape(movie.root, movie, 25, 0x00000000u);
    VmfTimeline mapView;
    VmfPlace cover;
    cover.character = 25;
    mapView.Place(cover).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(26, mapView);
    movie.root.Place(placed(7, 22, "lure_zoed")).Place(placed(8, 26, "lure_zoed_free"));
    // ENTER (the menu's validate key) goes into the selected entry's spot ("goin").
    const VmfButton enter = EnterKeyButton(27, 25, "GetURL \"FSCommand:goin\" \"\"");
    movie.root.Button(enter);
    VmfPlace enterPlace;
    enterPlace.depth = 9;
    enterPlace.character = enter.id;
    movie.root.Place(enterPlace);
    // Its way back: the menu's back key returns to free ride ("gofr").
    const VmfButton back = KeyButton(28, 25, 8, "GetURL \"FSCommand:gofr\" \"\"");
    movie.root.Button(back);
    VmfPlace backPlace;
    backPlace.depth = 10;
    backPlace.character = back.id;
    movie.root.Place(backPlace);
    if (sender) {
        movie.root.Sprite(24, *sender);
        movie.root.Place(placed(6, 24, "sender"));
    }
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashIntroMovie()
{
    VmfMovie movie;
    FlashCoverShape(movie.root, movie, 11, 0x00000000u);
    movie.root.Sprite(10, FlashCountdownSprite(movie, 12, 11, "ccha", "/:PickIn", kIntroPickText, kIntroPickSeconds));
    movie.root.Label("default").Action(AssembleActions("Stop")).ShowFrame();
    VmfPlace sender;
    sender.depth = 1;
    sender.character = 10;
    sender.name = "sender";
    movie.root.Label("select_perso").Place(sender).Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

void FlashCoverShape(VmfTimeline& timeline, const VmfMovie& movie, uint16_t id, uint32_t colour)
{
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
    timeline.Shape(rectangle);
}

namespace {

// A placement of a character at a depth under a name.
VmfPlace FlashNamedPlace(uint16_t depth, uint16_t character, const char* name)
{
    VmfPlace place;
    place.depth = depth;
    place.character = character;
    place.name = name;
    return place;
}

// A full-stage rectangle of one colour as shape `id` of the movie.
void FlashCoverShape(VmfMovie& movie, uint16_t id, uint32_t colour)
{
    FlashCoverShape(movie.root, movie, id, colour);
}

// The same cover open over the stage's bottom left quarter: the rest of the bottom quarter
// is a second strip.
void FlashCoverShapeOpenAtLevelUp(VmfMovie& movie, uint16_t id, uint32_t colour)
{
    const int16_t w = int16_t(movie.stageWidth), h = int16_t(movie.stageHeight);
    const int16_t x = int16_t(w / 4), y = int16_t(h * 3 / 4);
    VmfShape cover;
    cover.id = id;
    cover.bounds = {0.0f, float(w), 0.0f, float(h)};
    VmfFillStyle fill;
    fill.colorOrBitmap = colour;
    cover.styles = {fill};
    VmfDrawCommand top;
    top.code = 264;
    top.points = {{0, 0}, {w, 0}, {0, y}, {w, y}};
    VmfDrawCommand bottom = top;
    bottom.points = {{x, y}, {w, y}, {x, h}, {w, h}};
    cover.commands = {top, bottom};
    movie.root.Shape(cover);
}

} // namespace

VmfMovie FlashHomeMovie(const std::vector<std::pair<std::string, int>>& sends)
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
    FlashCoverShape(movie, 20, kAvatarClicColour);
    FlashCoverShapeOpenAtLevelUp(movie, 21, kLivingInColour);
    FlashCoverShape(movie, 22, kGarageInColour);
    uint16_t depth = 1;
    for (const auto& [name, character] : {std::pair<const char*, uint16_t>{"ss_menu", 13}, {"data", 10}}) {
        VmfPlace place;
        place.depth = depth++;
        place.character = character;
        place.name = name;
        movie.root.Place(place);
    }
    if (!sends.empty()) {
        // The sender plays on whatever frame the root holds, and stops after its last code.
        VmfTimeline once;
        int frame = 1;
        for (size_t i = 0; i < sends.size(); ++i) {
            for (; frame < sends[i].second; ++frame)
                once.ShowFrame();
            const std::string send = "GetURL \"FSCommand:" + sends[i].first + "\" \"\"";
            once.Action(AssembleActions(i + 1 == sends.size() ? send + "; Stop" : send)).ShowFrame();
            ++frame;
        }
        movie.root.Sprite(14, once);
        VmfPlace sender;
        sender.depth = depth++;
        sender.character = 14;
        sender.name = "sender";
        movie.root.Place(sender);
    }
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    VmfPlace cover;
    cover.depth = depth;
    cover.character = 20;
    // The dressing room's way back: the menu's back key returns to the living room ("avou").
    const VmfButton dressingBack = KeyButton(24, 20, 8, "GetURL \"FSCommand:avou\" \"\"");
    movie.root.Button(dressingBack);
    VmfPlace dressingBackPlace;
    dressingBackPlace.depth = uint16_t(depth + 4);
    dressingBackPlace.character = dressingBack.id;
    movie.root.Label("avatar_clic").Place(cover).Place(dressingBackPlace).Action(AssembleActions("Stop")).ShowFrame();
    // The living room's entry frame: the stage covered in its colour but for the corner that
    // shows GENERAL's level-up, where the dressing room's cover of the frame before goes.
    VmfPlace living;
    living.depth = uint16_t(depth + 1);
    living.character = 21;
    // Its way out: ENTER drives off into free ride.
    const VmfButton drive = EnterKeyButton(23, 21, "GetURL \"FSCommand:gofr\" \"\"");
    movie.root.Button(drive);
    VmfPlace driveOut;
    driveOut.depth = uint16_t(depth + 3);
    driveOut.character = 23;
    // The frame asks for the database's texts ("sbdd") as a screen of the game does when it
    // opens: the texts, and the tutorial's flags and step message, come with them.
    movie.root.Label("living_in")
        .Remove(depth)
        .Remove(uint16_t(depth + 4))
        .Place(living)
        .Place(driveOut)
        .Action(AssembleActions("GetURL \"FSCommand:sbdd\" \"\"; Stop"))
        .ShowFrame();
    // The garage's frame, above both, without the living room's way out.
    VmfPlace garage;
    garage.depth = uint16_t(depth + 2);
    garage.character = 22;
    // Its way back: the menu's back key returns to the living room ("liin").
    const VmfButton garageBack = KeyButton(25, 22, 8, "GetURL \"FSCommand:liin\" \"\"");
    movie.root.Button(garageBack);
    VmfPlace garageBackPlace;
    garageBackPlace.depth = uint16_t(depth + 5);
    garageBackPlace.character = garageBack.id;
    movie.root.Label("garage_in")
        .Remove(uint16_t(depth + 3))
        .Place(garage)
        .Place(garageBackPlace)
        .Action(AssembleActions("Stop"))
        .ShowFrame();
    return movie;
}

VmfMovie FlashAvatarMovie()
{
    VmfMovie movie;
    FlashCoverShape(movie, 1, kAvatarMovieColour);
    FlashCoverShape(movie, 2, kShopsMovieColour);
    VmfPlace first;
    first.character = 1;
    movie.root.Place(first).Action(AssembleActions("Stop")).ShowFrame();
    VmfPlace second;
    second.character = 2;
    movie.root.Label("avatar").Remove(1).Place(second).Action(AssembleActions("Stop")).ShowFrame();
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

VmfMovie FlashLoginMovie()
{
    VmfMovie movie;
    FlashCoverShape(movie, 1, kLoginMovieColour);
    FlashCoverShape(movie, 2, kLoginShowColour);
    FlashCoverShape(movie, 3, kLoginHideColour);
    FlashCoverShape(movie, 4, kLoginIdleColour);
    VmfTimeline stuff;
    VmfPlace shown;
    shown.depth = 1;
    shown.character = 2;
    stuff.Place(shown).Action(AssembleActions("Stop")).ShowFrame();
    stuff.Label("show").Action(AssembleActions("Stop")).ShowFrame();
    VmfPlace hidden;
    hidden.depth = 2;
    hidden.character = 3;
    stuff.Label("hide").Place(hidden).ShowFrame();
    for (int frame = 1; frame < 90; ++frame)
        stuff.ShowFrame();
    VmfPlace idle;
    idle.depth = 3;
    idle.character = 4;
    stuff.Place(idle).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(10, stuff);
    const VmfButton start = EnterKeyButton(11, 1, "GetURL \"FSCommand:lgls\" \"\"");
    movie.root.Button(start);
    VmfPlace cover;
    cover.depth = 1;
    cover.character = 1;
    VmfPlace stuffPlace;
    stuffPlace.depth = 2;
    stuffPlace.character = 10;
    stuffPlace.name = "stuff_to_hide";
    VmfPlace button;
    button.depth = 3;
    button.character = 11;
    movie.root.Place(cover).Place(stuffPlace).Place(button).Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashDemoEndMovie()
{
    VmfMovie movie;
    FlashCoverShape(movie, 1, kDemoIntroColour);
    FlashCoverShape(movie, 2, kDemoOutroColour);
    // The placeholder's rectangle: transparent, it only gives "lure" its bounds. It lies in
    // the band of the stage that a wide window shows (the 4:3 stage fills the window's width
    // and loses its top and bottom eighths there), clear of the stage's centre.
    {
        const int16_t x0 = int16_t(movie.stageWidth * kDemoLureRect[0]), x1 = int16_t(movie.stageWidth * kDemoLureRect[2]);
        const int16_t y0 = int16_t(movie.stageHeight * kDemoLureRect[1]),
                      y1 = int16_t(movie.stageHeight * kDemoLureRect[3]);
        VmfShape rectangle;
        rectangle.id = 3;
        rectangle.bounds = {float(x0), float(x1), float(y0), float(y1)};
        VmfFillStyle fill;
        fill.colorOrBitmap = 0x00000000u;
        rectangle.styles = {fill};
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        rectangle.commands = {strip};
        movie.root.Shape(rectangle);
    }
    VmfTimeline lure;
    VmfPlace lureShape;
    lureShape.character = 3;
    lure.Place(lureShape).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(4, lure);
    const std::string firstPage =
        "Push \"num_txt\" 1; SetVariable; Push \"nb_txt\" 1; SetVariable; GetURL \"FSCommand:afsc\" \"\"";
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    VmfPlace intro;
    intro.depth = 1;
    intro.character = 1;
    movie.root.Label("intro").Place(intro).Place(FlashNamedPlace(3, 4, "lure")).Action(AssembleActions(firstPage)).ShowFrame();
    for (int frame = 0; frame < 90; ++frame)
        movie.root.ShowFrame();
    movie.root.Action(AssembleActions("GetURL \"FSCommand:ende\" \"\"; Stop")).ShowFrame();
    VmfPlace outro;
    outro.depth = 2;
    outro.character = 2;
    movie.root.Label("outro")
        .Place(outro)
        .Action(AssembleActions("Push \"num_txt\" 1; SetVariable; Push \"nb_txt\" 2; SetVariable; "
                                "GetURL \"FSCommand:afsc\" \"\"; Stop"))
        .ShowFrame();
    // "change" stops one frame later, so that the next page's jump to it runs its script again.
    movie.root.Label("change")
        .Action(AssembleActions("Push \"num_txt\" \"num_txt\"; GetVariable; Push 1; Add; SetVariable; "
                                "GetURL \"FSCommand:afsc\" \"\""))
        .ShowFrame();
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Label("close").Action(AssembleActions("GetURL \"FSCommand:ende\" \"\"; Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashChallengeMovie()
{
    VmfMovie movie;
    FlashCoverShape(movie, 1, kChallengeMovieColour);
    VmfTimeline list;
    for (uint16_t i = 0; i < 5; ++i) {
        VmfPlace line;
        line.depth = uint16_t(1 + i);
        line.character = 20;
        line.name = "line" + std::to_string(i + 1);
        list.Place(line);
    }
    list.Action(AssembleActions("Stop")).ShowFrame();
    VmfTimeline vehicles;
    vehicles.Place(FlashNamedPlace(1, 21, "array_list")).Action(AssembleActions("Stop")).ShowFrame();
    VmfTimeline spotName;
    spotName.Place(FlashNamedPlace(1, 20, "picture")).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Sprite(20, FlashStoppedSprite({}));
    movie.root.Sprite(21, list);
    movie.root.Sprite(22, vehicles);
    movie.root.Sprite(23, spotName);
    // ENTER (the menu's validate key) starts the challenge ("goch").
    const VmfButton start = EnterKeyButton(24, 1, "GetURL \"FSCommand:goch\" \"\"");
    movie.root.Button(start);
    VmfPlace startPlace;
    startPlace.depth = 4;
    startPlace.character = start.id;
    VmfPlace cover;
    cover.character = 1;
    movie.root.Place(cover)
        .Place(FlashNamedPlace(2, 22, "vehicles"))
        .Place(FlashNamedPlace(3, 23, "spotname"))
        .Place(startPlace)
        .Action(AssembleActions("Stop"))
        .ShowFrame();
    return movie;
}

VmfMovie FlashShopsMovie(const VmfTimeline* realtorSender)
{
    VmfMovie movie;
    FlashCoverShape(movie, 1, kShopsMovieColour);
    FlashCoverShape(movie, 2, kAfterMarketColour);
    FlashCoverShape(movie, 3, kGoodiesColour);
    FlashCoverShape(movie, 4, kRealtorColour);
    FlashCoverShape(movie, 5, kHouseSellColour);
    FlashCoverShape(movie, 6, kCarDealerColour);
    FlashCoverShape(movie, 7, kCarRentalColour);
    // The dealer's option screens: "buy" holds "lure", the square the car's detail view is
    // drawn into (empty: it draws nothing of its own).
    VmfTimeline lure;
    lure.ShowFrame();
    VmfTimeline buy;
    buy.Place(FlashNamedPlace(1, 20, "lure")).ShowFrame();
    movie.root.Sprite(20, lure).Sprite(21, buy);
    // The realtor's sender sprite, placed on its frame alone.
    constexpr uint16_t kRealtorSenderId = 23;
    VmfPlace first;
    first.character = 1;
    movie.root.Place(first).Place(FlashNamedPlace(2, 21, "buy")).Action(AssembleActions("Stop")).ShowFrame();
    // The dealer's buy button: ENTER (the menu's validate key) buys the car shown ("eval").
    const VmfButton buyButton = EnterKeyButton(22, 6, "GetURL \"FSCommand:eval\" \"\"");
    movie.root.Button(buyButton);
    // The realtor's buy button: ENTER buys the house shown ("buyh").
    const VmfButton houseButton = EnterKeyButton(24, 4, "GetURL \"FSCommand:buyh\" \"\"");
    movie.root.Button(houseButton);
    // The rental's button: ENTER rents the car shown for the first of the two times the shop
    // offers, at its price ("rent").
    const VmfButton rentButton = EnterKeyButton(25, 7, "Push \"/:cr_selectedTime\" \"/:cr_time1\"; GetVariable; SetVariable; "
                                                     "Push \"/:cr_selectedPrice\" \"/:cr_price1\"; GetVariable; SetVariable; "
                                                     "GetURL \"FSCommand:rent\" \"\"");
    movie.root.Button(rentButton);
    // The shops' way out: the menu's back key leaves for free ride ("gofr"), as the pause
    // menu is not asked for in a shop.
    const VmfButton leaveButton = KeyButton(26, 1, 8, "GetURL \"FSCommand:gofr\" \"\"");
    movie.root.Button(leaveButton);
    // Each labelled frame shows its own cover alone; the dealer's holds its buy button too,
    // the realtor's and the rental's their own.
    const std::pair<const char*, uint16_t> frames[] = {{"after_mkt", 2}, {"goodies", 3},    {"realtor", 4},
                                                       {"house_sell", 5}, {"car_dealer", 6}, {"car_rental", 7}};
    if (realtorSender)
        movie.root.Sprite(kRealtorSenderId, *realtorSender);
    for (const auto& [label, character] : frames) {
        VmfPlace place;
        place.character = character;
        movie.root.Label(label).Remove(first.depth).Place(place);
        if (std::string(label) == "car_dealer") {
            VmfPlace buy;
            buy.depth = 3;
            buy.character = buyButton.id;
            movie.root.Place(buy);
        }
        VmfPlace leave;
        leave.depth = 5;
        leave.character = leaveButton.id;
        movie.root.Place(leave);
        const bool rental = std::string(label) == "car_rental";
        if (rental) {
            VmfPlace rent;
            rent.depth = 3;
            rent.character = rentButton.id;
            movie.root.Place(rent);
        }
        const bool realtor = std::string(label) == "realtor";
        if (realtor) {
            VmfPlace buy;
            buy.depth = 4;
            buy.character = houseButton.id;
            movie.root.Place(buy);
        }
        if (realtorSender && realtor)
            movie.root.Place(FlashNamedPlace(3, kRealtorSenderId, "sender"));
        movie.root.Action(AssembleActions("Stop")).ShowFrame();
        if (realtor)
            movie.root.Remove(4);
        if ((realtorSender && realtor) || rental || std::string(label) == "car_dealer")
            movie.root.Remove(3);
        movie.root.Remove(5);
    }
    return movie;
}

VmfMovie FlashEmptyMovie()
{
    VmfMovie movie;
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

namespace {

VmfPlace FlashHudPlaced(uint16_t depth, uint16_t character, const char* name)
{
    VmfPlace place;
    place.depth = depth;
    place.character = character;
    place.name = name;
    return place;
}

VmfTimeline FlashHudFrames(int count)
{
    VmfTimeline sprite;
    for (int i = 0; i < count; ++i)
        sprite.Action(AssembleActions("Stop")).ShowFrame();
    return sprite;
}

} // namespace

namespace {

// The driving HUD's sprites, placed in the root's first frame (not yet shown); with the lure,
// the minimap holds "mmap_lure" and its cursor.
void FlashHudBody(VmfMovie& m, const std::string& joinCode, int frames, bool inGameMenu, bool minimapLure)
{
    // The instant-challenge box's sixteen lights alone outgrow the default sprite and node
    // tables: a sprite placed past them would never exist.
    m.sprites = std::max<uint16_t>(m.sprites, 96);
    m.nodes = std::max<uint16_t>(m.nodes, 160);
    VmfTimeline distance;
    distance.Place(FlashHudPlaced(1, 23, "gauge"));
    distance.Place(FlashHudPlaced(2, 24, "d_right")).Place(FlashHudPlaced(3, 24, "d_left"));
    distance.Place(FlashHudPlaced(4, 24, "d_rear")).Place(FlashHudPlaced(5, 24, "d_front"));
    distance.ShowFrame();
    VmfTimeline cop;
    cop.Place(FlashHudPlaced(1, 22, "distance"));
    cop.Place(FlashHudPlaced(2, 25, "shield_01")).Place(FlashHudPlaced(3, 25, "shield_02"));
    cop.Place(FlashHudPlaced(4, 25, "shield_03"));
    cop.Action(AssembleActions("Stop")).ShowFrame();
    cop.Label("default").Action(AssembleActions("Stop")).ShowFrame();
    cop.Label("online").Action(AssembleActions("Stop")).ShowFrame();
    VmfTimeline hud;
    if (minimapLure) {
        // Its bounds only matter; clear of the middle half, which "GENERAL" covers.
        const int16_t x0 = int16_t(m.stageWidth / 20), x1 = int16_t(m.stageWidth / 5);
        const int16_t y0 = int16_t(m.stageHeight / 20), y1 = int16_t(m.stageHeight / 5);
        VmfShape area;
        area.id = 35;
        area.bounds = {float(x0), float(x1), float(y0), float(y1)};
        VmfFillStyle clear;
        clear.colorOrBitmap = 0x00000000u;
        area.styles = {clear};
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        area.commands = {strip};
        m.root.Shape(area);
        VmfPlace shape;
        shape.character = 35;
        VmfTimeline lure, minimap;
        lure.Place(shape).ShowFrame();
        minimap.Place(FlashHudPlaced(1, 36, "mmap_lure")).Place(FlashHudPlaced(2, 38, "cursor")).ShowFrame();
        m.root.Sprite(36, lure).Sprite(38, FlashHudFrames(1)).Sprite(37, minimap);
    }
    hud.Place(FlashHudPlaced(1, 21, "cop")).Place(FlashHudPlaced(2, minimapLure ? 37 : 26, "minimap"));
    // The race and try-out time.
    hud.Place(FlashHudPlaced(3, 26, "time"));
    if (!joinCode.empty()) {
        FlashMiddleShape(m, 30, kHudJoinColour);
        VmfTimeline join;
        join.Place(FlashHudPlaced(1, 30, "")).ShowFrame();
        m.root.Sprite(31, join);
        hud.Place(FlashHudPlaced(4, 31, "join"));
    }
    if (inGameMenu) {
        m.root.Sprite(33, FlashStoppedSprite({"open", "close"}));
        hud.Place(FlashHudPlaced(5, 33, "menu_ig"));
    }
    // The enter prompt: at "on" a rectangle of kHudEnterColour low in the middle of the stage
    // and a button that sends "goch" on ENTER; "out" and "stop" take both away.
    {
        const int16_t x0 = int16_t(m.stageWidth * 2 / 5), x1 = int16_t(m.stageWidth * 3 / 5);
        const int16_t y0 = int16_t(m.stageHeight * 4 / 5), y1 = int16_t(m.stageHeight * 9 / 10);
        VmfShape prompt;
        prompt.id = 44;
        prompt.bounds = {float(x0), float(x1), float(y0), float(y1)};
        VmfFillStyle fill;
        fill.colorOrBitmap = kHudEnterColour;
        prompt.styles = {fill};
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        prompt.commands = {strip};
        m.root.Shape(prompt);
        const VmfButton enter = EnterKeyButton(45, 44, "GetURL \"FSCommand:goch\" \"\"");
        m.root.Button(enter);
        VmfPlace shown;
        shown.depth = 1;
        shown.character = 44;
        VmfPlace button;
        button.depth = 2;
        button.character = 45;
        VmfTimeline sprite;
        sprite.Action(AssembleActions("Stop")).ShowFrame();
        sprite.Label("on").Place(shown).Place(button).Action(AssembleActions("Stop")).ShowFrame();
        sprite.Label("out").Remove(1).Remove(2).Action(AssembleActions("Stop")).ShowFrame();
        sprite.Label("stop").Action(AssembleActions("Stop")).ShowFrame();
        m.root.Sprite(46, sprite);
        hud.Place(FlashHudPlaced(6, 46, "enter"));
    }
    // The instant-challenge box: at "on" a rectangle of kHudInstantColour high in the middle
    // of the stage, at "accept" also a button that sends "goic" on ENTER; "cancel" takes both
    // away. Its "opponents" hold the participant lights "p1" to "p16".
    {
        const int16_t x0 = int16_t(m.stageWidth * 2 / 5), x1 = int16_t(m.stageWidth * 3 / 5);
        const int16_t y0 = int16_t(m.stageHeight / 10), y1 = int16_t(m.stageHeight / 5);
        VmfShape box;
        box.id = 50;
        box.bounds = {float(x0), float(x1), float(y0), float(y1)};
        VmfFillStyle fill;
        fill.colorOrBitmap = kHudInstantColour;
        box.styles = {fill};
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        box.commands = {strip};
        m.root.Shape(box);
        const VmfButton go = EnterKeyButton(51, 50, "GetURL \"FSCommand:goic\" \"\"");
        m.root.Button(go);
        m.root.Sprite(52, FlashStoppedSprite({"default", "on", "off"}));
        VmfTimeline opponents;
        for (uint16_t i = 1; i <= 16; ++i)
            opponents.Place(FlashHudPlaced(i, 52, ("p" + std::to_string(i)).c_str()));
        opponents.ShowFrame();
        m.root.Sprite(53, opponents);
        VmfPlace shown;
        shown.depth = 2;
        shown.character = 50;
        VmfPlace button;
        button.depth = 3;
        button.character = 51;
        VmfTimeline instant;
        instant.Place(FlashHudPlaced(1, 53, "opponents")).Action(AssembleActions("Stop")).ShowFrame();
        instant.Label("on").Place(shown).Action(AssembleActions("Stop")).ShowFrame();
        instant.Label("accept").Place(button).Action(AssembleActions("Stop")).ShowFrame();
        instant.Label("cancel").Remove(2).Remove(3).Action(AssembleActions("Stop")).ShowFrame();
        m.root.Sprite(54, instant);
        hud.Place(FlashHudPlaced(7, 54, "instant"));
    }
    hud.ShowFrame();
    m.root.Sprite(23, FlashHudFrames(100)).Sprite(24, FlashStoppedSprite({"off", "on"}));
    // A shield lit: a rectangle at its label "on", gone again at "off".
    {
        const int16_t x0 = int16_t(m.stageWidth * 4 / 5), x1 = int16_t(m.stageWidth * 9 / 10);
        const int16_t y0 = int16_t(m.stageHeight / 20), y1 = int16_t(m.stageHeight * 3 / 20);
        VmfShape lit;
        lit.id = 47;
        lit.bounds = {float(x0), float(x1), float(y0), float(y1)};
        VmfFillStyle fill;
        fill.colorOrBitmap = kCopShieldOnColour;
        lit.styles = {fill};
        VmfDrawCommand strip;
        strip.code = 264;
        strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        lit.commands = {strip};
        m.root.Shape(lit);
        VmfPlace shown;
        shown.depth = 1;
        shown.character = 47;
        VmfTimeline shield;
        shield.Action(AssembleActions("Stop")).ShowFrame();
        shield.Label("off").Remove(1).Action(AssembleActions("Stop")).ShowFrame();
        shield.Label("twinkle").Action(AssembleActions("Stop")).ShowFrame();
        shield.Label("on").Place(shown).Action(AssembleActions("Stop")).ShowFrame();
        m.root.Sprite(25, shield);
    }
    m.root.Sprite(22, distance).Sprite(21, cop).Sprite(26, FlashHudFrames(1)).Sprite(20, hud);
    VmfTimeline ssMenus, menus;
    ssMenus.Place(FlashHudPlaced(1, 26, "ssm")).ShowFrame();
    menus.Place(FlashHudPlaced(1, 28, "ss_menus")).ShowFrame();
    m.root.Sprite(28, ssMenus).Sprite(27, menus);
    m.root.Place(FlashHudPlaced(1, 20, "HUD")).Place(FlashHudPlaced(2, 27, "menus"));
    // The board an instant challenge writes its two participants' rows into at its end.
    m.root.Sprite(60, FlashStoppedSprite({"default", "on", "off"}));
    VmfTimeline board;
    board.Place(FlashHudPlaced(1, 60, "p1")).Place(FlashHudPlaced(2, 60, "p2")).Action(AssembleActions("Stop")).ShowFrame();
    m.root.Sprite(61, board);
    VmfTimeline cases;
    cases.Place(FlashHudPlaced(1, 61, "results")).Action(AssembleActions("Stop")).ShowFrame();
    m.root.Sprite(62, cases).Place(FlashHudPlaced(8, 62, "cases"));
    if (!joinCode.empty()) {
        m.root.Sprite(32, FlashSendingSprite(joinCode, frames));
        m.root.Place(FlashHudPlaced(3, 32, "sender"));
    }
}

// One countdown step: "/:WhatCam" set to the step, then "321g" sent.
std::string FlashCountdownStep(const char* step)
{
    return std::string("Push \"/:WhatCam\" \"") + step + "\"; SetVariable; GetURL \"FSCommand:321g\" \"\"";
}

} // namespace

VmfMovie FlashHudMovie(const std::string& joinCode, int frames, bool inGameMenu)
{
    VmfMovie m;
    FlashHudBody(m, joinCode, frames, inGameMenu, false);
    m.root.Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

VmfMovie FlashHudMinimapMovie()
{
    VmfMovie m;
    FlashHudBody(m, "", 30, false, true);
    m.root.Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

VmfMovie FlashHudChallengeMovie()
{
    // The other world modes' HUD has the same sprites the HUD manager walks; the missions'
    // adds the countdown, which at "go" sends "321g" with "/:WhatCam" 3, 1 and g, and the
    // results of a time attack ("results") and of a race ("race_results"), which send "quit"
    // on ENTER or once their own count is down.
    VmfMovie m;
    FlashHudBody(m, "", 30, false, false);
    VmfTimeline countdown;
    countdown.Action(AssembleActions("Stop")).ShowFrame();
    countdown.Label("go").Action(AssembleActions(FlashCountdownStep("3"))).ShowFrame();
    for (int i = 0; i < 10; ++i)
        countdown.ShowFrame();
    countdown.Action(AssembleActions(FlashCountdownStep("1"))).ShowFrame();
    for (int i = 0; i < 10; ++i)
        countdown.ShowFrame();
    countdown.Action(AssembleActions(FlashCountdownStep("g") + "; Stop")).ShowFrame();
    m.root.Sprite(40, countdown);
    m.root.Place(FlashHudPlaced(4, 40, "3_2_1_go"));
    m.root.Action(AssembleActions("Stop")).ShowFrame();
    FlashCoverShape(m.root, m, 80, 0x00000000u);
    m.root.Sprite(82, FlashCountdownSprite(m, 81, 80, "quit", "/:LeaveIn", kResultsLeaveText, kResultsLeaveSeconds));
    m.root.Label("results").Place(FlashHudPlaced(9, 82, "leave")).Action(AssembleActions("Stop")).ShowFrame();
    // A new count for the race's results, when the movie goes there past the time attack's.
    m.root.Label("race_results").Remove(9).Place(FlashHudPlaced(9, 82, "leave"));
    m.root.Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

VmfMovie FlashGaugesMovie()
{
    VmfMovie m;
    VmfBitmap bitmap;
    bitmap.id = kGaugesNeedleBitmap;
    bitmap.width = bitmap.height = 8;
    m.root.Bitmap(bitmap);
    VmfShape needle;
    needle.id = 40;
    needle.bounds = {0, 100, 0, 100};
    VmfFillStyle fill;
    fill.kind = 0x41;
    fill.colorOrBitmap = kGaugesNeedleBitmap;
    needle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
    needle.commands = {strip};
    m.root.Shape(needle);
    VmfTimeline aiguille;
    VmfPlace shape;
    shape.character = 40;
    aiguille.Place(shape).ShowFrame();
    VmfTimeline outer;
    outer.Place(FlashHudPlaced(1, 32, "aiguille")).Place(FlashHudPlaced(2, 33, "c_ext"));
    outer.Action(AssembleActions("Stop")).ShowFrame();
    outer.Label("sport").Action(AssembleActions("Stop")).ShowFrame();
    outer.Label("classic").Action(AssembleActions("Stop")).ShowFrame();
    VmfTimeline hud;
    hud.Place(FlashHudPlaced(1, 31, "compteur_ext")).Place(FlashHudPlaced(2, 34, "compteur_int")).ShowFrame();
    m.root.Sprite(32, aiguille).Sprite(33, FlashHudFrames(1)).Sprite(31, outer);
    m.root.Sprite(34, FlashStoppedSprite({"sport", "classic"})).Sprite(30, hud);
    m.root.Place(FlashHudPlaced(1, 30, "HUD")).Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

VmfMovie FlashLogoMovie()
{
    VmfMovie m;
    m.root.Sprite(10, FlashStoppedSprite({}));
    m.root.Place(FlashHudPlaced(1, 10, "logo")).Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

VmfMovie FlashSandboxMovie()
{
    VmfMovie m;
    FlashCoverShape(m, 1, kSandboxMovieColour);
    VmfPlace cover;
    cover.character = 1;
    m.root.Place(cover).Action(AssembleActions("Stop")).ShowFrame();
    return m;
}

VmfMovie FlashEditorMovie(bool startsOnEnter)
{
    VmfMovie m;
    FlashMiddleShape(m, 1, kEditorFinishColour);
    if (startsOnEnter) {
        // The set-up's start: ENTER sends "goch".
        const VmfButton go = EnterKeyButton(26, 1, "GetURL \"FSCommand:goch\" \"\"");
        m.root.Button(go);
        VmfPlace button;
        button.depth = 13;
        button.character = 26;
        m.root.Place(button);
    }
    VmfTimeline finish;
    finish.Place(FlashNamedPlace(1, 1, "")).Action(AssembleActions("Stop")).ShowFrame();
    m.root.Sprite(20, finish);
    // Shows "finish" by the finish-line switch, every other frame.
    VmfTimeline watcher;
    watcher.Action(AssembleActions("Push \"/finish\" 7 \"/:IsFinishLine\"; GetVariable; Push 1; Equals; SetProperty"))
        .ShowFrame();
    watcher.ShowFrame();
    m.root.Sprite(21, watcher);
    m.root.Sprite(22, FlashStoppedSprite({"target", "loop_sound", "loop"}));
    m.root.Sprite(23, FlashStoppedSprite({}));
    VmfTimeline infos;
    infos.Place(FlashNamedPlace(1, 23, "fire")).Action(AssembleActions("Stop")).ShowFrame();
    m.root.Sprite(24, infos);
    m.root.Place(FlashNamedPlace(1, 20, "finish")).Place(FlashNamedPlace(2, 21, "watcher"));
    m.root.Place(FlashNamedPlace(3, 22, "curseur")).Place(FlashNamedPlace(4, 23, "curseur_ghost"));
    m.root.Place(FlashNamedPlace(5, 23, "array")).Place(FlashNamedPlace(6, 23, "array_list"));
    m.root.Place(FlashNamedPlace(7, 23, "deroul")).Place(FlashNamedPlace(8, 24, "infos"));
    // Point markers (empty, so the screen shows nothing of them) with their zoom labels.
    m.root.Sprite(25, FlashStoppedSprite({"lod", "off", "lod2"}));
    uint16_t depth = 9;
    for (const char* marker : {"p_start", "p_finish", "p_check_02", "p_check_03"})
        m.root.Place(FlashNamedPlace(depth++, 25, marker));
    m.root.Action(AssembleActions("Push \"/finish\" 7 0; SetProperty; Stop")).ShowFrame();
    return m;
}

namespace {

// The layer parameter hashcode of the movie player's own shader pair, and the state of its flat
// material (depth test without writes, blended by source alpha), for materials that draw as
// the player's own do.
constexpr uint64_t kFlashShaderParameters = 0x230588678a67836dull;
const std::map<uint32_t, uint8_t> kFlashMaterialState = {{24, 1}, {25, 2}, {26, 0}, {27, 3}, {28, 0}, {29, 0},
                                                         {32, 5}, {33, 6}, {34, 1}};

std::vector<uint8_t> FlashBankOf(const std::string& name, const VmfMovie& movie,
                                 const std::vector<FlashBankPicture>& pictures, bool playerMaterials)
{
    BnkEntrySpec image;
    image.path = "Movies\\" + name + ".vmf";
    image.type = 3;
    image.data = movie.Write();
    std::vector<BnkEntrySpec> entries = {image};
    if (pictures.empty())
        return WriteBnk(entries);
    Native2DMSpec materials;
    for (const FlashBankPicture& picture : pictures) {
        // Named after the movie too: the texture cache holds every picture by its name's key.
        Bitmap2DBSpec bitmap;
        bitmap.name = name + "_bitmap_" + std::to_string(picture.id);
        bitmap.width = picture.width;
        bitmap.height = picture.height;
        bitmap.pixels = picture.pixels;
        // The pixels go up with the texture, which the first draw creates: without the flag the
        // texture would stay empty (fully transparent).
        bitmap.flags = 0x400;
        entries.push_back({"Tex\\Fbm_" + std::to_string(picture.id) + ".2db", 3, 2, Write2DB(bitmap)});
        Native2DMSlotSet set;
        set.slots.resize(1);
        set.slots[0].hashcode = ComputeNameKey(bitmap.name.c_str());
        materials.sets.push_back(set);
        Native2DMLayer layer;
        layer.sets = {int(materials.sets.size() - 1)};
        if (playerMaterials) {
            // One texture slot on its layer, clamped as the player's own slot is.
            layer.parameterHashcode = kFlashShaderParameters;
            layer.bytes = {{20, 1}, {36, 1}, {38, 1}};
            for (int b = 2; b < 6; ++b)
                materials.sets.back().slots[0].settings[b] = 2;
            if (picture.nearest)
                materials.sets.back().slots[0].settings[2] = materials.sets.back().slots[0].settings[3] = 1;
        }
        materials.layers.push_back(layer);
        materials.materials.push_back({ComputeNameKey((bitmap.name + "_material").c_str()),
                                       {int(materials.layers.size() - 1)},
                                       playerMaterials ? kFlashMaterialState : std::map<uint32_t, uint8_t>{},
                                       {}});
    }
    entries.push_back({"Tex\\" + name + ".2dm", 3, 1, WriteNative2DM(materials).bytes});
    return WriteBnk(entries);
}

} // namespace

std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie)
{
    return FlashBankOf(name, movie, {}, false);
}

std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie, const std::vector<uint16_t>& bitmaps)
{
    std::vector<FlashBankPicture> pictures;
    for (const uint16_t id : bitmaps)
        pictures.push_back({id, 8, 8, {}});
    return FlashBankOf(name, movie, pictures, false);
}

std::vector<uint8_t> FlashMovieBankWithPictures(const std::string& name, const VmfMovie& movie,
                                                const std::vector<FlashBankPicture>& pictures)
{
    return FlashBankOf(name, movie, pictures, true);
}

} // namespace testsupport
