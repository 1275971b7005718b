#include "job.hpp"

#include "apps_entry.hpp"
#include "folders.hpp"
#include "journal.hpp"
#include "machine.hpp"
#include "messages.hpp"
#include "path_value.hpp"
#include "text.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine
{

std::wstring in(const std::wstring &folder, std::wstring_view name)
{
    return folder + L"\\" + std::wstring(name);
}

std::wstring staging(const std::wstring &folder)
{
    return folder + std::wstring(staging_suffix);
}

bool is_in_use(machine::Error error)
{
    return error == machine::error::sharing_violation ||
           error == machine::error::access_denied ||
           error == machine::error::lock_violation;
}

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

namespace
{

const std::wstring journal_temporary =
    machine::temporary_name(std::wstring(journal::file_name));

} // namespace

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

bool holds_nothing(machine::Machine &machine, const std::wstring &folder)
{
    return holds_only(machine, folder, {journal_temporary});
}

Outcome refusal(std::wstring said)
{
    Outcome outcome;
    outcome.status = Status::refused;
    outcome.said = std::move(said);
    return outcome;
}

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
    outcome.said = messages::stopped(doing, stopped_after_, problem_);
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
    const std::vector<std::wstring> keys = apps_entry::keys_down_to(
        places_.apps, apps_entry::key(product_, places_));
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
                apps_entry::value_names.begin(), apps_entry::value_names.end(),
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
            return in(folder_, journal::file_name) + L" cannot be trusted: " +
                   L"it lists \"" + record.name +
                   L"\", which is not one of the install's own";
        }
    }
    return {};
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

} // namespace engine
