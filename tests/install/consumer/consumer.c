/* Reads the library version through the installed header and library. */
#include <stdio.h>

#include <CorvaneM.h>

int main(void) {
    double version = 0;
    int code = ZRN_ReadLibraryConfigS(ZRN_LIBRARY_VERSION, &version);
    printf("ZRN %.4f\n", version);
    return code == 0 && version > 1.0 ? 0 : 1;
}
