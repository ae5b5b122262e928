/*
 * Holds the run-time behaviour of race and challenge parameters: stepping a value within its
 * range, turning it into text or a frame label, and carrying a change over to linked parameters. A
 * step changes the value, then Notify tells the master first and the dependents after it, and each
 * kind decides in its two callbacks whether to enable itself or move its own value. The callbacks
 * store corrections without a new Notify and pass them along the chain themselves. Lists are
 * written and read as big-endian records, and the reader picks the record layout from a format
 * version that can change while it reads.
 */
#include "game/scenaric/game_parameter.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "game/gm_base.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kGpInstantChallengeEditorMode = 6;

// Indexed by widgetKind, so the order has to match the kWidget constants: index 13 is chkbox_off
// and 14 chkbox_on. A row dropped from the end would leave a null label, which Activate would hand
// to strcmp.
const char* const kGpFrameLabels[GameParameter::kWidgetLabels] = {
    "text",          "time",           "level_0",        "level_1",          "level_2",
    "level_3",       "level_4",        "level_5",        "weather_random",   "weather_sunshine",
    "weather_cloudy", "weather_rainy", "weather_storm",  "chkbox_off",       "chkbox_on",
    "text",          "level_free",     "text",           "text",             "input_txt",
    "input_txt_disable",
};

// Takes 64 bits so that callers can add or subtract a step near the int32 limits without overflow.
// If lo is above hi, lo wins.
int32_t GpClamp(int64_t v, int32_t lo, int32_t hi)
{
    return int32_t(std::max<int64_t>(lo, std::min<int64_t>(hi, v)));
}

