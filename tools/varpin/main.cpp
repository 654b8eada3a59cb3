/*
 * Runs the whole tool as one body inside a frame::Run built from the command line.
 */
#include "tools/varpin/varpin.hpp"

int main(int argc, char** argv) {
  frame::Run run("varpin", argc, argv);
  run.execute([&] { varpin::runVarpin(run); });
}
