// The files that a setup carries, as its build listed them: each name below
// the install's folder with the SHA-256 of its bytes. The setup is signed
// with the list inside it, so a payload that NSIS could not write whole (a
// full disk) or that something changed once it was written is refused
// before anything of the machine is changed.
#pragma once

#include "machine.hpp"

#include <string>
#include <string_view>

namespace payload
{

// Why the files below `folder` are not those that `list` names, or "".
// `list` is "<name>|<digest>|<name>|<digest>…", names with "\", as the
// build writes it; `uninstaller`, which setup writes as it runs, is the
// one file that may be there beside them.
std::wstring check(machine::Machine &machine, const std::wstring &folder,
                   std::wstring_view list, std::wstring_view uninstaller);

} // namespace payload
