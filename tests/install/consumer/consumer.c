/* A program outside the tree that uses the installed library: it sets a settings key, reads it
 * back, and checks that a refused call records its error code. Prints the value it read.
 * usage: consumer FILE KEY VALUE */
#include <oblib.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s FILE KEY VALUE\n", argv[0]);
        return 2;
    }
    if (OBLIBFileSetKeyValue(argv[1], argv[2], argv[3], NULL) < 0) {
        fprintf(stderr, "set failed: orboerr=0x%04X\n", OBLIBLastErrorGet());
        return 1;
    }
    char value[256];
    int n = OBLIBFileGetKeyValue(argv[1], argv[2], value, (int)sizeof value, 0);
    if (n <= 0 || strcmp(value, argv[3]) != 0) {
        fprintf(stderr, "get returned %d: orboerr=0x%04X\n", n, OBLIBLastErrorGet());
        return 1;
    }
    if (OBLIBFileGetKeyValue(NULL, argv[2], value, (int)sizeof value, 0) != -1 ||
        OBLIBLastErrorGet() != ERR_BAD_PARAMETERS) {
        fprintf(stderr, "a null file was not refused with 0x%04X\n", ERR_BAD_PARAMETERS);
        return 1;
    }
    printf("%s\n", value);
    return 0;
}
