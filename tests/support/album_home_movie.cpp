/*
 * Extends the finished home movie by editing its root timeline: the cover shapes and a checker
 * sprite go into the first frame, and two labelled frames are appended. The checker's script later
 * sends the root to one of them by label.
 */
#include "support/album_home_movie.h"

#include "support/action_assembler.h"
#include "support/flash_movies.h"

#include <algorithm>
#include <vector>

namespace testsupport {

namespace {

VmfPlace AlbumPlace(uint16_t depth, uint16_t character)
{
    VmfPlace place;
    place.depth = depth;
    place.character = character;
    return place;
}

} // namespace

VmfMovie FlashAlbumHomeMovie()
{
    VmfMovie movie = FlashHomeMovie();
    constexpr uint16_t kWrong = 40, kRight = 41, kChecker = 42;
    // Depths above the home movie's own covers: the wrong cover, the right one above it (the
    // later frame places both), the checker.
    constexpr uint16_t kWrongDepth = 10, kRightDepth = 11, kCheckerDepth = 12;
    VmfTimeline first;
    FlashCoverShape(first, movie, kWrong, kAlbumWrongColour);
    FlashCoverShape(first, movie, kRight, kAlbumRightColour);
    VmfTimeline checker;
    // These 59 frames put the command on frame 60; the empty frame 61 then puts the check on frame
    // 62.
    for (int frame = 1; frame < 60; ++frame)
        checker.ShowFrame();
    checker.Action(AssembleActions("GetURL \"FSCommand:acin\" \"\"")).ShowFrame();
    checker.ShowFrame();
    // SetTarget "/" makes GoToLabel act on the root, which holds the labels. The empty target
    // returns to the sprite, so the final Stop halts the checker, which would otherwise loop and
    // send its command again.
    checker
        .Action(AssembleActions("Push \"/:GamerScore\"; GetVariable; Push 40; Equals;"
                                "Push \"/:CurLevelNb\"; GetVariable; Push 2; Equals; And; If right;"
                                "SetTarget \"/\"; GoToLabel \"album_wrong\"; SetTarget \"\"; Jump done;"
                                "right: SetTarget \"/\"; GoToLabel \"album_right\"; SetTarget \"\";"
                                "done: Stop"))
        .ShowFrame();
    VmfPlace placed = AlbumPlace(kCheckerDepth, kChecker);
    placed.name = "album_checker";
    first.Sprite(kChecker, checker).Place(placed);
    // Into the root's first frame, before its end.
    auto end = std::find_if(movie.root.items.begin(), movie.root.items.end(), [](const VmfTimeline::Item& item) {
        // Tag 1 is the SWF ShowFrame record. Records inserted behind the first one would belong to
        // the second frame.
        return item.kind == VmfTimeline::Item::kRecord && item.tag == 1;
    });
    movie.root.items.insert(end, first.items.begin(), first.items.end());
    movie.root.Label("album_wrong").Place(AlbumPlace(kWrongDepth, kWrong)).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Label("album_right").Place(AlbumPlace(kRightDepth, kRight)).Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

} // namespace testsupport
