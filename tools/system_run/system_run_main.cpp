// system_run: the whole system on the bundled clips. Lays out a program folder in a work
// folder, starts the inference server, the control server and one camera program per camera,
// lets the cameras read their clips, asks for a report, stops everything in order and prints
// what the system did.
//   system_run [--work DIR] [--clips DIR] [--engines N] [--time-limit SECONDS]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/platform/program_dir.h"
#include "tools/system_run/system_scenario.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fs::path programs = qoks::platform::programDir();
  qoks::system_run::ScenarioOptions options;
  options.programs = programs;
  options.data = programs / "data";
  options.work = fs::temp_directory_path() / "qoks-system-run";
  fs::path clips = options.data / "clips";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--work" && hasValue) {
      options.work = argv[++i];
    } else if (arg == "--clips" && hasValue) {
      clips = argv[++i];
    } else if (arg == "--engines" && hasValue) {
      options.engines = std::atoi(argv[++i]);
    } else if (arg == "--time-limit" && hasValue && std::atoi(argv[i + 1]) > 0) {
      options.timeLimitSeconds = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: system_run [--work DIR] [--clips DIR] [--engines N] [--time-limit "
                   "SECONDS]\n  --time-limit: longest the cameras may take over their clips ("
                << qoks::system_run::kDefaultTimeLimitSeconds
                << " s); a camera still reading then is stopped\n";
      return 2;
    }
  }
  // Every other field of a camera's plan keeps its default.
  auto camera = [&](int32_t id, const char* name, const char* clip, int32_t method, bool gateRule) {
    qoks::system_run::CameraPlan plan;
    plan.id = id;
    plan.name = name;
    plan.clip = clips / clip;
    plan.method = method;
    plan.gateRule = gateRule;
    return plan;
  };
  options.cameras = {camera(0, "Entrance", "clip00.mkv", 3, true),
                     camera(1, "Yard", "clip01.mkv", 1, false)};
  options.whiteList = {"A123EX77"};

  std::cout << "The whole system on the bundled clips (work folder " << options.work.string()
            << ").\nCamera 0 tracks vehicles (method 3); its gate rule sends to a receiver once "
               "per passage of the white-listed plate A123EX77.\nCamera 1 votes over frames "
               "(method 1).\n\n";
  auto outcome = qoks::system_run::runScenario(
      options, [](const std::string& line) { std::cout << "- " << line << std::endl; });
  if (!outcome.ok()) {
    std::cerr << "The run failed: " << outcome.status().toString() << '\n';
    return 1;
  }
  std::cout << qoks::system_run::describe(options, *outcome);
  std::cout << "\nExpected plates (data/clips/clips.csv):\n";
  std::FILE* csv = std::fopen((clips / "clips.csv").c_str(), "r");
  if (csv) {
    char line[512];
    while (std::fgets(line, sizeof line, csv)) std::cout << "  " << line;
    std::fclose(csv);
  }
  return 0;
}
