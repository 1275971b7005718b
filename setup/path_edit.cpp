/*
 * Reads, plans and writes the user's Path registry value through the Win32 registry calls, and
 * checks the install folder that /D= names on the command line. The value is held as Stored, every
 * UTF-16 unit including NULs, so anything after the first NUL is kept when an entry is added or
 * removed. Entries are compared after spelled_out() reads them as Windows would. add() and plan()
 * share one routine that reports how the entry goes in, and remove() takes that same word to undo
 * it. read_command_line() splits the arguments, takes /S and one /D=, and passes the folder to
 * folder_problem() and full_path().
 */
#include "path_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace path_edit
{
namespace
{

constexpr wchar_t separator = L';';

// A registry value as stored: every UTF-16 unit of it, NULs included.
struct Stored {
    bool exists = false;
    // The type a Path gets when read() finds none and add() creates it; cannot_stand() then treats
    // it as expandable and refuses a % in the folder.
    DWORD type = REG_EXPAND_SZ;
    std::wstring data;
};

// What Windows reads of a string value: what stands before its first NUL.
std::wstring_view readable(std::wstring_view data)
{
    // With no NUL, find gives npos and the whole data is readable.
    return data.substr(0, data.find(L'\0'));
}

std::wstring not_text(DWORD type)
{
    // Only reached for types other than REG_SZ and REG_EXPAND_SZ; every type not named here gets
    // the binary wording.
    switch (type) {
    case REG_DWORD:
    case REG_QWORD:
        return L"your Path holds a number, not text";
    case REG_MULTI_SZ:
        return L"your Path holds a list of texts, not one text";
    default:
        return L"your Path holds binary data, not text";
    }
}

// Reads the Path value under `key` into `stored`; returns the problem.
std::wstring read(HKEY key, Stored &stored)
{
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        // The first call passes no buffer and asks only for the type and the size in bytes.
        LONG status =
            RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size);
        // A missing Path is no problem: `stored` becomes an absent value of type REG_EXPAND_SZ.
        if (status == ERROR_FILE_NOT_FOUND) {
            stored = Stored{};
            return {};
        }
        if (status != ERROR_SUCCESS) {
            return L"your Path cannot be read: " + describe(status);
        }
        // An odd byte count cannot be whole UTF-16 units, so it is refused as not text.
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0) {
            return not_text(type);
        }

        stored.exists = true;
        stored.type = type;
        // `size` counts bytes: 10 bytes become 5 wide units.
        stored.data.assign(size / 2, L'\0');
        status = RegQueryValueExW(key, L"Path", nullptr, &type,
                                  reinterpret_cast<BYTE *>(stored.data.data()),
                                  &size);
        // Another program may change it in between: then read it again.
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return L"your Path cannot be read: " + describe(status);
        }
        // The second call may report fewer bytes than the first; the data is cut to what was read.
        stored.data.resize(size / 2);
        return {};
    }
}

