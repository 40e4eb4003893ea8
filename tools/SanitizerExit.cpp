// Sanitizer builds of the tools leave with an exit code of their own, so a
// script can tell a sanitizer report (86) from an error the tool handled (1)
// or a usage error (2). Options given in the environment still win.
extern "C" {
const char* __asan_default_options();
const char* __ubsan_default_options();
const char* __lsan_default_options();

const char* __asan_default_options() { return "exitcode=86"; }
const char* __ubsan_default_options() { return "exitcode=86:print_stacktrace=1"; }
const char* __lsan_default_options() { return "exitcode=86"; }
}
