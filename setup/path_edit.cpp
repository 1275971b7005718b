#include "path_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>

namespace path_edit
{
namespace
{

constexpr wchar_t separator = L';';

// A registry value as stored: every UTF-16 unit of it, NULs included.
struct Stored {
    bool exists = false;
    DWORD type = REG_EXPAND_SZ;
    std::wstring data;
};

// What Windows reads of a string value: what stands before its first NUL.
std::wstring_view readable(std::wstring_view data)
{
    return data.substr(0, data.find(L'\0'));
}

std::wstring not_text(DWORD type)
{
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
        LONG status =
            RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            stored = Stored{};
            return {};
        }
        if (status != ERROR_SUCCESS) {
            return L"your Path cannot be read: " + describe(status);
        }
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0) {
            return not_text(type);
        }

        stored.exists = true;
        stored.type = type;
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
        stored.data.resize(size / 2);
        return {};
    }
}

std::wstring write(HKEY key, const Stored &stored)
{
    const LONG status = RegSetValueExW(
        key, L"Path", 0, stored.type,
        reinterpret_cast<const BYTE *>(stored.data.data()),
        static_cast<DWORD>(stored.data.size() * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return L"your Path cannot be written: " + describe(status);
    }
    return {};
}

std::wstring_view without_final_backslash(std::wstring_view folder)
{
    if (!folder.empty() && folder.back() == L'\\') {
        folder.remove_suffix(1);
    }
    return folder;
}

// Whether a Path entry names `folder`: in any case, with or without a
// final backslash.
bool names(std::wstring_view entry, std::wstring_view folder)
{
    entry = without_final_backslash(entry);
    folder = without_final_backslash(folder);
    return CompareStringOrdinal(entry.data(), static_cast<int>(entry.size()),
                                folder.data(), static_cast<int>(folder.size()),
                                TRUE) == CSTR_EQUAL;
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Where `folder` stands among the entries of `text`, if it does.
std::optional<Span> find(std::wstring_view text, std::wstring_view folder)
{
    for (std::size_t begin = 0;;) {
        const std::size_t end =
            std::min(text.find(separator, begin), text.size());
        if (names(text.substr(begin, end - begin), folder)) {
            return Span{begin, end};
        }
        if (end == text.size()) {
            return std::nullopt;
        }
        begin = end + 1;
    }
}

// Why `folder` cannot stand in a Path value of this type, or "".
std::wstring cannot_stand(std::wstring_view folder, DWORD type)
{
    const std::wstring named = L"the folder " + std::wstring(folder);
    if (folder.find(separator) != std::wstring_view::npos) {
        return named + L" has a \";\" in its name, and \";\" separates the "
                       L"folders on Path";
    }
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

// The text of the first /D= on `command_line`, as NSIS reads the line:
// past the program's own name, quoted or not, each argument ends at a
// blank or, if quoted, at its closing quote; but NSIS takes an unquoted /D=
// to the end of the line, blanks and all.
std::optional<std::wstring_view> d_option(std::wstring_view command_line)
{
    std::size_t at = 0;
    if (!command_line.empty() && command_line[0] == L'"') {
        at = std::min(command_line.find(L'"', 1), command_line.size() - 1) + 1;
    }
    while (at < command_line.size() && !is_blank(command_line[at])) {
        ++at;
    }
    while (at < command_line.size()) {
        if (is_blank(command_line[at])) {
            ++at;
            continue;
        }
        const bool quoted = command_line[at] == L'"';
        const std::size_t start = at + (quoted ? 1 : 0);
        const std::wstring_view option = command_line.substr(start, 3);
        const bool found = option.size() == 3 && option[0] == L'/' &&
                           std::towupper(option[1]) == L'D' &&
                           option[2] == L'=';
        std::size_t end =
            quoted ? command_line.find(L'"', start) : std::wstring_view::npos;
        if (!found && !quoted) {
            end = command_line.find_first_of(L" \t", start);
        }
        end = std::min(end, command_line.size());
        if (found) {
            return command_line.substr(start + 3, end - start - 3);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// `folder` as Windows resolves it: forward slashes, "." and "..", with no
// final backslash but a drive root's.
Result full_path(const std::wstring &folder)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()),
                             full.data(), nullptr);
        if (length == 0) {
            return {L"/D=" + folder + L" is not a folder: " +
                        describe(static_cast<LONG>(GetLastError())),
                    {}};
        }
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

} // namespace

std::wstring describe(LONG error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0,
        reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring said(text, length);
    LocalFree(text);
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
    return cannot_stand(folder, stored.type);
}

Result add(HKEY key, std::wstring_view folder)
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
    if (find(text, folder)) {
        return {{}, std::wstring(present)};
    }

    std::wstring_view how = appended;
    std::wstring entry(folder);
    if (!stored.exists) {
        how = created;
        entry.push_back(L'\0');
    } else if (!text.empty() && text.back() != separator) {
        how = appended_with_separator;
        entry.insert(entry.begin(), separator);
    }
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
    const std::optional<Span> found =
        stored.exists ? find(text, folder) : std::nullopt;
    // The user has taken it out already.
    if (!found) {
        return {};
    }

    // The entry goes with the separator after it; the last entry goes with
    // the one before it, unless that was there before setup came.
    Span span = *found;
    if (span.end < text.size()) {
        span.end += 1;
    } else if (span.begin > 0 && how != appended) {
        span.begin -= 1;
    }
    stored.data.erase(span.begin, span.end - span.begin);

    if (how == created && readable(stored.data).empty()) {
        const LONG status = RegDeleteValueW(key, L"Path");
        if (status != ERROR_SUCCESS) {
            return L"your Path cannot be written: " + describe(status);
        }
        return {};
    }
    return write(key, stored);
}

Result requested_folder(std::wstring_view command_line)
{
    const std::optional<std::wstring_view> asked = d_option(command_line);
    if (!asked) {
        return {};
    }
    std::wstring_view folder = *asked;
    while (!folder.empty() && is_blank(folder.back())) {
        folder.remove_suffix(1);
    }
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
        folder = folder.substr(1, folder.size() - 2);
    }
    if (!is_full_path(folder)) {
        return {L"/D= needs a full path, such as /D=C:\\Tools\\console_basics, "
                L"not \"" +
                    std::wstring(folder) + L"\"",
                {}};
    }
    return full_path(std::wstring(folder));
}

} // namespace path_edit
