/*
 * Entry point: passes the command line to runApplication and returns its exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return quorlin::runApplication(argc, argv); }
