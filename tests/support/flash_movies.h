#pragma once
// Small movies of the user interface and their banks, for the flash service's tests and the
// sample game folder: "GENERAL" draws one rectangle (a centred one, or the player-facing one's
// mark at the left edge) and holds the loading labels and the sprites of the popups, waiting
// screens and mouse cursor.

#include "support/vmf_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The rectangle of the GENERAL movie covers the middle half of the stage in both directions;
// its fill colour is stored red first.
inline constexpr uint32_t kGeneralMovieColor = 0xFFFFFFFFu;
// The player-facing GENERAL (the sample folder's) draws instead a small mark of that colour at
// the stage's left edge (left, top, right, bottom in fractions of the stage), so that the view
// behind it stays clear.
inline constexpr float kGeneralMarkRect[4] = {0.01f, 0.46f, 0.04f, 0.54f};
// The player-facing GENERAL's level-up shows a rectangle of this colour (stored red first) over
// the stage's bottom left quarter, from its "open" to its "close".
inline constexpr uint32_t kLevelUpColour = 0xFF00F0F0u;

// A root of three stopped frames: "default" with the rectangle and the empty sprites
// "avert", "waiting", "load_scr_popup", "tutorial", "mouse" and "jail_popup" (each with its
// labels), then "loading" and "loading_start". With a code, a playing sprite "sender" sends
// it as a movie message every 30 frames (once a second).
// With `playerFacing` (the sample folder's), the box "avert" tells the popup service when it
// shows a question ("gein" at "on", "on_choice", "no_data" and "msg") and when it is gone
// ("geou" at "default"), ENTER answers yes ("avye") while it shows and closes it, and the achievement
// popups "achievement", "reward" and "levelup" stand beside it with their "open" and "close".
VmfMovie FlashGeneralMovie(const std::string& sentCode = "", bool playerFacing = false);
// The same movie with the given sprite as its playing "sender" (none without one).
VmfMovie FlashGeneralMovie(const VmfTimeline* sender, bool playerFacing);

// A sprite of `frames` frames whose last one sends the code as a movie message; as a playing
// sprite it loops and sends it again every `frames` frames.
VmfTimeline FlashSendingSprite(const std::string& code, int frames);
// A sprite that counts `seconds` down on the movie's clock, writing `text` followed by the
// seconds left into the movie variable `variable` ("... 5" to "... 1"), then sends `code` once
// and stops. While it counts, ENTER (a button `buttonId` over the shape `hitShape`, which
// this defines in the root of `movie`) sends the code at once and ends the count: the code
// is sent once either way.
VmfTimeline FlashCountdownSprite(VmfMovie& movie, uint16_t buttonId, uint16_t hitShape, const std::string& code,
                                 const std::string& variable, const std::string& text, int seconds);
// A rectangle of one colour over the whole stage of `movie`, as shape `id` of `timeline`.
void FlashCoverShape(VmfTimeline& timeline, const VmfMovie& movie, uint16_t id, uint32_t colour);

// The cinematic viewer's movie "VIEWER": one stopped root frame with the empty sprites
// "array_bnk", "array_cine" and "barre"; with a code, a "sender" as GENERAL's.
VmfMovie FlashViewerMovie(const std::string& sentCode = "");

// The living room's movie "HOME" as far as the market, the dressing room, the living room and
// the garage reach it: a stopped root frame with the sprites "ss_menu" (holding
// "param/car_name") and "data", and the stopped frames "avatar_clic", "living_in" and
// "garage_in" covered in kAvatarClicColour, kLivingInColour and kGarageInColour (all stored
// red first); "living_in" leaves the stage's bottom left quarter open, where GENERAL's
// level-up shows beneath it, and holds a button whose ENTER sends "gofr" (out to free ride).
inline constexpr uint32_t kAvatarClicColour = 0xFF8040C0u;
inline constexpr uint32_t kLivingInColour = 0xFFC06020u;
inline constexpr uint32_t kGarageInColour = 0xFF40E0A0u;
// With codes, a "sender" sprite sends each once on its frame (in rising order), whatever the
// root shows.
VmfMovie FlashHomeMovie(const std::vector<std::pair<std::string, int>>& sends = {});

// The car showcase's movie "CAR_SHOW": one stopped root frame with the car list sprite
// "array_cars" of five line sprites "line1" to "line5".
VmfMovie FlashCarShowMovie();

