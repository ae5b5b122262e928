// The instant-challenge meeting of free ride: bot choice, stake, box and its answers.
#include "game/freeride/mng_fr_meeting_ic.h"

#include "core/logger.h"
#include "game/freeride/freeride_movie.h"
#include "system/gs_pc_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

InstantChallengeMeeting gInstantChallengeMeeting;
MngFRMeetingIC* gpMngFRMeetingIC = nullptr;

namespace {

constexpr const char* kMeetConnection = "[UNCONNECTED]";
constexpr const char* kMeetBox = "/HUD/instant";

float MeetDot3(const Vec4& a, const Vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T, class... A>
auto MeetCall(const std::function<T>& f, auto fallback, A&&... args)
{
    return f ? f(std::forward<A>(args)...) : fallback;
}

} // namespace

MngFRMeetingIC::MngFRMeetingIC()
{
    if (gpMngFRMeetingIC)
        LOG_ERROR("Assertion failure: '%s'\n", "gpMngFRMeetingIC == nullptr");
    gpMngFRMeetingIC = this;
    SetState(kNone);
}

MngFRMeetingIC::~MngFRMeetingIC()
{
    if (gpMngFRMeetingIC == this)
        gpMngFRMeetingIC = nullptr;
}

bool MngFRMeetingIC::Init(EngineInstance*)
{
    movie = nullptr;
    return true;
}

const char* MngFRMeetingIC::StateName(int32_t s)
{
    switch (s) {
    case kNone:
        return "none";
    case kChallengeBoxShown:
        return "ChallengeBoxShown";
    case kGoingInIC:
        return "GoingInIC";
    default:
        return "??";
    }
}

int32_t MngFRMeetingIC::ChooseBot(const Matrix44& player, const std::vector<MeetingBot>& bots)
{
    const Vec4& right = player.row[0];
    const Vec4& forward = player.row[2];
    const Vec4& at = player.row[3];
    float best = kNoScore;
    int32_t chosen = -1;
    for (size_t i = 0; i < bots.size(); ++i) {
        if (!bots[i].hasCar)
            continue;
        const Vec4 d{bots[i].position.x - at.x, bots[i].position.y - at.y, bots[i].position.z - at.z, 0.0f};
        const float side = MeetDot3(right, d);
        const float ahead = MeetDot3(forward, d);
        const float score = std::fabs(side) < kSideLimit && std::fabs(ahead) < kAheadLimit && ahead > 0.0f
                                ? ahead * ahead + side * side
                                : kNoScore;
        if (score < best) {
            best = score;
            chosen = int32_t(i);
        }
    }
    return chosen;
}

bool MngFRMeetingIC::IsOnlineHost() const
{
    // Online accounts do not exist in this system: the test answers false.
    UNIMPLEMENTED_ONCE();
    return false;
}

void MngFRMeetingIC::Update(float delta)
{
    Matrix44 player;
    if (!hooks.playerTransform || !hooks.playerTransform(player))
        return;
    if (MeetCall(hooks.blocked, false))
        return;
    if (!MeetCall(hooks.onlineOptionOn, true)) {
        if (state == kChallengeBoxShown)
            CancelChallengeBox();
        state = kNone;
        return;
    }
    if (state == kNone) {
        if (!MeetCall(hooks.playerCarChallengeable, true))
            return;
        onlineCheck = IsOnlineHost();
        if (onlineCheck) {
            UNIMPLEMENTED_ONCE();
            return;
        }
        const std::vector<MeetingBot> bots = MeetCall(hooks.bots, std::vector<MeetingBot>{});
        const int32_t chosen = ChooseBot(player, bots);
        if (chosen < 0)
            return;
        answerTimer = 0.0f;
        OpenForBot(bots[size_t(chosen)].botIndex);
        return;
    }
    if (state != kChallengeBoxShown || boxTimer <= 0.0f)
        return;
    boxTimer -= delta;
    if (boxTimer <= 0.0f) {
        CancelChallengeBox();
        boxTimer = 0.0f;
        timedOut = true;
        return;
    }
    if (IsOnlineHost() != onlineCheck) {
        CancelChallengeBox();
        boxTimer = 0.0f;
        timedOut = true;
        state = kNone;
        return;
    }
    answerTimer += delta;
    MeetingParticipant& bot = Participants()[0];
    if (answerTimer >= kAnswerSeconds && bot.id != -1 && !bot.accepted && !bot.refused) {
        bot.accepted = 1;
        UpdateChallengeBox();
    }
}

void MngFRMeetingIC::OpenForBot(int32_t botIndex)
{
    host = true;
    int32_t wanted = MeetCall(hooks.stakeSwitch, false) ? MeetCall(hooks.stakeValue, 0) : 0;
    // A negative stake from the player data plays for nothing.
    wanted = std::max(wanted, 0);
    wanted = std::min(wanted, std::max(MeetCall(hooks.money, 0), 0));
    stake = std::min(wanted, MeetCall(hooks.botStake, 1000, botIndex));
    MeetingParticipant& first = Participants()[0];
    first.bot = botIndex != MeetingParticipant::kLocalPlayer ? 1 : 0;
    first.id = botIndex;
    first.refused = first.accepted = 0;
    LOG_DEBUG("INSTANTCHALLENGE : %s: new State: %s\n", kMeetConnection, StateName(kChallengeBoxShown));
    boxTimer = 0.0f;
    timedOut = false;
    ShowChallengeBox();
    state = kChallengeBoxShown;
    playerAccepted = true;
    UpdateChallengeBox();
}

void MngFRMeetingIC::SetState(int32_t s)
{
    UNIMPLEMENTED_ONCE(); // the connection name of an online session
    LOG_DEBUG("INSTANTCHALLENGE : %s: new State: %s\n", kMeetConnection, StateName(s));
    boxTimer = 0.0f;
    timedOut = false;
    if (s == kChallengeBoxShown)
        ShowChallengeBox();
    if (s == kNone) {
        for (MeetingParticipant& p : gInstantChallengeMeeting.participants)
            p = MeetingParticipant{};
        host = false;
        playerAccepted = false;
    }
    state = s;
}

void MngFRMeetingIC::CancelChallengeBox()
{
    if (movie)
        movie->GotoLabel(kMeetBox, "cancel", true);
}

void MngFRMeetingIC::ShowChallengeBox()
{
    if (!movie)
        return;
    int32_t line = 0;
    for (const MeetingParticipant& p : gInstantChallengeMeeting.participants)
        if (p.id != -1)
            FillParticipantLine(p, ++line, *movie);
    movie->SetInt("/:nb_players", line);
    movie->SetInt("/:Stake", stake);
    movie->SetInt("/:IsICEHost", host ? 1 : 0);
    movie->GotoLabel(kMeetBox, "on", true);
    boxTimer = kBoxSeconds;
}

void MngFRMeetingIC::UpdateChallengeBox()
{
    if (!movie)
        return;
    int32_t accepted = 0;
    bool allAnswered = true;
    char path[64];
    for (uint32_t i = 0; i < InstantChallengeMeeting::kParticipants; ++i) {
        const MeetingParticipant& p = gInstantChallengeMeeting.participants[i];
        std::snprintf(path, sizeof(path), "/HUD/instant/opponents/p%u", i + 1);
        if (p.accepted) {
            ++accepted;
            movie->GotoLabel(path, "on", false);
        } else if (p.refused) {
            movie->GotoLabel(path, "off", false);
        } else {
            movie->GotoLabel(path, "default", false);
            if (p.id != -1)
                allAnswered = false;
        }
    }
    movie->SetInt("/:Stake", stake);
    if (!allAnswered)
        return;
    if (playerAccepted) {
        if (accepted + 1 < 2) {
            movie->GotoLabel(kMeetBox, "cancel", true);
        } else {
            UNIMPLEMENTED_ONCE();
            // The options menu stays shut while the challenge is launched.
            if (gpPCOptions)
                gpPCOptions->menuAllowed = 0;
            LOG_DEBUG("%s launch the challenge!!\n", kMeetConnection);
            movie->GotoLabel(kMeetBox, "accept", true);
        }
    } else if (accepted == 0) {
        movie->GotoLabel(kMeetBox, "cancel", true);
    }
}

bool MngFRMeetingIC::OnMessage(const char* message)
{
    if (!message) {
        LOG_ERROR("Assertion failure: '%s'\n", "pMessage");
        return true;
    }
    if (!std::strncmp(message, "inic", 4)) {
        if (onlineCheck) {
            LOG_DEBUG("INSTANTCHALLENGE : %s: Flash Received: inic\n", kMeetConnection);
            UNIMPLEMENTED_ONCE();
        }
        playerAccepted = true;
        UpdateChallengeBox();
    } else if (!std::strncmp(message, "goic", 4)) {
        for (MeetingParticipant& p : gInstantChallengeMeeting.participants)
            if (p.refused)
                p.id = -1;
        gInstantChallengeMeeting.values[0] = 0;
        UNIMPLEMENTED_ONCE(); // the online session's part of the record
        gInstantChallengeMeeting.values[1] = 0;
        Matrix44 player;
        if (hooks.playerTransform && hooks.playerTransform(player))
            gInstantChallengeMeeting.startPosition = player.row[3];
        gInstantChallengeMeeting.stake = stake;
        gInstantChallengeMeeting.pending = true;
        if (hooks.openMapTransition)
            hooks.openMapTransition(8);
    } else if (!std::strncmp(message, "noic", 4)) {
        LOG_DEBUG("INSTANTCHALLENGE : %s: Flash Received: noic\n", kMeetConnection);
        if (state == kChallengeBoxShown && onlineCheck)
            UNIMPLEMENTED_ONCE();
        SetState(kNone);
    } else if (!std::strncmp(message, "icbo", 4)) {
        UpdateChallengeBox();
    }
    return true;
}

void MngFRMeetingIC::GetParticipantName(const MeetingParticipant& p, char* buffer, uint32_t size) const
{
    if (!buffer || size == 0)
        return;
    std::memset(buffer, 0, size);
    if (p.bot) {
        char name[32] = {};
        if (size >= 32 && hooks.botName && hooks.botName(p.id, name, sizeof(name))) {
            name[31] = '\0';
            std::snprintf(buffer, size, "%s", name);
        }
        return;
    }
    if (p.id == MeetingParticipant::kLocalPlayer) {
        if (hooks.localPlayerName)
            hooks.localPlayerName(buffer, size);
        buffer[size - 1] = '\0';
        return;
    }
    UNIMPLEMENTED_ONCE(); // online players
}

bool MngFRMeetingIC::IsParticipant(const MeetingParticipant& p) const
{
    if (p.bot)
        return p.id != -1;
    if (p.id == MeetingParticipant::kLocalPlayer)
        return true;
    if (p.id > 15 || p.id < 0)
        return false;
    UNIMPLEMENTED_ONCE(); // online players
    return false;
}

void MngFRMeetingIC::FillParticipantLine(const MeetingParticipant& p, int32_t line, FreerideMovie& target) const
{
    char path[48];
    char* name = names[std::clamp(line - 1, 0, int32_t(InstantChallengeMeeting::kParticipants) - 1)];
    GetParticipantName(p, name, 32);
    std::snprintf(path, sizeof(path), "/:Player%dName", line);
    target.SetText(path, name);
    int32_t rank = 0;
    int32_t carId = -1;
    if (p.bot) {
        rank = MeetCall(hooks.botRank, 1, p.id);
        carId = MeetCall(hooks.botCarId, -1, p.id);
    } else if (p.id == MeetingParticipant::kLocalPlayer) {
        UNIMPLEMENTED_ONCE(); // the ranks of human players
        carId = MeetCall(hooks.localPlayerCarId, -1);
    } else {
        UNIMPLEMENTED_ONCE();
    }
    const char* carName = carId >= 0 ? MeetCall(hooks.carName, static_cast<const char*>(nullptr), carId) : nullptr;
    const char* group = carId >= 0 ? MeetCall(hooks.carGroup, static_cast<const char*>(nullptr), carId) : nullptr;
    auto bind = [&](const char* format, const char* text) {
        std::snprintf(path, sizeof(path), format, line);
        text = text ? text : "";
        if (std::strlen(text) > 1)
            target.SetTextRef(path, text);
        else
            target.SetText(path, text);
    };
    bind("/:Player%dCar", carName);
    bind("/:Player%dGroup", group);
    std::snprintf(path, sizeof(path), "/:Player%dUpgrade", line);
    target.SetInt(path, 0); // the upgrade level of the car's upgrade data joins with the tuning rows
    std::snprintf(path, sizeof(path), "/:Player%dRank", line);
    if (rank == 0) {
        target.SetText(path, "--");
    } else {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", rank);
        target.SetText(path, text);
    }
}
