/*
 * Keeps the player's saved places in a fixed array, stored as a text file with numbered JPEG
 * pictures beside it in one save context. Movie codes arrive in OnFlashMessage and in the list's
 * OnMessage; Update then finishes saves and jumps over later frames through pictureSaveState and
 * teleportState. Pictures are read and decoded in instanciate, normally on the engine's worker,
 * and handed over under pictureMutex for the main thread to show. Init must run before any picture
 * is requested. Access to car, roads, camera and jump goes through replaceable function members
 * that default to the helpers below.
 */
#include "game/freeride/mng_bookmark.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "core/matrix44.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash.h"
#include "game/freeride/freeride_settings.h"
#include "game/freeride/mng_photo_mode.h"
#include "game/gm_scene.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"
#include "krv_instance.h"
#include "platform/thread.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/material.h"
#include "world/gs_world.h"
#include "world/mng_world.h"
#include "world/mng_sector_name.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kBookmarkContext = "bookmark";
constexpr const wchar_t* kBookmarkTitle = L"Bookmarks";
constexpr const char* kBookmarkFile = "bookmark.txt";
constexpr uint32_t kBookmarkMaxRead = 102400;
constexpr const char* kBookmarkHeader = "bookmarks version %s";
constexpr uint64_t kBookmarkContextPopupText = 0x55AFF4;
constexpr int32_t kBookmarkContextPopupTable = 11;
constexpr uint32_t kBookmarkInputBit = 1u << 6;
constexpr float kBookmarkFadeSeconds = 0.5f;
constexpr const char* kBookmarkHook = "picture";
constexpr const char* kBookmarkPictureSprite = "menus/ss_menus/array/spots/pict/picture";
constexpr uint32_t kBookmarkPictureWidth = 512;
constexpr uint32_t kBookmarkPictureHeight = 256;

// Cuts the text to kBookmarkNameSize - 1 characters and terminates it, so an 80-character name
// keeps its first 63. The source needs no terminator, but the destination must have room for
// kBookmarkNameSize bytes.
void BookmarkCopyName(char* destination, const char* text, size_t length)
{
    length = std::min(length, kBookmarkNameSize - 1);
    std::memcpy(destination, text, length);
    destination[length] = '\0';
}

// Movie input of the level-1 movies and of the options movie, held while a jump runs.
void BookmarkBlockInput(bool blocked)
{
    if (!gpFlash)
        return;
    // Both calls pass the inverted value, and they take bit and value in opposite order.
    gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kBookmarkInputBit, !blocked);
    gpFlash->SetMovieFlag("CONFIGPC", GSFlash::kInputLock, !blocked, kBookmarkInputBit);
}

// Leaves the matrix untouched and returns false when there is no player vehicle; BeginNewBookmark
// then falls back to the identity.
bool BookmarkDefaultCarMatrix(float matrix[16])
{
    PhysicsVehicle* vehicle = gpScenaric ? gpScenaric->playerVehicle : nullptr;
    if (!vehicle)
        return false;
    const Matrix44 world = vehicle->GetWorldMatrix();
    std::memcpy(matrix, world.Data(), sizeof(float) * 16);
    return true;
}

// The car's bodies leave the physics world while the world streams in around the target.
bool BookmarkDefaultJumpReady(const Vec4& at)
{
    // UpdateTeleport polls this each frame until it returns true, so the hold, the teleporting
    // mark and the stream position are all written again on each try.
    PhysicsVehicle* vehicle = gpScenaric ? gpScenaric->playerVehicle : nullptr;
    if (vehicle) {
        PhysicsLock lock;
        vehicle->holdRequest = 1;
    }
    if (gpMngWorld)
        gpMngWorld->teleporting = 1;
    if (gpWorld)
        gpWorld->SetStreamPosition(&at);
    return gpWorld && gpWorld->IsAreaLoaded(at, true, true) && vehicle;
}

void BookmarkDefaultJump(const Matrix44& target)
{
    PhysicsVehicle* vehicle = gpScenaric ? gpScenaric->playerVehicle : nullptr;
    if (!vehicle)
        return;
    {
        // Motion reset and teleport share one lock, so that no other holder of the physics lock
        // sees the car between the two.
        PhysicsLock lock;
        if (CarState* car = gpScenaric->localPlayer.carState)
            car->ResetMotion();
        vehicle->Teleport(target, true);
    }
    PhysicsLock lock;
    // Replaces the 1 written by BookmarkDefaultJumpReady, and comes after the teleport so that the
    // hold lasts until the car stands at the target.
    vehicle->holdRequest = 2;
}

