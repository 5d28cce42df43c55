// The TIFF, PNG and FITS libraries, loaded on first use.
//
// Linked as usual, libtiff, libpng and CFITSIO bring about forty shared
// libraries into every start of destreak-cli (CFITSIO alone pulls in curl,
// GnuTLS and Kerberos for its network drivers): most of the start-up of a
// run on a BMP file, which needs none of them. Instead, every function the
// three export gets a stub here with the function's own name: the stub
// jumps through a slot that first points at a resolver, which loads the
// library, looks the function up and stores it in the slot, so later calls
// cost one indirect jump. The stubs never touch the arguments (they jump,
// not call), so any signature, variadic ones included, passes through.
//
// The list of names comes from the libraries' own dynamic symbol tables at
// configure time (library_stubs.inc); x86-64 System V only, elsewhere the
// build links the libraries as usual.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/errors.h"

#define DESTREAK_LIBRARY(index, soname)

// The stub jumps through its slot; the slot starts at the stub's second
// entry, which hands the slot's address to the common resolver in r11
// (free on entry to a function: neither an argument nor kept for the caller).
#define DESTREAK_STUB(library, name)                                 \
  asm(".pushsection .text\n"                                         \
      ".globl " #name "\n"                                           \
      ".type " #name ", @function\n"                                 \
      ".p2align 3\n" #name ":\n"                                     \
      "\tjmp *destreak_slot_" #name "(%rip)\n"                       \
      "destreak_first_" #name ":\n"                                  \
      "\tleaq destreak_slot_" #name "(%rip), %r11\n"                 \
      "\tjmp destreak_resolve_stub\n"                                \
      ".size " #name ", .-" #name "\n"                               \
      ".popsection\n"                                                \
      ".pushsection .data\n"                                         \
      ".p2align 3\n"                                                 \
      ".globl destreak_slot_" #name "\n"                             \
      ".hidden destreak_slot_" #name "\n"                            \
      "destreak_slot_" #name ":\n"                                   \
      "\t.quad destreak_first_" #name "\n"                           \
      ".popsection\n");
#include "library_stubs.inc"
#undef DESTREAK_STUB

// The common resolver keeps every register that can carry an argument
// (rax carries a variadic call's count of vector registers), calls
// destreakResolveStub with the slot and jumps to what it returns. Seven
// pushes on the 8 that the call left keep the stack 16-byte aligned.
asm(R"(
.pushsection .text
.p2align 4
destreak_resolve_stub:
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  subq $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movq %r11, %rdi
  call destreakResolveStub
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $128, %rsp
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  jmp *%r11
.popsection
)");

#define DESTREAK_STUB(library, name) extern "C" void* destreak_slot_##name;
#include "library_stubs.inc"
#undef DESTREAK_STUB
#undef DESTREAK_LIBRARY

namespace {

struct Stub {
  void** slot;
  int library;
  const char* name;
};

#define DESTREAK_LIBRARY(index, soname) soname,
#define DESTREAK_STUB(library, name)
constexpr const char* kLibraries[] = {
#include "library_stubs.inc"
};
#undef DESTREAK_STUB
#undef DESTREAK_LIBRARY

#define DESTREAK_LIBRARY(index, soname)
#define DESTREAK_STUB(library, name) {&destreak_slot_##name, library, #name},
const Stub kStubs[] = {
#include "library_stubs.inc"
};
#undef DESTREAK_STUB
#undef DESTREAK_LIBRARY

constexpr int kLibraryCount = static_cast<int>(sizeof kLibraries / sizeof kLibraries[0]);

// Loading cannot be undone or reported to the caller (the stub has no way
// to throw through the library's callers): a library that the package
// manager should have installed and is missing ends the run, as the
// dynamic loader would have at start-up.
[[noreturn]] void libraryMissing(const char* soname, const char* why) {
  const std::string text = destreak::formatMessage(destreak::Msg::LibraryMissing, {soname, why ? why : ""},
                                                   destreak::Lang::English);
  std::fprintf(stderr, "destreak-cli: %s\n", text.c_str());
  std::_Exit(127);
}

}  // namespace

extern "C" [[gnu::visibility("hidden"), gnu::used]] void* destreakResolveStub(void** slot) {
  static std::mutex lock;
  static void* handles[kLibraryCount] = {};
  const std::lock_guard<std::mutex> held(lock);
  for (const Stub& stub : kStubs) {
    if (stub.slot != slot) continue;
    void*& handle = handles[stub.library];
    if (handle == nullptr) handle = dlopen(kLibraries[stub.library], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) libraryMissing(kLibraries[stub.library], dlerror());
    void* function = dlsym(handle, stub.name);
    if (function == nullptr) libraryMissing(kLibraries[stub.library], dlerror());
    __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    return function;
  }
  libraryMissing("?", "no such stub");
}
