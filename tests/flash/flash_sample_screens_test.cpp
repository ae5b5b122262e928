// The sample folder's screens drawn by the movie player: their words reach the draw list as
// glyph quads in the title and key rows, the speed digits follow the variables the HUD writes,
// and the global movie leaves the middle of the view free.
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_resource.h"
#include "support/flash_draw_recorder.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"
#include "support/option_movie_fixture.h"
#include "support/sample_screen_text.h"
#include "support/sample_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testsupport::FlashDrawRecorder;
using testsupport::VmfMovie;

namespace {

int gSampleScreensFlat, gSampleScreensMask;

// A glyph quad drawn: its box in the unit viewport (the stage) and its first texture corner.
struct SampleScreensGlyph {
    float top, bottom, left, right, u, v;
};

// The sample screen's movie played by a player whose drawing the recorder keeps.
struct SampleScreensScene {
    FlashDrawServices saved = FlashDrawEnvironment();
    FlashDrawRecorder recorder;
    testsupport::FlashTestPlayer t;

    explicit SampleScreensScene(const VmfMovie& m) : t(m)
    {
        FlashDrawEnvironment() = {&gSampleScreensFlat, &gSampleScreensMask, nullptr};
        if (!t.player)
            return;
        t.player->Resource()->render.list = &recorder;
        t.player->Resource()->SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    }
    ~SampleScreensScene() { FlashDrawEnvironment() = saved; }
    void Draw()
    {
        recorder.Reset();
        t.player->Advance(0, true, true);
    }
    std::vector<SampleScreensGlyph> Glyphs() const
    {
        std::vector<SampleScreensGlyph> glyphs;
        for (const auto& p : recorder.primitives) {
            // (Without the banks' textures the glyphs take whatever material the list holds.)
            if (p.kind != FlashDrawTarget::kTriangleList)
                continue;
            for (size_t i = 0; i + 5 < p.vertices.size(); i += 6) {
                SampleScreensGlyph g{1e9f, -1e9f, 1e9f, -1e9f, p.vertices[i].u, p.vertices[i].v};
                for (size_t k = i; k < i + 6; ++k) {
                    g.top = std::min(g.top, p.vertices[k].y);
                    g.bottom = std::max(g.bottom, p.vertices[k].y);
                    g.left = std::min(g.left, p.vertices[k].x);
                    g.right = std::max(g.right, p.vertices[k].x);
                }
                glyphs.push_back(g);
            }
        }
        return glyphs;
    }
};

size_t SampleScreensInRow(const std::vector<SampleScreensGlyph>& glyphs, const float* row)
{
    return size_t(std::count_if(glyphs.begin(), glyphs.end(), [&](const SampleScreensGlyph& g) {
        return g.top >= row[0] - 0.001f && g.bottom <= row[1] + 0.001f && g.left >= 0.0f && g.right <= 1.0f;
    }));
}

size_t SampleScreensLetters(const std::string& text)
{
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
}

} // namespace

