// The record that proves an install to be the setup's own: an id that
// setup keeps both in the Settings > Apps entry and in a file in the
// install's folder, the first file it writes there and the last that the
// uninstaller deletes. An entry whose folder does not hold that record is
// not proof of anything: the folder may have been deleted, renamed or
// taken over by the user since, and nothing in it may be touched. The
// uninstaller is not asked for: setup or an uninstall stopped half way
// leaves the record without it, and setup run again must go on there.
#pragma once

#include <string>
#include <string_view>

namespace install_record
{

// The mutex that setup and the uninstaller of `app` hold while they run,
// so that they run one at a time.
std::wstring lock_name(std::wstring_view app);

// A new id, unlike any other install's.
std::wstring new_id();

// Writes the record of the install `id` as the file `record`; returns the
// problem, or "".
std::wstring write(std::wstring_view record, std::wstring_view id);

// Why `folder` is not proven to hold the install `id`, or "": it must hold
// a record of that id named `record`.
std::wstring proof_problem(std::wstring_view folder, std::wstring_view record,
                           std::wstring_view id);

} // namespace install_record
