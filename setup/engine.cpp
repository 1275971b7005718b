#include "engine.hpp"

#include "command_line.hpp"
#include "facts.hpp"
#include "folders.hpp"
#include "journal.hpp"
#include "machine.hpp"
#include "path_value.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine
{
namespace
{

namespace step = facts::step;

// The values of the Settings > Apps entry that prove where the install is.
constexpr std::wstring_view install_location = L"InstallLocation";
constexpr std::wstring_view install_id = L"InstallId";
// The value that shows the entry in Settings > Apps, written last.
constexpr std::wstring_view display_name = L"DisplayName";
// Every value that setup writes in the entry.
constexpr std::array<std::wstring_view, 11> entry_value_names = {
    install_location,
    install_id,
    L"DisplayVersion",
    L"Publisher",
    L"DisplayIcon",
    L"UninstallString",
    L"QuietUninstallString",
    L"EstimatedSize",
    L"NoModify",
    L"NoRepair",
    display_name};
// The folder below the install's that goes on Path.
constexpr std::wstring_view programs = L"bin";
// The temporary name of a folder that setup makes whole, or takes away.
constexpr std::wstring_view staging_suffix = L"~setup.tmp";
// How long the uninstall waits for a file in use: the uninstall.exe that
// started it may still be ending.
constexpr unsigned in_use_wait_ms = facts::in_use_seconds * 1000;

const std::wstring nothing_changed = L" Nothing was changed.";

std::wstring in(const std::wstring &folder, std::wstring_view name)
{
    return folder + L"\\" + std::wstring(name);
}

std::wstring staging(const std::wstring &folder)
{
    return folder + std::wstring(staging_suffix);
}

// How far below its folder setup writes: the longest file under its
// temporary name, or the journal's under its own in the folder's.
std::size_t reach(const Product &product)
{
    const std::size_t temporary = machine::temporary_name({}).size();
    return std::max(product.longest_file + temporary,
                    journal::file_name.size() + temporary +
                        staging_suffix.size());
}

std::wstring entry_key(const Product &product, const Places &places)
{
    return places.apps + L"\\" + product.name;
}

// The names of the keys from `root`'s subkey `top` down to `key`, the
// highest first.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a key and one below
std::vector<std::wstring> keys_down_to(const std::wstring &top,
                                       const std::wstring &key)
{
    std::vector<std::wstring> found;
    for (std::wstring at = key; at.size() > top.size();
         at = at.substr(0, at.rfind(L'\\'))) {
        found.insert(found.begin(), at);
    }
    found.insert(found.begin(), top);
    return found;
}

// Whether a file could not be opened to be replaced because a program
// holds it open.
bool is_in_use(machine::Error error)
{
    return error == machine::error::sharing_violation ||
           error == machine::error::access_denied ||
           error == machine::error::lock_violation;
}

// Tries `call` again while what it acts on is in use, for a second at
// most; returns its last error.
template <typename Call>
machine::Error patiently(machine::Machine &machine, Call call)
{
    machine::Error failed = call();
    for (int tries = 1; tries < 10 && is_in_use(failed); ++tries) {
        machine.sleep(100);
        failed = call();
    }
    return failed;
}

bool key_is_empty(machine::Machine &machine, const std::wstring &key)
{
    machine::KeyInfo info;
    return machine.key_info(key, info) == machine::error::none &&
           info.keys == 0 && info.values == 0;
}

struct Entry {
    bool exists = false;
    std::wstring location;
    std::wstring id;
    // Why the entry cannot be read now, or "".
    std::wstring problem;
};

Entry read_entry(machine::Machine &machine, const Product &product,
                 const Places &places)
{
    const std::wstring key = entry_key(product, places);
    machine::KeyInfo info;
    const machine::Error failed = machine.key_info(key, info);
    if (machine::is_absent(failed)) {
        return {};
    }
    if (failed != machine::error::none) {
        return {true,
                {},
                {},
                L"the Settings > Apps entry cannot be read: " +
                    machine.describe(failed)};
    }
    machine::Value location;
    machine::Value id;
    machine::Error unread = machine.read_value(key, install_location, location);
    if (unread == machine::error::none) {
        unread = machine.read_value(key, install_id, id);
    }
    if (unread != machine::error::none) {
        return {true,
                {},
                {},
                L"the Settings > Apps entry cannot be read: " +
                    machine.describe(unread)};
    }
    return {true, machine::text_of(location), machine::text_of(id), {}};
}

// An install whose folder proves it: it holds a journal of the entry's id.
struct Install {
    std::wstring folder;
    journal::Journal journal;
};

// What the entry's folder says of it: the install it proves; or nothing,
// when the folder is gone or holds no journal of the entry's id, and the
// entry is out of date; or why it cannot be told now (a drive that is not
// there, a journal that cannot be read), when nothing may be changed.
struct Proof {
    std::optional<Install> install;
    std::wstring problem;
};

Proof prove(machine::Machine &machine, const Product &product,
            const Entry &entry)
{
    if (!entry.problem.empty()) {
        return {std::nullopt, entry.problem};
    }
    if (!entry.exists || entry.location.empty() || entry.id.empty()) {
        return {};
    }
    // Whether a new version's files fit there is for the install to check,
    // not a reason to take the entry for out of date.
    const folders::Named named = folders::normalize(machine, entry.location, 0);
    if (named.unseen) {
        return {std::nullopt, L"Settings > Apps names " + entry.location +
                                  L" as the folder of " + product.name +
                                  L", and it cannot be seen now: " +
                                  named.problem};
    }
    if (!named.problem.empty()) {
        return {};
    }
    journal::Found found = journal::read(machine, product.name, named.folder);
    if (!found.problem.empty()) {
        return {std::nullopt, found.problem};
    }
    if (!found.journal || found.journal->id != entry.id ||
        !folders::same(found.journal->folder, named.folder)) {
        return {};
    }
    return {Install{found.journal->folder, std::move(*found.journal)}, {}};
}

// Whether `folder` holds nothing but files and folders of these names. A
// folder that cannot be listed holds what is not known.
bool holds_only(machine::Machine &machine, const std::wstring &folder,
                std::initializer_list<std::wstring_view> names)
{
    std::vector<machine::Found> found;
    if (machine.list(folder, found) != machine::error::none) {
        return false;
    }
    return std::all_of(found.begin(), found.end(), [names](const auto &inside) {
        return std::any_of(names.begin(), names.end(), [&](auto name) {
            return text::same(name, inside.name);
        });
    });
}

const std::wstring journal_temporary =
    machine::temporary_name(std::wstring(journal::file_name));

// Removes a folder that setup made under a temporary name: the journal in
// it and the folders that are then empty, nothing else. Links in it go as
// links: nothing behind one is touched.
void remove_staging(machine::Machine &machine, const std::wstring &folder)
{
    std::vector<machine::Found> found;
    if (machine.walk(folder, found) != machine::error::none) {
        return;
    }
    for (auto inside = found.rbegin(); inside != found.rend(); ++inside) {
        const std::wstring path = in(folder, inside->name);
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        if (inside->folder) {
            machine.remove_folder(path);
        } else if (text::same(name, journal::file_name) ||
                   text::same(name, journal_temporary)) {
            machine.delete_file(path);
        }
    }
    machine.remove_folder(folder);
}

// An entry whose folder does not prove it: its key goes, with the keys
// above it that it leaves empty (a setup stopped before its journal made
// them), and the folders that such a setup left under a temporary name.
// Returns the problem, or "".
std::wstring remove_stale(machine::Machine &machine, const Product &product,
                          const Places &places, const Entry &entry)
{
    const std::vector<std::wstring> keys =
        keys_down_to(places.apps, entry_key(product, places));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        machine::KeyInfo info;
        if (key == keys.rbegin() ||
            (machine.key_info(*key, info) == machine::error::none &&
             info.keys == 0 && info.values == 0)) {
            const machine::Error failed = machine.delete_key(*key);
            if (key == keys.rbegin() && failed != machine::error::none &&
                !machine::is_absent(failed)) {
                return L"the out-of-date Settings > Apps entry cannot be "
                       L"removed: " +
                       machine.describe(failed);
            }
        }
    }
    if (const machine::Error failed = machine.flush_key(places.apps);
        failed != machine::error::none && !machine::is_absent(failed)) {
        return L"the registry cannot be saved: " + machine.describe(failed);
    }
    std::wstring full;
    if (machine.full_path(entry.location, full) != machine::error::none) {
        return {};
    }
    for (std::wstring at = full; at.size() > 3; at = folders::parent(at)) {
        if (machine.is_folder(staging(at))) {
            remove_staging(machine, staging(at));
        }
    }
    return {};
}

// Versions as numbers joined by dots: 1.10.0 is newer than 1.9.0.
bool is_newer(std::wstring_view version, std::wstring_view than)
{
    const auto numbers = [](std::wstring_view text) {
        std::vector<unsigned long> found;
        for (std::size_t begin = 0; begin <= text.size();) {
            const std::size_t end =
                std::min(text.find(L'.', begin), text.size());
            found.push_back(std::wcstoul(
                std::wstring(text.substr(begin, end - begin)).c_str(), nullptr,
                10));
            begin = end + 1;
        }
        return found;
    };
    return numbers(version) > numbers(than);
}

// A file that setup installs: its name below the folder, where it is now,
// its size and its digest.
struct PayloadFile {
    std::wstring name;
    std::wstring source;
    unsigned long long size = 0;
    std::wstring digest;
};

// The files below `payload`, the uninstaller first, then by name; or why
// they cannot be read, when one cannot or the uninstaller is not there.
std::wstring read_payload(machine::Machine &machine,
                          const std::wstring &payload,
                          std::wstring_view uninstaller,
                          std::vector<PayloadFile> &files)
{
    const auto comes_before = [uninstaller](const PayloadFile &one,
                                            const PayloadFile &other) {
        return std::make_pair(one.name != uninstaller, one.name) <
               std::make_pair(other.name != uninstaller, other.name);
    };
    std::vector<machine::Found> found;
    if (const machine::Error failed = machine.walk(payload, found);
        failed != machine::error::none) {
        return machine.cannot(payload, L"read", failed);
    }
    for (const machine::Found &inside : found) {
        if (!inside.folder) {
            PayloadFile file{inside.name, in(payload, inside.name), 0, {}};
            std::string bytes;
            if (const machine::Error failed =
                    machine.read_file(file.source, bytes);
                failed != machine::error::none) {
                return machine.cannot(file.source, L"read", failed);
            }
            file.size = bytes.size();
            file.digest = text::sha256(bytes);
            // In order as they come: a sort would bring its whole
            // algorithm into the plugin, for a handful of files.
            files.insert(std::upper_bound(files.begin(), files.end(), file,
                                          comes_before),
                         std::move(file));
        }
    }
    if (files.empty() || files.front().name != uninstaller) {
        return L"the files to install are not whole: " +
               std::wstring(uninstaller) + L" is not among them";
    }
    return {};
}

// Who may hold an installed file open: for a program, the program itself.
std::wstring who_closes(std::wstring_view name, const Product &product)
{
    if (name == product.uninstaller) {
        return L"the uninstaller";
    }
    const std::size_t slash = name.rfind(L'\\') + 1;
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring_view::npos && dot > slash &&
        name.substr(dot) == L".exe") {
        return std::wstring(name.substr(slash, dot - slash));
    }
    return L"the program that has it open";
}

