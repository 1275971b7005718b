// The journal: the one record of what setup made of an install, kept in the
// install's folder. Setup and its uninstaller keep these invariants, which
// the tests check by name:
//
//  1. Recorded first. Nothing changes before the journal lists it: every
//     folder, file, registry key and value, and Path entry that setup makes
//     is in the journal before it is made. The one exception is the Settings
//     > Apps entry's key with InstallLocation and InstallId, written before
//     the journal exists to name where it will be: an entry whose folder
//     holds no journal of its id is out of date, and setup removes that key
//     and nothing else, but for the keys above it that are then empty.
//  2. Whole or not at all. The journal is written under a temporary name,
//     flushed to the disk and moved over the old one with write-through: a
//     stop leaves the old journal or the new one, never a part.
//  3. Made by setup. A folder counts as setup's only once the journal says
//     that setup created it. The install's folder comes into being with the
//     journal in it: made under a temporary name, then renamed whole.
//  4. Only what it lists. Nothing is removed that the journal does not
//     list, and a file only while it holds the digest that setup wrote: one
//     that the user has changed stays.
//  5. Path first, and only its own. The uninstall takes setup's Path entry
//     out before anything else. Each write of Path is recorded with the
//     digests of the value before and after it, so that a rerun tells its
//     own write from another program's, and never removes an entry that
//     setup did not add.
//  6. Proof last. The uninstall removes in reverse order what the journal
//     lists; the journal, the install's folder and the entry's
//     InstallLocation and InstallId go last, in that order.
//  7. Temporary files are setup's. A file that setup writes takes its place
//     whole, from a temporary name beside it; such a file never makes a
//     folder the user's, and goes with the step that made it.
//  8. Every step runs again. Setup run again after a stop at any moment
//     finishes the install; the uninstall run again, or setup and then the
//     uninstall, finishes removing it.
//  9. Nothing names what is not there. The entry's commands are written
//     after the uninstaller they name, and go before it; it shows in
//     Settings > Apps only once the install is whole.
#pragma once

#include "machine.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace journal
{

inline constexpr std::wstring_view file_name = L"install.journal";

// What setup made, each kind with what it takes to undo it.
enum class Kind {
    key,     // name: a registry key setup created, below HKEY_CURRENT_USER
    value,   // name: a value setup wrote in the Settings > Apps entry
    created, // name: a folder setup created, as a full path
    file,    // name: a file setup wrote, below the install's folder;
             // detail: the SHA-256 of what it wrote
    path,    // name: the entry setup added to Path; detail: how it added it
};

struct Record {
    Kind kind;
    std::wstring name;
    std::wstring detail;
};

// A write of Path that may or may not have happened: the digests of the
// value before it and after it.
struct Pending {
    bool adding = true; // or taking setup's entry out
    std::wstring before;
    std::wstring after;
};

struct Journal {
    std::wstring id;
    std::wstring folder;
    // The version whose install was last made whole, or "".
    std::wstring version;
    std::vector<Record> records;
    std::optional<Pending> pending;
};

// The journal as its file holds it: a heading, the format, a line a fact,
// and a last line "end", so that a journal cut short at any byte is not one.
std::string text(std::wstring_view app, const Journal &journal);

// The journal that `text` holds, or why it is not a journal of `app`: read
// strictly, as input that anyone who can write the folder may have
// changed. Line ends of "\r\n" and a byte-order mark, as an editor may
// leave them, read as the journal they were.
struct Parsed {
    std::optional<Journal> journal;
    std::wstring problem;
};
Parsed parse(std::wstring_view app, std::string_view bytes);

// Writes the journal into `folder` whole; returns the problem, or "".
std::wstring write(machine::Machine &machine, std::wstring_view app,
                   const std::wstring &folder, const Journal &journal);

// The journal in `folder`: none when the folder holds no journal file (or
// is not there), else the journal, or why it cannot be read. A file that
// is there but cannot be read is never taken for no journal.
struct Found {
    bool exists = false;
    std::optional<Journal> journal;
    std::wstring problem;
};
Found read(machine::Machine &machine, std::wstring_view app,
           const std::wstring &folder);

} // namespace journal
