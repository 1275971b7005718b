// A machine in memory, with Windows' semantics where setup relies on
// them: names compared in any case, a rename over an existing file only
// when asked, a folder that holds anything cannot go, a file that a
// program runs from cannot be replaced, and nothing durable until it is
// written through: a file's bytes once flushed, a rename once written
// through (with every change to the file system before it, as NTFS's log
// keeps them in order), the registry once a key of it is flushed.
//
// It can fail the N-th call of a job in one of three ways: the process
// ends there (every call after it does nothing and fails); that call fails
// with a Windows error and changes nothing; or the power is cut there:
// everything not yet durable is lost, and the process ends.
#pragma once

#include "machine.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace simulated
{

enum class Failure {
    none,
    stop,      // the process ends at the call
    error,     // the call fails with `error`
    power_cut, // all that is not durable is lost, and the process ends
};

// A file or a folder, as the machine holds it.
struct Node {
    std::wstring name; // as it was spelt when it was made
    bool folder = false;
    // A folder that is a link, and whether its target is there now.
    bool link = false;
    bool dangling = false;
    std::string bytes;
};

// A registry key: its name as spelt, and its values by upper-case name.
struct Key {
    std::wstring name;
    std::map<std::wstring, std::pair<std::wstring, machine::Value>> values;
};

struct State {
    // By the upper-case spelling of the full path.
    std::map<std::wstring, Node> files;
    std::map<std::wstring, Key> keys;
};

class Machine final : public machine::Machine
{
  public:
    using Error = machine::Error;

    Machine();

    // ---- What the tests set up and read ----
    State live;
    State durable;
    std::set<wchar_t> drives = {L'C'};
    std::map<std::wstring, std::wstring> environment;
    // Files that a running program holds open: they cannot be replaced or
    // deleted.
    std::set<std::wstring> running;
    // Folders or files that cannot be read now (a sharing violation).
    std::set<std::wstring> unreadable;

    // Becomes what `other` is now, as a copy of its disk.
    void become(const Machine &other);
    // Makes the current state durable, as a machine that has been running
    // a while has written everything.
    void settle();
    // Adds a file, and the folders above it, as the user makes them.
    void put_file(const std::wstring &path, std::string_view bytes);
    void put_folder(const std::wstring &path);
    void put_value(const std::wstring &key, std::wstring_view name,
                   const machine::Value &value);
    void remove_tree(const std::wstring &path);
    machine::Value value(const std::wstring &key, std::wstring_view name) const;

    // What another program does just before the call numbered `at`.
    std::size_t meanwhile_at = 0;
    std::function<void(Machine &)> meanwhile;

    // Fails the call numbered `at` (from 1, counted from now) so.
    void fail_at(std::size_t at, Failure failure, Error error = 0);
    // The calls made since the count began, and whether the process has
    // ended.
    [[nodiscard]] std::size_t calls() const { return calls_; }
    [[nodiscard]] bool ended() const { return ended_; }
    // Whether to name each call in `log`, to see where a run failed.
    bool trace = false;
    std::vector<std::wstring> log;
    // Starts a new process: the count from 0, no failure set.
    void restart();

    // ---- machine::Machine ----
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

  private:
    // Whether a folder above `path` is a link whose target is not there.
    [[nodiscard]] bool behind_dangling_link(const std::wstring &path) const;
    // Why a move of `source` may not replace `target`, or 0.
    [[nodiscard]] Error replaces(const std::wstring &source,
                                 const std::wstring &target,
                                 bool replace) const;
    // Counts a call; returns the error it fails with, or 0 to go on.
    Error call(std::wstring_view name, std::wstring_view what);
    // Makes the file system durable as it stands.
    void write_through() { durable.files = live.files; }

    std::size_t calls_ = 0;
    std::size_t fail_at_ = 0;
    Failure failure_ = Failure::none;
    Error error_ = 0;
    bool ended_ = false;
    unsigned long long ids_ = 0;
};

// The upper-case spelling by which names are compared.
std::wstring folded(std::wstring_view name);

} // namespace simulated
