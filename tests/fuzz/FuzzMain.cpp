// One libFuzzer program per entry of FuzzEntries.h; FUZZ_ENTRY names it.
#include "FuzzEntries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUpFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FUZZ_ENTRY(QByteArrayView(data, static_cast<qsizetype>(size)));
    return 0;
}
