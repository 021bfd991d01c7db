// The window application.
#include "lib/run.hpp"

int main(int argc, char** argv) { return morvane::run(argc, argv); }
