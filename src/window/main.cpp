/*
 * Hands the command line to `qv::run`, which never returns here.
 */
#include "window/run.h"

int main(int argc, char** argv) { qv::run(argc, argv); }
