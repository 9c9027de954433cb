// A file that takes its target's name only once it is whole: the bytes go to
// an unnamed file in the target's folder (a hidden one where the file system
// has no unnamed files), which is flushed to disk and only then given the
// target's name. On any failure, or when the run is killed, an existing
// target is left as it was and no temporary stays behind.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

class AtomicFile {
public:
    AtomicFile() = default;
    // A file not committed is thrown away.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Makes the temporary for utf8Target, with the permissions of the file it
    // will replace. False with the reason in failure() ("A folder of that
    // name exists: ...", "Cannot create a file in ...: ...").
    bool Open(const std::string& utf8Target);

    // Where the bytes go, read and write, from Open to Commit or Discard.
    std::FILE* stream() const { return file_; }

    // Flushes the bytes to disk, gives the file the target's name (over the
    // file that had it) and makes the name durable. False with the reason in
    // failure(); the target is then as it was, unless only the final close
    // failed after the name was given.
    bool Commit();

    // Throws the bytes away; the target stays as it was.
    void Discard();

    const std::string& failure() const { return failure_; }

private:
    bool Fail(const std::string& reason);

    std::string target_;
    std::string folder_;
    std::string tempPath_;  // empty while the temporary has no name
    std::FILE* file_ = nullptr;
    bool replacing_ = false;
    std::string failure_;
};

}  // namespace platform
