// The flash service: the movie table and its lookups by level, the slot pool, the flag
// words, the message words, the font bank names and the file service's save-context popup.
#include "../filesystem/file_service_fixture.h"
#include "database/gs_database.h"
#include "flash/bank/bank_flash.h"
#include "flash/bank/flash_font_bank.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash.h"
#include "flash/audio/flash_sounds.h"
#include "flash/flash_popup.h"
#include "flash_service_player.h"
#include "krv_instance.h"
#include "player_data/career_hooks.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The service's configuration and slots as a fresh start has them, before and after a test.
struct FlashServiceScope {
    FlashServiceScope() { gFlash.ResetConfiguration(); }
    ~FlashServiceScope()
    {
        // Loading without a file service fails every slot; popping frees them.
        if (gFlash.CountPlayers(gFlash.LevelCount()) > 0) {
            gFlash.LoadLevel(false);
            gFlash.PopLevel();
        }
        while (gFlash.LevelCount() > 0)
            gFlash.PopLevel();
        gFlash.ResetConfiguration();
    }
};

std::vector<uint32_t> Words(std::initializer_list<const char*> parts)
{
    std::vector<uint32_t> words;
    for (const char* part : parts) {
        uint32_t w = 0;
        for (int i = 0; i < 4 && part[i]; ++i)
            w |= uint32_t(uint8_t(part[i])) << (24 - 8 * i);
        words.push_back(w);
    }
    return words;
}

} // namespace

TEST(GSFlash, FindMovieCountsIndicesPerLevelAndPrefersTheModeMovie)
{
    FlashServiceScope scope;
    EngineInstance engine{nullptr, 0};
    for (const auto& [name, mode] : std::vector<std::pair<const char*, int32_t>>{
             {"A", -1}, {"B", -1}, {"C", 7}, {"D", 7}, {"HUD", 5}, {"hud", -1}})
        gFlash.RegisterMovie({name, mode, 10, 10, 10, ""});
    engine.RequestGameMode(7);
    int32_t level = -1, index = -1;
    ASSERT_TRUE(gFlash.FindMovie("d", level, index));
    EXPECT_EQ(std::make_pair(level, index), std::make_pair(1, 1));
    ASSERT_TRUE(gFlash.FindMovie("B", level, index));
    EXPECT_EQ(std::make_pair(level, index), std::make_pair(0, 1));
    // "HUD" of mode 5 only while mode 5 runs; else the global one.
    ASSERT_TRUE(gFlash.FindMovie("HUD", level, index));
    EXPECT_EQ(std::make_pair(level, index), std::make_pair(0, 2));
    engine.RequestGameMode(5);
    ASSERT_TRUE(gFlash.FindMovie("HUD", level, index));
    EXPECT_EQ(std::make_pair(level, index), std::make_pair(1, 0));

    testsupport::StderrLog log;
    EXPECT_FALSE(gFlash.FindMovie("C", level, index));
    EXPECT_EQ(std::make_pair(level, index), std::make_pair(0, 0));
    gFlash.ResetConfiguration();
    EXPECT_FALSE(gFlash.FindMovie("A", level, index));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Unknown flash movie 'C'"), std::string::npos);
    EXPECT_NE(text.find("Trying to retrieve flash movie but cache is empty..."), std::string::npos);
}

// Before the first mode has loaded a level, the services that look for a movie at their
// install find none: quietly through the loaded-movie lookup, with the missing slot's warning
// through the player lookup.
TEST(GSFlash, TheLoadedMovieLookupBeforeTheFirstLevelIsQuiet)
{
    FlashServiceScope scope;
    EngineInstance engine{nullptr, 0};
    gFlash.RegisterMovie({"GENERAL", -1, 10, 10, 10, ""});
    testsupport::StderrLog log;
    EXPECT_EQ(gFlash.GetLoadedMovie("GENERAL"), nullptr);
    EXPECT_EQ(log.Stop(), "");
    testsupport::StderrLog player;
    EXPECT_EQ(gFlash.GetPlayer("GENERAL"), nullptr);
    EXPECT_NE(player.Stop().find("Could not find movie player with level index 0 and movie index 0"), std::string::npos);
}

