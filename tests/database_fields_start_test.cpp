// The database's named fields inside a whole start: the engine started in-process in the
// sample folder (in a child process of its own) holds the sample's bots, clothes, shops and
// brands as typed rows, and the panels, the career and the cameras read the car rows, with
// no hook filled by the check; the bot table's stakes follow the bots the career has beaten.
#include "ai/ai_bot_manager.h"
#include "database/db_bot_row.h"
#include "database/gs_database.h"
#include "flash/entities/flash_panel.h"
#include "game/avatar/gs_avatar.h"
#include "game/vehicle/car_state.h"
#include "core/name_hash.h"
#include "player_data/career_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "support/db_writer.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int TheStartReadsTheNamedFields(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!gpDatabase || !gpDatabase->IsLoaded())
        return 12;
    // The three bots with their cars and difficulties.
    const AiBotTable bots;
    if (bots.Count() != 3)
        return 13;
    const int32_t cars[3] = {1007, 1006, 1003}, difficulties[3] = {1, 0, 2};
    for (int32_t b = 0; b < 3; ++b)
        if (bots.CarDatabaseId(b) != cars[b] || bots.Difficulty(b) != difficulties[b])
            return 14;
    if (bots.Row(0)->name != "Sample Bot" || bots.Row(0)->homeDistrict != 5 || bots.CarColour(0) != 2)
        return 15;
    // A career that has beaten bot 0: that bot plays for no stake, bot 1 for its difficulty's.
    PlayerSave* save = gpPlayerData ? gpPlayerData->GetSave() : nullptr;
    if (!save)
        return 26;
    if (bots.MaxBet(0) != 1000)
        return 28; // no career: no bot beaten
    gpPlayerData->StartNewCareer(false);
    save->GetAchievements().CountOfflineInstantWin(0);
    if (bots.MaxBet(0) != 0 || bots.MaxBet(1) != 100 || bots.MaxBet(2) != 10000)
        return 27;
    // The usable clothes of the brand TORVEL.
    int usable = 0;
    for (const ClotheRow& clothe : gpDatabase->clotheRows)
        if (clothe.IsValid() && clothe.brand && std::strcmp(clothe.brand, "TORVEL") == 0)
            ++usable;
    if (usable != 4 || gpDatabase->clotheRows.size() != 5 || gpDatabase->clotheRows[0].colourCount != 3)
        return 16;
    // The avatar service lists them in their brand's folder.
    if (!gpAvatar)
        return 24;
    int listed = 0;
    for (int32_t i = 0; i < gpAvatar->parts.clothes.Count(); ++i) {
        const auto* part = static_cast<const AvatarClothePart*>(gpAvatar->parts.clothes.At(i));
        if (part && part->GetSubFolder() && std::strcmp(part->GetSubFolder(), "TORVEL") == 0)
            ++listed;
    }
    if (listed != 4)
        return 25;
    // The car details panel's figures.
    const FlashCarFigures* figures = FlashCarFiguresOf(1001);
    if (!figures || figures->power != 280 || figures->group != "groupA")
        return 17;
    const FlashCarFigures* own = FlashCarFiguresOf(testsupport::kSampleFreeRideCar);
    if (!own || own->power != testsupport::kSampleFreeRidePower || own->group != "groupC" || !own->hasTyres ||
        own->tyres[0][0] != 225 || own->dimensions[0] != 4400)
        return 18;
    // The career's rarity and vehicle group.
    const CareerTables& career = GetCareerHooks();
    if (!career.carRarity || !career.carCategory)
        return 19;
    if (std::fabs(career.carRarity(1002) - 0.5f) > 1e-6f || career.carRarity(1001) != 1.0f ||
        career.carCategory(testsupport::kSampleFreeRideCar) != testsupport::kSampleFreeRideGroup)
        return 20;
    // The camera of the car row's camera group.
    if (!gpCamera)
        return 21;
    CarState car;
    car.carId = int32_t(testsupport::kSampleFreeRideCar);
    const CameraGame* chase = gpCamera->FindCamera(20, &car);
    if (!chase || chase->name != "CHASE_FREERIDE")
        return 22;
    // The clothes shop and the title of its brand.
    const ClothesShopRow* shop = gpDatabase->FindClothesShop(ComputeNameKey("SHP_TORVEL"));
    const BrandRow* brand = shop ? gpDatabase->FindBrandByCode(shop->brandCode) : nullptr;
    if (!brand || std::strcmp(brand->title, "Torvel") != 0 || brand->logoIndex != 5)
        return 23;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(DatabaseFieldsStart, TheSampleRowsAreReadByTheirNames)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TheStartReadsTheNamedFields);
}
