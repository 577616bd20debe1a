// The options of the sanitizers in a checked build (cmake/sanitizers.cmake). The runtimes
// call these before main; a variable such as LSAN_OPTIONS still overrides them.
#include <cstring>
#include <dlfcn.h>
#include <link.h>

extern "C" {

__attribute__((visibility("default"))) const char* __asan_default_options()
{
    // Tracking dynamic TLS by intercepting __tls_get_addr records bogus ranges for the GL
    // driver's TLS on this C library, which the leak check then faults on; our own
    // thread-local data is static TLS, scanned either way.
    return "intercept_tls_get_addr=0";
}

__attribute__((visibility("default"))) const char* __lsan_default_options()
{
    // The count of the third-party leaks that the file suppresses is no finding: printed, it
    // would stand on the standard error of every program whose error output a test reads.
    return "suppressions=" QORN_LEAK_SUPPRESSIONS ":print_suppressions=0";
}

__attribute__((visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}

// The GL driver stays loaded until the process ends. The video subsystem unloads it when it
// quits, and with it the driver's own references to what it allocated, which LeakSanitizer
// then reports as leaks that no stack can trace.
__attribute__((visibility("default"))) int dlclose(void* handle)
{
    static const auto next = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* library = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library != nullptr && library->l_name != nullptr &&
        std::strstr(library->l_name, "/dri/") != nullptr)
        return 0;
    return next(handle);
}

} // extern "C"
