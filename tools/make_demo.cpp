/*
 * Turns a command line into the settings of one synthetic arena and has ArenaGenerator write that
 * arena's files into a folder. One ArenaSettings starts from demoSettings(), and the option loop
 * in main overwrites single fields of it. What depends on several options, such as the kinds,
 * their scaling, the lanes and a named scene, is worked out after the loop, so options can come in
 * any order. Those later steps have an order of their own: kinds before scaling, scaling before
 * lanes, and the seed last. A wrong argument ends the run with status 2 before anything is
 * generated, and a failure to make or write the arena ends it with 1.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "ArenaGenerator.h"

namespace {

// Goes to stdout for --help, and to stderr after an unknown argument or scene name. The ranges and
// defaults quoted here are plain text: the checks in main hold the same numbers again, so a
// changed limit has to be changed in both places.
const char* const kUsage =
    "Usage: vantrel-demo [--out DIR] [--size WIDTHxHEIGHT] [--ants N] [--frames N] [--seed N]\n"
    "                    [--kinds default|dark|colour|size|brightness|marks|pale|fish]\n"
    "                    [--kind-count N] [--size-step F] [--length PX] [--speed PX]\n"
    "                    [--pauses | --apart] [--dish | --no-dish] [--floor light|dark] [--noise SIGMA]\n"
    "                    [--jpeg QUALITY] [--flicker F] [--drift F] [--blank N] [--contrast F]\n"
    "                    [--faintest LEVELS] [--codec mjpg|ffv1|xvid|h264]\n"
    "       vantrel-demo --scene NAME [--out DIR] [--frames N] [--seed N]\n"
    "Writes a demo video with its background, mask, model images and true ant positions into\n"
    "DIR (default: demo). The other options make larger arenas for throughput measurements\n"
    "(default: 640x480, 20 ants, 300 frames).\n"
    "The ants walk at random; these options change the arena they walk in:\n"
    "  --kinds K      default: blue and orange; dark: black, brown and chestnut, told apart\n"
    "                 mainly by size; colour: blue, green and orange; kinds that differ in one\n"
    "                 respect only: size (one colour), brightness (black, brown, yellow; one\n"
    "                 shape), marks (one body with a paint dot on abdomen or thorax); pale:\n"
    "                 cream, ivory and straw of three sizes, for --floor dark; fish: bodies\n"
    "                 with a tail that bends as they swim\n"
    "  --kind-count N how many kinds of the set: 1 to 3 (marks: 4, fish: 2; default: all)\n"
    "  --size-step F  size kinds: each shorter than the one before by the share F, 0.05 to 0.6\n"
    "                 (default: 0.2)\n"
    "  --length PX    scale the kinds so that the longest body is PX pixels, 6 to 200\n"
    "  --speed PX     mean walking speed in pixels per frame, 0 to 50 (default: 1.5)\n"
    "  --pauses       animals stop for 1 to 3 s now and then, and sprint off for 0.5 to 1.5 s\n"
    "  --apart        animals walk circles on lanes that never meet (kinds alternate)\n"
    "                 at up to 4 times their speed (at most 8 px per frame)\n"
    "  --dish         a round dish with a mask (the default); --no-dish: the whole frame\n"
    "  --floor F      light (grey 200, the default) or dark (grey 50, for pale animals)\n"
    "  --drift F      slow lighting drift: brightness swings by up to 1 +- F, 0 <= F < 1\n"
    "  --blank N      N frames at random are all black or all white (a camera glitch)\n"
    "  --faintest L   contrast such that the faintest kind stands L grey levels from the floor,\n"
    "                 1 to 255 (instead of --contrast)\n"
    "  --noise SIGMA  gaussian sensor noise in grey levels, 0 to 100 (default: 0)\n"
    "  --jpeg Q       JPEG-compress every frame at quality 1 to 100 first (default: off)\n"
    "  --flicker F    scale each frame's brightness by up to 1 +- F, 0 <= F < 1 (default: 0)\n"
    "  --contrast F   pale ants: keep the share F of their colours' distance from the floor,\n"
    "                 0 < F <= 1 (default: 1)\n"
    "  --codec C      video.avi codec: mjpg (default), ffv1 (lossless), xvid (MPEG-4) or h264\n"
    "                 (at the encoder's own quality; --jpeg lowers the picture's)\n"
    "--scene makes one of the arenas of the accuracy table instead, with sensor noise, JPEG\n"
    "compression and flicker:\n"
    "  separated8   8 dark ants of two sizes on lanes that keep apart\n"
    "  blackstart   4 dark ants, the first 10 frames black\n"
    "  kinds3       24 ants of three sizes and colours, 12 crossings and 4 meetings\n"
    "  crossings20  20 dark ants, 24 crossings and 5 meetings\n"
    "  dish60       60 dark ants of three sizes in a dish, clustering at 3 food spots\n"
    "--seed draws another arena of the same kind: other routes, textures and noise.\n"
    "Exit status: 0 on success, 1 when the arena cannot be written, 2 for a wrong argument.\n";

// Reads a whole number from 1 to 100000 and accepts either the end of the text or an 'x' straight
// after the digits. The 'x' lets --size read its width in place: for "1280x720" the parse stops at
// the 'x' with 1280. *value may already be overwritten when the result is false, so callers must
// not go on with it.
bool parsePositive(const char* text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  // strtol returns the largest or smallest long on overflow, so a number far too long also falls
  // outside the range here, and the cast to int below cannot lose digits.
  if (end == text || parsed <= 0 || parsed > 100000) return false;
  *value = static_cast<int>(parsed);
  return *end == '\0' || *end == 'x';
}

// A whole decimal number in [lo, hi] (or [lo, hi) when openTop, (lo, hi] when openBottom).
bool parseNumber(const char* text, double lo, double hi, double* value, bool openBottom = false,
                 bool openTop = false) {
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  // strtod also accepts "nan" and "inf". A NaN would pass both range checks below, because every
  // comparison with it is false, so it has to be stopped here.
  if (end == text || *end != '\0' || !std::isfinite(parsed)) return false;
  // An open end refuses the bound itself: --contrast has an open bottom, so 0 fails and 1 passes,
  // while --drift has an open top, so 0 passes and 1 fails.
  if (openBottom ? parsed <= lo : parsed < lo) return false;
  if (openTop ? parsed >= hi : parsed > hi) return false;
  *value = parsed;
  return true;
}

// The kinds of set `name`, at most `count` of them; false for an unknown set.
bool kindsOf(const std::string& name, int count, double sizeStep, std::vector<AntKind>* kinds) {
  // The default and colour sets take no count, which is why main refuses --kind-count for them.
  // Only the size set uses sizeStep.
  if (name == "default")
    *kinds = defaultKinds();
  else if (name == "dark")
    *kinds = darkKinds(count);
  else if (name == "colour")
    *kinds = colourKinds();
  else if (name == "size")
    *kinds = sizeKinds(count, sizeStep);
  else if (name == "brightness")
    *kinds = brightnessKinds(count);
  else if (name == "marks")
    *kinds = markKinds(count);
  else if (name == "pale")
    *kinds = paleKinds(count);
  else if (name == "fish")
    *kinds = fishKinds(count);
  else
    return false;
  return true;
}

// Returns the exit status for a wrong argument, so that main can print the sentence and leave in
// one return statement.
int usageError(const std::string& message) {
  std::cerr << "vantrel-demo: " << message << '\n';
  return 2;
}

}  // namespace

// Writes the demo folder: a video of walking ants (by default of two kinds in a round arena), the
// empty arena, the model images, the mask and the true positions of every ant in every frame.
int main(int argc, char** argv) {
  std::string out = "demo";
  ArenaSettings settings = demoSettings();
  std::string scene;
  // sized and framesGiven record that an option was present, which the values alone cannot show:
  // --size may repeat the size the settings already have, and --scene must still refuse it.
  bool sized = false, framesGiven = false;
  std::string walkerOption;  // the first option that shapes the random walkers' arena
  // The zeros here and below can stand for "not given" because the parsers refuse 0 for these
  // options: the smallest accepted values are 1, 1, 0.05 and 6.
  int seed = 0;              // 0: the arena's own
  std::string kindSet = "default";
  int kindCount = 0;    // 0: every kind of the set
  double sizeStep = 0;  // 0: the set's own
  double longest = 0;   // 0: the kinds' own lengths
  bool apart = false;   // the animals walk circles on lanes that never meet
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes effect when the loop reaches it, so a wrong option earlier on the command line is
    // reported instead of the help.
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Only noted here: the lanes depend on the size, number and kinds of the animals, which later
    // options may still change.
    if (option == "--apart") {
      apart = true;
      if (walkerOption.empty()) walkerOption = option;
      continue;
    }
    if (option == "--pauses") {
      settings.pausesAndBursts = true;
      if (walkerOption.empty()) walkerOption = option;
      continue;
    }
    if (option == "--dish" || option == "--no-dish") {
      settings.circularMask = option == "--dish";
      if (walkerOption.empty()) walkerOption = option;
      continue;
    }
    // Options that take a value. The name is looked up before the value is fetched, so a misspelt
    // last option is called unknown instead of being told that it needs a value. A new option
    // needs an entry here and a branch below; with the entry alone its value would be swallowed
    // without effect.
    static const char* const kWithValue[] = {
        "--scene",   "--out",      "--size",  "--ants",       "--frames",
        "--seed",    "--kinds",    "--speed", "--noise",      "--jpeg",
        "--flicker", "--contrast", "--codec", "--kind-count", "--size-step",
        "--length",  "--floor",    "--drift", "--blank",      "--faintest"};
    if (std::find(std::begin(kWithValue), std::end(kWithValue), option) == std::end(kWithValue)) {
      std::cerr << "vantrel-demo: unknown argument \"" << option << "\"\n" << kUsage;
      return 2;
    }
    if (i + 1 >= argc) return usageError(option + " needs a value; see --help");
    // The next argument is taken as the value even if it starts with a dash, so "--speed -1"
    // reaches the range check and gets the sentence about speeds.
    const char* value = argv[++i];
    // --size and --ants are left out because the sized flag covers them with a message of its own;
    // the other four may be combined with --scene.
    const bool forWalkers = option != "--scene" && option != "--out" && option != "--size" &&
                            option != "--ants" && option != "--frames" && option != "--seed";
    if (forWalkers && walkerOption.empty()) walkerOption = option;

    if (option == "--scene") {
      scene = value;
    } else if (option == "--out") {
      out = value;
    } else if (option == "--size") {
      sized = true;
      const char* x = std::strchr(value, 'x');
      // For "1280x720" the first call reads 1280 and stops at the 'x', and the second reads 720
      // from the character after it. The test for x comes first because x + 1 must not be formed
      // from a null pointer.
      if (!x || !parsePositive(value, &settings.width) || !parsePositive(x + 1, &settings.height))
        return usageError("--size needs WIDTHxHEIGHT, for example 1280x720");
    } else if (option == "--ants") {
      sized = true;
      if (!parsePositive(value, &settings.antCount))
        return usageError("--ants needs a positive number");
    } else if (option == "--frames") {
      framesGiven = true;
      if (!parsePositive(value, &settings.frameCount))
        return usageError("--frames needs a positive number");
    } else if (option == "--seed") {
      if (!parsePositive(value, &seed)) return usageError("--seed needs a positive number");
    } else if (option == "--kinds") {
      kindSet = value;
      // Checks the name at once and fills in the whole set, 4 being the highest count that
      // --kind-count allows. If a count or size step is given, the set is built again after the
      // loop.
      if (!kindsOf(kindSet, 4, 0.2, &settings.kinds))
        return usageError(
            "--kinds is default, dark, colour, size, brightness, marks, pale or fish, not \"" +
            kindSet + "\"");
    } else if (option == "--kind-count") {
      // The strchr test turns away "3x", which parsePositive lets through for the sake of --size.
      if (!parsePositive(value, &kindCount) || std::strchr(value, 'x') || kindCount > 4)
        return usageError("--kind-count needs a number of kinds from 1 to 4");
    } else if (option == "--size-step") {
      if (!parseNumber(value, 0.05, 0.6, &sizeStep))
        return usageError("--size-step needs a share from 0.05 to 0.6, for example 0.25");
    } else if (option == "--length") {
      if (!parseNumber(value, 6, 200, &longest))
        return usageError("--length needs a body length in pixels from 6 to 200");
    } else if (option == "--floor") {
      const std::string floor = value;
      if (floor != "light" && floor != "dark")
        return usageError("--floor is light or dark, not \"" + floor + "\"");
      settings.floorGrey = floor == "dark" ? 50 : 200;
    } else if (option == "--drift") {
      if (!parseNumber(value, 0, 1, &settings.drift, false, true))
        return usageError("--drift needs a brightness share from 0 to below 1, for example 0.1");
    } else if (option == "--blank") {
      double blank = 0;
      // parseNumber is used because 0 is allowed here, which parsePositive would refuse; the floor
      // comparison then turns away fractions such as 2.5.
      if (!parseNumber(value, 0, 1000, &blank) || blank != std::floor(blank))
        return usageError("--blank needs a whole number of frames from 0 to 1000");
      settings.blankFrames = static_cast<int>(blank);
    } else if (option == "--faintest") {
      if (!parseNumber(value, 1, 255, &settings.faintestLevels))
        return usageError("--faintest needs grey levels from 1 to 255, for example 25");
    } else if (option == "--speed") {
      if (!parseNumber(value, 0, 50, &settings.walkSpeed))
        return usageError("--speed needs pixels per frame from 0 to 50, for example 2.5");
    } else if (option == "--noise") {
      if (!parseNumber(value, 0, 100, &settings.noiseSigma))
        return usageError("--noise needs a standard deviation in grey levels from 0 to 100");
    } else if (option == "--jpeg") {
      if (!parsePositive(value, &settings.jpegQuality) || std::strchr(value, 'x') ||
          settings.jpegQuality > 100)
        return usageError("--jpeg needs a JPEG quality from 1 to 100");
    } else if (option == "--flicker") {
      if (!parseNumber(value, 0, 1, &settings.flicker, false, true))
        return usageError("--flicker needs a brightness share from 0 to below 1, for example 0.03");
    } else if (option == "--contrast") {
      if (!parseNumber(value, 0, 1, &settings.contrast, true, false))
        return usageError("--contrast needs a factor above 0 and at most 1, for example 0.6");
    } else if (option == "--codec") {
      const std::string codec = value;
      if (codec == "mjpg")
        settings.codec = "MJPG";
      else if (codec == "ffv1")
        settings.codec = "FFV1";
      else if (codec == "xvid")
        settings.codec = "XVID";
      else if (codec == "h264")
        settings.codec = "H264";
      else
        return usageError("--codec is mjpg, ffv1, xvid or h264, not \"" + codec + "\"");
    }
  }

  // Checked after the loop because --frames may follow --blank: with --frames 100, --blank 150 is
  // refused in either order.
  if (settings.blankFrames > settings.frameCount)
    return usageError("--blank cannot exceed the number of frames");
  if (sizeStep > 0 && kindSet != "size") return usageError("--size-step is for --kinds size only");
  if (kindCount > 0 && (kindSet == "default" || kindSet == "colour"))
    return usageError("--kind-count is not for --kinds " + kindSet + "; its kinds are fixed");
  if (kindCount > 0 || sizeStep > 0) {
    // The result needs no check: kindSet is either a name that passed in the loop or "default",
    // which the two checks above have refused by now. "--kinds size --kind-count 2" builds two
    // kinds with the step 0.2.
    kindsOf(kindSet, kindCount > 0 ? kindCount : 4, sizeStep > 0 ? sizeStep : 0.2, &settings.kinds);
    // A set may hold fewer kinds than were asked for; the user is told so instead of getting a
    // smaller set unannounced.
    if (kindCount > static_cast<int>(settings.kinds.size()))
      return usageError("--kinds " + kindSet + " has only " +
                        std::to_string(settings.kinds.size()) + " kinds");
  }
  // Must follow the rebuilding above, which would replace scaled kinds with unscaled ones, and
  // come before the lanes, which are planned from these settings.
  if (longest > 0) settings.kinds = scaledKinds(settings.kinds, longest);
  if (apart) {
    if (settings.pausesAndBursts) return usageError("--apart and --pauses cannot be combined");
    settings.plans = separatedPlans(settings, settings.antCount, settings.walkSpeed);
    // An empty plan means that no arrangement was found for this many animals in this frame.
    if (settings.plans.empty())
      return usageError("--apart: " + std::to_string(settings.antCount) +
                        " animals do not fit on lanes apart in " + std::to_string(settings.width) +
                        "x" + std::to_string(settings.height) +
                        "; choose fewer or a larger --size");
  }

  if (!scene.empty()) {
    // A scene's routes are planned for its own arena; only the video may be cut shorter or
    // made longer (the ants then stand at the end of their routes).
    const int frames = settings.frameCount;
    if (sized) return usageError("--scene sets the arena; --size and --ants cannot change it");
    if (!walkerOption.empty())
      return usageError("--scene sets the arena; " + walkerOption +
                        " is for the random walkers' arena only");
    // The seed draws the routes too, so it goes in before they are planned.
    if (!sceneSettings(scene, &settings, seed > 0 ? static_cast<unsigned>(seed) : 11u)) {
      std::cerr << "vantrel-demo: there is no scene \"" << scene << "\"\n" << kUsage;
      return 2;
    }
    // sceneSettings works on the same settings object, so the user's frame count was saved before
    // the call and is put back only if --frames was given.
    if (framesGiven) settings.frameCount = frames;
  }

  // Applies to both sorts of arena; without --seed the settings keep the seed they already hold.
  if (seed > 0) settings.seed = static_cast<unsigned>(seed);

  std::string error;
  std::vector<std::string> written;
  try {
    const ArenaGenerator arena(settings);
    // Failure can arrive in two ways, as false with a sentence in error or as an exception; both
    // end with status 1.
    if (!arena.writeFolder(out, &error, &written)) {
      std::cerr << "vantrel-demo: " << error << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "vantrel-demo: the demo could not be made: " << e.what() << '\n';
    return 1;
  }
  // Reached only on success, so a failed run lists no paths on stdout.
  for (const std::string& path : written) std::cout << "wrote " << path << '\n';
  return 0;
}
