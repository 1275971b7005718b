#include "engine.hpp"

#include "command_line.hpp"
#include "folders.hpp"
#include "journal.hpp"
#include "path_value.hpp"
#include "win.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine
{
namespace
{

// The values of the Settings > Apps entry that prove where the install is.
constexpr std::wstring_view install_location = L"InstallLocation";
constexpr std::wstring_view install_id = L"InstallId";
// The value that shows the entry in Settings > Apps, written last.
constexpr std::wstring_view display_name = L"DisplayName";
// The folder below the install's that goes on Path.
constexpr std::wstring_view programs = L"bin";
// The temporary name of a folder that setup makes whole, or takes away.
constexpr std::wstring_view staging_suffix = L"~setup.tmp";
// How long the uninstall waits for a file in use: the uninstall.exe that
// started it may still be ending.
constexpr DWORD in_use_wait_ms = 5000;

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
    const std::size_t temporary = win::temporary_name({}).size();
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

struct Entry {
    bool exists = false;
    std::wstring location;
    std::wstring id;
};

Entry read_entry(const Product &product, const Places &places)
{
    const win::Key key(places.root, entry_key(product, places), KEY_READ);
    if (!key.open()) {
        return {};
    }
    win::Value location;
    win::Value id;
    win::read(key.get(), install_location, location);
    win::read(key.get(), install_id, id);
    return {true, win::text_of(location), win::text_of(id)};
}

// An install whose folder proves it: it holds a journal of the entry's id.
struct Install {
    std::wstring folder;
    journal::Journal journal;
};

std::optional<Install> proven(const Product &product, const Entry &entry)
{
    if (!entry.exists || entry.location.empty() || entry.id.empty()) {
        return std::nullopt;
    }
    const folders::Named named =
        folders::normalize(entry.location, reach(product));
    if (!named.problem.empty()) {
        return std::nullopt;
    }
    std::optional<journal::Journal> found =
        journal::read(product.name, named.folder);
    if (!found || found->id != entry.id ||
        !folders::same(found->folder, named.folder)) {
        return std::nullopt;
    }
    return Install{named.folder, std::move(*found)};
}

// Whether `folder` holds nothing but files and folders of these names.
bool holds_only(const std::wstring &folder,
                std::initializer_list<std::wstring_view> names)
{
    const std::vector<win::Found> found = win::list(folder);
    return std::all_of(found.begin(), found.end(), [names](const auto &inside) {
        return std::find(names.begin(), names.end(), inside.name) !=
               names.end();
    });
}

const std::wstring journal_temporary =
    win::temporary_name(std::wstring(journal::file_name));

// Removes a folder that setup made under a temporary name: the journal in
// it and the folders that are then empty, nothing else.
void remove_staging(const std::wstring &folder)
{
    const std::vector<win::Found> found = win::walk(folder);
    for (auto inside = found.rbegin(); inside != found.rend(); ++inside) {
        const std::wstring path = in(folder, inside->name);
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        if (inside->folder) {
            RemoveDirectoryW(path.c_str());
        } else if (name == journal::file_name || name == journal_temporary) {
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(folder.c_str());
}

// An entry whose folder does not prove it: its key goes, with the keys
// above it that it leaves empty (a setup stopped before its journal made
// them), and the folders that such a setup left under a temporary name.
void remove_stale(const Product &product, const Places &places,
                  const Entry &entry)
{
    const std::vector<std::wstring> keys =
        keys_down_to(places.apps, entry_key(product, places));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        if (key == keys.rbegin() || win::key_is_empty(places.root, *key)) {
            RegDeleteKeyW(places.root, key->c_str());
        }
    }
    std::wstring full(MAX_PATH, L'\0');
    const DWORD length =
        GetFullPathNameW(entry.location.c_str(),
                         static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return;
    }
    full.resize(length);
    for (std::wstring at = full; at.size() > 3; at = folders::parent(at)) {
        if (win::is_folder(staging(at))) {
            remove_staging(staging(at));
        }
    }
}

std::wstring new_id()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return win::number(now.dwHighDateTime, 16, 8) +
           win::number(now.dwLowDateTime, 16, 8) + L"-" +
           win::number(GetCurrentProcessId(), 16, 8) + L"-" +
           win::number(static_cast<unsigned long long>(counter.QuadPart), 16,
                       8);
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
    ULONGLONG size = 0;
    std::wstring digest;
};

// The files below `payload`, the uninstaller first, then by name.
std::vector<PayloadFile> read_payload(const std::wstring &payload,
                                      std::wstring_view uninstaller)
{
    std::vector<PayloadFile> files;
    for (const win::Found &found : win::walk(payload)) {
        if (!found.folder) {
            PayloadFile file{found.name, in(payload, found.name), 0, {}};
            std::string bytes;
            win::read_file(file.source, bytes);
            file.size = bytes.size();
            file.digest = win::sha256(bytes);
            files.push_back(std::move(file));
        }
    }
    std::sort(files.begin(), files.end(),
              [uninstaller](const PayloadFile &one, const PayloadFile &other) {
                  return std::make_pair(one.name != uninstaller, one.name) <
                         std::make_pair(other.name != uninstaller, other.name);
              });
    return files;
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
bool holds_nothing(const std::wstring &folder)
{
    return holds_only(folder, {journal_temporary});
}

// Writes Path and, if asked to, tells running programs, Explorer among
// them, that the environment changed. Says why it could not write it.
std::wstring write_path(HKEY key, const win::Value &value, bool announce)
{
    const std::wstring problem = win::write(key, L"Path", value);
    if (!problem.empty()) {
        return L"your Path cannot be written: " + problem;
    }
    if (announce) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                            reinterpret_cast<LPARAM>(L"Environment"),
                            SMTO_ABORTIFHUNG, 5000, &result);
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
    Job(const Product &product, const Places &places, const Stop &stop)
        : product_(product), places_(places), stop_(stop)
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
    [[nodiscard]] std::vector<std::wstring> missing_keys() const;
    bool write_entry();
    std::optional<Outcome> make_new_install();
    bool write_entry_again();
    void undo_entry(const std::vector<std::wstring> &keys) const;
    bool make_folder(const std::vector<std::wstring> &keys,
                     std::wstring &problem);
    bool write_files(const std::vector<PayloadFile> &files);
    bool remove_obsolete(const std::vector<PayloadFile> &files);
    bool write_values(
        const std::vector<std::pair<std::wstring_view, win::Value>> &values);
    [[nodiscard]] std::vector<std::pair<std::wstring_view, win::Value>>
    entry_values(const std::vector<PayloadFile> &files) const;
    bool settle_path();
    bool add_to_path();

    [[nodiscard]] std::wstring
    check_uninstall(const std::wstring &own_image) const;
    bool remove_from_path();
    bool remove_values();
    bool remove_files(const std::wstring &own_image);
    bool remove_own_image(const std::wstring &own_image, Outcome &outcome);
    bool remove_folders_below();
    bool remove_journal_and_folder();
    void remove_entry(const std::vector<journal::Record> &records) const;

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
    problem_ = journal::write(product_.name, journal_folder_, journal_);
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
    const auto found =
        std::find_if(journal_.records.begin(), journal_.records.end(),
                     [&](const journal::Record &record) {
                         return record.kind == kind && record.name == name;
                     });
    return found == journal_.records.end() ? nullptr : &*found;
}

void Job::drop(journal::Kind kind, std::wstring_view name)
{
    journal_.records.erase(
        std::remove_if(journal_.records.begin(), journal_.records.end(),
                       [&](const journal::Record &record) {
                           return record.kind == kind && record.name == name;
                       }),
        journal_.records.end());
}

// ---- Install ----

std::wstring Job::check_path() const
{
    const win::Key key(places_.root, places_.environment,
                       KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key.open()) {
        return L"Setup cannot change your Path: " + key.problem() + L".";
    }
    win::Value value;
    std::wstring problem = win::read(key.get(), L"Path", value);
    if (problem.empty() && !path_value::names(value, path_folder())) {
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
    if (journal_.id.empty() && win::is_folder(folder_) &&
        !holds_nothing(folder_)) {
        return folder_ +
               L" holds files already. Choose a new or an empty folder: "
               L"setup would mix its files with yours, and its uninstaller "
               L"could not tell them apart.";
    }
    for (const PayloadFile &file : files) {
        const std::wstring target = in(folder_, file.name);
        if (!win::exists(target)) {
            continue;
        }
        if (find(journal::Kind::file, file.name) == nullptr) {
            return target + L" is a file of yours where setup puts its own. "
                            L"Move it elsewhere, then run setup again.";
        }
        if (win::file_digest(target) != file.digest && win::in_use(target)) {
            return L"Setup cannot replace " + target + L": it is in use. " +
                   L"Close " + who_closes(file.name, product_) +
                   L", then run setup again.";
        }
    }
    return check_path();
}

// The keys that writing the entry creates, the highest first.
std::vector<std::wstring> Job::missing_keys() const
{
    std::vector<std::wstring> keys;
    for (const std::wstring &key :
         keys_down_to(places_.apps, entry_key(product_, places_))) {
        if (!win::key_exists(places_.root, key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

// The entry's key and its proof.
bool Job::write_entry()
{
    const std::wstring key_name = entry_key(product_, places_);
    HKEY created = nullptr;
    LONG status = RegCreateKeyExW(places_.root, key_name.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &created, nullptr);
    if (status == ERROR_SUCCESS) {
        std::wstring problem =
            win::write(created, install_location, win::text_value(folder_));
        if (problem.empty()) {
            problem =
                win::write(created, install_id, win::text_value(journal_.id));
        }
        RegCloseKey(created);
        if (!problem.empty()) {
            problem_ = problem;
            return false;
        }
    } else {
        problem_ = L"the Settings > Apps entry cannot be written: " +
                   win::describe(static_cast<DWORD>(status));
        return false;
    }
    return true;
}

void Job::undo_entry(const std::vector<std::wstring> &keys) const
{
    RegDeleteKeyW(places_.root, entry_key(product_, places_).c_str());
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        if (win::key_is_empty(places_.root, *key)) {
            RegDeleteKeyW(places_.root, key->c_str());
        }
    }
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
    const std::vector<std::wstring> missing = folders::missing(folder_);
    for (const std::wstring &folder : missing) {
        journal_.records.push_back({journal::Kind::created, folder, {}});
    }
    if (missing.empty()) {
        journal_folder_ = folder_;
        problem = journal::write(product_.name, folder_, journal_);
        return problem.empty();
    }
    const std::wstring &highest = missing.front();
    const std::wstring temporary = staging(highest);
    remove_staging(temporary);
    journal_folder_ = temporary + folder_.substr(highest.size());
    for (const std::wstring &folder : missing) {
        const std::wstring made = temporary + folder.substr(highest.size());
        if (CreateDirectoryW(made.c_str(), nullptr) == FALSE) {
            problem = L"Setup cannot make the folder " + folder + L": " +
                      win::last_error() + L".";
            remove_staging(temporary);
            return false;
        }
    }
    problem = journal::write(product_.name, journal_folder_, journal_);
    if (problem.empty() && MoveFileExW(temporary.c_str(), highest.c_str(),
                                       MOVEFILE_WRITE_THROUGH) == FALSE) {
        problem = L"Setup cannot make the folder " + highest + L": " +
                  win::last_error() + L".";
    }
    if (!problem.empty()) {
        remove_staging(temporary);
        return false;
    }
    journal_folder_ = folder_;
    return true;
}

// The files that are not there as setup writes them, and the folders below
// the install's that hold them: all recorded, then made.
bool Job::write_files(const std::vector<PayloadFile> &files)
{
    std::vector<const PayloadFile *> writing;
    std::vector<std::wstring> folders_made;
    std::vector<journal::Record> records;
    for (const PayloadFile &file : files) {
        const std::wstring target = in(folder_, file.name);
        const journal::Record *written = find(journal::Kind::file, file.name);
        if (written != nullptr && written->detail == file.digest &&
            win::file_digest(target) == file.digest) {
            continue;
        }
        for (std::wstring at = folders::parent(target);
             at.size() > folder_.size() && !win::is_folder(at);
             at = folders::parent(at)) {
            if (std::find(folders_made.begin(), folders_made.end(), at) ==
                folders_made.end()) {
                folders_made.insert(folders_made.begin(), at);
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
        if (!made(L"created " + folder,
                  CreateDirectoryW(folder.c_str(), nullptr) == FALSE &&
                          GetLastError() != ERROR_ALREADY_EXISTS
                      ? folder + L" cannot be made: " + win::last_error()
                      : std::wstring())) {
            return false;
        }
    }
    for (const PayloadFile *file : writing) {
        std::wstring digest;
        std::wstring problem =
            win::copy_whole(file->source, in(folder_, file->name), digest);
        if (problem.empty() && digest != file->digest) {
            problem = file->source + L" changed while setup read it";
        }
        if (!made(L"wrote " + file->name, problem)) {
            return false;
        }
    }
    return remove_obsolete(files);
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
        const std::wstring target = in(folder_, record.name);
        if (!made(L"removed " + record.name,
                  win::file_digest(target) == record.detail &&
                          DeleteFileW(target.c_str()) == FALSE
                      ? target + L" cannot be deleted: " + win::last_error()
                      : std::wstring())) {
            return false;
        }
    }
    return drop_all(obsolete);
}

// The values of the Settings > Apps entry: all recorded, then written.
bool Job::write_values(
    const std::vector<std::pair<std::wstring_view, win::Value>> &values)
{
    std::vector<journal::Record> records;
    for (const auto &[name, value] : values) {
        records.push_back({journal::Kind::value, std::wstring(name), {}});
    }
    if (!record_all(records)) {
        return false;
    }
    const win::Key key(places_.root, entry_key(product_, places_),
                       KEY_SET_VALUE);
    return std::all_of(values.begin(), values.end(), [&](const auto &value) {
        return made(L"wrote the value " + std::wstring(value.first),
                    key.open()
                        ? win::write(key.get(), value.first, value.second)
                        : key.problem());
    });
}

std::vector<std::pair<std::wstring_view, win::Value>>
Job::entry_values(const std::vector<PayloadFile> &files) const
{
    const std::wstring uninstaller = in(folder_, product_.uninstaller);
    const std::wstring command = L"\"" + uninstaller + L"\"";
    // Run in place, so that whoever starts it waits for the whole job.
    const std::wstring in_place = L" _?=" + folder_;
    // In KiB, the journal's share included.
    DWORD size = 1;
    for (const PayloadFile &file : files) {
        size += static_cast<DWORD>((file.size + 1023) / 1024);
    }
    return {
        {L"DisplayVersion", win::text_value(product_.version)},
        {L"Publisher", win::text_value(product_.publisher)},
        {L"DisplayIcon", win::text_value(uninstaller)},
        {L"UninstallString", win::text_value(command + in_place)},
        {L"QuietUninstallString", win::text_value(command + L" /S" + in_place)},
        {L"EstimatedSize", win::number_value(size)},
        {L"NoModify", win::number_value(1)},
        {L"NoRepair", win::number_value(1)},
    };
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
    const win::Key key(places_.root, places_.environment, KEY_QUERY_VALUE);
    win::Value value;
    if (key.open()) {
        win::read(key.get(), L"Path", value);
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
    if (find(journal::Kind::path, path_folder()) != nullptr) {
        return true;
    }
    const win::Key key(places_.root, places_.environment,
                       KEY_QUERY_VALUE | KEY_SET_VALUE);
    for (;;) {
        win::Value before;
        std::wstring problem =
            key.open() ? win::read(key.get(), L"Path", before) : key.problem();
        if (!problem.empty()) {
            return made(L"added to Path", problem);
        }
        if (path_value::names(before, path_folder())) {
            notes_.push_back(path_folder() + L" is on your Path already.");
            return true;
        }
        std::wstring how;
        const win::Value after = path_value::add(before, path_folder(), how);
        drop(journal::Kind::path, path_folder());
        journal_.records.push_back({journal::Kind::path, path_folder(), how});
        journal_.pending = journal::Pending{true, path_value::digest(before),
                                            path_value::digest(after)};
        if (!write_journal()) {
            return false;
        }
        // Another program may have changed Path since it was read: then
        // read it again.
        win::Value now;
        win::read(key.get(), L"Path", now);
        if (path_value::digest(now) != journal_.pending->before) {
            continue;
        }
        problem = write_path(key.get(), after, places_.announce);
        if (!problem.empty()) {
            return made(L"added to Path", problem);
        }
        journal_.pending.reset();
        notes_.push_back(L"Added " + path_folder() + L" to your Path.");
        return write_journal() && made(L"added to Path");
    }
}

// A new install: the entry first, to name where the journal will be, then
// the folder with the journal in it. A failure there undoes the entry, so
// that the refusal changes nothing.
std::optional<Outcome> Job::make_new_install()
{
    journal_.id = new_id();
    journal_.folder = folder_;
    // The keys that the entry creates are the journal's first lines.
    const std::vector<std::wstring> keys = missing_keys();
    if (!write_entry()) {
        undo_entry(keys);
        return refusal(problem_ + L"." + nothing_changed);
    }
    if (!made(L"wrote the entry")) {
        return stopped(L"Setup");
    }
    std::wstring problem;
    if (!make_folder(keys, problem)) {
        undo_entry(keys);
        return refusal(problem + nothing_changed);
    }
    if (!made(L"made the folder and the journal")) {
        return stopped(L"Setup");
    }
    return std::nullopt;
}

// An install whose entry is gone: the entry, written again, recorded first.
bool Job::write_entry_again()
{
    for (const std::wstring &key : missing_keys()) {
        journal_.records.push_back({journal::Kind::key, key, {}});
    }
    return write_journal() && write_entry() && made(L"wrote the entry");
}

Outcome Job::install(std::wstring_view typed, const std::wstring &payload)
{
    const folders::Named named = folders::normalize(typed, reach(product_));
    if (!named.problem.empty()) {
        return refusal(L"Setup cannot install there: " + named.problem + L"." +
                       nothing_changed);
    }
    folder_ = named.folder;
    const Entry entry = read_entry(product_, places_);
    std::optional<Install> existing = proven(product_, entry);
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
    std::optional<journal::Journal> found =
        existing ? std::optional(existing->journal)
                 : journal::read(product_.name, folder_);
    if (found && folders::same(found->folder, folder_)) {
        journal_ = std::move(*found);
        folder_ = journal_.folder;
    }
    journal_folder_ = folder_;
    const std::vector<PayloadFile> files =
        read_payload(payload, product_.uninstaller);
    if (std::wstring problem = check_install(files); !problem.empty()) {
        return refusal(problem + nothing_changed);
    }

    if (entry.exists && !existing) {
        remove_stale(product_, places_, entry);
        if (!made(L"removed the out-of-date entry")) {
            return stopped(L"Setup");
        }
    }
    if (journal_.id.empty()) {
        if (std::optional<Outcome> ended = make_new_install()) {
            return *ended;
        }
    } else if (!existing && !write_entry_again()) {
        return stopped(L"Setup");
    }

    if (!write_files(files) || !write_values(entry_values(files)) ||
        !add_to_path() ||
        !write_values({{display_name, win::text_value(product_.name)}})) {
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
    for (DWORD waited = 0;; waited += 100) {
        busy.clear();
        for (const journal::Record &record : journal_.records) {
            const std::wstring target = in(folder_, record.name);
            if (record.kind == journal::Kind::file &&
                !folders::same(target, own_image) &&
                win::file_digest(target) == record.detail &&
                win::in_use(target)) {
                busy += (busy.empty() ? L"" : L", ") + target;
            }
        }
        if (busy.empty() || waited >= in_use_wait_ms) {
            break;
        }
        Sleep(100);
    }
    if (!busy.empty()) {
        return L"These files are in use: " + busy +
               L". Close the programs that use them, then uninstall " +
               product_.name + L" again.";
    }
    if (find(journal::Kind::path, path_folder()) != nullptr) {
        const win::Key key(places_.root, places_.environment,
                           KEY_QUERY_VALUE | KEY_SET_VALUE);
        if (!key.open()) {
            return L"The uninstall cannot change your Path: " + key.problem() +
                   L".";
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
    const std::wstring how = added->detail;
    const win::Key key(places_.root, places_.environment,
                       KEY_QUERY_VALUE | KEY_SET_VALUE);
    win::Value before;
    std::wstring problem =
        key.open() ? win::read(key.get(), L"Path", before) : key.problem();
    if (problem.empty() && !path_value::problem(before, {}).empty()) {
        stays_.push_back(L"Your Path is no longer text: it is left as it "
                         L"is. Take " +
                         path_folder() + L" out of it yourself.");
        drop(journal::Kind::path, path_folder());
        return write_journal() && made(L"took the Path entry out");
    }
    if (!problem.empty()) {
        return made(L"took the Path entry out", problem);
    }
    const win::Value after = path_value::remove(before, path_folder(), how);
    if (path_value::digest(after) != path_value::digest(before)) {
        journal_.pending = journal::Pending{false, path_value::digest(before),
                                            path_value::digest(after)};
        if (!write_journal()) {
            return false;
        }
        problem = write_path(key.get(), after, places_.announce);
        if (!problem.empty()) {
            return made(L"took the Path entry out", problem);
        }
        notes_.push_back(L"Took " + path_folder() + L" out of your Path.");
        journal_.pending.reset();
    }
    drop(journal::Kind::path, path_folder());
    return write_journal() && made(L"took the Path entry out");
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
    const win::Key key(places_.root, entry_key(product_, places_),
                       KEY_SET_VALUE);
    for (const journal::Record &value : values) {
        if (entry_is_ours_ && key.open()) {
            RegDeleteValueW(key.get(), value.name.c_str());
        }
        if (!made(L"removed the value " + value.name)) {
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
        DeleteFileW(win::temporary_name(target).c_str());
        std::wstring problem;
        if (win::file_digest(target) != file.detail) {
            if (win::exists(target)) {
                stays_.push_back(
                    target + L" stays: it has changed since setup wrote it.");
            }
        } else if (DeleteFileW(target.c_str()) == FALSE &&
                   GetLastError() != ERROR_FILE_NOT_FOUND) {
            problem = target + L" cannot be deleted: " + win::last_error();
        }
        if (!made(L"removed " + file.name, problem)) {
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
    if (DeleteFileW(own_image.c_str()) != FALSE ||
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        const std::vector<journal::Record> removed = {*uninstaller};
        return drop_all(removed) && made(L"removed " + product_.uninstaller);
    }
    outcome.finish_later = true;
    if (find(journal::Kind::created, folder_) != nullptr &&
        !holds_only(folder_, {product_.uninstaller, journal::file_name})) {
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
        if (RemoveDirectoryW(folder.name.c_str()) == FALSE &&
            win::is_folder(folder.name)) {
            stays_.push_back(folder.name + stays_because());
        }
        if (!made(L"removed the folder " + folder.name)) {
            return false;
        }
    }
    return drop_all(below);
}

// Of the folders that setup created, the install's and those above it,
// the deepest first: the highest that holds nothing but the way down to the
// journal, or "".
std::wstring highest_alone(const std::vector<std::wstring> &created)
{
    std::wstring highest;
    std::wstring kept(journal::file_name);
    for (const std::wstring &folder : created) {
        if (!holds_only(folder, {kept})) {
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
        const std::wstring whole = highest_alone(created);
        if (!whole.empty()) {
            remove_staging(staging(whole));
            if (MoveFileExW(whole.c_str(), staging(whole).c_str(),
                            MOVEFILE_WRITE_THROUGH) != FALSE) {
                remove_staging(staging(whole));
            }
        }
    }
    const std::wstring journal_file = in(folder_, journal::file_name);
    if (win::exists(journal_file) &&
        DeleteFileW(journal_file.c_str()) == FALSE) {
        return made({},
                    journal_file + L" cannot be deleted: " + win::last_error());
    }
    DeleteFileW(win::temporary_name(journal_file).c_str());
    for (const std::wstring &folder : created) {
        if (RemoveDirectoryW(folder.c_str()) == FALSE &&
            win::is_folder(folder) && folders::same(folder, folder_)) {
            stays_.push_back(folder + stays_because());
        }
    }
    return made(L"removed the journal and the folder");
}

// The entry's proof and its key, and the keys above it that setup created,
// once they are empty.
void Job::remove_entry(const std::vector<journal::Record> &records) const
{
    if (!entry_is_ours_) {
        return;
    }
    const std::wstring key = entry_key(product_, places_);
    {
        const win::Key opened(places_.root, key, KEY_SET_VALUE);
        if (opened.open()) {
            RegDeleteValueW(opened.get(),
                            std::wstring(install_location).c_str());
            RegDeleteValueW(opened.get(), std::wstring(install_id).c_str());
        }
    }
    if (win::key_is_empty(places_.root, key)) {
        RegDeleteKeyW(places_.root, key.c_str());
    }
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->kind == journal::Kind::key &&
            win::key_is_empty(places_.root, record->name)) {
            RegDeleteKeyW(places_.root, record->name.c_str());
        }
    }
}

Outcome Job::uninstall(std::wstring_view typed, const std::wstring &own_image)
{
    const folders::Named named = folders::normalize(typed, 0);
    folder_ = named.problem.empty() ? named.folder : std::wstring(typed);
    const Entry entry = read_entry(product_, places_);
    std::optional<journal::Journal> found =
        named.problem.empty() ? journal::read(product_.name, folder_)
                              : std::nullopt;
    if (!found) {
        // What is left of an uninstall stopped after its journal went.
        if (entry.exists && !proven(product_, entry) &&
            folders::same(folders::normalize(entry.location, 0).folder,
                          folder_)) {
            remove_stale(product_, places_, entry);
            Outcome outcome;
            outcome.folder = folder_;
            outcome.said =
                L"Removed " + product_.name + L" from " + folder_ + L".";
            return outcome;
        }
        return refusal(
            folder_ + L" holds no record of an install of " + product_.name +
            L": this uninstaller removes nothing there." + nothing_changed);
    }
    if (!folders::same(found->folder, folder_)) {
        return refusal(L"This uninstaller runs in " + folder_ +
                       L", but the install that it records is in " +
                       found->folder + L": it removes nothing here." +
                       nothing_changed);
    }
    journal_ = std::move(*found);
    journal_folder_ = folder_;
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
        remove_entry(records);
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

Outcome start(const Product &product, const Places &places,
              std::wstring_view command_line)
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
    const Entry entry = read_entry(product, places);
    const std::optional<Install> existing = proven(product, entry);
    outcome.installed = existing.has_value();
    if (request.names_folder) {
        const folders::Named named =
            folders::normalize(request.folder, reach(product));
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
            existing ? existing->folder
                     : folders::normalize(places.default_folder, 0).folder;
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

Outcome check_folder(const Product &product, const Places &places,
                     std::wstring_view typed)
{
    const folders::Named named = folders::normalize(typed, reach(product));
    if (!named.problem.empty()) {
        return refusal(L"Setup cannot install there: " + named.problem + L".");
    }
    const std::optional<journal::Journal> found =
        journal::read(product.name, named.folder);
    if (!found && win::is_folder(named.folder) &&
        !holds_nothing(named.folder)) {
        return refusal(named.folder +
                       L" holds files already. Choose a new or an empty "
                       L"folder: setup would mix its files with yours, and "
                       L"its uninstaller could not tell them apart.");
    }
    const win::Key key(places.root, places.environment, KEY_QUERY_VALUE);
    win::Value value;
    if (key.open()) {
        win::read(key.get(), L"Path", value);
    }
    const std::wstring bin = in(named.folder, programs);
    if (!path_value::names(value, bin)) {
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

Outcome install(const Product &product, const Places &places,
                std::wstring_view folder, const std::wstring &payload,
                const Stop &stop)
{
    return Job(product, places, stop).install(folder, payload);
}

Outcome uninstall(const Product &product, const Places &places,
                  std::wstring_view folder, const std::wstring &own_image,
                  const Stop &stop)
{
    return Job(product, places, stop).uninstall(folder, own_image);
}

std::wstring lock_name(std::wstring_view app)
{
    return L"Local\\" + std::wstring(app) + L" setup";
}

std::wstring lock(std::wstring_view app, DWORD seconds, HANDLE &held)
{
    // Held while the named object exists: it goes when the last handle to
    // it closes, however its processes end.
    const std::wstring name = lock_name(app);
    for (DWORD waited = 0;; waited += 100) {
        HANDLE object = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (object == nullptr) {
            return L"setup cannot tell whether another setup is running: " +
                   win::last_error();
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            held = object;
            return {};
        }
        CloseHandle(object);
        if (waited >= seconds * 1000) {
            return L"another setup or uninstall of " + std::wstring(app) +
                   L" is still running";
        }
        Sleep(100);
    }
}

} // namespace engine
