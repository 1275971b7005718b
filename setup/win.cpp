/*
 * Carries out the machine's file, folder and registry operations on Windows, along with error
 * descriptions, a Handle that owns a kernel handle, and a per-user lock between setups. The
 * Machine methods return a machine::Error. A return of 0 is success; the failure paths return the
 * Windows code from GetLastError or from the registry call. The static_asserts pin machine's
 * numbers to Windows', so codes and value types pass through unconverted. Registry work opens keys
 * below HKEY_CURRENT_USER through Key, and path queries go through grown, which retries with the
 * buffer size the API asks for. lock names its event with lock_name and holds it as the mark of a
 * running setup.
 */
#include "win.hpp"

#include "text.hpp"

#include <sddl.h>

#include <cstddef>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win
{

// Value types equal the REG_* numbers, so a Value's type goes straight to RegSetValueExW and comes
// back from RegQueryValueExW unchanged.
static_assert(machine::value_type::text == REG_SZ &&
              machine::value_type::expandable == REG_EXPAND_SZ &&
              machine::value_type::binary == REG_BINARY &&
              machine::value_type::number == REG_DWORD &&
              machine::value_type::texts == REG_MULTI_SZ &&
              machine::value_type::number64 == REG_QWORD);
// Codes from GetLastError and registry calls can be compared directly against machine's error
// constants.
static_assert(machine::error::file_not_found == ERROR_FILE_NOT_FOUND &&
              machine::error::path_not_found == ERROR_PATH_NOT_FOUND &&
              machine::error::access_denied == ERROR_ACCESS_DENIED &&
              machine::error::not_ready == ERROR_NOT_READY &&
              machine::error::sharing_violation == ERROR_SHARING_VIOLATION &&
              machine::error::lock_violation == ERROR_LOCK_VIOLATION &&
              machine::error::file_exists == ERROR_FILE_EXISTS &&
              machine::error::disk_full == ERROR_DISK_FULL &&
              machine::error::dir_not_empty == ERROR_DIR_NOT_EMPTY &&
              machine::error::directory == ERROR_DIRECTORY &&
              machine::error::already_exists == ERROR_ALREADY_EXISTS);

std::wstring describe(DWORD error)
{
    wchar_t *said_text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, freed below with
    // LocalFree. IGNORE_INSERTS leaves %1 style placeholders unexpanded, and language 0 lets the
    // system choose.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&said_text), 0, nullptr);
    std::wstring said(said_text, length);
    LocalFree(said_text);
    // Trailing spaces, line breaks and full stops are trimmed so the text can sit inside a
    // sentence: "Access is denied.\r\n" becomes "Access is denied".
    while (!said.empty() &&
           ((std::iswspace(said.back()) != 0) || said.back() == L'.')) {
        said.pop_back();
    }
    // An empty result, such as when FormatMessageW wrote nothing, gives the number instead, e.g.
    // "Windows error 123".
    return said.empty() ? L"Windows error " + text::number(error) : said;
}

std::wstring last_error() { return describe(GetLastError()); }

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        // `old` takes the current handle and closes it on leaving scope, after the other's handle
        // is taken. The self-check keeps a self-move from closing its own handle.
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
    // Leaves INVALID_HANDLE_VALUE behind so this Handle closes nothing; the caller now owns the
    // returned handle.
    return std::exchange(handle_, INVALID_HANDLE_VALUE);
}

