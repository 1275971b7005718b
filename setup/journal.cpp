#include "journal.hpp"

#include "machine.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace journal
{
namespace
{

// The format that this setup writes. A journal of another format is not
// read: a newer setup may mean by its lines what this one does not know.
constexpr std::wstring_view format = L"2";

// A line of the file: a word, then its fields, each after a tab.
constexpr std::array<std::pair<Kind, std::wstring_view>, 5> kinds = {{
    {Kind::key, L"key"},
    {Kind::value, L"value"},
    {Kind::created, L"created"},
    {Kind::file, L"file"},
    {Kind::path, L"path"},
}};

std::wstring heading(std::wstring_view app)
{
    return std::wstring(app) + L" install journal";
}

std::vector<std::wstring_view> fields(std::wstring_view line)
{
    std::vector<std::wstring_view> found;
    for (std::size_t begin = 0;;) {
        const std::size_t end = line.find(L'\t', begin);
        found.push_back(line.substr(begin, end - begin));
        if (end == std::wstring_view::npos) {
            return found;
        }
        begin = end + 1;
    }
}

} // namespace

std::string text(std::wstring_view app, const Journal &journal)
{
    std::wstring lines = heading(app) + L"\n";
    // A word and its fields, each after a tab.
    const auto line = [&lines](std::initializer_list<std::wstring_view> words) {
        std::wstring_view separator;
        for (const std::wstring_view word : words) {
            if (!word.empty()) {
                lines += std::wstring(separator) + std::wstring(word);
                separator = L"\t";
            }
        }
        lines += L"\n";
    };
    line({L"format", format});
    line({L"id", journal.id});
    line({L"folder", journal.folder});
    if (!journal.version.empty()) {
        line({L"version", journal.version});
    }
    for (const Record &record : journal.records) {
        for (const auto &[kind, word] : kinds) {
            if (kind == record.kind) {
                line({word, record.name, record.detail});
            }
        }
    }
    if (journal.pending) {
        line({journal.pending->adding ? L"adding" : L"removing",
              journal.pending->before, journal.pending->after});
    }
    line({L"end"});
    return text::utf8(lines);
}

namespace
{

// Whether a field holds a character that no name or digest has.
bool has_control(std::wstring_view field)
{
    return std::any_of(field.begin(), field.end(),
                       [](wchar_t c) { return c < L' ' || c == 0x7f; });
}

// Whether `digest` is 64 lower-case hexadecimal digits.
bool is_digest(std::wstring_view digest)
{
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
           });
}

// Whether each field of a line is there, and none holds a control
// character.
bool well_formed(const std::vector<std::wstring_view> &line, std::size_t wanted)
{
    return line.size() == wanted &&
           std::none_of(line.begin(), line.end(), [](auto field) {
               return field.empty() || has_control(field);
           });
}

// Takes a line of a record into the journal; false if it is not one. A
// file has its digest; a Path entry, how it was added; the rest, a name
// alone.
bool take_record(Journal &journal, const std::vector<std::wstring_view> &line)
{
    const auto *found =
        std::find_if(kinds.begin(), kinds.end(), [&line](const auto &kind) {
            return kind.second == line[0];
        });
    if (found == kinds.end()) {
        return false;
    }
    const Kind kind = found->first;
    const bool good = kind == Kind::file
                          ? well_formed(line, 3) && is_digest(line[2])
                      : kind == Kind::path ? well_formed(line, 3)
                                           : well_formed(line, 2);
    if (good) {
        journal.records.push_back(
            {kind, std::wstring(line[1]),
             line.size() > 2 ? std::wstring(line[2]) : L""});
    }
    return good;
}

