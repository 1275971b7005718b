// Every sentence that setup and its uninstaller tell the user: why a job
// is refused or stopped part way, what it did, and what stays. The steps
// fill them with what went wrong, in words of their own ("the Settings >
// Apps entry cannot be written: Access is denied").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace messages
{

// Who a job's sentences name.
inline constexpr std::wstring_view setup = L"Setup";
inline constexpr std::wstring_view the_uninstall = L"The uninstall";

// ---- Refusals ----
// `said`, and that nothing was changed.
std::wstring unchanged(const std::wstring &said);
// Why `who` cannot go on; nothing was changed.
std::wstring cannot_go_on(std::wstring_view who, const std::wstring &problem);
std::wstring cannot_install_there(const std::wstring &problem);
// An install elsewhere than `folder`, where setup was asked to install,
// on the wizard's page or with /D=; nothing was changed.
std::wstring installed_elsewhere(const std::wstring &name,
                                 const std::wstring &installed_in,
                                 const std::wstring &folder);
std::wstring installed_elsewhere_than_d(const std::wstring &name,
                                        const std::wstring &installed_in,
                                        const std::wstring &folder);
std::wstring holds_files(const std::wstring &folder);
std::wstring file_of_yours(const std::wstring &file);
std::wstring cannot_replace(const std::wstring &file, const std::wstring &who);
std::wstring cannot_make_folder(const std::wstring &folder,
                                const std::wstring &problem);
std::wstring cannot_add_to_path(const std::wstring &folder,
                                const std::wstring &problem);
std::wstring cannot_open_environment(const std::wstring &key,
                                     const std::wstring &problem);
std::wstring files_in_use(const std::wstring &files, const std::wstring &name);
std::wstring uninstall_cannot_read_path(const std::wstring &problem);
std::wstring no_record_here(const std::wstring &folder,
                            const std::wstring &name);
std::wstring records_another_folder(const std::wstring &folder,
                                    const std::wstring &recorded);

// ---- What setup tells before it goes on ----
std::wstring out_of_date_entry(const std::wstring &location,
                               const std::wstring &name);
std::wstring replaces_newer(const std::wstring &name,
                            const std::wstring &installed,
                            const std::wstring &version);

// ---- A job stopped part way: after `step`, or else for `problem` ----
std::wstring stopped(std::wstring_view doing, const std::wstring &step,
                     const std::wstring &problem);

// ---- What a job did, and what stays ----
std::wstring installed(const std::wstring &name, const std::wstring &version,
                       const std::wstring &folder,
                       const std::vector<std::wstring> &notes);
// The notice last: what stays.
std::wstring removed(const std::wstring &name, const std::wstring &folder,
                     const std::vector<std::wstring> &notes,
                     const std::wstring &notice);
std::wstring on_path_already(const std::wstring &folder);
std::wstring added_to_path(const std::wstring &folder);
std::wstring took_out_of_path(const std::wstring &entry);
std::wstring path_no_longer_text(const std::wstring &entry);
std::wstring changed_file_stays(const std::wstring &file);
std::wstring folder_stays(const std::wstring &folder, const std::wstring &name);
// What stays, said as one: the notice of a silent job too.
std::wstring notice(const std::vector<std::wstring> &stays);

} // namespace messages
