// Photo mode: the time of day split and the weather and hour steps of the popup, the photo tag
// with its bracket characters, the filters, and a shot saved under its local-time name.
#include "../../flash/flash_service_player.h"
#include "filesystem/file_service_fixture.h"
#include "game/freeride/mng_photo_mode.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "core/matrix44.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/car_state.h"
#include "render/camera/camera_showcase.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "render/bitmap_helpers.h"
#include "render/texture_cache.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(PhotoTime, SplitAndTheStepsInsideTheQuarter)
{
    struct Split {
        float seconds;
        int32_t h, m, s;
    } splits[] = {{0, 0, 0, 0}, {86399, 23, 59, 59}, {86400, 0, 0, 0}, {-1, 23, 59, 59}, {90061, 1, 1, 1}};
    for (const Split& c : splits) {
        int32_t h = -1, m = -1, s = -1;
        SplitTimeOfDay(c.seconds, &h, &m, &s);
        EXPECT_EQ(std::make_tuple(h, m, s), std::make_tuple(c.h, c.m, c.s)) << c.seconds;
    }
    // 18:30:00 is shown at 20700 s into quarter A; half an hour later wraps to its start.
    EXPECT_FLOAT_EQ(PhotoShownHour(20700), 18.5f * 3600);
    EXPECT_FLOAT_EQ(PhotoStepHour(20700, 1), 0.0f);
    EXPECT_FLOAT_EQ(PhotoStepHour(0, -1), 20700.0f);
    EXPECT_FLOAT_EQ(PhotoStepHour(21600 * 2 + 100, 1), 21600 * 2 + 1000);
    EXPECT_EQ(PhotoWeatherOf(PhotoStepWeather(100, -1)), 3);
    EXPECT_FLOAT_EQ(PhotoStepWeather(100, -1), 21600 * 3 + 100);
    EXPECT_EQ(PhotoWeatherOf(PhotoStepWeather(21600 * 3, 1)), 0);
    EXPECT_EQ(PhotoSliderFrame(1.7f, 0.3f, 1.7f), 15);
    EXPECT_EQ(PhotoSliderFrame(0.3f, 0.3f, 1.7f), 0);
    EXPECT_EQ(PhotoSliderFrame(1.0f, 0.3f, 1.7f), 7);
    EXPECT_EQ(PhotoSliderFrame(9.0f, 0.0f, 1.0f), 15);
}

TEST(PhotoTag, BracketsTravelAsTheirStandInsAndThePiecesAreBounded)
{
    char tag[128];
    BuildPhotoTag(tag, sizeof tag, "a(b)", 1030, 1);
    EXPECT_STREQ(tag, "(N:a\xC2\xB2" "b\xC2\xB5)(ID:1030)(FMT:1)");
    CarDesc car;
    char name[32] = "junk";
    int32_t format = 7;
    ASSERT_TRUE(ParsePhotoTag(tag, name, sizeof name, &car, &format));
    EXPECT_EQ(car.GetCarId(), 1030u);
    EXPECT_EQ(format, 1);
    char shown[32];
    const char* const stored[2] = {"\xC2\xB2", "\xC2\xB5"};
    const char* const brackets[2] = {"(", ")"};
    ReplaceTagCharacters(shown, sizeof shown, name, stored, brackets);
    EXPECT_STREQ(shown, "a(b)");

    ASSERT_TRUE(ParsePhotoTag("(N:x)(FMT:1)(ID:5)", name, sizeof name, &car, &format));
    EXPECT_EQ(format, -1); // FMT keeps its value only as the last piece
    EXPECT_FALSE(ParsePhotoTag(tag, name, sizeof name, nullptr, &format));
    // The name taken from a photo file never runs past its buffer.
    const std::string longTag = "(N:" + std::string(500, 'n') + ")(ID:1)(FMT:0)";
    char small[8];
    ASSERT_TRUE(ParsePhotoTag(longTag.c_str(), small, sizeof small, &car, &format));
    EXPECT_STREQ(small, "nnnnnnn");
    EXPECT_EQ(format, 0);

    // The copy stops at the first character that does not fit, never inside one.
    struct Cut {
        size_t size;
        const char* expected;
    } cuts[] = {{4, "a\xC2\xB2"}, {3, "a"}, {1, ""}};
    for (const Cut& c : cuts) {
        char out[8];
        ReplaceTagCharacters(out, c.size, "a(b", brackets, stored);
        EXPECT_STREQ(out, c.expected) << c.size;
    }
    // A long photo name still gives a tag of at most 127 bytes.
    BuildPhotoTag(tag, sizeof tag, std::string(200, '(').c_str(), 1, 0);
    EXPECT_LE(std::strlen(tag), 127u);
}

class PhotoModeTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        gpFile = file.get();
        photo.Init(nullptr);
        photo.BindPhotoPopup(movie.player);
        photo.localTime = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 2;
            t.tm_mday = 4;
            t.tm_hour = 5;
            t.tm_min = 6;
            t.tm_sec = 7;
            return t;
        };
    }
    void TearDown() override
    {
        photo.Release();
        gpFile = nullptr;
        TextureCache::Clear();
        FileServiceTest::TearDown();
    }
    bool Send(const char (&code)[5])
    {
        const uint32_t words[2] = {FlashCode(code), 0};
        return photo.OnFlashMessage(words);
    }

    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    FlashServicePlayer movie{FlashServiceMovie({"menus"})};
    MngPhotoMode photo;
};

TEST_F(PhotoModeTest, TheHourAndWeatherMessagesShowTheirSteps)
{
    photo.SetTimeOfDay(20700); // shown 18:30:00
    EXPECT_TRUE(Send("neho"));
    EXPECT_EQ(movie.Text("/:PM_Hour"), "07:00:00");
    EXPECT_TRUE(Send("prho"));
    EXPECT_EQ(movie.Text("/:PM_Hour"), "18:30:00");
    EXPECT_EQ(movie.Text("/:NameTemp"), "18:30:00");
    photo.SetTimeOfDay(0);
    EXPECT_TRUE(Send("prwe"));
    EXPECT_EQ(movie.Text("/:PM_Weather"), "D");
    EXPECT_TRUE(Send("newe"));
    EXPECT_EQ(movie.Text("/:PM_Weather"), "A");

    // Filters cycle 0, 1, 2; only filter 0 leaves the saturation free.
    EXPECT_TRUE(Send("nefi"));
    EXPECT_TRUE(Send("nefi"));
    EXPECT_EQ(photo.filter, 2);
    EXPECT_EQ(movie.Text("/:IsSaturationLocked"), "1");
    EXPECT_FLOAT_EQ(photo.gauges[8].value, -0.3f);
    EXPECT_TRUE(Send("nefi"));
    EXPECT_EQ(movie.Text("/:IsSaturationLocked"), "0");
    EXPECT_TRUE(Send("prfi"));
    EXPECT_EQ(photo.filter, 2);

    // "noga" is acted on but reported as not handled, so that others see it.
    EXPECT_TRUE(Send("sfov"));
    EXPECT_EQ(photo.activeGauge, 0);
    EXPECT_FALSE(Send("noga"));
    EXPECT_EQ(photo.activeGauge, -1);
    EXPECT_FALSE(Send("xxxx"));

    // Cancel goes back to the values the popup opened with.
    EXPECT_TRUE(Send("opin"));
    EXPECT_TRUE(photo.popupOpen);
    EXPECT_TRUE(Send("nefi"));
    EXPECT_TRUE(Send("caop"));
    EXPECT_EQ(photo.filter, 2);
}

