// The install's change of the user's Path: its folder added, and taken out
// again, each write recorded first with the digests of the value before
// and after it (journal.hpp, invariant 5).
#include "facts.hpp"
#include "job.hpp"
#include "journal.hpp"
#include "machine.hpp"
#include "messages.hpp"
#include "path_value.hpp"

#include <string>
#include <utility>

namespace engine
{
namespace
{

namespace step = facts::step;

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

} // namespace

std::wstring Job::check_path() const
{
    machine::KeyInfo info;
    if (const machine::Error failed =
            machine_.key_info(places_.environment, info);
        failed != machine::error::none) {
        return messages::cannot_open_environment(places_.environment,
                                                 machine_.describe(failed));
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
        return messages::cannot_add_to_path(path_folder(), problem);
    }
    return {};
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

// Writes `after` over Path, read as `before`: recorded first as pending,
// then written only if Path is still `before` when read again, as another
// program may have changed it meanwhile, whose change is then kept: it
// sets `meanwhile` and writes nothing, to be read again. False when a step
// fails, with its problem.
bool Job::write_path_over(const machine::Value &before,
                          const machine::Value &after, bool adding,
                          bool &meanwhile)
{
    journal_.pending = journal::Pending{adding, path_value::digest(before),
                                        path_value::digest(after)};
    if (!write_journal()) {
        return false;
    }
    machine::Value now;
    if (!read_path(now)) {
        return false;
    }
    meanwhile = path_value::digest(now) != journal_.pending->before;
    if (meanwhile) {
        return true;
    }
    if (std::wstring problem = write_path(machine_, places_, after);
        !problem.empty()) {
        problem_ = std::move(problem);
        return false;
    }
    return true;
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
            notes_.push_back(messages::on_path_already(path_folder()));
            return true;
        }
        std::wstring how;
        const machine::Value after =
            path_value::add(before, path_folder(), how);
        drop(journal::Kind::path, path_folder());
        journal_.records.push_back({journal::Kind::path, path_folder(), how});
        bool meanwhile = false;
        if (!write_path_over(before, after, true, meanwhile)) {
            return false;
        }
        if (meanwhile) {
            continue;
        }
        journal_.pending.reset();
        notes_.push_back(messages::added_to_path(path_folder()));
        return write_journal() && made(step::added_to_path);
    }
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
            stays_.push_back(messages::path_no_longer_text(entry));
            break;
        }
        const machine::Value after = path_value::remove(before, entry, how);
        if (path_value::digest(after) == path_value::digest(before)) {
            break;
        }
        bool meanwhile = false;
        if (!write_path_over(before, after, false, meanwhile)) {
            return false;
        }
        if (meanwhile) {
            continue;
        }
        notes_.push_back(messages::took_out_of_path(entry));
        journal_.pending.reset();
        break;
    }
    drop(journal::Kind::path, path_folder());
    return write_journal() && made(step::took_the_path_entry_out);
}

} // namespace engine