// A car standing in a spot's detection volume or on ground of kind 7 is bookmarked on the
// nearest road instead, so that a jump back does not land it inside the spot.
bool BookmarkDefaultRoadSnap(float matrix[16])
{
    if (!gpGameModeScene || !AiLoadedRoadMap())
        return false;
    Matrix44 world;
    std::memcpy(world.Data(), matrix, sizeof(float) * 16);
    bool misplaced = MngActor::IsInSpotDetection(&world);
    // One wheel on kind 7 is enough. The second bound keeps the index inside the wheel array
    // whatever wheelCount says.
    if (const CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr)
        for (uint32_t i = 0; i < car->wheelCount && i < uint32_t(CarState::kMaxWheels); ++i)
            misplaced = misplaced || car->wheels[i].surfaceKind == 7;
    AiFrame road;
    // The road search runs for a misplaced car alone; on false the caller's matrix stays as it
    // was.
    if (!misplaced || !AiSnapToRoad(world.row[3], &road, 0, false, false))
        return false;
    for (int r = 0; r < 4; ++r)
        world.row[r] = road.row[r];
    // Row 3 is a position, so its w is set to 1 instead of relying on the road frame's.
    world.row[3].w = 1.0f;
    std::memcpy(matrix, world.Data(), sizeof(float) * 16);
    return true;
}

const char* BookmarkDefaultDistrict(const float position[3])
{
    return gpMngSectorName ? gpMngSectorName->GetSectorName(position[0], position[1], position[2]) : nullptr;
}

int32_t BookmarkDefaultViewId()
{
    // Without a camera service -1 fails the id test in Update, so no autosave happens.
    return gpCamera ? gpCamera->activeCameraId : -1;
}

void BookmarkDrawHook(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    auto* self = static_cast<MngBookmark*>(user);
    if (!self || !self->picture)
        return;
    // Laid out again at each draw, so the quad follows the sprite as the movie moves or scales it.
    self->LayoutPicture();
    DrawPictureQuad(context, self->picture, self->pictureRect, self->pictureWindow);
}

} // namespace

// Finds the nearest road first, then projects the point onto that road to get the segment whose
// flag counts. No map, no road, a failed projection and a missing segment all give 0, which a
// caller cannot tell from a segment whose flag is 0.
int32_t GetRoadFlagsAt(const float position[3])
{
    AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return 0;
    const AiFrame query = AiFrame::IdentityAt(AiPoint(position[0], position[1], position[2]));
    AiRoad* road = map->FindNearestRoadAll(query, false);
    if (!road)
        return 0;
    AiRoadPos found;
    AiFrame frame;
    if (!AiProjectOntoRoadDirect(query, &found, &frame, false, road))
        return 0;
    const AiRoadSegment* segment = found.Segment();
    return segment ? int32_t(segment->flag) : 0;
}

// Works in place: the text is cut into lines by writing zeros into it, so the buffer must be
// writable and is spent afterwards. On any failure count is 0 and all entries are blank.
bool ParseBookmarkText(char* text, size_t size, int32_t* count, BookmarkEntry* entries,
                       const BookmarkRoadFlags& roadFlags)
{
    *count = 0;
    std::fill(entries, entries + kBookmarkCapacity, BookmarkEntry{});
    // A file of no bytes has no last byte to end it: it is unreadable.
    if (!text || size == 0)
        return false;
    // The last byte is given up for the terminator. FormatBookmarkText ends its text with a lone
    // apostrophe, so a file it wrote loses nothing here.
    text[size - 1] = '\0';
    // Wipes the entries read so far as well: one bad line rejects the whole file, and callers
    // never see half a list.
    const auto fail = [&]() {
        *count = 0;
        std::fill(entries, entries + kBookmarkCapacity, BookmarkEntry{});
        return false;
    };
    std::vector<char*> lines;
    for (char* at = text; *at;) {
        char* end = at + std::strcspn(at, "\r\n");
        // Must be noted before the zero is written, since afterwards each line end looks like the
        // end of the text.
        const bool last = *end == '\0';
        *end = '\0';
        // The pair "\r\n" yields an empty piece between its two characters; these and blank lines
        // are dropped here, so the header is lines[0] and entries follow directly.
        if (*at)
            lines.push_back(at);
        if (last)
            break;
        at = end + 1;
    }
    char v11[32], v10[32];
    std::snprintf(v11, sizeof v11, kBookmarkHeader, "BO11");
    std::snprintf(v10, sizeof v10, kBookmarkHeader, "BO10");
    if (lines.empty())
        return false;
    const bool version11 = std::strcmp(lines[0], v11) == 0;
    if (!version11 && std::strcmp(lines[0], v10) != 0)
        return false;
    // Lines beyond the capacity are ignored without failing the file.
    for (size_t i = 1; i < lines.size() && *count < kBookmarkCapacity; ++i) {
        BookmarkEntry& e = entries[*count];
        e = BookmarkEntry{};
        // Taking the outermost quotes lets a name contain quotes itself: "Old "Red" Barn" reads
        // back as Old "Red" Barn.
        char* first = std::strchr(lines[i], '"');
        char* last = std::strrchr(lines[i], '"');
        // A single quote mark makes first and last the same pointer, which leaves no name to cut
        // out.
        if (!first || !last || first == last)
            return fail();
        BookmarkCopyName(e.name, first + 1, size_t(last - first - 1));
        const char* rest = last + 1;
        if (version11) {
            if (std::sscanf(rest, "%d %f %f %f %f %f %f %d", &e.pictureNumber, &e.position[0], &e.position[1],
                            &e.position[2], &e.direction[0], &e.direction[1], &e.direction[2], &e.roadFlags) < 8)
                return fail();
        } else {
            // The older format has no road flags, so seven fields suffice and the flags are worked
            // out from the position. With the default lookup they are 0 if no road map is loaded
            // yet.
            if (std::sscanf(rest, "%d %f %f %f %f %f %f", &e.pictureNumber, &e.position[0], &e.position[1],
                            &e.position[2], &e.direction[0], &e.direction[1], &e.direction[2]) < 7)
                return fail();
            e.roadFlags = roadFlags ? roadFlags(e.position) : GetRoadFlagsAt(e.position);
        }
        // Counted after the entry is complete, so count never includes a half-read one.
        ++*count;
    }
    return true;
}

