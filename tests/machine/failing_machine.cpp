// The setup engine on a machine in memory that fails: for every scenario
// of the table, the install and then the uninstall are run once to count
// their calls; then, for every call k of each, the job is run again with
// the machine failing at call k in each way it can (the process ends, the
// call fails with one of the Windows errors below, or the power is cut),
// and then setup or the uninstall is run again on what is left. At each
// stop the invariants are checked by name; each rerun must end where the
// run with no failure ended.
//
// Prints a line per case, how many runs it made and how many checks
// passed, and "N passed, N failed"; exits 1 if any failed. With an
// argument, runs only the cases whose names hold it.
#include "cleanup.hpp"
#include "engine.hpp"
#include "journal.hpp"
#include "simulated_machine.hpp"
#include "text.hpp"

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using simulated::Failure;
using Machine = simulated::Machine;
namespace error = machine::error;

const std::wstring local = L"C:\\Users\\u\\AppData\\Local";
const std::wstring default_folder = local + L"\\Programs\\console_basics";
const std::wstring tools = L"C:\\Tools";
const std::wstring cb = tools + L"\\cb";
const std::wstring environment = L"Environment";
const std::wstring apps =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring entry = apps + L"\\console_basics";
const std::wstring payload_folder = L"C:\\Temp\\payload";

std::string narrow(std::wstring_view text) { return text::utf8(text); }

bool begins(std::wstring_view text, std::wstring_view start)
{
    return text.substr(0, start.size()) == start;
}

bool ends(std::wstring_view text, std::wstring_view end)
{
    return text.size() >= end.size() &&
           text.substr(text.size() - end.size()) == end;
}

engine::Product product(std::wstring_view version = L"1.0.0")
{
    return {L"console_basics",
            std::wstring(version),
            L"tests",
            L"uninstall.exe",
            20,
            L"Console Basics",
            {}};
}

engine::Places places()
{
    engine::Places places;
    places.default_folder = default_folder;
    places.announce = true;
    return places;
}

// The files that a version installs, where setup finds them.
void put_payload(Machine &m, std::wstring_view version)
{
    m.remove_tree(payload_folder);
    const std::string v = narrow(version);
    m.put_file(payload_folder + L"\\uninstall.exe", "the uninstaller of " + v);
    m.put_file(payload_folder + L"\\bin\\echo_integer.exe",
               "echo_integer " + v);
    m.put_file(payload_folder + L"\\bin\\swap_values.exe", "swap_values " + v);
    m.put_file(payload_folder + L"\\README.md", "the README of " + v);
    m.put_file(payload_folder +
                   (version == L"0.9.0" ? L"\\NOTES.txt" : L"\\LICENSE"),
               "more of " + v);
}

machine::Value path_text(std::uint32_t type, std::wstring_view text)
{
    machine::Value value = machine::text_value(text);
    value.type = type;
    return value;
}

// A journal by what it says, its records in any order: a job that fails
// part way and runs again may list them in another.
std::string as_read(const std::wstring &name, const std::string &bytes)
{
    const auto parsed = journal::parse(L"console_basics", bytes).journal;
    if (!ends(name, journal::file_name) || !parsed) {
        return bytes;
    }
    std::vector<std::string> lines;
    for (const journal::Record &record : parsed->records) {
        lines.push_back(std::to_string(static_cast<int>(record.kind)) + " " +
                        narrow(record.name) + " " + narrow(record.detail));
    }
    std::sort(lines.begin(), lines.end());
    std::string said = "journal " + narrow(parsed->id) + " " +
                       narrow(parsed->folder) + " " + narrow(parsed->version) +
                       (parsed->pending ? " pending" : "");
    for (const std::string &line : lines) {
        said += "\n" + line;
    }
    return said;
}

// What the machine holds, as text a line a thing, with the install's ids
// masked: a fresh install draws a new one.
std::map<std::wstring, std::string> contents(const Machine &m)
{
    std::map<std::wstring, std::string> found;
    for (const auto &[name, node] : m.live.files) {
        if (!begins(simulated::folded(node.name),
                    simulated::folded(payload_folder))) {
            found[L"file " + node.name] =
                node.folder ? "<folder>" : as_read(node.name, node.bytes);
        }
    }
    for (const auto &[name, key] : m.live.keys) {
        found[L"key " + key.name] = "";
        for (const auto &[folded, value] : key.values) {
            found[L"value " + key.name + L"\\" + value.first] =
                std::to_string(value.second.type) + ":" + value.second.bytes;
        }
    }
    for (auto &[name, bytes] : found) {
        for (std::size_t at = 0;
             (at = bytes.find("id-", at)) != std::string::npos;) {
            bytes.replace(at, 9, "<id>");
        }
        // In the registry the id is stored as wide characters.
        const std::wstring wide = L"id-";
        const std::string units(reinterpret_cast<const char *>(wide.data()),
                                wide.size() * sizeof(wchar_t));
        for (std::size_t at = 0;
             (at = bytes.find(units, at)) != std::string::npos;) {
            bytes.replace(at, 9 * sizeof(wchar_t), "<id>");
        }
    }
    return found;
}

std::string show(const std::string &bytes)
{
    std::string shown;
    for (const char byte : bytes.substr(0, 120)) {
        shown += byte >= 0x20 && byte < 0x7f ? std::string(1, byte) : ".";
    }
    return shown;
}

// What differs between two machines, or "".
std::string difference(const Machine &expected, const Machine &actual)
{
    const auto one = contents(expected);
    const auto other = contents(actual);
    std::string said;
    for (const auto &[name, bytes] : one) {
        const auto found = other.find(name);
        if (found == other.end()) {
            said += "\n      gone: " + narrow(name);
        } else if (found->second != bytes) {
            said += "\n      changed: " + narrow(name) + ": " + show(bytes) +
                    " -> " + show(found->second);
        }
    }
    for (const auto &[name, bytes] : other) {
        if (one.count(name) == 0) {
            said += "\n      new: " + narrow(name);
        }
    }
    return said;
}

