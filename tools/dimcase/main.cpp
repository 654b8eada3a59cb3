/*
 * Hands the command line to frame::Run and executes runDimcase() inside it.
 */
#include "tools/dimcase/dimcase.hpp"

int main(int argc, char** argv) {
  frame::Run run("dimcase", argc, argv);
  run.execute([&] { dimcase::runDimcase(run); });
}
