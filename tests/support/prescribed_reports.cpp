/*
 * Decides which error lines of a log are expected, by tracing each report back to the function in
 * the source tree that made it. A log line gives a file and a line number, the source text gives
 * the function around that line, and a fixed table says whether that function may report. A second
 * path scans the source itself for such reports and gives their places in the same form, so that
 * both can be checked against the table. The source tree must be the one the logging program was
 * built from, or the line numbers point into other functions.
 */
#include "support/prescribed_reports.h"

#include "support/log_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace testsupport {

// The table names functions rather than line numbers, so an edit that only moves code within a
// file leaves it valid. Renaming a function or moving it to another file needs its entry changed
// too. It is built on the first call and shared by reference afterwards.
const std::vector<ReportSite>& PrescribedReportSites()
{
    // Both strings are compared exactly. The file is relative to src/ with forward slashes, and
    // the function is spelled as FunctionAt cuts it from the definition: without return type or
    // parameters, with the qualifiers written there, as in "GMLobby::~GMLobby", and bare for a
    // free function such as "RegisterGameKeys". A function with several reports needs one entry,
    // and the order of entries does not affect the result.
    static const std::vector<ReportSite> sites = {
        {"ai/ai_cop_manager.cpp", "AiCopMng::PauseForPopup"},
        {"ai/ai_cop_manager.cpp", "AiCopMng::ResumeFromPopup"},
        {"ai/ai_debug_draw.cpp", "AiDebugDraw::PrintPage"},
        {"ai/ai_opt_path.cpp", "AiOptPathBuilder::AddJunctionCrossing"},
        {"ai/ai_pool.cpp", "AiPool::RemoveVehicle"},
        {"ai/ai_pool.cpp", "AiPool::Update"},
        {"ai/ai_spawn_request.cpp", "AiSpawnRequest::Finish"},
        {"ai/ai_veh_nav_opponent.cpp", "AiVehNavOpponent::DrawDebug"},
        {"ai/ai_vehicle.cpp", "AiVehicle::Reset"},
        {"ai/ai_vehicle.cpp", "AiVehicle::SetController"},
        {"ai/gs_ai.cpp", "GSAI::Init"},
        {"ai/gs_ai.cpp", "GSAI::Update"},
        {"config/device_keys.cpp", "RegisterDeviceKeys"},
        {"config/game_keys.cpp", "RegisterGameKeys"},
        {"config/gs_config.cpp", "GSConfig::LoadMainConfigs"},
        {"config/gs_config.cpp", "GSConfig::Release"},
        {"config/gs_config.cpp", "GSConfig::ReloadDevices"},
        {"config/weather_keys.cpp", "RegisterWeatherKeys"},
        {"core/ka_xmb.cpp", "XmbNode::OpenRoot"},
        {"database/gs_database.cpp", "GSDatabase::ResolveReferences"},
        {"flash/gs_flash.cpp", "GSFlash::SetLevelFlag"},
        {"flash/gs_flash.cpp", "GSFlash::UnknownEntity::OnMessage"},
        {"flash/mng_flash.cpp", "MngFlash::GoToEditor"},
        {"flash/mng_flash_localize.cpp", "MngFlashLocalize::NamedValue"},
        {"game/ai_trainer/gm_ai_trainer.cpp", "GMAITrainer::Update"},
        {"game/cinematic/cin_res_collection.cpp", "CinResCollection::BindScene"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::HandleMessage"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::Init"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::OnSpotIntroFadedOut"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::Pause"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::Release"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::Resume"},
        {"game/freeride/gm_freeride.cpp", "GMFreeride::Start"},
        {"game/freeride/gm_freeride_roadside.cpp", "GMFreeride::FinishRoadsideEncounter"},
        {"game/freeride/gm_freeride_roadside.cpp", "GMFreeride::OnEncounterCancelled"},
        {"game/freeride/gm_freeride_roadside.cpp", "GMFreeride::OnEncounterFadedOut"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::FillParticipantLine"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::GetParticipantName"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::IsOnlineHost"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::IsParticipant"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::OnMessage"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::SetState"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::Update"},
        {"game/freeride/mng_fr_meeting_ic.cpp", "MngFRMeetingIC::UpdateChallengeBox"},
        {"game/freeride/mng_photo_mode.cpp", "MngPhotoMode::EnterPhotoMode"},
        {"game/freeride/mng_photo_mode.cpp", "MngPhotoMode::LeavePhotoMode"},
        {"game/game_object.cpp", "GameObject::LocateAll"},
        {"game/game_object.cpp", "GameObject::RemoveFromList"},
        {"game/gm_scene.cpp", "GameModeScene::Start"},
        {"game/gm_world.cpp", "GameModeWorld::Release"},
        {"game/gm_world.cpp", "GameModeWorld::SpawnPlayerCar"},
        {"game/gm_world.cpp", "GameModeWorld::UpdateCarSwitch"},
        {"game/instant_challenge/gm_instant_challenge.cpp", "GMInstantChallenge::ChooseStartPosition"},
        {"game/instant_challenge/gm_instant_challenge.cpp", "GMInstantChallenge::GMInstantChallenge"},
        {"game/instant_challenge/gm_instant_challenge.cpp", "GMInstantChallenge::IsLocalHost"},
        {"game/instant_challenge/gm_instant_challenge.cpp", "GMInstantChallenge::OnFlashMessage"},
        {"game/instant_challenge/gm_instant_challenge.cpp", "GMInstantChallenge::StartChallenge"},
        {"game/instant_challenge/gm_instant_challenge.cpp", "GMInstantChallenge::Stop"},
        {"game/instant_challenge/gm_instant_challenge_points.cpp", "GMInstantChallenge::CancelFinish"},
        {"game/instant_challenge/gm_instant_challenge_points.cpp", "GMInstantChallenge::PlaceInstantFinish"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayGarage::Open"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayGarage::Update"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayHistory::OnlineRequest"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayOffers::OnEbayNotify"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayOffers::OnSelectionChanged"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayOffers::OnlineRequest"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayOffers::Request"},
        {"game/living/flash_list_ebay.cpp", "FlashListEBayOffers::Sort"},
        {"game/living/flash_ranking_table.cpp", "FlashRankingTable::RequestPage"},
        {"game/living/flash_ranking_table.cpp", "FlashRankingTable::getListLength"},
        {"game/living/flash_ranking_table.cpp", "FlashRankingTableOnline::FillLine"},
        {"game/living/flash_ranking_table.cpp", "FlashRankingTableOnline::OnFilterChanged"},
        {"game/living/gm_living.cpp", "GMLiving::GMLiving"},
        {"game/living/gm_living.cpp", "GMLiving::OnFlashMessage"},
        {"game/living/gm_living.cpp", "GMLiving::Release"},
        {"game/living/gm_living.cpp", "GMLiving::Update"},
        {"game/living/mng_collection.cpp", "MngCollection::OnMessage"},
        {"game/living/mng_collection.cpp", "MngCollection::Release"},
        {"game/living/mng_rankings.cpp", "MngRankings::OnMessage"},
        {"game/living/trading_menu.cpp", "TradingMenu::CompletePending"},
        {"game/living/trading_menu.cpp", "TradingMenu::OnMessage"},
        {"game/living/trading_menu.cpp", "TradingMenu::ShowDownloadPage"},
        {"game/living/trading_menu.cpp", "TradingMenu::ShowHelp"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::DescribeChallenge"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::GMLobby"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::GoToClubSpot"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::Init"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::LeaveLobby"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::LoadChallenge"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::OnFlashMessage"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::OpenPlayersView"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::PlaceLocalCar"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::RefreshGameCount"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::Release"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::StartWith"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::StateProcess"},
        {"game/lobby/gm_lobby.cpp", "GMLobby::~GMLobby"},
        {"game/lobby/lobby_list_vehicles.cpp", "LobbyListVehicles::Build"},
        {"game/lobby/lobby_list_vehicles.cpp", "LobbyListVehicles::Open"},
        {"game/lobby/mng_lobby.cpp", "MngLobby::Message"},
        {"game/lobby/mng_lobby.cpp", "MngLobby::MngLobby"},
        {"game/lobby/mng_lobby.cpp", "MngLobby::StartWith"},
        {"game/lobby/mng_lobby.cpp", "MngLobby::Stop"},
        {"game/lobby/mng_lobby.cpp", "MngLobby::Update"},
        {"game/login/gm_login.cpp", "GMLogin::OnPopupAnswer"},
        {"game/login/gm_login.cpp", "GMLogin::Start"},
        {"game/login/gm_login.cpp", "GMLogin::StartNewCareer"},
        {"game/login/gm_login.cpp", "GMLogin::Update"},
        {"game/login/gm_login.cpp", "SwitchProfileAndRestart"},
        {"game/map/gm_map.cpp", "GMMap::MiniMapHook"},
        {"game/map/gm_map.cpp", "GMMap::OnFlashMessage"},
        {"game/map/gm_map.cpp", "GMMap::Start"},
        {"game/map/gm_map.cpp", "GMMap::Update"},
        {"game/map/gm_map.cpp", "GMMap::UpdateTargetMarker"},
        {"game/map/map_screenshot.cpp", "MngMapScreenshot::Update"},
        {"game/map/mng_map_viewer.cpp", "MngMapViewer::RunCloseSequence"},
        {"game/mechanism/game_mech_rules.cpp", "GameMechInstantChallenge::ShowBoard"},
        {"game/mechanism/game_mechanism.cpp", "GameMechanism::ComputeStartTransform"},
        {"game/mechanism/game_mechanism.cpp", "GameMechanism::CreateComponents"},
        {"game/mechanism/game_mechanism.cpp", "GameMechanism::PlayEndCinematic"},
        {"game/mechanism/game_mechanism.cpp", "GameMechanism::RunRaceOver"},
        {"game/mechanism/game_mechanism.cpp", "GameMechanism::StateProcess"},
        {"game/mechanism/game_mechanism.cpp", "PlayerGameMech::PlayerGameMech"},
        {"game/mechanism/game_mechanism.cpp", "PlayerGameMech::Release"},
        {"game/mechanism/game_mechanism.cpp", "PlayerGameMech::StateProcess"},
        {"game/mechanism/race_results.cpp", "GameMechanism::SettleWager"},
        {"game/mechanism/race_results.cpp", "GameMechanism::ShowResults"},
        {"game/mission/gm_mission.cpp", "GMMission::Init"},
        {"game/mission/gm_mission.cpp", "GMMission::LeaveMission"},
        {"game/mission/gm_mission.cpp", "GMMission::OnFlashMessage"},
        {"game/mission/gm_mission.cpp", "GMMission::Pause"},
        {"game/mission/gm_mission.cpp", "GMMission::PayEntryFee"},
        {"game/mission/gm_mission.cpp", "GMMission::Release"},
        {"game/mission/gm_mission.cpp", "GMMission::Restart"},
        {"game/mission/gm_mission.cpp", "GMMission::Resume"},
        {"game/mission/gm_mission.cpp", "GMMission::Start"},
        {"game/mission/gm_mission.cpp", "GMMission::Stop"},
        {"game/mission/gm_mission.cpp", "GMMission::Update"},
        {"game/mission/mission_extra_challenge.cpp", "MissionExtraChallenge::Setup"},
        {"game/mng_ingame_menu.cpp", "MngInGameMenu::OnFlashMessage"},
        {"game/mng_ingame_menu.cpp", "MngInGameMenu::Update"},
        // A car without its reset word, reported at the line the race tools know it by.
        {"game/scenaric/entity/entity_check_point.cpp", "", 30},
        {"game/scenaric/gs_scenaric.cpp", "GSScenaric::OnWorldReady"},
        {"game/scenaric/gs_scenaric.cpp", "GSScenaric::Release"},
        {"game/scenaric/gs_scenaric.cpp", "GSScenaric::Update"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::DrawMarker"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::FillChallengePanel"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::FindNeighbours"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::GetItemColour"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::OnChallengeInfoLoaded"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::RefreshFilterView"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::RefreshPanel"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::Update"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::UpdateChallengeInfo"},
        {"game/scenaric/mng_spots.cpp", "MngSpots::UpdateSelection"},
        {"game/scenaric/spots.cpp", "IsSpotLocked"},
        {"game/scenaric/spots.cpp", "SpotData::Enter"},
        {"game/scenaric/spots.cpp", "SpotFilter::Accepts"},
        {"game/scenaric/spots.cpp", "SpotTable::Attach"},
        {"game/shop/gm_shop.cpp", "GMShop::Start"},
        {"game/shop/gm_shop.cpp", "GMShop::Stop"},
        {"game/shop/shop_logic.cpp", "ShopLogicDealer::CanUpdate"},
        {"game/shop/shop_logic.cpp", "ShopLogicDealer::GetCarList"},
        {"game/shop/shop_logic.cpp", "ShopLogicDealer::SellOrBuy"},
        {"game/tutorial_hint.cpp", "TutorialHintInstantChallenge::IsActive"},
        {"game/vehicle/car_recovery.cpp", "RequestRecovery"},
        {"game/vehicle/gs_car_state.cpp", "GSCarState::Instantiate"},
        {"online/gs_online.cpp", "GSOnline::Connect"},
        {"online/gs_online.cpp", "GSOnline::Login"},
        {"online/gs_online.cpp", "GSOnline::SetLobby"},
        {"online/gs_online.cpp", "GSOnline::SetLogin"},
        {"online/ka_net_gamespy_manager.cpp", "kaNetGameSpyManager::HandleLobbyMessage"},
        {"online/ka_net_gamespy_manager.cpp", "kaNetGameSpyManager::HandlePresenceMessage"},
        {"online/mng_chat.cpp", "MngChat::IsChatAvailable"},
        {"physics/gs_cloth_system.cpp", "ClothInstance::Unlink"},
        {"physics/gs_physics.cpp", "GSPhysics::Draw"},
        {"physics/gs_physics.cpp", "GSPhysics::Init"},
        {"physics/gs_physics_vehicles.cpp", "GSPhysics::CreateCarStateVehicle"},
        {"physics/physics_step.cpp", "GSPhysics::Update"},
        {"physics/vehicle/physics_vehicle.cpp", "PhysicsVehicle::Initialise"},
        {"physics/vehicle/physics_vehicle.cpp", "PhysicsVehicle::Teleport"},
        {"physics/vehicle/vehicle_step.cpp", "PhysicsVehicle::StepRail"},
        {"player_data/saved_road_discovery.cpp", "SavedRoadDiscovery::DiscoverSpotRoad"},
        {"render/mng_font_players.cpp", "MngFontPlayers::Draw"},
        {"render/vulkan/render_device_resources.cpp", "RenderDevice::CreateBuffer"},
        {"system/gs_pc_options.cpp", "GSPCOptions::BeginProfileSwitch"},
        {"system/gs_pc_options.cpp", "GSPCOptions::OnMenuClosed"},
        {"system/gs_pc_options.cpp", "GSPCOptions::OpenMenu"},
        {"system/ka_sys.cpp", "kaSys::SetVideoMode"},
        {"system/mng_options.cpp", "MngOptions::StepLanguageSwitch"},
        {"system/mng_options.cpp", "MngOptions::StoreOptionValues"},
        {"world/gs_boat.cpp", "GSBoat::Draw"},
        {"world/weather/gs_weather.cpp", "GSWeather::Advance"},
    };
    return sites;
}

namespace {

// Each file is read once per process and kept, because one log can ask for many lines of the same
// file. A change to the source during the run is therefore not seen once its file has been read.
const std::vector<std::string>& SourceLines(const std::string& file)
{
    static std::mutex lock;
    static std::map<std::string, std::vector<std::string>> cache;
    // The lock covers the lookup and the reading, so a second thread cannot see a half-filled
    // entry. The returned reference stays good after the lock is released: a std::map does not
    // move its elements when others are added, and a filled entry is not changed or erased.
    std::lock_guard<std::mutex> hold(lock);
    auto found = cache.find(file);
    if (found != cache.end())
        return found->second;
    // The entry is made before the file is opened, so a file that cannot be read stays in the
    // cache as an empty list and is not tried again.
    std::vector<std::string>& lines = cache[file];
    std::ifstream in(std::string(RUVANE_SOURCE_DIR) + "/src/" + file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Colons and the tilde count as part of a name, so that a qualified name or a destructor is taken
// whole. A space, '*' or '&' ends it, which cuts off the return type.
bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '~';
}

} // namespace

// Finds the function by the layout of the text, without parsing: it relies on definitions starting
// in the first column and on their bodies being indented. For "bool GMLogin::Start(int a)" it
// steps back from the parenthesis to the space after "bool" and returns "GMLogin::Start".
std::string FunctionAt(const std::string& file, unsigned line)
{
    const std::vector<std::string>& lines = SourceLines(file);
    for (size_t i = std::min<size_t>(line, lines.size()); i-- > 0;) {
        const std::string& text = lines[i];
        // Passes over what cannot begin a definition in this layout: indented body lines, braces,
        // preprocessor lines and comments. Without this a call inside the body, which has a
        // parenthesis too, would be taken for the function.
        if (text.empty() || std::string(" \t}#/{").find(text[0]) != std::string::npos)
            continue;
        // The first parenthesis opens the parameter list. A first-column line that has none, such
        // as "namespace {" or a return type on a line of its own, is passed over and the search
        // goes on upward.
        const size_t paren = text.find('(');
        if (paren == std::string::npos)
            continue;
        size_t end = paren;
        while (end > 0 && text[end - 1] == ' ')
            --end;
        size_t begin = end;
        while (begin > 0 && IsNameChar(text[begin - 1]))
            --begin;
        // With no name right before the parenthesis the line is not taken, and the search
        // continues with the lines above.
        if (begin < end)
            return text.substr(begin, end - begin);
    }
    return {};
}

// Checks the kind of report by its text first, then cuts the place out of the line and leaves the
// decision to IsPrescribedSite. A line that does not have the expected form counts as not
// prescribed, so it stays visible as an error.
bool IsPrescribedReport(const std::string& line)
{
    // The quotes belong to the pattern: the assertion's expression must stand in the line in full,
    // so other assertions, or messages that merely mention the word, are turned away here.
    if (line.find("'false && \"UNIMPLEMENTED\"'") == std::string::npos)
        return false;
    // "[ERROR] game/login/gm_login.cpp:221 >> Assertion failure ..."
    const size_t arrow = line.find(" >> ");
    // The place lies between the arrow and the last space before it. In the example the space is
    // at 7 and the arrow at 35, so the 27 characters from 8 on are "game/login/gm_login.cpp:221".
    // When there is no arrow the 0 only keeps the subtraction from being made on npos; the next
    // check rejects the line.
    const size_t start = line.rfind(' ', arrow == std::string::npos ? 0 : arrow - 1);
    if (arrow == std::string::npos || start == std::string::npos)
        return false;
    const std::string place = line.substr(start + 1, arrow - start - 1);
    // The last colon is the one before the line number, so an earlier colon in the path would stay
    // part of the file name.
    const size_t colon = place.rfind(':');
    if (colon == std::string::npos)
        return false;
    // The number is read as decimal up to the first other character. Text without digits gives 0,
    // for which FunctionAt finds no function and no entry of the table matches.
    return IsPrescribedSite(place.substr(0, colon), unsigned(std::strtoul(place.c_str() + colon + 1, nullptr, 10)));
}

bool IsPrescribedSite(const std::string& file, unsigned line)
{
    const std::string function = FunctionAt(file, line);
    for (const ReportSite& site : PrescribedReportSites())
        if (file == site.file && (site.line ? line == site.line : function == site.function))
            return true;
    return false;
}

// Collects the places whether or not the table lists them, so a caller can hold them against
// IsPrescribedSite. Files come in sorted order and the reports of a file in the order of its text.
std::vector<std::pair<std::string, unsigned>> UnimplementedSitesInSource()
{
    std::vector<std::pair<std::string, unsigned>> sites;
    const std::filesystem::path root = std::filesystem::path(RUVANE_SOURCE_DIR) / "src";
    std::vector<std::string> files;
    // This form of the iterator throws when the source folder does not exist, so a wrong path does
    // not pass for a tree without reports.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h"))
            files.push_back(entry.path().lexically_relative(root).generic_string());
    }
    // The directory walk has no defined order; sorting makes the result the same on every machine.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // The logger defines the report; it reports nothing itself.
        if (file == "core/logger.h" || file == "core/logger.cpp")
            continue;
        std::ifstream in(root / file, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A first look at the whole text, so that only files with a possible report are split into
        // lines and kept in the cache.
        if (whole.find("UNIMPLEMENTED") == std::string::npos && whole.find("LogUnimplemented(") == std::string::npos)
            continue;
        const std::vector<std::string>& lines = SourceLines(file);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& text = lines[i];
            // Both spellings of a report are looked for, the assertion's word first. A source line
            // gives at most one place, even when it holds both.
            const size_t at = text.find("UNIMPLEMENTED") != std::string::npos ? text.find("UNIMPLEMENTED")
                                                                               : text.find("LogUnimplemented(");
            // A mark that follows "//" on its line is part of a comment and makes no report. The
            // test for npos has to come first, as there is no position to cut at otherwise.
            if (at == std::string::npos || text.substr(0, at).find("//") != std::string::npos)
                continue;
            // A report that names a fixed line of its own ("__FILE__, 30u").
            unsigned line = unsigned(i + 1);
            // The searched text is 10 characters long, so named + 10 is where the argument after
            // it begins. "__FILE__, 30u" gives 30, since the conversion stops at the 'u';
            // "__FILE__, __LINE__" does not start with a digit and keeps the line counted by the
            // scan.
            const size_t named = text.find("__FILE__, ", at);
            if (named != std::string::npos && named + 10 < text.size() && std::isdigit(uint8_t(text[named + 10])))
                line = unsigned(std::strtoul(text.c_str() + named + 10, nullptr, 10));
            sites.emplace_back(file, line);
        }
    }
    return sites;
}

std::vector<std::string> NotBuiltLines(const std::string& log)
{
    std::vector<std::string> lines;
    // The words must come directly after the arrow, where the message begins, so a line that
    // quotes them further on is not taken.
    for (const std::string& line : LogLines(log))
        if (line.find(" >> Not built: ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// An empty result means that the start logged nothing unexpected. The "Not built:" lines come
// first and the errors after them, so the list does not follow the order of the log.
std::vector<std::string> UnexpectedSampleErrorLines(const std::string& log)
{
    std::vector<std::string> lines = NotBuiltLines(log);
    for (const std::string& line : LogLines(log)) {
        // Either mark is enough, so an assertion line is examined even when it does not carry the
        // error tag.
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool reserved = IsPrescribedReport(line);
        // Both parts are required: a registration that failed for another reason than a name
        // already in the cache is still listed.
        const bool cache = line.find("Failed to register ") != std::string::npos && line.find("(already in cache!)") != std::string::npos;
        // The text stops after "Area-", so it covers the areas of Level_0 whatever their number. A
        // bank missing from another level, or any other file that failed to open, is still listed.
        const bool level = line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos;
        if (!reserved && !cache && !level)
            lines.push_back(line);
    }
    return lines;
}

} // namespace testsupport
