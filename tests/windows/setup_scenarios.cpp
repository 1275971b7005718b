// The setup engine over a table of scenarios, each in a sandbox of its own:
// a scratch registry key in place of HKEY_CURRENT_USER\Environment and the
// Settings > Apps key, and a scratch folder in place of the user's.
//
// For every scenario, a first run installs, lets the user do what the
// scenario says, and uninstalls, naming each step. Then, for every step k
// of the install, setup is stopped after step k, as a crash would stop it,
// and run again; for every step k of the uninstall, the uninstall is
// stopped after step k, then run again, or setup is run and then the
// uninstall. Each run must end where the first run ended, and that is how
// the machine began, but for what the user made. At each stop, the
// journal's invariants (journal.hpp) are checked by name.
//
// Prints a line per scenario, the number of runs stopped at a step, and
// "N passed, N failed"; exits 1 if any failed.
#include "engine.hpp"
#include "facts.hpp"
#include "journal.hpp"
#include "path_value.hpp"
#include "text.hpp"
#include "win.hpp"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

const std::wstring root = L"C:\\console_basics scenarios";
const std::wstring key_root = L"Software\\console_basics tests\\scenarios";
const std::wstring apps = key_root + L"\\Apps";
const std::wstring entry = apps + L"\\console_basics";
const std::wstring local = root + L"\\Local";
const std::wstring default_folder = local + L"\\Programs\\console_basics";
const std::wstring bin = L"\\bin";

std::string narrow(std::wstring_view text) { return text::utf8(text); }

// This computer, as setup sees it.
win::Machine real;

std::vector<machine::Found> walk(const std::wstring &folder)
{
    std::vector<machine::Found> found;
    real.walk(folder, found);
    return found;
}

// A value of a key below HKEY_CURRENT_USER, or none.
machine::Value value_of(const std::wstring &key, std::wstring_view name)
{
    machine::Value value;
    real.read_value(key, name, value);
    return value;
}

// Everything a scenario can change: every file and folder below the
// sandbox's folder but the payloads, every key and value below its key.
// Files by their bytes, values by their type and bytes, the install's id
// masked, since each fresh install draws a new one.
using Snapshot = std::map<std::wstring, std::string>;

void add_files(const std::wstring &folder, Snapshot &found)
{
    for (const machine::Found &inside : walk(folder)) {
        const std::wstring path = folder + L"\\" + inside.name;
        if (inside.folder) {
            found[L"folder " + path] = {};
        } else {
            real.read_file(path, found[L"file " + path]);
        }
    }
}

