// What the setup program and its uninstaller do to the user's Path, and the
// folder that a /D= on the setup's command line asks for.
//
// A Path value is read as Windows reads it: up to its first NUL. Setup adds
// its folder there and keeps every other byte of the value, whatever stands
// after that NUL included, so that taking the folder out again gives back
// the value as it was.
#pragma once

#include <windows.h>

#include <cstddef>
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
// `value` says how, as above. With `change` false, it only says how it
// would, so that the caller can record that first.
Result add(HKEY key, std::wstring_view folder, bool change = true);

// What add() would do, changing nothing.
Result plan(HKEY key, std::wstring_view folder);

// Takes `folder` out of the Path value under `key`, as add() said it put it
// there, and nothing else. Returns the problem, or "".
std::wstring remove(HKEY key, std::wstring_view folder, std::wstring_view how);

// What setup's command line asks for: to be silent (/S, anywhere on the
// line), and the folder of a /D=, as a full path, or "" without one.
struct Request {
    std::wstring problem;
    std::wstring folder;
    bool silent = false;
};

// Reads `command_line` as NSIS would wish to: /D= unquoted and last, as NSIS
// takes it, but also quoted, in lower case, with forward slashes, and before
// other options, none of which it takes in. Two /D= are a problem, and so
// is a folder that folder_problem() refuses; a folder is never cut short.
Request read_command_line(std::wstring_view command_line,
                          std::size_t longest_file);

// Why setup cannot install into `folder`, or "": it must be a full path on
// a drive of this computer that exists, not the drive's root, with no
// device name (CON, NUL, COM1 and the like) and no name that ends in a dot
// or a blank, no file where a folder must be, and short enough that every
// file setup writes there, `longest_file` characters below it, has a path
// that Windows can open where long paths are not turned on.
std::wstring folder_problem(std::wstring_view folder, std::size_t longest_file);

// The highest folder that setup creates to install into the full path
// `folder`: the highest of those that do not stand yet, or "" if `folder`
// does. A folder that an earlier setup recorded as created, `created_before`,
// and that still stands at or above `folder` counts as well: a setup or an
// uninstall stopped half way left it.
std::wstring created_folder(std::wstring_view folder,
                            std::wstring_view created_before);

} // namespace path_edit
