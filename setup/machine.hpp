// The machine that setup and its uninstaller act on: every call they make
// to Windows goes through Machine, and nothing else in setup/ calls
// Windows. The setup ships the real one (win.hpp); the tests
// also run the engine on a machine in memory that fails at any call.
//
// Each call answers with a Windows error code, 0 for none, and changes
// nothing that the error does not say it changed. Paths are full paths in
// setup's one spelling (folders.hpp); registry keys are named below
// HKEY_CURRENT_USER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine
{

using Error = std::uint32_t;

// The Windows error codes that setup tells apart.
namespace error
{
inline constexpr Error none = 0;
inline constexpr Error file_not_found = 2;
inline constexpr Error path_not_found = 3;
inline constexpr Error access_denied = 5;
inline constexpr Error not_ready = 21;
inline constexpr Error sharing_violation = 32;
inline constexpr Error lock_violation = 33;
inline constexpr Error file_exists = 80;
inline constexpr Error disk_full = 112;
inline constexpr Error dir_not_empty = 145;
inline constexpr Error directory = 267;
inline constexpr Error already_exists = 183;
} // namespace error

// Whether an error says that nothing stands there, as opposed to "cannot
// see it now".
constexpr bool is_absent(Error error)
{
    return error == error::file_not_found || error == error::path_not_found;
}

// The registry's value types that setup writes or reads.
namespace value_type
{
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t text = 1;       // REG_SZ
inline constexpr std::uint32_t expandable = 2; // REG_EXPAND_SZ
inline constexpr std::uint32_t binary = 3;     // REG_BINARY
inline constexpr std::uint32_t number = 4;     // REG_DWORD
inline constexpr std::uint32_t texts = 7;      // REG_MULTI_SZ
inline constexpr std::uint32_t number64 = 11;  // REG_QWORD
} // namespace value_type

// A registry value as stored: its type and every byte, NULs included.
struct Value {
    bool exists = false;
    std::uint32_t type = value_type::none;
    std::string bytes;
};

// A string value, with the NUL that ends it.
Value text_value(std::wstring_view text);
Value number_value(std::uint32_t number);
// The text of a string value, up to its first NUL, or "".
std::wstring text_of(const Value &value);

// What stands at a path: nothing (error says why: absent, or not to be
// seen now), a file, or a folder; `link` for a folder that is a junction
// or a symbolic link, whose target answers for it.
struct Status {
    Error error = error::none;
    bool folder = false;
    bool link = false;
};

// A name below a folder, and what it is.
struct Found {
    std::wstring name;
    bool folder = false;
    bool link = false;
};

// A registry key's counts.
struct KeyInfo {
    std::uint32_t keys = 0;
    std::uint32_t values = 0;
};

class Machine
{
  public:
    Machine() = default;
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;
    Machine(Machine &&) = delete;
    Machine &operator=(Machine &&) = delete;
    virtual ~Machine() = default;

    // ---- Files and folders ----
    virtual Error read_file(const std::wstring &path, std::string &bytes) = 0;
    // Creates or empties the file, writes it and flushes it to the disk.
    virtual Error write_file(const std::wstring &path,
                             std::string_view bytes) = 0;
    // Renames a file or a folder, with write-through; over an existing
    // file only if `replace`.
    virtual Error move(const std::wstring &from, const std::wstring &to,
                       bool replace) = 0;
    virtual Error delete_file(const std::wstring &path) = 0;
    virtual Error make_folder(const std::wstring &path) = 0;
    // An empty folder, or a link to one (the link goes, not its target).
    virtual Error remove_folder(const std::wstring &path) = 0;
    virtual Status status(const std::wstring &path) = 0;
    virtual Error list(const std::wstring &folder,
                       std::vector<Found> &found) = 0;
    // Whether the file could be opened to be replaced or deleted: a
    // sharing violation means that a program runs from it, most likely.
    virtual Error open_to_replace(const std::wstring &path) = 0;
    // A path made full as Windows makes it: "." and "..", "/" as "\".
    virtual Error full_path(std::wstring_view path, std::wstring &full) = 0;
    // The long name of each part of a path that exists.
    virtual Error long_path(const std::wstring &path, std::wstring &found) = 0;
    // Whether `root` ("C:\") is a drive of this computer.
    virtual bool drive_exists(std::wstring_view root) = 0;

    // ---- The registry, below HKEY_CURRENT_USER ----
    // A value that is not there, or whose key is not, reads as no value.
    virtual Error read_value(const std::wstring &key, std::wstring_view name,
                             Value &value) = 0;
    // Writes a value that exists; deletes one that does not.
    virtual Error write_value(const std::wstring &key, std::wstring_view name,
                              const Value &value) = 0;
    // Creates the key and any key above it that is missing.
    virtual Error create_key(const std::wstring &key) = 0;
    // Deletes a key that holds no key.
    virtual Error delete_key(const std::wstring &key) = 0;
    virtual Error key_info(const std::wstring &key, KeyInfo &info) = 0;
    // Writes the key's changes to the disk: until then, a power cut may
    // lose them.
    virtual Error flush_key(const std::wstring &key) = 0;

    // ---- The rest ----
    // %NAME% expanded from the environment, as Windows expands Path.
    virtual std::wstring expand(std::wstring_view text) = 0;
    // Tells running programs that the environment changed.
    virtual void announce_environment() = 0;
    virtual void sleep(unsigned milliseconds) = 0;
    // The user's folder for temporary files (TEMP).
    virtual std::wstring temp_folder() = 0;
    // A name that no other install draws.
    virtual std::wstring unique_id() = 0;
    // What Windows says of an error code, in words, with no final full stop.
    virtual std::wstring describe(Error error) = 0;

    // ---- Built on the calls above ----
    bool exists(const std::wstring &path);
    bool is_folder(const std::wstring &path);
    // The SHA-256 of a file's bytes, or "" if it cannot be read.
    std::wstring file_digest(const std::wstring &path);
    // What `folder` holds and what every folder below it holds, each folder
    // before what it holds, named below `folder`; links are not followed.
    // An error if any folder of them cannot be listed.
    Error walk(const std::wstring &folder, std::vector<Found> &found);
    // Writes `bytes` as the file `path`, whole or not at all: into its
    // temporary name, flushed to the disk, then moved over `path`. Returns
    // the problem, or "".
    std::wstring write_whole(const std::wstring &path, std::string_view bytes);
    // "<path> cannot be <done>: <what Windows says>", for an error.
    std::wstring cannot(const std::wstring &path, std::wstring_view done,
                        Error error);
};

// The name under which write_whole() makes `path` before it takes its
// place.
std::wstring temporary_name(const std::wstring &path);

} // namespace machine
