// The Windows side of the test helpers: folders in the user's temporary
// folder, the tool run by CreateProcess with its output read through pipes,
// named pipes, and the fixtures Windows lacks. Under Wine the Linux devices
// behind them are still reachable by their DOS names, which gives the
// Windows build the same failing reads and writes to be tested with.
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <windows.h>

namespace {

// Absolute before any test changes the current folder, as the source tree.
const fs::path TOOL = fs::absolute(path_of(tool_path())).make_preferred();

// Closes a handle of the system when it goes out of scope.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (*this)
            CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

std::string unique_suffix()
{
    static unsigned counter = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// Appends arg so that the runtime's parser of the child gives it back as
// it is: quoted when it is empty or holds a blank or a quote, with the
// backslashes before a quote, or before the closing quote, doubled.
template <class Text>
void append_argument(const Text& arg, Text* line)
{
    using Char = typename Text::value_type;
    if (!line->empty())
        *line += Char(' ');
    if (!arg.empty() && arg.find_first_of(Text{Char(' '), Char('\t'), Char('\n'), Char('\v'), Char('"')}) == Text::npos) {
        *line += arg;
        return;
    }
    *line += Char('"');
    std::size_t backslashes = 0;
    for (Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        line->append(c == Char('"') ? 2 * backslashes + 1 : backslashes, Char('\\'));
        backslashes = 0;
        *line += c;
    }
    line->append(2 * backslashes, Char('\\'));
    *line += Char('"');
}

// A text of one code page in UTF-16.
std::wstring wide_in(UINT page, const std::string& bytes)
{
    int n = MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide;
}

std::string bytes_in(UINT page, const std::wstring& wide)
{
    int n = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

void drain(HANDLE from, std::string* into)
{
    char buf[65536];
    DWORD n;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0)
        into->append(buf, n);
}

bool under_wine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The DOS name that Wine gives a Linux path, or "" outside Wine.
std::string wine_dos_name(const char* linux_path)
{
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, "wine_get_dos_file_name") : nullptr;
    if (found == nullptr)
        return "";
    using DosName = WCHAR*(CDECL*)(const char*);
    WCHAR* wide = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(found))(linux_path);
    if (wide == nullptr)
        return "";
    char narrow[MAX_PATH * 2];
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, wide);
    return n > 0 ? std::string(narrow) : std::string();
}

// The Linux name of a file under Wine, or "" outside it.
std::string wine_unix_name(const std::string& file)
{
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, "wine_get_unix_file_name") : nullptr;
    if (found == nullptr)
        return "";
    using UnixName = char*(CDECL*)(const WCHAR*);
    std::wstring wide = fs::absolute(path_of(file)).native();
    char* name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(found))(wide.c_str());
    if (name == nullptr)
        return "";
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string symlink_failure()
{
    ScopedTempDir dir;
    write_file(dir.file("target"), "");
    std::error_code ec;
    fs::create_symlink("target", dir.path() / "link", ec);
    return ec ? "symbolic links cannot be made here: " + ec.message() : "";
}

}  // namespace

fs::path path_of(const std::string& bytes)
{
    return fs::path(wide_in(CP_ACP, bytes));
}

std::string bytes_of(const fs::path& path)
{
    return bytes_in(CP_ACP, path.native());
}

fs::path path_of_utf8(const std::string& utf8)
{
    return fs::path(wide_in(CP_UTF8, utf8));
}

std::string utf8_of(const fs::path& path)
{
    return bytes_in(CP_UTF8, path.native());
}

std::string as_shown(const std::string& utf8)
{
    return bytes_in(CP_ACP, wide_in(CP_UTF8, utf8));
}

namespace {

DWORD windows_code(SystemFailure failure)
{
    switch (failure) {
    case SystemFailure::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case SystemFailure::PathNotFound:
        return ERROR_PATH_NOT_FOUND;
    case SystemFailure::AccessDenied:
        return ERROR_ACCESS_DENIED;
    case SystemFailure::DiskFull:
        return ERROR_DISK_FULL;
    }
    return 0;
}

}  // namespace

int kept_code(SystemFailure failure)
{
    // The file layer keeps a Windows code as its negative, apart from errno.
    return -static_cast<int>(windows_code(failure));
}

std::string system_reason(SystemFailure failure)
{
    DWORD code = windows_code(failure);
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text / sizeof text[0], nullptr);
    std::wstring reason(text, n);
    while (!reason.empty() && std::wstring(L"\r\n .").find(reason.back()) != std::wstring::npos)
        reason.pop_back();
    return bytes_in(CP_ACP, reason);
}

