#pragma once
// Case-insensitive path lookup: the retail data names its files as a case-insensitive file
// system lets it ("Vehicules\Foo.BNK"), while the files on disk may be spelt in another case.

#include <optional>
#include <string>

namespace platform {

// Resolves relative (separated by '\' or '/') below folder, component by component, each
// matched without regard to ASCII case; an exact spelling wins over other matches, and among
// several other matches the first in byte order is taken. Answers the on-disk path (folder,
// '/', the real components; folder empty: the working directory, no prefix), or nothing when
// a component is missing. Folder listings are cached; a miss re-reads the folder once.
std::optional<std::string> ResolvePathCaseInsensitive(const std::string& folder, const std::string& relative);

// The same for a whole path: an absolute path resolves below "/", a relative one below the
// working directory.
std::optional<std::string> ResolvePathCaseInsensitive(const std::string& path);

// Forgets every cached folder listing.
void ClearCaseInsensitivePathCache();

} // namespace platform