TEST(GSFlash, TheThirtyFourthMovieFindsNoSlotAndFlagWordsFollowTheirMeaning)
{
    FlashServiceScope scope;
    EngineInstance engine{nullptr, 0};
    for (int i = 0; i < 34; ++i)
        gFlash.RegisterMovie({"M" + std::to_string(i), -1, 10, 10, 10, ""});
    testsupport::StderrLog log;
    for (int i = 0; i < 34; ++i)
        gFlash.AddMovie(gFlash.Movies()[size_t(i)], nullptr);
    const std::string text = log.Stop();
    EXPECT_EQ(text.find("[ERROR]"), text.rfind("[ERROR]")) << text;
    EXPECT_NE(text.find(">> Failed to add movie: no more movie player available!"), std::string::npos) << text;
    EXPECT_EQ(gFlash.CountPlayers(0), 33u);
    EXPECT_EQ(gFlash.SlotAt(32).bank->MovieName(), "M32");

    // Words 0, 2, 3 are "on" while clear, word 1 while set; each bit is its own reason.
    EXPECT_TRUE(gFlash.IsMovieEnabled("M3", GSFlash::kInputLock));
    gFlash.SetMovieFlag("M3", GSFlash::kInputLock, false, 1u << 4);
    gFlash.SetMovieFlag("M3", GSFlash::kInputLock, false, 1u << 13);
    gFlash.SetMovieFlag("M3", GSFlash::kInputLock, true, 1u << 4);
    EXPECT_FALSE(gFlash.IsMovieEnabled("M3", GSFlash::kInputLock));
    EXPECT_EQ(gFlash.SlotAt(3).words[GSFlash::kInputLock], 1u << 13);
    EXPECT_FALSE(gFlash.IsMovieEnabled("M3", GSFlash::kTimeFreeze));
    gFlash.SetMovieFlag("M3", GSFlash::kTimeFreeze, true, 1u);
    EXPECT_TRUE(gFlash.IsMovieEnabled("M3", GSFlash::kTimeFreeze));
    gFlash.SetLevelFlag(0, GSFlash::kPause, 2u, false);
    EXPECT_FALSE(gFlash.AnyPlayerEnabled(GSFlash::kPause, 0));
    gFlash.SetLevelFlag(0, GSFlash::kPause, 2u, true);
    EXPECT_TRUE(gFlash.AnyPlayerEnabled(GSFlash::kPause, 0));
    gFlash.ClearInputLock("M3");
    EXPECT_TRUE(gFlash.IsMovieEnabled("M3", GSFlash::kInputLock));
}

TEST(GSFlash, MessagesSplitIntoPaddedWordsEndedByZero)
{
    EXPECT_EQ(GSFlash::SplitMessage("goma"), Words({"goma", ""}));
    EXPECT_EQ(GSFlash::SplitMessage("sndp:ig_move"), Words({"sndp", "ig_m", "ove", ""}));
    EXPECT_EQ(GSFlash::SplitMessage("widg:abcd:efgh"), Words({"widg", "abcd", "efgh", ""}));
    char text[16];
    const std::vector<uint32_t> words = GSFlash::SplitMessage("sndp:ig_move");
    EXPECT_STREQ(FlashWordsText(words.data() + 1, text, sizeof text), "ig_move");
    EXPECT_STREQ(FlashWordsText(words.data() + 1, text, 4), "ig_");
}

TEST(GSFlash, TheLanguageCodeChoosesTheUnicodeFontBank)
{
    const std::pair<const char*, const char*> cases[] = {
        {"po", "font_ru.bnk"}, {"ru", "font_ru.bnk"}, {"ko", "font_cor.bnk"},
        {"ch", "font_chn.bnk"}, {"us", "font_jap.bnk"}, {"ja", "font_jap.bnk"}};
    for (const auto& [code, bank] : cases)
        EXPECT_STREQ(GSFlash::FontBankName(GSFlash::FontIdFromLanguageCode(code)), bank) << code;
    EXPECT_EQ(GSFlash::FontIdFromLanguageCode(nullptr), 0);
}

