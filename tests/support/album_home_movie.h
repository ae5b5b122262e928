#pragma once
// A living-room movie "HOME" that asks the album for the achievements page and checks what the
// album wrote back.

#include "support/vmf_writer.h"

#include <cstdint>

namespace testsupport {

// HOME as FlashHomeMovie() gives it, with a sprite that sends "acin" on its 60th frame and, two
// frames later, takes the root to the stopped frame "album_right" when "/:GamerScore" is 40
// and "/:CurLevelNb" is 2, else to "album_wrong"; the frames are covered in kAlbumRightColour
// and kAlbumWrongColour (stored red first), above every other cover of the movie.
inline constexpr uint32_t kAlbumRightColour = 0xFF20A0F0u;
inline constexpr uint32_t kAlbumWrongColour = 0xFF6010E0u;
VmfMovie FlashAlbumHomeMovie();

} // namespace testsupport
