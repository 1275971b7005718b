#include "journal.hpp"

#include "win.hpp"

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
    return win::utf8(lines);
}

namespace
{

// Takes one line into the journal; false if it is not a line of one.
bool take(Journal &journal, const std::vector<std::wstring_view> &line)
{
    if (line.size() < 2 || line.size() > 3) {
        return false;
    }
    const std::wstring_view word = line[0];
    const std::wstring one(line[1]);
    const std::wstring other(line.size() > 2 ? line[2] : L"");
    if (word == L"id") {
        journal.id = one;
    } else if (word == L"folder") {
        journal.folder = one;
    } else if (word == L"version") {
        journal.version = one;
    } else if (word == L"adding" || word == L"removing") {
        journal.pending = Pending{word == L"adding", one, other};
    } else {
        const auto *found =
            std::find_if(kinds.begin(), kinds.end(), [word](const auto &kind) {
                return kind.second == word;
            });
        if (found == kinds.end()) {
            return false;
        }
        journal.records.push_back({found->first, one, other});
    }
    return true;
}

} // namespace

std::optional<Journal> parse(std::wstring_view app, std::string_view text)
{
    const std::wstring lines = win::from_utf8(text);
    const std::wstring first = heading(app) + L"\n";
    if (lines.compare(0, first.size(), first) != 0 || lines.back() != L'\n') {
        return std::nullopt;
    }
    Journal journal;
    for (std::size_t begin = first.size(); begin < lines.size();) {
        const std::size_t end = lines.find(L'\n', begin);
        if (!take(journal, fields(std::wstring_view(lines).substr(
                               begin, end - begin)))) {
            return std::nullopt;
        }
        begin = end + 1;
    }
    if (journal.id.empty() || journal.folder.empty()) {
        return std::nullopt;
    }
    return journal;
}

std::wstring write(std::wstring_view app, const std::wstring &folder,
                   const Journal &journal)
{
    return win::write_whole(folder + L"\\" + std::wstring(file_name),
                            text(app, journal));
}

std::optional<Journal> read(std::wstring_view app, const std::wstring &folder)
{
    std::string bytes;
    if (!win::read_file(folder + L"\\" + std::wstring(file_name), bytes) ||
        bytes.empty()) {
        return std::nullopt;
    }
    return parse(app, bytes);
}

} // namespace journal
