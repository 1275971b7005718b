/*
 * Checks that the install folder holds exactly the files the setup lists, each with its listed
 * digest. `list` alternates names and digests, separated by "|". Each file that machine.walk()
 * finds, other than folders and `uninstaller`, must be listed and match its digest, and is then
 * struck off, so that any name left over is reported missing.
 */
#include "payload.hpp"

#include "machine.hpp"
#include "text.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace payload
{

std::wstring check(machine::Machine &machine, const std::wstring &folder,
                   std::wstring_view list, std::wstring_view uninstaller)
{
    std::map<std::wstring, std::wstring> listed;
    std::vector<std::wstring_view> words;
    // The "<=" lets a trailing "|" yield a final empty word; an empty list still gives one empty
    // word, which passes the parity test, hence the separate empty() check.
    for (std::size_t begin = 0; begin <= list.size();) {
        std::size_t end = list.find(L'|', begin);
        if (end == std::wstring_view::npos) {
            end = list.size();
        }
        words.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    if (words.size() % 2 != 0 || list.empty()) {
        return L"the setup's list of its files is damaged";
    }
    for (std::size_t at = 0; at < words.size(); at += 2) {
        // A name listed twice keeps its last digest.
        listed[std::wstring(words[at])] = words[at + 1];
    }

    std::vector<machine::Found> found;
    if (const machine::Error failed = machine.walk(folder, found);
        failed != machine::error::none) {
        return machine.cannot(folder, L"read", failed);
    }
    for (const machine::Found &inside : found) {
        // The uninstaller is not checked against the list.
        if (inside.folder || inside.name == uninstaller) {
            continue;
        }
        const auto it = listed.find(inside.name);
        if (it == listed.end()) {
            return inside.name + L" is not one of the setup's files";
        }
        const std::wstring digest =
            machine.file_digest(folder + L"\\" + inside.name);
        if (digest.empty()) {
            return inside.name + L" cannot be read";
        }
        if (digest != it->second) {
            return inside.name + L" is not as the setup was built with it";
        }
        listed.erase(it);
    }
    if (!listed.empty()) {
        // Only the first missing name, in the map's order, is reported.
        return listed.begin()->first + L" is missing";
    }
    return {};
}

} // namespace payload
