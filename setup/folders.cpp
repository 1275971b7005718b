/*
 * Turns a folder typed on the wizard's page into one full spelling, or into a reason setup cannot
 * install there, and answers path questions for the rest of setup. normalize first checks the
 * spelling as typed: a drive letter, no device or network path, and each name one that Windows and
 * the text journal can hold. It then asks the machine for the full path, drops a trailing
 * backslash, replaces the part that exists with its stored long name, and checks the place: the
 * drive, the root, the length and each existing ancestor. parent, holds and missing work on
 * backslash paths whose first three characters are the root, such as C:\.
 */
#include "folders.hpp"

#include "machine.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

namespace folders
{
namespace
{

bool is_slash(wchar_t character)
{
    return character == L'\\' || character == L'/';
}

bool equal(std::wstring_view one, std::wstring_view other)
{
    return text::same(one, other);
}

// The longest path that Windows opens where long paths are off, with the
// NUL that ends it.
constexpr std::size_t max_path = 260;

// The names that Windows keeps for devices, whatever extension follows.
bool is_device_name(std::wstring_view name)
{
    // The extension is cut at the first dot and trailing blanks are removed, so "NUL .txt" is
    // treated as "NUL" and counts as a device.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') {
        name.remove_suffix(1);
    }
    constexpr std::array<std::wstring_view, 6> devices = {
        L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::any_of(
            devices.begin(), devices.end(),
            [name](std::wstring_view device) { return equal(name, device); })) {
        return true;
    }
    // COM1 to COM9 and LPT1 to LPT9, and with the superscript digits ¹²³.
    constexpr std::wstring_view numbers = L"123456789\u00b9\u00b2\u00b3";
    // "COM1" and "LPT¹" match. "COM0" does not, since 0 is not among the digits, and neither does
    // "COM10", since the name must be exactly four characters.
    return name.size() == 4 &&
           (equal(name.substr(0, 3), L"COM") ||
            equal(name.substr(0, 3), L"LPT")) &&
           numbers.find(name[3]) != std::wstring_view::npos;
}

// Why a folder cannot have this name, or "".
std::wstring name_problem(std::wstring_view name)
{
    // Empty names, "." and ".." get no complaint here. spelling_problem lets them through, while
    // below_problem refuses them before it calls this.
    if (name.empty() || name == L"." || name == L"..") {
        return {};
    }
    const std::wstring quoted = L"\"" + std::wstring(name) + L"\"";
    if (name.find_first_of(L"<>:\"|?*") != std::wstring_view::npos ||
        std::any_of(name.begin(), name.end(),
                    [](wchar_t c) { return c < L' '; })) {
        return quoted + L" has a character that Windows allows in no name";
    }
    // Windows allows these, but the journal, which is text, cannot hold
    // them: a folder named so could not be uninstalled.
    if (name.find(L'\x7f') != std::wstring_view::npos ||
        text::from_utf8(text::utf8(name)) != name) {
        return quoted + L" has a character that is not text";
    }
    if (name.back() == L'.' || name.back() == L' ') {
        return quoted + L" ends in a dot or a blank, which Windows takes away";
    }
    if (is_device_name(name)) {
        return quoted + L" names a device in Windows, not a folder";
    }
    return {};
}

// Why `typed` is not a full path of names that a folder can have, or "".
std::wstring spelling_problem(std::wstring_view typed)
{
    if (typed.size() >= 4 && is_slash(typed[0]) && is_slash(typed[1]) &&
        (typed[2] == L'?' || typed[2] == L'.') && is_slash(typed[3])) {
        return L" is a device path: name it as C:\\... instead";
    }
    if (typed.size() >= 2 && is_slash(typed[0]) && is_slash(typed[1])) {
        return L" is on a network share: setup installs on a drive of this "
               L"computer";
    }
    if (typed.size() < 3 ||
        std::iswalpha(static_cast<std::wint_t>(typed[0])) == 0 ||
        typed[1] != L':' || !is_slash(typed[2])) {
        return L" is not a full path, such as C:\\Tools\\console_basics";
    }
    // This walks the names after "C:\", each ended by a slash or by the end. For C:\Tools\x the
    // names are "Tools" and "x". A trailing slash sets begin past the end, which ends the loop.
    for (std::size_t begin = 3; begin < typed.size();) {
        std::size_t end = begin;
        while (end < typed.size() && !is_slash(typed[end])) {
            ++end;
        }
        if (std::wstring problem =
                name_problem(typed.substr(begin, end - begin));
            !problem.empty()) {
            return L": " + problem;
        }
        begin = end + 1;
    }
    return {};
}

// The long name of `full`: each part that exists as it is stored.
std::wstring long_name(machine::Machine &machine, const std::wstring &full)
{
    // This climbs to the deepest part that exists, stopping at the root. Only that part is given
    // to long_path, and the rest is appended as it was.
    std::wstring existing = full;
    while (existing.size() > 3 && !machine.exists(existing)) {
        existing = parent(existing);
    }
    std::wstring stored;
    if (machine.long_path(existing, stored) != machine::error::none ||
        stored.empty()) {
        // If long_path fails or returns nothing, the full path is kept unchanged.
        return full;
    }
    return stored + full.substr(existing.size());
}

// Why setup cannot install into the full path `folder`, or "": said of the
// folder, after its name.
std::wstring place_problem(machine::Machine &machine,
                           const std::wstring &folder, std::size_t longest_file,
                           bool &unseen)
{
    if (!machine.drive_exists(folder.substr(0, 3))) {
        unseen = true;
        return L" is on " + folder.substr(0, 2) +
               L", which is no drive of this computer";
    }
    if (folder.size() <= 3) {
        return L" is the root of a drive: choose a folder on it";
    }
    // MAX_PATH counts the NUL at the end.
    const std::size_t longest = folder.size() + 1 + longest_file;
    if (longest >= max_path) {
        return L" is too long: setup's files there would have paths of " +
               text::number(longest) + L" characters, and Windows opens " +
               text::number(max_path - 1) + L" at most";
    }
    // The folder and each of its ancestors are checked, but not the root. A part that is absent
    // and is not a folder is skipped, because setup can create it.
    for (std::wstring at = folder; at.size() > 3; at = parent(at)) {
        const machine::Status found = machine.status(at);
        if (machine::is_absent(found.error) && !found.folder) {
            continue;
        }
        // A link to a folder that is not there, or one that cannot be seen.
        if (found.error != machine::error::none) {
            unseen = true;
            return L": " + at + L" cannot be opened: " +
                   machine.describe(found.error);
        }
        if (!found.folder) {
            return L": " + at + L" is a file, where setup needs a folder";
        }
    }
    return {};
}

} // namespace