// Writes the newer format, which ParseBookmarkText reads back. Positions keep two decimals and
// directions three, so a reloaded entry can differ slightly from the one in memory; a position of
// 100.128 returns as 100.13.
std::string FormatBookmarkText(int32_t count, const BookmarkEntry* entries)
{
    // Room for the longest line: a 63-character name and six floats of 3.4e38.
    char line[1024];
    std::snprintf(line, sizeof line, "bookmarks version %s\r\n\r\n", "BO11");
    std::string text = line;
    count = std::clamp(count, 0, kBookmarkCapacity);
    for (int32_t i = 0; i < count; ++i) {
        const BookmarkEntry& e = entries[i];
        char name[kBookmarkNameSize];
        // strnlen bounds the read even if the entry's name has no terminator.
        BookmarkCopyName(name, e.name, strnlen(e.name, kBookmarkNameSize));
        std::snprintf(line, sizeof line, "\"%s\" %3d %.2f %.2f %.2f %.3f %.3f %.3f %10d\r\n", name, e.pictureNumber,
                      double(e.position[0]), double(e.position[1]), double(e.position[2]), double(e.direction[0]),
                      double(e.direction[1]), double(e.direction[2]), e.roadFlags);
        text += line;
    }
    // Filler for the byte that ParseBookmarkText overwrites; without it the last line would lose
    // its "\n" instead.
    text += "'";
    return text;
}

// Clears the caller's list before anything can fail, so a false return leaves it empty. A missing
// context is a quiet failure, the normal case before the first save, while one that cannot be
// opened also raises a popup.
bool ReadBookmarks(int32_t* count, BookmarkEntry* entries)
{
    *count = 0;
    std::fill(entries, entries + kBookmarkCapacity, BookmarkEntry{});
    if (!gpFile)
        return false;
    const int32_t ready = gpFile->ContextReady(kBookmarkContext, kBookmarkTitle);
    if (ready == GSFile::kContextMissing)
        return false;
    if (ready == GSFile::kContextUnopenable) {
        if (gpMngBookmark && gpFlashPopup)
            gpFlashPopup->Open(0, kBookmarkContextPopupText, kBookmarkContextPopupTable, nullptr, nullptr, nullptr,
                               0, nullptr, false, false, FlashPopup::kMessage);
        return false;
    }
    std::vector<char> buffer(kBookmarkMaxRead + 1, 0);
    uint32_t got = 0;
    if (!gpFile->ReadFromContext(kBookmarkContext, kBookmarkFile, buffer.data(), kBookmarkMaxRead, &got) || got == 0)
        return false;
    // Passes the number of bytes read, not the buffer size, so the byte given up is the file's
    // last one.
    return ParseBookmarkText(buffer.data(), got, count, entries);
}