// The calls of a failed run up to a few past call k, to show where it
// failed.
std::string calls_up_to(const std::vector<std::wstring> &log, std::size_t k)
{
    std::string said = "\n    the calls of a run with no failure, to call k:";
    const std::size_t from = k > 12 ? k - 12 : 0;
    for (std::size_t at = from; at < log.size() && at < k + 3; ++at) {
        said += std::string("\n      ") + (at + 1 == k ? "> " : "  ") +
                narrow(log[at]);
    }
    return said;
}

struct Tally {
    std::size_t runs = 0;
    std::size_t checks = 0;
    std::map<std::string, std::size_t> drawn;
};

// Names a broken invariant, or "" and counts the check.
std::string check(Tally &tally, bool kept, const std::string &invariant,
                  const std::string &said = {})
{
    if (!kept) {
        return invariant + (said.empty() ? "" : ": " + said);
    }
    ++tally.checks;
    return {};
}

engine::Outcome install(Machine &m, std::wstring_view folder,
                        std::wstring_view version = L"1.0.0")
{
    put_payload(m, version);
    return engine::install(m, product(version), places(),
                           folder.empty() ? std::wstring_view(default_folder)
                                          : folder,
                           payload_folder, {});
}

// The uninstall as the uninstaller runs it in place: it cannot delete its
// own file, so what finishes it runs once its process has ended.
// `last_began`, if given, becomes the machine as the last of the two
// found it.
engine::Outcome uninstall(Machine &m, const std::wstring &folder,
                          Machine *last_began = nullptr)
{
    const std::wstring own = folder + L"\\uninstall.exe";
    m.running.insert(simulated::folded(own));
    engine::Outcome outcome =
        engine::uninstall(m, product(), places(), folder, own, {});
    m.running.erase(simulated::folded(own));
    if (outcome.finish_later && !m.ended()) {
        // The user reads what the uninstaller said; what finishes it says
        // its own part after.
        const std::wstring told = outcome.notice;
        if (last_began != nullptr) {
            last_began->become(m);
        }
        outcome = engine::uninstall(m, product(), places(), folder, {}, {});
        outcome.notice = told + L" " + outcome.notice;
    }
    return outcome;
}

std::string said(const engine::Outcome &outcome)
{
    return narrow(outcome.said);
}

// The folders that setup makes, folded: the install's folder, the folders
// above it that were not there, their temporary names, and those that an
// install there records as its own.
std::vector<std::wstring> folders_of_setup(const Machine &origin,
                                           const Machine &before,
                                           const std::wstring &folder)
{
    std::vector<std::wstring> ours = {simulated::folded(folder)};
    for (std::wstring at = folder; at.size() > 3;
         at = at.substr(0, at.rfind(L'\\'))) {
        if (origin.live.files.count(simulated::folded(at)) == 0) {
            ours.push_back(simulated::folded(at));
        }
        ours.push_back(simulated::folded(at + L"~setup.tmp"));
    }
    // And those that an install there records as its own.
    const auto journal_file = before.live.files.find(
        simulated::folded(folder + L"\\install.journal"));
    if (journal_file != before.live.files.end()) {
        if (const auto parsed =
                journal::parse(L"console_basics", journal_file->second.bytes)
                    .journal) {
            for (const journal::Record &record : parsed->records) {
                if (record.kind == journal::Kind::created) {
                    ours.push_back(simulated::folded(record.name));
                }
            }
        }
    }
    return ours;
}

// Nothing outside what setup makes changed: its folders, the entry and the
// keys above it that were not there, and the Path value.
std::string outside(const Machine &origin, const Machine &before,
                    const Machine &after, const std::wstring &folder)
{
    const std::vector<std::wstring> ours =
        folders_of_setup(origin, before, folder);
    const auto is_ours = [&](const std::wstring &name) {
        const std::wstring upper = simulated::folded(name);
        return std::any_of(ours.begin(), ours.end(),
                           [&](const std::wstring &mine) {
                               return upper == mine ||
                                      begins(upper, mine + L"\\");
                           }) ||
               begins(upper, simulated::folded(L"key " + entry)) ||
               begins(upper, simulated::folded(L"value " + entry + L"\\")) ||
               upper ==
                   simulated::folded(L"value " + environment + L"\\Path") ||
               (begins(upper, simulated::folded(L"key " + apps)) &&
                origin.live.keys.count(simulated::folded(apps)) == 0);
    };
    const auto one = contents(before);
    const auto other = contents(after);
    for (const auto &[name, bytes] : one) {
        const std::wstring what = name.substr(name.find(L' ') + 1);
        const auto found = other.find(name);
        if ((found == other.end() || found->second != bytes) &&
            !is_ours(begins(name, L"file ") ? what : name)) {
            return "changed outside: " + narrow(name);
        }
    }
    for (const auto &[name, bytes] : other) {
        const std::wstring what = name.substr(name.find(L' ') + 1);
        if (one.count(name) == 0 &&
            !is_ours(begins(name, L"file ") ? what : name)) {
            return "made outside: " + narrow(name);
        }
    }
    return {};
}

// Whether `notice` says that `folder`, or a folder below it, stays.
bool names_folder_or_below(const std::wstring &notice,
                           const std::wstring &folder)
{
    for (std::size_t at = 0;
         (at = notice.find(folder, at)) != std::wstring::npos; ++at) {
        const std::wstring rest = notice.substr(at + folder.size());
        if (begins(rest, L" stays") || begins(rest, L"\\")) {
            return true;
        }
    }
    return false;
}

// 9: an entry that Settings > Apps shows names an uninstaller that is
// there.
bool names_what_is_there(const Machine &m)
{
    const machine::Value shown = m.value(entry, L"DisplayName");
    if (!shown.exists) {
        return true;
    }
    const std::wstring location =
        machine::text_of(m.value(entry, L"InstallLocation"));
    return m.live.files.count(
               simulated::folded(location + L"\\uninstall.exe")) != 0;
}

