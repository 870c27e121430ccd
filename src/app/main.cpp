// The program kx7: the program's run with its own pieces above the application library.
#include "app/program/bindings.h"
#include "app/program_run.h"
#include "app/run_function.h"

int main(int argc, char** argv)
{
    return program_main(argc, argv, {program::install_upper_ports, program::remove_upper_ports, phone_main});
}
