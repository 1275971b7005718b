#include "win.hpp"

#include <bcrypt.h>

#include <array>
#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>

namespace win
{

std::wstring describe(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring said(text, length);
    LocalFree(text);
    while (!said.empty() &&
           ((std::iswspace(said.back()) != 0) || said.back() == L'.')) {
        said.pop_back();
    }
    return said.empty() ? L"Windows error " + number(error) : said;
}

std::wstring last_error() { return describe(GetLastError()); }

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as printf has them
std::wstring number(unsigned long long value, unsigned base, std::size_t width)
{
    constexpr std::wstring_view digits = L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[value % base]);
        value /= base;
    } while (value != 0 || text.size() < width);
    return text;
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        Handle old(handle_);
        handle_ = other.release();
    }
    return *this;
}

Handle::~Handle()
{
    if (valid()) {
        CloseHandle(handle_);
    }
}

HANDLE Handle::release()
{
    return std::exchange(handle_, INVALID_HANDLE_VALUE);
}

Key::Key(HKEY root, std::wstring_view subkey, REGSAM access) : name_(subkey)
{
    status_ = RegOpenKeyExW(root, name_.c_str(), 0, access, &key_);
}

Key::~Key()
{
    if (open()) {
        RegCloseKey(key_);
    }
}

std::wstring Key::problem() const
{
    if (open()) {
        return {};
    }
    return L"the registry key HKEY_CURRENT_USER\\" + name_ +
           L" cannot be opened: " + describe(static_cast<DWORD>(status_));
}

std::wstring read(HKEY key, std::wstring_view name, Value &value)
{
    const std::wstring named(name);
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        LONG status = RegQueryValueExW(key, named.c_str(), nullptr, &type,
                                       nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            value = Value{};
            return {};
        }
        if (status == ERROR_SUCCESS) {
            value.exists = true;
            value.type = type;
            value.bytes.assign(size, '\0');
            status = RegQueryValueExW(
                key, named.c_str(), nullptr, &type,
                reinterpret_cast<BYTE *>(value.bytes.data()), &size);
            // Another program changed it in between: read it again.
            if (status == ERROR_MORE_DATA) {
                continue;
            }
            value.type = type;
            value.bytes.resize(size);
        }
        if (status != ERROR_SUCCESS) {
            return named + L" cannot be read: " +
                   describe(static_cast<DWORD>(status));
        }
        return {};
    }
}

std::wstring write(HKEY key, std::wstring_view name, const Value &value)
{
    const std::wstring named(name);
    const LONG status =
        value.exists
            ? RegSetValueExW(key, named.c_str(), 0, value.type,
                             reinterpret_cast<const BYTE *>(value.bytes.data()),
                             static_cast<DWORD>(value.bytes.size()))
            : RegDeleteValueW(key, named.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return named + L" cannot be written: " +
               describe(static_cast<DWORD>(status));
    }
    return {};
}

Value text_value(std::wstring_view text)
{
    std::wstring ended(text);
    ended.push_back(L'\0');
    return {true, REG_SZ,
            std::string(reinterpret_cast<const char *>(ended.data()),
                        ended.size() * sizeof(wchar_t))};
}

Value number_value(DWORD number)
{
    return {
        true, REG_DWORD,
        std::string(reinterpret_cast<const char *>(&number), sizeof number)};
}

std::wstring text_of(const Value &value)
{
    if (!value.exists ||
        (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) {
        return {};
    }
    std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
    value.bytes.copy(reinterpret_cast<char *>(text.data()),
                     text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

bool key_exists(HKEY root, std::wstring_view subkey)
{
    return Key(root, subkey, KEY_READ).open();
}

bool key_is_empty(HKEY root, std::wstring_view subkey)
{
    const Key key(root, subkey, KEY_READ);
    DWORD keys = 0;
    DWORD values = 0;
    return key.open() &&
           RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &keys,
                            nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           keys == 0 && values == 0;
}

std::string utf8(std::wstring_view text)
{
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length,
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

std::wstring from_utf8(std::string_view bytes)
{
    const int length = static_cast<int>(bytes.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, text.data(), size);
    return text;
}

std::wstring sha256(std::string_view bytes)
{
    std::array<unsigned char, 32> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): BCrypt reads it
    auto *data = reinterpret_cast<UCHAR *>(const_cast<char *>(bytes.data()));
    const bool done =
        BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                    nullptr, 0) == 0 &&
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
        BCryptHashData(hash, data, static_cast<ULONG>(bytes.size()), 0) == 0 &&
        BCryptFinishHash(hash, digest.data(), digest.size(), 0) == 0;
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    if (!done) {
        return {};
    }
    constexpr std::wstring_view digits = L"0123456789abcdef";
    std::wstring text;
    for (const unsigned char byte : digest) {
        text.push_back(digits[byte >> 4U]);
        text.push_back(digits[byte & 0xfU]);
    }
    return text;
}

bool read_file(const std::wstring &path, std::string &bytes)
{
    const Handle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || GetFileSizeEx(file.get(), &size) == FALSE) {
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    return ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                    &got, nullptr) != FALSE &&
           got == bytes.size();
}

std::wstring file_digest(const std::wstring &path)
{
    std::string bytes;
    return read_file(path, bytes) ? sha256(bytes) : std::wstring();
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<Found> list(const std::wstring &folder)
{
    std::vector<Found> found;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            found.push_back(
                {std::wstring(name),
                 (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        }
    } while (FindNextFileW(search, &entry) != FALSE);
    FindClose(search);
    return found;
}

std::vector<Found> walk(const std::wstring &folder)
{
    std::vector<Found> found;
    std::vector<std::wstring> waiting = {{}};
    while (!waiting.empty()) {
        const std::wstring below = waiting.back();
        waiting.pop_back();
        for (Found &inside :
             list(below.empty() ? folder : folder + L"\\" + below)) {
            if (!below.empty()) {
                inside.name = below + L"\\" + inside.name;
            }
            if (inside.folder) {
                waiting.push_back(inside.name);
            }
            found.push_back(std::move(inside));
        }
    }
    return found;
}

std::wstring temporary_name(const std::wstring &path) { return path + L".tmp"; }

std::wstring write_whole(const std::wstring &path, std::string_view bytes)
{
    const std::wstring temporary = temporary_name(path);
    {
        const Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.valid() ||
            WriteFile(file.get(), bytes.data(),
                      static_cast<DWORD>(bytes.size()), &written,
                      nullptr) == FALSE ||
            written != bytes.size() || FlushFileBuffers(file.get()) == FALSE) {
            const std::wstring problem =
                path + L" cannot be written: " + last_error();
            DeleteFileW(temporary.c_str());
            return problem;
        }
    }
    if (MoveFileExW(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        FALSE) {
        const std::wstring problem =
            path + L" cannot be replaced: " + last_error();
        DeleteFileW(temporary.c_str());
        return problem;
    }
    return {};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to
std::wstring copy_whole(const std::wstring &from, const std::wstring &to,
                        std::wstring &digest)
{
    std::string bytes;
    if (!read_file(from, bytes)) {
        return from + L" cannot be read: " + last_error();
    }
    digest = sha256(bytes);
    return write_whole(to, bytes);
}

bool in_use(const std::wstring &path)
{
    const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    const DWORD error = GetLastError();
    return !file.valid() &&
           (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
            error == ERROR_LOCK_VIOLATION);
}

} // namespace win
