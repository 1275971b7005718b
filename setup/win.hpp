// The real machine: each call of machine::Machine as Windows makes it, and
// the few Windows types that the plugin needs around it.
#pragma once

#include "machine.hpp"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace win
{

// What Windows says of an error code, in words, with no final full stop.
std::wstring describe(DWORD error);

// What Windows says of the last error of this thread.
std::wstring last_error();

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

// This computer, as the current user sees it.
class Machine final : public machine::Machine
{
  public:
    using Error = machine::Error;

    Error read_file(const std::wstring &path, std::string &bytes) override;
    Error write_file(const std::wstring &path, std::string_view bytes) override;
    Error move(const std::wstring &from, const std::wstring &to,
               bool replace) override;
    Error delete_file(const std::wstring &path) override;
    Error make_folder(const std::wstring &path) override;
    Error remove_folder(const std::wstring &path) override;
    machine::Status status(const std::wstring &path) override;
    Error list(const std::wstring &folder,
               std::vector<machine::Found> &found) override;
    Error open_to_replace(const std::wstring &path) override;
    Error full_path(std::wstring_view path, std::wstring &full) override;
    Error long_path(const std::wstring &path, std::wstring &found) override;
    bool drive_exists(std::wstring_view root) override;

    Error read_value(const std::wstring &key, std::wstring_view name,
                     machine::Value &value) override;
    Error write_value(const std::wstring &key, std::wstring_view name,
                      const machine::Value &value) override;
    Error create_key(const std::wstring &key) override;
    Error delete_key(const std::wstring &key) override;
    Error key_info(const std::wstring &key, machine::KeyInfo &info) override;
    Error flush_key(const std::wstring &key) override;

    std::wstring expand(std::wstring_view text) override;
    void announce_environment() override;
    void sleep(unsigned milliseconds) override;
    std::wstring temp_folder() override;
    std::wstring unique_id() override;
    std::wstring describe(Error error) override;
};

} // namespace win

namespace win
{

// The name of the lock that every setup and uninstall of `app` holds: one
// for the user, across every Windows logon session of theirs, which share
// the user's registry.
std::wstring lock_name(std::wstring_view app);

// Takes that lock, waiting up to `seconds` for another setup or uninstall
// to end. The lock is held while `held`, or a copy of it in any process,
// is open: until this process and those it hands it to have ended.
// Returns the problem, or "".
std::wstring lock(std::wstring_view app, DWORD seconds, HANDLE &held);

} // namespace win
