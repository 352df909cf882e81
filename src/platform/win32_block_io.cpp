// Positioned block transfers on Windows: reads and writes at explicit
// offsets. A transfer at an offset moves the file pointer of a synchronous
// handle, so the pointer is put back afterwards, and the descriptor (and
// any stream buffered over it) finds its position as it was.
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/win32_text.h"

namespace pio {

namespace {

// Runs `transfer` with the handle's pointer saved and restored.
template <typename F>
bool keepingPosition(HANDLE h, F transfer) {
    LARGE_INTEGER zero{}, was{};
    if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return false;
    const bool ok = transfer();
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    return ok;
}

OVERLAPPED at(long long offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    return o;
}

DWORD chunk(std::size_t bytes) { return bytes > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(bytes); }

}  // namespace

int regularFileOf(std::FILE* stream) {
    const int fd = _fileno(stream);
    return fd >= 0 && isRegularFile(fd) ? fd : -1;
}

std::ptrdiff_t readAt(int fd, void* data, std::size_t bytes, long long offset) {
    const HANDLE h = win32::handleOf(fd);
    auto p = static_cast<char*>(data);
    std::size_t done = 0;
    bool failed = false;
    keepingPosition(h, [&] {
        while (done < bytes) {
            OVERLAPPED o = at(offset + static_cast<long long>(done));
            DWORD got = 0;
            if (!ReadFile(h, p + done, chunk(bytes - done), &got, &o)) {
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                errno = win32::lastErrno();
                failed = true;
                break;
            }
            if (got == 0) break;
            done += got;
        }
        return !failed;
    });
    if (failed && done == 0) return -1;
    return static_cast<std::ptrdiff_t>(done);
}

bool writeAllAt(int fd, const void* data, std::size_t bytes, long long offset) {
    const HANDLE h = win32::handleOf(fd);
    auto p = static_cast<const char*>(data);
    return keepingPosition(h, [&] {
        while (bytes > 0) {
            OVERLAPPED o = at(offset);
            DWORD put = 0;
            if (!WriteFile(h, p, chunk(bytes), &put, &o)) {
                errno = win32::lastErrno();
                return false;
            }
            p += put;
            offset += put;
            bytes -= put;
        }
        return true;
    });
}

}  // namespace pio
