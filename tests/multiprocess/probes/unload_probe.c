/* Loads the library at run time, uses it from C, and unloads it: the teardown at unload must
 * stop the library's threads and leave the process healthy. Exit status 0 on success. Also
 * proves that the public header compiles as C. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "CorvaneM.h"

typedef int (*WriteConfigFn)(const char*, const double);
typedef int (*ReadConfigFn)(const char*, double*);
typedef int (*LogFn)(int, const char*);
typedef int (*OpenFn)(const char*, const char*, const char*, int*);
typedef int (*ReadNameFn)(int, const char*, double*);
typedef int (*CloseFn)(int);
typedef void (*ErrorTextFn)(int, char*);

int main(int argc, char** argv) {
    int cycles = 3;
    if (argc < 2) {
        fprintf(stderr, "usage: unload_probe LIBRARY\n");
        return 2;
    }
    /* Several load/unload cycles: each must start from fresh singletons. */
    for (int i = 0; i < cycles; i++) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "dlopen: %s\n", dlerror());
            return 3;
        }
        WriteConfigFn write;
        ReadConfigFn read;
        LogFn log;
        OpenFn open;
        ReadNameFn readName;
        CloseFn close;
        ErrorTextFn errorText;
        /* The POSIX way to turn a symbol address into a function pointer. */
        *(void**)(&write) = dlsym(lib, "ZRN_WriteLibraryConfigS");
        *(void**)(&read) = dlsym(lib, "ZRN_ReadLibraryConfigS");
        *(void**)(&log) = dlsym(lib, "ZRN_Log");
        *(void**)(&open) = dlsym(lib, "ZRN_OpenS");
        *(void**)(&readName) = dlsym(lib, "ZRN_eReadName");
        *(void**)(&close) = dlsym(lib, "ZRN_Close");
        *(void**)(&errorText) = dlsym(lib, "ZRN_ErrorToString");
        if (!write || !read || !log || !open || !readName || !close || !errorText) return 4;
        double level = 0;
        if (read(ZRN_DEBUG_LOG_LEVEL, &level) != 0 || level != ZRN_INFO) return 5;
        /* Start the log writer thread, so that the unload has a thread to stop. */
        if (write(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS) != 0) return 6;
        if (write(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE) != 0) return 7;
        log(ZRN_ERROR, "unload probe");
        /* A device, its register table and an error text: what a program typically touches. */
        int handle = 0;
        double value = 0;
        char text[ZRN_ERROR_STRING_SIZE];
        if (open("ANY", "ANY", ZRN_DEMO_MODE, &handle) != 0) return 9;
        if (readName(handle, "AIN0", &value) != 0) return 10;
        if (close(handle) != 0) return 11;
        errorText(ZRNE_INVALID_HANDLE, text);
        if (strlen(text) == 0) return 12;
        if (dlclose(lib) != 0) return 8;
    }
    return 0;
}