// Whether `folder` holds nothing but what a setup of its own left there
// under a temporary name.
bool holds_nothing(machine::Machine &machine, const std::wstring &folder)
{
    return holds_only(machine, folder, {journal_temporary});
}

// Writes Path, saves it to the disk, and, if asked to, tells running
// programs, Explorer among them, that the environment changed. Says why it
// could not write it.
std::wstring write_path(machine::Machine &machine, const Places &places,
                        const machine::Value &value)
{
    machine::Error failed =
        machine.write_value(places.environment, L"Path", value);
    if (failed == machine::error::file_not_found && !value.exists) {
        failed = machine::error::none;
    }
    if (failed == machine::error::none) {
        failed = machine.flush_key(places.environment);
    }
    if (failed != machine::error::none) {
        return L"your Path cannot be written: " + machine.describe(failed);
    }
    if (places.announce) {
        machine.announce_environment();
    }
    return {};
}

Outcome refusal(std::wstring said)
{
    Outcome outcome;
    outcome.status = Status::refused;
    outcome.said = std::move(said);
    return outcome;
}

// One job, install or uninstall, with the journal it keeps.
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
    // The journal as it is now, where it is now.
    bool write_journal();
    // After a change: false, with the job stopped, if it failed or if the
    // stop asks to stop here.
    bool made(std::wstring_view step, const std::wstring &problem = {});
    bool record_all(const std::vector<journal::Record> &records);
    bool drop_all(const std::vector<journal::Record> &records);
    [[nodiscard]] Outcome stopped(std::wstring_view doing) const;

    [[nodiscard]] std::wstring
    check_install(const std::vector<PayloadFile> &files) const;
    [[nodiscard]] std::wstring check_path() const;
    bool missing_keys(std::vector<std::wstring> &keys);
    bool write_entry();
    std::optional<Outcome> make_new_install(bool changed);
    bool write_entry_again();
    void undo_entry(const std::vector<std::wstring> &keys) const;
    bool make_folder(const std::vector<std::wstring> &keys,
                     std::wstring &problem);
    bool write_files(const std::vector<PayloadFile> &files);
    bool remove_obsolete(const std::vector<PayloadFile> &files);
    bool remove_if_ours(const std::wstring &path, std::wstring_view digest,
                        bool empty_too, bool &changed);
    bool
    write_values(const std::vector<std::pair<std::wstring_view, machine::Value>>
                     &values);
    [[nodiscard]] std::vector<std::pair<std::wstring_view, machine::Value>>
    entry_values(const std::vector<PayloadFile> &files) const;
    bool read_path(machine::Value &value);
    bool settle_path();
    bool add_to_path();

    [[nodiscard]] std::wstring out_of_bounds() const;
    [[nodiscard]] std::wstring
    check_uninstall(const std::wstring &own_image) const;
    bool remove_from_path();
    bool remove_values();
    bool remove_files(const std::wstring &own_image);
    bool remove_own_image(const std::wstring &own_image, Outcome &outcome);
    bool remove_folders_below();
    bool remove_journal_and_folder();
    bool remove_entry(const std::vector<journal::Record> &records);

    [[nodiscard]] const journal::Record *find(journal::Kind kind,
                                              std::wstring_view name) const;
    void drop(journal::Kind kind, std::wstring_view name);
    [[nodiscard]] std::wstring path_folder() const
    {
        return in(folder_, programs);
    }
    [[nodiscard]] std::wstring stays_because() const
    {
        return L" stays: it holds files that are not " + product_.name +
               L"'s, or a program uses it (a console whose current folder it "
               L"is, say). Delete it yourself once nothing uses it.";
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

bool Job::write_journal()
{
    problem_ =
        journal::write(machine_, product_.name, journal_folder_, journal_);
    return problem_.empty();
}

bool Job::made(std::wstring_view step, const std::wstring &problem)
{
    if (!problem.empty()) {
        problem_ = problem;
        return false;
    }
    if (stop_ && stop_(step)) {
        stopped_after_ = step;
        return false;
    }
    return true;
}

// Adds records to the journal, or brings them up to date, and writes it
// once, before the changes they list are made.
bool Job::record_all(const std::vector<journal::Record> &records)
{
    bool changed = false;
    for (const journal::Record &record : records) {
        const journal::Record *listed = find(record.kind, record.name);
        if (listed == nullptr || listed->detail != record.detail) {
            drop(record.kind, record.name);
            journal_.records.push_back(record);
            changed = true;
        }
    }
    return !changed || write_journal();
}

// Drops records of what is undone, and writes the journal once.
bool Job::drop_all(const std::vector<journal::Record> &records)
{
    for (const journal::Record &record : records) {
        drop(record.kind, record.name);
    }
    return records.empty() || write_journal();
}

Outcome Job::stopped(std::wstring_view doing) const
{
    Outcome outcome;
    outcome.status = Status::stopped;
    outcome.folder = folder_;
    outcome.said =
        std::wstring(doing) + L" stopped part way: " +
        (stopped_after_.empty()
             ? problem_
             : L"it was stopped after the step \"" + stopped_after_ + L"\"") +
        L". Run it again to finish.";
    return outcome;
}

const journal::Record *Job::find(journal::Kind kind,
                                 std::wstring_view name) const
{
    const auto found = std::find_if(
        journal_.records.begin(), journal_.records.end(),
        [&](const journal::Record &record) {
            return record.kind == kind && text::same(record.name, name);
        });
    return found == journal_.records.end() ? nullptr : &*found;
}

void Job::drop(journal::Kind kind, std::wstring_view name)
{
    journal_.records.erase(
        std::remove_if(journal_.records.begin(), journal_.records.end(),
                       [&](const journal::Record &record) {
                           return record.kind == kind &&
                                  text::same(record.name, name);
                       }),
        journal_.records.end());
}

// Why the journal cannot be acted on, or "": it is input that anyone who
// can write the install's folder may have changed, so each record must
// stay within what setup makes. Files and folders below the install's
// folder by plain names; created folders above it only as the unbroken
// chain of its parents; keys only the entry's own and those above it; the
// entry's values by name; Path, only the install's own entry.
std::wstring Job::out_of_bounds() const
{
    const std::vector<std::wstring> keys =
        keys_down_to(places_.apps, entry_key(product_, places_));
    const auto known_key = [&keys](std::wstring_view name) {
        return std::any_of(keys.begin(), keys.end(), [name](const auto &key) {
            return text::same(key, name);
        });
    };
    const auto below = [this](std::wstring_view name) {
        return name.size() > folder_.size() + 1 &&
               folders::holds(folder_, name) &&
               folders::below_problem(name.substr(folder_.size() + 1)).empty();
    };
    const auto created = [this](std::wstring_view name) {
        return find(journal::Kind::created, name) != nullptr;
    };
    for (const journal::Record &record : journal_.records) {
        bool within = false;
        switch (record.kind) {
        case journal::Kind::file:
            within = folders::below_problem(record.name).empty();
            break;
        case journal::Kind::created:
            // The folder, one below it, or one above it whose way down to
            // the folder setup created whole.
            within = folders::same(record.name, folder_) || below(record.name);
            if (!within && record.name.size() > 3 &&
                folders::holds(record.name, folder_)) {
                within = true;
                for (std::wstring at = folder_;
                     within && !folders::same(at, record.name);
                     at = folders::parent(at)) {
                    within = created(at);
                }
            }
            break;
        case journal::Kind::key:
            within = known_key(record.name);
            break;
        case journal::Kind::value:
            within = std::any_of(
                entry_value_names.begin(), entry_value_names.end(),
                [&record](auto name) { return record.name == name; });
            break;
        case journal::Kind::path:
            within = folders::same(record.name, path_folder()) &&
                     (record.detail == path_value::created ||
                      record.detail == path_value::appended ||
                      record.detail == path_value::appended_with_separator);
            break;
        }
        if (!within) {
            return L"it lists \"" + record.name +
                   L"\", which is not one of the install's own";
        }
    }
    return {};
}

// ---- Install ----

std::wstring Job::check_path() const
{
    machine::KeyInfo info;
    if (const machine::Error failed =
            machine_.key_info(places_.environment, info);
        failed != machine::error::none) {
        return L"Setup cannot change your Path: the registry key " +
               places_.environment + L" cannot be opened: " +
               machine_.describe(failed) + L".";
    }
    machine::Value value;
    std::wstring problem;
    if (const machine::Error failed =
            machine_.read_value(places_.environment, L"Path", value);
        failed != machine::error::none) {
        problem = L"it cannot be read: " + machine_.describe(failed);
    } else if (!path_value::names(machine_, value, path_folder())) {
        problem = path_value::problem(value, path_folder());
    }
    if (!problem.empty()) {
        return L"Setup cannot add " + path_folder() + L" to your Path: " +
               problem + L".";
    }
    return {};
}

std::wstring Job::check_install(const std::vector<PayloadFile> &files) const
{
    if (journal_.id.empty() && machine_.is_folder(folder_) &&
        !holds_nothing(machine_, folder_)) {
        return folder_ +
               L" holds files already. Choose a new or an empty folder: "
               L"setup would mix its files with yours, and its uninstaller "
               L"could not tell them apart.";
    }
    for (const PayloadFile &file : files) {
        const std::wstring target = in(folder_, file.name);
        const machine::Status found = machine_.status(target);
        if (machine::is_absent(found.error)) {
            continue;
        }
        if (found.error != machine::error::none) {
            return machine_.cannot(target, L"seen now", found.error) + L".";
        }
        if (find(journal::Kind::file, file.name) == nullptr) {
            return target + L" is a file of yours where setup puts its own. "
                            L"Move it elsewhere, then run setup again.";
        }
        if (machine_.file_digest(target) != file.digest &&
            is_in_use(machine_.open_to_replace(target))) {
            return L"Setup cannot replace " + target + L": it is in use. " +
                   L"Close " + who_closes(file.name, product_) +
                   L", then run setup again.";
        }
    }
    return check_path();
}

// The keys that writing the entry creates, the highest first.
// False, with the problem, if one cannot be seen: only a key that is not
// there is one that setup creates.
bool Job::missing_keys(std::vector<std::wstring> &keys)
{
    for (const std::wstring &key :
         keys_down_to(places_.apps, entry_key(product_, places_))) {
        machine::KeyInfo info;
        const machine::Error failed = machine_.key_info(key, info);
        if (failed == machine::error::file_not_found) {
            keys.push_back(key);
        } else if (failed != machine::error::none) {
            problem_ = L"the registry key " + key + L" cannot be read: " +
                       machine_.describe(failed);
            return false;
        }
    }
    return true;
}

// The entry's key and its proof.
bool Job::write_entry()
{
    const std::wstring key_name = entry_key(product_, places_);
    machine::Error failed = machine_.create_key(key_name);
    if (failed == machine::error::none) {
        failed = machine_.write_value(key_name, install_location,
                                      machine::text_value(folder_));
    }
    if (failed == machine::error::none) {
        failed = machine_.write_value(key_name, install_id,
                                      machine::text_value(journal_.id));
    }
    if (failed == machine::error::none) {
        failed = machine_.flush_key(key_name);
    }
    if (failed != machine::error::none) {
        problem_ = L"the Settings > Apps entry cannot be written: " +
                   machine_.describe(failed);
        return false;
    }
    return true;
}

void Job::undo_entry(const std::vector<std::wstring> &keys) const
{
    machine_.delete_key(entry_key(product_, places_));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        if (key_is_empty(machine_, *key)) {
            machine_.delete_key(*key);
        }
    }
    machine_.flush_key(places_.apps);
}

