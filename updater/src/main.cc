// updater: applies an unpacked firmware upgrade package to the appliance. Started as root from
// the package directory (or from <volume>/upd@te); the exit status is the run's result code.
#include "sequence.h"

int main(int argc, char** argv) { return UPDTRunUpdate(argc, argv); }
