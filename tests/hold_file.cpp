// Holds a file open the way an editor or a spreadsheet does, so that the
// tool meets another program's open of a file it needs:
//
//   hold_file PATH read|none MS
//
// opens PATH (made if missing) for reading and writing, sharing reads or
// nothing, says "held" on standard output and closes it, then lets go of
// the file after MS milliseconds, or with -1 when its standard input ends.
#include <cstdlib>
#include <cwchar>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    DWORD share = std::wcscmp(argv[2], L"read") == 0 ? FILE_SHARE_READ : 0;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD n;
    if (file == INVALID_HANDLE_VALUE) {
        WriteFile(out, "cannot open\n", 12, &n, nullptr);
        return 1;
    }
    WriteFile(out, "held\n", 5, &n, nullptr);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    CloseHandle(out);
    if (err != out)
        CloseHandle(err);
    long ms = std::wcstol(argv[3], nullptr, 10);
    if (ms >= 0) {
        Sleep(static_cast<DWORD>(ms));
    } else {
        char c;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
        }
    }
    CloseHandle(file);
    return 0;
}