// Makes the install's folder with the journal in it, whole: the folders
// that are missing are made under a temporary name and renamed into place.
bool Job::make_folder(const std::vector<std::wstring> &keys,
                      std::wstring &problem)
{
    for (const std::wstring &key : keys) {
        journal_.records.push_back({journal::Kind::key, key, {}});
    }
    journal_.records.push_back(
        {journal::Kind::value, std::wstring(install_location), {}});
    journal_.records.push_back(
        {journal::Kind::value, std::wstring(install_id), {}});
    const std::vector<std::wstring> missing =
        folders::missing(machine_, folder_);
    for (const std::wstring &folder : missing) {
        journal_.records.push_back({journal::Kind::created, folder, {}});
    }
    if (missing.empty()) {
        journal_folder_ = folder_;
        problem = journal::write(machine_, product_.name, folder_, journal_);
        return problem.empty();
    }
    const std::wstring &highest = missing.front();
    const std::wstring temporary = staging(highest);
    remove_staging(machine_, temporary);
    journal_folder_ = temporary + folder_.substr(highest.size());
    for (const std::wstring &folder : missing) {
        const std::wstring made = temporary + folder.substr(highest.size());
        if (const machine::Error failed = machine_.make_folder(made);
            failed != machine::error::none) {
            problem = L"Setup cannot make the folder " + folder + L": " +
                      machine_.describe(failed) + L".";
            remove_staging(machine_, temporary);
            return false;
        }
    }
    problem =
        journal::write(machine_, product_.name, journal_folder_, journal_);
    if (problem.empty()) {
        // A scanner may hold the new journal open for a moment.
        if (const machine::Error failed = patiently(
                machine_,
                [&] { return machine_.move(temporary, highest, false); });
            failed != machine::error::none) {
            problem = L"Setup cannot make the folder " + highest + L": " +
                      machine_.describe(failed) + L".";
        }
    }
    if (!problem.empty()) {
        remove_staging(machine_, temporary);
        return false;
    }
    journal_folder_ = folder_;
    return true;
}

