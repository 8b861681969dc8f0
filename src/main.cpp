#include "ui/EntryRoutine.h"

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Everything the program makes is this user's only: tickets hold customers' names,
    // addresses and barcodes that let their holder in, the log booking references. One mask
    // covers every file made anywhere in the process (SQLite's -wal and -shm files, Qt's and
    // libcups' temporary files, lock files), which a mode passed at each creation would miss.
    ::umask(077);
    return runPrintServer(argc, argv);
}
