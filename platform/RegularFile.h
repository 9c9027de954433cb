// A regular file opened for reading. The open never blocks: a pipe or a
// device named like a file is looked at and refused, not waited on, so a
// path the user gave cannot stall the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/FileIdentity.h"

namespace platform {

// What a path that is no regular file names.
enum class FileKind { Regular, Folder, Pipe, Socket, Device, Other };

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens utf8Path when it names a regular file (symbolic links followed).
    // False otherwise: error() is the system's error number when the open
    // itself failed, else 0 with kind() saying what the path is.
    bool Open(const std::string& utf8Path);
    int error() const { return error_; }
    FileKind kind() const { return kind_; }

    // The file's length and identity when it was opened.
    uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }

    // Reads up to count bytes, going on after an interrupted read: the bytes
    // read, 0 at the end, -1 with error() set.
    long Read(void* buffer, std::size_t count);

    // Hands the open file over as a stream the caller closes; nullptr with
    // error() set when the stream cannot be made (the file is then closed).
    std::FILE* TakeStream();

private:
    void Close();

    int fd_ = -1;
    int error_ = 0;
    FileKind kind_ = FileKind::Other;
    uint64_t size_ = 0;
    FileIdentity identity_{};
};

}  // namespace platform