// The files that are not there as setup writes them, and the folders below
// the install's that hold them: all recorded, then made.
// Its steps in order, in one place:
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool Job::write_files(const std::vector<PayloadFile> &files)
{
    std::vector<const PayloadFile *> writing;
    std::vector<std::wstring> folders_made;
    std::vector<journal::Record> records;
    for (const PayloadFile &file : files) {
        const std::wstring target = in(folder_, file.name);
        const journal::Record *written = find(journal::Kind::file, file.name);
        if (written != nullptr && written->detail == file.digest &&
            machine_.file_digest(target) == file.digest) {
            continue;
        }
        // The folders it needs, the highest first, as they are made.
        // Only a folder that Windows says is not there is one to make: one
        // that cannot be seen now is not setup's to claim.
        std::vector<std::wstring> needed;
        for (std::wstring at = folders::parent(target);
             at.size() > folder_.size(); at = folders::parent(at)) {
            const machine::Status found = machine_.status(at);
            if (found.error == machine::error::none && found.folder) {
                break;
            }
            if (!machine::is_absent(found.error) || found.folder) {
                return made(
                    step::created + at,
                    found.error == machine::error::none
                        ? at + L" is a file, where setup needs a folder"
                        : machine_.cannot(at, L"seen now", found.error));
            }
            needed.insert(needed.begin(), at);
        }
        for (const std::wstring &at : needed) {
            if (std::find(folders_made.begin(), folders_made.end(), at) ==
                folders_made.end()) {
                folders_made.push_back(at);
                records.push_back({journal::Kind::created, at, {}});
            }
        }
        writing.push_back(&file);
        records.push_back({journal::Kind::file, file.name, file.digest});
    }
    if (!record_all(records)) {
        return false;
    }
    for (const std::wstring &folder : folders_made) {
        const machine::Error failed = machine_.make_folder(folder);
        // Another program made it meanwhile: it is not setup's.
        if (failed == machine::error::already_exists &&
            !drop_all({{journal::Kind::created, folder, {}}})) {
            return false;
        }
        if (!made(step::created + folder,
                  failed != machine::error::none &&
                          failed != machine::error::already_exists
                      ? machine_.cannot(folder, L"made", failed)
                      : std::wstring())) {
            return false;
        }
    }
    for (const PayloadFile *file : writing) {
        std::string bytes;
        std::wstring problem;
        if (const machine::Error failed =
                machine_.read_file(file->source, bytes);
            failed != machine::error::none) {
            problem = machine_.cannot(file->source, L"read", failed);
        } else if (text::sha256(bytes) != file->digest) {
            problem = file->source + L" changed while setup read it";
        } else {
            problem = machine_.write_whole(in(folder_, file->name), bytes);
        }
        if (!made(step::wrote + file->name, problem)) {
            return false;
        }
    }
    return remove_obsolete(files);
}

// Deletes the file `path` if it holds what setup wrote there, `digest`
// (or, with `empty_too`, nothing yet: a temporary file cut short); one
// that holds anything else stays, and `changed` says so. False, with the
// problem, if what it holds cannot be known now, or it cannot be deleted.
bool Job::remove_if_ours(const std::wstring &path, std::wstring_view digest,
                         bool empty_too, bool &changed)
{
    std::string bytes;
    machine::Error failed = machine_.read_file(path, bytes);
    if (machine::is_absent(failed)) {
        return true;
    }
    if (failed != machine::error::none) {
        problem_ = machine_.cannot(path, L"read", failed);
        return false;
    }
    if (!(empty_too && bytes.empty()) && text::sha256(bytes) != digest) {
        changed = true;
        return true;
    }
    failed = machine_.delete_file(path);
    if (failed != machine::error::none && !machine::is_absent(failed)) {
        problem_ = machine_.cannot(path, L"deleted", failed);
        return false;
    }
    return true;
}

