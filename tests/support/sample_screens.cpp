#include "support/sample_screens.h"

#include "support/flash_movies.h"
#include "support/option_movie_fixture.h"
#include "support/sample_screen_text.h"

#include <tuple>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

// A screen's title over the top of the stage.
SampleScreenText ScreensTitle(const std::string& label, const std::string& text, const std::string& until = "")
{
    SampleScreenText title;
    title.label = label;
    title.until = until;
    title.top = kSampleTitleRow[0];
    title.bottom = kSampleTitleRow[1];
    title.height = 0.06f;
    title.text = text;
    title.align = 2;
    return title;
}

// The keys a screen takes, along the bottom of the stage (in yellow).
SampleScreenText ScreensKeys(const std::string& label, const std::string& text, const std::string& until = "")
{
    SampleScreenText keys;
    keys.label = label;
    keys.until = until;
    keys.top = kSampleKeysRow[0];
    keys.bottom = kSampleKeysRow[1];
    keys.height = 0.035f;
    keys.text = text;
    keys.colour = 0xFF40E0FFu;
    keys.align = 2;
    return keys;
}

// A text shown from a movie variable, in a rectangle of the stage.
SampleScreenText ScreensValue(const std::string& variable, float left, float top, float right, float bottom,
                              float height, uint8_t align, const std::string& shown = "")
{
    SampleScreenText value;
    value.left = left;
    value.top = top;
    value.right = right;
    value.bottom = bottom;
    value.height = height;
    value.variable = variable;
    value.text = shown;
    value.align = align;
    return value;
}

// A count the movie writes into `variable` (`text` and the seconds left), just above the keys.
SampleScreenText ScreensCount(const std::string& label, const std::string& variable, const std::string& text, int seconds)
{
    SampleScreenText count = ScreensValue(variable, 0.0f, kSampleCountRow[0], 1.0f, kSampleCountRow[1], 0.03f, 2,
                                          text + std::to_string(seconds));
    count.label = label;
    count.colour = 0xFFC0C0C0u;
    return count;
}

struct ScreensSprite {
    uint32_t sprite = 0; // 0: the root
    std::vector<SampleScreenText> texts;
};

