// Maps kiv's own writable data at start-up, before the first instructions that need it.
#include <elf.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cstdint>

extern "C" const char __executable_start[];

namespace {

constexpr uintptr_t page = 4096;

#ifdef KIV_EARLY_ENTRY
// A system call without the C library, which is not set up yet.
__attribute__((no_stack_protector)) long madviseRaw(uintptr_t at, uintptr_t len, long how) {
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(long{SYS_madvise}), "D"(at), "S"(len), "d"(how)
               : "rcx", "r11", "memory");
  return r;
}
#else
long madviseRaw(uintptr_t at, uintptr_t len, long how) {
  return madvise(reinterpret_cast<void*>(at), len, static_cast<int>(how));
}
#endif

// A first write to a page costs a trap far dearer here than the work then done in it: the
// writable segment is mapped for writing in one call instead (the C library writes into the
// part it makes read-only later too). The code is left to its faults, which map the cached
// file around them many pages at a time: mapping all of it at once costs more than a small
// build's faults. The program headers lie in the first segment, behind the ELF header.
// So are the pages of the stack just below the caller's frame, which the start and the
// command line use before the work moves to a stack of its own.
__attribute__((no_stack_protector)) void mapSegments(uintptr_t frame) {
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(__executable_start);
  const auto* ph = reinterpret_cast<const Elf64_Phdr*>(__executable_start + eh->e_phoff);
  uintptr_t first = UINTPTR_MAX;
  for (int i = 0; i < eh->e_phnum; i++)
    if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < first) first = ph[i].p_vaddr & ~(page - 1);
  uintptr_t bias = reinterpret_cast<uintptr_t>(__executable_start) - first;
  for (int i = 0; i < eh->e_phnum; i++) {
    if (ph[i].p_type != PT_LOAD || !(ph[i].p_flags & PF_W)) continue;
    uintptr_t lo = (bias + ph[i].p_vaddr) & ~(page - 1);
    uintptr_t hi = (bias + ph[i].p_vaddr + ph[i].p_memsz + page - 1) & ~(page - 1);
    madviseRaw(lo, hi - lo, MADV_POPULATE_WRITE);
  }
  // Within what the system reserves for the stack at the start; a failure costs nothing.
  constexpr uintptr_t stackAhead = 32 << 10;
  uintptr_t top = frame & ~(page - 1);
  madviseRaw(top - stackAhead, stackAhead, MADV_POPULATE_WRITE);
}

}  // namespace

#ifdef KIV_EARLY_ENTRY
// The entry of the static link: the segments are mapped before the C library's own start,
// which is then entered with the stack and registers the system gave.
extern "C" __attribute__((used, no_stack_protector)) void kivMapEarly() {
  mapSegments(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
}
asm(R"(
  .text
  .globl kivEntry
  .type kivEntry, @function
kivEntry:
  mov %rdx, %r12
  call kivMapEarly
  mov %r12, %rdx
  jmp _start
  .size kivEntry, .-kivEntry
)");
#else
// Before the constructors, which already touch their pages.
namespace {
void mapImage(int, char**, char**) { mapSegments(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))); }
}  // namespace
__attribute__((section(".preinit_array"), used)) void (*const kivMapAtStart)(int, char**, char**) = mapImage;
#endif
