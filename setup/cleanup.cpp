/*
 * Finds folders that NSIS made directly in TEMP, so that a process started later can remove them.
 * in_temp normalizes the file's parent folder and TEMP, and accepts only a direct child of TEMP.
 * is_temporary checks the name against a prefix, letters or digits, and .tmp. Each public function
 * then adds its own test.
 */
#include "cleanup.hpp"

#include "folders.hpp"
#include "machine.hpp"
#include "text.hpp"

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

namespace cleanup
{
namespace
{

std::wstring_view name_of(std::wstring_view path)
{
    // With no backslash, rfind returns npos and npos + 1 is 0, so the whole path is the name.
    return path.substr(path.rfind(L'\\') + 1);
}

// Whether `name` is `prefix`, one or more letters or digits, and ".tmp",
// as NSIS and GetTempFileName name what they make in TEMP.
bool is_temporary(std::wstring_view name, std::wstring_view prefix)
{
    constexpr std::wstring_view suffix = L".tmp";
    // The <= check rejects a name with nothing between prefix and suffix; for example, ns.tmp
    // fails.
    if (name.size() <= prefix.size() + suffix.size() ||
        !text::begins_with(name, prefix) ||
        !text::same(name.substr(name.size() - suffix.size()), suffix)) {
        return false;
    }
    const std::wstring_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(middle.begin(), middle.end(), [](wchar_t c) {
        // Only ASCII letters and digits count, whatever iswalnum would accept for other
        // characters.
        return c < 0x80 && std::iswalnum(static_cast<std::wint_t>(c)) != 0;
    });
}

// The folder that holds `file` if it stands directly in TEMP, or "".
std::wstring in_temp(machine::Machine &machine, const std::wstring &file)
{
    const folders::Named folder =
        folders::normalize(machine, folders::parent(file), 0);
    const folders::Named temp =
        folders::normalize(machine, machine.temp_folder(), 0);
    // Any normalize problem yields "", so nothing is removed.
    if (!folder.problem.empty() || !temp.problem.empty() ||
        !folders::same(folders::parent(folder.folder), temp.folder)) {
        return {};
    }
    return folder.folder;
}

} // namespace

std::wstring plugins_folder(machine::Machine &machine,
                            const std::wstring &plugin)
{
    const std::wstring folder = in_temp(machine, plugin);
    return !folder.empty() && is_temporary(name_of(folder), L"ns")
               ? folder
               : std::wstring();
}

std::wstring uninstaller_copy_folder(machine::Machine &machine,
                                     const std::wstring &image)
{
    const std::wstring folder = in_temp(machine, image);
    if (folder.empty() || !is_temporary(name_of(folder), L"~nsu") ||
        !text::same(name_of(image), L"Un.exe")) {
        return {};
    }
    std::vector<machine::Found> found;
    // The folder must list exactly one entry: a file with the image's own name.
    if (machine.list(folder, found) != machine::error::none ||
        found.size() != 1 || found.front().folder ||
        !text::same(found.front().name, name_of(image))) {
        return {};
    }
    return folder;
}

} // namespace cleanup