// Returns true once the write is queued, not once it is on disk.
bool WriteBookmarks(int32_t count, const BookmarkEntry* entries)
{
    if (!gpFile)
        return false;
    const std::string text = FormatBookmarkText(count, entries);
    void* data = std::malloc(text.size());
    if (!data)
        return false;
    std::memcpy(data, text.data(), text.size());
    gpFile->QueueSaveWrite(kBookmarkContext, kBookmarkFile, kBookmarkTitle, data, uint32_t(text.size()), true);
    // Holds the context back so that a picture can join the text. A caller with no picture to
    // follow has to release the hold itself, as DeleteBookmark and the autosave do.
    gpFile->SetContextHold(true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The list screen

FlashListBookmark::FlashListBookmark(MngBookmark& manager) : owner(manager)
{
    flags = uint8_t(flags | 0x14);
}

int32_t FlashListBookmark::getListLength()
{
    return owner.count;
}

void FlashListBookmark::FillLine(int32_t row, int32_t line)
{
    if (!movie)
        return;
    if (row < 0 || row >= owner.count) {
        SetLineState(kLineEmpty, line);
        return;
    }
    char name[256];
    std::snprintf(name, sizeof name, "%s/line%d/:IsValid", owner.listRoot.c_str(), line + 1);
    movie->SetVariableInt(name, 1);
    std::snprintf(name, sizeof name, "%s/line%d", owner.listRoot.c_str(), line + 1);
    movie->GotoLabel("normal", name, false);
    std::snprintf(name, sizeof name, "%s/line%d:name", owner.listRoot.c_str(), line + 1);
    movie->SetVariableStringRef(name, owner.entries[row].name);
}

void FlashListBookmark::OnSelectionChanged()
{
    owner.ShowBookmarkInfo(SelectedRow());
}

void FlashListBookmark::Close()
{
    FlashList::Close();
    // The hook is registered by name, not per list, so closing the list has to stop the picture
    // from being drawn.
    gFlashRenderHooks.UnregisterName(kBookmarkHook);
}

// Jumps straight away, without asking gBookmarkJumpHold as the "goto" message does.
void FlashListBookmark::JumpToSelected()
{
    owner.GoToBookmark(SelectedRow());
}

bool FlashListBookmark::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words)
        return false;
    if (words[0] == FlashCode("delb")) {
        owner.DeleteBookmark(SelectedRow());
        return true;
    }
    if (words[0] == FlashCode("imbo")) {
        // Outside the editor the code is refused here and is not passed on to the base list.
        if (!owner.editorList)
            return false;
        const int32_t row = SelectedRow();
        if (owner.focusEditor && row >= 0 && row < owner.count) {
            const float* at = owner.entries[row].position;
            owner.focusEditor(Vec4{at[0], at[1], at[2], 1.0f});
        }
        return true;
    }
    if (words[0] == FlashCode("goto")) {
        // When the hold takes the command, it gets this list along with the code and no jump
        // starts here; the message counts as handled either way.
        if (!(gBookmarkJumpHold && gBookmarkJumpHold(FlashCode("goto"), this)))
            owner.GoToBookmark(SelectedRow());
        return true;
    }
    return FlashList::OnMessage(words, player);
}

// ---------------------------------------------------------------------------------------------
// The manager

MngBookmark::MngBookmark()
    : carMatrix(&BookmarkDefaultCarMatrix), roadSnap(&BookmarkDefaultRoadSnap), cameraViewId(&BookmarkDefaultViewId),
      districtName(&BookmarkDefaultDistrict),
      jumpReady(&BookmarkDefaultJumpReady), jump(&BookmarkDefaultJump)
{
    if (gFreerideSettings.bookmarkAutosaveLength >= 1 && gFreerideSettings.bookmarkAutosaveLength < kAutosaveMinimum)
        gFreerideSettings.bookmarkAutosaveLength = kAutosaveMinimum;
    // The first manager becomes the global one and later ones leave it in place; the destructor
    // clears it only for its owner.
    if (!gpMngBookmark)
        gpMngBookmark = this;
    // A wanted player's jump waits behind the police's fine.
    if (!gBookmarkJumpHold)
        gBookmarkJumpHold = [](uint32_t code, FlashListBookmark* list) {
            return gpAI && gpAI->copManager.GuardBookmarkCommand(code, list);
        };
}

MngBookmark::~MngBookmark()
{
    if (gpMngBookmark == this)
        gpMngBookmark = nullptr;
    // A queued job holds a pointer to this object and must not outlive it.
    if (gpEngineInstance)
        gpEngineInstance->CancelResource(this);
}

bool MngBookmark::Init(EngineInstance*)
{
    // This mutex exists from Init to Release; RequestPicture and Update test it before doing
    // picture work.
    pictureMutex = std::make_unique<Mutex>("BOOK_PIC");
    holder.CreateCapture(kBookmarkPictureWidth, kBookmarkPictureHeight, MngScreenshots::kFormatDecoded);
    return true;
}

void MngBookmark::Release()
{
    gFlashRenderHooks.UnregisterName(kBookmarkHook);
    // A job that can no longer be cancelled may already be inside instanciate, so Release waits
    // until the worker is done with it. The capture and the mutex freed below are still in use
    // until then.
    if (gpEngineInstance && !gpEngineInstance->CancelResource(this))
        while (gpEngineInstance->GetWorkerCurrentJob() == this && !gpEngineInstance->IsWorkerIdle())
            platform::YieldThread();
    holder.FreeCapture();
    picture = nullptr;
    pictureMutex.reset();
}