// Takes one line into the journal; returns why it is not a line of one.
std::wstring take(Journal &journal, const std::vector<std::wstring_view> &line)
{
    const std::wstring_view word = line[0];
    const auto count = [&line](std::size_t wanted) {
        return well_formed(line, wanted);
    };
    const auto once = [&](std::wstring &field) {
        if (!count(2) || !field.empty()) {
            return false;
        }
        field = line[1];
        return true;
    };
    bool good = false;
    if (word == L"id") {
        good = once(journal.id);
    } else if (word == L"folder") {
        good = once(journal.folder);
    } else if (word == L"version") {
        good = once(journal.version);
    } else if (word == L"adding" || word == L"removing") {
        good = count(3) && !journal.pending && is_digest(line[1]) &&
               is_digest(line[2]);
        if (good) {
            journal.pending = Pending{word == L"adding", std::wstring(line[1]),
                                      std::wstring(line[2])};
        }
    } else {
        good = take_record(journal, line);
    }
    return good ? L"" : L"the line \"" + std::wstring(word) + L"\" is not one";
}

} // namespace

Parsed parse(std::wstring_view app, std::string_view bytes)
{
    constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";
    if (bytes.substr(0, byte_order_mark.size()) == byte_order_mark) {
        bytes.remove_prefix(byte_order_mark.size());
    }
    if (!text::is_utf8(bytes)) {
        return {std::nullopt, L"it is not UTF-8 text"};
    }
    std::wstring lines = text::from_utf8(bytes);
    // "\r\n" as "\n"; a "\r" anywhere else is refused with its line.
    for (std::size_t at = 0;
         (at = lines.find(L"\r\n", at)) != std::wstring::npos;) {
        lines.erase(at, 1);
    }
    std::vector<std::wstring_view> all;
    for (std::size_t begin = 0; begin < lines.size();) {
        const std::size_t end = lines.find(L'\n', begin);
        if (end == std::wstring::npos) {
            return {std::nullopt, L"it is cut short"};
        }
        all.push_back(std::wstring_view(lines).substr(begin, end - begin));
        begin = end + 1;
    }
    if (all.empty() || all.front() != heading(app)) {
        return {std::nullopt, L"it is not a journal of " + std::wstring(app)};
    }
    // A journal of the first format has neither its format nor its end.
    const bool first_format =
        all.size() < 2 || all[1].substr(0, 7) != L"format\t";
    std::size_t begin = 1;
    std::size_t end = all.size();
    if (!first_format) {
        if (all[1] != L"format\t" + std::wstring(format)) {
            return {std::nullopt, L"it is of another format (" +
                                      std::wstring(all[1].substr(7)) +
                                      L"), from another version of setup"};
        }
        if (all.back() != L"end") {
            return {std::nullopt, L"it is cut short"};
        }
        begin = 2;
        end = all.size() - 1;
    }
    Journal journal;
    for (std::size_t at = begin; at < end; ++at) {
        if (std::wstring problem = take(journal, fields(all[at]));
            !problem.empty()) {
            return {std::nullopt, problem};
        }
    }
    if (journal.id.empty() || journal.folder.empty()) {
        return {std::nullopt, L"it names no install"};
    }
    return {std::move(journal), {}};
}

std::wstring write(machine::Machine &machine, std::wstring_view app,
                   const std::wstring &folder, const Journal &journal)
{
    return machine.write_whole(folder + L"\\" + std::wstring(file_name),
                               text(app, journal));
}

Found read(machine::Machine &machine, std::wstring_view app,
           const std::wstring &folder)
{
    const std::wstring path = folder + L"\\" + std::wstring(file_name);
    std::string bytes;
    const machine::Error failed = machine.read_file(path, bytes);
    if (machine::is_absent(failed)) {
        return {};
    }
    if (failed != machine::error::none) {
        return {true, std::nullopt, machine.cannot(path, L"read", failed)};
    }
    Parsed parsed = parse(app, bytes);
    if (!parsed.journal) {
        return {true, std::nullopt,
                path + L" cannot be read as a journal: " + parsed.problem};
    }
    return {true, std::move(parsed.journal), {}};
}

} // namespace journal