// Files of an earlier version that this one does not install; one that the
// user has changed since stays.
bool Job::remove_obsolete(const std::vector<PayloadFile> &files)
{
    std::vector<journal::Record> obsolete;
    for (const journal::Record &record : journal_.records) {
        if (record.kind == journal::Kind::file &&
            std::none_of(files.begin(), files.end(),
                         [&record](const PayloadFile &file) {
                             return file.name == record.name;
                         })) {
            obsolete.push_back(record);
        }
    }
    for (const journal::Record &record : obsolete) {
        bool changed = false;
        if (!remove_if_ours(in(folder_, record.name), record.detail, false,
                            changed) ||
            !made(step::removed + record.name)) {
            return false;
        }
    }
    return drop_all(obsolete);
}

// The values of the Settings > Apps entry: all recorded, then written.
bool Job::write_values(
    const std::vector<std::pair<std::wstring_view, machine::Value>> &values)
{
    std::vector<journal::Record> records;
    for (const auto &[name, value] : values) {
        records.push_back({journal::Kind::value, std::wstring(name), {}});
    }
    if (!record_all(records)) {
        return false;
    }
    const std::wstring key = entry_key(product_, places_);
    return std::all_of(values.begin(), values.end(), [&](const auto &value) {
        machine::Error failed =
            machine_.write_value(key, value.first, value.second);
        if (failed == machine::error::none) {
            failed = machine_.flush_key(key);
        }
        return made(step::wrote_the_value + std::wstring(value.first),
                    failed == machine::error::none
                        ? std::wstring()
                        : L"the Settings > Apps entry cannot be written: " +
                              machine_.describe(failed));
    });
}

std::vector<std::pair<std::wstring_view, machine::Value>>
Job::entry_values(const std::vector<PayloadFile> &files) const
{
    const std::wstring uninstaller = in(folder_, product_.uninstaller);
    const std::wstring command = L"\"" + uninstaller + L"\"";
    // Run in place, so that whoever starts it waits for the whole job.
    const std::wstring in_place = L" _?=" + folder_;
    // In KiB, the journal's share included.
    std::uint32_t size = 1;
    for (const PayloadFile &file : files) {
        size += static_cast<std::uint32_t>((file.size + 1023) / 1024);
    }
    return {
        {L"DisplayVersion", machine::text_value(product_.version)},
        {L"Publisher", machine::text_value(product_.publisher)},
        {L"DisplayIcon", machine::text_value(uninstaller)},
        {L"UninstallString", machine::text_value(command + in_place)},
        {L"QuietUninstallString",
         machine::text_value(command + L" /S" + in_place)},
        {L"EstimatedSize", machine::number_value(size)},
        {L"NoModify", machine::number_value(1)},
        {L"NoRepair", machine::number_value(1)},
    };
}

// Reads Path; false, with the problem, if it cannot.
bool Job::read_path(machine::Value &value)
{
    const machine::Error failed =
        machine_.read_value(places_.environment, L"Path", value);
    if (failed != machine::error::none) {
        problem_ = L"your Path cannot be read: " + machine_.describe(failed);
    }
    return failed == machine::error::none;
}

// A write of Path that a stop may have cut short: whether it happened,
// told by the digest of the value now. A value that another program has
// changed since is not setup's to judge: its entry, if there, is the
// user's.
bool Job::settle_path()
{
    if (!journal_.pending) {
        return true;
    }
    machine::Value value;
    if (!read_path(value)) {
        return false;
    }
    const std::wstring now = path_value::digest(value);
    const journal::Pending pending = *journal_.pending;
    const bool done = now == pending.after;
    const bool undone = now == pending.before;
    // Whether setup's entry is there: done adding, or not done taking out.
    const bool has_entry = (done || undone) && pending.adding == done;
    if (!has_entry) {
        drop(journal::Kind::path, path_folder());
    }
    journal_.pending.reset();
    return write_journal();
}

bool Job::add_to_path()
{
    if (!settle_path()) {
        return false;
    }
    for (;;) {
        machine::Value before;
        if (!read_path(before)) {
            return made(step::added_to_path, problem_);
        }
        // The journal's word is checked against Path: an entry that is
        // gone (lost in a power cut, or taken out by hand) is put back.
        if (const journal::Record *added =
                find(journal::Kind::path, path_folder());
            added != nullptr && path_value::has_entry(before, added->name)) {
            return true;
        }
        if (path_value::names(machine_, before, path_folder())) {
            notes_.push_back(path_folder() + L" is on your Path already.");
            return true;
        }
        std::wstring how;
        const machine::Value after =
            path_value::add(before, path_folder(), how);
        drop(journal::Kind::path, path_folder());
        journal_.records.push_back({journal::Kind::path, path_folder(), how});
        journal_.pending = journal::Pending{true, path_value::digest(before),
                                            path_value::digest(after)};
        if (!write_journal()) {
            return false;
        }
        // Another program may have changed Path since it was read: then
        // read it again.
        machine::Value now;
        if (!read_path(now)) {
            return made(step::added_to_path, problem_);
        }
        if (path_value::digest(now) != journal_.pending->before) {
            continue;
        }
        if (const std::wstring problem = write_path(machine_, places_, after);
            !problem.empty()) {
            return made(step::added_to_path, problem);
        }
        journal_.pending.reset();
        notes_.push_back(L"Added " + path_folder() + L" to your Path.");
        return write_journal() && made(step::added_to_path);
    }
}

// A new install: the entry first, to name where the journal will be, then
// the folder with the journal in it. A failure there undoes the entry, so
// that the refusal changes nothing; after an out-of-date entry went, it
// stops the job, which did change something.
std::optional<Outcome> Job::make_new_install(bool changed)
{
    journal_.id = machine_.unique_id();
    journal_.folder = folder_;
    // The keys that the entry creates are the journal's first lines.
    std::vector<std::wstring> keys;
    const auto failed = [&](std::wstring problem) {
        undo_entry(keys);
        if (changed) {
            problem_ = std::move(problem);
            return stopped(L"Setup");
        }
        return refusal(problem + L"." + nothing_changed);
    };
    if (!missing_keys(keys) || !write_entry()) {
        return failed(problem_);
    }
    if (!made(step::wrote_the_entry)) {
        return stopped(L"Setup");
    }
    std::wstring problem;
    if (!make_folder(keys, problem)) {
        // Said as a sentence already.
        problem.pop_back();
        return failed(problem);
    }
    if (!made(step::made_the_folder_and_the_journal)) {
        return stopped(L"Setup");
    }
    return std::nullopt;
}

// An install whose entry is gone: the entry, written again, recorded first.
bool Job::write_entry_again()
{
    std::vector<std::wstring> keys;
    if (!missing_keys(keys)) {
        return false;
    }
    std::vector<journal::Record> records;
    for (const std::wstring &key : keys) {
        records.push_back({journal::Kind::key, key, {}});
    }
    return record_all(records) && write_entry() && made(step::wrote_the_entry);
}

