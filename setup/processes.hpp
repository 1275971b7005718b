// The processes around a setup and an uninstall: what the plugin starts of
// Windows' own to finish after this process has ended (a janitor for
// NSIS's temporary folders, rundll32 for the last step of an uninstall),
// and what it reads of this process.
#pragma once

#include <string>
#include <string_view>

namespace processes
{

// The file of the module (this DLL, say) that holds `address`.
std::wstring module_file(const void *address);

// The file that this process runs from.
std::wstring own_image();

// Makes Windows' own folder this process's current one, so that it holds
// no folder that is to go.
void leave_folders();

// Leaves a process that waits until this one has ended, however it ends,
// then removes `folder`: whole, or, with `file`, that file and then the
// folder if it is empty. It is Windows' own cmd: a program of ours could
// not delete its own file. It waits for the end of a pipe that only this
// process holds open and removes what it can; if the folder is still
// there, it tries again a second later, once Windows has let go of the
// files that this process ran from.
void leave_janitor(const std::wstring &folder, const std::wstring &file = {});

// Starts Windows' rundll32 to run `entry` of `plugin` with the handles
// that take_over() reads and `folder`, handing it the lock named
// `lock_name` that this process holds, and waits up to 10 seconds for it
// to take over. Returns why it did not, or "": then a rundll32 that
// started is ended, and holds no lock.
std::wstring hand_over(const std::wstring &plugin, std::wstring_view entry,
                       const std::wstring &folder, std::wstring_view lock_name);

// In the process that hand_over() started, from its command line: tells
// the uninstaller that it took over, waits until it has ended, and returns
// the folder it was given.
std::wstring take_over(wchar_t *command);

// Writes `text` to this process's standard error, if it has one.
void report(std::string_view text);

} // namespace processes
