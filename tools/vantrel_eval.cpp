// vantrel-eval: how close a KRD set comes to the true positions of the animals.
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "Evaluation.h"

int main(int argc, char** argv) {
  // The image library's own log lines (a model image it cannot decode) would bury the one
  // sentence that says what is wrong.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  return runEvalProgram(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