std::wstring write(HKEY key, const Stored &stored)
{
    // Writes every unit, including any after the first NUL, with the type that was read, so the
    // value keeps its kind.
    const LONG status = RegSetValueExW(
        key, L"Path", 0, stored.type,
        reinterpret_cast<const BYTE *>(stored.data.data()),
        static_cast<DWORD>(stored.data.size() * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return L"your Path cannot be written: " + describe(status);
    }
    return {};
}

// A Path entry or a folder as Windows reads it: variables expanded, quotes
// and blanks around it taken away, "/" as "\\", and no final "\\" or "\\.".
std::wstring spelled_out(std::wstring_view text)
{
    // Only text with a % is expanded; the first call returns the size needed, its final NUL
    // included.
    std::wstring expanded(text);
    if (expanded.find(L'%') != std::wstring::npos) {
        const std::wstring given(text);
        const DWORD size = ExpandEnvironmentStringsW(given.c_str(), nullptr, 0);
        expanded.assign(size, L'\0');
        // If expansion fails, or its size changes between the two calls, the text stays as given
        // rather than half expanded.
        if (size == 0 || ExpandEnvironmentStringsW(
                             given.c_str(), expanded.data(), size) != size) {
            expanded = given;
        } else {
            // Drops the NUL that the returned size counts.
            expanded.pop_back();
        }
    }
    std::wstring_view plain = expanded;
    const auto trim = [&plain] {
        while (!plain.empty() &&
               (plain.front() == L' ' || plain.front() == L'\t')) {
            plain.remove_prefix(1);
        }
        while (!plain.empty() &&
               (plain.back() == L' ' || plain.back() == L'\t')) {
            plain.remove_suffix(1);
        }
    };
    trim();
    // Quotes come off only as a pair around the whole entry, and blanks inside them go too.
    if (plain.size() >= 2 && plain.front() == L'"' && plain.back() == L'"') {
        plain = plain.substr(1, plain.size() - 2);
        trim();
    }
    std::wstring spelled(plain);
    std::replace(spelled.begin(), spelled.end(), L'/', L'\\');
    for (;;) {
        if (spelled.size() > 3 && spelled.back() == L'\\') {
            spelled.pop_back();
        } else if (spelled.size() > 4 &&
                   spelled.compare(spelled.size() - 2, 2, L"\\.") == 0) {
            spelled.resize(spelled.size() - 2);
        } else {
            return spelled;
        }
    }
}

// Whether a Path entry names `folder`, as Windows reads both, in any case.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): either order will do
bool names(std::wstring_view entry, std::wstring_view folder)
{
    const std::wstring one = spelled_out(entry);
    const std::wstring other = spelled_out(folder);
    // An entry that spells out empty, such as nothing between two separators, names no folder.
    return !one.empty() &&
           CompareStringOrdinal(one.data(), static_cast<int>(one.size()),
                                other.data(), static_cast<int>(other.size()),
                                TRUE) == CSTR_EQUAL;
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Where `folder` stands among the entries of `text`, if it does: its first
// entry, or its last.
std::optional<Span> find(std::wstring_view text, std::wstring_view folder,
                         bool last = false)
{
    std::optional<Span> found;
    for (std::size_t begin = 0;;) {
        // With no separator left, npos is clamped to the text's size, so the last entry runs to
        // the end.
        const std::size_t end =
            std::min(text.find(separator, begin), text.size());
        if (names(text.substr(begin, end - begin), folder)) {
            found = Span{begin, end};
            // With `last` set, each later match replaces the earlier one: in A;B;A the span of the
            // second A is returned.
            if (!last) {
                return found;
            }
        }
        if (end == text.size()) {
            return found;
        }
        // An empty text still yields one empty entry, which names() rejects, so nothing is found.
        begin = end + 1;
    }
}

// Why `folder` cannot stand in a Path value of this type, or "".
std::wstring cannot_stand(std::wstring_view folder, DWORD type)
{
    const std::wstring named = L"the folder " + std::wstring(folder);
    // A ";" would split the folder into two entries.
    if (folder.find(separator) != std::wstring_view::npos) {
        return named + L" has a \";\" in its name, and \";\" separates the "
                       L"folders on Path";
    }
    // Only an expandable value reads % as a variable; a REG_SZ Path takes it as it stands.
    if (type == REG_EXPAND_SZ && folder.find(L'%') != std::wstring_view::npos) {
        return named + L" has a \"%\" in its name, which Windows would read "
                       L"on Path as part of a variable";
    }
    return {};
}

bool is_blank(wchar_t character)
{
    return character == L' ' || character == L'\t';
}

bool is_full_path(std::wstring_view folder)
{
    const auto is_slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (folder.size() >= 3 && (std::iswalpha(folder[0]) != 0) &&
        folder[1] == L':' && is_slash(folder[2])) {
        return true;
    }
    // \\server\share
    return folder.size() >= 3 && is_slash(folder[0]) && is_slash(folder[1]) &&
           !is_slash(folder[2]);
}

// Whether `text` begins with `start`, in any case.
bool begins_with(std::wstring_view text, std::wstring_view start)
{
    // Compares only the first start.size() units, ignoring case: "/d=C:\X" begins with "/D=".
    return text.size() >= start.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(start.size()),
                                start.data(), static_cast<int>(start.size()),
                                TRUE) == CSTR_EQUAL;
}

// Where an unquoted /D= at `at` ends: before the blanks in front of the
// next option (a "/" and a letter), or at the end of the line.
std::size_t end_of_folder(std::wstring_view command_line, std::size_t at)
{
    while (at < command_line.size()) {
        // Blanks stay in the folder unless the next non-blank is "/" and a letter: in /D=C:\My
        // Tools /S the folder ends at the blank before /S.
        const std::size_t blank = command_line.find_first_of(L" \t", at);
        if (blank == std::wstring_view::npos) {
            return command_line.size();
        }
        std::size_t next = blank;
        while (next < command_line.size() && is_blank(command_line[next])) {
            ++next;
        }
        if (next + 1 < command_line.size() && command_line[next] == L'/' &&
            std::iswalpha(command_line[next + 1]) != 0) {
            return blank;
        }
        at = next;
    }
    return command_line.size();
}

// The arguments of `command_line` after the program's own name: each ends
// at a blank or, if quoted, at its closing quote, and its quotes are not
// part of it; but an unquoted /D= goes on, blanks and all, up to the next
// option (a blank, "/" and a letter) or the end of the line.
std::vector<std::wstring_view> arguments(std::wstring_view command_line)
{
    std::size_t at = 0;
    if (!command_line.empty() && command_line[0] == L'"') {
        // A quoted program name ends after its closing quote, or at the end of the line when there
        // is none; anything unquoted up to the next blank still belongs to it.
        at = std::min(command_line.find(L'"', 1), command_line.size() - 1) + 1;
    }
    while (at < command_line.size() && !is_blank(command_line[at])) {
        ++at;
    }
    std::vector<std::wstring_view> found;
    while (at < command_line.size()) {
        if (is_blank(command_line[at])) {
            ++at;
            continue;
        }
        std::size_t end = 0;
        std::size_t start = at;
        // Without a closing quote the argument runs to the end, and `at` lands past the end, which
        // ends the loop.
        if (command_line[at] == L'"') {
            start = at + 1;
            end = std::min(command_line.find(L'"', start), command_line.size());
            at = end + 1;
        } else if (begins_with(command_line.substr(at), L"/D=")) {
            end = end_of_folder(command_line, at);
            at = end;
        } else {
            end = std::min(command_line.find_first_of(L" \t", at),
                           command_line.size());
            at = end;
        }
        found.push_back(command_line.substr(start, end - start));
    }
    return found;
}

bool is_device_name(std::wstring_view name)
{
    // What comes before an extension, and any blanks before that.
    name = name.substr(0, name.find(L'.'));
    // Blanks before the dot are dropped too, so "CON .txt" counts as CON.
    while (!name.empty() && name.back() == L' ') {
        name.remove_suffix(1);
    }
    // Case is ignored, and the name must match whole: CONSOLE is no device.
    for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (begins_with(name, device) && name.size() == device.size()) {
            return true;
        }
    }
    // COM1 to COM9 and LPT1 to LPT9; COM0 and COM10 are not taken as devices here.
    return name.size() == 4 &&
           (begins_with(name, L"COM") || begins_with(name, L"LPT")) &&
           name[3] >= L'1' && name[3] <= L'9';
}

