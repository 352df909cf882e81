// The host-specific helpers of the tests on Windows (the unit tests of the
// Windows build, run under Wine): temporary directories, the existence of
// a path, peer tools on PATH, running a program. The end-to-end suite stays
// a Linux program that starts the .exe files through Wine.
#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "test_support.h"

namespace fs = std::filesystem;

namespace ts {

namespace {

// The first call only measures the result and the second fills it. The length is passed
// explicitly, so no terminator is counted, and an empty string gives an empty result.
std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so a run is held back until the next
        // character is known. One backslash before a quote becomes three and then the quote;
        // before a letter it stays one.
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // A run at the end is doubled, since it stands before the closing quote and would otherwise
    // escape it.
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

// The security attributes make the handle inheritable, which the child needs to write through it.
// The file disappears once its last handle is closed.
HANDLE scratch() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, dir);
    GetTempFileNameW(dir, L"sdt", 0, name);
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string slurp(HANDLE h) {
    std::string s;
    // The child wrote through an inherited copy of this handle, which shares its file position, so
    // reading has to start from the beginning again.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
    CloseHandle(h);
    return s;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& shellPrefix) {
    if (!shellPrefix.empty()) throw std::runtime_error("no shell prefix on Windows");
    std::wstring line;
    for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + quoted(widen(a));
    HANDLE out = scratch(), err = scratch();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    RunResult r;
    const std::wstring dir = widen(cwd);
    // CreateProcessW may modify the command line, hence the writable buffer. Inheritance must be
    // TRUE for the child to get the two scratch handles.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
        // Waiting before reading cannot block on a full pipe, because the output goes to files.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    r.rawOut = r.out;
    return r;
}

RunResult runSndlift(const std::vector<std::string>& args, const std::string& cwd, const std::string& shellPrefix) {
    std::vector<std::string> argv{binPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, cwd, shellPrefix);
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::temp_directory_path() / ("sndlift-test-" + std::to_string(rd()));
        std::error_code ec;
        // False without an exception covers a name already taken as well as an error; either way
        // another random name is tried, up to 100 times.
        if (fs::create_directory(p, ec)) {
            path_ = fs::canonical(p).generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    // Read-only files and directories (attrib +r) cannot be removed as they are.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path_, ec);
}

bool windowsTarget() { return true; }

bool exists(const std::string& path) {
    std::error_code ec;
    // The status is that of the link itself, so a dangling symbolic link counts as existing.
    return fs::symlink_status(u8path(path), ec).type() != fs::file_type::not_found && !ec;
}

bool haveTool(const std::string& name) {
    wchar_t found[MAX_PATH];
    // Widens char by char, which is right for ASCII names only.
    const std::wstring wide(name.begin(), name.end());
    return SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}

}  // namespace ts
