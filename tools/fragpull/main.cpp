/*
 * Runs fragpull's body inside a frame::Run built from the command line.
 */
#include "tools/fragpull/fragpull.hpp"

int main(int argc, char** argv) {
  frame::Run run("fragpull", argc, argv);
  run.execute([&] { fragpull::runFragpull(run); });
}
