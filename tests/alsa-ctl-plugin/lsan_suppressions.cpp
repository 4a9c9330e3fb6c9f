// alsa-lib leaks the control list it allocated when loading a mixer fails,
// which the test card does on purpose: not our leak to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libasound.so\n"; }
// Quietly: death tests compare the last lines of standard error exactly.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
