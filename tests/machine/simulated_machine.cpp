/*
 * Simulates a Windows machine in memory for tests: a file system and a registry kept in maps keyed
 * by the upper-cased full path, with each entry holding its own spelling. Every machine::Machine
 * method first goes through call(), which counts the call, can log it, can run another program's
 * change just before it, and injects any failure planned with fail_at(); only then does it act on
 * `live`. `durable` is what would survive a power cut: write_file and move copy all of live.files
 * into it, flush_key copies all of live.keys, and a power cut copies it back into `live`. Tests
 * build the starting state with the put_* helpers and settle(), and restart() begins a new count
 * for the next process.
 */
#include "simulated_machine.hpp"

#include "text.hpp"

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simulated
{

// Upper-cases one wide character at a time with towupper, leaving characters that have no upper
// form as they are, so "c:\Apps\cb" becomes "C:\APPS\CB". Every map key, and every lookup in
// `running`, `unreadable` and `environment`, goes through this, so those sets must be filled with
// upper-case names.
std::wstring folded(std::wstring_view name)
{
    std::wstring upper(name);
    for (wchar_t &c : upper) {
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    }
    return upper;
}

namespace
{

using machine::Error;
namespace error = machine::error;

// Cuts at the last backslash: "C:\A\b.txt" gives "C:\A", "C:\A" gives "C:" (the key the drive root
// is stored under), and a path with no backslash gives "".
std::wstring parent_of(std::wstring_view path)
{
    const std::size_t last = path.rfind(L'\\');
    return last == std::wstring_view::npos ? std::wstring()
                                           : std::wstring(path.substr(0, last));
}

// Whether `path` stands below `folder`, both folded.
bool below(const std::wstring &folder, const std::wstring &path)
{
    // The backslash required right after the prefix keeps "C:\A" from counting as above "C:\AB"; a
    // path equal to the folder is not below it.
    return path.size() > folder.size() &&
           path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == L'\\';
}

} // namespace

// Checks each folder above `path`, from its parent upward, and stops once only the drive ("C:",
// two characters) is left; `path` itself is not checked. For "C:\L\x\f" it looks at "C:\L\x" and
// then "C:\L".
bool Machine::behind_dangling_link(const std::wstring &path) const
{
    for (std::wstring at = parent_of(path); at.size() > 2; at = parent_of(at)) {
        const auto above = live.files.find(folded(at));
        if (above != live.files.end() && above->second.dangling) {
            return true;
        }
    }
    return false;
}

// The root is stored as "C:" without a backslash because parent_of("C:\x") yields "C:", so files
// made right under the drive find their parent. settle() makes the root durable from the start.
Machine::Machine()
{
    live.files[L"C:"] = Node{L"C:", true, false, false, {}};
    settle();
}

// Copies both the file system and the registry, so a later power cut returns to this point.
void Machine::settle() { durable = live; }

// Takes the disk, the registry, the setup sets and the id counter from `other`, then restart()
// clears the call count, the planned failure and meanwhile_at. `trace`, `log` and the `meanwhile`
// hook stay as they were in this machine.
void Machine::become(const Machine &other)
{
    live = other.live;
    durable = other.durable;
    drives = other.drives;
    environment = other.environment;
    running = other.running;
    unreadable = other.unreadable;
    ids_ = other.ids_;
    restart();
}

void Machine::put_folder(const std::wstring &path)
{
    // The search starts at index 3 to skip the backslash of "C:\", so for "C:\A\B" the parts are
    // "C:\A" and then "C:\A\B". This assumes a path that begins with a drive and a backslash; for
    // "C:" itself the only part is "C:".
    for (std::size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
        const std::wstring part = path.substr(0, at);
        Node &node = live.files[folded(part)];
        // A node that is already there keeps its spelling and its kind, so an existing file under
        // that name stays a file.
        if (node.name.empty()) {
            node.name = part;
            node.folder = true;
        }
        // The test comes after the part is made so that the full path, which has no backslash
        // after it, is made too.
        if (at == std::wstring::npos) {
            return;
        }
    }
}

// Makes the folders above, then replaces any node under that name, spelling included. Only `live`
// changes; nothing is durable until settle() or a write-through.
void Machine::put_file(const std::wstring &path, std::string_view bytes)
{
    put_folder(parent_of(path));
    live.files[folded(path)] =
        Node{path, false, false, false, std::string(bytes)};
}

void Machine::put_value(const std::wstring &key, std::wstring_view name,
                        const machine::Value &value)
{
    // Makes each key from the first component down to `key` itself, keeping the spelling of keys
    // that already exist.
    for (std::size_t at = key.find(L'\\');; at = key.find(L'\\', at + 1)) {
        const std::wstring part = key.substr(0, at);
        Key &made = live.keys[folded(part)];
        if (made.name.empty()) {
            made.name = part;
        }
        if (at == std::wstring::npos) {
            break;
        }
    }
    // create_key passes an empty Value to make only the keys; a Value that does not exist stores
    // nothing.
    if (value.exists) {
        live.keys[folded(key)].values[folded(name)] = {std::wstring(name),
                                                       value};
    }
}

// Erases the node and every entry below it; erase returns the next iterator, so the loop never
// steps past an erased entry. Only `live` changes.
void Machine::remove_tree(const std::wstring &path)
{
    const std::wstring top = folded(path);
    for (auto node = live.files.begin(); node != live.files.end();) {
        node = node->first == top || below(top, node->first)
                   ? live.files.erase(node)
                   : std::next(node);
    }
}

// Reads `live` directly without counting a call; a missing key or value gives a
// default-constructed Value.
machine::Value Machine::value(const std::wstring &key,
                              std::wstring_view name) const
{
    const auto found = live.keys.find(folded(key));
    if (found == live.keys.end()) {
        return {};
    }
    const auto value = found->second.values.find(folded(name));
    return value == found->second.values.end() ? machine::Value{}
                                               : value->second.second;
}

// `at` is matched against the count that call() keeps since the last restart(). Because call()
// increments before it compares, 0 never matches, and after restart() an `at` of 1 fails the very
// next call.
void Machine::fail_at(std::size_t at, Failure failure, Error error)
{
    fail_at_ = at;
    failure_ = failure;
    error_ = error;
}

void Machine::restart()
{
    // `live` and `durable` are left alone: a new process sees the disk as the last one left it.
    calls_ = 0;
    fail_at_ = 0;
    failure_ = Failure::none;
    ended_ = false;
    // With 0 the hook never runs, because the count is at least 1 when call() compares it.
    meanwhile_at = 0;
}

// The order matters: the hook runs before the ended and failure checks, so another program's
// change lands even if this call then fails. With fail_at(3, Failure::power_cut), the third call
// puts `live` back to `durable` and ends the process, and the fourth call returns not_ready
// without doing anything.
Error Machine::call(std::wstring_view name, std::wstring_view what)
{
    ++calls_;
    if (trace) {
        // A traced line reads, for example, "3 write_file C:\x".
        log.push_back(text::number(calls_) + L" " + std::wstring(name) + L" " +
                      std::wstring(what));
    }
    if (calls_ == meanwhile_at && meanwhile) {
        meanwhile(*this);
    }
    if (ended_) {
        return error::not_ready;
    }
    if (calls_ != fail_at_) {
        return 0;
    }
    switch (failure_) {
    case Failure::stop:
        ended_ = true;
        return error::not_ready;
    case Failure::power_cut:
        live = durable;
        ended_ = true;
        return error::not_ready;
    // Only this one call fails; the process goes on, and later calls pass because the count never
    // equals fail_at_ again.
    case Failure::error:
        return error_;
    case Failure::none:
        break;
    }
    return 0;
}

// When the file is missing, the error depends on whether its parent is there: file_not_found if it
// is, path_not_found if it is not. A folder gives access_denied and an unreadable file
// sharing_violation. `bytes` is left untouched on any failure.
Error Machine::read_file(const std::wstring &path, std::string &bytes)
{
    if (const Error failed = call(L"read_file", path)) {
        return failed;
    }
    const auto node = live.files.find(folded(path));
    if (node == live.files.end()) {
        return live.files.count(folded(parent_of(path))) != 0
                   ? error::file_not_found
                   : error::path_not_found;
    }
    if (node->second.folder) {
        return error::access_denied;
    }
    if (unreadable.count(folded(path)) != 0) {
        return error::sharing_violation;
    }
    bytes = node->second.bytes;
    return 0;
}

// The parent must exist and be a folder, and no folder above may be a dangling link. An existing
// folder, or a file that a program runs from, gives access_denied. An existing file keeps its
// spelling while its bytes are replaced.
Error Machine::write_file(const std::wstring &path, std::string_view bytes)
{
    if (const Error failed = call(L"write_file", path)) {
        return failed;
    }
    const std::wstring name = folded(path);
    const auto parent = live.files.find(folded(parent_of(path)));
    if (parent == live.files.end() || !parent->second.folder) {
        return error::path_not_found;
    }
    if (behind_dangling_link(path)) {
        return error::path_not_found;
    }
    const auto node = live.files.find(name);
    if (node != live.files.end() &&
        (node->second.folder || running.count(name) != 0)) {
        return error::access_denied;
    }
    if (unreadable.count(name) != 0) {
        return error::sharing_violation;
    }
    live.files[name] = Node{node == live.files.end() ? path : node->second.name,
                            false, false, false, std::string(bytes)};
    // Flushed: its bytes are on the disk, its name in the log with them.
    write_through();
    return 0;
}

// As MoveFileExW, with or without MOVEFILE_REPLACE_EXISTING.
Error Machine::replaces(const std::wstring &source, const std::wstring &target,
                        bool replace) const
{
    const auto existing = live.files.find(target);
    // A move onto its own name, which includes a change of case only, replaces nothing and is
    // allowed.
    if (existing == live.files.end() || source == target) {
        return 0;
    }
    // `source` must already be in live.files, since at() throws otherwise; move() checks this
    // first. Replacing a folder, or replacing anything with a folder, is refused even when
    // `replace` is set.
    if (!replace || existing->second.folder || live.files.at(source).folder) {
        return error::already_exists;
    }
    if (running.count(target) != 0) {
        return error::access_denied;
    }
    if (unreadable.count(target) != 0) {
        return error::sharing_violation;
    }
    return 0;
}

// The checks run in this order: source missing (file_not_found, wherever its parent is), target
// parent missing or not a folder, source running or unreadable, a running file anywhere below a
// source folder, and then what replaces() refuses.
Error Machine::move(const std::wstring &from, const std::wstring &to,
                    bool replace)
{
    if (const Error failed = call(L"move", from)) {
        return failed;
    }
    const std::wstring source = folded(from);
    const std::wstring target = folded(to);
    const auto node = live.files.find(source);
    if (node == live.files.end()) {
        return error::file_not_found;
    }
    const auto parent = live.files.find(folded(parent_of(to)));
    if (parent == live.files.end() || !parent->second.folder) {
        return error::path_not_found;
    }
    if (running.count(source) != 0 || unreadable.count(source) != 0) {
        return error::sharing_violation;
    }
    if (node->second.folder &&
        std::any_of(live.files.begin(), live.files.end(),
                    [&](const auto &inside) {
                        return below(source, inside.first) &&
                               running.count(inside.first) != 0;
                    })) {
        return error::access_denied;
    }
    if (const Error refused = replaces(source, target, replace)) {
        return refused;
    }
    // Entries are collected first and inserted after the scan, because inserting new keys during
    // the scan could put them ahead of the iterator and they would then be moved a second time.
    std::vector<std::pair<std::wstring, Node>> moved;
    for (auto inside = live.files.begin(); inside != live.files.end();) {
        if (inside->first == source || below(source, inside->first)) {
            Node renamed = inside->second;
            // The new spelling is `to` plus whatever follows the old spelling's first from.size()
            // characters. Moving "C:\a" to "C:\B" turns "C:\A\f.txt" into "C:\B\f.txt".
            renamed.name = to + renamed.name.substr(from.size());
            moved.emplace_back(target + inside->first.substr(source.size()),
                               std::move(renamed));
            inside = live.files.erase(inside);
        } else {
            ++inside;
        }
    }
    // Assigning by key overwrites a replaced target node. A rename that only changes case was
    // erased above and comes back here with its new spelling.
    for (auto &[name, renamed] : moved) {
        live.files[name] = std::move(renamed);
    }
    write_through();
    return 0;
}

// The deletion is not written through: a power cut before the next write_file or move brings the
// file back.
Error Machine::delete_file(const std::wstring &path)
{
    if (const Error failed = call(L"delete_file", path)) {
        return failed;
    }
    const std::wstring name = folded(path);
    const auto node = live.files.find(name);
    if (node == live.files.end()) {
        return live.files.count(folded(parent_of(path))) != 0
                   ? error::file_not_found
                   : error::path_not_found;
    }
    if (node->second.folder) {
        return error::access_denied;
    }
    if (running.count(name) != 0) {
        return error::access_denied;
    }
    if (unreadable.count(name) != 0) {
        return error::sharing_violation;
    }
    live.files.erase(node);
    return 0;
}

Error Machine::make_folder(const std::wstring &path)
{
    if (const Error failed = call(L"make_folder", path)) {
        return failed;
    }
    const std::wstring name = folded(path);
    // Any existing node, file or folder, gives already_exists, and that check comes before the
    // link and parent checks.
    if (live.files.count(name) != 0) {
        return error::already_exists;
    }
    if (behind_dangling_link(path)) {
        return error::path_not_found;
    }
    const auto parent = live.files.find(folded(parent_of(path)));
    if (parent == live.files.end() || !parent->second.folder) {
        return error::path_not_found;
    }
    // Not durable until a later write_through.
    live.files[name] = Node{path, true, false, false, {}};
    return 0;
}

Error Machine::remove_folder(const std::wstring &path)
{
    if (const Error failed = call(L"remove_folder", path)) {
        return failed;
    }
    const std::wstring name = folded(path);
    const auto node = live.files.find(name);
    if (node == live.files.end()) {
        return error::file_not_found;
    }
    // The error returned for a file is error::directory.
    if (!node->second.folder) {
        return error::directory;
    }
    const auto next = std::next(node);
    // Only the entry that comes next in map order is checked for being below this folder. A folder
    // that is a link is removed even if entries stand below it.
    if (!node->second.link && next != live.files.end() &&
        below(name, next->first)) {
        return error::dir_not_empty;
    }
    live.files.erase(node);
    return 0;
}

// Returns the error, whether the path is a folder, and whether it is a link. It fails on a path
// shorter than three characters or a drive letter that is not in `drives`, then on any dangling
// link above, then on a missing entry.
machine::Status Machine::status(const std::wstring &path)
{
    if (const Error failed = call(L"status", path)) {
        return {failed, false, false};
    }
    if (path.size() < 3 || drives.count(static_cast<wchar_t>(std::towupper(
                               static_cast<std::wint_t>(path[0])))) == 0) {
        return {error::path_not_found, false, false};
    }
    // A part above that is a link whose target is not there now.
    for (std::wstring at = parent_of(path); at.size() > 2; at = parent_of(at)) {
        const auto above = live.files.find(folded(at));
        if (above != live.files.end() && above->second.dangling) {
            return {error::path_not_found, false, false};
        }
    }
    const auto node = live.files.find(folded(path));
    if (node == live.files.end()) {
        return {live.files.count(folded(parent_of(path))) != 0
                    ? error::file_not_found
                    : error::path_not_found,
                false, false};
    }
    // A dangling link itself exists, so it reports path_not_found and still gives its folder and
    // link flags.
    return {node->second.dangling ? error::path_not_found : 0,
            node->second.folder, node->second.link};
}

Error Machine::list(const std::wstring &folder,
                    std::vector<machine::Found> &found)
{
    // Cleared before the call, so any failure returns an empty list.
    found.clear();
    if (const Error failed = call(L"list", folder)) {
        return failed;
    }
    const std::wstring name = folded(folder);
    const auto node = live.files.find(name);
    if (node == live.files.end() || !node->second.folder) {
        return error::path_not_found;
    }
    if (node->second.dangling) {
        return error::path_not_found;
    }
    if (unreadable.count(name) != 0) {
        return error::access_denied;
    }
    // Walks the map entries that follow the folder for as long as they stand below it, and keeps
    // only the direct children, those with no further backslash after the folder's name.
    for (auto inside = std::next(node);
         inside != live.files.end() && below(name, inside->first); ++inside) {
        if (inside->first.find(L'\\', name.size() + 1) == std::wstring::npos) {
            // The name given back is the stored spelling minus the folder and its backslash:
            // listing "C:\A" when a child is spelt "C:\a\Log.txt" gives "Log.txt".
            found.push_back({inside->second.name.substr(folder.size() + 1),
                             inside->second.folder, inside->second.link});
        }
    }
    return 0;
}

// Only checks: it fails when the file is missing, running or unreadable, and changes nothing.
Error Machine::open_to_replace(const std::wstring &path)
{
    if (const Error failed = call(L"open_to_replace", path)) {
        return failed;
    }
    const std::wstring name = folded(path);
    if (live.files.count(name) == 0) {
        return error::file_not_found;
    }
    return running.count(name) != 0 || unreadable.count(name) != 0
               ? error::sharing_violation
               : 0;
}

// Handles only the drive-absolute form: slashes become backslashes, the first two characters are
// taken as the root, and parts are read from index 3 on. ".." drops the last part but never climbs
// above the root, and "." and empty parts are dropped. "C:/a/./b/../c/" gives "C:\a\c\".
Error Machine::full_path(std::wstring_view path, std::wstring &full)
{
    if (const Error failed = call(L"full_path", path)) {
        return failed;
    }
    std::wstring given(path);
    for (wchar_t &c : given) {
        c = c == L'/' ? L'\\' : c;
    }
    std::vector<std::wstring> parts;
    const std::wstring root = given.substr(0, 2);
    // When `begin` equals the size, the part is empty and `begin` moves past the end, which ends
    // the loop.
    for (std::size_t begin = 3; begin <= given.size();) {
        const std::size_t end =
            std::min(given.find(L'\\', begin), given.size());
        std::wstring part = given.substr(begin, end - begin);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(std::move(part));
        }
        begin = end + 1;
    }
    full = root + L"\\";
    for (std::size_t at = 0; at < parts.size(); ++at) {
        full += (at == 0 ? L"" : L"\\") + parts[at];
    }
    // A final backslash is kept only if the input ends in one and something remains below the
    // root, so "C:\" stays "C:\".
    if (given.size() > 3 && given.back() == L'\\' && !parts.empty()) {
        full += L"\\";
    }
    return 0;
}

