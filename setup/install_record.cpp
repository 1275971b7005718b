/*
 * Ties a folder to one install through a one-line record file, and makes the ids and the setup
 * lock name that go with it. write() stores an id as single bytes ending in CRLF, read() takes the
 * bytes before the first line end, and proof_problem() compares what a folder's record holds with
 * an expected id.
 */
#include "install_record.hpp"

#include "path_edit.hpp"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace install_record
{
namespace
{

std::wstring in(std::wstring_view folder, std::wstring_view name)
{
    return std::wstring(folder) + L"\\" + std::wstring(name);
}

// The id in a record file, or "" if there is none to read.
std::wstring read(const std::wstring &path)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    // One ReadFile of at most 128 bytes; an empty file, or one that starts with a line end, gives
    // "".
    std::array<char, 128> bytes{};
    DWORD size = 0;
    const BOOL done = ReadFile(
        file, bytes.data(), static_cast<DWORD>(bytes.size()), &size, nullptr);
    CloseHandle(file);
    if (done == FALSE) {
        return {};
    }
    std::wstring id;
    for (std::size_t at = 0;
         at < size && bytes[at] != '\r' && bytes[at] != '\n'; ++at) {
        // Through unsigned char, so a byte above 127 maps to U+0080–U+00FFrather than
        // sign-extending.
        id.push_back(
            static_cast<wchar_t>(static_cast<unsigned char>(bytes[at])));
    }
    return id;
}

} // namespace

std::wstring lock_name(std::wstring_view app)
{
    return L"Local\\" + std::wstring(app) + L" setup";
}

std::wstring new_id()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::array<wchar_t, 64> text{};
    // Time as 16 hex digits, then the process id as at least 8 (0x1a4 gives 000001a4), then the
    // counter; at most 42 characters, within the 64 here.
    std::swprintf(text.data(), text.size(), L"%08lx%08lx-%08lx-%08llx",
                  now.dwHighDateTime, now.dwLowDateTime, GetCurrentProcessId(),
                  static_cast<unsigned long long>(counter.QuadPart));
    return text.data();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and an id
std::wstring write(std::wstring_view record, std::wstring_view id)
{
    const std::wstring path(record);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path + L" cannot be written: " +
               path_edit::describe(static_cast<LONG>(GetLastError()));
    }
    std::string bytes;
    for (const wchar_t character : id) {
        // Each wchar_t is cut to one byte, so only one-byte ids read back unchanged; new_id()
        // gives hex digits only.
        bytes.push_back(static_cast<char>(character));
    }
    bytes += "\r\n";
    DWORD written = 0;
    const BOOL done =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                  &written, nullptr);
    // Taken before CloseHandle, which could replace it.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (done == FALSE || written != bytes.size()) {
        // No partial record is left behind.
        DeleteFileW(path.c_str());
        return path + L" cannot be written: " +
               path_edit::describe(static_cast<LONG>(error));
    }
    return {};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a folder, a name, an id
std::wstring proof_problem(std::wstring_view folder, std::wstring_view record,
                           std::wstring_view id)
{
    const std::wstring named = std::wstring(folder);
    const std::wstring recorded = read(in(folder, record));
    if (recorded.empty()) {
        return named + L" holds no record of the install";
    }
    // An empty id matches no record.
    if (id.empty() || recorded != id) {
        return named + L" holds the record of another install";
    }
    return {};
}

} // namespace install_record
