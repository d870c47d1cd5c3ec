// The C++ run-time's error paths, trimmed for the launcher alone (the tests
// and lorntool keep the run-time's own).
//
// The launcher catches no C++ exception: a failed allocation or a string
// length error in it ends the program like any uncaught exception, through
// std::terminate and abort. The run-time's helpers for those errors first
// build its exception objects, which bring the run-time's exception classes
// and the older string class they carry; its default terminate handler then
// demangles the exception's type name for a standard error stream that a
// windowed program does not have. Together about 100 KB of the program. The
// definitions below take their place: the same end, by the same road, without
// the payload. The set is every helper the run-time keeps in the one object
// they come from: one left out would bring that object back and fail the link
// with duplicate definitions, never silently.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

// Installed as the terminate handler at start-up by the run-time.
void __verbose_terminate_handler() {
    abort();
}

}  // namespace __gnu_cxx

namespace std {

void __throw_bad_exception() {
    terminate();
}
void __throw_bad_alloc() {
    terminate();
}
void __throw_bad_array_new_length() {
    terminate();
}
void __throw_bad_cast() {
    terminate();
}
void __throw_bad_typeid() {
    terminate();
}
void __throw_logic_error(const char*) {
    terminate();
}
void __throw_domain_error(const char*) {
    terminate();
}
void __throw_invalid_argument(const char*) {
    terminate();
}
void __throw_length_error(const char*) {
    terminate();
}
void __throw_out_of_range(const char*) {
    terminate();
}
void __throw_out_of_range_fmt(const char*, ...) {
    terminate();
}
void __throw_runtime_error(const char*) {
    terminate();
}
void __throw_range_error(const char*) {
    terminate();
}
void __throw_overflow_error(const char*) {
    terminate();
}
void __throw_underflow_error(const char*) {
    terminate();
}

}  // namespace std