// `folder` as Windows resolves it: forward slashes, "." and "..", with no
// final backslash but a drive root's.
Result full_path(const std::wstring &folder)
{
    // Starts at MAX_PATH units; when the path does not fit, GetFullPathNameW returns the size it
    // needs, NUL included, the buffer grows to it and the call is made again.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()),
                             full.data(), nullptr);
        if (length == 0) {
            return {L"the folder " + folder + L" cannot be named: " +
                        describe(static_cast<LONG>(GetLastError())),
                    {}};
        }
        // A length below the buffer size is the path's length without its NUL, so the resize trims
        // the buffer to it.
        const bool fits = length < full.size();
        full.resize(length);
        if (fits) {
            break;
        }
    }
    if (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    return {{}, full};
}

// Why a folder cannot have this name, or "".
std::wstring name_problem(std::wstring_view name)
{
    // Empty names, from doubled slashes, and "." and ".." pass here; full_path() resolves them
    // later.
    if (name.empty() || name == L"." || name == L"..") {
        return {};
    }
    const std::wstring quoted = L"\"" + std::wstring(name) + L"\"";
    // Control characters below a blank are refused as well as the listed ones.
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

// Why setup cannot install into the full path `folder`, or "": said of the
// folder, after its name.
std::wstring place_problem(const std::wstring &folder, std::size_t longest_file)
{
    // `folder` is a full path on a drive, so its first three units are the root, such as C:\.
    const std::wstring root = folder.substr(0, 3);
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) {
        return L" is on " + folder.substr(0, 2) +
               L", which is no drive of this computer";
    }
    if (folder.size() <= 3) {
        return L" is the root of a drive: choose a folder on it";
    }
    // MAX_PATH counts the NUL at the end.
    const std::size_t longest = folder.size() + 1 + longest_file;
    // The folder, one backslash and the longest file, against MAX_PATH (260), which counts the
    // NUL: a 250-unit folder and a 10-unit file make 261 and are refused.
    if (longest >= MAX_PATH) {
        return L" is too long: setup's files there would have paths of " +
               std::to_wstring(longest) + L" characters, and Windows opens " +
               std::to_wstring(MAX_PATH - 1) + L" at most";
    }
    // Checks each level from the folder up to just below the root: rfind finds the last backslash,
    // and max keeps at least C:\, which ends the loop.
    for (std::wstring at = folder; at.size() > 3;
         at.resize(std::max<std::size_t>(at.rfind(L'\\'), 3))) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return L": " + at + L" is a file, where setup needs a folder";
        }
    }
    return {};
}

