#pragma once
// A retail-shaped options bank ("ConfigPC.bnk") for the option movie generator: its movie
// holds the root placements "fond", "menus", "help", "keymap", "mouse", "credits" and the pause
// menu's "options_root" (its "open" sends "hiin", the end of its "close" "mcls") and "profile"
// (with "new_profile"), a
// frame-1 action, the labelled sprites "menus/ss_menus" and "help", and the controls list
// "keymap/list" with its two display lists; a shape nothing reaches, a font and a sound stand
// beside them. The movie entry stands between two other entries. A variant drops one piece
// the generator needs.

#include "support/vmf_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class OptionMovieGap {
    kNone,
    kNoMovie,        // the bank holds no movie entry
    kNoSplitDepth,   // nothing stands at depth 1 in the frame before "close_options"
    kNoMouse,        // no root placement "mouse"
    kNoWidget,       // the list never places "sur3"
    kNoSound,        // no sound beside the movie's other characters (a movie the player loads)
};

// Character ids of the fixture movie.
inline constexpr uint16_t kOptionListShape = 3;      // the list background at depth 0
inline constexpr uint16_t kOptionSplitShape = 4;     // the split background at depth 1
inline constexpr uint16_t kOptionWidgetShape = 5;    // sur5, sur3, sur1
inline constexpr uint16_t kOptionHitShape = 6;       // reached only through button 245
inline constexpr uint16_t kOptionUnusedShape = 7;    // nothing places it
inline constexpr uint16_t kOptionTitleShape = 8;     // the kept "title" of the list
inline constexpr uint16_t kOptionOtherButton = 50;   // a button the list drops
inline constexpr uint16_t kOptionListButton = 245;   // a button the list keeps
inline constexpr uint16_t kOptionListSprite = 120;   // "keymap/list"
inline constexpr float kOptionWidgetX = 100.0f;      // translate x of the widgets

inline constexpr uint16_t kOptionSound = 10;        // the sound beside the other characters

// The pause menu's face of the sample's CONFIGPC: its "options_root" covers the stage in
// kPauseMenuColour (stored red first) from its "open" on, where it also stores the option pages
// and leaves them ("chop", "opou": the career is saved), and is empty again from its "close".
inline constexpr uint32_t kPauseMenuColour = 0xFF2060C0u;
inline constexpr uint16_t kPauseMenuShape = 11;
inline constexpr uint16_t kMainMenuChoiceButton = 12;
inline constexpr uint16_t kMainMenuChoiceKey = 120;
inline constexpr uint16_t kMainMenuSecondChoiceButton = 13;
inline constexpr uint16_t kMainMenuSecondChoiceKey = 121;

// With `choiceCode`, the pause menu's face is a main menu a player chooses on with the menu's
// first option key (the movie key 120 of "MENU_OPTION_1"): from its "open" on, the key sends the
// code once ("reco" plays, "ngam" asks for a new game) and the key's button goes. With
// `secondChoiceCode` too, the second option key (the movie key 121 of "MENU_OPTION_2") sends
// that one the same way, and a choice of either takes both buttons away.
VmfMovie OptionMovie(OptionMovieGap gap = OptionMovieGap::kNone, bool pauseMenuFace = false,
                     const std::string& choiceCode = "", const std::string& secondChoiceCode = "");
// The bank: "Data\first.txt", "Movies\CONFIGPC.vmf", "Data\last.txt"; with `soundSample`, then
// "Sounds\click_10.wav", the sample that the movie player binds the movie's sound to.
std::vector<uint8_t> OptionMovieBank(OptionMovieGap gap = OptionMovieGap::kNone, bool soundSample = false,
                                     bool pauseMenuFace = false, const std::string& choiceCode = "",
                                     const std::string& secondChoiceCode = "");

} // namespace testsupport
