/*
 * Reads, proves, writes and removes the registry key under places.apps that is named after the
 * product and holds the install's folder and journal id as its proof. The free functions judge an
 * entry that is already there: read gathers its location and id, prove checks them against the
 * journal in that folder, and remove_stale deletes an unproven key, the empty keys above it and
 * any staging folders left under that location. The Job methods write the key during an install,
 * recording in the journal first the keys they create. During an uninstall they clear the values
 * the journal lists, then the proof, then the keys that are left empty.
 */
#include "apps_entry.hpp"

#include "facts.hpp"
#include "folders.hpp"
#include "job.hpp"
#include "journal.hpp"
#include "machine.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace apps_entry
{

std::wstring key(const engine::Product &product, const engine::Places &places)
{
    // With places.apps A\B and product name P the key is A\B\P; a backslash in the name adds a
    // level, and keys_down_to then lists that level too.
    return places.apps + L"\\" + product.name;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a key and one below
std::vector<std::wstring> keys_down_to(const std::wstring &top,
                                       const std::wstring &key)
{
    std::vector<std::wstring> found;
    // Cuts one backslash-separated part off the end on each pass and puts it in front. For top A\B
    // and key A\B\C\D: A\B\C\D, then A\B\C, then A\B, which is no longer than top and stops the
    // loop; top then leads, giving A\B, A\B\C, A\B\C\D.
    for (std::wstring at = key; at.size() > top.size();
         at = at.substr(0, at.rfind(L'\\'))) {
        found.insert(found.begin(), at);
    }
    found.insert(found.begin(), top);
    return found;
}

bool key_is_empty(machine::Machine &machine, const std::wstring &key)
{
    machine::KeyInfo info;
    // A key that cannot be read counts as not empty, so callers never delete a key whose contents
    // are unknown.
    return machine.key_info(key, info) == machine::error::none &&
           info.keys == 0 && info.values == 0;
}

Entry read(machine::Machine &machine, const engine::Product &product,
           const engine::Places &places)
{
    const std::wstring key = apps_entry::key(product, places);
    machine::KeyInfo info;
    const machine::Error failed = machine.key_info(key, info);
    // No key at all: an Entry with exists false and no problem, so there is nothing to prove.
    if (machine::is_absent(failed)) {
        return {};
    }
    // Any other failure keeps exists true and sets the problem, so prove refuses instead of
    // treating the entry as gone.
    if (failed != machine::error::none) {
        return {true,
                {},
                {},
                L"the Settings > Apps entry cannot be read: " +
                    machine.describe(failed)};
    }
    machine::Value location;
    machine::Value id;
    // The id is read only once the location has been read; a failure on either gives the same kind
    // of problem.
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

Proof prove(machine::Machine &machine, const engine::Product &product,
            const Entry &entry)
{
    // A read problem passes through unchanged, so the caller refuses and changes nothing.
    if (!entry.problem.empty()) {
        return {std::nullopt, entry.problem};
    }
    // An empty Proof with no problem means the entry is out of date; this includes an entry
    // missing its location or its id.
    if (!entry.exists || entry.location.empty() || entry.id.empty()) {
        return {};
    }
    // Whether a new version's files fit there is for the install to check,
    // not a reason to take the entry for out of date.
    const folders::Named named = folders::normalize(machine, entry.location, 0);
    // A folder that cannot be seen now (unseen) blocks the job; any other normalize problem only
    // makes the entry out of date.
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
    // The journal must carry the entry's id and name the same folder; otherwise the entry is out
    // of date.
    if (!found.journal || found.journal->id != entry.id ||
        !folders::same(found.journal->folder, named.folder)) {
        return {};
    }
    // The journal's spelling of the folder is the one returned.
    return {Install{found.journal->folder, std::move(*found.journal)}, {}};
}

std::wstring remove_stale(machine::Machine &machine,
                          const engine::Product &product,
                          const engine::Places &places, const Entry &entry)
{
    const std::vector<std::wstring> keys =
        keys_down_to(places.apps, key(product, places));
    // Deepest first, so that each key is tested only after the keys below it have gone.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        machine::KeyInfo info;
        // The entry's own key is always deleted. Keys above it, places.apps included, are deleted
        // only if empty, and failures on them are ignored. Only a failure on the entry's key that
        // is not absence is returned.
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
    // A location that cannot be made a full path skips the folder cleanup and still counts as
    // success.
    if (machine.full_path(entry.location, full) != machine::error::none) {
        return {};
    }
    // Walks up from the location until the path is three characters long or less, as in C:\. For
    // C:\A\B it checks the staging names of C:\A\B and then C:\A.
    for (std::wstring at = full; at.size() > 3; at = folders::parent(at)) {
        if (machine.is_folder(engine::staging(at))) {
            engine::remove_staging(machine, engine::staging(at));
        }
    }
    return {};
}

} // namespace apps_entry

namespace engine
{

namespace step = facts::step;

// The keys that writing the entry creates, the highest first.
// False, with the problem, if one cannot be seen: only a key that is not
// there is one that setup creates.
bool Job::missing_keys(std::vector<std::wstring> &keys)
{
    for (const std::wstring &key : apps_entry::keys_down_to(
             places_.apps, apps_entry::key(product_, places_))) {
        machine::KeyInfo info;
        const machine::Error failed = machine_.key_info(key, info);
        // Only file_not_found marks a key that setup will create. Any other error, including other
        // kinds of absence, stops the job.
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
    const std::wstring key_name = apps_entry::key(product_, places_);
    // The key first, then the location, the id and a flush. The first failure skips the remaining
    // steps and becomes the problem.
    machine::Error failed = machine_.create_key(key_name);
    if (failed == machine::error::none) {
        failed = machine_.write_value(key_name, apps_entry::install_location,
                                      machine::text_value(folder_));
    }
    if (failed == machine::error::none) {
        failed = machine_.write_value(key_name, apps_entry::install_id,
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
    // Errors are ignored here. Created keys go deepest first, and only while they are empty;
    // places.apps is flushed at the end.
    machine_.delete_key(apps_entry::key(product_, places_));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        if (apps_entry::key_is_empty(machine_, *key)) {
            machine_.delete_key(*key);
        }
    }
    machine_.flush_key(places_.apps);
}

// An install whose entry is gone: the entry, written again, recorded first.
bool Job::write_entry_again()
{
    std::vector<std::wstring> keys;
    if (!missing_keys(keys)) {
        return false;
    }
    std::vector<journal::Record> records;
    // The keys are recorded before the entry is written, so that a stop part way still leaves them
    // in the journal for the uninstall to find.
    for (const std::wstring &key : keys) {
        records.push_back({journal::Kind::key, key, {}});
    }
    return record_all(records) && write_entry() && made(step::wrote_the_entry);
}

// The values of the Settings > Apps entry: all recorded, then written.
bool Job::write_values(const Values &values)
{
    std::vector<journal::Record> records;
    for (const auto &[name, value] : values) {
        records.push_back({journal::Kind::value, std::wstring(name), {}});
    }
    // Every name is recorded in a single journal write before any value is written.
    if (!record_all(records)) {
        return false;
    }
    const std::wstring key = apps_entry::key(product_, places_);
    // Each value is written and flushed, then reported through made; all_of stops at the first
    // false, whether a failure or a requested stop.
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

Values Job::entry_values(const std::vector<PayloadFile> &files) const
{
    const std::wstring uninstaller = in(folder_, product_.uninstaller);
    const std::wstring command = L"\"" + uninstaller + L"\"";
    // Run in place, so that whoever starts it waits for the whole job.
    const std::wstring in_place = L" _?=" + folder_;
    // In KiB, the journal's share included.
    std::uint32_t size = 1;
    for (const PayloadFile &file : files) {
        // Each file is rounded up to whole KiB. A 1-byte file and a 2048-byte file give 1 + 1 + 2
        // = 4.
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

// The values that setup wrote, the last first, but for the entry's proof.
// An entry that another install has taken keeps them.
bool Job::remove_values()
{
    std::vector<journal::Record> values;
    for (const journal::Record &record : journal_.records) {
        if (record.kind == journal::Kind::value &&
            record.name != apps_entry::install_location &&
            record.name != apps_entry::install_id) {
            // Inserting at the front reverses the journal's order, so values are removed last
            // written first.
            values.insert(values.begin(), record);
        }
    }
    const std::wstring key = apps_entry::key(product_, places_);
    for (const journal::Record &value : values) {
        machine::Error failed = machine::error::none;
        // When the entry is not ours, nothing is written, but each step is still reported and the
        // records are still dropped.
        if (entry_is_ours_) {
            // Writes an empty Value. A value that is already absent counts as done.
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

// The entry's proof and its key, and the keys above it that setup created,
// once they are empty.
bool Job::remove_entry(const std::vector<journal::Record> &records)
{
    // An entry that another install has taken is left as it is.
    if (!entry_is_ours_) {
        return true;
    }
    const std::wstring key = apps_entry::key(product_, places_);
    const auto done = [](machine::Error failed) {
        return failed == machine::error::none || machine::is_absent(failed);
    };
    // The id first: an entry left with its folder alone is out of date,
    // and a rerun in that folder removes it.
    machine::Error failed =
        machine_.write_value(key, apps_entry::install_id, {});
    if (done(failed)) {
        failed = machine_.write_value(key, apps_entry::install_location, {});
    }
    // The key is deleted only when nothing else remains in it.
    if (done(failed) && apps_entry::key_is_empty(machine_, key)) {
        failed = machine_.delete_key(key);
    }
    // Key records were added highest first, so going backwards deletes the deepest first; the loop
    // ends at the first failure.
    for (auto record = records.rbegin();
         done(failed) && record != records.rend(); ++record) {
        if (record->kind == journal::Kind::key &&
            apps_entry::key_is_empty(machine_, record->name)) {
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

} // namespace engine