// The words of each screen, by the sprite they stand in.
std::vector<ScreensSprite> ScreensWords(const std::string& name)
{
    if (name == "LOG_IN")
        // In the title sprite "stuff_to_hide": the title until ENTER, then (at "hide", over the
        // menu movie beneath) the main menu's choices.
        return {{10,
                 {ScreensTitle("", "RUVANE", "hide"), ScreensKeys("", "PRESS ENTER TO START", "hide"),
                  ScreensTitle("hide", "MAIN MENU"), ScreensKeys("hide", "N NEW CAREER   P CONTINUE THE CAREER")}}};
    if (name == "CONFIGPC")
        // The pause menu's face, "options_root" from its "open" on: P plays on ("reco"), N asks
        // for a new career, ESC asks whether to quit.
        return {{114,
                 {ScreensTitle("open", "PAUSE", "close"),
                  ScreensKeys("open", "P CONTINUE   N NEW CAREER   ESC QUIT", "close")}}};
    if (name == "GENERAL") {
        // The question box "avert": the popup's text, then its keys.
        std::vector<SampleScreenText> box;
        for (const char* label : {"on", "on_choice", "no_data", "msg"}) {
            SampleScreenText message = ScreensValue("/:msg", 0.05f, 0.62f, 0.95f, 0.70f, 0.04f, 2);
            message.label = label;
            box.push_back(message);
            SampleScreenText keys = ScreensKeys(label, std::string(label) == "msg" ? "ENTER OK" : "ENTER YES");
            keys.top = 0.72f;
            keys.bottom = 0.78f;
            box.push_back(keys);
        }
        return {{10, box}};
    }
    if (name == "SHOPS")
        // Every shop's way out is the menu's back key (ESC asks for no pause menu in a shop).
        return {{0,
                 {ScreensTitle("after_mkt", "TUNING SHOP"), ScreensKeys("after_mkt", "BACKSPACE LEAVE"),
                  ScreensTitle("goodies", "GOODIES"), ScreensKeys("goodies", "BACKSPACE LEAVE"),
                  ScreensTitle("realtor", "REAL ESTATE AGENCY"),
                  ScreensKeys("realtor", "ENTER BUY THIS HOUSE   BACKSPACE LEAVE"),
                  ScreensTitle("house_sell", "SELL A HOUSE"), ScreensKeys("house_sell", "BACKSPACE LEAVE"),
                  ScreensTitle("car_dealer", "CAR DEALER"), ScreensKeys("car_dealer", "ENTER BUY THIS CAR   BACKSPACE LEAVE"),
                  ScreensTitle("car_rental", "CAR RENTAL"),
                  ScreensKeys("car_rental", "ENTER RENT THIS CAR   BACKSPACE LEAVE")}}};
    if (name == "HOME")
        return {{0,
                 {ScreensTitle("avatar_clic", "DRESSING ROOM"), ScreensKeys("avatar_clic", "BACKSPACE BACK TO THE LIVING ROOM"),
                  ScreensTitle("living_in", "LIVING ROOM"), ScreensKeys("living_in", "ENTER DRIVE OUT TO FREE RIDE"),
                  ScreensTitle("garage_in", "GARAGE"), ScreensKeys("garage_in", "BACKSPACE BACK TO THE LIVING ROOM")}}};
    if (name == "MAP")
        // ENTER goes into the selected spot (or back to free ride when none is), BACKSPACE
        // back to free ride.
        return {{0, {ScreensTitle("", "MAP"), ScreensKeys("", "ENTER GO TO THE SPOT   BACKSPACE BACK TO FREE RIDE")}}};
    if (name == "INTRO") {
        // The driver's choice: ENTER confirms it, as the movie does by itself once its count
        // (shown above the keys) is down.
        SampleScreenText count = ScreensCount("select_perso", "/:PickIn", kIntroPickText, kIntroPickSeconds);
        return {{0,
                 {ScreensTitle("default", "INTRO"), ScreensTitle("select_perso", "CHOOSE YOUR DRIVER"),
                  ScreensKeys("select_perso", "ENTER CONFIRM"), count}}};
    }
    if (name == "HUD_CHA") {
        // The results of a time attack and of a race: the player's place and time as the
        // mechanism writes them, ENTER to go on, and the count after which they go on by
        // themselves.
        std::vector<SampleScreenText> results;
        for (const auto& [label, title] : {std::pair<const char*, const char*>{"results", "RESULTS"},
                                           std::pair<const char*, const char*>{"race_results", "RACE RESULTS"}}) {
            results.push_back(ScreensTitle(label, title));
            const float* place = kSampleResultsPlaceRow;
            const float* time = kSampleResultsTimeRow;
            const float h = place[1] - place[0] - 0.01f;
            for (const auto& [row, word, variable] :
                 {std::tuple<const float*, const char*, const char*>{place, "PLACE", "/:PlayerRanking"},
                  std::tuple<const float*, const char*, const char*>{time, "TIME", "/:FinalTime"}}) {
                SampleScreenText named = ScreensValue("", 0.10f, row[0], 0.48f, row[1], h, 1, word);
                SampleScreenText value = ScreensValue(variable, 0.52f, row[0], 0.90f, row[1], h, 0, "--");
                named.label = value.label = label;
                results.push_back(named);
                results.push_back(value);
            }
            results.push_back(ScreensKeys(label, "ENTER CONTINUE"));
            results.push_back(ScreensCount(label, "/:LeaveIn", kResultsLeaveText, kResultsLeaveSeconds));
        }
        return {{0, results}};
    }
    if (name == "HUD") {
        // The enter prompt of a spot (sprite "HUD/enter"), at its "on".
        SampleScreenText prompt = ScreensKeys("on", "ENTER GO IN");
        prompt.top = 0.70f;
        prompt.bottom = 0.76f;
        return {{46, {prompt}}};
    }
    if (name == "GAUGES") {
        // The speed's digits (hundreds, tens, units) and its unit, and the gear above them, on
        // the movie's root: the dial sprite "HUD" shows only once a car's gauge artwork is bound.
        const float* r = kSampleSpeedDigitsRect;
        const float digit = (r[2] - r[0]) / 4.0f, h = r[3] - r[1] - 0.01f;
        std::vector<SampleScreenText> dials = {
            ScreensValue("/:Speed_c", r[0], r[1], r[0] + digit, r[3], h, 2, "0"),
            ScreensValue("/:Speed_d", r[0] + digit, r[1], r[0] + 2 * digit, r[3], h, 2, "0"),
            ScreensValue("/:Speed_u", r[0] + 2 * digit, r[1], r[0] + 3 * digit, r[3], h, 2, "0"),
            ScreensValue("/:SpeedUnit", r[2], r[1] + h / 2, 0.99f, r[3], h / 2.5f, 0, "KMH"),
            ScreensValue("/:Gear", r[0], r[1] - 0.07f, r[2], r[1] - 0.01f, 0.045f, 2, "N"),
        };
        return {{0, dials}};
    }
    return {};
}

} // namespace

VmfMovie SampleScreenMovie(const std::string& name, VmfMovie movie)
{
    for (const ScreensSprite& words : ScreensWords(name))
        AddSampleScreenTexts(movie, words.texts, words.sprite);
    return movie;
}

std::vector<uint8_t> SampleScreenBank(const std::string& name, VmfMovie movie, const std::vector<uint16_t>& bitmaps)
{
    movie = SampleScreenMovie(name, std::move(movie));
    std::vector<FlashBankPicture> pictures = {SampleFontBankPicture()};
    for (const uint16_t id : bitmaps)
        pictures.push_back({id, 8, 8, {}});
    return FlashMovieBankWithPictures(name, movie, pictures);
}

} // namespace testsupport