void MngBookmark::SetMovie(FlashPlayer* player, MngFlash* manager)
{
    movie = player;
    flashManager = manager;
    // editorList is read here, so it has to be set before the movie is.
    listRoot = editorList ? "/array" : "/menus/ss_menus/array/spots";
    // The list is created once and bound again for each new movie.
    if (!list)
        list = std::make_unique<FlashListBookmark>(*this);
    if (movie)
        list->Bind(movie, listRoot.c_str());
}

void MngBookmark::SetListVariables()
{
    if (!movie)
        return;
    movie->SetVariableString("/:IsFull", count < kBookmarkCapacity ? "0" : "1");
    movie->SetVariableInt("/:NbBookmarks", count);
}

// A visit starts with "boin", which loads the list, and ends with "boou". In between, "bona" opens
// a new entry; it is saved by "newb" in one go, or by "afbo" for the shot and "bosa" for the save.
bool MngBookmark::OnFlashMessage(const uint32_t* words)
{
    if (!words)
        return false;
    const uint32_t code = words[0];
    if (code == FlashCode("bona")) {
        BeginNewBookmark();
    } else if (code == FlashCode("newb")) {
        // The capture goes first, because SaveNewBookmark writes its JPEG from the captured image.
        CapturePicture();
        SaveNewBookmark();
    } else if (code == FlashCode("bosa")) {
        SaveNewBookmark();
    } else if (code == FlashCode("boin")) {
        // newEntry points into the array that ReadBookmarks is about to refill, so it is dropped
        // first.
        newEntry = nullptr;
        ReadBookmarks(&count, entries);
        teleportState = 1;
        if (flashManager && list)
            flashManager->AddListener("book", list.get());
        SetListVariables();
    } else if (code == FlashCode("afbo")) {
        CapturePicture();
    } else if (code == FlashCode("hibo")) {
        gFlashRenderHooks.UnregisterName(kBookmarkHook);
    } else if (code == FlashCode("boou")) {
        // An unsaved entry is abandoned simply by forgetting it: count was not raised for it, so
        // its slot lies outside the list.
        newEntry = nullptr;
        gFlashRenderHooks.UnregisterName(kBookmarkHook);
        std::strcpy(textInput, "none");
        if (movie)
            movie->SetVariableStringRef("/:TxtInput", textInput);
        if (flashManager && list)
            flashManager->RemoveListener(list.get());
    } else {
        return false;
    }
    return true;
}

void MngBookmark::BeginNewBookmark()
{
    // A full list gives up its last entry to the new one.
    if (count > kBookmarkCapacity - 1)
        count = kBookmarkCapacity - 1;
    // The entry is filled in its final slot but stays outside the list until SaveNewBookmark
    // raises count.
    newEntry = &entries[count];
    *newEntry = BookmarkEntry{};
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (!carMatrix || !carMatrix(m))
        std::copy_n(Matrix44{}.Data(), 16, m);
    else if (roadSnap)
        roadSnap(m);
    // Elements 12 to 14 are the matrix's position row, 8 to 10 its forward row;
    // BuildTeleportMatrix puts them back in the same places.
    std::copy_n(m + 12, 3, newEntry->position);
    std::copy_n(m + 8, 3, newEntry->direction);
    int32_t highest = -1;
    for (int32_t i = 0; i < count; ++i)
        highest = std::max(highest, entries[i].pictureNumber);
    // One above the highest number in use, so the new picture file does not replace that of a
    // listed entry: 0, 4 and 2 give 5, an empty list gives 0. Gaps left by deletions below the
    // highest are not reused.
    newEntry->pictureNumber = highest + 1;
    const char* district = districtName ? districtName(m + 12) : nullptr;
    if (district && movie) {
        // Offers the district as the name, with apostrophes turned into spaces. SaveNewBookmark
        // takes the name from this same buffer.
        BookmarkCopyName(textInput, district, std::strlen(district));
        std::replace(textInput, textInput + std::strlen(textInput), '\'', ' ');
        movie->BindVariableBuffer("/:TxtInput", textInput, sizeof textInput);
    }
    newEntry->roadFlags = GetRoadFlagsAt(newEntry->position);
}