// Its steps in order, in one place:
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Outcome Job::install(std::wstring_view typed, const std::wstring &payload)
{
    const folders::Named named =
        folders::normalize(machine_, typed, reach(product_));
    if (!named.problem.empty()) {
        return refusal(L"Setup cannot install there: " + named.problem + L"." +
                       nothing_changed);
    }
    folder_ = named.folder;
    const Entry entry = read_entry(machine_, product_, places_);
    Proof proof = prove(machine_, product_, entry);
    if (!proof.problem.empty()) {
        return refusal(L"Setup cannot go on: " + proof.problem + L"." +
                       nothing_changed);
    }
    std::optional<Install> &existing = proof.install;
    if (existing && folders::same(existing->folder, folder_)) {
        // One folder, one spelling: the install's own.
        folder_ = existing->folder;
    } else if (existing) {
        return refusal(product_.name + L" is installed in " + existing->folder +
                       L" already: setup installs it again there, and "
                       L"nowhere else. Uninstall it first to install it in " +
                       folder_ + L"." + nothing_changed);
    }
    // An install without its entry is still setup's: its journal says so.
    journal::Found found;
    if (existing) {
        found.exists = true;
        found.journal = existing->journal;
    } else {
        found = journal::read(machine_, product_.name, folder_);
    }
    if (!found.problem.empty()) {
        return refusal(L"Setup cannot go on: " + found.problem + L"." +
                       nothing_changed);
    }
    if (found.journal && folders::same(found.journal->folder, folder_)) {
        journal_ = std::move(*found.journal);
        folder_ = journal_.folder;
        if (std::wstring problem = out_of_bounds(); !problem.empty()) {
            return refusal(
                L"Setup cannot go on: " + in(folder_, journal::file_name) +
                L" cannot be trusted: " + problem + L"." + nothing_changed);
        }
    }
    journal_folder_ = folder_;
    std::vector<PayloadFile> files;
    if (std::wstring problem =
            read_payload(machine_, payload, product_.uninstaller, files);
        !problem.empty()) {
        return refusal(L"Setup cannot go on: " + problem + L"." +
                       nothing_changed);
    }
    if (std::wstring problem = check_install(files); !problem.empty()) {
        return refusal(problem + nothing_changed);
    }

    const bool stale = entry.exists && !existing;
    if (stale) {
        if (!made(step::removed_the_out_of_date_entry,
                  remove_stale(machine_, product_, places_, entry))) {
            return stopped(L"Setup");
        }
    }
    if (journal_.id.empty()) {
        if (std::optional<Outcome> ended = make_new_install(stale)) {
            return *ended;
        }
    } else if (!existing && !write_entry_again()) {
        return stopped(L"Setup");
    }

    if (!write_files(files) || !write_values(entry_values(files)) ||
        !add_to_path() ||
        !write_values(
            {{display_name, machine::text_value(product_.display_name)}})) {
        return stopped(L"Setup");
    }
    journal_.version = product_.version;
    if (!write_journal()) {
        return stopped(L"Setup");
    }
    Outcome outcome;
    outcome.folder = folder_;
    outcome.said = L"Installed " + product_.name + L" " + product_.version +
                   L" in " + folder_ + L".";
    for (const std::wstring &note : notes_) {
        outcome.said += L" " + note;
    }
    return outcome;
}

// ---- Uninstall ----

std::wstring Job::check_uninstall(const std::wstring &own_image) const
{
    std::wstring busy;
    for (unsigned waited = 0;; waited += 100) {
        busy.clear();
        for (const journal::Record &record : journal_.records) {
            const std::wstring target = in(folder_, record.name);
            if (record.kind != journal::Kind::file ||
                folders::same(target, own_image)) {
                continue;
            }
            std::string bytes;
            const machine::Error unread = machine_.read_file(target, bytes);
            if ((unread == machine::error::none &&
                 text::sha256(bytes) == record.detail &&
                 is_in_use(machine_.open_to_replace(target))) ||
                (unread != machine::error::none &&
                 !machine::is_absent(unread))) {
                busy += (busy.empty() ? L"" : L", ") + target;
            }
        }
        if (busy.empty() || waited >= in_use_wait_ms) {
            break;
        }
        machine_.sleep(100);
    }
    if (!busy.empty()) {
        return L"These files are in use: " + busy +
               L". Close the programs that use them, then uninstall " +
               product_.name + L" again.";
    }
    if (find(journal::Kind::path, path_folder()) != nullptr) {
        machine::Value value;
        if (const machine::Error failed =
                machine_.read_value(places_.environment, L"Path", value);
            failed != machine::error::none) {
            return L"The uninstall cannot change your Path: it cannot be "
                   L"read: " +
                   machine_.describe(failed) + L".";
        }
    }
    return {};
}

bool Job::remove_from_path()
{
    if (!settle_path()) {
        return false;
    }
    const journal::Record *added = find(journal::Kind::path, path_folder());
    if (added == nullptr) {
        return true;
    }
    // The entry as setup wrote it: the journal's spelling.
    const std::wstring entry = added->name;
    const std::wstring how = added->detail;
    for (;;) {
        machine::Value before;
        if (!read_path(before)) {
            return made(step::took_the_path_entry_out, problem_);
        }
        if (!path_value::problem(before, {}).empty()) {
            stays_.push_back(L"Your Path is no longer text: it is left as it "
                             L"is. Take " +
                             entry + L" out of it yourself.");
            break;
        }
        const machine::Value after = path_value::remove(before, entry, how);
        if (path_value::digest(after) == path_value::digest(before)) {
            break;
        }
        journal_.pending = journal::Pending{false, path_value::digest(before),
                                            path_value::digest(after)};
        if (!write_journal()) {
            return false;
        }
        // Another program may have changed Path since it was read: then
        // read it again, so that its change is kept.
        machine::Value now;
        if (!read_path(now)) {
            return made(step::took_the_path_entry_out, problem_);
        }
        if (path_value::digest(now) != journal_.pending->before) {
            continue;
        }
        if (const std::wstring problem = write_path(machine_, places_, after);
            !problem.empty()) {
            return made(step::took_the_path_entry_out, problem);
        }
        notes_.push_back(L"Took " + entry + L" out of your Path.");
        journal_.pending.reset();
        break;
    }
    drop(journal::Kind::path, path_folder());
    return write_journal() && made(step::took_the_path_entry_out);
}

// The values that setup wrote, the last first, but for the entry's proof.
// An entry that another install has taken keeps them.
bool Job::remove_values()
{
    std::vector<journal::Record> values;
    for (const journal::Record &record : journal_.records) {
        if (record.kind == journal::Kind::value &&
            record.name != install_location && record.name != install_id) {
            values.insert(values.begin(), record);
        }
    }
    const std::wstring key = entry_key(product_, places_);
    for (const journal::Record &value : values) {
        machine::Error failed = machine::error::none;
        if (entry_is_ours_) {
            failed = machine_.write_value(key, value.name, {});
            if (machine::is_absent(failed)) {
                failed = machine::error::none;
            }
            if (failed == machine::error::none) {
                failed = machine_.flush_key(key);
            }
        }
        if (!made(step::removed_the_value + value.name,
                  failed == machine::error::none
                      ? std::wstring()
                      : L"the Settings > Apps entry cannot be changed: " +
                            machine_.describe(failed))) {
            return false;
        }
    }
    return drop_all(values);
}

