// The main() of a test registered with add_unit_test(... APPLICATION <kind>).
#include "TestApplication.h"

int main(int argc, char** argv)
{
    return runTests(argc, argv, TestApplication::PRINTSERVER_TEST_APPLICATION);
}