// Each screen as the program shows it (the label it goes to in the sprite it names): its title
// and its keys, each glyph inside its row of the stage.
TEST(FlashSampleScreens, EveryScreenShowsItsTitleAndItsKeysInTheirRows)
{
    struct Case {
        const char* name;
        VmfMovie movie;
        const char* sprite;
        const char* label;
        const char* title;
        const char* keys;
    };
    const Case cases[] = {
        {"LOG_IN", testsupport::FlashLoginMovie(), "", "", "RUVANE", "PRESS ENTER TO START"},
        {"LOG_IN", testsupport::FlashLoginMovie(), "/stuff_to_hide", "hide", "MAIN MENU", "N NEW CAREER   P CONTINUE THE CAREER"},
        {"CONFIGPC", testsupport::OptionMovie(testsupport::OptionMovieGap::kNoSound, true, "ngam", "reco"), "/options_root",
         "open", "PAUSE", "P CONTINUE   N NEW CAREER   ESC QUIT"},
        {"SHOPS", testsupport::FlashShopsMovie(), "/", "car_dealer", "CAR DEALER", "ENTER BUY THIS CAR   BACKSPACE LEAVE"},
        {"SHOPS", testsupport::FlashShopsMovie(), "/", "car_rental", "CAR RENTAL", "ENTER RENT THIS CAR   BACKSPACE LEAVE"},
        {"HOME", testsupport::FlashHomeMovie(), "/", "living_in", "LIVING ROOM", "ENTER DRIVE OUT TO FREE RIDE"},
        {"HOME", testsupport::FlashHomeMovie(), "/", "garage_in", "GARAGE", "BACKSPACE BACK TO THE LIVING ROOM"},
        {"HOME", testsupport::FlashHomeMovie(), "/", "avatar_clic", "DRESSING ROOM", "BACKSPACE BACK TO THE LIVING ROOM"},
        {"SHOPS", testsupport::FlashShopsMovie(), "/", "after_mkt", "TUNING SHOP", "BACKSPACE LEAVE"},
        {"MAP", testsupport::FlashMapMovie(), "", "", "MAP", "ENTER GO TO THE SPOT   BACKSPACE BACK TO FREE RIDE"},
        {"INTRO", testsupport::FlashIntroMovie(), "/", "select_perso", "CHOOSE YOUR DRIVER", "ENTER CONFIRM"},
        {"HUD_CHA", testsupport::FlashHudChallengeMovie(), "/", "results", "RESULTS", "ENTER CONTINUE"},
        {"HUD_CHA", testsupport::FlashHudChallengeMovie(), "/", "race_results", "RACE RESULTS", "ENTER CONTINUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at '" + c.label + "'");
        SampleScreensScene s(testsupport::SampleScreenMovie(c.name, c.movie));
        ASSERT_NE(s.t.player, nullptr);
        if (c.label[0])
            s.t.player->GotoLabel(c.label, c.sprite, false);
        s.Draw();
        const auto glyphs = s.Glyphs();
        EXPECT_EQ(SampleScreensInRow(glyphs, testsupport::kSampleTitleRow), SampleScreensLetters(c.title));
        EXPECT_EQ(SampleScreensInRow(glyphs, testsupport::kSampleKeysRow), SampleScreensLetters(c.keys));
    }
}

std::vector<std::string> gSampleScreensMessages;

// The screens whose key row names BACKSPACE: the menu's back key (movie key 8) sends their way
// out.
TEST(FlashSampleScreens, TheBackKeyOfEveryScreenThatNamesItSendsItsWayOut)
{
    struct Case {
        const char* name;
        VmfMovie movie;
        const char* label;
        const char* message;
    };
    const Case cases[] = {
        {"SHOPS", testsupport::FlashShopsMovie(), "car_dealer", "gofr"},
        {"SHOPS", testsupport::FlashShopsMovie(), "car_rental", "gofr"},
        {"SHOPS", testsupport::FlashShopsMovie(), "after_mkt", "gofr"},
        {"HOME", testsupport::FlashHomeMovie(), "garage_in", "liin"},
        {"HOME", testsupport::FlashHomeMovie(), "avatar_clic", "avou"},
        {"MAP", testsupport::FlashMapMovie(), "", "gofr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at '" + c.label + "'");
        SampleScreensScene s(testsupport::SampleScreenMovie(c.name, c.movie));
        ASSERT_NE(s.t.player, nullptr);
        s.t.player->Resource()->messageHandler = [](const char* message, FlashPlayer*) {
            gSampleScreensMessages.push_back(message);
        };
        if (c.label[0])
            s.t.player->GotoLabel(c.label, "/", false);
        s.Draw();
        gSampleScreensMessages.clear();
        s.t.player->Advance(8, true, false);
        EXPECT_EQ(gSampleScreensMessages, std::vector<std::string>{c.message});
    }
}

