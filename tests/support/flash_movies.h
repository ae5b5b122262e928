#pragma once
// Small movies of the user interface and their banks, for the flash service's tests and the
// sample game folder: "GENERAL" draws one centred rectangle and holds the loading labels.

#include "support/vmf_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The rectangle of the GENERAL movie covers the middle half of the stage in both directions;
// its fill colour is stored red first.
inline constexpr uint32_t kGeneralMovieColor = 0xFFFFFFFFu;

// A root of three stopped frames: the rectangle, then the labels "loading" and
// "loading_start" on frames 2 and 3.
VmfMovie FlashGeneralMovie();

// A movie that holds only a stopped root frame.
VmfMovie FlashEmptyMovie();

// A movie bank holding the movie as its one movie image ("Movies\<name>.vmf").
std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie);

} // namespace testsupport
