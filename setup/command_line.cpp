#include "command_line.hpp"

#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>

namespace command_line
{
namespace
{

bool is_blank(wchar_t character)
{
    return character == L' ' || character == L'\t';
}

// Where what starts at `at` ends: at the closing quote of a quoted text, or
// at the first blank.
std::size_t end_of_word(std::wstring_view line, std::size_t at, bool quoted)
{
    const std::size_t end =
        quoted ? line.find(L'"', at) : line.find_first_of(L" \t", at);
    return end == std::wstring_view::npos ? line.size() : end;
}

// Where an unquoted folder at `at` ends: before the blanks in front of the
// next option (a "/" and a letter), or before the blanks that end the line.
std::size_t end_of_folder(std::wstring_view line, std::size_t at)
{
    std::size_t end = at;
    while (at < line.size()) {
        const std::size_t blank = end_of_word(line, at, false);
        end = blank;
        std::size_t next = blank;
        while (next < line.size() && is_blank(line[next])) {
            ++next;
        }
        if (next + 1 < line.size() && line[next] == L'/' &&
            std::iswalpha(static_cast<std::wint_t>(line[next + 1])) != 0) {
            break;
        }
        at = next;
    }
    return end;
}

void take_folder(Request &request, std::wstring_view folder)
{
    if (request.names_folder) {
        request.problem = L"/D= is given twice: give the folder once";
    }
    request.names_folder = true;
    request.folder = folder;
}

} // namespace

Request read(std::wstring_view line)
{
    Request request;
    // The program's own name, quoted or not.
    std::size_t at = 0;
    if (!line.empty() && line[0] == L'"') {
        at = end_of_word(line, 1, true) + 1;
    }
    at = end_of_word(line, std::min(at, line.size()), false);

    while (at < line.size()) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        const bool quoted = line[at] == L'"';
        const std::size_t start = at + (quoted ? 1 : 0);
        if (text::begins_with(line.substr(start), L"/D=")) {
            std::size_t begin = start + 3;
            std::size_t end = 0;
            if (quoted) {
                end = end_of_word(line, begin, true);
            } else if (begin < line.size() && line[begin] == L'"') {
                ++begin;
                end = end_of_word(line, begin, true);
            } else {
                end = end_of_folder(line, begin);
            }
            take_folder(request, line.substr(begin, end - begin));
            at = end + 1;
            continue;
        }
        const std::size_t end = end_of_word(line, start, quoted);
        const std::wstring_view word = line.substr(start, end - start);
        if (!quoted && word.size() == 2 && text::begins_with(word, L"/S")) {
            request.silent = true;
        }
        at = end + 1;
    }
    return request;
}

} // namespace command_line
