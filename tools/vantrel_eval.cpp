// vantrel-eval: how close a KRD set comes to the true positions of the animals.
#include <iostream>
#include <string>
#include <vector>

#include "Evaluation.h"

int main(int argc, char** argv) {
  return runEvalProgram(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