// Gives the path back unchanged. Paths of three characters or fewer pass without a lookup, since
// the root is stored as "C:" and "C:\" would not be found.
Error Machine::long_path(const std::wstring &path, std::wstring &found)
{
    if (const Error failed = call(L"long_path", path)) {
        return failed;
    }
    if (live.files.count(folded(path)) == 0 && path.size() > 3) {
        return error::file_not_found;
    }
    found = path;
    return 0;
}

bool Machine::drive_exists(std::wstring_view root)
{
    // A failed call reads as no drive.
    if (call(L"drive_exists", root) != 0) {
        return false;
    }
    return !root.empty() && drives.count(static_cast<wchar_t>(std::towupper(
                                static_cast<std::wint_t>(root[0])))) != 0;
}

Error Machine::read_value(const std::wstring &key, std::wstring_view name,
                          machine::Value &value)
{
    // Reset first, so a failure leaves a default Value. A missing key or value is not an error and
    // also leaves a default Value.
    value = {};
    if (const Error failed = call(L"read_value", key)) {
        return failed;
    }
    value = this->value(key, name);
    return 0;
}

Error Machine::write_value(const std::wstring &key, std::wstring_view name,
                           const machine::Value &value)
{
    // A Value that does not exist means deletion, and the log names the call delete_value. The key
    // must already exist. Nothing here is durable until flush_key.
    if (const Error failed =
            call(value.exists ? L"write_value" : L"delete_value", key)) {
        return failed;
    }
    const auto found = live.keys.find(folded(key));
    if (found == live.keys.end()) {
        return error::file_not_found;
    }
    if (value.exists) {
        found->second.values[folded(name)] = {std::wstring(name), value};
        return 0;
    }
    return found->second.values.erase(folded(name)) != 0
               ? 0
               : error::file_not_found;
}

