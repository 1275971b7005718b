// The install's folder: the rules it must meet, and its one spelling,
// whichever way it comes (/D=, the wizard's page, the Settings > Apps entry,
// the folder an uninstaller runs in).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace folders
{

// A folder in its one spelling, or why it cannot be one that setup serves.
struct Named {
    std::wstring problem;
    std::wstring folder;
};

// `typed` in its one spelling: the full path, with the long name of each
// part that exists and no final "\". Refused: anything but a full path on a
// drive of this computer, a drive's root, a network share, a device path, a
// name that Windows reserves for a device (CON, NUL, COM1, LPT¹, CONIN$ and
// the like, with or without an extension) or that ends in a dot or a blank,
// a file where a folder must be, and a folder too long for a file
// `longest_file` characters below it to open where long paths are off.
Named normalize(std::wstring_view typed, std::size_t longest_file);

// Whether two folders in their one spelling are the same, in any case.
bool same(std::wstring_view one, std::wstring_view other);

// Whether `path` is `folder` or stands below it.
bool holds(std::wstring_view folder, std::wstring_view path);

// The folder that holds `path`, down to the drive's root.
std::wstring parent(std::wstring_view path);

// The folders that must be made for `folder` to stand, the highest first.
std::vector<std::wstring> missing(const std::wstring &folder);

} // namespace folders