TEST_F(PhotoModeTest, AShotIsSavedUnderTheLocalTimeWithItsTag)
{
    EXPECT_TRUE(Send("phcl"));
    EXPECT_STREQ(photo.photoName, "PHOTO");
    EXPECT_EQ(movie.Text("/:TxtInput"), "PHOTO");
    EXPECT_NE(photo.preview, nullptr);
    EXPECT_TRUE(Send("phsa"));
    EXPECT_EQ(photo.preview, nullptr);
    EXPECT_TRUE(photo.savePending);
    file->UpdateSaveContext();
    photo.Update(0.02f, 0.0f);
    EXPECT_FALSE(photo.savePending);
    const std::string jpeg = dir.ReadFile("Documents/Varossa/savegame/Player/Photo/20260304050607.jpg");
    char comment[128];
    ReadJpegComment(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), comment, sizeof comment);
    EXPECT_STREQ(comment, "(N:PHOTO)(ID:0)(FMT:0)");
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "Documents/Varossa/savegame/Player/Photo/20260304050607.jpg.small"));
}

TEST(PhotoCamera, TheShowcaseOrbitsTheCar)
{
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    CarState car;
    car.motion.worldTransform.row[3] = {10.0f, 1.0f, 20.0f, 1.0f};
    Matrix44 frame;
    EXPECT_FALSE(SetupCarPhotoCamera(&frame, true, true, 50.0f, true, 0, 1.0f, false, nullptr));
    ASSERT_TRUE(SetupCarPhotoCamera(&frame, true, false, 50.0f, true, 0, 1.0f, false, &car));
    EXPECT_FLOAT_EQ(frame.row[3].z, 20.0f);
    auto* showcase = dynamic_cast<CameraShowcase*>(service->FindCamera(6, nullptr));
    ASSERT_NE(showcase, nullptr);
    EXPECT_EQ(showcase->avoidFlags, 1351u);
    EXPECT_EQ(showcase->showcasedCar, &car);
    EXPECT_FLOAT_EQ(showcase->near, 0.1f);
    EXPECT_FLOAT_EQ(showcase->maxDistance, 50.0f);
    EXPECT_EQ(showcase->inputFlags & (CameraShowcase::kInputPan | CameraShowcase::kInputRoll),
              CameraShowcase::kInputRoll);
    service->Release();
}

// Photo mode owns the overhead-view bit of the camera service while it runs, and the driver
// avatar of the player's car is shown or hidden by the popup and shown again on leaving.
TEST_F(PhotoModeTest, TheDriverAvatarFollowsThePopupAndComesBackOnLeaving)
{
    testsupport::CameraServiceScope cameras;
    GSScenaric* savedScenaric = gpScenaric;
    gpScenaric = nullptr;
    {
        GSScenaric scenaric;
        EntityDriver driver;
        CarState car;
        car.driver = &driver;
        scenaric.localPlayer.carState = &car;
        driver.showCount = 1;
        testsupport::StderrLog quiet;

        EXPECT_TRUE(Send("phin"));
        EXPECT_TRUE(cameras->stateFlags & GSCamera::kStateOverheadView);
        // Hidden, shown, hidden: the counter never goes below 0 nor above 1 by the toggle.
        const int32_t toggles[] = {0, 1, 0};
        for (int32_t expected : toggles) {
            EXPECT_TRUE(Send("nexa"));
            EXPECT_EQ(driver.showCount, expected);
        }
        // Opened while hidden, shown in the popup, then cancelled: hidden again.
        EXPECT_TRUE(Send("opin"));
        EXPECT_FALSE(photo.avatarShownAtOpening);
        EXPECT_TRUE(Send("prav"));
        EXPECT_EQ(driver.showCount, 1);
        EXPECT_TRUE(Send("caop"));
        EXPECT_EQ(driver.showCount, 0);
        EXPECT_TRUE(Send("opou"));

        EXPECT_TRUE(Send("phou"));
        EXPECT_FALSE(photo.inPhotoMode);
        EXPECT_FALSE(cameras->stateFlags & GSCamera::kStateOverheadView);
        EXPECT_EQ(driver.showCount, 1);
        // Leaving with the avatar shown does not show it twice.
        EXPECT_TRUE(Send("phin"));
        EXPECT_TRUE(Send("phou"));
        EXPECT_EQ(driver.showCount, 1);
        car.driver = nullptr;
        scenaric.localPlayer.carState = nullptr;
    }
    gpScenaric = savedScenaric;
}