Error Machine::create_key(const std::wstring &key)
{
    if (const Error failed = call(L"create_key", key)) {
        return failed;
    }
    // Makes the key and every key above it. A key that already exists is fine.
    put_value(key, {}, {});
    return 0;
}

Error Machine::delete_key(const std::wstring &key)
{
    if (const Error failed = call(L"delete_key", key)) {
        return failed;
    }
    const std::wstring name = folded(key);
    const auto found = live.keys.find(name);
    if (found == live.keys.end()) {
        return error::file_not_found;
    }
    // A key with a subkey is refused when the key right after it in map order stands below it; its
    // values go with it on deletion.
    if (const auto next = std::next(found);
        next != live.keys.end() && below(name, next->first)) {
        return error::access_denied;
    }
    live.keys.erase(found);
    return 0;
}

Error Machine::key_info(const std::wstring &key, machine::KeyInfo &info)
{
    info = {};
    if (const Error failed = call(L"key_info", key)) {
        return failed;
    }
    const std::wstring name = folded(key);
    const auto found = live.keys.find(name);
    if (found == live.keys.end()) {
        return error::file_not_found;
    }
    // Counts the values, then the direct subkeys among the entries that follow the key while they
    // stand below it.
    info.values = static_cast<std::uint32_t>(found->second.values.size());
    for (auto inside = std::next(found);
         inside != live.keys.end() && below(name, inside->first); ++inside) {
        if (inside->first.find(L'\\', name.size() + 1) == std::wstring::npos) {
            ++info.keys;
        }
    }
    return 0;
}

