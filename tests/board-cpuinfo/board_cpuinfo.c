/* Test bed for ARM builds run under user-mode emulation: qemu-arm shows the
 * guest the build machine's /proc/cpuinfo (an x86 one), where Ne10's
 * ne10_init finds no ARM NEON and fails. Preloaded into emulated tests, this
 * library answers an fopen of /proc/cpuinfo with what a Cortex-A7 board
 * shows; every other fopen goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kBoardCpuinfo[] =
    "processor\t: 0\n"
    "model name\t: ARMv7 Processor rev 5 (v7l)\n"
    "BogoMIPS\t: 48.00\n"
    "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 7\n"
    "CPU variant\t: 0x0\n"
    "CPU part\t: 0xc07\n"
    "CPU revision\t: 5\n"
    "\n"
    "Hardware\t: Generic DT based system\n"
    "Revision\t: 0000\n"
    "Serial\t\t: 0000000000000000\n";

/* The build machine's own programs that a test starts (python, sox) must
 * not be handed this armhf library. */
__attribute__((constructor)) static void forget_preload(void) { unsetenv("LD_PRELOAD"); }

FILE* fopen(const char* path, const char* mode) {
  if (path != NULL && strcmp(path, "/proc/cpuinfo") == 0) {
    return fmemopen((void*)kBoardCpuinfo, sizeof kBoardCpuinfo - 1, "r");
  }
  FILE* (*next)(const char*, const char*);
  *(void**)&next = dlsym(RTLD_NEXT, "fopen"); /* the POSIX way to take a function from dlsym */
  return next(path, mode);
}
