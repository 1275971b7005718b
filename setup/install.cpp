// Setup's side of the engine: where it installs (start(), check_folder())
// and the install itself, whose steps Job::install() lists in order.
#include "apps_entry.hpp"
#include "command_line.hpp"
#include "engine.hpp"
#include "facts.hpp"
#include "folders.hpp"
#include "job.hpp"
#include "journal.hpp"
#include "machine.hpp"
#include "messages.hpp"
#include "path_value.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cwchar>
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

// How far below its folder setup writes: the longest file under its
// temporary name, or the journal's under its own in the folder's.
std::size_t reach(const Product &product)
{
    const std::size_t temporary = machine::temporary_name({}).size();
    return std::max(product.longest_file + temporary,
                    journal::file_name.size() + temporary +
                        staging_suffix.size());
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

// The files below `payload`, the uninstaller first, then by name; or why
// they cannot be read, when one cannot, the uninstaller is not there or
// they are not those that the product's payload list names.
std::wstring read_payload(machine::Machine &machine,
                          const std::wstring &payload, const Product &product,
                          std::vector<PayloadFile> &files)
{
    const std::wstring_view uninstaller = product.uninstaller;
    const std::wstring_view list = product.payload_list;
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
    // Each other file is one that the list names with its digest, and the
    // list names no more: it is as long as theirs, "|" between them.
    if (!list.empty()) {
        const std::wstring listed = L"|" + std::wstring(list) + L"|";
        std::size_t length = 0;
        for (auto file = files.begin() + 1; file != files.end(); ++file) {
            const std::wstring entry =
                L"|" + file->name + L"|" + file->digest + L"|";
            if (listed.find(entry) == std::wstring::npos) {
                return L"the files to install are not whole: " + file->name +
                       L" is not as the setup was built with it";
            }
            length += entry.size() - 1;
        }
        if (length + 1 != listed.size()) {
            return L"the files to install are not whole: one that the "
                   L"setup lists is missing";
        }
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

} // namespace

// Its steps in order, in one place.
Outcome Job::install(std::wstring_view typed, const std::wstring &payload)
{
    const folders::Named named =
        folders::normalize(machine_, typed, reach(product_));
    if (!named.problem.empty()) {
        return refusal(
            messages::unchanged(messages::cannot_install_there(named.problem)));
    }
    folder_ = named.folder;
    const apps_entry::Entry entry =
        apps_entry::read(machine_, product_, places_);
    apps_entry::Proof proof = apps_entry::prove(machine_, product_, entry);
    if (!proof.problem.empty()) {
        return refusal(messages::cannot_go_on(messages::setup, proof.problem));
    }
    std::optional<apps_entry::Install> &existing = proof.install;
    if (existing && folders::same(existing->folder, folder_)) {
        // One folder, one spelling: the install's own.
        folder_ = existing->folder;
    } else if (existing) {
        return refusal(messages::installed_elsewhere(
            product_.name, existing->folder, folder_));
    }
    // An install without its entry is still setup's: its journal says so.
    journal::Found found =
        existing ? journal::Found{true, existing->journal, {}}
                 : journal::read(machine_, product_.name, folder_);
    if (!found.problem.empty()) {
        return refusal(messages::cannot_go_on(messages::setup, found.problem));
    }
    if (found.journal && folders::same(found.journal->folder, folder_)) {
        journal_ = std::move(*found.journal);
        folder_ = journal_.folder;
    }
    if (std::wstring problem = out_of_bounds(); !problem.empty()) {
        return refusal(messages::cannot_go_on(messages::setup, problem));
    }
    journal_folder_ = folder_;
    std::vector<PayloadFile> files;
    if (std::wstring problem = read_payload(machine_, payload, product_, files);
        !problem.empty()) {
        return refusal(messages::cannot_go_on(messages::setup, problem));
    }
    if (std::wstring problem = check_install(files); !problem.empty()) {
        return refusal(messages::unchanged(problem));
    }

    const bool stale = entry.exists && !existing;
    if (stale &&
        !made(step::removed_the_out_of_date_entry,
              apps_entry::remove_stale(machine_, product_, places_, entry))) {
        return stopped(messages::setup);
    }
    if (journal_.id.empty()) {
        if (std::optional<Outcome> ended = make_new_install(stale)) {
            return *ended;
        }
    } else if (!existing && !write_entry_again()) {
        return stopped(messages::setup);
    }

    if (!write_files(files) || !write_values(entry_values(files)) ||
        !add_to_path() ||
        !write_values({{apps_entry::display_name,
                        machine::text_value(product_.display_name)}})) {
        return stopped(messages::setup);
    }
    journal_.version = product_.version;
    if (!write_journal()) {
        return stopped(messages::setup);
    }
    Outcome outcome;
    outcome.folder = folder_;
    outcome.said =
        messages::installed(product_.name, product_.version, folder_, notes_);
    return outcome;
}

std::wstring Job::check_install(const std::vector<PayloadFile> &files) const
{
    if (journal_.id.empty() && machine_.is_folder(folder_) &&
        !holds_nothing(machine_, folder_)) {
        return messages::holds_files(folder_);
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
            return messages::file_of_yours(target);
        }
        if (machine_.file_digest(target) != file.digest &&
            is_in_use(machine_.open_to_replace(target))) {
            return messages::cannot_replace(target,
                                            who_closes(file.name, product_));
        }
    }
    return check_path();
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
            return stopped(messages::setup);
        }
        return refusal(messages::unchanged(problem + L"."));
    };
    if (!missing_keys(keys) || !write_entry()) {
        return failed(problem_);
    }
    if (!made(step::wrote_the_entry)) {
        return stopped(messages::setup);
    }
    std::wstring problem;
    if (!make_folder(keys, problem)) {
        // Said as a sentence already.
        problem.pop_back();
        return failed(problem);
    }
    if (!made(step::made_the_folder_and_the_journal)) {
        return stopped(messages::setup);
    }
    return std::nullopt;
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
        {journal::Kind::value, std::wstring(apps_entry::install_location), {}});
    journal_.records.push_back(
        {journal::Kind::value, std::wstring(apps_entry::install_id), {}});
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
            problem =
                messages::cannot_make_folder(folder, machine_.describe(failed));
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
            problem = messages::cannot_make_folder(highest,
                                                   machine_.describe(failed));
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
bool Job::write_files(const std::vector<PayloadFile> &files)
{
    std::vector<const PayloadFile *> writing;
    std::vector<std::wstring> needed;
    std::vector<journal::Record> records;
    for (const PayloadFile &file : files) {
        const std::wstring target = in(folder_, file.name);
        const journal::Record *written = find(journal::Kind::file, file.name);
        if (written != nullptr && written->detail == file.digest &&
            machine_.file_digest(target) == file.digest) {
            continue;
        }
        std::vector<std::wstring> above;
        if (!find_folders(target, above)) {
            return false;
        }
        for (const std::wstring &at : above) {
            if (std::find(needed.begin(), needed.end(), at) == needed.end()) {
                needed.push_back(at);
                records.push_back({journal::Kind::created, at, {}});
            }
        }
        writing.push_back(&file);
        records.push_back({journal::Kind::file, file.name, file.digest});
    }
    if (!record_all(records) || !make_folders(needed)) {
        return false;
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

// The folders that the file `target` needs, the highest first, as they are
// made. Only a folder that Windows says is not there is one to make: one
// that cannot be seen now is not setup's to claim.
bool Job::find_folders(const std::wstring &target,
                       std::vector<std::wstring> &needed)
{
    for (std::wstring at = folders::parent(target); at.size() > folder_.size();
         at = folders::parent(at)) {
        const machine::Status found = machine_.status(at);
        if (found.error == machine::error::none && found.folder) {
            break;
        }
        if (!machine::is_absent(found.error) || found.folder) {
            return made(step::created + at,
                        found.error == machine::error::none
                            ? at + L" is a file, where setup needs a folder"
                            : machine_.cannot(at, L"seen now", found.error));
        }
        needed.insert(needed.begin(), at);
    }
    return true;
}

// The folders below the install's that its files need, recorded already.
bool Job::make_folders(const std::vector<std::wstring> &needed)
{
    for (const std::wstring &folder : needed) {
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

Outcome start(machine::Machine &machine, const Product &product,
              const Places &places, std::wstring_view command_line)
{
    const command_line::Request request = command_line::read(command_line);
    Outcome outcome;
    outcome.silent = request.silent;
    if (!request.problem.empty()) {
        outcome = refusal(messages::unchanged(
            messages::cannot_install_there(request.problem)));
        outcome.silent = request.silent;
        return outcome;
    }
    const apps_entry::Entry entry = apps_entry::read(machine, product, places);
    const apps_entry::Proof proof = apps_entry::prove(machine, product, entry);
    if (!proof.problem.empty()) {
        outcome.status = Status::refused;
        outcome.said = messages::cannot_go_on(messages::setup, proof.problem);
        return outcome;
    }
    const std::optional<apps_entry::Install> &existing = proof.install;
    outcome.installed = existing.has_value();
    if (request.names_folder) {
        const folders::Named named =
            folders::normalize(machine, request.folder, reach(product));
        if (!named.problem.empty()) {
            outcome.status = Status::refused;
            outcome.said = messages::unchanged(
                messages::cannot_install_there(named.problem));
            return outcome;
        }
        if (existing && !folders::same(existing->folder, named.folder)) {
            outcome.status = Status::refused;
            outcome.said = messages::installed_elsewhere_than_d(
                product.name, existing->folder, named.folder);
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
        outcome.said =
            messages::out_of_date_entry(entry.location, product.name);
    } else if (existing &&
               is_newer(existing->journal.version, product.version)) {
        outcome.said = messages::replaces_newer(
            product.name, existing->journal.version, product.version);
    }
    return outcome;
}

Outcome check_folder(machine::Machine &machine, const Product &product,
                     const Places &places, std::wstring_view typed)
{
    const folders::Named named =
        folders::normalize(machine, typed, reach(product));
    if (!named.problem.empty()) {
        return refusal(messages::cannot_install_there(named.problem));
    }
    const journal::Found found =
        journal::read(machine, product.name, named.folder);
    if (!found.problem.empty()) {
        return refusal(messages::cannot_install_there(found.problem));
    }
    if (!found.journal && machine.is_folder(named.folder) &&
        !holds_nothing(machine, named.folder)) {
        return refusal(messages::holds_files(named.folder));
    }
    machine::Value value;
    machine.read_value(places.environment, L"Path", value);
    const std::wstring bin = in(named.folder, programs);
    if (!path_value::names(machine, value, bin)) {
        if (std::wstring problem = path_value::problem(value, bin);
            !problem.empty()) {
            return refusal(messages::cannot_add_to_path(bin, problem));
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

} // namespace engine