bool is_folder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder that holds `path`, down to the drive's root.
std::wstring parent(const std::wstring &path)
{
    const std::size_t last = path.rfind(L'\\');
    return last == std::wstring::npos || last < 3 ? path.substr(0, 3)
                                                  : path.substr(0, last);
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): two folders in turn
std::wstring created_folder(std::wstring_view folder,
                            std::wstring_view created_before)
{
    // Climbs while each level is missing, so `highest` ends as the topmost missing folder: with
    // C:\A there and C:\A\B\C asked, it is C:\A\B; it is empty when `folder` exists.
    std::wstring highest;
    for (std::wstring at(folder); at.size() > 3 && !is_folder(at);
         at = parent(at)) {
        highest = at;
    }
    const std::wstring before(created_before);
    // A folder from `created_before` wins only while it exists and is `folder` or one of its
    // ancestors, in any case.
    if (before.size() > 3 && is_folder(before)) {
        for (std::wstring at(folder); at.size() > 3; at = parent(at)) {
            if (CompareStringOrdinal(
                    at.data(), static_cast<int>(at.size()), before.data(),
                    static_cast<int>(before.size()), TRUE) == CSTR_EQUAL) {
                return before;
            }
        }
    }
    return highest;
}

std::wstring describe(LONG error)
{
    wchar_t *text = nullptr;
    // On failure the length is 0, which leads to the numbered wording below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0,
        reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring said(text, length);
    LocalFree(text);
    // Trailing line breaks and full stops go, so callers can add their own stop.
    while (!said.empty() &&
           ((std::iswspace(said.back()) != 0) || said.back() == L'.')) {
        said.pop_back();
    }
    return said.empty() ? L"Windows error " + std::to_wstring(error) : said;
}

std::wstring check(HKEY key, std::wstring_view folder)
{
    Stored stored;
    if (std::wstring problem = read(key, stored); !problem.empty()) {
        return problem;
    }
    // Checks only that the folder can stand in a value of this type, not whether it is there
    // already.
    return cannot_stand(folder, stored.type);
}

Result plan(HKEY key, std::wstring_view folder)
{
    // The same reading and checks as add(), with nothing written: the answer tells how the entry
    // would go in.
    return add(key, folder, false);
}

