#include "core/files/atomic_file.h"

#ifdef _WIN32
#include "core/win32/wide_text.h"
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PartFileFor(const fs::path& target)
{
    fs::path part = target;
    part += ".part";
    return part;
}

namespace {

FileWriteResult failed(FileWriteFault fault, std::string message)
{
    return {fault, std::move(message)};
}

#ifdef _WIN32

std::string lastError()
{
    return SystemErrorText(GetLastError());
}

// Opens `path` for writing its data through to the disk on flush.
HANDLE openForWriting(const fs::path& path, DWORD creation)
{
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileWriteResult moveOver(const fs::path& from, const fs::path& to)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        FileWriteResult r = failed(FileWriteFault::CannotReplace, lastError());
        DeleteFileW(from.c_str());
        return r;
    }
    return {};
}

FileWriteResult writePart(const fs::path& part, std::string_view data)
{
    const HANDLE file = openForWriting(part, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return failed(FileWriteFault::CannotCreate, lastError());
    FileWriteResult r;
    while (!data.empty() && r.ok()) {
        const DWORD chunk = data.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0)
            r = failed(FileWriteFault::CannotWrite, lastError());
        data.remove_prefix(written);
    }
    if (r.ok() && !FlushFileBuffers(file))
        r = failed(FileWriteFault::CannotWrite, lastError());
    CloseHandle(file);
    return r;
}

FileWriteResult flushFile(const fs::path& path)
{
    const HANDLE file = openForWriting(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return failed(FileWriteFault::CannotWrite, lastError());
    FileWriteResult r;
    if (!FlushFileBuffers(file))
        r = failed(FileWriteFault::CannotWrite, lastError());
    CloseHandle(file);
    return r;
}

void removeFile(const fs::path& path)
{
    DeleteFileW(path.c_str());
}

#else

std::string lastError()
{
    return std::strerror(errno);
}

FileWriteResult moveOver(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        FileWriteResult r = failed(FileWriteFault::CannotReplace, lastError());
        ::unlink(from.c_str());
        return r;
    }
    // The rename itself reaches the disk with its folder.
    fs::path folder = to.parent_path();
    if (folder.empty())
        folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

FileWriteResult writePart(const fs::path& part, std::string_view data)
{
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(FileWriteFault::CannotCreate, lastError());
    FileWriteResult r;
    while (!data.empty() && r.ok()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            r = failed(FileWriteFault::CannotWrite, lastError());
        else
            data.remove_prefix(std::size_t(n));
    }
    if (r.ok() && ::fsync(fd) != 0)
        r = failed(FileWriteFault::CannotWrite, lastError());
    if (::close(fd) != 0 && r.ok())
        r = failed(FileWriteFault::CannotWrite, lastError());
    return r;
}

FileWriteResult flushFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(FileWriteFault::CannotWrite, lastError());
    FileWriteResult r;
    if (::fsync(fd) != 0)
        r = failed(FileWriteFault::CannotWrite, lastError());
    ::close(fd);
    return r;
}

void removeFile(const fs::path& path)
{
    ::unlink(path.c_str());
}

#endif

}  // namespace

FileWriteResult WriteFileAtomically(const fs::path& target, std::string_view data)
{
    const fs::path part = PartFileFor(target);
    FileWriteResult r = writePart(part, data);
    if (!r.ok()) {
        removeFile(part);
        return r;
    }
    return moveOver(part, target);
}

FileWriteResult ReplaceFileWith(const fs::path& written, const fs::path& target)
{
    FileWriteResult r = flushFile(written);
    if (!r.ok()) {
        removeFile(written);
        return r;
    }
    return moveOver(written, target);
}

std::string FileWriteText(const FileWriteResult& result)
{
    std::string text;
    switch (result.fault) {
    case FileWriteFault::None:
        return {};
    case FileWriteFault::CannotCreate:
        text = "cannot create the file";
        break;
    case FileWriteFault::CannotWrite:
        text = "cannot write the file";
        break;
    case FileWriteFault::CannotReplace:
        text = "cannot put the file in place";
        break;
    }
    if (!result.systemMessage.empty())
        text += ": " + result.systemMessage;
    return text;
}
