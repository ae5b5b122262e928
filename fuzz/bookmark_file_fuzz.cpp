// "bookmark.txt" as the bookmarks read it: whatever the text, at most 64 entries with
// terminated names, and what the reader kept is written and read back the same.
#include "game/freeride/mng_bookmark.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 102400)
        return 0;
    std::vector<char> text(data, data + size);
    int32_t count = -1;
    std::vector<BookmarkEntry> entries(kBookmarkCapacity);
    const auto flags = [](const float*) { return 3; };
    const bool ok = ParseBookmarkText(text.data(), text.size(), &count, entries.data(), flags);
    if (count < 0 || count > kBookmarkCapacity || (!ok && count != 0))
        __builtin_trap();
    for (const BookmarkEntry& e : entries)
        if (!std::memchr(e.name, 0, sizeof e.name))
            __builtin_trap();
    if (!ok)
        return 0;
    std::string written = FormatBookmarkText(count, entries.data());
    int32_t again = -1;
    std::vector<BookmarkEntry> reread(kBookmarkCapacity);
    if (!ParseBookmarkText(written.data(), written.size(), &again, reread.data(), flags) || again != count)
        __builtin_trap();
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(reread[size_t(i)].name, entries[size_t(i)].name) != 0 ||
            reread[size_t(i)].pictureNumber != entries[size_t(i)].pictureNumber)
            __builtin_trap();
    return 0;
}
