#include <cstring>
#include <iostream>
#include <string>

#include "ArenaGenerator.h"

// Writes the demo folder: a video of 20 ants of two kinds in a round arena, the empty arena,
// the model images, the mask and the true positions of every ant in every frame.
int main(int argc, char** argv) {
  std::string out = "demo";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "Usage: vantrel-demo [--out DIR]\n"
                   "Writes a demo video with its background, mask, model images and true ant\n"
                   "positions into DIR (default: demo).\n";
      return 0;
    } else {
      std::cerr << "vantrel-demo: unknown argument \"" << argv[i]
                << "\"; usage: vantrel-demo [--out DIR]\n";
      return 1;
    }
  }

  std::string error;
  std::vector<std::string> written;
  try {
    const ArenaGenerator arena(demoSettings());
    if (!arena.writeFolder(out, &error, &written)) {
      std::cerr << "vantrel-demo: " << error << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "vantrel-demo: the demo could not be made: " << e.what() << '\n';
    return 1;
  }
  for (const std::string& path : written) std::cout << "wrote " << path << '\n';
  return 0;
}
