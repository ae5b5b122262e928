/*
 * Builds an options movie and packs it into a bank, with switches that leave out one piece or add
 * a pause menu face. OptionMovie defines characters on the root timeline ahead of the placements
 * that use their ids, and nested named sprites give paths such as "keymap/list". Two local helpers
 * supply the named placements and the stopped, labelled frames. OptionMovieBank writes that movie
 * to bytes and sets it between two filler entries, with an optional sound sample after them.
 */
#include "support/option_movie_fixture.h"

#include "support/action_assembler.h"
#include "support/bnk_writer.h"
#include "support/flash_movies.h"
#include "support/wav_writer.h"

#include <string>

namespace testsupport {

namespace {

// Every placement made here has ty 50, with tx 0 unless given. Only the translation is flagged in
// matrixParts, so the other matrix fields stay at their defaults.
VmfPlace OptionPlace(uint16_t depth, uint16_t character, const std::string& name, float x = 0.0f)
{
    VmfPlace place;
    place.depth = depth;
    place.character = character;
    place.name = name;
    VmfMatrix matrix;
    matrix.tx = x;
    matrix.ty = 50.0f;
    place.matrix = matrix;
    place.matrixParts = kVmfMatrixTranslate;
    return place;
}

// One frame per entry, each ending in Stop, so the sprite rests wherever it is sent. An empty
// string still makes a frame, which keeps later labels in position: {"", "options_2"} gives two
// frames with the label on the second.
VmfTimeline OptionStoppedFrames(const std::vector<std::string>& labelPerFrame)
{
    VmfTimeline sprite;
    for (const std::string& label : labelPerFrame) {
        if (!label.empty())
            sprite.Label(label);
        sprite.Action(AssembleActions("Stop")).ShowFrame();
    }
    return sprite;
}

} // namespace

VmfMovie OptionMovie(OptionMovieGap gap, bool pauseMenuFace, const std::string& choiceCode,
                     const std::string& secondChoiceCode)
{
    VmfMovie movie;
    VmfTimeline& root = movie.root;
    root.Background(0xFF202020u);
    // The six shapes share one bounding box and are given no styles or commands here; they differ
    // only by id.
    for (const uint16_t id : {kOptionListShape, kOptionSplitShape, kOptionWidgetShape, kOptionHitShape,
                              kOptionUnusedShape, kOptionTitleShape}) {
        VmfShape shape;
        shape.id = id;
        shape.bounds = {0.0f, 400.0f, 0.0f, 200.0f};
        root.Shape(shape);
    }
    // Both choice codes are read only inside this branch, so without the face they have no effect.
    if (pauseMenuFace) {
        FlashCoverShape(root, movie, kPauseMenuShape, kPauseMenuColour);
        if (!choiceCode.empty()) {
            VmfButton choice;
            choice.id = kMainMenuChoiceButton;
            choice.hitShape = kPauseMenuShape;
            // The key goes above the low nine bits: 120 << 9 is 61440, which fits 16 bits, while a
            // key over 127 would lose bits in the cast. The command is sent before the jump to
            // "chosen", a label that options_root gets below whenever a code is set.
            choice.conditions = {{.conditions = uint16_t(kMainMenuChoiceKey << 9),
                                  .actions = AssembleActions("GetURL \"FSCommand:" + choiceCode +
                                                             "\" \"\"; GoToLabel \"chosen\"")}};
            root.Button(choice);
        }
        if (!secondChoiceCode.empty()) {
            VmfButton second;
            second.id = kMainMenuSecondChoiceButton;
            second.hitShape = kPauseMenuShape;
            // As for the first choice, with 121 << 9 = 61952 and the same target label.
            second.conditions = {{.conditions = uint16_t(kMainMenuSecondChoiceKey << 9),
                                  .actions = AssembleActions("GetURL \"FSCommand:" + secondChoiceCode +
                                                             "\" \"\"; GoToLabel \"chosen\"")}};
            root.Button(second);
        }
    }
    VmfFont font;
    font.id = 9;
    root.Font(font);
    if (gap != OptionMovieGap::kNoSound)
        root.Sound(kOptionSound);
    // This button is the only user of kOptionHitShape, so that shape is needed exactly as long as
    // the button is kept.
    VmfButton kept;
    kept.id = kOptionListButton;
    kept.hitShape = kOptionHitShape;
    root.Button(kept);
    VmfButton other;
    other.id = kOptionOtherButton;
    other.hitShape = kOptionListShape;
    root.Button(other);

    // "menus/ss_menus": "options_3" on frame 1, "options_stop" on frame 3.
    root.Sprite(100, OptionStoppedFrames({"options_3", "", "options_stop"}));
    VmfTimeline menus;
    menus.Place(OptionPlace(1, 100, "ss_menus")).ShowFrame();
    root.Sprite(101, menus);
    // "help": "options_2" on frame 2.
    root.Sprite(102, OptionStoppedFrames({"", "options_2"}));

    // The controls list: its first display list, then the widgets and the split background,
    // then "close_options".
    VmfTimeline list;
    // Frame 1 fills depths 0 and 2 to 6 and leaves depth 1 free for the split background of frame
    // 2.
    list.Label("list")
        .Place(OptionPlace(0, kOptionListShape, "bg"))
        .Place(OptionPlace(2, kOptionListButton, "btn_ok"))
        .Place(OptionPlace(3, kOptionOtherButton, "btn_other"))
        .Place(OptionPlace(4, kOptionTitleShape, "line1"))
        .Place(OptionPlace(5, kOptionTitleShape, "test"))
        .Place(OptionPlace(6, kOptionTitleShape, "title"))
        .Action(AssembleActions("Stop"))
        .ShowFrame();
    // Leaving out the split or "sur3" only empties its depth (1 or 8); the frame itself and the
    // other widgets stay, so frame numbers do not shift.
    if (gap != OptionMovieGap::kNoSplitDepth)
        list.Place(OptionPlace(1, kOptionSplitShape, "split"));
    list.Place(OptionPlace(7, kOptionWidgetShape, "sur5", kOptionWidgetX));
    if (gap != OptionMovieGap::kNoWidget)
        list.Place(OptionPlace(8, kOptionWidgetShape, "sur3", kOptionWidgetX));
    list.Place(OptionPlace(9, kOptionWidgetShape, "sur1", kOptionWidgetX)).Action(AssembleActions("Stop")).ShowFrame();
    // Nothing is removed here, so the third frame still shows all that the first two placed.
    list.Label("close_options").Action(AssembleActions("Stop")).ShowFrame();
    root.Sprite(kOptionListSprite, list);
    VmfTimeline keymap;
    keymap.Label("open").Place(OptionPlace(1, kOptionListSprite, "list")).Action(AssembleActions("Stop")).ShowFrame();
    root.Sprite(110, keymap);
    root.Sprite(112, OptionStoppedFrames({"arrow"}));
    // A page the generator drops, and with it the only placement of the unused shape.
    VmfTimeline credits;
    credits.Place(OptionPlace(1, kOptionUnusedShape, "logo")).ShowFrame();
    root.Sprite(113, credits);

    // These placements and those at depths 6 to 8 further down belong to one root frame, since the
    // first ShowFrame on the root comes after them. Without "mouse", depth 5 stays empty and
    // sprite 112 is defined but unplaced.
    root.Place(OptionPlace(1, kOptionListShape, "fond"))
        .Place(OptionPlace(2, 101, "menus"))
        .Place(OptionPlace(3, 102, "help"))
        .Place(OptionPlace(4, 110, "keymap"));
    if (gap != OptionMovieGap::kNoMouse)
        root.Place(OptionPlace(5, 112, "mouse"));
    // The pause menu's root "options_root" (its "open" tells the login to hide its title, the
    // end of its "close" tells the pause menu it has closed) and the profile page with its
    // creation form "new_profile": the generator keeps neither.
    VmfTimeline optionsRoot;
    // The first frame is empty and stopped, so the face appears only once the sprite is sent to
    // "open".
    optionsRoot.Action(AssembleActions("Stop")).ShowFrame();
    if (pauseMenuFace) {
        // Built directly, not through OptionPlace, whose ty of 50 would shift the cover.
        VmfPlace cover;
        cover.depth = 1;
        cover.character = kPauseMenuShape;
        cover.name = "face";
        optionsRoot.Label("open").Place(cover);
        if (!choiceCode.empty()) {
            VmfPlace choice;
            choice.depth = 2;
            choice.character = kMainMenuChoiceButton;
            choice.name = "choice";
            optionsRoot.Place(choice);
        }
        if (!secondChoiceCode.empty()) {
            VmfPlace second;
            second.depth = 3;
            second.character = kMainMenuSecondChoiceButton;
            second.name = "second_choice";
            optionsRoot.Place(second);
        }
        // The gauge, slider and sound messages go to their owners (a free ride has no
        // counter manager, whose "gaug" nobody takes then) before the pages are stored.
        optionsRoot
            .Action(AssembleActions("GetURL \"FSCommand:hiin\" \"\"; GetURL \"FSCommand:snds:menu\" \"\"; "
                                    "GetURL \"FSCommand:slid:arwr\" \"\"; GetURL \"FSCommand:gaug:fcon\" \"\"; "
                                    "GetURL \"FSCommand:chop\" \"\"; GetURL \"FSCommand:opou\" \"\"; Stop"))
            .ShowFrame();
        // One code is enough to create the "chosen" frame. Each Remove matches a Place made under
        // the same condition: depth 2 for the first button, depth 3 for the second. The cover at
        // depth 1 stays until "close".
        if (!choiceCode.empty() || !secondChoiceCode.empty()) {
            optionsRoot.Label("chosen");
            if (!choiceCode.empty())
                optionsRoot.Remove(2);
            if (!secondChoiceCode.empty())
                optionsRoot.Remove(3);
            optionsRoot.Action(AssembleActions("Stop")).ShowFrame();
        }
        // "close" has no Stop, so play runs on into the last frame, which sends "mcls" and stops.
        // A Stop here would hold that message back.
        optionsRoot.Label("close").Remove(1).ShowFrame();
    } else {
        optionsRoot.Label("open").Action(AssembleActions("GetURL \"FSCommand:hiin\" \"\"; Stop")).ShowFrame();
        optionsRoot.Label("close").ShowFrame();
    }
    optionsRoot.Action(AssembleActions("GetURL \"FSCommand:mcls\" \"\"; Stop")).ShowFrame();
    root.Sprite(114, optionsRoot);
    root.Sprite(115, OptionStoppedFrames({"", "default"}));
    VmfTimeline profile;
    // "new_profile" is placed on the first frame and never removed, so it is present on "default"
    // and "close" too.
    profile.Place(OptionPlace(1, 115, "new_profile")).Action(AssembleActions("Stop")).ShowFrame();
    profile.Label("default").Action(AssembleActions("Stop")).ShowFrame();
    profile.Label("close").Action(AssembleActions("Stop")).ShowFrame();
    root.Sprite(116, profile);
    // This ends the first root frame with a Stop, so the second is not reached by plain playback.
    root.Place(OptionPlace(6, 113, "credits"))
        .Place(OptionPlace(7, 114, "options_root"))
        .Place(OptionPlace(8, 116, "profile"))
        .Action(AssembleActions("Stop"))
        .ShowFrame();
    // A second root frame whose action the generator does not keep.
    root.Action(AssembleActions("Play")).ShowFrame();
    return movie;
}

// The choice codes pass straight to OptionMovie and need pauseMenuFace to count. The sample does
// not depend on the gap: with kNoSound it is still added if asked for.
std::vector<uint8_t> OptionMovieBank(OptionMovieGap gap, bool soundSample, bool pauseMenuFace,
                                     const std::string& choiceCode, const std::string& secondChoiceCode)
{
    std::vector<BnkEntrySpec> entries(3);
    entries[0].path = "Data\\first.txt";
    entries[0].data = {'f', 'i', 'r', 's', 't'};
    entries[0].date = PackBankDate(20, 3, 4, 5, 6, 7);
    entries[1].path = "Movies\\CONFIGPC.vmf";
    entries[1].type = 3;
    entries[1].data = OptionMovie(gap, pauseMenuFace, choiceCode, secondChoiceCode).Write();
    entries[1].date = PackBankDate(21, 1, 2, 3, 4, 5);
    entries[2].path = "Data\\last.txt";
    entries[2].data = std::vector<uint8_t>(3000, 0x5A);
    entries[2].date = PackBankDate(22, 6, 7, 8, 9, 10);
    // The erase goes by position, so it must follow the filling of all three entries and precede
    // the appended sample. It leaves first.txt and last.txt side by side.
    if (gap == OptionMovieGap::kNoMovie)
        entries.erase(entries.begin() + 1);
    if (soundSample) {
        WavSpec click;
        click.rate = 22050;
        click.samples = ToneSamples(2205, 1, 8000.0f, 50);
        // The number in the file name is taken from kOptionSound, so the sample follows the
        // movie's sound id if that changes.
        entries.push_back({"Sounds\\click_" + std::to_string(kOptionSound) + ".wav", 3, 3, WriteWav(click),
                           PackBankDate(22, 6, 7, 8, 9, 11)});
    }
    return WriteBnk(entries);
}

} // namespace testsupport
