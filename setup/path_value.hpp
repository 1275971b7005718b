// The user's Path value, as Windows reads it: up to its first NUL, with
// %VAR% expanded only where the value is REG_EXPAND_SZ. Setup adds its
// folder there, keeps every other byte of the value (whatever stands after
// that NUL included) and the value's type, and takes out exactly the entry
// it added.
#pragma once

#include "machine.hpp"

#include <string>
#include <string_view>

namespace path_value
{

// How add() put the folder on Path, for remove() to undo exactly that.
inline constexpr std::wstring_view created = L"created";
inline constexpr std::wstring_view appended = L"appended";
inline constexpr std::wstring_view appended_with_separator =
    L"appended with separator";

// Why the Path value `value` cannot take `folder`, or "": it is not text,
// or the folder's name holds what Path cannot carry.
std::wstring problem(const machine::Value &value, std::wstring_view folder);

// Whether an entry of `value`, read as Windows reads it, names `folder`.
bool names(machine::Machine &machine, const machine::Value &value,
           std::wstring_view folder);

// The value with `folder` added at the end of what Windows reads, and
// `how` it was added. Only for a folder that it does not name yet, and
// that problem() accepts.
machine::Value add(const machine::Value &value, std::wstring_view folder,
                   std::wstring &how);

// The value without the last entry that is exactly `folder`, as add() put
// it there `how`; the value as it is if it has none.
machine::Value remove(const machine::Value &value, std::wstring_view folder,
                      std::wstring_view how);

// Whether an entry of `value` is exactly `folder`.
bool has_entry(const machine::Value &value, std::wstring_view folder);

// The SHA-256 of a value's type and bytes, so that a journal can tell
// the value it wrote from another.
std::wstring digest(const machine::Value &value);

} // namespace path_value