struct Scenario {
    const char *name;
    // The machine as setup finds it.
    std::function<void(Machine &)> before;
    // The folder setup is asked for; "" for the default.
    std::wstring folder;
};

// A machine as most are: another app in Settings > Apps, the user's
// folders, and what the scenario adds.
std::function<void(Machine &)>
machine_with(std::function<void(Machine &)> more = {})
{
    return [more](Machine &m) {
        m.put_value(apps + L"\\Other", L"DisplayName",
                    machine::text_value(L"Other"));
        m.put_value(environment, L"TEMP", path_text(2, L"%USERPROFILE%\\Temp"));
        m.put_folder(local);
        m.put_folder(L"C:\\Temp");
        m.environment[L"USERPROFILE"] = L"C:\\Users\\u";
        if (more) {
            more(m);
        }
    };
}

std::function<void(Machine &)> with_path(std::uint32_t type,
                                         std::wstring_view text)
{
    return machine_with([type, text = std::wstring(text)](Machine &m) {
        m.put_value(environment, L"Path", path_text(type, text));
    });
}

std::vector<Scenario> scenarios()
{
    using machine::value_type::expandable;
    using machine::value_type::text;
    return {
        {"installs_into_the_default_folder_where_there_is_no_path",
         machine_with(), L""},
        {"installs_in_a_new_profile_with_no_apps_key",
         [](Machine &m) {
             m.put_value(environment, L"TEMP", path_text(2, L"C:\\Temp"));
             m.put_value(L"Software\\Microsoft\\Windows\\CurrentVersion", {},
                         {});
             m.put_folder(local);
             m.put_folder(L"C:\\Temp");
         },
         L""},
        {"appends_to_a_plain_path", with_path(text, L"C:\\T"), cb},
        {"appends_to_an_expandable_path_ending_in_a_separator",
         with_path(expandable, L"%USERPROFILE%\\tools;C:\\T;"), cb},
        {"makes_the_folders_above_its_own", machine_with(),
         tools + L"\\a\\b\\cb"},
        {"upgrades_an_earlier_version",
         machine_with([](Machine &m) { install(m, L"", L"0.9.0"); }), L""},
        {"reinstalls_over_an_install",
         machine_with([](Machine &m) { install(m, cb); }), cb},
        {"installs_anew_past_an_entry_whose_folder_is_gone",
         machine_with([](Machine &m) {
             install(m, cb);
             m.remove_tree(tools);
         }),
         L""},
        {"keeps_the_users_path_entry_when_the_entry_is_edited_by_hand",
         machine_with([](Machine &m) {
             m.put_folder(tools + L"\\bin");
             m.put_value(environment, L"Path",
                         path_text(text, L"C:\\keep;" + tools + L"\\bin"));
             install(m, L"");
             m.put_value(entry, L"InstallLocation", machine::text_value(tools));
         }),
         L""},
        {"leaves_an_empty_folder_it_did_not_make",
         machine_with([](Machine &m) { m.put_folder(local + L"\\Programs"); }),
         L""},
    };
}

struct Kind {
    const char *name;
    Failure failure;
    machine::Error error;
};

// Every run ends, or loses power, at each call. With --errors, each call
// also fails with each of these errors: the engine does not yet meet every
// invariant under those, and the cases that fail are being worked on.
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> all = {
        {"the process ends", Failure::stop, 0},
        {"the power is cut", Failure::power_cut, 0},
        {"access is denied", Failure::error, error::access_denied},
        {"a sharing violation", Failure::error, error::sharing_violation},
        {"the disk is full", Failure::error, error::disk_full},
        {"the device is not ready", Failure::error, error::not_ready},
        {"the path is not found", Failure::error, error::path_not_found},
        {"the file is not found", Failure::error, error::file_not_found},
    };
    return all;
}

// Whether a failure can meet the call named in a run's log ("12 move
// C:\..."). A call that only reads, told that what is there is not, would
// make a machine that contradicts itself: "not found" meets only the calls
// that change the machine, where another program took the folder away.
bool applies(const Kind &kind, const std::wstring &logged)
{
    if (kind.failure != Failure::error || !machine::is_absent(kind.error)) {
        return true;
    }
    const std::wstring call = logged.substr(
        logged.find(L' ') + 1,
        logged.find(L' ', logged.find(L' ') + 1) - logged.find(L' ') - 1);
    const std::initializer_list<std::wstring_view> changes = {
        L"write_file",  L"move",       L"make_folder",
        L"write_value", L"create_key", L"flush_key"};
    return std::find(changes.begin(), changes.end(), call) != changes.end();
}

// After a job that failed at some call: what it left is within bounds,
// and a refusal changed nothing.
// `origin` is the machine before setup first ran.
std::string check_stop(Tally &tally, const Machine &origin,
                       const Machine &before, Machine &m,
                       const engine::Outcome &outcome,
                       const std::wstring &folder)
{
    const std::string out = outside(origin, before, m, folder);
    if (std::string problem =
            check(tally, out.empty(),
                  "containment (nothing outside the install)", out);
        !problem.empty()) {
        return problem;
    }
    if (!m.ended() && outcome.status == engine::Status::refused) {
        if (std::string problem = check(tally, difference(before, m).empty(),
                                        "a refusal changes nothing",
                                        said(outcome) + difference(before, m));
            !problem.empty()) {
            return problem;
        }
    }
    // (Of a machine that kept it before: the user may have broken it.)
    return check(tally, !names_what_is_there(before) || names_what_is_there(m),
                 "9 (nothing names what is not there)");
}

// What the run with no failure began from, named and left: every run
// that fails at a call must come to it.
struct Reference {
    const Scenario &scenario;
    const Machine &began;
    const Machine &installed;
    const Machine &ended;
    const std::wstring &folder;
};

