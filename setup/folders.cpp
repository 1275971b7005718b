#include "folders.hpp"

#include "win.hpp"

#include <windows.h>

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
    return CompareStringOrdinal(one.data(), static_cast<int>(one.size()),
                                other.data(), static_cast<int>(other.size()),
                                TRUE) == CSTR_EQUAL;
}

// The names that Windows keeps for devices, whatever extension follows.
bool is_device_name(std::wstring_view name)
{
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
    return name.size() == 4 &&
           (equal(name.substr(0, 3), L"COM") ||
            equal(name.substr(0, 3), L"LPT")) &&
           numbers.find(name[3]) != std::wstring_view::npos;
}

// Why a folder cannot have this name, or "".
std::wstring name_problem(std::wstring_view name)
{
    if (name.empty() || name == L"." || name == L"..") {
        return {};
    }
    const std::wstring quoted = L"\"" + std::wstring(name) + L"\"";
    if (name.find_first_of(L"<>:\"|?*") != std::wstring_view::npos ||
        std::any_of(name.begin(), name.end(),
                    [](wchar_t c) { return c < L' '; })) {
        return quoted + L" has a character that Windows allows in no name";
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
    if (typed.size() < 3 || std::iswalpha(typed[0]) == 0 || typed[1] != L':' ||
        !is_slash(typed[2])) {
        return L" is not a full path, such as C:\\Tools\\console_basics";
    }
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

// A path as GetFullPathNameW, GetLongPathNameW and the like write it.
template <typename Call> std::wstring grown(Call call)
{
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) {
            return {};
        }
        const bool fits = length < text.size();
        text.resize(length);
        if (fits) {
            return text;
        }
    }
}

// The long name of `full`: each part that exists as it is stored.
std::wstring long_name(const std::wstring &full)
{
    std::wstring existing = full;
    while (existing.size() > 3 && !win::exists(existing)) {
        existing = parent(existing);
    }
    const std::wstring stored = grown([&existing](wchar_t *text, DWORD size) {
        return GetLongPathNameW(existing.c_str(), text, size);
    });
    if (stored.empty()) {
        return full;
    }
    return stored + full.substr(existing.size());
}

// Why setup cannot install into the full path `folder`, or "": said of the
// folder, after its name.
std::wstring place_problem(const std::wstring &folder, std::size_t longest_file)
{
    if (GetDriveTypeW(folder.substr(0, 3).c_str()) == DRIVE_NO_ROOT_DIR) {
        return L" is on " + folder.substr(0, 2) +
               L", which is no drive of this computer";
    }
    if (folder.size() <= 3) {
        return L" is the root of a drive: choose a folder on it";
    }
    // MAX_PATH counts the NUL at the end.
    const std::size_t longest = folder.size() + 1 + longest_file;
    if (longest >= MAX_PATH) {
        return L" is too long: setup's files there would have paths of " +
               win::number(longest) + L" characters, and Windows opens " +
               win::number(MAX_PATH - 1) + L" at most";
    }
    for (std::wstring at = folder; at.size() > 3; at = parent(at)) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return L": " + at + L" is a file, where setup needs a folder";
        }
        // A link to a folder that is not there.
        const win::Handle opened(CreateFileW(
            at.c_str(), 0,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!opened.valid()) {
            return L": " + at + L" cannot be opened: " + win::last_error();
        }
    }
    return {};
}

} // namespace

Named normalize(std::wstring_view typed, std::size_t longest_file)
{
    const std::wstring named = L"the folder " + std::wstring(typed);
    if (std::wstring problem = spelling_problem(typed); !problem.empty()) {
        return {named + problem, {}};
    }
    const std::wstring given(typed);
    std::wstring full = grown([&given](wchar_t *text, DWORD size) {
        return GetFullPathNameW(given.c_str(), size, text, nullptr);
    });
    if (full.empty()) {
        return {named + L" cannot be named: " + win::last_error(), {}};
    }
    if (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    full = long_name(full);
    if (std::wstring problem = place_problem(full, longest_file);
        !problem.empty()) {
        return {named + problem, {}};
    }
    return {{}, full};
}

bool same(std::wstring_view one, std::wstring_view other)
{
    return equal(one, other);
}

bool holds(std::wstring_view folder, std::wstring_view path)
{
    return path.size() >= folder.size() &&
           equal(path.substr(0, folder.size()), folder) &&
           (path.size() == folder.size() || path[folder.size()] == L'\\');
}

std::wstring parent(std::wstring_view path)
{
    const std::size_t last = path.rfind(L'\\');
    return std::wstring(last == std::wstring_view::npos || last < 3
                            ? path.substr(0, 3)
                            : path.substr(0, last));
}

std::vector<std::wstring> missing(const std::wstring &folder)
{
    std::vector<std::wstring> found;
    for (std::wstring at = folder; at.size() > 3 && !win::exists(at);
         at = parent(at)) {
        found.insert(found.begin(), at);
    }
    return found;
}

} // namespace folders
