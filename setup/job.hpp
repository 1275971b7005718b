// One job of the engine, the install or the uninstall, and the journal it
// keeps: what the engine's files share. Each concern has its own file for
// its steps: install.cpp and uninstall.cpp, whose Job::install() and
// Job::uninstall() list each job's steps in order; apps_entry.cpp, those on
// the Settings > Apps entry; path_change.cpp, those on the user's Path.
// job.cpp keeps the journal's records and checks that they stay within the
// install. What the user reads is in messages.cpp.
#pragma once

#include "apps_entry.hpp"
#include "engine.hpp"
#include "journal.hpp"
#include "machine.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine
{

// The folder below the install's that goes on Path.
inline constexpr std::wstring_view programs = L"bin";
// The temporary name of a folder that setup makes whole, or takes away.
inline constexpr std::wstring_view staging_suffix = L"~setup.tmp";

std::wstring in(const std::wstring &folder, std::wstring_view name);
std::wstring staging(const std::wstring &folder);

// Whether a file could not be opened to be replaced because a program
// holds it open.
bool is_in_use(machine::Error error);

// Whether `folder` holds nothing but files and folders of these names. A
// folder that cannot be listed holds what is not known.
bool holds_only(machine::Machine &machine, const std::wstring &folder,
                std::initializer_list<std::wstring_view> names);

// Removes a folder that setup made under a temporary name: the journal in
// it and the folders that are then empty, nothing else. Links in it go as
// links: nothing behind one is touched.
void remove_staging(machine::Machine &machine, const std::wstring &folder);

// Whether `folder` holds nothing but what a setup of its own left there
// under a temporary name.
bool holds_nothing(machine::Machine &machine, const std::wstring &folder);

Outcome refusal(std::wstring said);

// A file that setup installs: its name below the folder, where it is now,
// its size and its digest.
struct PayloadFile {
    std::wstring name;
    std::wstring source;
    unsigned long long size = 0;
    std::wstring digest;
};

// Values of the Settings > Apps entry, each with its name.
using Values = std::vector<std::pair<std::wstring_view, machine::Value>>;

class Job
{
  public:
    Job(machine::Machine &machine, const Product &product, const Places &places,
        const Stop &stop)
        : machine_(machine), product_(product), places_(places), stop_(stop)
    {
    }

    Outcome install(std::wstring_view typed, const std::wstring &payload);
    Outcome uninstall(std::wstring_view typed, const std::wstring &own_image);

  private:
    // ---- The journal (job.cpp) ----
    // The journal as it is now, where it is now.
    bool write_journal();
    // After a change: false, with the job stopped, if it failed or if the
    // stop asks to stop here.
    bool made(std::wstring_view step, const std::wstring &problem = {});
    bool record_all(const std::vector<journal::Record> &records);
    bool drop_all(const std::vector<journal::Record> &records);
    [[nodiscard]] Outcome stopped(std::wstring_view doing) const;
    [[nodiscard]] const journal::Record *find(journal::Kind kind,
                                              std::wstring_view name) const;
    void drop(journal::Kind kind, std::wstring_view name);
    [[nodiscard]] std::wstring out_of_bounds() const;
    bool remove_if_ours(const std::wstring &path, std::wstring_view digest,
                        bool empty_too, bool &changed);

    // ---- The install (install.cpp) ----
    [[nodiscard]] std::wstring
    check_install(const std::vector<PayloadFile> &files) const;
    std::optional<Outcome> make_new_install(bool changed);
    bool make_folder(const std::vector<std::wstring> &keys,
                     std::wstring &problem);
    bool write_files(const std::vector<PayloadFile> &files);
    bool find_folders(const std::wstring &target,
                      std::vector<std::wstring> &needed);
    bool make_folders(const std::vector<std::wstring> &needed);
    bool remove_obsolete(const std::vector<PayloadFile> &files);

    // ---- The uninstall (uninstall.cpp) ----
    Outcome uninstall_left_over(const apps_entry::Entry &entry);
    [[nodiscard]] std::wstring
    check_uninstall(const std::wstring &own_image) const;
    bool remove_files(const std::wstring &own_image);
    bool remove_own_image(const std::wstring &own_image, Outcome &outcome);
    bool remove_folders_below();
    bool remove_journal_and_folder();

    // ---- The Settings > Apps entry (apps_entry.cpp) ----
    bool missing_keys(std::vector<std::wstring> &keys);
    bool write_entry();
    void undo_entry(const std::vector<std::wstring> &keys) const;
    bool write_entry_again();
    bool write_values(const Values &values);
    [[nodiscard]] Values
    entry_values(const std::vector<PayloadFile> &files) const;
    bool remove_values();
    bool remove_entry(const std::vector<journal::Record> &records);

    // ---- The user's Path (path_change.cpp) ----
    [[nodiscard]] std::wstring check_path() const;
    bool read_path(machine::Value &value);
    bool write_path_over(const machine::Value &before,
                         const machine::Value &after, bool adding,
                         bool &meanwhile);
    bool settle_path();
    bool add_to_path();
    bool remove_from_path();

    [[nodiscard]] std::wstring path_folder() const
    {
        return in(folder_, programs);
    }

    machine::Machine &machine_;
    const Product &product_;
    const Places &places_;
    const Stop &stop_;
    std::wstring folder_;
    // Where the journal is: the install's folder, or the same folder
    // under its temporary name while setup makes it.
    std::wstring journal_folder_;
    journal::Journal journal_;
    bool entry_is_ours_ = true;
    std::wstring problem_;
    std::wstring stopped_after_;
    std::vector<std::wstring> notes_;
    // What stays, said of a silent job too.
    std::vector<std::wstring> stays_;
};

} // namespace engine
