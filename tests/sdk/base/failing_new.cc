// Test support: a replacement of every form of the global operator new and delete on top of
// malloc and free, which fails on demand. Under AddressSanitizer malloc and free are still the
// sanitizer's, so its checks stay in force.
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// While this is false, every allocation goes ahead whatever g_left holds.
std::atomic<bool> g_armed{false};
// This is decremented once per allocation while armed and keeps going below zero after the budget
// is spent.
std::atomic<long> g_left{0};

// fetch_sub returns the value before the decrement. With n = 2 the first call sees 2 and the
// second sees 1, and both succeed. The third sees 0 and every later call sees a negative count, so
// those fail. Relaxed ordering suffices because only the counter's value matters.
bool MayAllocate() {
    if (!g_armed.load(std::memory_order_relaxed)) return true;
    return g_left.fetch_sub(1, std::memory_order_relaxed) > 0;
}

void* Allocate(std::size_t size) noexcept {
    if (!MayAllocate()) return nullptr;
    // A zero size becomes 1 byte. Otherwise malloc(0) could return null, and the throwing forms
    // would report that as out of memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) noexcept {
    if (!MayAllocate()) return nullptr;
    void* p = nullptr;
    // posix_memalign rejects alignments below sizeof(void*), so smaller requests are raised to it.
    // For example, an alignment of 4 on a 64-bit build becomes 8.
    const std::size_t a = static_cast<std::size_t>(align) < sizeof(void*)
                              ? sizeof(void*)
                              : static_cast<std::size_t>(align);
    // Any nonzero result from posix_memalign becomes null, which OrThrow turns into std::bad_alloc
    // for the throwing forms.
    return posix_memalign(&p, a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

void* OrThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace orbo::test {

// The count is stored before arming, so an allocation that sees g_armed set never reads an older
// budget.
void FailAllocationsAfter(long n) {
    g_left.store(n);
    g_armed.store(true);
}

void StopFailingAllocations() {
    g_armed.store(false);
}

}  // namespace orbo::test

void* operator new(std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new[](std::size_t size) {
    return OrThrow(Allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return OrThrow(AllocateAligned(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return OrThrow(AllocateAligned(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, align);
}

// Memory from malloc and from posix_memalign is released by free alike. Because of that, every
// delete form ignores its size and alignment arguments.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
