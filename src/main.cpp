#include "lib.hpp"

int main(int argc, char** argv) { return velantor::run(argc, argv); }