Error Machine::flush_key(const std::wstring &key)
{
    if (const Error failed = call(L"flush_key", key)) {
        return failed;
    }
    if (live.keys.count(folded(key)) == 0) {
        return error::file_not_found;
    }
    // The whole hive goes to the disk.
    durable.keys = live.keys;
    return 0;
}

std::wstring Machine::expand(std::wstring_view text)
{
    // The call's result is ignored, so text is still expanded after the process has ended or at a
    // planned failure.
    call(L"expand", text);
    std::wstring expanded;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find(L'%', at);
        // The closing percent sign is only looked for when an opening one was found.
        const std::size_t close =
            open == std::wstring_view::npos ? open : text.find(L'%', open + 1);
        if (close == std::wstring_view::npos) {
            expanded += text.substr(at);
            break;
        }
        expanded += text.substr(at, open - at);
        // Names are looked up upper-cased, so `environment` must hold upper-case names. With TEMP
        // set to "C:\T", "%TEMP%\x" gives "C:\T\x", while "%NOPE%" is kept as written and a lone
        // "%" copies the rest unchanged.
        const auto value =
            environment.find(folded(text.substr(open + 1, close - open - 1)));
        expanded += value == environment.end()
                        ? std::wstring(text.substr(open, close - open + 1))
                        : value->second;
        at = close + 1;
    }
    return expanded;
}

