// The DOS services the program stands on beside the PC: its heap (what a DOS program has
// left of 640 KiB), its environment, its standard output, and its files, named from DOS's
// current directory (the files root). The files themselves are behind DosFiles, which the
// host implements. The DOS operations of pc/pc.h act on the current Dos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "pc/pc.h"

namespace platform {

// The file operations of pc/pc.h over a store of files; relative names are taken from the
// current Dos's files root.
class DosFiles {
public:
    virtual ~DosFiles() = default;
    virtual dos_file* open(const char* name, const char* mode) = 0;
    virtual const char* open_error() = 0;  // why the last open that failed did
    virtual size_t read(dos_file* file, void* buffer, size_t count) = 0;
    virtual size_t write(dos_file* file, const void* buffer, size_t count) = 0;
    virtual int seek(dos_file* file, int64_t offset, int whence) = 0;
    virtual int64_t tell(dos_file* file) = 0;
    virtual int close(dos_file* file) = 0;
    virtual dos_stamp get_stamp(dos_file* file) = 0;
    virtual void set_stamp(dos_file* file, uint16_t time, uint16_t date) = 0;
    virtual int current_dir(char* buffer, size_t size) = 0;
    virtual int list(const char* dir, const char* prefix, dir_entry* entries, int max) = 0;
    // Looking at, removing and renaming names: none of them services the machine, so a
    // clean-up on the program's way out may call them.
    virtual int kind(const char* name) = 0;
    virtual int in_use(const char* name) = 0;
    virtual int remove(const char* name) = 0;
    virtual int rename(const char* from, const char* to) = 0;
};

class Dos {
public:
    explicit Dos(DosFiles& files);
    ~Dos();  // frees what the program left on the heap
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    static Dos& current() {
        if (!current_) std::abort();  // a DOS call with no DOS is a wiring fault
        return *current_;
    }

    DosFiles& files() { return files_; }
    void set_files_root(std::string dir) { files_root_ = std::move(dir); }
    const std::string& files_root() const { return files_root_; }

    void* heap_alloc(int32_t size);
    void heap_free(void* block);
    void set_heap_limit(int64_t bytes) { heap_limit_ = bytes; }
    size_t heap_blocks() const { return heap_blocks_.size(); }

    // "NAME=VALUE"; -1 without a name.
    int env_put(const char* assignment);
    std::string env(const std::string& name) const;  // empty when unset

    void write_stdout(const char* text) { stdout_text_ += text; }
    const std::string& stdout_text() const { return stdout_text_; }  // what the program wrote
    void clear_stdout() { stdout_text_.clear(); }

private:
    static inline Dos* current_ = nullptr;

    DosFiles& files_;
    std::string files_root_ = ".";
    std::map<void*, int32_t> heap_blocks_;
    int64_t heap_limit_ = 600 * 1024;
    int64_t heap_used_ = 0;
    std::map<std::string, std::string> environment_;
    std::string stdout_text_;
};

}  // namespace platform
