// The one non-local exit: a saved execution context that abort_run returns to.
//
// On Win32 a small setjmp/longjmp of our own (resume_i386.S) also saves the head of the
// SEH chain (fs:[0]) and, before jumping, lets RtlUnwind unwind every SEH frame
// registered since the context was saved, so that leaving USER32's dispatch frames
// keeps the chain sound. C++ exceptions and __builtin_longjmp cannot do that. The host
// build uses the C library's setjmp.
#pragma once
#include <stdint.h>

#ifdef _WIN32
struct ResumePoint {
    uint32_t ebx, esi, edi, ebp, esp, eip, seh_head;
};
extern "C" int resume_arm(ResumePoint* point) __attribute__((returns_twice));
extern "C" [[noreturn]] void resume_jump(ResumePoint* point, int code);
// Returns 0 when armed, the code passed to resume_jump when resumed.
#define RESUME_ARM(point) resume_arm(point)
#else
#include <setjmp.h>
struct ResumePoint {
    jmp_buf context;
};
#define RESUME_ARM(point) setjmp((point)->context)
[[noreturn]] inline void resume_jump(ResumePoint* point, int code) {
    longjmp(point->context, code);
}
#endif