// Setup failing at call k in the way `kind`, then run again, then the
// uninstall.
std::string fail_setup_at(const Reference &reference, Tally &tally,
                          const std::vector<std::wstring> &calls, std::size_t k,
                          const Kind &kind)
{
    const Scenario &scenario = reference.scenario;
    Machine m;
    m.become(reference.began);
    put_payload(m, L"1.0.0");
    Machine before;
    before.become(m);
    m.fail_at(k, kind.failure, kind.error);
    const engine::Outcome stopped = install(m, scenario.folder);
    const std::string where = "setup failing at call " + std::to_string(k) +
                              " (" + kind.name + ")" + calls_up_to(calls, k) +
                              "\n    ";
    if (std::string problem = check_stop(tally, reference.began, before, m,
                                         stopped, reference.folder);
        !problem.empty()) {
        return where + problem;
    }
    m.restart();
    const engine::Outcome again = install(m, scenario.folder);
    if (std::string problem =
            check(tally,
                  again.status == engine::Status::done &&
                      difference(reference.installed, m).empty(),
                  "8 (every step runs again): setup run again",
                  said(again) + difference(reference.installed, m));
        !problem.empty()) {
        return where + problem;
    }
    const engine::Outcome removed = uninstall(m, reference.folder);
    if (std::string problem =
            check(tally,
                  removed.status == engine::Status::done &&
                      difference(reference.ended, m).empty(),
                  "8 (every step runs again): the uninstall after it",
                  said(removed) + difference(reference.ended, m));
        !problem.empty()) {
        return where + problem;
    }
    return {};
}

// What an uninstall run again after a stop may leave besides how it ends
// with no failure: a folder that could not go stays, and the user is told;
// and the one thing a stop can leave that nothing can prove setup's: the
// Settings > Apps key, empty, where setup made it for its entry and the
// stop came between the entry's going and its own.
void add_what_may_stay(const Reference &reference, const Machine &m,
                       const engine::Outcome &stopped,
                       const engine::Outcome &again, Machine &told)
{
    if (const auto left = m.live.keys.find(simulated::folded(apps));
        left != m.live.keys.end() && left->second.values.empty() &&
        reference.began.live.keys.count(simulated::folded(apps)) == 0) {
        told.live.keys.insert(*left);
    }
    for (const auto &[name, node] : m.live.files) {
        if (node.folder && told.live.files.count(name) == 0 &&
            (names_folder_or_below(stopped.notice, node.name) ||
             names_folder_or_below(again.notice, node.name))) {
            told.live.files[name] = node;
        }
    }
}

// The uninstall failing at call k in the way `kind`, then run again, or
// setup run and then the uninstall.
std::string fail_uninstall_at(const Reference &reference, Tally &tally,
                              const std::vector<std::wstring> &calls,
                              std::size_t k, const Kind &kind, bool setup_first)
{
    Machine m;
    m.become(reference.installed);
    m.fail_at(k, kind.failure, kind.error);
    Machine last_began;
    last_began.become(reference.installed);
    const engine::Outcome stopped = uninstall(m, reference.folder, &last_began);
    const std::string where = "the uninstall failing at call " +
                              std::to_string(k) + " (" + kind.name + ")" +
                              (setup_first ? ", then setup" : "") +
                              calls_up_to(calls, k) + "\n    ";
    if (std::string problem = check_stop(tally, reference.began, last_began, m,
                                         stopped, reference.folder);
        !problem.empty()) {
        return where + problem;
    }
    m.restart();
    m.running.clear();
    if (setup_first) {
        Machine before;
        before.become(m);
        const engine::Outcome setup = install(m, reference.scenario.folder);
        if (std::string problem =
                check(tally,
                      setup.status != engine::Status::stopped &&
                          (setup.status == engine::Status::done ||
                           difference(before, m).empty()),
                      "setup after a failed uninstall installs or "
                      "changes nothing",
                      said(setup));
            !problem.empty()) {
            return where + problem;
        }
    }
    const engine::Outcome again = uninstall(m, reference.folder);
    const bool finished =
        again.status == engine::Status::done ||
        (again.said.find(L"holds no record") != std::wstring::npos);
    Machine told;
    told.become(reference.ended);
    add_what_may_stay(reference, m, stopped, again, told);
    if (std::string problem =
            check(tally, finished && difference(told, m).empty(),
                  "8 (every step runs again): the uninstall run again",
                  said(again) + difference(told, m));
        !problem.empty()) {
        return where + problem;
    }
    return {};
}

// What the uninstall with no failure leaves is how the machine began, but
// for the payload that setup was given, unless an earlier install was there
// when setup ran.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in order of time
std::string check_end(Tally &tally, const Machine &began, const Machine &ended)
{
    Machine expected_end;
    expected_end.become(began);
    put_payload(expected_end, L"1.0.0");
    const bool earlier = began.value(entry, L"InstallLocation").exists;
    return check(tally, earlier || difference(expected_end, ended).empty(),
                 "4 (only what it lists): the uninstall left",
                 difference(expected_end, ended));
}

