// Linked into each sanitizer build: a report ends the process with an exit
// code of its own, never one the tool gives (0 to 3), also where the leak
// check cannot run at all (under a tracer, without /proc).
#define LORNTOOL_TEXT(x) #x
#define LORNTOOL_OPTIONS(code) "exitcode=" LORNTOOL_TEXT(code)

extern "C" const char* __asan_default_options() {
    return LORNTOOL_OPTIONS(LORNTOOL_SANITIZER_EXIT);
}

extern "C" const char* __ubsan_default_options() {
    return LORNTOOL_OPTIONS(LORNTOOL_SANITIZER_EXIT) ":print_stacktrace=1";
}

extern "C" const char* __lsan_default_options() {
    return LORNTOOL_OPTIONS(LORNTOOL_SANITIZER_EXIT);
}