namespace
{

using machine::Error;

// For calls returning BOOL: 0 on success, else GetLastError, read at once while it still belongs
// to that call.
Error failed(BOOL done) { return done != FALSE ? 0 : GetLastError(); }

// Registry calls return their error code directly instead of setting GetLastError.
Error status_of(LONG status) { return static_cast<Error>(status); }

// A registry key below HKEY_CURRENT_USER that closes itself.
class Key
{
  public:
    // The key opens at construction and error_ records the outcome; only an opened key (error 0)
    // is closed by the destructor.
    Key(const std::wstring &name, REGSAM access)
        : error_(status_of(
              RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, access, &key_)))
    {
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key()
    {
        if (error_ == 0) {
            RegCloseKey(key_);
        }
    }
    [[nodiscard]] HKEY get() const { return key_; }
    [[nodiscard]] Error error() const { return error_; }

  private:
    // key_ must be declared before error_. Members start in declaration order, so the nullptr
    // default runs before RegOpenKeyExW writes the key; in the other order it would overwrite the
    // opened key.
    HKEY key_ = nullptr;
    Error error_;
};

// A path as GetFullPathNameW, GetLongPathNameW and the like write it.
template <typename Call> Error grown(Call call, std::wstring &found)
{
    // The callback returns 0 on failure, the length without terminator when the text fits, or the
    // size needed including the terminator. A 300-character path first returns 301 for a 260-unit
    // buffer. The buffer grows to 301, the retry returns 300, and resize drops the terminator. It
    // loops again if the path grew in between.
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) {
            return GetLastError();
        }
        const bool fits = length < text.size();
        text.resize(length);
        if (fits) {
            found = text;
            return 0;
        }
    }
}

} // namespace

Error Machine::read_file(const std::wstring &path, std::string &bytes)
{
    // Others may read or delete it meanwhile but not write it.
    const Handle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || GetFileSizeEx(file.get(), &size) == FALSE) {
        return GetLastError();
    }
    // The whole file is read in one ReadFile call.
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                 &got, nullptr) == FALSE) {
        return GetLastError();
    }
    // Another program cut it short while it was read.
    return got == bytes.size() ? 0 : ERROR_HANDLE_EOF;
}

Error Machine::write_file(const std::wstring &path, std::string_view bytes)
{
    // Share mode 0 keeps others out while writing; CREATE_ALWAYS creates or truncates.
    // FlushFileBuffers makes the data reach the disk before success is reported.
    const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    DWORD written = 0;
    if (!file.valid() ||
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                  &written, nullptr) == FALSE ||
        FlushFileBuffers(file.get()) == FALSE) {
        return GetLastError();
    }
    // A short write is reported as a full disk.
    return written == bytes.size() ? 0 : ERROR_DISK_FULL;
}

Error Machine::move(const std::wstring &from, const std::wstring &to,
                    bool replace)
{
    // With write-through, the call returns only once the move is on disk. Without `replace`, an
    // existing target makes it fail.
    return failed(MoveFileExW(from.c_str(), to.c_str(),
                              MOVEFILE_WRITE_THROUGH |
                                  (replace ? MOVEFILE_REPLACE_EXISTING : 0)));
}

Error Machine::delete_file(const std::wstring &path)
{
    return failed(DeleteFileW(path.c_str()));
}

Error Machine::make_folder(const std::wstring &path)
{
    return failed(CreateDirectoryW(path.c_str(), nullptr));
}

Error Machine::remove_folder(const std::wstring &path)
{
    // RemoveDirectoryW removes empty folders only; one with contents fails.
    return failed(RemoveDirectoryW(path.c_str()));
}

