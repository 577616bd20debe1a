// The options of the sanitizers in a checked build (cmake/sanitizers.cmake). The runtimes
// call these before main; a variable such as LSAN_OPTIONS still overrides them.
extern "C" {

__attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "suppressions=" QORN_LEAK_SUPPRESSIONS;
}

__attribute__((visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}

} // extern "C"
