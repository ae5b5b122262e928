// The debug panels of the player data and of the achievements (Dear ImGui).
#include "core/text_format.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/save_game_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace {

// Indexed by level, 0 to 5; the level combo also takes its six entries from here, so the order
// must follow the levels.
constexpr const char* kPdLevelNames[6] = {"0 Rookie", "1 Novice", "2 Pro", "3 Expert", "4 Master", "5 Ace"};

} // namespace

// Edits the live career directly: each change takes effect in the frame it is typed, but reaches
// the disk only with a save. Without a career one line of text replaces the panel.
void GSPlayerData::DrawDebug(float)
{
    PlayerSave* career = save.get();
    if (!career) {
        ImGui::TextUnformatted("No active profile");
        return;
    }
    Driver& driver = career->GetDriver();
    if (ImGui::InputText("Nickname", driver.name, Driver::kNameSize))
        driver.name[Driver::kNameSize - 1] = '\0';
    int money = driver.GetMoney();
    if (ImGui::InputInt("Credits", &money, 1000, 100000)) {
        // Negative input is raised to 0 before it is stored; typing -500 leaves the driver with 0
        // credits. Listeners are then notified, since the raw setter is followed by an explicit
        // Notify here.
        driver.SetMoneyRaw(std::max(money, 0));
        driver.Notify(0);
    }
    int coupons = driver.GetCoupons();
    if (ImGui::InputInt("Coupons", &coupons, 1, 100))
        driver.SetCouponsRaw(std::max(coupons, 0));
    char shown[32];
    // Reads the amounts back from the driver instead of the edited locals, so it shows what was
    // really stored.
    ImGui::Text("HUD reads '%s' / %u coupon(s)", FormatThousands(shown, driver.GetMoney()),
                unsigned(driver.GetCoupons()));
    if (ImGui::CollapsingHeader("Achievements"))
        career->GetAchievements().DrawDebugPanel();
    if (ImGui::Button("Save")) {
        // The three steps must run in this order: the request is made first, then the image is
        // prepared, then written. Doing all of them here saves at once instead of waiting for the
        // next frame.
        SaveGameManager::RequestOne();
        SaveGameManager::Prepare();
        SaveGameManager::Write();
    }
    Garage& garage = career->GetGarage();
    ImGui::Text("Garage: %d car(s), %d house(s) owned", int(garage.GetCount()), garage.CountOwnedHouses());
    if (ImGui::TreeNode("Garage slots")) {
        // EndTable may be called only when BeginTable returned true, while TreePop belongs to the
        // open tree node and runs either way.
        if (ImGui::BeginTable("garage_slots", 5, ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY)) {
            ImGui::TableSetupScrollFreeze(0, 1);
            for (const char* column : {"Slot", "House", "Car cfg", "Unique id", "Paint/Rim/Int"})
                ImGui::TableSetupColumn(column);
            ImGui::TableHeadersRow();
            for (uint32_t s = 0; s < Garage::kSlots; ++s) {
                const GarageSlot& slot = garage.slots[s];
                const uint64_t house = slot.houseKey.Get64();
                // Only slots with neither house nor car are skipped; an owned house with an empty
                // slot still gets a row, with a dash for its car.
                if (house == 0 && !slot.IsValid())
                    continue;
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Text("%d", int(s));
                ImGui::TableNextColumn();
                ImGui::Text("%016llx", static_cast<unsigned long long>(house));
                ImGui::TableNextColumn();
                if (slot.IsValid())
                    ImGui::Text("%u", slot.GetCarId());
                else
                    ImGui::TextUnformatted("-");
                ImGui::TableNextColumn();
                ImGui::Text("%u", slot.serial);
                ImGui::TableNextColumn();
                ImGui::Text("%d / %d / %d", slot.colourIndex, slot.rimIndex, slot.interiorIndex);
            }
            ImGui::EndTable();
        }
        ImGui::TreePop();
    }
}

void AchievementsData::DrawDebugPanel()
{
    uint32_t all = 0;
    int achieved = 0;
    for (const auto& check : checks) {
        all += check->points;
        achieved += check->locked ? 0 : 1;
    }
    // Taken before any button is handled, so that the Set button can tell whether its changes
    // moved the level.
    const uint32_t level = ComputeLevel();
    ImGui::Text("%u/%u point(s), %d/%d check(s), level %s", GetTotalPoints(), all, achieved, int(checks.size()),
                kPdLevelNames[std::min<uint32_t>(level, 5)]);
    ImGui::Text("Thresholds: %u / %u / %u / %u / %u", thresholds[0], thresholds[1], thresholds[2], thresholds[3],
                thresholds[4]);
    ImGui::Combo("Level", &debugLevel, kPdLevelNames, 6);
    ImGui::SameLine();
    if (ImGui::Button("Set")) {
        // Everything is locked again first, so a lower level can be set as well as a higher one.
        for (auto& check : checks)
            check->locked = true;
        // Level n starts at thresholds[n - 1], so choosing 3 asks for thresholds[2]; level 0 has
        // no threshold and asks for 0 points.
        const uint32_t wanted = debugLevel == 0 ? 0 : thresholds[debugLevel - 1];
        for (auto& check : checks) {
            // Tested before each unlock, so level 0 unlocks nothing. Checks open in list order and
            // the total may overshoot: for 100 wanted points and checks worth 60 each, two are
            // opened, giving 120.
            if (GetTotalPoints() >= wanted)
                break;
            check->locked = false;
        }
        // Setting the level already held writes no statistics and queues no level-up.
        if (ComputeLevel() != level) {
            WriteLevelToStatistics();
            levelUpPending = true;
        }
    }
    if (ImGui::Button("Unlock all checks"))
        UnlockAll();
    if (ImGui::Button("Replay level up"))
        levelUpPending = true;
    if (ImGui::Button("Notify"))
        Evaluate(7);
    ImGui::Checkbox("Force unlock on refresh", &forceUnlockOnRefresh);
    ImGui::Checkbox("Road area A (island)", &roadAreaA);
    ImGui::Checkbox("Road area B (raceway)", &roadAreaB);
    if (ImGui::BeginTable("achievement_checks", 5, ImGuiTableFlags_Borders)) {
        for (const char* column : {"Kind", "Progress", "Required", "Points", "State"})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < checks.size(); ++i) {
            const AchievementCheck& check = *checks[i];
            uint32_t total = 0;
            // Returns the progress made and fills in the total through the pointer; both can
            // differ in form from the raw required value shown in the next column.
            const uint32_t done = check.DisplayProgress(*this, &total);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Row keys are matched to checks by index; a check beyond the end of the keys is named
            // from key 0 instead of reading past the vector.
            ImGui::TextUnformatted(AchievementKindName(i < rowKeys.size() ? rowKeys[i] : 0));
            ImGui::TableNextColumn();
            ImGui::Text("%d / %d", int(done), int(total));
            ImGui::TableNextColumn();
            ImGui::Text("%u", check.required);
            ImGui::TableNextColumn();
            ImGui::Text("%u", check.points);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(check.locked ? "locked" : "unlocked");
        }
        ImGui::EndTable();
    }
}
