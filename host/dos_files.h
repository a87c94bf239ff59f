// DOS file operations over the host's files. Names are DOS's: "\" separates directories
// like "/", and relative names are taken from the current Dos's files root.
#pragma once

#include "pc/dos.h"

namespace platform {

class HostFiles : public DosFiles {
public:
    dos_file* open(const char* name, const char* mode) override;
    const char* open_error() override;
    size_t read(dos_file* file, void* buffer, size_t count) override;
    size_t write(dos_file* file, const void* buffer, size_t count) override;
    int seek(dos_file* file, int64_t offset, int whence) override;
    int64_t tell(dos_file* file) override;
    int close(dos_file* file) override;
    dos_stamp get_stamp(dos_file* file) override;
    void set_stamp(dos_file* file, uint16_t time, uint16_t date) override;
    int current_dir(char* buffer, size_t size) override;
    int list(const char* dir, const char* prefix, dir_entry* entries, int max) override;
    int kind(const char* name) override;
    int in_use(const char* name) override;
    int remove(const char* name) override;
    int rename(const char* from, const char* to) override;

private:
    int open_errno_ = 0;
};

}  // namespace platform