ScopedTempDir::ScopedTempDir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        ADD_FAILURE() << "no temporary folder: " << ec.message();
        return;
    }
    // create_directory is false when the folder was there already.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::absolute(base / ("lexicut-test-" + unique_suffix()));
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    ADD_FAILURE() << "cannot make a folder in " << bytes_of(base);
}

std::vector<std::string> tool_command()
{
    return {bytes_of(TOOL)};
}

ToolRun run_program(const std::vector<std::string>& argv, const fs::path& cwd, const ToolOptions& options)
{
    ToolRun run;
    if (options.file_size_limit >= 0 || options.address_space_limit >= 0) {
        ADD_FAILURE() << "process limits are not made on Windows: " << missing(Fixture::FileSizeLimit);
        return run;
    }
    if (options.stdin_fd >= 0) {
        ADD_FAILURE() << "standard input from a descriptor is POSIX only";
        return run;
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    OwnedHandle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inherited, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inherited, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return run;
    }
    // Only the child's ends are inherited, or the reads would never end.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    OwnedHandle nul(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                0, nullptr));

    std::wstring line;
    for (const std::string& arg : argv)
        append_argument(wide_in(options.args_in_utf8 ? CP_UTF8 : CP_ACP, arg), &line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION child = {};
    std::wstring program = wide_in(CP_ACP, argv[0]);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.native().c_str(),
                        &startup, &child)) {
        ADD_FAILURE() << "CreateProcess failed for " << utf8_of(fs::path(line)) << ": " << GetLastError();
        return run;
    }
    OwnedHandle process(child.hProcess), thread(child.hThread);
    out_write.reset();
    err_write.reset();
    nul.reset();

    // A deliberate kill, or the bound on a run that might hang.
    std::atomic<bool> killed{false};
    std::thread watchdog;
    if (options.kill_after_us >= 0) {
        DWORD ms = static_cast<DWORD>((options.kill_after_us + 999) / 1000);
        watchdog = std::thread([&process, &killed, ms] {
            if (WaitForSingleObject(process.get(), ms) == WAIT_TIMEOUT) {
                killed = true;
                TerminateProcess(process.get(), 137);
            }
        });
    }

    // Both pipes at once, so a child that fills one is never left waiting.
    std::thread err_reader(drain, err_read.get(), &run.err);
    drain(out_read.get(), &run.out);
    err_reader.join();

    WaitForSingleObject(process.get(), INFINITE);
    if (watchdog.joinable())
        watchdog.join();
    if (killed) {
        run.killed = true;
        run.signal = 9;  // as SIGKILL would show on POSIX
        return run;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // A crash ends a process with an exception code (0xC0000005 and the
    // like), which stands for the signal here. Any other code is seen as a
    // POSIX shell sees it, its low 8 bits: -6 is 250 on both.
    if ((code & 0xF0000000u) == 0xC0000000u)
        run.signal = static_cast<int>(code);
    else
        run.status = static_cast<int>(code & 0xFFu);
    return run;
}

// A named pipe with one instance; the thread waits for the reader to open it.
struct FedPipe::State {
    OwnedHandle pipe;
    std::thread writer;
};

