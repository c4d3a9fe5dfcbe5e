#include <cstring>
#include <iostream>
#include <string>

#include "ArenaGenerator.h"

namespace {

const char* const kUsage =
    "Usage: vantrel-demo [--out DIR] [--size WIDTHxHEIGHT] [--ants N] [--frames N] [--seed N]\n"
    "       vantrel-demo --scene NAME [--out DIR] [--frames N] [--seed N]\n"
    "Writes a demo video with its background, mask, model images and true ant positions into\n"
    "DIR (default: demo). The other options make larger arenas for throughput measurements\n"
    "(default: 640x480, 20 ants, 300 frames).\n"
    "--scene makes one of the arenas of the accuracy table instead, with sensor noise, JPEG\n"
    "compression and flicker:\n"
    "  separated8   8 dark ants of two sizes on lanes that keep apart\n"
    "  blackstart   4 dark ants, the first 10 frames black\n"
    "  kinds3       24 ants of three sizes and colours, 12 crossings and 4 meetings\n"
    "  crossings20  20 dark ants, 24 crossings and 5 meetings\n"
    "  dish60       60 dark ants of three sizes in a dish, clustering at 3 food spots\n"
    "--seed draws another arena of the same kind: other routes, textures and noise.\n";

bool parsePositive(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || parsed <= 0 || parsed > 100000) return false;
  *value = static_cast<int>(parsed);
  return *end == '\0' || *end == 'x';
}

}  // namespace

// Writes the demo folder: a video of ants of two kinds in a round arena, the empty arena, the
// model images, the mask and the true positions of every ant in every frame.
int main(int argc, char** argv) {
  std::string out = "demo";
  ArenaSettings settings = demoSettings();
  std::string scene;
  bool sized = false, framesGiven = false;
  int seed = 0;  // 0: the arena's own
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--scene") == 0 && hasValue) {
      scene = argv[++i];
    } else if (std::strcmp(argv[i], "--out") == 0 && hasValue) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && hasValue) {
      const char* size = argv[++i];
      sized = true;
      const char* x = std::strchr(size, 'x');
      if (!x || !parsePositive(size, &settings.width) || !parsePositive(x + 1, &settings.height)) {
        std::cerr << "vantrel-demo: --size needs WIDTHxHEIGHT, for example 1280x720\n";
        return 1;
      }
    } else if (std::strcmp(argv[i], "--ants") == 0 && hasValue) {
      sized = true;
      if (!parsePositive(argv[++i], &settings.antCount)) {
        std::cerr << "vantrel-demo: --ants needs a positive number\n";
        return 1;
      }
    } else if (std::strcmp(argv[i], "--frames") == 0 && hasValue) {
      framesGiven = true;
      if (!parsePositive(argv[++i], &settings.frameCount)) {
        std::cerr << "vantrel-demo: --frames needs a positive number\n";
        return 1;
      }
    } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
      if (!parsePositive(argv[++i], &seed)) {
        std::cerr << "vantrel-demo: --seed needs a positive number\n";
        return 1;
      }
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "vantrel-demo: unknown argument \"" << argv[i] << "\"\n" << kUsage;
      return 1;
    }
  }

  if (!scene.empty()) {
    // A scene's routes are planned for its own arena; only the video may be cut shorter or
    // made longer (the ants then stand at the end of their routes).
    const int frames = settings.frameCount;
    if (sized) {
      std::cerr << "vantrel-demo: --scene sets the arena; --size and --ants cannot change it\n";
      return 1;
    }
    // The seed draws the routes too, so it goes in before they are planned.
    if (!sceneSettings(scene, &settings, seed > 0 ? static_cast<unsigned>(seed) : 11u)) {
      std::cerr << "vantrel-demo: there is no scene \"" << scene << "\"\n" << kUsage;
      return 1;
    }
    if (framesGiven) settings.frameCount = frames;
  }

  if (seed > 0) settings.seed = static_cast<unsigned>(seed);

  std::string error;
  std::vector<std::string> written;
  try {
    const ArenaGenerator arena(settings);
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
