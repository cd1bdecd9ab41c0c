#pragma once
// Writing a file so that it is never found half written: the data goes to a file beside the
// target, is flushed to the disk, and then replaces the target in one step. On Windows the
// replacement overwrites an existing target too (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
#include <filesystem>
#include <string>
#include <string_view>

// A path from UTF-8 text, on every system (on Windows, std::filesystem::path(std::string)
// would take the text in the ANSI code page).
std::filesystem::path PathFromUtf8(std::string_view utf8);
// A path as UTF-8 text.
std::string PathToUtf8(const std::filesystem::path& path);

enum class FileWriteFault {
    None,
    CannotCreate,   // the file beside the target cannot be made (folder missing, no permission)
    CannotWrite,    // writing or flushing it failed (disk full, I/O error)
    CannotReplace,  // it could not take the target's place (the target is a folder, in use)
};

struct FileWriteResult {
    FileWriteFault fault = FileWriteFault::None;
    std::string systemMessage;  // the system's own words for the fault, for the message's end
    bool ok() const { return fault == FileWriteFault::None; }
};

// Writes `data` to `target` through "<target>.part". On failure the target is as it was
// and the part file is gone.
FileWriteResult WriteFileAtomically(const std::filesystem::path& target, std::string_view data);

// Flushes the finished file `written` to the disk and moves it over `target` (for files that
// another library writes, such as a PDF). On failure `written` is removed.
FileWriteResult ReplaceFileWith(const std::filesystem::path& written, const std::filesystem::path& target);

// The file beside `target` that WriteFileAtomically writes first.
std::filesystem::path PartFileFor(const std::filesystem::path& target);

// One line: what went wrong, without the path ("cannot write the file: No space left on device").
std::string FileWriteText(const FileWriteResult& result);
