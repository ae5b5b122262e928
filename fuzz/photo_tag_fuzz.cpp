// Photo tags as the album reads them from photo files: the name never runs past its buffer,
// the character replacement never cuts a buffer's end, and a tag built from any name fits.
#include "game/freeride/mng_photo_mode.h"
#include "game/vehicle/car_desc.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nameSize = size ? 1 + data[0] % 40 : 8;
    char name[48];
    std::memset(name, 'x', sizeof name);
    CarDesc car;
    int32_t format = 0;
    if (!ParsePhotoTag(text.c_str(), name, nameSize, &car, &format))
        __builtin_trap();
    if (!std::memchr(name, 0, nameSize) || name[nameSize] != 'x')
        __builtin_trap();
    const char* const stored[2] = {"\xC2\xB2", "\xC2\xB5"};
    const char* const brackets[2] = {"(", ")"};
    char shown[48];
    std::memset(shown, 'x', sizeof shown);
    ReplaceTagCharacters(shown, nameSize, name, stored, brackets);
    if (!std::memchr(shown, 0, nameSize) || shown[nameSize] != 'x')
        __builtin_trap();
    char tag[128];
    BuildPhotoTag(tag, sizeof tag, text.c_str(), format, 1);
    if (std::strlen(tag) > 127)
        __builtin_trap();
    return 0;
}
