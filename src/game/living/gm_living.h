#pragma once
// The living room (game mode 11, "LIVING"): the interior of the player's current house behind
// the "HOME" movie, the hub of home life. It hosts the market with its showroom, the photo
// album, the rankings, the news with the picture of their spot, and the exits to the garage,
// the dressing room, the house menu and free ride. The house spot the player lives in decides
// the interior; a debug jump reloads the room at another house spot.

#include "flash/entities/flash_panel.h"
#include "game/first_person_mode.h"
#include "game/gm_world.h"
#include "game/living/mng_collection.h"
#include "game/living/mng_rankings.h"
#include "game/living/scene_living.h"
#include "game/living/trading_menu.h"
#include "game/mng_logo_display.h"
#include "render/mng_reflection.h"

#include <cstdint>
#include <memory>
#include <functional>

class CareerMovie;
class EntityCinematic;
class NewsMessage;
class FlashPlayer;

// A test seam: what the living room asks of the career and the scenario. An empty entry reads the
// service: the career driver's current house, and the sector cinematic of the spot's
// placement.
struct LivingTestSeam {
    std::function<uint64_t()> currentHouse;
    std::function<void(uint64_t key)> setCurrentHouse;
    std::function<EntityCinematic*(const uint8_t* spot, const char* name)> findSectorCinematic;
};
LivingTestSeam& GetLivingTestSeam();

class GMLiving : public GameModeWorldBase {
public:
    static constexpr uint32_t kFadeFlags = 39;
    static constexpr float kSaveCountdown = -144000.0f;
    static constexpr const char* kMovie = "HOME";
    static constexpr const char* kShortIntro = "C_INTRO_SHORT";
    static constexpr const char* kOutro = "C_OUTRO";
    static constexpr const char* kOutroFolder = "level\\rided\\spots\\";
    static constexpr const char* kNewsPictureSprite = "ss_menu/news/news_layout/spot_datas/pict";

    GMLiving();
    ~GMLiving() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void DrawDebugMenu(float delta) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    bool IsInteriorLit() { return living.GetInterior().lit; }

    // The current house spot: kept while it is a house, else the driver's current house, else
    // the first house of sub-kind 2; the driver then lives there.
    void ResolveHouseSpot();
    // The showroom's way back: the loop cinematic plays again at the living room's spot.
    void ReplayLivingCinematic();
    // Start with that movie (null: the mode stops early, as without "HOME").
    void StartWith(FlashPlayer* movie);

    SceneLiving& GetLiving() { return living; }
    TradingMenu& GetMarket() { return market; }
    MngRankings& GetRankings() { return rankings; }
    MngCollection& GetAlbum() { return album; }
    FlashPlayer* GetHomeMovie() const { return homeMovie; }
    EntityCinematic* GetShortIntro() const { return shortIntro; }
    void RequestHouseJump(int32_t index) { pendingJump = index; }

    TradingMenu market;
    MngReflection reflections;
    MngLogoDisplay logoDisplay;
    MngCollection album;
    MngRankings rankings;
    MngSpotPicture spotPicture;
    SceneLiving living;
    // TAB walks the living room in first person.
    FirstPersonMode firstPerson;
    FlashPanelNews newsPanel;
    // The news page the shown message writes itself on.
    std::unique_ptr<CareerMovie> newsMovie;
    FlashPlayer* homeMovie = nullptr;
    bool pendingScene = false;
    bool introHandled = false;
    int32_t pendingJump = -1;

private:
    void LeaveFirstPerson();
    // The news "/:num_news" names when the mailbox shows it (null otherwise).
    NewsMessage* ShownNews();
    // Whether the previous mode was the boot menu, the login or the intro demo.
    static bool CameFromBoot();
    void Leave(int32_t modeId);

    EntityCinematic* shortIntro = nullptr;
};