// The texts of one frame go with it: the title of the dealer is not drawn over the rental.
TEST(FlashSampleScreens, AScreensWordsGoWhenTheMovieMovesOnToAnotherScreen)
{
    SampleScreensScene s(testsupport::SampleScreenMovie("SHOPS", testsupport::FlashShopsMovie()));
    ASSERT_NE(s.t.player, nullptr);
    s.t.player->GotoLabel("car_dealer", "/", false);
    s.Draw();
    s.t.player->GotoLabel("realtor", "/", false);
    s.Draw();
    EXPECT_EQ(SampleScreensInRow(s.Glyphs(), testsupport::kSampleTitleRow), SampleScreensLetters("REAL ESTATE AGENCY"));
}

TEST(FlashSampleScreens, TheGaugesShowTheSpeedDigitsTheHudWritesInTheirCorner)
{
    SampleScreensScene s(testsupport::SampleScreenMovie("GAUGES", testsupport::FlashGaugesMovie()));
    ASSERT_NE(s.t.player, nullptr);
    const float* r = testsupport::kSampleSpeedDigitsRect;
    const auto digits = [&] {
        s.Draw();
        std::vector<float> us;
        for (const SampleScreensGlyph& g : s.Glyphs())
            if ((g.top + g.bottom) / 2 > r[1] && (g.top + g.bottom) / 2 < r[3] && (g.left + g.right) / 2 > r[0] &&
                (g.left + g.right) / 2 < r[2])
                us.push_back(g.u);
        return us;
    };
    const std::vector<float> standing = digits();
    ASSERT_EQ(standing.size(), 3u); // "0" "0" "0" before the HUD writes anything
    EXPECT_EQ(standing[0], standing[1]);
    s.t.player->SetVariableInt("/:Speed_c", 0);
    s.t.player->SetVariableInt("/:Speed_d", 3);
    s.t.player->SetVariableInt("/:Speed_u", 4);
    const std::vector<float> driving = digits();
    ASSERT_EQ(driving.size(), 3u);
    EXPECT_EQ(driving[0], standing[0]);
    EXPECT_NE(driving[1], standing[1]);
    EXPECT_NE(driving[2], driving[1]);
}

// The popup's question comes from the variable the popup service writes, under the box's keys.
TEST(FlashSampleScreens, TheQuestionBoxShowsThePopupsTextAndItsKey)
{
    SampleScreensScene s(testsupport::SampleScreenMovie("GENERAL", testsupport::FlashGeneralMovie("", true)));
    ASSERT_NE(s.t.player, nullptr);
    s.Draw();
    EXPECT_TRUE(s.Glyphs().empty());
    // Nothing of the global movie covers the middle of the view.
    for (const auto& p : s.recorder.primitives)
        for (const auto& v : p.vertices)
            EXPECT_FALSE(v.x > 0.3f && v.x < 0.7f && v.y > 0.3f && v.y < 0.6f) << v.x << ", " << v.y;
    s.t.player->SetVariableString("/:msg", "PAY THE FINE");
    s.t.player->GotoLabel("on", "/avert", false);
    s.Draw();
    EXPECT_EQ(s.Glyphs().size(), SampleScreensLetters("PAY THE FINE") + SampleScreensLetters("ENTER YES"));
}

// Words added to a movie's root in two steps all show: the second step's fields come after the
// font the first one defined.
TEST(FlashSampleScreens, WordsAddedToTheRootInTwoStepsAllShow)
{
    testsupport::SampleScreenText first, second;
    first.text = "ONE";
    second.text = "TWO WORDS";
    second.top = 0.5f;
    second.bottom = 0.6f;
    VmfMovie m = testsupport::FlashLoginMovie();
    ASSERT_TRUE(testsupport::AddSampleScreenTexts(m, {first}));
    ASSERT_TRUE(testsupport::AddSampleScreenTexts(m, {second}));
    SampleScreensScene s(m);
    ASSERT_NE(s.t.player, nullptr);
    s.Draw();
    EXPECT_EQ(s.Glyphs().size(), SampleScreensLetters("ONE") + SampleScreensLetters("TWO WORDS"));
}

