// `quorral` without arguments: the window when there is a display, else the usage text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(Launch, NoArgumentsStartTheWindowBesideTheProgramOnlyWithADisplay) {
  // A copy of the command line beside a stand-in for the window, which leaves a mark.
  fs::path dir = fs::temp_directory_path() / ("quorral-launch-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(QUORRAL_CLI, dir / "quorral");
  {
    std::ofstream gui(dir / "quorral-gui");
    gui << "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/started\"\n";
  }
  fs::permissions(dir / "quorral-gui", fs::perms::owner_all, fs::perm_options::add);

  struct Case {
    const char* env;
    bool window;
  };
  const Case cases[] = {
      {"DISPLAY=:97 WAYLAND_DISPLAY=", true},
      {"DISPLAY= WAYLAND_DISPLAY=wayland-9", true},
      {"DISPLAY= WAYLAND_DISPLAY=", false},
      {"-u DISPLAY -u WAYLAND_DISPLAY", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    fs::remove(dir / "started");
    std::string cmd = "cd '" + dir.string() + "' && env " + c.env + " ./quorral 2>usage.txt";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    if (c.window) {
      EXPECT_EQ(WEXITSTATUS(rc), 0);
      std::ifstream started(dir / "started");
      int args = -1;
      started >> args;
      EXPECT_EQ(args, 0) << "the window gets no arguments";
    } else {
      EXPECT_EQ(WEXITSTATUS(rc), 2);
      EXPECT_FALSE(fs::exists(dir / "started"));
      EXPECT_GT(fs::file_size(dir / "usage.txt"), 0u);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