FedPipe::FedPipe(std::vector<std::string> pieces, bool stays_open) : state_(new State)
{
    path_ = "\\\\.\\pipe\\lexicut-test-" + unique_suffix();
    *state_->pipe.out() = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536,
                                           0, nullptr);
    if (!state_->pipe) {
        ADD_FAILURE() << "CreateNamedPipe failed: " << GetLastError();
        return;
    }
    state_->writer = std::thread([pieces = std::move(pieces), state = state_.get(), stays_open] {
        HANDLE pipe = state->pipe.get();
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        for (const std::string& piece : pieces) {
            DWORD n;
            if (!WriteFile(pipe, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr) || n != piece.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (stays_open)
            return;
        // Waits until the reader has taken everything, or has gone.
        FlushFileBuffers(pipe);
        state->pipe.reset();
    });
}

FedPipe::~FedPipe()
{
    if (!state_->writer.joinable())
        return;
    // A pipe that nobody opened: open it and go, so the thread stops waiting.
    // Once the pipe was taken this open fails, and nothing happens.
    {
        OwnedHandle probe(CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    state_->writer.join();
    state_->pipe.reset();
}

std::string missing(Fixture fixture)
{
    switch (fixture) {
    case Fixture::FullDevice:
        return under_wine() ? "" : "Windows has no device that refuses every write as a full disk does";
    case Fixture::UnreadableFile:
        return under_wine() ? "" : "Windows has no file that opens but cannot be read";
    case Fixture::SymbolicLinks: {
        static const std::string why = symlink_failure();
        return why;
    }
    case Fixture::FileSizeLimit:
        return "Windows has no limit on the size of the files a process writes";
    case Fixture::AddressSpaceLimit:
        return "Windows has no address-space limit for a process, and Wine does not enforce a job's memory limit";
    case Fixture::ShellPipe:
        return "Windows has no sh, cat or /dev/stdin; a named pipe stands for the pipe as the In File";
    case Fixture::HighByteNames: {
        UINT page = GetACP();
        if (page == 1251)
            return "";
        return "the ANSI code page is " + std::to_string(page) +
               ", not Windows-1251 (under Wine: LOCPATH to a Windows-1251 locale made by localedef, "
               "LC_ALL=ru_RU.CP1251)";
    }
    case Fixture::Fifo:
        return under_wine() ? "" : "Windows has no FIFOs in its file system";
    case Fixture::TracedCalls:
        return "Windows has no strace";
    case Fixture::HeldOpen:
        return "";
    }
    return "unknown fixture";
}

std::string full_device()
{
    return wine_dos_name("/dev/full");
}

std::string unreadable_file()
{
    return wine_dos_name("/proc/self/mem");
}

namespace {

// Whether dir lists an entry by that name. A FIFO under Wine is listed, but
// asking for its attributes fails, as if it were not there.
bool listed(const fs::path& dir, const fs::path& name)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == name)
            return true;
    return false;
}

// Runs a Linux program under Wine, which starts it like any other, and
// waits until present(), bounded: its end cannot be waited for, nor its
// exit code had.
bool run_linux(const std::string& program, const std::vector<std::string>& args, const std::function<bool()>& done)
{
    std::string dos = wine_dos_name(program.c_str());
    if (dos.empty())
        return false;
    std::string line;
    append_argument(program, &line);
    for (const std::string& arg : args)
        append_argument(arg, &line);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(dos.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return false;
    OwnedHandle process(child.hProcess), thread(child.hThread);
    for (int tries = 0; tries < 1000 && !done(); ++tries)
        Sleep(10);
    return done();
}

}  // namespace

bool make_fifo(const std::string& file)
{
    // The FIFO is made by the file system beneath, by its Linux name.
    std::string unix_name = wine_unix_name(file);
    fs::path path = fs::absolute(path_of(file));
    return !unix_name.empty() &&
           run_linux("/usr/bin/mkfifo", {unix_name}, [&] { return listed(path.parent_path(), path.filename()); });
}

void remove_special_files(const fs::path& dir)
{
    // Files that Wine lists but cannot look at, such as FIFOs, would stop
    // the folder's removal; they go by their Linux names.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        if (it->symlink_status(status_ec).type() != fs::file_type::none && !status_ec)
            continue;
        fs::path path = it->path();
        std::string unix_name = wine_unix_name(bytes_of(path));
        if (!unix_name.empty())
            run_linux("/bin/rm", {"-f", unix_name}, [&] { return !listed(path.parent_path(), path.filename()); });
    }
}

// The other program: tests/hold_file.cpp, built with the tests. It says
// "held" once the file is open, and lets go after its time, or when its
// standard input ends.
struct HeldFile::State {
    OwnedHandle process;
    OwnedHandle to_holder;  // closing it ends a hold without a time
};

HeldFile::HeldFile(const std::string& file, bool share_reads, int hold_ms) : state_(new State)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    OwnedHandle in_read, out_read, out_write;
    if (!CreatePipe(in_read.out(), state_->to_holder.out(), &inherited, 0) ||
        !CreatePipe(out_read.out(), out_write.out(), &inherited, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return;
    }
    SetHandleInformation(state_->to_holder.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    const std::wstring program = fs::absolute(LEXICUT_HOLDER_EXE).make_preferred().native();
    std::wstring line;
    append_argument(program, &line);
    append_argument(fs::absolute(path_of(file)).native(), &line);
    append_argument(std::wstring(share_reads ? L"read" : L"none"), &line);
    append_argument(std::to_wstring(hold_ms), &line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = out_write.get();
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        ADD_FAILURE() << "CreateProcess failed for the holder: " << GetLastError();
        return;
    }
    *state_->process.out() = child.hProcess;
    CloseHandle(child.hThread);
    in_read.reset();
    out_write.reset();
    std::string said;
    drain(out_read.get(), &said);  // the holder keeps no handle of it once it has held
    if (said != "held\n")
        ADD_FAILURE() << "the holder of " << file << " said: " << said;
}

HeldFile::~HeldFile()
{
    state_->to_holder.reset();
    if (state_->process)
        WaitForSingleObject(state_->process.get(), INFINITE);
}
