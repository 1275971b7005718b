// What setup's command line asks for: to be silent, and a folder.
#pragma once

#include <string>
#include <string_view>

namespace command_line
{

struct Request {
    // A /S of its own, outside quotes, anywhere on the line.
    bool silent = false;
    // Whether a /D= names a folder, and that folder as given, its quotes
    // taken off: the folder rules judge it.
    bool names_folder = false;
    std::wstring folder;
    // Why the line cannot be followed, or "".
    std::wstring problem;
};

// Reads a command line, the program's own name first. NSIS takes /D= only
// unquoted and last; this reads it anywhere, quoted ("/D=C:\My Tools\x"),
// with a quoted folder (/D="C:\My Tools\x"), in lower case, and unquoted
// with blanks, up to the next option (blanks, "/" and a letter). The blanks
// that end an unquoted /D= separate it from what follows; those inside
// quotes are part of the folder's name.
Request read(std::wstring_view line);

} // namespace command_line