// The files that setup wrote, the last first, but for the uninstaller that
// runs; one that the user has changed since stays.
bool Job::remove_files(const std::wstring &own_image)
{
    std::vector<journal::Record> files;
    for (const journal::Record &record : journal_.records) {
        const std::wstring target = in(folder_, record.name);
        if (record.kind == journal::Kind::file &&
            !folders::same(target, own_image)) {
            files.insert(files.begin(), record);
        }
    }
    for (const journal::Record &file : files) {
        const std::wstring target = in(folder_, file.name);
        // What setup was writing when it stopped: what it meant to write,
        // or nothing yet. Anything else there is not setup's to take.
        bool changed = false;
        if (!remove_if_ours(machine::temporary_name(target), file.detail, true,
                            changed) ||
            !remove_if_ours(target, file.detail, false, changed)) {
            return false;
        }
        if (changed) {
            stays_.push_back(target +
                             L" stays: it has changed since setup wrote it.");
        }
        if (!made(step::removed + file.name)) {
            return false;
        }
    }
    return drop_all(files);
}

// The uninstaller that runs cannot delete its own file: the rest of the
// job waits until it has ended, when the uninstall runs again. Then, the
// install's folder holds the uninstaller and the journal alone, unless the
// user's files keep it.
bool Job::remove_own_image(const std::wstring &own_image, Outcome &outcome)
{
    const journal::Record *uninstaller =
        find(journal::Kind::file, product_.uninstaller);
    if (uninstaller == nullptr ||
        !folders::same(in(folder_, product_.uninstaller), own_image)) {
        return true;
    }
    if (const machine::Error failed = machine_.delete_file(own_image);
        failed == machine::error::none || machine::is_absent(failed)) {
        const std::vector<journal::Record> removed = {*uninstaller};
        return drop_all(removed) && made(step::removed + product_.uninstaller);
    }
    outcome.finish_later = true;
    if (find(journal::Kind::created, folder_) != nullptr &&
        !holds_only(machine_, folder_,
                    {product_.uninstaller, journal::file_name})) {
        stays_.push_back(folder_ + stays_because());
    }
    return false;
}

// The folders that setup created below the install's, the deepest first.
bool Job::remove_folders_below()
{
    std::vector<journal::Record> below;
    for (const journal::Record &record : journal_.records) {
        if (record.kind == journal::Kind::created &&
            record.name.size() > folder_.size() &&
            folders::holds(folder_, record.name)) {
            below.insert(below.begin(), record);
        }
    }
    for (const journal::Record &folder : below) {
        if (machine_.remove_folder(folder.name) != machine::error::none &&
            machine_.exists(folder.name)) {
            stays_.push_back(folder.name + stays_because());
        }
        if (!made(step::removed_the_folder + folder.name)) {
            return false;
        }
    }
    return drop_all(below);
}

// Of the folders that setup created, the install's and those above it,
// the deepest first: the highest that holds nothing but the way down to the
// journal, or "".
std::wstring highest_alone(machine::Machine &machine,
                           const std::vector<std::wstring> &created)
{
    std::wstring highest;
    std::wstring kept(journal::file_name);
    for (const std::wstring &folder : created) {
        // Each must be the parent of the one before.
        if (!highest.empty() &&
            !folders::same(folders::parent(highest), folder)) {
            break;
        }
        if (!holds_only(machine, folder, {kept})) {
            break;
        }
        highest = folder;
        kept = folder.substr(folder.rfind(L'\\') + 1);
    }
    return highest;
}

// The journal, then the folders setup created at and above the install's.
// Those that hold nothing else go whole: renamed to their temporary name
// first, so that the journal and the folder go together.
bool Job::remove_journal_and_folder()
{
    std::vector<std::wstring> created;
    for (const journal::Record &record : journal_.records) {
        if (record.kind == journal::Kind::created) {
            created.insert(created.begin(), record.name);
        }
    }
    if (!created.empty() && folders::same(created.front(), folder_)) {
        const std::wstring whole = highest_alone(machine_, created);
        if (!whole.empty()) {
            remove_staging(machine_, staging(whole));
            if (machine_.move(whole, staging(whole), false) ==
                machine::error::none) {
                remove_staging(machine_, staging(whole));
                // Until it is gone the entry stays, to lead a rerun to it.
                if (const machine::Status left =
                        machine_.status(staging(whole));
                    !machine::is_absent(left.error)) {
                    return made({}, staging(whole) + L" cannot be removed");
                }
            }
        }
    }
    const std::wstring journal_file = in(folder_, journal::file_name);
    if (const machine::Error failed = machine_.delete_file(journal_file);
        failed != machine::error::none && !machine::is_absent(failed)) {
        return made({}, machine_.cannot(journal_file, L"deleted", failed));
    }
    machine_.delete_file(machine::temporary_name(journal_file));
    for (const std::wstring &folder : created) {
        if (machine_.remove_folder(folder) != machine::error::none &&
            machine_.is_folder(folder) && folders::same(folder, folder_)) {
            stays_.push_back(folder + stays_because());
        }
    }
    return made(step::removed_the_journal_and_the_folder);
}

// The entry's proof and its key, and the keys above it that setup created,
// once they are empty.
bool Job::remove_entry(const std::vector<journal::Record> &records)
{
    if (!entry_is_ours_) {
        return true;
    }
    const std::wstring key = entry_key(product_, places_);
    const auto done = [](machine::Error failed) {
        return failed == machine::error::none || machine::is_absent(failed);
    };
    // The id first: an entry left with its folder alone is out of date,
    // and a rerun in that folder removes it.
    machine::Error failed = machine_.write_value(key, install_id, {});
    if (done(failed)) {
        failed = machine_.write_value(key, install_location, {});
    }
    if (done(failed) && key_is_empty(machine_, key)) {
        failed = machine_.delete_key(key);
    }
    for (auto record = records.rbegin();
         done(failed) && record != records.rend(); ++record) {
        if (record->kind == journal::Kind::key &&
            key_is_empty(machine_, record->name)) {
            failed = machine_.delete_key(record->name);
        }
    }
    if (done(failed)) {
        failed = machine_.flush_key(places_.apps);
    }
    if (!done(failed)) {
        problem_ = L"the Settings > Apps entry cannot be removed: " +
                   machine_.describe(failed);
        return false;
    }
    return true;
}