uint32_t GpReadU32BE(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t GpReadU16BE(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

bool GpInEditor()
{
    return gpGameMode && gpGameMode->GetModeId() == kGpInstantChallengeEditorMode;
}

// The editor's refresh after a parameter change, while the editor runs.
void GpRefreshEditor()
{
    const GameParameterEditorHooks& hooks = GetGameParameterEditorHooks();
    if (GpInEditor() && hooks.refreshAfterChange)
        hooks.refreshAfterChange();
}

bool GpImperial()
{
    // Without player data the units are metric.
    return gpPlayerData && gpPlayerData->GetCommonData().imperialUnits == 1;
}

} // namespace

// ---- writer and list ---------------------------------------------------------------------

void GameDataWriter::U16BE(uint16_t v)
{
    U8(uint8_t(v >> 8));
    U8(uint8_t(v));
}

void GameDataWriter::U32BE(uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        U8(uint8_t(v >> shift));
}

void GameDataWriter::U64BE(uint64_t v)
{
    U32BE(uint32_t(v >> 32));
    U32BE(uint32_t(v));
}

void GameDataWriter::U32LE(uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        U8(uint8_t(v >> shift));
}

void GameDataWriter::Bytes(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

void GameDataWriter::PatchU32LE(size_t at, uint32_t v)
{
    // A patch that would not fit entirely inside the bytes already written is dropped; the buffer
    // is not grown.
    if (at + 4 > bytes.size())
        return;
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void GameParameterList::Append(GameParameter* parameter)
{
    if (!parameter)
        return;
    // The link lives in the parameter itself, so a parameter can be in one list only, and only
    // once. The list does not own it.
    parameter->next = nullptr;
    if (tail)
        tail->next = parameter;
    else
        head = parameter;
    tail = parameter;
    ++count;
}

GameParameter* GameParameterList::Find(uint32_t id) const
{
    for (GameParameter* p = head; p; p = p->next)
        if (p->id == id)
            return p;
    return nullptr;
}

// ---- base ----------------------------------------------------------------------------------

const char* GameParameter::FrameLabel(int32_t kind)
{
    return kind >= 0 && kind < kWidgetLabels ? kGpFrameLabels[kind] : "text";
}

const char* GameParameter::Increment()
{
    // Only the upper bound is applied here, so a value already below min is not pulled up to it;
    // Decrement mirrors this with the lower bound.
    value = GpClamp(int64_t(value) + step, INT32_MIN, max);
    Notify();
    return GetText();
}

const char* GameParameter::Decrement()
{
    value = GpClamp(int64_t(value) - step, min, INT32_MAX);
    Notify();
    return GetText();
}

const char* GameParameter::GetFrameLabel()
{
    return FrameLabel(widgetKind);
}

bool GameParameter::WriteData(GameDataWriter& out)
{
    out.U32BE(uint32_t(value));
    return true;
}

bool GameParameter::ReadData(const uint8_t* in)
{
    value = int32_t(GpReadU32BE(in));
    // A range of 0 to 0 counts as no range, and the stored value is then kept as it is.
    if (clampOnRead && (min != 0 || max != 0))
        value = GpClamp(value, min, max);
    // Dependents are brought into line, but the master is not told, unlike after a step.
    RefreshDependents();
    return true;
}

void GameParameter::SetValue(int32_t v, bool notify)
{
    // Stored without clamping; callers keep it in range.
    value = v;
    if (notify)
        Notify();
}

void GameParameter::SetRangeAndValue(int32_t newMin, int32_t newMax, int32_t v)
{
    min = newMin;
    max = newMax;
    value = v;
}

void GameParameter::SetRange(int32_t newMin, int32_t newMax)
{
    // The current value is left alone even if it falls outside the new range, and nobody is
    // notified.
    min = newMin;
    max = newMax;
}

void GameParameter::Configure(int32_t newMin, int32_t newMax, int32_t v, int32_t newStep, bool clamp)
{
    min = newMin;
    max = newMax;
    value = v;
    step = newStep;
    clampOnRead = clamp;
}

bool GameParameter::OnMasterChanged()
{
    // Only a check box can enable a dependent. The test reads widgetKind, not the label shown, and
    // a ticked GameParameterBool still has kind 13.
    if (!master || (master->widgetKind != kWidgetCheckOff && master->widgetKind != kWidgetCheckOn))
        return false;
    enabled = master->value != 0;
    // Passes the change further down, so the links must not form a ring or this would recurse
    // without end.
    RefreshDependents();
    return true;
}

bool GameParameter::OnDependentChanged(GameParameter*)
{
    return false;
}

bool GameParameter::Register(GameParameterList&)
{
    return true;
}

const char* GameParameter::Activate(int32_t& outAction)
{
    // The label is tested rather than the kind because a check box changes its label with its
    // value: at 1 it shows chkbox_on, so Decrement takes it back to 0.
    const char* label = GetFrameLabel();
    if (std::strcmp(label, "input_txt") == 0 || std::strcmp(label, "chkbox_off") == 0) {
        Increment();
        outAction = 1;
    } else if (std::strcmp(label, "input_txt_disable") == 0 || std::strcmp(label, "chkbox_on") == 0) {
        Decrement();
        outAction = 1;
    } else if (toggleState == kLocked) {
        toggleState = kSet;
        outAction = 2;
    } else if (toggleState == kSet) {
        toggleState = kLocked;
        outAction = 1;
    } else {
        outAction = 0;
    }
    return GetFrameLabel();
}

void GameParameter::RefreshDependents()
{
    for (int32_t i = 0; i < dependentCount; ++i)
        if (dependents[i])
            dependents[i]->OnMasterChanged();
}

void GameParameter::Notify()
{
    if (master)
        master->OnDependentChanged(this);
    RefreshDependents();
}

// Links are plain pointers in both directions and are not undone on destruction, so both
// parameters must live as long as either can notify.
void GameParameter::LinkDependent(GameParameter* masterParameter, GameParameter* dependent)
{
    if (!masterParameter || !dependent || masterParameter->dependentCount >= kMaxDependents)
        return;
    const bool hadMaster = dependent->master != nullptr;
    dependent->master = masterParameter;
    if (!hadMaster)
        masterParameter->dependents[masterParameter->dependentCount++] = dependent;
}

// ---- scalar kinds --------------------------------------------------------------------------

bool GameParameterVersion::WriteData(GameDataWriter& out)
{
    out.U32BE(uint32_t(kVersion));
    return true;
}

GameParameterBool::GameParameterBool()
{
    Configure(0, 1, 0, 1, true);
    widgetKind = kWidgetCheckOff;
}

const char* GameParameterBool::GetFrameLabel()
{
    // The value, 0 or 1, is the offset from the unticked label: 13 + 1 gives chkbox_on.
    return FrameLabel(widgetKind + value);
}

GameParameterLevel::GameParameterLevel()
{
    Configure(-1, 5, 1, 1, true);
    widgetKind = kWidgetLevel;
}

const char* GameParameterLevel::GetFrameLabel()
{
    if (value == -1)
        return FrameLabel(kWidgetLevelFree);
    // Levels 0 to 5 sit at label indices 2 to 7, so value 3 gives index 5, level_3.
    return FrameLabel(value >= 0 && value <= 5 ? value + 2 : kWidgetText);
}

GameParameterEditorHooks& GetGameParameterEditorHooks()
{
    // Created on first use, so it is ready whenever a parameter asks; callers share this one
    // object and fill it through the reference.
    static GameParameterEditorHooks hooks;
    return hooks;
}

GameParameterNumber::GameParameterNumber()
{
    Configure(0, 1, 0, 1, true);
}

const char* GameParameterNumber::GetText()
{
    if (groupThousands)
        FormatThousands(text, value);
    else
        std::snprintf(text, sizeof(text), "%d", value);
    return text;
}

const char* GameParameterTeamCount::Increment()
{
    const char* shown = GameParameter::Increment();
    GpRefreshEditor();
    // The base step has already notified once. This second round runs after the editor's refresh,
    // so linked parameters are checked against the state it leaves.
    Notify();
    return shown;
}

const char* GameParameterTeamCount::Decrement()
{
    const char* shown = GameParameter::Decrement();
    GpRefreshEditor();
    Notify();
    return shown;
}

GameParameterLaps::GameParameterLaps()
{
    Configure(0, 99, 2, 1, true);
}

const char* GameParameterLaps::GetText()
{
    if (value == 0) {
        const char* none = gpDatabase ? gpDatabase->GetString(kDbMenus, kNoLapsText) : nullptr;
        return none ? none : "";
    }
    std::snprintf(text, sizeof(text), "%d", value);
    return text;
}

const char* GameParameterLaps::DecrementLaps()
{
    // In the editor a challenge of game type 3 may have no lap; any other keeps one.
    if (GpInEditor()) {
        const GameParameterEditorHooks& hooks = GetGameParameterEditorHooks();
        // The new floor stays in min after the call, so later reads are clamped to it as well.
        min = hooks.gameType && hooks.gameType() == 3 ? 0 : 1;
    }
    value = GpClamp(int64_t(value) - step, min, INT32_MAX);
    Notify();
    return GetText();
}

GameParameterSpeed::GameParameterSpeed()
{
    const bool imperial = GpImperial();
    // Units are looked up once, at construction, for the default and the step; GetText looks them
    // up each time. In imperial, 6435 is 64.35 km/h and shows as 39.99, and a step of 804 is about
    // 5 mph.
    Configure(0, 40000, imperial ? 6435 : 5000, imperial ? 804 : 500, true);
    widgetKind = kWidgetSpeed;
}

const char* GameParameterSpeed::GetText()
{
    const bool imperial = GpImperial();
    float shown = float(value) * 0.01f;
    if (imperial)
        shown *= 0.621504f;
    const char* unit = gpDatabase ? gpDatabase->UnitTexts[imperial ? 0 : 1] : nullptr;
    std::snprintf(text, sizeof(text), "%.2f %s", double(shown), unit ? unit : "");
    return text;
}

bool GameParameterSpeed::OnMasterChanged()
{
    if (!master || master->widgetKind != kWidgetSpeed)
        return GameParameter::OnMasterChanged();
    // Keeps a speed no higher than its master's: with the master at 5000, a 6000 here drops to
    // 5000, though not below min.
    if (master->value < value) {
        SetValue(std::max(master->value, min), false);
        RefreshDependents();
    }
    return false;
}

bool GameParameterSpeed::OnDependentChanged(GameParameter* dependent)
{
    if (!dependent)
        return false;
    // The same rule from the other side: a dependent raised above this speed lifts it to the same
    // value, up to max, and the lift climbs on to this one's master.
    if (dependent->value > value) {
        SetValue(std::min(dependent->value, max), false);
        if (master)
            master->OnDependentChanged(this);
    }
    return true;
}

GameParameterTime::GameParameterTime()
{
    Configure(0, 86400000, 0, 1, true);
    widgetKind = kWidgetTime;
}

const char* GameParameterTime::GetText()
{
    const int32_t minutes = value / 60000;
    // Fractions of a second are cut off and minutes are not split into hours: 125500 shows as 2:05
    // and 86400000 as 1440:00.
    const int32_t seconds = value / 1000 - 60 * minutes;
    std::snprintf(text, sizeof(text), "%d:%02d", minutes, seconds);
    return text;
}

bool GameParameterTime::OnMasterChanged()
{
    if (!master)
        return false;
    if (master->widgetKind != kWidgetTime)
        return GameParameter::OnMasterChanged();
    // A time must stay above its master's by at least one step: with both at 60000 and a step of
    // 1, this one moves to 60001. Equal times count as a clash, unlike equal speeds.
    if (master->value >= value) {
        SetValue(GpClamp(int64_t(master->value) + step, INT32_MIN, max), false);
        RefreshDependents();
    }
    return true;
}

bool GameParameterTime::OnDependentChanged(GameParameter* dependent)
{
    if (!dependent)
        return false;
    // Going up the chain, this time moves to one step below the dependent, but not under min, and
    // then its own master is checked.
    if (dependent->value <= value) {
        SetValue(GpClamp(int64_t(dependent->value) - step, min, INT32_MAX), false);
        if (master)
            master->OnDependentChanged(this);
    }
    return true;
}

bool GameParameterString::WriteData(GameDataWriter& out)
{
    out.Bytes(text, kTextSize);
    return true;
}

bool GameParameterString::ReadData(const uint8_t* in)
{
    std::memcpy(text, in, kTextSize);
    // A stored text may fill all 64 bytes without a terminator; the extra byte of the buffer holds
    // it.
    text[kTextSize] = '\0';
    RefreshDependents();
    return true;
}

int64_t GameParameterString::GetValue()
{
    return int64_t(reinterpret_cast<intptr_t>(text));
}

void GameParameterString::SetText(const char* newText)
{
    // Clearing first zero-fills the whole stored field and keeps the last byte as terminator. It
    // also means newText must not point into this buffer.
    std::memset(text, 0, sizeof(text));
    std::strncpy(text, newText ? newText : "", kTextSize);
}

bool GameParameterVector::WriteData(GameDataWriter& out)
{
    const uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x41};
    out.Bytes(bytes, sizeof(bytes));
    return true;
}

bool GameParameterVector::ReadData(const uint8_t* in)
{
    float* out[4] = {&x, &y, &z, &w};
    for (int i = 0; i < 4; ++i) {
        // Each component is a float's bit pattern, copied with memcpy so that it is not converted
        // as a number.
        const uint32_t bits = GpReadU32BE(in + 4 * i);
        std::memcpy(out[i], &bits, 4);
    }
    return true;
}

// ---- lists ---------------------------------------------------------------------------------

uint32_t WriteParameterList(const GameParameterList& list, GameDataWriter& out)
{
    // The reader relies on this count, so it has to agree with the chain walked below.
    out.U32BE(uint32_t(list.count));
    uint32_t written = 0;
    for (GameParameter* p = list.head; p; p = p->next) {
        out.U32BE(p->id);
        out.U16BE(uint16_t(p->sinceVersion));
        // WriteData must emit exactly this many bytes, as the reader finds the next record by it.
        // An ordinary 4-byte value takes 16 bytes in all, 12 of them header.
        out.U16BE(uint16_t(p->GetDataSize()));
        out.U32BE(p->toggleState & 0xFFu);
        p->WriteData(out);
        ++written;
    }
    return written;
}

bool ReadParameterList(GameParameterList& list, const uint8_t* data, size_t size, uint32_t& version,
                       size_t* outUsed)
{
    size_t at = 0;
    // Every exit adds the bytes of the records fully handled so far, so the caller must initialise
    // outUsed. Values read before a failure stay in the parameters.
    auto done = [&](bool result) {
        if (outUsed)
            *outUsed += at;
        return result;
    };
    if (!data || size < 4)
        return done(false);
    const uint32_t count = GpReadU32BE(data);
    at = 4;
    for (uint32_t n = 0; n < count; ++n) {
        const size_t left = size - at;
        const uint8_t* record = data + at;
        if (left < 4)
            return done(false);
        GameParameter* p = list.Find(GpReadU32BE(record));
        if (!p) {
            size_t skip = 8;
            if (version < 100000) {
                if (left < 8)
                    return done(false);
                // An unknown id is stepped over by its stored size: at version 535 a 64-byte
                // payload skips 76 bytes.
                skip = (version > 515 ? 12 : 8) + size_t(GpReadU16BE(record + 6));
            }
            if (left < skip)
                return done(false);
            at += skip;
            continue;
        }
        const size_t payload = p->GetDataSize();
        if (version > 515) {
            // The first test guards the size field before it is read. In this layout the stored
            // size must match the parameter's exactly.
            if (left < 12 || GpReadU16BE(record + 6) != payload || left < 12 + payload)
                return done(false);
            // The state is a big-endian word at offset 8, and its low byte is the last one.
            p->toggleState = record[11];
            p->ReadData(record + 12);
            at += 12 + payload;
            continue;
        }
        if (p->sinceVersion != 0 && version != 0) {
            if (left < 8)
                return done(false);
            const size_t stored = GpReadU16BE(record + 6);
            // ReadData takes payload bytes whatever the record says, so the larger of the two
            // sizes must be present; the position then advances by the stored size.
            if (left < 8 + std::max(stored, payload))
                return done(false);
            p->ReadData(record + 8);
            at += 8 + stored;
        } else {
            // Short layout with neither size nor state: the payload follows the id directly.
            if (left < 4 + payload)
                return done(false);
            p->ReadData(record + 4);
            at += 4 + payload;
        }
        // A parameter with sinceVersion 0 supplies the format version for the records after it.
        // Starting from 0, a value of 500 switches later versioned records to the 8-byte header,
        // and 535 to the 12-byte one.
        if (p->sinceVersion == 0)
            version = uint32_t(p->GetValue());
    }
    return done(true);
}
