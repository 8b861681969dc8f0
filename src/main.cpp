#include "ui/EntryRoutine.h"

int main(int argc, char** argv)
{
    return runPrintServer(argc, argv);
}