machine::Status Machine::status(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {GetLastError(), false, false};
    }
    // Fields are the error, whether it is a folder, and whether it is a reparse point.
    machine::Status found{0, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    // Attributes describe a folder link itself. Opening it with FILE_FLAG_BACKUP_SEMANTICS and no
    // access follows it to the target, so a link whose target is gone reports the open's error.
    if (found.folder && found.link) {
        // A link answers for its target: one that is not there now.
        const Handle opened(CreateFileW(
            path.c_str(), 0,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!opened.valid()) {
            found.error = GetLastError();
        }
    }
    return found;
}

Error Machine::list(const std::wstring &folder,
                    std::vector<machine::Found> &found)
{
    found.clear();
    WIN32_FIND_DATAW entry{};
    // The "\\*" pattern lists every entry of the folder.
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            found.push_back(
                {std::wstring(name),
                 (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                 (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
        }
    } while (FindNextFileW(search, &entry) != FALSE);
    // The error is read before FindClose can change it. ERROR_NO_MORE_FILES marks a normal end;
    // any other code is returned with `found` holding the entries read so far.
    const DWORD ended = GetLastError();
    FindClose(search);
    return ended == ERROR_NO_MORE_FILES ? 0 : ended;
}

Error Machine::open_to_replace(const std::wstring &path)
{
    // Write and delete access with no sharing fails if any other process has the file open. The
    // handle closes at once, so this only probes whether the file is in use.
    const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    return file.valid() ? 0 : GetLastError();
}

Error Machine::full_path(std::wstring_view path, std::wstring &full)
{
    // Copied so the API gets a terminated string.
    const std::wstring given(path);
    return grown(
        [&given](wchar_t *text, DWORD size) {
            return GetFullPathNameW(given.c_str(), size, text, nullptr);
        },
        full);
}

Error Machine::long_path(const std::wstring &path, std::wstring &found)
{
    return grown(
        [&path](wchar_t *text, DWORD size) {
            return GetLongPathNameW(path.c_str(), text, size);
        },
        found);
}

bool Machine::drive_exists(std::wstring_view root)
{
    // Only DRIVE_NO_ROOT_DIR counts as missing; every other drive type, unknown included, counts
    // as present.
    return GetDriveTypeW(std::wstring(root).c_str()) != DRIVE_NO_ROOT_DIR;
}

Error Machine::read_value(const std::wstring &key, std::wstring_view name,
                          machine::Value &value)
{
    // Reset first so a missing key or value returns 0 with `exists` false.
    value = machine::Value{};
    const Key opened(key, KEY_QUERY_VALUE);
    if (opened.error() == ERROR_FILE_NOT_FOUND) {
        return 0;
    }
    if (opened.error() != 0) {
        return opened.error();
    }
    const std::wstring named(name);
    // The first query learns the size and the second reads. ERROR_MORE_DATA means the value grew
    // in between, so the loop starts over.
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        LONG status = RegQueryValueExW(opened.get(), named.c_str(), nullptr,
                                       &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            return 0;
        }
        if (status == ERROR_SUCCESS) {
            value.bytes.assign(size, '\0');
            status = RegQueryValueExW(
                opened.get(), named.c_str(), nullptr, &type,
                reinterpret_cast<BYTE *>(value.bytes.data()), &size);
            // Another program changed it in between: read it again.
            if (status == ERROR_MORE_DATA) {
                continue;
            }
        }
        if (status != ERROR_SUCCESS) {
            value = machine::Value{};
            return status_of(status);
        }
        value.exists = true;
        value.type = type;
        // The second call may report fewer bytes than the first, so the buffer is cut to what was
        // read.
        value.bytes.resize(size);
        return 0;
    }
}

Error Machine::write_value(const std::wstring &key, std::wstring_view name,
                           const machine::Value &value)
{
    // The key is opened, not created, so writing under a missing key fails. A Value without
    // `exists` deletes the value instead.
    const Key opened(key, KEY_SET_VALUE);
    if (opened.error() != 0) {
        return opened.error();
    }
    const std::wstring named(name);
    return status_of(
        value.exists
            ? RegSetValueExW(opened.get(), named.c_str(), 0, value.type,
                             reinterpret_cast<const BYTE *>(value.bytes.data()),
                             static_cast<DWORD>(value.bytes.size()))
            : RegDeleteValueW(opened.get(), named.c_str()));
}

Error Machine::create_key(const std::wstring &key)
{
    HKEY created = nullptr;
    // RegCreateKeyExW opens an existing key or creates it along with any missing parents. The
    // handle is closed at once, since only the key's existence is wanted.
    const LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE, nullptr, &created, nullptr);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(created);
    }
    return status_of(status);
}

Error Machine::delete_key(const std::wstring &key)
{
    // RegDeleteKeyW fails on a key that still has subkeys.
    return status_of(RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()));
}

