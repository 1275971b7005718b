// The uninstaller's side of the engine: the uninstall, whose steps
// Job::uninstall() lists in order.
#include "apps_entry.hpp"
#include "engine.hpp"
#include "facts.hpp"
#include "folders.hpp"
#include "job.hpp"
#include "journal.hpp"
#include "machine.hpp"
#include "messages.hpp"
#include "text.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine
{
namespace
{

namespace step = facts::step;

// How long the uninstall waits for a file in use: the uninstall.exe that
// started it may still be ending.
constexpr unsigned in_use_wait_ms = facts::in_use_seconds * 1000;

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

} // namespace

// Its steps in order, in one place.
Outcome Job::uninstall(std::wstring_view typed, const std::wstring &own_image)
{
    const folders::Named named = folders::normalize(machine_, typed, 0);
    if (!named.problem.empty()) {
        return refusal(
            messages::cannot_go_on(messages::the_uninstall, named.problem));
    }
    folder_ = named.folder;
    const apps_entry::Entry entry =
        apps_entry::read(machine_, product_, places_);
    if (!entry.problem.empty()) {
        return refusal(
            messages::cannot_go_on(messages::the_uninstall, entry.problem));
    }
    journal::Found found = journal::read(machine_, product_.name, folder_);
    if (!found.problem.empty()) {
        return refusal(
            messages::cannot_go_on(messages::the_uninstall, found.problem));
    }
    if (!found.journal) {
        return uninstall_left_over(entry);
    }
    if (!folders::same(found.journal->folder, folder_)) {
        return refusal(
            messages::records_another_folder(folder_, found.journal->folder));
    }
    journal_ = std::move(*found.journal);
    // One spelling, the journal's, for every comparison from here on.
    folder_ = journal_.folder;
    journal_folder_ = folder_;
    if (std::wstring problem = out_of_bounds(); !problem.empty()) {
        return refusal(
            messages::cannot_go_on(messages::the_uninstall, problem));
    }
    entry_is_ours_ = entry.exists && entry.id == journal_.id;
    if (std::wstring problem = check_uninstall(own_image); !problem.empty()) {
        return refusal(messages::unchanged(problem));
    }

    Outcome outcome;
    outcome.folder = folder_;
    const std::vector<journal::Record> records = journal_.records;
    if (!remove_from_path() || !remove_values() || !remove_files(own_image) ||
        !remove_folders_below()) {
        return stopped(messages::the_uninstall);
    }
    if (!remove_own_image(own_image, outcome) && !outcome.finish_later) {
        return stopped(messages::the_uninstall);
    }
    if (!outcome.finish_later) {
        if (!remove_journal_and_folder()) {
            return stopped(messages::the_uninstall);
        }
        if (!remove_entry(records)) {
            return stopped(messages::the_uninstall);
        }
    }
    outcome.notice = messages::notice(stays_);
    outcome.said =
        messages::removed(product_.name, folder_, notes_, outcome.notice);
    return outcome;
}

// A folder that holds no journal: what is left of an uninstall stopped
// after its journal went, an entry that the folder does not prove (or one
// that no longer names a folder at all), goes; anything else is refused.
Outcome Job::uninstall_left_over(const apps_entry::Entry &entry)
{
    const apps_entry::Proof proof =
        apps_entry::prove(machine_, product_, entry);
    if (!proof.problem.empty()) {
        return refusal(
            messages::cannot_go_on(messages::the_uninstall, proof.problem));
    }
    const bool unproven =
        entry.exists && !proof.install &&
        ((entry.location.empty() && entry.id.empty()) ||
         folders::same(folders::normalize(machine_, entry.location, 0).folder,
                       folder_));
    if (!unproven) {
        return refusal(messages::no_record_here(folder_, product_.name));
    }
    if (std::wstring problem =
            apps_entry::remove_stale(machine_, product_, places_, entry);
        !problem.empty()) {
        problem_ = problem;
        return stopped(messages::the_uninstall);
    }
    Outcome outcome;
    outcome.folder = folder_;
    outcome.said = messages::removed(product_.name, folder_, {}, {});
    return outcome;
}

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
        return messages::files_in_use(busy, product_.name);
    }
    if (find(journal::Kind::path, path_folder()) != nullptr) {
        machine::Value value;
        if (const machine::Error failed =
                machine_.read_value(places_.environment, L"Path", value);
            failed != machine::error::none) {
            return messages::uninstall_cannot_read_path(
                machine_.describe(failed));
        }
    }
    return {};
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
            stays_.push_back(messages::changed_file_stays(target));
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
        stays_.push_back(messages::folder_stays(folder_, product_.name));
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
            stays_.push_back(
                messages::folder_stays(folder.name, product_.name));
        }
        if (!made(step::removed_the_folder + folder.name)) {
            return false;
        }
    }
    return drop_all(below);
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
            stays_.push_back(messages::folder_stays(folder, product_.name));
        }
    }
    return made(step::removed_the_journal_and_the_folder);
}

Outcome uninstall(machine::Machine &machine, const Product &product,
                  const Places &places, std::wstring_view folder,
                  const std::wstring &own_image, const Stop &stop)
{
    return Job(machine, product, places, stop).uninstall(folder, own_image);
}

} // namespace engine
