// The file table: where the configuration file, the program file and the log
// file belong on this platform, and the choice of the log directory.
// Each table is filled on first use and never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shared/os/os.h"

namespace tolvane::platform {

using FileType = int64_t;
inline constexpr FileType ConfigFileType = 0;
inline constexpr FileType ExecutableFileType = 1;
inline constexpr FileType LogFileType = 2;

struct FileEntry {
  std::string Name;                 // the file's name, without directory
  std::string Path;                 // the directory the file belongs in
  std::vector<uint8_t> Content;     // empty in every row; nothing reads it
  // Writer of the content; absent in every row and never called.
  std::function<bool(os::File&, size_t* written, std::string* err)> ContentWrite;
  uint32_t Mode = 0;                // permission bits for the file or its directory
};

class FileDetail {
 public:
  explicit FileDetail(std::map<FileType, FileEntry> rows) : rows_(std::move(rows)) {}

  // A copy of the row for `t` (an empty row when there is none).
  FileEntry GetEntry(FileType t) const;
  // The row's directory.
  std::string GetPath(FileType t) const;
  // Chooses and creates the log directory: the per-user one below the home
  // directory when that home is the running account's own, else the fallback directory named like the log file inside
  // the row's directory. Returns the directory, or "" and the error of the
  // creation that failed last.
  std::string GetLogPath(std::string* err) const;

 private:
  std::map<FileType, FileEntry> rows_;
};

// The Windows file table and the per-user log directory below the home.
const FileDetail& WindowsConfig();
inline constexpr const char* UserLogPath = "/AppData/Local/TolvaneZuzedo";

// The table in use on this platform (WindowsConfig() on Windows) and the
// environment variable that names the home directory (USERPROFILE there).
const FileDetail& PlatformConfig();
const char* HomeVariable();
// The per-user log directory below the home directory on this platform.
const char* PlatformUserLogPath();

// Joins path elements with this platform's rules. On Windows: "\" between
// elements, empty elements skipped, "/" turned into "\", repeated separators
// collapsed, "." dropped and ".." removing the element before it.
std::string Join(const std::vector<std::string>& elements);
// The Windows rules, on every platform (pure; tested everywhere).
std::string JoinWindows(const std::vector<std::string>& elements);
// The POSIX rules (the same cleaning with "/").
std::string JoinPosix(const std::vector<std::string>& elements);
// The directory part of a path (everything before the last separator).
std::string Dir(const std::string& path);

}  // namespace tolvane::platform
