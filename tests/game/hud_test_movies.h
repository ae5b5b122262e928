#pragma once
// Movies of the driving HUD tests: a HUD movie with the police gauge's sprites and a GAUGES
// movie with its two dials (labels "sport" and "classic") and a needle drawn with a bitmap.

#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "support/action_assembler.h"
#include "support/vmf_writer.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace hudtest {

using testsupport::VmfMovie;
using testsupport::VmfPlace;
using testsupport::VmfTimeline;

inline VmfPlace Placed(uint16_t depth, uint16_t character, const char* name)
{
    VmfPlace place;
    place.depth = depth;
    place.character = character;
    place.name = name;
    return place;
}

// A stopped sprite: a plain first frame, then one stopped frame per label.
inline VmfTimeline Labelled(const std::vector<std::string>& labels)
{
    VmfTimeline sprite;
    sprite.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    for (const std::string& label : labels)
        sprite.Label(label).Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return sprite;
}

inline VmfTimeline Frames(int count)
{
    VmfTimeline sprite;
    for (int i = 0; i < count; ++i)
        sprite.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return sprite;
}

// A player of a written movie.
struct Movie {
    std::vector<uint8_t> image;
    void* block = nullptr;
    FlashPlayer* player = nullptr;

    explicit Movie(const VmfMovie& m)
    {
        image = m.Write();
        const size_t size = gKaFlash.BlockSize(image.data());
        block = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "hud.vmf", size);
        if (player)
            player->Advance(0, false, false);
    }
    ~Movie()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block);
    }
    std::string Text(const char* path) const
    {
        char text[128] = {};
        player->GetVariableText(path, text, sizeof text);
        return text;
    }
    int32_t Frame(const char* path) const
    {
        FlashSpriteRef sprite;
        return player->GetSprite(path, sprite) ? sprite.GetIntProperty(kFlashPropCurrentFrame) : -1;
    }
};

// "HUD" with "cop" (its looks "default" and "online"), the distance gauge of 100 frames, the
// four direction sprites and the three shields.
inline VmfMovie PoliceHudMovie()
{
    VmfMovie m;
    VmfTimeline distance;
    distance.Place(Placed(1, 23, "gauge"));
    distance.Place(Placed(2, 24, "d_right")).Place(Placed(3, 24, "d_left"));
    distance.Place(Placed(4, 24, "d_rear")).Place(Placed(5, 24, "d_front"));
    distance.ShowFrame();
    VmfTimeline cop;
    cop.Place(Placed(1, 22, "distance"));
    cop.Place(Placed(2, 25, "shield_01")).Place(Placed(3, 25, "shield_02")).Place(Placed(4, 25, "shield_03"));
    cop.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    cop.Label("default").Action(testsupport::AssembleActions("Stop")).ShowFrame();
    cop.Label("online").Action(testsupport::AssembleActions("Stop")).ShowFrame();
    VmfTimeline hud;
    hud.Place(Placed(1, 21, "cop")).Place(Placed(2, 26, "minimap")).ShowFrame();
    m.root.Sprite(23, Frames(100)).Sprite(24, Labelled({"off", "on"})).Sprite(25, Labelled({"off", "twinkle", "on"}));
    m.root.Sprite(22, distance).Sprite(21, cop).Sprite(26, Frames(1)).Sprite(20, hud);
    VmfTimeline ssMenus, menus;
    ssMenus.Place(Placed(1, 26, "ssm")).ShowFrame();
    menus.Place(Placed(1, 28, "ss_menus")).ShowFrame();
    m.root.Sprite(28, ssMenus).Sprite(27, menus);
    m.root.Place(Placed(1, 20, "HUD")).Place(Placed(2, 27, "menus")).ShowFrame();
    return m;
}

// The GAUGES movie: "HUD" with the dials "compteur_ext" (its needle "aiguille" a shape filled
// with bitmap 41) and "compteur_int", each with the labels "sport" and "classic".
inline VmfMovie GaugesMovie()
{
    VmfMovie m;
    testsupport::VmfBitmap bitmap;
    bitmap.id = 41;
    bitmap.width = bitmap.height = 8;
    m.root.Bitmap(bitmap);
    testsupport::VmfShape needle;
    needle.id = 40;
    needle.bounds = {0, 100, 0, 100};
    testsupport::VmfFillStyle fill;
    fill.kind = 0x41;
    fill.colorOrBitmap = 41;
    needle.styles = {fill};
    testsupport::VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
    needle.commands = {strip};
    m.root.Shape(needle);
    VmfTimeline aiguille;
    aiguille.Place([] {
        VmfPlace p;
        p.depth = 1;
        p.character = 40;
        return p;
    }());
    aiguille.ShowFrame();
    VmfTimeline dial = Labelled({"sport", "classic"});
    VmfTimeline outer;
    outer.Place(Placed(1, 32, "aiguille")).Place(Placed(2, 33, "c_ext"));
    outer.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    outer.Label("sport").Action(testsupport::AssembleActions("Stop")).ShowFrame();
    outer.Label("classic").Action(testsupport::AssembleActions("Stop")).ShowFrame();
    VmfTimeline hud;
    hud.Place(Placed(1, 31, "compteur_ext")).Place(Placed(2, 34, "compteur_int")).ShowFrame();
    m.root.Sprite(32, aiguille).Sprite(33, Frames(1)).Sprite(31, outer).Sprite(34, dial).Sprite(30, hud);
    m.root.Place(Placed(1, 30, "HUD")).ShowFrame();
    return m;
}

} // namespace hudtest
