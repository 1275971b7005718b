// Asks Windows whether it trusts the Authenticode signature of each file
// named, as Explorer asks before it runs one, and prints what
// WinVerifyTrust returns, one line a file:
//
//   verify_trust <file>...
//
//   <file>: 0x<status, eight hex digits>
//
// 0x00000000 is a good signature, 0x80096010 (TRUST_E_BAD_DIGEST) one that
// no longer matches the file, 0x800b0100 (TRUST_E_NOSIGNATURE) none.
#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

int wmain(int argc, wchar_t **argv)
{
    for (int i = 1; i < argc; ++i) {
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = argv[i];
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        // No window: WinVerifyTrust asks nobody.
        auto *const no_window = static_cast<HWND>(INVALID_HANDLE_VALUE);
        const LONG status = WinVerifyTrust(no_window, &action, &data);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(no_window, &action, &data);
        std::printf("%ls: 0x%08lx\n", argv[i],
                    static_cast<unsigned long>(status));
    }
    return 0;
}
