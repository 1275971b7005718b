// The install's folder: the rules it must meet, and its one spelling,
// whichever way it comes (/D=, the wizard's page, the Settings > Apps entry,
// the folder an uninstaller runs in).
#pragma once

#include "machine.hpp"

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
    // Whether it is refused because it cannot be seen now: its drive is
    // not there, or a folder on the way cannot be opened (a link to a
    // drive that is not there, a volume that is locked).
    bool unseen = false;
};

// `typed` in its one spelling: the full path, with the long name of each
// part that exists and no final "\". Refused: anything but a full path on a
// drive of this computer, a drive's root, a network share, a device path, a
// name that Windows reserves for a device (CON, NUL, COM1, LPT¹, CONIN$ and
// the like, with or without an extension) or that ends in a dot or a blank,
// a file where a folder must be, and a folder too long for a file
// `longest_file` characters below it to open where long paths are off.
Named normalize(machine::Machine &machine, std::wstring_view typed,
                std::size_t longest_file);

// Whether two folders in their one spelling are the same, in any case.
bool same(std::wstring_view one, std::wstring_view other);

// Whether `path` is `folder` or stands below it.
bool holds(std::wstring_view folder, std::wstring_view path);

// The folder that holds `path`, down to the drive's root.
std::wstring parent(std::wstring_view path);

// Why `name` is not a path of names below a folder, or "": it is empty,
// has a part that is empty, "." or "..", or one that names a drive, a
// stream or a device, or that Windows allows in no name.
std::wstring below_problem(std::wstring_view name);

// The folders that must be made for `folder` to stand, the highest first.
std::vector<std::wstring> missing(machine::Machine &machine,
                                  const std::wstring &folder);

} // namespace folders