Error Machine::key_info(const std::wstring &key, machine::KeyInfo &info)
{
    const Key opened(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
    if (opened.error() != 0) {
        return opened.error();
    }
    DWORD keys = 0;
    DWORD values = 0;
    const LONG status = RegQueryInfoKeyW(
        opened.get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr,
        &values, nullptr, nullptr, nullptr, nullptr);
    // Filled even when the query failed, then holding the zeros set above.
    info = {keys, values};
    return status_of(status);
}

Error Machine::flush_key(const std::wstring &key)
{
    const Key opened(key, KEY_QUERY_VALUE);
    if (opened.error() != 0) {
        return opened.error();
    }
    // RegFlushKey returns only when the key's changes are written to disk.
    return status_of(RegFlushKey(opened.get()));
}

std::wstring Machine::expand(std::wstring_view text)
{
    const std::wstring given(text);
    // The first call returns the size including the terminator. If either call fails or the sizes
    // disagree, the text comes back unexpanded. pop_back drops the terminator.
    const DWORD size = ExpandEnvironmentStringsW(given.c_str(), nullptr, 0);
    std::wstring expanded(size, L'\0');
    if (size == 0 || ExpandEnvironmentStringsW(given.c_str(), expanded.data(),
                                               size) != size) {
        return given;
    }
    expanded.pop_back();
    return expanded;
}

void Machine::announce_environment()
{
    DWORD_PTR result = 0;
    // Broadcasts that the environment changed, so running programs can reread it. Hung windows are
    // skipped, each window gets up to 5000 ms, and the result is not used.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, &result);
}

void Machine::sleep(unsigned milliseconds) { Sleep(milliseconds); }

std::wstring Machine::temp_folder()
{
    std::wstring folder;
    // A failure leaves `folder` empty.
    grown([](wchar_t *text, DWORD size) { return GetTempPathW(size, text); },
          folder);
    return folder;
}

std::wstring Machine::unique_id()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // Sixteen hex digits of system time, then eight of the process id, then at least eight of the
    // performance counter, joined by hyphens.
    return text::number(now.dwHighDateTime, 16, 8) +
           text::number(now.dwLowDateTime, 16, 8) + L"-" +
           text::number(GetCurrentProcessId(), 16, 8) + L"-" +
           text::number(static_cast<unsigned long long>(counter.QuadPart), 16,
                        8);
}

std::wstring Machine::describe(Error error) { return win::describe(error); }

std::wstring lock_name(std::wstring_view app)
{
    // Named for the user's SID in the namespace of the whole computer: a
    // name in the session's own would let a setup in a second logon
    // session of the same user run beside the first.
    std::wstring user = L"unknown user";
    // Without a token or SID, every process falls back to the same "unknown user" name.
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != FALSE) {
        DWORD size = 0;
        // Called with no buffer only to learn the size needed; this call is expected to fail.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t *sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) !=
                FALSE &&
            ConvertSidToStringSidW(
                reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid,
                &sid) != FALSE) {
            user = sid;
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    // For example "Global\\<app> setup S-1-5-21-…".
    return L"Global\\" + std::wstring(app) + L" setup " + user;
}

std::wstring lock(std::wstring_view app, DWORD seconds, HANDLE &held)
{
    // Held while the named object exists: it goes when the last handle to
    // it closes, however its processes end.
    const std::wstring name = lock_name(app);
    for (DWORD waited = 0;; waited += 100) {
        // A manual-reset event that is never signalled; only its existence matters.
        // ERROR_ALREADY_EXISTS means another process holds it.
        HANDLE object = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (object == nullptr) {
            return L"setup cannot tell whether another setup is running: " +
                   last_error();
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            held = object;
            return {};
        }
        // Our handle to the other's event is closed, so it does not keep that lock alive.
        CloseHandle(object);
        // Retries every 100 ms. With seconds = 3, attempts run at 0, 100, …, 3000 ms, 31 in all,
        // before giving up.
        if (waited >= seconds * 1000) {
            return L"another setup or uninstall of " + std::wstring(app) +
                   L" is still running";
        }
        Sleep(100);
    }
}

} // namespace win