// The first level names the language's font bank in the common path, also for "us", whose font
// id is the one the service starts with, and again after the last pop forgot the name.
TEST(GSFlash, TheFirstLevelNamesTheLanguagesFontBank)
{
    FlashServiceScope scope;
    EngineInstance engine{nullptr, 0};
    GSDatabase database;
    const std::pair<const char*, const char*> cases[] = {
        {"us", "font_jap.bnk"}, {"us", "font_jap.bnk"}, {"po", "font_ru.bnk"}, {"us", "font_jap.bnk"}};
    for (const auto& [code, bank] : cases) {
        std::strcpy(database.languageCode, code);
        gFlash.PushLevel(0, nullptr, false);
        EXPECT_EQ(gFlash.UnicodeFontBank().Folder(), gFlash.CommonPath()) << code;
        EXPECT_EQ(gFlash.UnicodeFontBank().File(), bank) << code;
        while (gFlash.LevelCount() > 0)
            gFlash.PopLevel();
    }
}

TEST(GSFlash, TheCareerRecordsReachTheFrontEndSoundsOfTheService)
{
    const CareerTables& hooks = GetCareerHooks();
    ASSERT_NE(gpFlashSounds, nullptr);
    ASSERT_TRUE(hooks.stopSoundGroup && hooks.playMessageSound);
    // The sounds are not loaded: the money sound is refused without harm.
    hooks.playMessageSound("money_up:money");
    hooks.stopSoundGroup("money");
    EXPECT_FALSE(gpFlashSounds->IsReady());
}

TEST(GSFlash, TheMoviesOfEveryModeGetTheLevelsOwnerWhateverIsRegisteredBetweenThem)
{
    FlashServiceScope scope;
    EngineInstance engine{nullptr, 0};
    for (const auto& [name, mode] : std::vector<std::pair<const char*, int32_t>>{{"G", -1}, {"C", 7}, {"V", -1}})
        gFlash.RegisterMovie({name, mode, 10, 10, 10, ""});
    engine.RequestGameMode(7);
    MngFlash owner;
    gFlash.PushLevel(7, &owner, false);
    ASSERT_EQ(gFlash.SlotAt(1).bank->MovieName(), "V");
    EXPECT_EQ(gFlash.SlotAt(0).owner, &owner);
    EXPECT_EQ(gFlash.SlotAt(1).owner, &owner) << "the second movie of every mode";
}

namespace {

class FlashSaveContextPopup : public FileServiceTest {
protected:
    bool QueueSave(const char* text)
    {
        const size_t size = std::strlen(text);
        void* data = std::malloc(size);
        std::memcpy(data, text, size);
        return file->QueueSaveWrite("career", "save.dat", L"Career", data, uint32_t(size), true);
    }
    // A save whose rename fails: the file service tells of it through the avert popup.
    void FailASave()
    {
        SetSaveRenameFunction([](const char*, const char*) { return false; });
        ASSERT_TRUE(QueueSave("new save"));
        testsupport::StderrLog quiet;
        file->UpdateSaveContext();
    }
};

} // namespace

// While the flash service is installed a save that cannot be written opens the avert popup of
// the GENERAL movie, and its answer reaches the file service a frame later; once the service
// is released the file service closes its notice at once.
TEST_F(FlashSaveContextPopup, TheInstalledServiceShowsTheAvertPopupAndTheReleaseTakesItBack)
{
    FlashServicePlayer general(FlashServiceMovie({"avert"}, {"on", "on_choice", "default"}));
    FlashPlayer* savedMovie = gFlashPopup.GetMovie();
    gFlashPopup.SetMovie(general.player);
    FlashServiceScope scope;
    ASSERT_TRUE(gFlash.Init(nullptr));
    ASSERT_TRUE(QueueSave("old save"));
    file->UpdateSaveContext();
    FailASave();
    GSFile::QueuedWrites& queued = file->GetQueuedWrites();
    EXPECT_EQ(gFlashPopup.IsOpen(), FlashPopup::kOpening);
    EXPECT_TRUE(general.OnLabel("/avert", "on")) << "a notice, not a choice";
    EXPECT_TRUE(queued.contextPopupOpen);
    gFlashPopup.OnDisplayBegin();
    gFlashPopup.AnswerFirst();
    EXPECT_TRUE(queued.contextPopupOpen) << "the answer comes a frame later";
    gFlashPopup.Update(0.016f);
    EXPECT_FALSE(queued.contextPopupOpen);
    gFlashPopup.Update(0.016f);

    gFlash.Release();
    FailASave();
    EXPECT_EQ(gFlashPopup.IsOpen(), FlashPopup::kClosed);
    EXPECT_FALSE(queued.contextPopupOpen);
    gFlashPopup.SetMovie(savedMovie);
}
