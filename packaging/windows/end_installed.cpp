/* Ends every process whose program lies in the folder it is given, and no
 * other: the MSI runs it before it removes or replaces the files of its
 * folder, so that no hestrum.exe it installed runs on from a file that is
 * gone, while a copy started from another folder is left alone.
 * Usage: end_installed.exe FOLDER
 * Exits 0 when every such process has ended, 1 where one could not be. */
#include <windows.h>

#include <cwchar>
#include <tlhelp32.h>

static int inside(const wchar_t* path, const wchar_t* folder, size_t length) {
    /* Windows file names compare without case; the folder ends in a
     * backslash, so that C:\a\hestrum is not taken for C:\a\hestrum2. */
    return std::wcslen(path) > length &&
           CompareStringOrdinal(path, (int)length, folder, (int)length, TRUE) == CSTR_EQUAL;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: end_installed.exe FOLDER\n");
        return 2;
    }
    wchar_t folder[MAX_PATH + 2];
    DWORD length = GetFullPathNameW(argv[1], MAX_PATH, folder, NULL);
    if (length == 0 || length >= MAX_PATH) {
        fwprintf(stderr, L"end_installed: no folder %ls\n", argv[1]);
        return 2;
    }
    if (folder[length - 1] != L'\\') {
        folder[length++] = L'\\';
        folder[length] = L'\0';
    }
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE) {
        return 1;
    }
    int status = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(processes, &entry); more;
         more = Process32NextW(processes, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            continue;
        }
        HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                        entry.th32ProcessID);
        if (process == NULL) {
            continue;
        }
        wchar_t image[MAX_PATH * 4];
        DWORD size = sizeof image / sizeof image[0];
        if (QueryFullProcessImageNameW(process, 0, image, &size) && inside(image, folder, length)) {
            /* Its files are about to go: there is no state of hestrum's
             * that a clean stop would keep. */
            if (!TerminateProcess(process, 1) ||
                WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) {
                fwprintf(stderr, L"end_installed: %ls (%lu) runs on\n", image, entry.th32ProcessID);
                status = 1;
            }
        }
        CloseHandle(process);
    }
    CloseHandle(processes);
    return status;
}