Result add(HKEY key, std::wstring_view folder, bool change)
{
    Stored stored;
    if (std::wstring problem = read(key, stored); !problem.empty()) {
        return {problem, {}};
    }
    if (std::wstring problem = cannot_stand(folder, stored.type);
        !problem.empty()) {
        return {problem, {}};
    }

    const std::wstring_view text = readable(stored.data);
    // A folder already named, in any spelling Windows reads as the same, means no change.
    if (find(text, folder)) {
        return {{}, std::wstring(present)};
    }

    std::wstring_view how = appended;
    std::wstring entry(folder);
    // A missing Path is made of the folder and a NUL; a Path not ending in ";" gets one before the
    // folder, so A;B with C:\X becomes A;B;C:\X; otherwise the folder is appended as it is.
    if (!stored.exists) {
        how = created;
        entry.push_back(L'\0');
    } else if (!text.empty() && text.back() != separator) {
        how = appended_with_separator;
        entry.insert(entry.begin(), separator);
    }
    if (!change) {
        return {{}, std::wstring(how)};
    }
    // The entry goes right after the readable text, so units after the first NUL stay where they
    // were.
    stored.data.insert(text.size(), entry);
    return {write(key, stored), std::wstring(how)};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a folder and a word
std::wstring remove(HKEY key, std::wstring_view folder, std::wstring_view how)
{
    Stored stored;
    if (std::wstring problem = read(key, stored); !problem.empty()) {
        return problem;
    }
    const std::wstring_view text = readable(stored.data);
    // Setup put its entry at the end: a copy of it that the user put before
    // it is the user's.
    const std::optional<Span> found =
        stored.exists ? find(text, folder, true) : std::nullopt;
    // The user has taken it out already.
    if (!found) {
        // Nothing to take out counts as success: no Path, or no entry naming the folder.
        return {};
    }

    // The entry goes with the separator after it; the last entry goes with
    // the one before it, unless that was there before setup came.
    Span span = *found;
    // The entry takes the separator after it; as the last entry it takes the one before only when
    // setup added that one too: A;B plus ;C:\X gives back A;B, while A;B; plus C:\X gives back
    // A;B;.
    if (span.end < text.size()) {
        span.end += 1;
    } else if (span.begin > 0 && how != appended) {
        span.begin -= 1;
    }
    stored.data.erase(span.begin, span.end - span.begin);

    // A Path that setup created and that now reads empty is deleted, not left as an empty value.
    if (how == created && readable(stored.data).empty()) {
        const LONG status = RegDeleteValueW(key, L"Path");
        if (status != ERROR_SUCCESS) {
            return L"your Path cannot be written: " + describe(status);
        }
        return {};
    }
    return write(key, stored);
}

Request read_command_line(std::wstring_view command_line,
                          std::size_t longest_file)
{
    Request request;
    std::optional<std::wstring_view> asked;
    for (const std::wstring_view argument : arguments(command_line)) {
        // /S must stand alone, in any case; arguments not recognised are ignored.
        if (begins_with(argument, L"/S") && argument.size() == 2) {
            request.silent = true;
        } else if (begins_with(argument, L"/D=")) {
            // A second /D= sets the problem, and the folder is then not examined.
            if (asked) {
                request.problem = L"/D= is given twice: give the folder once";
            }
            asked = argument.substr(3);
        }
    }
    if (!asked || !request.problem.empty()) {
        return request;
    }
    std::wstring_view folder = *asked;
    // Blanks that end_of_folder kept at the end come off, then one pair of quotes, as /D="C:\My
    // Tools" arrives with them.
    while (!folder.empty() && is_blank(folder.back())) {
        folder.remove_suffix(1);
    }
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
        folder = folder.substr(1, folder.size() - 2);
    }
    // A relative folder gets its own message, quoting what was given.
    if (!is_full_path(folder)) {
        request.problem =
            L"/D= needs a full path, such as /D=C:\\Tools\\console_basics, "
            L"not \"" +
            std::wstring(folder) + L"\"";
        return request;
    }
    request.problem = folder_problem(folder, longest_file);
    if (request.problem.empty()) {
        // Only a folder without problems is made full; request.folder stays empty otherwise.
        Result full = full_path(std::wstring(folder));
        request.problem = std::move(full.problem);
        request.folder = std::move(full.value);
    }
    return request;
}

std::wstring folder_problem(std::wstring_view folder, std::size_t longest_file)
{
    const std::wstring named = L"the folder " + std::wstring(folder);
    const auto is_slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (folder.size() >= 4 && is_slash(folder[0]) && is_slash(folder[1]) &&
        (folder[2] == L'?' || folder[2] == L'.') && is_slash(folder[3])) {
        return named + L" is a device path: name it as C:\\... instead";
    }
    if (folder.size() >= 2 && is_slash(folder[0]) && is_slash(folder[1])) {
        return named + L" is on a network share: setup installs on a drive "
                       L"of this computer";
    }
    if (folder.size() < 3 || std::iswalpha(folder[0]) == 0 ||
        folder[1] != L':' || !is_slash(folder[2])) {
        return named +
               L" is not a full path, such as C:\\Tools\\console_basics";
    }
    // Each part between slashes goes through name_problem(): C:\Tools\CON is refused for its last
    // part.
    for (std::size_t begin = 3; begin < folder.size();) {
        std::size_t end = begin;
        while (end < folder.size() && !is_slash(folder[end])) {
            ++end;
        }
        if (std::wstring problem =
                name_problem(folder.substr(begin, end - begin));
            !problem.empty()) {
            return named + L": " + problem;
        }
        begin = end + 1;
    }
    // A problem from full_path() names the folder already.
    const Result full = full_path(std::wstring(folder));
    if (!full.problem.empty()) {
        return full.problem;
    }
    // place_problem() begins its text with a blank or a colon, so it follows `named` directly.
    if (std::wstring problem = place_problem(full.value, longest_file);
        !problem.empty()) {
        return named + problem;
    }
    return {};
}

} // namespace path_edit