// Needs an entry opened by BeginNewBookmark and does nothing without one, so a repeated save
// message adds no second entry.
void MngBookmark::SaveNewBookmark()
{
    if (!newEntry)
        return;
    if (gpFlashPopup)
        gpFlashPopup->ShowWaiting(kWaitingText, 4.0f, 0, nullptr, nullptr, true);
    if (!textInput[0])
        std::strcpy(textInput, "none");
    textInput[kBookmarkNameSize - 1] = '\0';
    BookmarkCopyName(newEntry->name, textInput, std::strlen(textInput));
    // Kept in a local, as newEntry is cleared before the picture is named.
    const int32_t number = newEntry->pictureNumber;
    ++count;
    newEntry = nullptr;
    WriteBookmarks(count, entries);
    // Starts the wait in Update, which ends the popup once the write queue has drained.
    pictureSaveState = 1;
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "%d.jpg", number);
    // Must be the holder CapturePicture shot with; the manager's own serves when there is no photo
    // mode.
    MngScreenshots* shots = gpMngPhotoMode ? &gpMngPhotoMode->holder : &holder;
    shots->SaveJpeg(fileName, kBookmarkContext, kBookmarkTitle, nullptr, -1, -1);
    SetListVariables();
}

void MngBookmark::DeleteBookmark(int32_t index)
{
    if (index < 0 || index >= count)
        return;
    char fileName[32];
    // The picture goes first: once the entries move up, its number is gone. In a list of four,
    // deleting index 1 moves 2 and 3 to 1 and 2, and blanks 3.
    std::snprintf(fileName, sizeof fileName, "%d.jpg", entries[index].pictureNumber);
    if (gpFile)
        gpFile->DeleteFromContext(kBookmarkContext, fileName);
    std::move(entries + index + 1, entries + count, entries + index);
    entries[count - 1] = BookmarkEntry{};
    --count;
    // Runs after count is lowered, since the list takes its length from it.
    if (list)
        list->RefreshLines();
    WriteBookmarks(count, entries);
    SetListVariables();
    if (gpFlashPopup)
        gpFlashPopup->ShowWaiting(kWaitingText, 3.0f, 0, nullptr, nullptr, false);
    // No picture follows a deletion, so the hold set by WriteBookmarks is lifted at once.
    if (gpFile)
        gpFile->SetContextHold(false);
}

// Begins the jump: input is blocked, the screen fades out, and OnFadeOutDone hands the target to
// UpdateTeleport. Without a fade service that step happens immediately. An index outside the list
// falls back to the first entry.
void MngBookmark::GoToBookmark(int32_t index)
{
    if (index < 0 || index >= count)
        index = 0;
    if (gpMngFade) {
        gpMngFade->StartFade(MngFade::kFlagRunning, kBookmarkFadeSeconds, [this, index]() { OnFadeOutDone(index); });
        gpMngFade->waitingFlags = uint8_t(gpMngFade->waitingFlags | MngFade::kWaitingWanted);
    } else {
        OnFadeOutDone(index);
    }
    BookmarkBlockInput(true);
}

void MngBookmark::OnFadeOutDone(int32_t index)
{
    teleportTarget = index;
    teleportState = 2;
    BookmarkBlockInput(true);
    // Keeps the screen covered while the target streams in, until UpdateTeleport starts the
    // fade-in.
    if (gpMngFade)
        gpMngFade->flags |= MngFade::kFlagHoldOpaque;
}

// Builds an orthonormal frame with a level right axis: right is (dz, 0, -dx), and up is forward
// cross right. Direction (0, 0, 1) gives right (1, 0, 0) and up (0, 1, 0); direction (1, 0, 0)
// gives right (0, 0, -1) and the same up.
void MngBookmark::BuildTeleportMatrix(const float position[3], const float direction[3], float out[16])
{
    const auto normalise = [](float v[3]) {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length > 0.0f)
            for (int i = 0; i < 3; ++i)
                v[i] /= length;
        // Reports a zero vector instead of dividing by its length; the right axis relies on this
        // to detect a direction without a horizontal part.
        return length > 0.0f;
    };
    float forward[3] = {direction[0], direction[1], direction[2]};
    float right[3] = {direction[2], 0.0f, -direction[0]};
    if (!normalise(right)) {
        // Straight up or down (or no direction): the jump faces +z.
        forward[0] = 0.0f, forward[1] = 0.0f, forward[2] = 1.0f;
        right[0] = 1.0f, right[1] = 0.0f, right[2] = 0.0f;
    }
    normalise(forward);
    float up[3] = {forward[1] * right[2] - forward[2] * right[1], forward[2] * right[0] - forward[0] * right[2],
                   forward[0] * right[1] - forward[1] * right[0]};
    normalise(up);
    const float rows[16] = {right[0], right[1], right[2], 0, up[0], up[1], up[2], 0,
                            forward[0], forward[1], forward[2], 0, position[0], position[1], position[2], 1};
    std::copy_n(rows, 16, out);
}

