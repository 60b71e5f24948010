/*
 * Hands the command line to setupMain and returns its result as exit code.
 */
#include "platform/env.h"
#include "setup/startup.h"

int main(int argc, char** argv) { return setup::setupMain(platform::Arguments(argc, argv)); }
