// The Windows calls that setup makes, each saying in words what went wrong:
// handles and keys that close themselves, a file written whole or not at
// all, digests, and registry values as they are stored.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace win
{

// What Windows says of an error code, in words, with no final full stop.
std::wstring describe(DWORD error);

// What Windows says of the last error of this thread.
std::wstring last_error();

// A number in digits of this base, at least `width` of them. (The C
// library's printf would bring its whole formatting code into the plugin,
// which the setup carries twice.)
std::wstring number(unsigned long long value, unsigned base = 10,
                    std::size_t width = 1);

// A handle that closes itself.
class Handle
{
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : handle_(other.release()) {}
    Handle &operator=(Handle &&other) noexcept;
    ~Handle();
    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const
    {
        return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
    }
    HANDLE release();

  private:
    HANDLE handle_;
};

// A registry key that closes itself: opened, or created with the keys
// above it, below `root`.
class Key
{
  public:
    Key(HKEY root, std::wstring_view subkey, REGSAM access);
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key();
    [[nodiscard]] HKEY get() const { return key_; }
    [[nodiscard]] bool open() const { return status_ == ERROR_SUCCESS; }
    // Why it could not be opened, or "".
    [[nodiscard]] std::wstring problem() const;

  private:
    HKEY key_ = nullptr;
    LONG status_;
    std::wstring name_;
};

// A registry value as stored: its type and every byte, NULs included.
struct Value {
    bool exists = false;
    DWORD type = REG_NONE;
    std::string bytes;
};

// Reads the value `name` of `key` into `value`; returns the problem, or "".
std::wstring read(HKEY key, std::wstring_view name, Value &value);
std::wstring write(HKEY key, std::wstring_view name, const Value &value);
// A string value, with the NUL that ends it.
Value text_value(std::wstring_view text);
Value number_value(DWORD number);
// The text of a string value, up to its first NUL, or "".
std::wstring text_of(const Value &value);

// Whether the key exists, and whether it holds no value and no key.
bool key_exists(HKEY root, std::wstring_view subkey);
bool key_is_empty(HKEY root, std::wstring_view subkey);

// Text as UTF-8, and back.
std::string utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view bytes);

// The SHA-256 of some bytes, as 64 lower-case hexadecimal digits.
std::wstring sha256(std::string_view bytes);

// Reads a whole file into `bytes`; returns false if it cannot.
bool read_file(const std::wstring &path, std::string &bytes);
// The SHA-256 of a file's bytes, or "" if it cannot be read.
std::wstring file_digest(const std::wstring &path);

bool exists(const std::wstring &path);
bool is_folder(const std::wstring &path);

// What a folder holds: a name below it, and whether that is a folder.
struct Found {
    std::wstring name;
    bool folder = false;
};

// What `folder` holds, not what the folders in it hold.
std::vector<Found> list(const std::wstring &folder);

// What `folder` holds and what every folder below it holds, each folder
// before what it holds, named below `folder`.
std::vector<Found> walk(const std::wstring &folder);

// The name under which write_whole() and copy_whole() make `path` before
// it takes its place.
std::wstring temporary_name(const std::wstring &path);

// Writes `bytes` as the file `path`, whole or not at all: into its
// temporary name, flushed to the disk, then moved over `path`. Returns the
// problem, or "".
std::wstring write_whole(const std::wstring &path, std::string_view bytes);

// Copies the file `from` to `to` as write_whole() writes; `digest` gets the
// SHA-256 of what was written.
std::wstring copy_whole(const std::wstring &from, const std::wstring &to,
                        std::wstring &digest);

// Whether another program holds the file open so that it cannot be
// replaced or deleted: a program that runs from it, most likely.
bool in_use(const std::wstring &path);

} // namespace win
