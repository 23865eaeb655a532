/* Stands in for whoami.exe or schtasks.exe, by the name it is run under,
 * so that a script's calls can be seen under wine, whose own whoami does
 * not answer /user and whose own schtasks keeps nothing to look at.
 *
 * whoami /user /fo csv /nh: prints the line Windows prints, with the SID
 * in STANDIN_SID. schtasks: appends its arguments to the file STANDIN_LOG,
 * one line a call, keeps a copy of the file /xml names beside it as
 * STANDIN_LOG.xml, and exits with STANDIN_STATUS (0 without it). */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static const wchar_t* base_name(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

static int whoami(int argc, wchar_t** argv) {
    if (argc != 5 || _wcsicmp(argv[1], L"/user") || _wcsicmp(argv[2], L"/fo") ||
        _wcsicmp(argv[3], L"csv") || _wcsicmp(argv[4], L"/nh")) {
        fwprintf(stderr, L"whoami stand-in: asked what it cannot answer\n");
        return 1;
    }
    const wchar_t* sid = _wgetenv(L"STANDIN_SID");
    const wchar_t* user = _wgetenv(L"USERNAME");
    wprintf(L"\"testhost\\%ls\",\"%ls\"\r\n", user ? user : L"", sid ? sid : L"");
    return 0;
}

static int schtasks(int argc, wchar_t** argv) {
    const wchar_t* log = _wgetenv(L"STANDIN_LOG");
    if (!log)
        return 2;
    FILE* out = _wfopen(log, L"ab");
    if (!out)
        return 2;
    for (int i = 1; i < argc; ++i) {
        char text[4096];
        int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, sizeof text, NULL, NULL);
        fprintf(out, "%s%s", i > 1 ? "\t" : "", length > 0 ? text : "?");
        if (i + 1 < argc && !_wcsicmp(argv[i], L"/xml")) {
            wchar_t copy[MAX_PATH];
            _snwprintf(copy, MAX_PATH, L"%ls.xml", log);
            copy[MAX_PATH - 1] = 0;
            if (!CopyFileW(argv[i + 1], copy, FALSE))
                fprintf(out, "\t(could not copy: error %lu)", GetLastError());
        }
    }
    fprintf(out, "\n");
    fclose(out);
    const wchar_t* status = _wgetenv(L"STANDIN_STATUS");
    return status ? _wtoi(status) : 0;
}

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return 3;
    const wchar_t* name = base_name(self);
    if (!_wcsicmp(name, L"whoami.exe"))
        return whoami(argc, argv);
    if (!_wcsicmp(name, L"schtasks.exe"))
        return schtasks(argc, argv);
    fwprintf(stderr, L"stand-in run as %ls, which it does not stand in for\n", name);
    return 3;
}