// The intro's choice and the results go on (their message sent once) on ENTER, or by
// themselves once the count they show is down; a count shows the seconds left.
TEST(FlashSampleScreens, TheIntroAndTheResultsGoOnOnceOnEnterOrWhenTheirCountIsDown)
{
    struct Case {
        const char* name;
        VmfMovie movie;
        const char* label;
        const char* message;
        const char* variable;
        const char* countText;
        int seconds;
    };
    const Case cases[] = {
        {"INTRO", testsupport::FlashIntroMovie(), "select_perso", "ccha", "/:PickIn", testsupport::kIntroPickText,
         testsupport::kIntroPickSeconds},
        {"HUD_CHA", testsupport::FlashHudChallengeMovie(), "results", "quit", "/:LeaveIn", testsupport::kResultsLeaveText,
         testsupport::kResultsLeaveSeconds},
        {"HUD_CHA", testsupport::FlashHudChallengeMovie(), "race_results", "quit", "/:LeaveIn",
         testsupport::kResultsLeaveText, testsupport::kResultsLeaveSeconds},
    };
    for (const Case& c : cases)
        for (const bool enter : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " at '" + c.label + (enter ? "' with ENTER" : "' by itself"));
            SampleScreensScene s(testsupport::SampleScreenMovie(c.name, c.movie));
            ASSERT_NE(s.t.player, nullptr);
            s.t.player->Resource()->messageHandler = [](const char* message, FlashPlayer*) {
                gSampleScreensMessages.push_back(message);
            };
            gSampleScreensMessages.clear();
            s.t.player->GotoLabel(c.label, "/", true);
            s.t.Step();
            s.Draw();
            EXPECT_EQ(SampleScreensInRow(s.Glyphs(), testsupport::kSampleCountRow),
                      SampleScreensLetters(c.countText + std::to_string(c.seconds)));
            // A second on (30 frames of the movie's clock), the count shows one second less.
            for (int frame = 0; frame <= 30; ++frame)
                s.t.Step();
            char left[64] = "";
            s.t.player->GetVariableText(c.variable, left, sizeof left);
            EXPECT_EQ(std::string(left), c.countText + std::to_string(c.seconds - 1));
            EXPECT_TRUE(gSampleScreensMessages.empty());
            if (enter) {
                s.t.Step(13);
                EXPECT_EQ(gSampleScreensMessages, std::vector<std::string>{c.message});
            }
            for (int frame = 0; frame < 30 * c.seconds + 10; ++frame)
                s.t.Step();
            EXPECT_EQ(gSampleScreensMessages, std::vector<std::string>{c.message});
        }
}

// The results show the player's place and time as the mechanism writes them.
TEST(FlashSampleScreens, TheResultsShowThePlaceAndTheTimeTheMechanismWrites)
{
    SampleScreensScene s(testsupport::SampleScreenMovie("HUD_CHA", testsupport::FlashHudChallengeMovie()));
    ASSERT_NE(s.t.player, nullptr);
    s.t.player->GotoLabel("race_results", "/", true);
    s.t.player->SetVariableString("/:PlayerRanking", "3");
    s.t.player->SetVariableString("/:FinalTime", "0'12\"34");
    s.Draw();
    const auto glyphs = s.Glyphs();
    EXPECT_EQ(SampleScreensInRow(glyphs, testsupport::kSampleResultsPlaceRow), SampleScreensLetters("PLACE 3"));
    EXPECT_EQ(SampleScreensInRow(glyphs, testsupport::kSampleResultsTimeRow), SampleScreensLetters("TIME 0'12\"34"));
}
