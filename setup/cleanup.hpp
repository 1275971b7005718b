// What a setup or uninstall process leaves in TEMP, that only a process
// started after it has ended can remove: NSIS's own folders, each
// identified positively, never a folder that merely holds one of our
// files.
#pragma once

#include "machine.hpp"

#include <string>

namespace cleanup
{

// The folder that NSIS made in TEMP for this process's plugins, where
// `plugin` (this plugin's own file) runs from: named ns….tmp, directly in
// TEMP. "" if `plugin` is anywhere else. It goes whole: NSIS fills it.
std::wstring plugins_folder(machine::Machine &machine,
                            const std::wstring &plugin);

// The folder that NSIS's uninstaller made in TEMP for the copy of itself
// that runs as `image`, when it was started without _?=: named ~nsu….tmp,
// directly in TEMP, holding that copy (Un.exe) and nothing else. "" for an
// uninstaller anywhere else, or a folder that holds anything more. Only the
// copy and then the folder, empty, go.
std::wstring uninstaller_copy_folder(machine::Machine &machine,
                                     const std::wstring &image);

} // namespace cleanup