// State 2 means a jump is waiting; while the target area is not ready the function returns and
// tries again next frame. After the jump the teleporting mark is cleared, the screen fades in, and
// input comes back when that fade ends.
void MngBookmark::UpdateTeleport()
{
    if (teleportState != 2 || teleportTarget < 0 || teleportTarget >= kBookmarkCapacity)
        return;
    const BookmarkEntry& e = entries[teleportTarget];
    Matrix44 target;
    BuildTeleportMatrix(e.position, e.direction, target.Data());
    if (!jumpReady || !jumpReady(target.row[3]))
        return;
    if (jump)
        jump(target);
    if (gpMngWorld)
        gpMngWorld->teleporting = 0;
    if (gpMngFade) {
        gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagFadeIn, kBookmarkFadeSeconds,
                             []() { BookmarkBlockInput(false); });
        gpMngFade->waitingFlags = uint8_t(gpMngFade->waitingFlags & ~MngFade::kWaitingWanted);
    } else {
        BookmarkBlockInput(false);
    }
    teleportState = 1;
}

void MngBookmark::ShowBookmarkInfo(int32_t index)
{
    if (index < 0 || index >= count)
        return;
    LayoutPicture();
    RequestPicture(index);
    if (!movie)
        return;
    movie->SetVariableStringRef("/:SpotName", entries[index].name);
    const BookmarkEntry& e = entries[index];
    const char* district = districtName ? districtName(e.position) : nullptr;
    movie->SetVariableString("/:Adress", district ? district : "");
}

// Keeps at most one load running and one waiting. Returns false when the request was only parked.
bool MngBookmark::RequestPicture(int32_t index)
{
    if (!pictureMutex)
        return false;
    MutexGuard guard(*pictureMutex);
    if (movie)
        movie->SetVariableInt("/:InfosLoaded", 0);
    if (pictureState == kPictureQueued || pictureState == kPictureLoading) {
        // Overwrites an earlier waiting index, so scrolling quickly through the list loads the
        // last selection and skips those between.
        pendingPictureIndex = index;
        return false;
    }
    pictureState = kPictureQueued;
    pictureIndex = index;
    // The worker reads the name given here, never the entries the main thread may change.
    std::snprintf(pictureFile, sizeof pictureFile, "%d.jpg",
                  index >= 0 && index < kBookmarkCapacity ? entries[index].pictureNumber : -1);
    // Takes the previous picture off the screen while the new one loads.
    gFlashRenderHooks.UnregisterName(kBookmarkHook);
    if (gpEngineInstance && gpEngineInstance->QueueResource(this))
        return true;
    // Without the worker (tools and tests) the load runs at once.
    guard.Release();
    instanciate();
    return true;
}

// Worker side of a picture load. It leaves the movie and the render hooks alone and passes its
// result on through decoded and decodedReady, which ShowLoadedPicture collects.
void MngBookmark::instanciate()
{
    char fileName[sizeof pictureFile];
    {
        MutexGuard guard(*pictureMutex);
        // Without a queued request there is nothing to load, and the state is reset to idle.
        if (pictureState != kPictureQueued) {
            pictureState = kPictureIdle;
            pictureIndex = -1;
            return;
        }
        pictureState = kPictureLoading;
        std::memcpy(fileName, pictureFile, sizeof fileName);
    }
    // Read and decoded outside the lock; a missing picture leaves the slot empty.
    DecodedPicture loaded;
    // Holding the lock here would stall the main thread in RequestPicture and Update for the whole
    // read.
    holder.ReadPicture(fileName, kBookmarkContext, nullptr, 0, loaded);
    MutexGuard guard(*pictureMutex);
    decoded = std::move(loaded);
    decodedReady = true;
    pictureState = kPictureLoaded;
    pictureIndex = -1;
}

void MngBookmark::ShowLoadedPicture()
{
    bool pending = false;
    DecodedPicture shown;
    {
        MutexGuard guard(*pictureMutex);
        if (!decodedReady)
            return;
        // Taken once per load; moving the pixels out lets ShowPicture run without the lock.
        decodedReady = false;
        shown = std::move(decoded);
        pending = pendingPictureIndex >= 0;
    }
    // With no pixels the hook stays unregistered, so a missing file shows no picture rather than
    // the previous one.
    if (!shown.pixels.empty()) {
        picture = holder.ShowPicture(shown);
        if (picture)
            gFlashRenderHooks.Register(kBookmarkHook, &BookmarkDrawHook, this);
    }
    // Set for a missing picture too, so the movie stops waiting; held back if another index is
    // pending, whose load will set it.
    if (movie && !pending)
        movie->SetVariableInt("/:InfosLoaded", 1);
}

