/*
 * Helpers built only on Machine's virtual calls, so any Machine gets them. Registry values are
 * packed into and unpacked from the raw bytes that Value keeps. status() answers the existence and
 * folder checks, list() drives a depth-first walk, and write_file() then move() make a file
 * replace its old copy whole, with cannot() turning a failure into a sentence through describe().
 */
#include "machine.hpp"

#include "text.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace machine
{

Value text_value(std::wstring_view text)
{
    // The NUL is stored with the text, as a REG_SZ ends; with 2-byte wchar_t, L"ab" becomes 6
    // bytes.
    std::wstring ended(text);
    ended.push_back(L'\0');
    return {true, value_type::text,
            std::string(reinterpret_cast<const char *>(ended.data()),
                        ended.size() * sizeof(wchar_t))};
}

Value number_value(std::uint32_t number)
{
    std::string bytes;
    // Least significant byte first: 0x01020304 gives the bytes 04 03 02 01, the layout of a
    // REG_DWORD.
    for (unsigned byte = 0; byte < 4; ++byte) {
        bytes.push_back(static_cast<char>((number >> (8 * byte)) & 0xffU));
    }
    return {true, value_type::number, bytes};
}

std::wstring text_of(const Value &value)
{
    if (!value.exists || (value.type != value_type::text &&
                          value.type != value_type::expandable)) {
        return {};
    }
    // An odd trailing byte is dropped by the division; when no NUL is found, npos keeps the whole
    // text.
    std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
    value.bytes.copy(reinterpret_cast<char *>(text.data()),
                     text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

std::wstring temporary_name(const std::wstring &path) { return path + L".tmp"; }

bool Machine::exists(const std::wstring &path)
{
    return status(path).error == error::none;
}

bool Machine::is_folder(const std::wstring &path)
{
    const Status found = status(path);
    return found.error == error::none && found.folder;
}

std::wstring Machine::file_digest(const std::wstring &path)
{
    std::string bytes;
    return read_file(path, bytes) == error::none ? text::sha256(bytes)
                                                 : std::wstring();
}

Error Machine::walk(const std::wstring &folder, std::vector<Found> &found)
{
    found.clear();
    // One empty name stands for `folder` itself; popping from the back makes the walk depth-first,
    // yet each folder is pushed to `found` before anything inside it.
    std::vector<std::wstring> waiting = {{}};
    while (!waiting.empty()) {
        const std::wstring below = waiting.back();
        waiting.pop_back();
        std::vector<Found> inside;
        if (const Error failed =
                list(below.empty() ? folder : folder + L"\\" + below, inside);
            failed != error::none) {
            // `found` keeps what was gathered before the failure.
            return failed;
        }
        for (Found &one : inside) {
            if (!below.empty()) {
                one.name = below + L"\\" + one.name;
            }
            // Links are listed but not entered, so a junction cannot lead the walk out of `folder`
            // or round in a loop.
            if (one.folder && !one.link) {
                waiting.push_back(one.name);
            }
            found.push_back(std::move(one));
        }
    }
    return error::none;
}

std::wstring Machine::write_whole(const std::wstring &path,
                                  std::string_view bytes)
{
    const std::wstring temporary = temporary_name(path);
    if (const Error failed = write_file(temporary, bytes);
        failed != error::none) {
        // No half-written temporary is left behind; the delete's own error is ignored, so the
        // write's failure is the one reported.
        delete_file(temporary);
        return cannot(path, L"written", failed);
    }
    if (const Error failed = move(temporary, path, true);
        failed != error::none) {
        delete_file(temporary);
        return cannot(path, L"replaced", failed);
    }
    return {};
}

std::wstring Machine::cannot(const std::wstring &path, std::wstring_view done,
                             Error error)
{
    return path + L" cannot be " + std::wstring(done) + L": " + describe(error);
}

} // namespace machine