// Its steps in order, in one place:
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Outcome Job::uninstall(std::wstring_view typed, const std::wstring &own_image)
{
    const folders::Named named = folders::normalize(machine_, typed, 0);
    if (!named.problem.empty()) {
        return refusal(L"The uninstall cannot go on: " + named.problem + L"." +
                       nothing_changed);
    }
    folder_ = named.folder;
    const Entry entry = read_entry(machine_, product_, places_);
    if (!entry.problem.empty()) {
        return refusal(L"The uninstall cannot go on: " + entry.problem + L"." +
                       nothing_changed);
    }
    journal::Found found = journal::read(machine_, product_.name, folder_);
    if (!found.problem.empty()) {
        return refusal(L"The uninstall cannot go on: " + found.problem + L"." +
                       nothing_changed);
    }
    if (!found.journal) {
        // What is left of an uninstall stopped after its journal went.
        const Proof proof = prove(machine_, product_, entry);
        if (!proof.problem.empty()) {
            return refusal(L"The uninstall cannot go on: " + proof.problem +
                           L"." + nothing_changed);
        }
        // (Or one that no longer names a folder at all.)
        const bool unproven =
            entry.exists && !proof.install &&
            ((entry.location.empty() && entry.id.empty()) ||
             folders::same(
                 folders::normalize(machine_, entry.location, 0).folder,
                 folder_));
        if (unproven) {
            Outcome outcome;
            if (std::wstring problem =
                    remove_stale(machine_, product_, places_, entry);
                !problem.empty()) {
                problem_ = problem;
                return stopped(L"The uninstall");
            }
            outcome.folder = folder_;
            outcome.said =
                L"Removed " + product_.name + L" from " + folder_ + L".";
            return outcome;
        }
        return refusal(
            folder_ + L" holds no record of an install of " + product_.name +
            L": this uninstaller removes nothing there." + nothing_changed);
    }
    if (!folders::same(found.journal->folder, folder_)) {
        return refusal(L"This uninstaller runs in " + folder_ +
                       L", but the install that it records is in " +
                       found.journal->folder + L": it removes nothing here." +
                       nothing_changed);
    }
    journal_ = std::move(*found.journal);
    // One spelling, the journal's, for every comparison from here on.
    folder_ = journal_.folder;
    journal_folder_ = folder_;
    if (std::wstring problem = out_of_bounds(); !problem.empty()) {
        return refusal(
            L"The uninstall cannot go on: " + in(folder_, journal::file_name) +
            L" cannot be trusted: " + problem + L"." + nothing_changed);
    }
    entry_is_ours_ = entry.exists && entry.id == journal_.id;
    if (std::wstring problem = check_uninstall(own_image); !problem.empty()) {
        return refusal(problem + nothing_changed);
    }

    Outcome outcome;
    outcome.folder = folder_;
    const std::vector<journal::Record> records = journal_.records;
    if (!remove_from_path() || !remove_values() || !remove_files(own_image) ||
        !remove_folders_below()) {
        return stopped(L"The uninstall");
    }
    if (!remove_own_image(own_image, outcome) && !outcome.finish_later) {
        return stopped(L"The uninstall");
    }
    if (!outcome.finish_later) {
        if (!remove_journal_and_folder()) {
            return stopped(L"The uninstall");
        }
        if (!remove_entry(records)) {
            return stopped(L"The uninstall");
        }
    }
    outcome.said = L"Removed " + product_.name + L" from " + folder_ + L".";
    for (const std::wstring &note : notes_) {
        outcome.said += L" " + note;
    }
    for (const std::wstring &note : stays_) {
        outcome.notice += (outcome.notice.empty() ? L"" : L" ") + note;
    }
    outcome.said += outcome.notice.empty() ? L"" : L" " + outcome.notice;
    return outcome;
}

} // namespace

Outcome start(machine::Machine &machine, const Product &product,
              const Places &places, std::wstring_view command_line)
{
    const command_line::Request request = command_line::read(command_line);
    Outcome outcome;
    outcome.silent = request.silent;
    if (!request.problem.empty()) {
        outcome = refusal(L"Setup cannot install there: " + request.problem +
                          L"." + nothing_changed);
        outcome.silent = request.silent;
        return outcome;
    }
    const Entry entry = read_entry(machine, product, places);
    const Proof proof = prove(machine, product, entry);
    if (!proof.problem.empty()) {
        outcome.status = Status::refused;
        outcome.said =
            L"Setup cannot go on: " + proof.problem + L"." + nothing_changed;
        return outcome;
    }
    const std::optional<Install> &existing = proof.install;
    outcome.installed = existing.has_value();
    if (request.names_folder) {
        const folders::Named named =
            folders::normalize(machine, request.folder, reach(product));
        if (!named.problem.empty()) {
            outcome.status = Status::refused;
            outcome.said = L"Setup cannot install there: " + named.problem +
                           L"." + nothing_changed;
            return outcome;
        }
        if (existing && !folders::same(existing->folder, named.folder)) {
            outcome.status = Status::refused;
            outcome.said = product.name + L" is installed in " +
                           existing->folder +
                           L" already: setup installs it again there, and "
                           L"nowhere else. Run setup without /D=, or "
                           L"uninstall " +
                           product.name + L" first to install it in " +
                           named.folder + L"." + nothing_changed;
            return outcome;
        }
        outcome.folder = existing ? existing->folder : named.folder;
    } else {
        outcome.folder =
            existing
                ? existing->folder
                : folders::normalize(machine, places.default_folder, 0).folder;
    }
    if (entry.exists && !existing) {
        outcome.said = L"Settings > Apps names " + entry.location +
                       L" as the folder of " + product.name +
                       L", but it holds no record of that install: the entry "
                       L"is out of date. Setup removes it, touches nothing in "
                       L"that folder, and installs " +
                       product.name +
                       L" anew. If your Path still names a folder there, take "
                       L"it out yourself.";
    } else if (existing &&
               is_newer(existing->journal.version, product.version)) {
        outcome.said = product.name + L" " + existing->journal.version +
                       L" is installed: setup replaces it with the older " +
                       product.version + L".";
    }
    return outcome;
}

Outcome check_folder(machine::Machine &machine, const Product &product,
                     const Places &places, std::wstring_view typed)
{
    const folders::Named named =
        folders::normalize(machine, typed, reach(product));
    if (!named.problem.empty()) {
        return refusal(L"Setup cannot install there: " + named.problem + L".");
    }
    const journal::Found found =
        journal::read(machine, product.name, named.folder);
    if (!found.problem.empty()) {
        return refusal(L"Setup cannot install there: " + found.problem + L".");
    }
    if (!found.journal && machine.is_folder(named.folder) &&
        !holds_nothing(machine, named.folder)) {
        return refusal(named.folder +
                       L" holds files already. Choose a new or an empty "
                       L"folder: setup would mix its files with yours, and "
                       L"its uninstaller could not tell them apart.");
    }
    machine::Value value;
    machine.read_value(places.environment, L"Path", value);
    const std::wstring bin = in(named.folder, programs);
    if (!path_value::names(machine, value, bin)) {
        if (std::wstring problem = path_value::problem(value, bin);
            !problem.empty()) {
            return refusal(L"Setup cannot add " + bin + L" to your Path: " +
                           problem + L".");
        }
    }
    Outcome outcome;
    outcome.folder = named.folder;
    return outcome;
}

Outcome install(machine::Machine &machine, const Product &product,
                const Places &places, std::wstring_view folder,
                const std::wstring &payload, const Stop &stop)
{
    return Job(machine, product, places, stop).install(folder, payload);
}

Outcome uninstall(machine::Machine &machine, const Product &product,
                  const Places &places, std::wstring_view folder,
                  const std::wstring &own_image, const Stop &stop)
{
    return Job(machine, product, places, stop).uninstall(folder, own_image);
}

} // namespace engine
