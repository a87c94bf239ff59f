/*
 * Keeps a byte-counted heap and an environment for the program, with the Dos constructed last
 * serving as the current one.
 */
#include "pc/dos.h"

namespace platform {

Dos::Dos(DosFiles& files) : files_(files) { current_ = this; }

Dos::~Dos() {
    for (auto& [block, size] : heap_blocks_) std::free(block);
    if (current_ == this) current_ = nullptr;
}

void* Dos::heap_alloc(int32_t size) {
    if (size < 0 || heap_used_ + size > heap_limit_) return nullptr;
    // A request for zero bytes still gets a block of its own, counted as 0 against the limit.
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (!block) return nullptr;
    heap_blocks_[block] = size;
    heap_used_ += size;
    return block;
}

void Dos::heap_free(void* block) {
    auto it = heap_blocks_.find(block);
    // A pointer that heap_alloc did not hand out, null included, is ignored.
    if (it == heap_blocks_.end()) return;
    heap_used_ -= it->second;
    std::free(block);
    heap_blocks_.erase(it);
}

int Dos::env_put(const char* assignment) {
    std::string text(assignment);
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return -1;
    environment_[text.substr(0, eq)] = text.substr(eq + 1);
    return 0;
}

std::string Dos::env(const std::string& name) const {
    auto it = environment_.find(name);
    return it == environment_.end() ? "" : it->second;
}

}  // namespace platform
