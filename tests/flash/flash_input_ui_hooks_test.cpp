// The interface hooks the flash service gives the input service and the chat: message
// popups with their answer, localisation through the global manager, and the menu block.
#include "flash/flash_input_ui_hooks.h"
#include "flash/flash_popup.h"
#include "flash/mng_flash_localize.h"
#include "flash_service_player.h"

#include <gtest/gtest.h>

TEST(FlashInputUiHooks, MessagePopupsAnswerThroughTheFunctionAndTextsExpandTheirParameters)
{
    FlashServicePlayer general(FlashServiceMovie({"avert"}, {"msg", "default"}));
    FlashPlayer* saved = gFlashPopup.GetMovie();
    gFlashPopup.SetMovie(general.player);
    FlashInputUiHooks hooks;
    EXPECT_FALSE(hooks.HasLocalisation());
    {
        MngFlashLocalize localize;
        ASSERT_TRUE(hooks.HasLocalisation());
        hooks.SetLocalisationParam("DEVICE", "Wheel");
        std::vector<int32_t> answers;
        hooks.OpenMessagePopup(7, "Use \xC2\xA7" "DEVICE\xC2\xA7?", [&](int32_t a) { answers.push_back(a); });
        hooks.ClearLocalisationParams();
        EXPECT_EQ(general.Text("/:m_MsgText"), "Use Wheel?");
        EXPECT_TRUE(hooks.IsPopupOpen());
        gFlashPopup.OnDisplayBegin();
        EXPECT_TRUE(hooks.PopupBlocksInput());
        gFlashPopup.AnswerFirst();
        gFlashPopup.Update(0.0f);
        EXPECT_EQ(answers, (std::vector<int32_t>{0}));
        hooks.ReleasePopupInputBlock();
        gFlashPopup.Update(0.0f);
        EXPECT_FALSE(hooks.PopupBlocksInput());

        // The core's money format goes through the global manager while it exists.
        char out[16] = "kept";
        EXPECT_TRUE(hooks.FormatLocalisedText(out, sizeof out, 12345));
        EXPECT_STREQ(out, "kept");
    }
    EXPECT_FALSE(hooks.FormatLocalisedText(nullptr, 0, 1));
    // Outside a scene mode nothing holds the menu directions back.
    EXPECT_FALSE(hooks.MenuInputBlocked(1));
    gFlashPopup.SetMovie(saved);
}