// Gives the centred part of the picture to show, as left, top, right, bottom from 0 to 1, for a
// width-to-height ratio d. For d = 0.5 it is 0.25 to 0.75 across at full height, for d = 2 full
// width and 0.25 to 0.75 down.
void MngBookmark::CropWindow(float d, float window[4])
{
    // Written as a negation so that NaN also ends up with the full window.
    if (!(d > 0.0f)) {
        window[0] = 0, window[1] = 0, window[2] = 1, window[3] = 1;
        return;
    }
    if (d <= 1.0f) {
        window[0] = (1.0f - d) / 2.0f;
        window[1] = 0.0f;
        window[2] = 1.0f - window[0];
        window[3] = 1.0f;
    } else {
        window[0] = 0.0f;
        window[1] = (1.0f - 1.0f / d) / 2.0f;
        window[2] = 1.0f;
        window[3] = 1.0f - window[1];
    }
}

void MngBookmark::LayoutPicture()
{
    float rect[4] = {};
    GetPictureSpriteRect(movie, kBookmarkPictureSprite, rect);
    const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    pictureRect[0] = x;
    pictureRect[1] = y;
    pictureRect[2] = x + w;
    pictureRect[3] = y + h;
    // A sprite without height passes 0, which avoids the division and selects the full window.
    CropWindow(h > 0.0f ? w / h : 0.0f, pictureWindow);
}

void MngBookmark::CapturePicture()
{
    if (gpMngPhotoMode)
        picture = gpMngPhotoMode->holder.CaptureScreen();
}

void MngBookmark::Update(float, float)
{
    // 1. Autosave.
    const int32_t distance = gFreerideSettings.bookmarkAutosaveLength;
    float m[16];
    // The matrix is fetched last, so m is filled whenever the body runs.
    if (distance > kAutosaveMinimum && cameraViewId && cameraViewId() >= 20 && carMatrix && carMatrix(m)) {
        if (!autosaveValid) {
            autosaveValid = true;
            // Distance is measured on the ground plane, without height: 300 in x and 400 in z
            // count as 500. The first pass merely records the starting point.
            autosaveX = m[12];
            autosaveZ = m[14];
        } else if (std::hypot(m[12] - autosaveX, m[14] - autosaveZ) > float(distance)) {
            // The list may not be in memory while driving; it is read back first so that the write
            // below keeps the other saved entries.
            ReadBookmarks(&count, entries);
            teleportState = 1;
            autosaveX = m[12];
            autosaveZ = m[14];
            // The autosave takes entry 0 in place, so each one replaces the last instead of
            // filling the list; the picture number there is not changed.
            BookmarkEntry& e = entries[0];
            std::copy_n(m + 12, 3, e.position);
            std::copy_n(m + 8, 3, e.direction);
            std::strcpy(e.name, "Autosave");
            e.roadFlags = GetRoadFlagsAt(e.position);
            // An empty or unreadable file leaves count at 0, which would write out a list without
            // the autosave.
            count = std::max(count, 1);
            WriteBookmarks(count, entries);
            // The hold keeps a new bookmark's text for its picture; an autosave has no picture
            // to wait for. Held, it would reach the disk only with the next picture save or
            // deletion (never, if the player quits first) and keep every other save context's
            // writes out of the queue meanwhile.
            if (pictureSaveState == 0 && gpFile)
                gpFile->SetContextHold(false);
        }
    }
    // 2. The picture save.
    if (pictureSaveState == 1) {
        // Two steps: state 1 waits for the save queue to empty, state 2 for the popup to finish,
        // and only then does the movie close its photo frame.
        if (!gpFile || gpFile->CountQueuedWrites() == 0) {
            if (gpFlashPopup)
                gpFlashPopup->EndWaiting();
            pictureSaveState = 2;
        }
    } else if (pictureSaveState == 2) {
        if (!gpFlashPopup || !gpFlashPopup->IsBusy()) {
            if (movie) {
                movie->GotoLabel("close_photo", "/menus/frame_bm", true);
                movie->SetVariableInt("/menus/frame_bm/:bookmark_ok", 1);
            }
            // The shot is done: the showcase camera of the car takes input again.
            if (gpCamera)
                if (auto* showcase = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(6, gpCamera->followedCar)))
                    showcase->inputFlags |= CameraShowcase::kInputEnabled;
            pictureSaveState = 0;
        }
    }
    // 3. The jump.
    UpdateTeleport();
    // The picture the worker decoded is shown here, on the main thread.
    if (pictureMutex)
        ShowLoadedPicture();
    // 4. A pending picture.
    if (pendingPictureIndex >= 0 && pictureMutex) {
        const int32_t index = pendingPictureIndex;
        bool idle = false;
        {
            MutexGuard guard(*pictureMutex);
            idle = pictureState != kPictureQueued && pictureState != kPictureLoading;
            // Cleared under the same lock that found the loader idle, before RequestPicture can
            // set it again.
            if (idle)
                pendingPictureIndex = -1;
        }
        // Called after the guard's scope has closed, because RequestPicture takes the mutex
        // itself.
        if (idle)
            RequestPicture(index);
    }
}