std::string run(const Scenario &scenario, Tally &tally)
{
    Machine began;
    scenario.before(began);
    began.settle();
    // The run with no failure: what every run must come to.
    Machine installed;
    installed.become(began);
    installed.trace = true;
    const engine::Outcome first = install(installed, scenario.folder);
    installed.trace = false;
    const std::vector<std::wstring> install_calls = installed.log;
    if (first.status != engine::Status::done) {
        return "setup did not install: " + said(first);
    }
    const std::wstring folder = first.folder;
    installed.settle();
    Machine ended;
    ended.become(installed);
    const engine::Outcome gone = uninstall(ended, folder);
    if (gone.status != engine::Status::done) {
        return "the uninstall did not finish: " + said(gone);
    }
    Machine counting;
    counting.become(installed);
    counting.trace = true;
    uninstall(counting, folder);
    const std::vector<std::wstring> uninstall_calls = counting.log;
    if (std::string problem = check_end(tally, began, ended);
        !problem.empty()) {
        return problem;
    }

    const Reference reference{scenario, began, installed, ended, folder};
    for (std::size_t k = 1; k <= install_calls.size(); ++k) {
        for (const Kind &kind : kinds()) {
            if (!applies(kind, install_calls[k - 1])) {
                continue;
            }
            ++tally.runs;
            ++tally.drawn[kind.name];
            if (std::string problem =
                    fail_setup_at(reference, tally, install_calls, k, kind);
                !problem.empty()) {
                return problem;
            }
        }
    }
    for (std::size_t k = 1; k <= uninstall_calls.size(); ++k) {
        for (const Kind &kind : kinds()) {
            if (!applies(kind, uninstall_calls[k - 1])) {
                continue;
            }
            for (const bool setup_first : {false, true}) {
                ++tally.runs;
                ++tally.drawn[kind.name];
                if (std::string problem =
                        fail_uninstall_at(reference, tally, uninstall_calls, k,
                                          kind, setup_first);
                    !problem.empty()) {
                    return problem;
                }
            }
        }
    }
    return {};
}

// ---- What no scenario of the table shows: one case each ----

// A machine with an install in `folder`, settled, and that install's
// journal file.
void installed_in(Machine &m, const std::wstring &folder,
                  std::function<void(Machine &)> more = {})
{
    machine_with(std::move(more))(m);
    install(m, folder);
    m.settle();
}

std::wstring journal_of(const std::wstring &folder)
{
    return folder + L"\\" + std::wstring(journal::file_name);
}

