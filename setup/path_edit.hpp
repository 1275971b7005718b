// What the setup program and its uninstaller do to the user's Path, and the
// folder that a /D= on the setup's command line asks for.
//
// A Path value is read as Windows reads it: up to its first NUL. Setup adds
// its folder there and keeps every other byte of the value, whatever stands
// after that NUL included, so that taking the folder out again gives back
// the value as it was.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace path_edit
{

// What a call did: `problem` says in a user's words why it could not be
// done, or is empty; `value` is what it found or did.
struct Result {
    std::wstring problem;
    std::wstring value;
};

// How add() put the folder on Path, for remove() to undo exactly that.
inline constexpr std::wstring_view created = L"created";
inline constexpr std::wstring_view appended = L"appended";
inline constexpr std::wstring_view appended_with_separator =
    L"appended with separator";
// The folder was on Path already: nothing was changed.
inline constexpr std::wstring_view present = L"present";

// What Windows says of an error code, in words.
std::wstring describe(LONG error);

// Why `folder` cannot be added to the Path value under `key`, or "".
std::wstring check(HKEY key, std::wstring_view folder);

// Adds `folder` to the Path value under `key` unless it is there already;
// `value` says how, as above.
Result add(HKEY key, std::wstring_view folder);

// Takes `folder` out of the Path value under `key`, as add() said it put it
// there, and nothing else. Returns the problem, or "".
std::wstring remove(HKEY key, std::wstring_view folder, std::wstring_view how);

// The folder that a /D= on `command_line` asks for, as a full path, or ""
// without one. It takes /D= as NSIS does (unquoted, last, the rest of the
// line) and also in the forms NSIS passes over: quoted, in lower case, with
// forward slashes. A folder that is not a full path is a problem.
Result requested_folder(std::wstring_view command_line);

} // namespace path_edit
