// The install's Settings > Apps entry: the registry key that shows it
// there and names its uninstaller, and that proves where it is installed
// (its folder and the id of the journal there). Setup writes it as
// journal.hpp says: its proof first, the value that shows it last.
#pragma once

#include "engine.hpp"
#include "journal.hpp"
#include "machine.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apps_entry
{

// The values of the entry that prove where the install is.
inline constexpr std::wstring_view install_location = L"InstallLocation";
inline constexpr std::wstring_view install_id = L"InstallId";
// The value that shows the entry in Settings > Apps, written last.
inline constexpr std::wstring_view display_name = L"DisplayName";
// Every value that setup writes in the entry.
inline constexpr std::array<std::wstring_view, 11> value_names = {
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

std::wstring key(const engine::Product &product, const engine::Places &places);

// The names of the keys from `root`'s subkey `top` down to `key`, the
// highest first.
std::vector<std::wstring> keys_down_to(const std::wstring &top,
                                       const std::wstring &key);

bool key_is_empty(machine::Machine &machine, const std::wstring &key);

struct Entry {
    bool exists = false;
    std::wstring location;
    std::wstring id;
    // Why the entry cannot be read now, or "".
    std::wstring problem;
};

Entry read(machine::Machine &machine, const engine::Product &product,
           const engine::Places &places);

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

Proof prove(machine::Machine &machine, const engine::Product &product,
            const Entry &entry);

// An entry whose folder does not prove it: its key goes, with the keys
// above it that it leaves empty (a setup stopped before its journal made
// them), and the folders that such a setup left under a temporary name.
// Returns the problem, or "".
std::wstring remove_stale(machine::Machine &machine,
                          const engine::Product &product,
                          const engine::Places &places, const Entry &entry);

} // namespace apps_entry