Named normalize(machine::Machine &machine, std::wstring_view typed,
                std::size_t longest_file)
{
    const std::wstring named = L"the folder " + std::wstring(typed);
    if (std::wstring problem = spelling_problem(typed); !problem.empty()) {
        return {named + problem, {}};
    }
    std::wstring full;
    if (const machine::Error failed = machine.full_path(typed, full);
        failed != machine::error::none || full.empty()) {
        return {
            named + L" cannot be named: " + machine.describe(failed), {}, true};
    }
    // A trailing backslash is dropped except on a root. "C:\Tools\" becomes "C:\Tools", the one
    // spelling that same and holds compare.
    if (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    full = long_name(machine, full);
    bool unseen = false;
    if (std::wstring problem =
            place_problem(machine, full, longest_file, unseen);
        !problem.empty()) {
        return {named + problem, {}, unseen};
    }
    return {{}, full};
}

bool same(std::wstring_view one, std::wstring_view other)
{
    return equal(one, other);
}

bool holds(std::wstring_view folder, std::wstring_view path)
{
    // "C:\Tools" holds itself and "C:\Tools\a", but not "C:\Toolsx", because the character after
    // the folder must be a backslash.
    return path.size() >= folder.size() &&
           equal(path.substr(0, folder.size()), folder) &&
           (path.size() == folder.size() || path[folder.size()] == L'\\');
}

std::wstring parent(std::wstring_view path)
{
    // The result never goes above the root. "C:\Tools" gives "C:\" because its last backslash is
    // at index 2, and a path with no backslash gives its first three characters.
    const std::size_t last = path.rfind(L'\\');
    return std::wstring(last == std::wstring_view::npos || last < 3
                            ? path.substr(0, 3)
                            : path.substr(0, last));
}

std::wstring below_problem(std::wstring_view name)
{
    if (name.empty() || name.front() == L'\\' || name.back() == L'\\') {
        return L"\"" + std::wstring(name) + L"\" is not a name below a folder";
    }
    // The <= makes sure the part after the last backslash is checked too. Leading and trailing
    // backslashes are already refused, so an empty part here means a doubled backslash, as in
    // "a\\b".
    for (std::size_t begin = 0; begin <= name.size();) {
        const std::size_t end = std::min(name.find(L'\\', begin), name.size());
        const std::wstring_view part = name.substr(begin, end - begin);
        if (part.empty() || part == L"." || part == L"..") {
            return L"\"" + std::wstring(name) +
                   L"\" leads out of the folder it stands below";
        }
        if (std::wstring problem = name_problem(part); !problem.empty()) {
            return problem;
        }
        begin = end + 1;
    }
    return {};
}

std::vector<std::wstring> missing(machine::Machine &machine,
                                  const std::wstring &folder)
{
    std::vector<std::wstring> found;
    for (std::wstring at = folder; at.size() > 3 && !machine.exists(at);
         at = parent(at)) {
        found.insert(found.begin(), at);
    }
    return found;
}

} // namespace folders