// The shops' movie "SHOPS": a stopped root frame covered in kShopsMovieColour, and the stopped
// frames "after_mkt", "goodies", "realtor", "house_sell" and "car_dealer" covered in
// kAfterMarketColour, kGoodiesColour, kRealtorColour, kHouseSellColour and kCarDealerColour
// instead (all stored red first), and "car_rental" in kCarRentalColour. "car_dealer" also holds
// the buy button, which sends "eval" on ENTER (the menu's validate key), "realtor" the
// house's, which sends "buyh", and "car_rental" the rental's, which takes the shop's first
// time and price as the selected ones and sends "rent".
inline constexpr uint32_t kShopsMovieColour = 0xFF30A0E0u;
inline constexpr uint32_t kAfterMarketColour = 0xFF20C040u;
inline constexpr uint32_t kGoodiesColour = 0xFFD0C020u;
inline constexpr uint32_t kRealtorColour = 0xFFC08020u;
inline constexpr uint32_t kHouseSellColour = 0xFF9050B0u;
inline constexpr uint32_t kCarDealerColour = 0xFF4070D0u;
inline constexpr uint32_t kCarRentalColour = 0xFF70B060u;
// With a sender, the "realtor" frame places it (a playing sprite) as "sender".
VmfMovie FlashShopsMovie(const VmfTimeline* realtorSender = nullptr);

// The intro's movie "INTRO": a stopped root frame "default", and the stopped frame
// "select_perso" where the "sender" confirms the choice ("ccha") when ENTER is pressed or
// after kIntroPickSeconds, counting the seconds down in "/:PickIn" (kIntroPickText and the
// seconds left).
inline constexpr int kIntroPickSeconds = 8;
inline constexpr const char* kIntroPickText = "CONFIRMED BY ITSELF IN ";
VmfMovie FlashIntroMovie();
// The avatar showcase's movie "AVATAR": a stopped root frame covered in kAvatarMovieColour,
// and the stopped frame "avatar" covered in kShopsMovieColour (stored red first).
inline constexpr uint32_t kAvatarMovieColour = 0xFF4020B0u;
VmfMovie FlashAvatarMovie();

// The lobby's movie "CHALLENG": a root frame covered in kChallengeMovieColour (stored red
// first), the vehicle list "/vehicles/array_list" of five lines and the placeholder
// "spotname/picture".
inline constexpr uint32_t kChallengeMovieColour = 0xFF2080D0u;
VmfMovie FlashChallengeMovie();

// The login's title movie "LOG_IN": a root frame covered in kLoginMovieColour, the sprite
// "stuff_to_hide" covering the stage in kLoginShowColour (its first frame and "show") or
// kLoginHideColour ("hide", for 90 frames, then kLoginIdleColour: the movie's own count of
// the frames the menu has been up), and a button whose ENTER sends "lgls" (all stored red
// first).
inline constexpr uint32_t kLoginMovieColour = 0xFF603010u;
inline constexpr uint32_t kLoginShowColour = 0xFF10A0C0u;
inline constexpr uint32_t kLoginHideColour = 0xFFC010A0u;
inline constexpr uint32_t kLoginIdleColour = 0xFF40E0E0u;
VmfMovie FlashLoginMovie();

// The demo screens' movie "DEMO_END": a stopped root frame, then "intro" and "outro", each
// covering the stage in kDemoIntroColour or kDemoOutroColour (stored red first) and placing the
// picture placeholder "lure" (a transparent rectangle over kDemoLureRect of the stage).
// Each label sets "/:num_txt" 1 and sends "afsc": the intro, of one page ("/:nb_txt" 1), sends
// "ende" about three seconds later; the outro, of two pages, stops there. "change" counts
// "/:num_txt" up and sends "afsc"; "close" sends "ende".
inline constexpr uint32_t kDemoIntroColour = 0xFF30C070u;
inline constexpr uint32_t kDemoOutroColour = 0xFF7030C0u;
// The placeholder's rectangle in fractions of the stage: left, top, right, bottom.
inline constexpr float kDemoLureRect[4] = {0.125f, 0.25f, 0.375f, 0.375f};
VmfMovie FlashDemoEndMovie();

// A movie that holds only a stopped root frame.
VmfMovie FlashEmptyMovie();