// The uninstall refuses, says `says`, and changes nothing.
std::string refuses(Machine &m, const std::wstring &folder,
                    std::wstring_view says)
{
    Machine before;
    before.become(m);
    const engine::Outcome outcome = uninstall(m, folder);
    if (outcome.status != engine::Status::refused ||
        outcome.said.find(says) == std::wstring::npos ||
        outcome.said.find(L"Nothing was changed.") == std::wstring::npos) {
        return "it did not refuse saying \"" + narrow(says) +
               "\": " + said(outcome);
    }
    const std::string changed = difference(before, m);
    return changed.empty() ? "" : "its refusal changed:" + changed;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the folder, then what
std::string setup_refuses(Machine &m, std::wstring_view folder,
                          std::wstring_view says)
{
    Machine before;
    before.become(m);
    const engine::Outcome outcome = install(m, folder);
    if (outcome.status != engine::Status::refused ||
        outcome.said.find(says) == std::wstring::npos) {
        return "setup did not refuse saying \"" + narrow(says) +
               "\": " + said(outcome);
    }
    const std::string changed = difference(before, m);
    return changed.empty() ? "" : "its refusal changed:" + changed;
}

std::string a_journal_that_cannot_be_read_is_a_refusal_that_changes_nothing()
{
    for (const auto &[how, change] : std::vector<
             std::pair<const char *, std::function<void(std::string &)>>>{
             {"a damaged byte", [](std::string &bytes) { bytes[40] = '\x01'; }},
             {"bytes that are not UTF-8",
              [](std::string &bytes) { bytes[40] = '\xff'; }},
             {"a newer format",
              [](std::string &bytes) {
                  bytes.replace(bytes.find("format\t2"), 8, "format\t3");
              }},
             {"a record of a kind it does not know",
              [](std::string &bytes) {
                  bytes.insert(bytes.rfind("end\n"), "registry\tHKCU\n");
              }},
             {"nothing at all", [](std::string &bytes) { bytes.clear(); }},
         }) {
        Machine m;
        installed_in(m, cb);
        change(m.live.files[simulated::folded(journal_of(cb))].bytes);
        if (std::string problem =
                refuses(m, cb, L"cannot be read as a journal");
            !problem.empty()) {
            return std::string(how) + ": " + problem;
        }
        // Setup, too, leaves it: it would otherwise install anew.
        if (std::string problem = setup_refuses(m, cb, L"cannot be read");
            !problem.empty()) {
            return std::string(how) + ": " + problem;
        }
    }
    Machine held;
    installed_in(held, cb);
    held.unreadable.insert(simulated::folded(journal_of(cb)));
    if (std::string problem = refuses(held, cb, L"cannot be read");
        !problem.empty()) {
        return "a journal another program holds: " + problem;
    }
    return setup_refuses(held, L"", L"cannot be read");
}

std::string a_journal_saved_with_crlf_and_a_byte_order_mark_reads_the_same()
{
    Machine m;
    installed_in(m, cb);
    std::string &bytes = m.live.files[simulated::folded(journal_of(cb))].bytes;
    std::string edited = "\xef\xbb\xbf";
    for (const char c : bytes) {
        edited += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    bytes = edited;
    const engine::Outcome outcome = uninstall(m, cb);
    Machine clean;
    installed_in(clean, cb);
    uninstall(clean, cb);
    const std::string left = difference(clean, m);
    return outcome.status == engine::Status::done && left.empty()
               ? ""
               : "it did not uninstall as from the journal as written: " +
                     said(outcome) + left;
}

std::string a_journal_cut_at_any_byte_is_refused()
{
    Machine m;
    installed_in(m, cb);
    const std::string whole =
        m.live.files[simulated::folded(journal_of(cb))].bytes;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        if (journal::parse(L"console_basics", whole.substr(0, size)).journal) {
            return "the first " + std::to_string(size) + " of " +
                   std::to_string(whole.size()) + " bytes read as a journal";
        }
        Machine cut;
        cut.become(m);
        cut.live.files[simulated::folded(journal_of(cb))].bytes =
            whole.substr(0, size);
        if (std::string problem =
                refuses(cut, cb, L"cannot be read as a journal");
            !problem.empty()) {
            return "cut to " + std::to_string(size) + " bytes: " + problem;
        }
    }
    return {};
}

std::string a_journal_that_names_anything_outside_the_install_is_refused()
{
    const std::wstring outside_file = tools + L"\\mine.txt";
    for (const auto &[how, line] :
         std::vector<std::pair<const char *, std::string>>{
             {"a file above it",
              "file\t..\\mine.txt\t" + narrow(text::sha256("mine")) + "\n"},
             {"a file by a full path", "file\tC:\\Tools\\mine.txt\t" +
                                           narrow(text::sha256("mine")) + "\n"},
             {"a file by a stream",
              "file\tREADME.md:x\t" + narrow(text::sha256("mine")) + "\n"},
             {"a folder it did not make", "created\tC:\\Users\n"},
             {"a folder above it, past one it did not make", "created\tC:\\\n"},
             {"a key of another app", "key\t" + narrow(apps) + "\\Other\n"},
             {"a value it does not write", "value\tDisplayNameX\n"},
             {"another Path entry", "path\tC:\\Windows\tappended\n"},
         }) {
        Machine m;
        installed_in(m, cb,
                     [&](Machine &mm) { mm.put_file(outside_file, "mine"); });
        std::string &bytes =
            m.live.files[simulated::folded(journal_of(cb))].bytes;
        bytes.insert(bytes.rfind("end\n"), line);
        if (std::string problem = refuses(m, cb, L"cannot be trusted");
            !problem.empty()) {
            return std::string(how) + ": " + problem;
        }
    }
    return {};
}

std::string an_install_on_a_drive_that_is_absent_is_kept()
{
    Machine m;
    machine_with()(m);
    m.drives.insert(L'D');
    m.put_folder(L"D:\\Tools");
    install(m, L"D:\\Tools\\cb");
    m.drives.erase(L'D');
    m.settle();
    return setup_refuses(m, L"", L"cannot be seen now");
}

std::string an_install_behind_a_link_that_dangles_is_kept()
{
    Machine m;
    machine_with()(m);
    m.put_folder(L"C:\\Linked");
    install(m, L"C:\\Linked\\cb");
    m.live.files[simulated::folded(L"C:\\Linked")].link = true;
    m.live.files[simulated::folded(L"C:\\Linked")].dangling = true;
    m.settle();
    return setup_refuses(m, L"", L"cannot be seen now");
}

std::string the_uninstall_compares_in_the_journals_spelling()
{
    Machine m;
    installed_in(m, cb, [](Machine &mm) {
        mm.put_value(environment, L"Path",
                     path_text(machine::value_type::text, L"C:\\T"));
    });
    const engine::Outcome outcome = uninstall(m, L"C:\\TOOLS\\CB\\");
    const machine::Value path = m.value(environment, L"Path");
    return outcome.status == engine::Status::done &&
                   machine::text_of(path) == L"C:\\T"
               ? ""
               : "it left Path as " + narrow(machine::text_of(path)) + ": " +
                     said(outcome);
}

std::string setup_run_again_puts_back_a_path_entry_taken_out()
{
    Machine m;
    installed_in(m, cb, [](Machine &mm) {
        mm.put_value(environment, L"Path",
                     path_text(machine::value_type::text, L"C:\\T"));
    });
    m.put_value(environment, L"Path",
                path_text(machine::value_type::text, L"C:\\T"));
    const engine::Outcome outcome = install(m, cb);
    const std::wstring path = machine::text_of(m.value(environment, L"Path"));
    return outcome.status == engine::Status::done &&
                   path == L"C:\\T;" + cb + L"\\bin"
               ? ""
               : "it left Path as " + narrow(path) + ": " + said(outcome);
}

std::string a_power_cut_right_after_setup_loses_nothing()
{
    Machine m;
    machine_with()(m);
    m.settle();
    install(m, cb);
    Machine installed;
    installed.become(m);
    m.live = m.durable;
    const std::string lost = difference(installed, m);
    return lost.empty() ? "" : "the power cut lost:" + lost;
}

std::string another_programs_path_change_during_the_uninstall_is_kept()
{
    Machine base;
    installed_in(base, cb, [](Machine &mm) {
        mm.put_value(environment, L"Path",
                     path_text(machine::value_type::text, L"C:\\T"));
    });
    Machine counting;
    counting.become(base);
    counting.trace = true;
    uninstall(counting, cb);
    const auto is = [&counting](std::size_t k, std::wstring_view call) {
        const std::wstring &logged = counting.log[k - 1];
        return logged.find(call) == logged.find(L' ') + 1;
    };
    for (std::size_t k = 1; k <= counting.calls(); ++k) {
        // Between a read of Path and the write right after it, a change
        // is lost: the registry has no way to write only if unchanged.
        if (k > 1 && is(k, L"write_value Environment") &&
            is(k - 1, L"read_value Environment")) {
            continue;
        }
        Machine m;
        m.become(base);
        m.meanwhile_at = k;
        m.meanwhile = [](Machine &mm) {
            const std::wstring now =
                machine::text_of(mm.value(environment, L"Path"));
            mm.put_value(
                environment, L"Path",
                path_text(machine::value_type::text, now + L";C:\\Other"));
        };
        const engine::Outcome outcome = uninstall(m, cb);
        const std::wstring path =
            machine::text_of(m.value(environment, L"Path"));
        if (outcome.status != engine::Status::done ||
            path != L"C:\\T;C:\\Other") {
            return "with Path changed before call " + std::to_string(k) +
                   ", it left Path as " + narrow(path) + ": " + said(outcome);
        }
    }
    return {};
}

std::string a_payload_without_its_uninstaller_is_refused()
{
    Machine m;
    machine_with()(m);
    put_payload(m, L"1.0.0");
    m.remove_tree(payload_folder + L"\\uninstall.exe");
    Machine before;
    before.become(m);
    const engine::Outcome outcome =
        engine::install(m, product(), places(), cb, payload_folder, {});
    if (outcome.status != engine::Status::refused ||
        outcome.said.find(L"not whole") == std::wstring::npos) {
        return "it did not refuse: " + said(outcome);
    }
    const std::string changed = difference(before, m);
    return changed.empty() ? "" : "its refusal changed:" + changed;
}

std::string only_the_folder_nsis_made_for_its_copy_goes()
{
    const std::wstring temp = L"C:\\Users\\u\\AppData\\Local\\Temp";
    const auto copy_folder = [&](const std::function<void(Machine &)> &make,
                                 const std::wstring &image) {
        Machine m;
        m.put_folder(temp);
        make(m);
        return cleanup::uninstaller_copy_folder(m, image);
    };
    const auto file = [](const std::wstring &path) {
        return [path](Machine &m) { m.put_file(path, "the uninstaller"); };
    };
    struct Case {
        const char *what;
        std::function<void(Machine &)> make;
        std::wstring image;
        std::wstring goes;
    };
    const std::vector<Case> cases = {
        {"NSIS's copy", file(temp + L"\\~nsu1.tmp\\Un.exe"),
         temp + L"\\~nsu1.tmp\\Un.exe", temp + L"\\~nsu1.tmp"},
        {"a copy in a folder of the user's",
         [&](Machine &m) {
             m.put_file(L"C:\\mine\\uninstall.exe", "u");
             m.put_file(L"C:\\mine\\notes.txt", "mine");
         },
         L"C:\\mine\\uninstall.exe", L""},
        {"a copy in TEMP itself", file(temp + L"\\Un.exe"), temp + L"\\Un.exe",
         L""},
        {"a copy in a folder of TEMP's that holds more",
         [&](Machine &m) {
             m.put_file(temp + L"\\~nsu1.tmp\\Un.exe", "u");
             m.put_file(temp + L"\\~nsu1.tmp\\mine.txt", "mine");
         },
         temp + L"\\~nsu1.tmp\\Un.exe", L""},
        {"a copy a folder deeper", file(temp + L"\\~nsu1.tmp\\x\\Un.exe"),
         temp + L"\\~nsu1.tmp\\x\\Un.exe", L""},
        {"a copy under another name",
         file(temp + L"\\~nsu1.tmp\\uninstall.exe"),
         temp + L"\\~nsu1.tmp\\uninstall.exe", L""},
        {"a folder named otherwise", file(temp + L"\\project\\Un.exe"),
         temp + L"\\project\\Un.exe", L""},
    };
    for (const Case &test : cases) {
        if (const std::wstring goes = copy_folder(test.make, test.image);
            goes != test.goes) {
            return std::string(test.what) + ": \"" + narrow(goes) +
                   "\" would go";
        }
    }
    Machine m;
    m.put_file(temp + L"\\nsa1B2.tmp\\setup_plugin.dll", "p");
    m.put_file(L"C:\\mine\\setup_plugin.dll", "p");
    if (cleanup::plugins_folder(m, temp + L"\\nsa1B2.tmp\\setup_plugin.dll") !=
            temp + L"\\nsa1B2.tmp" ||
        !cleanup::plugins_folder(m, L"C:\\mine\\setup_plugin.dll").empty()) {
        return "the plugins' folder was not told from a folder of the user's";
    }
    return {};
}

// The payload checked against the list that the build puts in the setup,
// made here as the build makes it, of the files as they were put: the
// payload as listed installs, with the uninstaller that setup writes beside
// it; a file changed (a write cut short by a full disk), added or missing
// is refused, before any change.
std::string a_payload_that_is_not_the_one_listed_is_refused()
{
    Machine built;
    put_payload(built, L"1.0.0");
    std::vector<machine::Found> found;
    built.walk(payload_folder, found);
    std::wstring list;
    for (const machine::Found &file : found) {
        if (!file.folder && file.name != L"uninstall.exe") {
            list += (list.empty() ? L"" : L"|") + file.name + L"|" +
                    built.file_digest(payload_folder + L"\\" + file.name);
        }
    }
    struct Case {
        const char *what;
        std::function<void(Machine &)> change;
        std::wstring refused; // what the refusal says, or "" if it installs
    };
    const std::vector<Case> cases = {
        {"the payload as listed", [](Machine &) {}, L""},
        {"a file cut short",
         [](Machine &m) {
             m.put_file(payload_folder + L"\\bin\\echo_integer.exe",
                        "echo_int");
         },
         L"bin\\echo_integer.exe is not as the setup was built with it"},
        {"a file more",
         [](Machine &m) { m.put_file(payload_folder + L"\\extra.dll", "x"); },
         L"extra.dll is not as the setup was built with it"},
        {"a file missing",
         [](Machine &m) { m.remove_tree(payload_folder + L"\\README.md"); },
         L"one that the setup lists is missing"},
    };
    engine::Product listed = product();
    listed.payload_list = list;
    for (const Case &test : cases) {
        Machine m;
        machine_with()(m);
        put_payload(m, L"1.0.0");
        test.change(m);
        Machine before;
        before.become(m);
        const engine::Outcome outcome =
            engine::install(m, listed, places(), cb, payload_folder, {});
        if (test.refused.empty()) {
            if (outcome.status != engine::Status::done) {
                return std::string(test.what) + ": " + said(outcome);
            }
            continue;
        }
        if (outcome.status != engine::Status::refused ||
            outcome.said.find(test.refused) == std::wstring::npos) {
            return std::string(test.what) + ": it did not refuse, saying \"" +
                   narrow(test.refused) + "\": " + said(outcome);
        }
        if (const std::string changed = difference(before, m);
            !changed.empty()) {
            return std::string(test.what) + ": its refusal changed:" + changed;
        }
    }
    return {};
}

// Damaged and hostile journals, made from a real one by a fixed series of
// random mutations (bytes changed, cut, doubled; records of other places
// put in): the uninstall over each reads it or refuses it, and touches
// nothing outside the install either way.
std::string a_damaged_or_hostile_journal_never_leads_outside_the_install()
{
    Machine base;
    installed_in(base, cb, [](Machine &m) {
        m.put_file(tools + L"\\mine.txt", "mine");
        m.put_file(L"C:\\Users\\u\\notes.txt", "notes");
    });
    const std::string whole =
        base.live.files[simulated::folded(journal_of(cb))].bytes;
    const std::vector<std::string> hostile = {
        "file\t..\\mine.txt\t" + narrow(text::sha256("mine")) + "\n",
        "file\t..\\..\\Users\\u\\notes.txt\t" + narrow(text::sha256("notes")) +
            "\n",
        "created\tC:\\Users\\u\n",
        "created\tC:\\Tools\n",
        "key\tSoftware\n",
        "value\tDisplayName\n",
        "path\tC:\\Windows\tcreated\n",
        "adding\t" + narrow(text::sha256("a")) + "\t" +
            narrow(text::sha256("b")) + "\n",
    };
    std::mt19937 random(20261213);
    const auto pick = [&random](std::size_t below) {
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
    };
    for (int round = 0; round < 1500; ++round) {
        std::string bytes = whole;
        for (std::size_t changes = 1 + pick(3); changes > 0; --changes) {
            switch (pick(5)) {
            case 0:
                bytes[pick(bytes.size())] = static_cast<char>(pick(256));
                break;
            case 1:
                bytes.resize(pick(bytes.size()));
                break;
            case 2: {
                const std::size_t at = pick(bytes.size());
                bytes.insert(at, bytes.substr(at, pick(40)));
                break;
            }
            default: {
                const std::size_t line = bytes.find('\n', pick(bytes.size()));
                if (line != std::string::npos) {
                    bytes.insert(line + 1, hostile[pick(hostile.size())]);
                }
            }
            }
            if (bytes.empty()) {
                break;
            }
        }
        Machine m;
        m.become(base);
        m.live.files[simulated::folded(journal_of(cb))].bytes = bytes;
        uninstall(m, cb);
        // The install's own, by the journal as setup wrote it.
        if (const std::string out = outside(base, base, m, cb); !out.empty()) {
            return "round " + std::to_string(round) + ": " + out + " over:\n" +
                   show(bytes);
        }
        for (const std::wstring &kept :
             {tools + L"\\mine.txt",
              std::wstring(L"C:\\Users\\u\\notes.txt")}) {
            if (m.live.files.count(simulated::folded(kept)) == 0) {
                return "round " + std::to_string(round) + ": " + narrow(kept) +
                       " is gone, over:\n" + show(bytes);
            }
        }
    }
    return {};
}
} // namespace