// Only counted, so a test can fail at it.
void Machine::announce_environment() { call(L"announce_environment", {}); }

std::wstring Machine::temp_folder()
{
    call(L"temp_folder", {});
    // A fixed folder ending in a backslash; the call's result is ignored.
    return L"C:\\Users\\u\\AppData\\Local\\Temp\\";
}

// Nothing waits; the call is only counted.
void Machine::sleep(unsigned /*milliseconds*/) { call(L"sleep", {}); }

std::wstring Machine::unique_id()
{
    call(L"unique_id", std::wstring_view());
    // The counter is copied by become() and not reset by restart(), so ids do not repeat across
    // processes.
    return L"id-" + text::number(++ids_, 10, 6);
}

// Not counted as a call. Known errors get fixed text; any other number gives "Windows error " and
// the number.
std::wstring Machine::describe(Error error)
{
    switch (error) {
    case error::file_not_found:
        return L"The system cannot find the file specified";
    case error::path_not_found:
        return L"The system cannot find the path specified";
    case error::access_denied:
        return L"Access is denied";
    case error::not_ready:
        return L"The device is not ready";
    case error::sharing_violation:
        return L"The process cannot access the file because it is being used "
               L"by another process";
    case error::disk_full:
        return L"There is not enough space on the disk";
    case error::already_exists:
        return L"Cannot create a file when that file already exists";
    case error::dir_not_empty:
        return L"The directory is not empty";
    default:
        return L"Windows error " + text::number(error);
    }
}

} // namespace simulated
