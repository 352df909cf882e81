// Helpers of the Win32 implementation: UTF-8 <-> UTF-16 at the edges, the
// long-path form of a name, Win32 errors as errno values, file identity of
// an open handle, and the registry of open directories behind DirHandle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform.h"

namespace win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* utf16, size_t length);
inline std::string narrow(const std::wstring& utf16) { return narrow(utf16.data(), utf16.size()); }

// The absolute form of `path` that Win32 calls take whatever its length:
// "\\?\C:\dir\name" (or "\\?\UNC\server\share\..."), with '.' and '..'
// resolved and slashes turned into backslashes. Device names ("NUL",
// "\\.\pipe\x") are left in their device form. Empty when `path` is empty
// or cannot be resolved.
std::wstring longPath(const std::string& path);

// The long path of `name` below the directory `dir` (kWorkingDirectory or
// one opened by openDirectoryAt or the walk).
std::wstring longPathAt(DirHandle dir, const std::string& name);

// Registers the directory at long path `path`, kept open as `handle` (a
// directory handle that forbids renaming or removing it while open), and
// returns its DirHandle; releaseDirectory closes it.
DirHandle registerDirectory(const std::wstring& path, HANDLE handle);
void releaseDirectory(DirHandle dir);

// Opens the directory at long path `path` for the walk: never through a
// reparse point (a junction or a symbolic link), shared for reading and
// writing but not for deletion, so that neither it nor a directory above it
// can be renamed while it is open. INVALID_HANDLE_VALUE with errno set.
HANDLE openDirectoryHandle(const std::wstring& path);

// errno for the calling thread's last Win32 error (or `code`).
int errnoFromWin32(DWORD code);
inline int lastErrno() { return errnoFromWin32(GetLastError()); }

bool idOfHandle(HANDLE h, FileId& id);
// The stamp (see FileStamp) of the open file `h`: its identity, last write time and size.
bool stampOfHandle(HANDLE h, FileStamp& stamp);

// The size of the open file `h` when it is a file on disk; false for a
// directory, a pipe, a console or a device.
bool diskFileSize(HANDLE h, long long& size);

// The handle under a C runtime stream or descriptor.
HANDLE handleOf(std::FILE* fp);
HANDLE handleOf(int fd);

}  // namespace win32