int main(int argc, char **argv)
{
    // Names compared in any case, as Windows compares them, need the
    // characters' cases.
    std::setlocale(LC_ALL, "C.UTF-8");
    const std::string only = argc > 1 ? argv[1] : "";
    Tally tally;
    int passed = 0;
    int failed = 0;
    const auto report = [&](const char *name,
                            const std::function<std::string()> &test) {
        if (std::string(name).find(only) == std::string::npos) {
            return;
        }
        if (const std::string problem = test(); problem.empty()) {
            ++passed;
            std::cout << "passed: " << name << "\n";
        } else {
            ++failed;
            std::cout << "FAILED: " << name << ": " << problem << "\n";
        }
        std::cout.flush();
    };
    for (const Scenario &scenario : scenarios()) {
        report(scenario.name, [&] { return run(scenario, tally); });
    }
    for (const auto &[name, test] :
         std::vector<std::pair<const char *, std::string (*)()>>{
             {"a_journal_that_cannot_be_read_is_a_refusal_that_changes_nothing",
              a_journal_that_cannot_be_read_is_a_refusal_that_changes_nothing},
             {"a_journal_saved_with_crlf_and_a_byte_order_mark_reads_the_same",
              a_journal_saved_with_crlf_and_a_byte_order_mark_reads_the_same},
             {"a_journal_cut_at_any_byte_is_refused",
              a_journal_cut_at_any_byte_is_refused},
             {"a_journal_that_names_anything_outside_the_install_is_refused",
              a_journal_that_names_anything_outside_the_install_is_refused},
             {"an_install_on_a_drive_that_is_absent_is_kept",
              an_install_on_a_drive_that_is_absent_is_kept},
             {"an_install_behind_a_link_that_dangles_is_kept",
              an_install_behind_a_link_that_dangles_is_kept},
             {"the_uninstall_compares_in_the_journals_spelling",
              the_uninstall_compares_in_the_journals_spelling},
             {"setup_run_again_puts_back_a_path_entry_taken_out",
              setup_run_again_puts_back_a_path_entry_taken_out},
             {"a_power_cut_right_after_setup_loses_nothing",
              a_power_cut_right_after_setup_loses_nothing},
             {"another_programs_path_change_during_the_uninstall_is_kept",
              another_programs_path_change_during_the_uninstall_is_kept},
             {"a_payload_without_its_uninstaller_is_refused",
              a_payload_without_its_uninstaller_is_refused},
             {"a_payload_that_is_not_the_one_listed_is_refused",
              a_payload_that_is_not_the_one_listed_is_refused},
             {"a_damaged_or_hostile_journal_never_leads_outside_the_install",
              a_damaged_or_hostile_journal_never_leads_outside_the_install},
             {"only_the_folder_nsis_made_for_its_copy_goes",
              only_the_folder_nsis_made_for_its_copy_goes},
         }) {
        report(name, test);
    }
    std::cout << tally.runs << " runs of a job failing at a call, "
              << tally.checks << " invariant checks passed\n";
    for (const Kind &kind : kinds()) {
        std::cout << "  " << kind.name << ": " << tally.drawn[kind.name]
                  << " runs\n";
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 && passed > 0 ? 0 : 1;
}