// The driving HUD's movies. "HUD" (free ride) and "HUD_CHA" (the other world modes): a stopped
// root frame with the sprite "HUD" (holding the police gauge "cop" with its looks "default"
// and "online", its distance gauge "distance/gauge" of 100 frames, the four direction sprites
// "distance/d_right", "d_left", "d_rear", "d_front" and the shields "shield_01" to
// "shield_03", and the empty "minimap" and "time") and "menus" holding "ss_menus/ssm".
// With a code, "HUD" also holds "join", a rectangle of kHudJoinColour over the middle half
// of the stage, and a sender sends the code after `frames` frames (then every `frames`).
// With `inGameMenu`, "HUD" also holds the in-game menu "menu_ig" with the labels "open" and
// "close".
inline constexpr uint32_t kHudJoinColour = 0xFF0000E0u;
// "HUD/enter", the enter prompt: at its label "on" a rectangle of kHudEnterColour from 2/5 to
// 3/5 of the stage's width and 4/5 to 9/10 of its height, with a button sending "goch" on
// ENTER; "out" and "stop" take both away.
inline constexpr uint32_t kHudEnterColour = 0xFFE0A020u;
// "HUD/instant", the instant-challenge box: at its label "on" a rectangle of
// kHudInstantColour from 2/5 to 3/5 of the stage's width and 1/10 to 1/5 of its height; at
// "accept" also a button sending "goic" on ENTER; "cancel" takes both away. "instant/opponents"
// holds "p1" to "p16" (labels "default", "on", "off").
inline constexpr uint32_t kHudInstantColour = 0xFF20C0C0u;
// The police shields "HUD/cop/shield_01" to "shield_03" (labels "off", "twinkle", "on"): at
// "on" a rectangle of kCopShieldOnColour from 4/5 to 9/10 of the stage's width and 1/20 to
// 3/20 of its height (the three share it); "off" takes it away.
inline constexpr uint32_t kCopShieldOnColour = 0xFF2020D0u;
VmfMovie FlashHudMovie(const std::string& joinCode = "", int frames = 30, bool inGameMenu = false);
// "HUD_CHA" also counts down, at the root's "results" and "race_results", the seconds after
// which the results leave by themselves ("quit"; ENTER sends it at once) in "/:LeaveIn"
// (kResultsLeaveText and the seconds left), in its sprite "leave".
inline constexpr int kResultsLeaveSeconds = 8;
inline constexpr const char* kResultsLeaveText = "CONTINUES BY ITSELF IN ";
VmfMovie FlashHudChallengeMovie();
// "HUD" whose "minimap" holds the map placeholder "mmap_lure" (and an empty "cursor"): a
// sprite holding a fully transparent rectangle from 1/20 to 1/5 of the stage's width and
// height (the map is drawn into it by hook).
VmfMovie FlashHudMinimapMovie();
// "GAUGES": the sprite "HUD" with the dials "compteur_ext" (its needle "aiguille" a shape
// filled with bitmap kGaugesNeedleBitmap, and the counter "c_ext") and "compteur_int", each
// with the labels "sport" and "classic".
inline constexpr uint16_t kGaugesNeedleBitmap = 41;
VmfMovie FlashGaugesMovie();
// A movie with the brand logo's default placeholder, the empty sprite "logo".
VmfMovie FlashLogoMovie();
// The world viewer's movie "SANDBOX": a stopped root frame covered in kSandboxMovieColour
// (stored red first), which the viewer pauses (and so hides) in its free camera.
inline constexpr uint32_t kSandboxMovieColour = 0xFF208060u;
VmfMovie FlashSandboxMovie();

// The world map's movie "MAP": a stopped root frame with the cursor "curseur" (labels
// "free", "5" to "1", holding "cible" with the labels "on" and "off"), the road ghost
// "curseur_ghost", the markers "player" and "target", and "mini_map" holding "map_hg",
// "map_bd" and "mm_case", "lure_zoed" and the map view "lure_zoed_free" over the whole stage,
// a button that sends "goin" on ENTER and one that sends "gofr" (back to free ride) on
// BACKSPACE. With a code, a sender sends it every `frames` frames.
VmfMovie FlashMapMovie(const std::string& sentCode = "", int frames = 60);
// The same movie with the given sprite as its playing "sender" (none without one).
VmfMovie FlashMapMovie(const VmfTimeline* sender);

// The challenge editor's movie "GMEditor" and the instant-challenge set-up's "ICE": a stopped
// root frame with the cursor "curseur" (labels "target", "loop_sound", "loop"), the ghost
// "curseur_ghost", the lists "array" and "array_list", "deroul", "infos" holding "fire" and,
// hidden until "/:IsFinishLine" is 1, "finish": a centre rectangle of kEditorFinishColour;
// the empty markers "p_start", "p_finish", "p_check_02" and "p_check_03" (labels "lod", "off",
// "lod2").
inline constexpr uint32_t kEditorFinishColour = 0xFF20C020u;
// With `startsOnEnter` (the set-up's "ICE"), a button sends "goch" on ENTER.
VmfMovie FlashEditorMovie(bool startsOnEnter = false);

// A movie bank holding the movie as its one movie image ("Movies\<name>.vmf").
std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie);
// The same with the pictures that the movie's bitmap characters `bitmaps` are bound to: an 8 x 8
// 2DB for each ("Tex\Fbm_<id>.2db", whose F before the number binds the character of that id)
// and the 2DM whose materials draw them.
std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie,
                                    const std::vector<uint16_t>& bitmaps);
// A picture of a movie bank, bound to the bitmap character `id`.
struct FlashBankPicture {
    uint16_t id = 0;
    uint16_t width = 8, height = 8;
    std::vector<uint8_t> pixels; // A8R8G8B8, rows from the top; empty: the writer's pattern
    bool nearest = false;        // sampled without filtering (a pixel font keeps its edges)
};
// The same with pictures of their own sizes and pixels, drawn by materials of the movie player's
// own shader pair and blending (as the flat colours are).
std::vector<uint8_t> FlashMovieBankWithPictures(const std::string& name, const VmfMovie& movie,
                                                const std::vector<FlashBankPicture>& pictures);

} // namespace testsupport