// Every key below `top` and the values of each.
void add_keys(const std::wstring &top, Snapshot &found)
{
    std::vector<std::wstring> waiting = {top};
    while (!waiting.empty()) {
        const std::wstring key_name = waiting.back();
        waiting.pop_back();
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_READ,
                          &key) != ERROR_SUCCESS) {
            continue;
        }
        found[L"key " + key_name] = {};
        for (DWORD index = 0;; ++index) {
            std::wstring name(16384, L'\0');
            auto length = static_cast<DWORD>(name.size());
            if (RegEnumValueW(key, index, name.data(), &length, nullptr,
                              nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            name.resize(length);
            const machine::Value value = value_of(key_name, name);
            found[L"value " + key_name + L"\\" + name] =
                std::to_string(value.type) + ":" + value.bytes;
        }
        for (DWORD index = 0;; ++index) {
            std::wstring name(256, L'\0');
            auto length = static_cast<DWORD>(name.size());
            if (RegEnumKeyExW(key, index, name.data(), &length, nullptr,
                              nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            name.resize(length);
            waiting.push_back(key_name + L"\\" + name);
        }
        RegCloseKey(key);
    }
}

void replace_all(std::string &text, const std::string &from,
                 const std::string &to)
{
    for (std::size_t at = 0;
         !from.empty() && (at = text.find(from, at)) != std::string::npos;
         at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

Snapshot snapshot()
{
    Snapshot found;
    add_files(root, found);
    add_keys(key_root, found);
    // The install's id, as the entry or a journal holds it.
    std::wstring id;
    id = machine::text_of(value_of(entry, L"InstallId"));
    for (const auto &[name, bytes] : found) {
        if (id.empty() && name.size() > journal::file_name.size() &&
            name.compare(name.size() - journal::file_name.size(),
                         journal::file_name.size(), journal::file_name) == 0) {
            if (const auto read =
                    journal::parse(L"console_basics", bytes).journal) {
                id = read->id;
            }
        }
    }
    if (!id.empty()) {
        const std::wstring utf16 = id;
        for (auto &[name, bytes] : found) {
            replace_all(bytes, text::utf8(id), "<id>");
            replace_all(
                bytes,
                std::string(reinterpret_cast<const char *>(utf16.data()),
                            utf16.size() * sizeof(wchar_t)),
                "<id>");
        }
    }
    return found;
}

std::string show(const std::string &bytes)
{
    std::string shown;
    for (const char byte : bytes.substr(0, 160)) {
        shown += byte >= 0x20 && byte < 0x7f ? std::string(1, byte) : ".";
    }
    return shown + (bytes.size() > 160 ? "..." : "");
}

// Names what differs between two snapshots, or "".
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): expected, then actual
std::string difference(const Snapshot &expected, const Snapshot &actual)
{
    std::string said;
    for (const auto &[name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            said += "\n      gone: " + narrow(name);
        } else if (found->second != bytes) {
            said += "\n      changed: " + narrow(name) + ": " + show(bytes) +
                    " -> " + show(found->second);
        }
    }
    for (const auto &[name, bytes] : actual) {
        if (expected.count(name) == 0) {
            said += "\n      new: " + narrow(name);
        }
    }
    return said;
}

void remove_tree(const std::wstring &folder)
{
    const std::vector<machine::Found> found = walk(folder);
    for (auto inside = found.rbegin(); inside != found.rend(); ++inside) {
        const std::wstring path = folder + L"\\" + inside->name;
        if (inside->folder) {
            RemoveDirectoryW(path.c_str());
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(folder.c_str());
}

void make_file(const std::wstring &path, std::string_view bytes)
{
    for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    const win::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

void make_folder(const std::wstring &folder) { make_file(folder + L"\\", {}); }

// The files that a version installs, made once, beside the sandbox.
std::wstring payload(std::wstring_view version)
{
    const std::wstring folder = root + L" payload " + std::wstring(version);
    if (real.is_folder(folder)) {
        return folder;
    }
    const std::string v = narrow(version);
    make_file(folder + L"\\uninstall.exe", "the uninstaller of " + v);
    make_file(folder + L"\\bin\\echo_integer.exe", "echo_integer " + v);
    make_file(folder + L"\\bin\\swap_values.exe", "swap_values " + v);
    make_file(folder + L"\\README.md", "the README of " + v);
    if (version == L"0.9.0") {
        make_file(folder + L"\\NOTES.txt", "a file that 1.0.0 no longer has");
    } else {
        make_file(folder + L"\\LICENSE", "the licence");
    }
    return folder;
}

// A Path value, as setup and the user store it.
machine::Value path_text(DWORD type, std::wstring_view text)
{
    std::wstring units(text);
    units.push_back(L'\0');
    return {true, type,
            std::string(reinterpret_cast<const char *>(units.data()),
                        units.size() * sizeof(wchar_t))};
}

void set_path(const machine::Value &value)
{
    real.create_key(key_root + L"\\Environment");
    real.write_value(key_root + L"\\Environment", L"Path", value);
}

machine::Value path() { return value_of(key_root + L"\\Environment", L"Path"); }

void set_entry_value(std::wstring_view name, std::wstring_view text)
{
    real.write_value(entry, name, machine::text_value(text));
}

engine::Product product(std::wstring_view version)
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
    engine::Places sandbox;
    sandbox.environment = key_root + L"\\Environment";
    sandbox.apps = apps;
    sandbox.default_folder = default_folder;
    sandbox.announce = false;
    return sandbox;
}

// Runs a job, naming its steps, and stopping after the step `stop_at` if it
// is not 0.
struct Run {
    engine::Outcome outcome;
    std::vector<std::wstring> steps;
};

Run install(std::wstring_view folder, std::wstring_view version = L"1.0.0",
            std::size_t stop_at = 0)
{
    Run run;
    run.outcome = engine::install(
        real, product(version), places(),
        folder.empty() ? std::wstring_view(default_folder) : folder,
        payload(version), [&run, stop_at](std::wstring_view step) {
            run.steps.emplace_back(step);
            return run.steps.size() == stop_at;
        });
    return run;
}

// The folder of the install that the entry names.
std::wstring installed_folder()
{
    return machine::text_of(value_of(entry, L"InstallLocation"));
}

Run uninstall(std::wstring folder = {}, std::size_t stop_at = 0)
{
    if (folder.empty()) {
        folder = installed_folder();
    }
    Run run;
    run.outcome = engine::uninstall(real, product(L"1.0.0"), places(), folder,
                                    folder + L"\\uninstall.exe",
                                    [&run, stop_at](std::wstring_view step) {
                                        run.steps.emplace_back(step);
                                        return run.steps.size() == stop_at;
                                    });
    return run;
}

// What a scenario starts from, does and expects.
struct Scenario {
    const char *name;
    // The user's machine before setup runs: how it began.
    std::function<void()> user;
    // What else stands there when setup runs: an earlier install, or one
    // the user has tampered with.
    std::function<void()> earlier;
    // What must hold once setup finds the machine, or the scenario proves
    // nothing: why not, or "".
    std::function<std::string()> needs;
    // The folder setup is asked for; "" for the default.
    std::wstring folder;
    // The type and text of the Path that the install leaves, {bin} for its
    // entry; no text for no check.
    DWORD path_type = 0;
    std::wstring installed_path;
    // What the user does once it is installed.
    std::function<void(const std::wstring &folder)> then;
    // What the machine holds after the uninstall besides how it began.
    std::function<void(const std::wstring &folder, Snapshot &end)> ends;
    // A word of why setup refuses, or "".
    std::wstring_view refused;
};

// Builds a scenario for the table, one call a part, each named for what it
// sets up: by default a machine with another app in Settings > Apps, the
// default folder, and no check of Path.
class Build
{
  public:
    explicit Build(const char *name);
    // The user's machine holds this too, or is a new profile, with no
    // Settings > Apps key yet.
    Build on(const std::function<void()> &more);
    Build on_a_new_profile();
    Build finding(std::function<void()> what);
    Build needing(std::function<std::string()> what);
    Build into(std::wstring asked);
    Build leaving_path(DWORD type, std::wstring text);
    Build then_the_user(std::function<void(const std::wstring &)> does);
    Build
    ending_with(std::function<void(const std::wstring &, Snapshot &)> kept);
    Build refusing(std::wstring_view word);
    // The user writes these files below the install's folder, {name,
    // bytes} each, and keeps them after the uninstall.
    using Files = std::vector<std::pair<std::wstring_view, std::string_view>>;
    Build with_files_the_user_writes(const Files &files);
    // What the table holds: each line becomes its scenario.
    operator Scenario() const { return made_; }

  private:
    Scenario made_;
};

using namespace std::literals;

const std::wstring tools = root + L"\\Tools";
const std::wstring cb = tools + L"\\cb";
const std::wstring path_name = L"value " + key_root + L"\\Environment\\Path";

// A Path value of this type and text, and the NUL that ends it.
machine::Value path_of(DWORD type, std::wstring_view text)
{
    return path_text(type, text);
}

std::function<void()> with_path(DWORD type, std::wstring_view text)
{
    return [type, text] { set_path(path_of(type, text)); };
}

std::string stored(const machine::Value &value)
{
    return std::to_string(value.type) + ":" + value.bytes;
}

// A machine with another app in Settings > Apps, as most have, and what
// the scenario adds.
std::function<void()> machine(const std::function<void()> &more = {})
{
    return [more] {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, (apps + L"\\Other").c_str(), 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegCloseKey(key);
        real.write_value(apps + L"\\Other", L"DisplayName",
                         machine::text_value(L"Other"));
        make_folder(local);
        if (more) {
            more();
        }
    };
}

Build::Build(const char *name) : made_{}
{
    made_.name = name;
    made_.user = machine();
}

Build scenario(const char *name) { return Build(name); }

Build Build::on(const std::function<void()> &more)
{
    made_.user = machine(more);
    return *this;
}

Build Build::on_a_new_profile()
{
    made_.user = [] { make_folder(local); };
    return *this;
}

Build Build::finding(std::function<void()> what)
{
    made_.earlier = std::move(what);
    return *this;
}

Build Build::needing(std::function<std::string()> what)
{
    made_.needs = std::move(what);
    return *this;
}

Build Build::into(std::wstring asked)
{
    made_.folder = std::move(asked);
    return *this;
}

Build Build::leaving_path(DWORD type, std::wstring text)
{
    made_.path_type = type;
    made_.installed_path = std::move(text);
    return *this;
}

Build Build::then_the_user(std::function<void(const std::wstring &)> does)
{
    made_.then = std::move(does);
    return *this;
}

Build Build::ending_with(
    std::function<void(const std::wstring &, Snapshot &)> kept)
{
    made_.ends = std::move(kept);
    return *this;
}

Build Build::refusing(std::wstring_view word)
{
    made_.refused = word;
    return *this;
}

void the_users_file(Snapshot &end, const std::wstring &path,
                    const std::string &bytes)
{
    end[L"file " + path] = bytes;
    for (std::wstring at = path.substr(0, path.rfind(L'\\'));
         at.size() > root.size(); at = at.substr(0, at.rfind(L'\\'))) {
        end[L"folder " + at] = {};
    }
}

Build Build::with_files_the_user_writes(const Files &files)
{
    made_.then = [files](const std::wstring &at) {
        for (const auto &[file, bytes] : files) {
            make_file(at + std::wstring(file), bytes);
        }
    };
    made_.ends = [files](const std::wstring &at, Snapshot &end) {
        for (const auto &[file, bytes] : files) {
            the_users_file(end, at + std::wstring(file), std::string(bytes));
        }
    };
    return *this;
}

std::wstring expanded(const std::wstring &text)
{
    std::wstring found(MAX_PATH, L'\0');
    found.resize(
        ExpandEnvironmentStringsW(text.c_str(), found.data(), MAX_PATH) - 1);
    return found;
}

// A Path past any string limit of NSIS: 420 entries of 24 characters.
std::wstring long_path()
{
    std::wstring path;
    for (int n = 0; n < 420; ++n) {
        const std::wstring digits = std::to_wstring(10000 + n).substr(1);
        path +=
            (n == 0 ? L"" : L";") + (L"C:\\Tools\\package" + digits + L"\\bin");
    }
    return path;
}

std::wstring upper(std::wstring text)
{
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The short spelling that Windows keeps for `long_name`, or "".
std::wstring short_name_of(const std::wstring &long_name)
{
    std::wstring short_name(MAX_PATH, L'\0');
    short_name.resize(
        GetShortPathNameW(long_name.c_str(), short_name.data(), MAX_PATH));
    return short_name;
}

// Why a case of a short name would prove nothing: Windows keeps no short
// name for `long_name`, or one that is the same; or "".
std::string has_a_short_name(const std::wstring &long_name)
{
    const std::wstring short_name = short_name_of(long_name);
    if (short_name.empty() || short_name == long_name) {
        return "Windows keeps no short name for " + narrow(long_name) +
               " (it gave \"" + narrow(short_name) +
               "\"): the two spellings are one, and the case proves nothing";
    }
    return {};
}

std::vector<Scenario> scenarios()
{
    const auto variable = [](DWORD type) {
        return [type] {
            SetEnvironmentVariableW(L"CB_SCENARIO", cb.c_str());
            set_path(path_of(type, L"C:\\T;%CB_SCENARIO%\\bin"));
        };
    };
    const std::wstring long_name = root + L"\\A long folder name";
    // clang-format off
    return {
        scenario("installs_into_the_default_folder_where_there_is_no_path").leaving_path(REG_EXPAND_SZ, L"{bin}"),
        scenario("installs_in_a_new_profile_with_no_apps_key").on_a_new_profile().leaving_path(REG_EXPAND_SZ, L"{bin}"),
        scenario("appends_to_a_plain_path").on(with_path(REG_SZ, L"C:\\T")).into(cb).leaving_path(REG_SZ, L"C:\\T;{bin}"),
        scenario("appends_to_an_expandable_path_ending_in_a_separator").on(with_path(REG_EXPAND_SZ, L"%USERPROFILE%\\tools;C:\\T;")).into(cb).leaving_path(REG_EXPAND_SZ, L"%USERPROFILE%\\tools;C:\\T;{bin}"),
        scenario("keeps_the_text_after_a_nul_in_path").on(with_path(REG_EXPAND_SZ, L"C:\\A\0C:\\B"sv)).into(cb).leaving_path(REG_EXPAND_SZ, L"C:\\A;{bin}\0C:\\B"s),
        scenario("adds_nothing_where_a_variable_names_its_folder_in_an_expandable_path").on(variable(REG_EXPAND_SZ)).into(cb).leaving_path(REG_EXPAND_SZ, L"C:\\T;%CB_SCENARIO%\\bin"),
        scenario("expands_no_variable_in_a_plain_path").on(variable(REG_SZ)).into(cb).leaving_path(REG_SZ, L"C:\\T;%CB_SCENARIO%\\bin;{bin}"),
        scenario("removes_its_own_entry_and_not_the_one_a_variable_s_name_spells").on(with_path(REG_SZ, L"C:\\T")).into(tools + L"\\x%USERNAME%").leaving_path(REG_SZ, L"C:\\T;{bin}")
            .then_the_user([](const std::wstring &folder) { set_path(path_of(REG_SZ, L"C:\\T;" + folder + bin + L";" + expanded(folder + bin))); })
            .ending_with([](const std::wstring &folder, Snapshot &end) { end[path_name] = stored(path_of(REG_SZ, L"C:\\T;" + expanded(folder + bin))); }),
        scenario("installs_into_an_empty_folder_of_the_users_and_leaves_it").on([] { make_folder(cb); }).into(cb).leaving_path(REG_EXPAND_SZ, L"{bin}"),
        scenario("spells_a_folder_typed_with_dots_and_doubled_backslashes_once").into(tools + L"\\x\\..\\\\cb").leaving_path(REG_EXPAND_SZ, L"{bin}"),
        scenario("reinstalls_over_an_install").on(with_path(REG_SZ, L"C:\\T")).finding([] { install(L""); }).leaving_path(REG_SZ, L"C:\\T;{bin}"),
        scenario("upgrades_an_earlier_version").on(with_path(REG_SZ, L"C:\\T")).finding([] { install(L"", L"0.9.0"); }).leaving_path(REG_SZ, L"C:\\T;{bin}"),
        scenario("takes_a_short_name_for_the_same_folder").on([long_name] { make_folder(long_name); })
            .finding([long_name] { install(short_name_of(long_name) + L"\\cb"); }).needing([long_name] { return has_a_short_name(long_name); })
            .into(long_name + L"\\cb").leaving_path(REG_EXPAND_SZ, L"{bin}"),
        // The user deletes the folder and makes a project there: setup
        // installs anew, and the old install's Path entry, which only its
        // journal could vouch for, stays.
        scenario("installs_anew_past_an_entry_whose_folder_the_user_took_over")
            .finding([] { install(cb); remove_tree(cb); make_file(cb + L"\\README.md", "my project"); make_file(cb + L"\\bin\\mine.exe", "my program"); })
            .leaving_path(REG_EXPAND_SZ, cb + L"\\bin;{bin}")
            .ending_with([](const std::wstring &, Snapshot &end) {
                the_users_file(end, cb + L"\\README.md", "my project");
                the_users_file(end, cb + L"\\bin\\mine.exe", "my program");
                end[path_name] = stored(path_of(REG_EXPAND_SZ, cb + L"\\bin"));
            }),
        scenario("keeps_the_users_path_entry_when_the_entry_is_edited_by_hand").on([] { make_folder(tools + L"\\bin"); set_path(path_of(REG_SZ, L"C:\\keep;" + tools + L"\\bin")); })
            .finding([] { install(L""); set_entry_value(L"InstallLocation", tools); }).leaving_path(REG_SZ, L"C:\\keep;" + tools + L"\\bin;{bin}"),
        scenario("leaves_the_users_files_in_its_folder").into(cb).leaving_path(REG_EXPAND_SZ, L"{bin}").with_files_the_user_writes({{L"\\notes.txt", "mine"}, {L"\\bin\\mine.txt", "mine too"}}),
        scenario("leaves_a_file_the_user_changed").into(cb).leaving_path(REG_EXPAND_SZ, L"{bin}").with_files_the_user_writes({{L"\\README.md", "my own notes"}}),
        scenario("keeps_what_the_user_adds_to_path").on(with_path(REG_EXPAND_SZ, L"C:\\T")).into(cb).leaving_path(REG_EXPAND_SZ, L"C:\\T;{bin}")
            .then_the_user([](const std::wstring &folder) { set_path(path_of(REG_EXPAND_SZ, L"C:\\T;" + folder + bin + L";C:\\Later")); })
            .ending_with([](const std::wstring &, Snapshot &end) { end[path_name] = stored(path_of(REG_EXPAND_SZ, L"C:\\T;C:\\Later")); }),
        scenario("leaves_a_folder_the_user_made_after_a_stop").finding([] { install(cb, L"1.0.0", 1); make_folder(cb); }).into(cb).leaving_path(REG_EXPAND_SZ, L"{bin}")
            .ending_with([](const std::wstring &, Snapshot &end) { end[L"folder " + tools] = {}; end[L"folder " + cb] = {}; }),
        scenario("installs_past_a_journal_cut_short_by_a_power_cut").on([] { make_folder(cb); })
            .finding([] { install(cb, L"1.0.0", 1); make_file(cb + L"\\" + std::wstring(journal::file_name) + L".tmp", ""); }).into(cb).leaving_path(REG_EXPAND_SZ, L"{bin}"),
        scenario("leaves_an_empty_folder_it_did_not_make").on([] { make_folder(local + L"\\Programs"); }).leaving_path(REG_EXPAND_SZ, L"{bin}"),
        scenario("keeps_every_character_of_a_10499_character_path").on([] { set_path(path_of(REG_SZ, long_path())); }).into(cb).leaving_path(REG_SZ, long_path() + L";{bin}"),
        scenario("leaves_an_entry_that_the_user_made_for_its_folder_alone").on([] { set_path(path_of(REG_EXPAND_SZ, L"C:\\T;" + upper(cb) + L"\\BIN\\;C:\\U")); }).into(cb).leaving_path(REG_EXPAND_SZ, L"C:\\T;" + upper(cb) + L"\\BIN\\;C:\\U"),
        scenario("refuses_a_folder_that_holds_the_users_files").on([] { make_file(cb + L"\\mine.txt", "mine"); }).into(cb).refusing(L"holds files already"),
        scenario("refuses_a_path_that_is_not_text").on([] { set_path({true, REG_BINARY, "C:\\T"}); }).into(cb).refusing(L"binary data"),
        scenario("refuses_a_percent_in_an_expandable_path").on(with_path(REG_EXPAND_SZ, L"C:\\T")).into(tools + L"\\%TEMP%").refusing(L"\"%\""),
        scenario("refuses_a_file_of_the_users_where_it_puts_its_own").finding([] { install(cb, L"0.9.0"); make_file(cb + L"\\LICENSE", "mine"); }).into(cb).refusing(L"a file of yours"),
        scenario("refuses_to_replace_a_program_in_use").finding([] { install(cb, L"0.9.0"); }).into(cb).refusing(L"in use"),
        scenario("refuses_and_takes_back_its_entry_when_it_cannot_make_the_folder").on([] { make_file(tools + L"~setup.tmp", "in the way"); }).into(cb).refusing(L"cannot make the folder"),
        scenario("refuses_a_second_folder_while_installed").finding([] { install(cb); }).into(tools + L"\\other").refusing(L"is installed in"),
    };
    // clang-format on
}

struct Tally {
    int passed = 0;
    int failed = 0;
    int stopped_runs = 0;
};

// Checks that the entry names no uninstaller that is not there.
std::string check_names_what_is_there(const Snapshot &now,
                                      const std::wstring &folder)
{
    const bool uninstaller =
        now.count(L"file " + folder + L"\\uninstall.exe") != 0;
    for (const wchar_t *command :
         {L"UninstallString", L"QuietUninstallString", L"DisplayIcon"}) {
        if (!uninstaller &&
            now.count(L"value " + entry + L"\\" + std::wstring(command)) != 0) {
            return "9 (nothing names what is not there): the entry's " +
                   narrow(command) + " names an uninstaller that is not there";
        }
    }
    return {};
}

// What the journal in the install's folder lists, if it reads as one.
using Listed = std::optional<journal::Journal>;

bool lists(const Listed &listed, journal::Kind kind, std::wstring_view name)
{
    return listed && std::any_of(listed->records.begin(), listed->records.end(),
                                 [&](const journal::Record &record) {
                                     return record.kind == kind &&
                                            record.name == name;
                                 });
}

// Whether the journal lists something that a stop at a step of the install
// left, named as a Snapshot names it: the entry's key and proof may come
// before the journal, and a temporary file or folder of setup's own may be
// anywhere.
bool recorded(const std::wstring &name, const Listed &listed,
              const std::wstring &folder)
{
    const std::wstring what = name.substr(name.find(L' ') + 1);
    const std::wstring journal_file =
        folder + L"\\" + std::wstring(journal::file_name);
    if (what.find(L".tmp") != std::wstring::npos) {
        return true;
    }
    if (name.rfind(L"file ", 0) == 0) {
        return what == journal_file || (what.rfind(folder + L"\\", 0) == 0 &&
                                        lists(listed, journal::Kind::file,
                                              what.substr(folder.size() + 1)));
    }
    if (name.rfind(L"folder ", 0) == 0) {
        return lists(listed, journal::Kind::created, what);
    }
    if (name.rfind(L"key ", 0) == 0) {
        return lists(listed, journal::Kind::key, what) || what == entry ||
               (!listed && entry.rfind(what + L"\\", 0) == 0);
    }
    const std::wstring value = what.substr(what.rfind(L'\\') + 1);
    if (what.rfind(entry + L"\\", 0) == 0) {
        return value == L"InstallLocation" || value == L"InstallId" ||
               lists(listed, journal::Kind::value, value);
    }
    return listed && (listed->pending ||
                      lists(listed, journal::Kind::path, folder + bin));
}

// Checks, by the invariants' names, what a stop at a step of the install
// has left.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in order of time
std::string check_install_stop(const Snapshot &before, const Snapshot &now,
                               const std::wstring &folder)
{
    Listed listed;
    const auto journal_file =
        now.find(L"file " + folder + L"\\" + std::wstring(journal::file_name));
    if (journal_file != now.end()) {
        listed =
            journal::parse(L"console_basics", journal_file->second).journal;
        if (!listed) {
            return "2 (whole or not at all): the journal does not read";
        }
    }
    for (const auto &[name, bytes] : now) {
        const auto was = before.find(name);
        if ((was == before.end() || was->second != bytes) &&
            !recorded(name, listed, folder)) {
            return "1 (recorded first): " + narrow(name) +
                   " was made but the journal does not list it";
        }
    }
    return check_names_what_is_there(now, folder);
}

std::string value_in(const Snapshot &shot, const std::wstring &name)
{
    const auto found = shot.find(name);
    return found == shot.end() ? std::string("(none)") : found->second;
}

// Checks, by the invariants' names, what a stop at a step of the uninstall
// has left: Path goes first; while any file of the install is left, the
// journal and the entry's proof are too.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in order of time
std::string check_uninstall_stop(const Snapshot &installed, const Snapshot &now,
                                 const Snapshot &end,
                                 const std::wstring &folder)
{
    if (value_in(installed, path_name) != value_in(end, path_name) &&
        value_in(now, path_name) != value_in(end, path_name)) {
        return "5 (Path first): Path is not as it ends after the first step";
    }
    const std::wstring journal_file =
        L"file " + folder + L"\\" + std::wstring(journal::file_name);
    const bool files_left =
        std::any_of(now.begin(), now.end(), [&](const auto &found) {
            return found.first.rfind(L"file " + folder + L"\\", 0) == 0 &&
                   installed.count(found.first) != 0 &&
                   end.count(found.first) == 0 && found.first != journal_file;
        });
    if (files_left && (now.count(journal_file) == 0 ||
                       now.count(L"value " + entry + L"\\InstallId") == 0)) {
        return "6 (proof last): files of the install are left without the "
               "journal or the entry's proof";
    }
    return check_names_what_is_there(now, folder);
}

// Sets the sandbox as the scenario's user has it, and takes `began` if
// asked, then what else stands there when setup runs.
void reset(const Scenario &scenario, Snapshot *began = nullptr)
{
    remove_tree(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_root.c_str());
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, (key_root + L"\\Environment").c_str(), 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    scenario.user();
    if (began != nullptr) {
        *began = snapshot();
    }
    if (scenario.earlier) {
        scenario.earlier();
    }
}

std::string stopped_at(const Run &run, const std::vector<std::wstring> &steps,
                       std::size_t k)
{
    if (run.outcome.status != engine::Status::stopped ||
        run.outcome.said.find(L"stopped after the step \"" + steps[k - 1] +
                              L"\"") == std::wstring::npos) {
        return "did not stop after step " + std::to_string(k) + " (" +
               narrow(steps[k - 1]) + "): " + narrow(run.outcome.said);
    }
    return {};
}

std::string done(const Run &run, const char *what)
{
    return run.outcome.status == engine::Status::done
               ? std::string()
               : std::string(what) +
                     " did not finish: " + narrow(run.outcome.said);
}

// Names the first problem of a list, or "".
std::string first_of(std::initializer_list<std::function<std::string()>> checks)
{
    for (const auto &check : checks) {
        if (std::string problem = check(); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

std::string differs(const char *what, const Snapshot &expected)
{
    const std::string changed = difference(expected, snapshot());
    return changed.empty() ? "" : what + changed;
}

// A scenario in which setup must refuse, and change nothing, with a
// program of the install there running from its file.
std::string refused(const Scenario &scenario)
{
    const Snapshot before = snapshot();
    const win::Handle in_use(CreateFileW(
        (installed_folder() + L"\\bin\\echo_integer.exe").c_str(), GENERIC_READ,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const Run run = install(scenario.folder);
    if (run.outcome.status != engine::Status::refused ||
        run.outcome.said.find(scenario.refused) == std::wstring::npos ||
        run.outcome.said.find(L"Nothing was changed.") == std::wstring::npos) {
        return "expected a refusal saying \"" + narrow(scenario.refused) +
               "\", got: " + narrow(run.outcome.said);
    }
    return differs("the refusal changed:", before);
}

// What the first run, with no stop, names and leaves: each run stopped at
// a step must end where it ends.
struct Reference {
    std::vector<std::wstring> install_steps;
    std::vector<std::wstring> uninstall_steps;
    std::wstring folder;
    Snapshot began;     // how the machine began
    Snapshot before;    // as setup finds it
    Snapshot installed; // once setup is done
    Snapshot used;      // once the user has done what the scenario says
    Snapshot end;       // once it is uninstalled: how it began, and the user's
    Snapshot again;     // after setup again once the user acted, then the
                        // uninstall: setup writes again what the user changed
};

std::string first_run(const Scenario &scenario, Reference &reference)
{
    reset(scenario, &reference.began);
    reference.before = snapshot();
    const Run first = install(scenario.folder);
    if (std::string problem = done(first, "setup"); !problem.empty()) {
        return problem;
    }
    reference.install_steps = first.steps;
    reference.folder = first.outcome.folder;
    reference.installed = snapshot();
    if (!scenario.installed_path.empty()) {
        std::wstring expected = scenario.installed_path;
        const std::size_t at = expected.find(L"{bin}");
        if (at != std::wstring::npos) {
            expected.replace(at, 5, reference.folder + bin);
        }
        const machine::Value wanted = path_of(scenario.path_type, expected);
        if (stored(path()) != stored(wanted)) {
            return "the install left Path as " + show(path().bytes) +
                   ", not as " + show(wanted.bytes);
        }
    }
    reference.end = reference.began;
    if (scenario.ends) {
        scenario.ends(reference.folder, reference.end);
    }
    if (scenario.then) {
        scenario.then(reference.folder);
    }
    reference.used = snapshot();
    const Run gone = uninstall();
    reference.uninstall_steps = gone.steps;
    if (std::string problem = first_of(
            {[&] { return done(gone, "the uninstall"); },
             [&] {
                 return differs("4 (only what it lists): the uninstall left "
                                "the machine otherwise than it began:",
                                reference.end);
             }});
        !problem.empty()) {
        return problem;
    }
    reset(scenario);
    install(scenario.folder);
    if (scenario.then) {
        scenario.then(reference.folder);
    }
    install(scenario.folder);
    uninstall();
    reference.again = snapshot();
    return {};
}

// Setup stopped after step k, run again, then uninstalled.
std::string stop_setup(const Scenario &scenario, const Reference &reference,
                       std::size_t k)
{
    reset(scenario);
    const Run stopped = install(scenario.folder, L"1.0.0", k);
    return first_of({
        [&] { return stopped_at(stopped, reference.install_steps, k); },
        [&] {
            return check_install_stop(reference.before, snapshot(),
                                      reference.folder);
        },
        [&] { return done(install(scenario.folder), "setup run again"); },
        [&] {
            return differs("8 (every step runs again): setup run again left "
                           "otherwise than the first:",
                           reference.installed);
        },
        [&] {
            if (scenario.then) {
                scenario.then(reference.folder);
            }
            return done(uninstall(), "the uninstall");
        },
        [&] {
            return differs("8 (every step runs again): the uninstall after "
                           "setup ran again left:",
                           reference.end);
        },
    });
}

// The uninstall stopped after step k, then run again, or setup run and
// then the uninstall. Setup may find the folder the user's by then, and
// refuse, changing nothing.
std::string stop_uninstall(const Scenario &scenario, const Reference &reference,
                           std::size_t k, bool setup_first)
{
    reset(scenario);
    install(scenario.folder);
    if (scenario.then) {
        scenario.then(reference.folder);
    }
    const Run stopped = uninstall(reference.folder, k);
    bool setup_ran = false;
    return first_of({
        [&] { return stopped_at(stopped, reference.uninstall_steps, k); },
        [&] {
            return check_uninstall_stop(reference.used, snapshot(),
                                        reference.end, reference.folder);
        },
        [&] {
            if (!setup_first) {
                return std::string();
            }
            const Snapshot before = snapshot();
            const Run setup = install(scenario.folder);
            setup_ran = setup.outcome.status == engine::Status::done;
            return setup.outcome.status == engine::Status::refused
                       ? differs("setup's refusal changed:", before)
                       : done(setup, "setup run after it");
        },
        [&] {
            return done(uninstall(reference.folder), "the uninstall run again");
        },
        [&] {
            return differs("8 (every step runs again): it left:",
                           setup_ran ? reference.again : reference.end);
        },
    });
}

// The whole scenario; returns what went wrong, or "".
std::string run(const Scenario &scenario, Tally &tally)
{
    if (scenario.needs) {
        reset(scenario);
        if (std::string problem = scenario.needs(); !problem.empty()) {
            return problem;
        }
    }
    if (!scenario.refused.empty()) {
        reset(scenario);
        return refused(scenario);
    }
    Reference reference;
    if (std::string problem = first_run(scenario, reference);
        !problem.empty()) {
        return problem;
    }
    for (std::size_t k = 1; k <= reference.install_steps.size(); ++k) {
        ++tally.stopped_runs;
        if (std::string problem = stop_setup(scenario, reference, k);
            !problem.empty()) {
            return "setup stopped after step " + std::to_string(k) + " (" +
                   narrow(reference.install_steps[k - 1]) + "): " + problem;
        }
    }
    for (std::size_t k = 1; k <= reference.uninstall_steps.size(); ++k) {
        for (const bool setup_first : {false, true}) {
            ++tally.stopped_runs;
            if (std::string problem =
                    stop_uninstall(scenario, reference, k, setup_first);
                !problem.empty()) {
                return "the uninstall stopped after step " + std::to_string(k) +
                       " (" + narrow(reference.uninstall_steps[k - 1]) + ")" +
                       (setup_first ? ", then setup" : "") + ": " + problem;
            }
        }
    }
    return {};
}

// What setup's start makes of its command line and of what is installed:
// the folder it offers, whether an install is there, and what it says.
struct StartCase {
    const char *name;
    std::function<void()> earlier;
    std::wstring command_line;
    engine::Status status;
    // The folder it offers; "" for none.
    std::wstring folder;
    bool installed;
    bool silent;
    // A part of what it says, or "".
    std::wstring_view says;
};

std::vector<StartCase> start_cases()
{
    // clang-format off
    return {
        {"offers_the_default_folder_for_a_new_install", {}, L"setup.exe", engine::Status::done, default_folder, false, false, L""},
        {"offers_the_folder_that_d_names", {}, L"setup.exe /S /D=" + cb, engine::Status::done, cb, false, true, L""},
        {"installs_again_where_it_is", [] { install(cb); }, L"setup.exe", engine::Status::done, cb, true, false, L""},
        {"takes_d_for_the_folder_where_it_is", [] { install(cb); }, L"setup.exe /D=" + upper(cb), engine::Status::done, cb, true, false, L""},
        {"refuses_another_folder_while_installed", [] { install(cb); }, L"setup.exe /S /D=" + tools + L"\\other", engine::Status::refused, L"", true, true, L"is installed in"},
        {"refuses_two_folders", {}, L"setup.exe /S /D=C:\\a /D=C:\\b", engine::Status::refused, L"", false, true, L"twice"},
        {"refuses_a_folder_that_ends_in_a_blank", {}, L"setup.exe \"/D=" + cb + L" \"", engine::Status::refused, L"", false, false, L"dot or a blank"},
        {"says_when_it_replaces_a_newer_version", [] { install(L"", L"2.0.0"); }, L"setup.exe", engine::Status::done, default_folder, true, false, L"console_basics 2.0.0 is installed: setup replaces it with the older 1.0.0"},
        {"says_when_the_entry_is_out_of_date", [] { install(cb); remove_tree(cb); }, L"setup.exe", engine::Status::done, default_folder, false, false, L"the entry is out of date"},
    };
    // clang-format on
}

std::string run(const StartCase &test)
{
    reset(scenario("").finding(test.earlier));
    const Snapshot before = snapshot();
    const engine::Outcome outcome =
        engine::start(real, product(L"1.0.0"), places(), test.command_line);
    if (outcome.status != test.status ||
        (!test.folder.empty() && outcome.folder != test.folder) ||
        outcome.installed != test.installed || outcome.silent != test.silent ||
        (test.says.empty()
             ? !outcome.said.empty()
             : outcome.said.find(test.says) == std::wstring::npos)) {
        return "it offers \"" + narrow(outcome.folder) + "\"" +
               (outcome.installed ? ", installed" : "") +
               (outcome.silent ? ", silent" : "") + ", saying \"" +
               narrow(outcome.said) + "\"";
    }
    return differs("it changed:", before);
}

// A file of the payload that cannot be read is found before any change:
// setup refuses, saying why; run again, once the file can be read, the job
// finishes.
std::string a_payload_it_cannot_read_is_refused_before_any_change()
{
    Snapshot began;
    reset(scenario(""), &began);
    const std::wstring source = payload(L"1.0.0") + L"\\README.md";
    Run failed;
    {
        // Another program holds the file that setup copies.
        const win::Handle held(CreateFileW(source.c_str(), GENERIC_READ, 0,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
        failed = install(cb);
    }
    return first_of({
        [&] {
            return failed.outcome.status == engine::Status::refused &&
                           failed.outcome.said.find(
                               L"README.md cannot be read") !=
                               std::wstring::npos &&
                           failed.outcome.said.find(L"Nothing was changed.") !=
                               std::wstring::npos
                       ? ""
                       : "it did not stop saying why: " +
                             narrow(failed.outcome.said);
        },
        [&] { return done(install(cb), "setup run again"); },
        [&] { return done(uninstall(), "the uninstall"); },
        [&] { return differs("it left:", began); },
    });
}

// The uninstall stopped once it has taken setup's entry out of Path; the
// user then adds the same folder to Path; the uninstall run again leaves
// the user's entry.
std::string a_rerun_never_removes_an_entry_that_setup_did_not_add()
{
    reset(scenario("").on(with_path(REG_SZ, L"C:\\T")));
    install(cb);
    const Run stopped = uninstall(cb, 1);
    const machine::Value users = path_of(REG_SZ, L"C:\\T;" + cb + bin);
    set_path(users);
    return first_of({
        [&] {
            return stopped_at(stopped, {facts::step::took_the_path_entry_out},
                              1);
        },
        [&] { return done(uninstall(cb), "the uninstall run again"); },
        [&] {
            return stored(path()) == stored(users)
                       ? ""
                       : "it left Path as " + show(path().bytes);
        },
    });
}

// What no scenario of the table can show: an uninstaller that is not in
// the install's folder removes nothing.
std::string uninstaller_out_of_place()
{
    reset(scenario(""));
    install(L"");
    make_folder(root + L"\\Mine");
    const Snapshot before = snapshot();
    const Run run = uninstall(root + L"\\Mine");
    if (run.outcome.status != engine::Status::refused ||
        run.outcome.said.find(L"removes nothing") == std::wstring::npos) {
        return "it did not refuse: " + narrow(run.outcome.said);
    }
    const std::string changed = difference(before, snapshot());
    return changed.empty() ? "" : "it changed:" + changed;
}

} // namespace

// With an argument, runs only the cases whose names hold it.
int main(int argc, char **argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    Tally tally;
    const auto report = [&](const char *name,
                            const std::function<std::string()> &check) {
        if (std::string(name).find(only) == std::string::npos) {
            return;
        }
        if (const std::string problem = check(); problem.empty()) {
            ++tally.passed;
            std::cout << "passed: " << name << "\n";
        } else {
            ++tally.failed;
            std::cout << "FAILED: " << name << ": " << problem << "\n";
        }
        std::cout.flush();
    };
    const std::vector<Scenario> table = scenarios();
    for (const Scenario &scenario : table) {
        report(scenario.name, [&] { return run(scenario, tally); });
    }
    // What no scenario of the table can show.
    report("an_uninstaller_out_of_place_removes_nothing",
           uninstaller_out_of_place);
    report("a_payload_it_cannot_read_is_refused_before_any_change",
           a_payload_it_cannot_read_is_refused_before_any_change);
    report("a_rerun_never_removes_an_entry_that_setup_did_not_add",
           a_rerun_never_removes_an_entry_that_setup_did_not_add);
    for (const StartCase &test : start_cases()) {
        report(test.name, [&] { return run(test); });
    }
    remove_tree(root);
    for (const wchar_t *version : {L"0.9.0", L"1.0.0", L"2.0.0"}) {
        remove_tree(payload(version));
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\console_basics tests");
    std::cout << table.size() << " scenarios, " << tally.stopped_runs
              << " runs stopped after a step\n"
              << tally.passed << " passed, " << tally.failed << " failed\n";
    return tally.failed == 0 && tally.passed > 0 ? 0 : 1;
}
